/*
 * Checks media::remux and media::audioCopyExtension against small files that ffmpeg makes in
 * temporary folders. ffprobe and ffmpeg's md5 output then judge the results: equal packet
 * checksums show a stream was copied as is, and equal decoded checksums show the sound is the
 * same. Listings of the output folders, hidden entries included, show that every failure or cancel
 * leaves nothing behind and that an existing file is never replaced. Progress is watched through
 * the options' callback, and cancelling is done either by that callback returning false or through
 * the options' token from another thread.
 */
#include "platform/media/Remux.h"

#include "platform/foundation/ScratchFile.h"
#include "platform/media/MediaTypes.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <thread>

using testsupport::makeTempDir;

namespace {

// Encodes a 330 Hz sine of `seconds` with title and artist tags, in a container ffmpeg picks from
// the name's extension. A failed encode is only recorded as a test failure; the path is still
// returned, so the caller carries on and fails later.
QString song(const QString& dir, const QString& name, const QString& codec, double seconds = 2)
{
    const QString path = dir + "/" + name;
    auto r = testsupport::ffmpeg({"-f", "lavfi", "-i", QStringLiteral("sine=frequency=330:duration=%1").arg(seconds),
                                  "-metadata", "title=Tune", "-metadata", "artist=Someone", "-c:a", codec, path});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    return path;
}

// A clip with video (display matrix: a quarter turn) and audio.
QString clip(const QString& dir, const QString& name)
{
    // Two passes: the first encodes a plain 1 s clip, and the second copies its streams unchanged
    // while adding rotate=90 to the video. The plain file is then removed, so the folder holds
    // only the rotated clip.
    const QString plain = dir + "/plain-" + name;
    auto r = testsupport::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
                                  "sine=duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                                  plain});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    const QString path = dir + "/" + name;
    r = testsupport::ffmpeg({"-i", plain, "-c", "copy", "-metadata:s:v", "rotate=90", path});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    QFile::remove(plain);
    return path;
}

// Gives "ok" for a null error, so failure messages read sensibly.
std::string why(const fnd::ErrorRef& e) { return e ? e->description.toStdString() : std::string("ok"); }

QJsonObject probe(const QString& path)
{
    return QJsonDocument::fromJson(testsupport::ffprobeJson(path)).object();
}

// MD5 of the packets of one stream as stored: equal exactly when the payload was copied as is.
QByteArray packetsMd5(const QString& path, const QString& stream)
{
    auto r = testsupport::run("ffmpeg", {"-nostdin", "-loglevel", "error", "-i", path, "-map", "0:" + stream, "-c",
                                         "copy", "-f", "md5", "-"});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    return r.out.trimmed();
}

// Decodes the first audio stream, so the checksums match when the sound is equal even if the
// packet framing differs. The ADTS case relies on this.
QByteArray decodedMd5(const QString& path)
{
    auto r = testsupport::run("ffmpeg", {"-nostdin", "-loglevel", "error", "-i", path, "-map", "0:a:0", "-f", "md5", "-"});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    return r.out.trimmed();
}

// Hidden entries are listed too, so a dot-named scratch file left behind would be counted.
QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

} // namespace

TEST(Remux, SongKeepsItsPacketsAndTags)
{
    const QString src = makeTempDir("src");
    const QString out = makeTempDir("out");
    const struct {
        const char* codec;
        const char* name;
        const char* dst;
        const char* probeCodec;
        // For the rawAdts case, packet checksums would differ, so only the decoded sound is
        // compared and the tag check is skipped.
        bool rawAdts;   // ADTS headers are dropped on the way into MPEG-4; the sound stays the same
    } cases[] = {
        {"libmp3lame", "a.mp3", "a.mp3", "mp3", false},
        {"aac", "b.m4a", "b.m4a", "aac", false},
        {"aac", "c.aac", "c.m4a", "aac", true},
        {"flac", "d.flac", "d.flac", "flac", false},
        {"libmp3lame", "e.mp3", "e.mka", "mp3", false},
    };
    // For each case: remux, expect exactly one audio stream of the expected codec lasting about 2
    // s, then compare checksums and the title tag.
    for (const auto& c : cases) {
        const QString in = song(src, c.name, c.codec);
        const QString dst = out + "/" + c.dst;
        { auto e_ = media::remux(in, dst); ASSERT_EQ(e_, nullptr) << why(e_) << " " << c.dst; }
        const QJsonObject j = probe(dst);
        const QJsonArray streams = j["streams"].toArray();
        ASSERT_EQ(streams.size(), 1) << c.dst;
        EXPECT_EQ(streams[0].toObject()["codec_name"].toString(), c.probeCodec) << c.dst;
        EXPECT_NEAR(testsupport::probeDuration(dst), 2.0, 0.1) << c.dst;
        if (c.rawAdts) {
            EXPECT_EQ(decodedMd5(dst), decodedMd5(in)) << c.dst;
            continue;
        }
        EXPECT_EQ(packetsMd5(dst, "a:0"), packetsMd5(in, "a:0")) << c.dst;
        const QJsonObject tags = j["format"].toObject()["tags"].toObject();
        // The title key is looked up in both cases because containers differ in how the tag is
        // reported.
        const QString title = tags.contains("title") ? tags["title"].toString() : tags["TITLE"].toString();
        EXPECT_EQ(title, "Tune") << c.dst;
    }
    // One file is expected per case, five in all, so any leftover temporary file makes the count
    // too high.
    EXPECT_EQ(entries(out).size(), int(std::size(cases)));   // no temporary file left behind
}

TEST(Remux, AllStreamsKeepVideoAndItsRotation)
{
    const QString dir = makeTempDir("all");
    const QString in = clip(dir, "in.mp4");
    const QString dst = dir + "/out.mov";
    media::RemuxOptions o;
    o.streams = media::RemuxOptions::Streams::All;
    { auto e_ = media::remux(in, dst, o); ASSERT_EQ(e_, nullptr) << why(e_); }
    const QJsonArray streams = probe(dst)["streams"].toArray();
    ASSERT_EQ(streams.size(), 2);
    // The order of streams in the output is not assumed; the video is picked by its codec_type.
    QJsonObject video = streams[0].toObject()["codec_type"] == "video" ? streams[0].toObject() : streams[1].toObject();
    EXPECT_EQ(video["codec_name"].toString(), "h264");
    const QJsonArray side = video["side_data_list"].toArray();
    ASSERT_FALSE(side.isEmpty());
    // Only the size of the rotation is checked, since its sign depends on how the display matrix
    // is read.
    EXPECT_EQ(qAbs(side[0].toObject()["rotation"].toInt()), 90);
    EXPECT_EQ(packetsMd5(dst, "v:0"), packetsMd5(in, "v:0"));

    // The first-audio form takes only the sound.
    const QString audio = dir + "/sound.m4a";
    { auto e_ = media::remux(in, audio); ASSERT_EQ(e_, nullptr) << why(e_); }
    const QJsonArray a = probe(audio)["streams"].toArray();
    ASSERT_EQ(a.size(), 1);
    EXPECT_EQ(a[0].toObject()["codec_type"].toString(), "audio");
}

TEST(Remux, FailuresLeaveNoFile)
{
    const QString dir = makeTempDir("fail");
    const QString out = makeTempDir("out");
    const QString aac = song(dir, "s.m4a", "aac");
    const QString garbage = testsupport::writeFile(dir + "/garbage.mp3", QByteArray(4096, '\x5a'));
    const QString empty = testsupport::writeFile(dir + "/empty.mp3", "");
    const QString videoOnly = dir + "/silent.mp4";
    ASSERT_TRUE(testsupport::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=32x32:duration=1", "-c:v", "libx264", videoOnly}).ok());

    const struct {
        QString src;
        QString dst;
    } cases[] = {
        {aac, out + "/s.mp3"},          // MP3 container cannot carry AAC
        {aac, out + "/s.unknownext"},   // no container for the name
        {garbage, out + "/g.mp3"},
        {empty, out + "/e.mp3"},
        {videoOnly, out + "/v.m4a"},    // no audio
        {dir + "/missing.mp3", out + "/m.mp3"},
        {aac, out + "/no/such/folder/s.m4a"},
    };
    // A non-null ErrorRef means failure, and each of the seven cases must fail. The folder check
    // after the loop then proves that none of them left a partial file.
    for (const auto& c : cases)
        EXPECT_TRUE(media::remux(c.src, c.dst)) << c.dst.toStdString();
    EXPECT_TRUE(entries(out).isEmpty()) << entries(out).join(",").toStdString();
}

TEST(Remux, NeverReplacesAnExistingFile)
{
    const QString dir = makeTempDir("exists");
    const QString in = song(dir, "s.mp3", "libmp3lame");
    const QString dst = testsupport::writeFile(dir + "/taken.mp3", "keep me");
    auto e = media::remux(in, dst);
    // The refusal carries EEXIST. The file keeps its old bytes, and the folder still holds just
    // the source and the taken file, two entries.
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, EEXIST);
    EXPECT_EQ(testsupport::readFile(dst), "keep me");
    EXPECT_EQ(entries(dir).size(), 2);
}

TEST(Remux, ProgressAndCancel)
{
    const QString dir = makeTempDir("progress");
    const QString in = song(dir, "long.mp3", "libmp3lame", 20);
    std::vector<double> seen;
    media::RemuxOptions o;
    o.progress = [&](double f) {
        seen.push_back(f);
        return true;
    };
    { auto e_ = media::remux(in, dir + "/copy.mp3", o); ASSERT_EQ(e_, nullptr) << why(e_); }
    // A 20 s song gives more than ten progress calls. Their fractions must never go down, and the
    // last one must be exactly 1.0.
    ASSERT_GT(seen.size(), 10u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 1.0);

    // Returning false once the fraction reaches 0.5 cancels the copy. Afterwards only the earlier
    // copy and the source remain, in the name order QDir lists by default.
    o.progress = [](double f) { return f < 0.5; };
    EXPECT_TRUE(media::remux(in, dir + "/cancelled.mp3", o));
    EXPECT_EQ(entries(dir), QStringList({"copy.mp3", "long.mp3"}));
}

TEST(Remux, AudioCopyExtension)
{
    const QString dir = makeTempDir("ext");
    const struct {
        const char* codec;
        const char* name;
        const char* ext;
    } cases[] = {
        {"libmp3lame", "a.mp3", "mp3"}, {"aac", "b.m4a", "m4a"},   {"aac", "c.mp4", "mp4"},
        {"aac", "d.aac", "aac"},        {"flac", "e.flac", "flac"}, {"libmp3lame", "f.mkv", "mkv"},
        {"libvorbis", "g.ogg", "ogg"},  {"aac", "h.mkv", "mkv"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(media::audioCopyExtension(song(dir, c.name, c.codec, 0.5)), c.ext) << c.name;
    // A name whose extension says nothing about the codec gets one chosen by the codec.
    const QString odd = song(dir, "i.m4a", "aac", 0.5);
    ASSERT_TRUE(QFile::rename(odd, dir + "/i.bin"));
    EXPECT_EQ(media::audioCopyExtension(dir + "/i.bin"), "m4a");
    fnd::ErrorRef e;
    EXPECT_EQ(media::audioCopyExtension(dir + "/missing.mp3", &e), "");
    EXPECT_TRUE(e);
}

// A cancel through the token stops a copy in progress, from any thread: the copy fails as
// cancelled and leaves nothing. While it runs, the only other entry is a hidden scratch
// file that listings know to hide.
TEST(Remux, CancelThroughTheTokenLeavesNoFile)
{
    const QString dir = makeTempDir("cancel");
    const QString in = song(dir, "long.mp3", "libmp3lame", 20);
    media::RemuxOptions o;
    QStringList during;
    o.progress = [&](double f) {
        // The snapshot is taken once, at the first report past 0.3. The token is cancelled on
        // another thread and joined before the callback returns true, so the copy can stop only by
        // seeing the token.
        if (f > 0.3 && during.isEmpty()) {
            during = entries(dir);
            std::thread([token = o.cancel] { token.cancel(); }).join();
        }
        return true;
    };
    auto e = media::remux(in, dir + "/copy.mp3", o);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, media::ErrorOperationCancelled) << why(e);
    EXPECT_EQ(entries(dir), QStringList({"long.mp3"}));
    // While the copy runs, the folder holds the source plus exactly one dot-named scratch file.
    ASSERT_EQ(during.size(), 2) << during.join(",").toStdString();
    during.removeAll("long.mp3");
    ASSERT_EQ(during.size(), 1);
    EXPECT_TRUE(fnd::ScratchFile::isScratchName(during.front())) << during.front().toStdString();
    EXPECT_TRUE(during.front().startsWith('.'));

    // Cancelled before it starts: the same.
    media::RemuxOptions early;
    // The token is cancelled before remux is called; the result is the same cancelled error, and
    // copy.mp3 never appears.
    early.cancel.cancel();
    e = media::remux(in, dir + "/copy.mp3", early);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, media::ErrorOperationCancelled);
    EXPECT_EQ(entries(dir), QStringList({"long.mp3"}));
}
