#include "shell/NSData.h"

#include "platform/foundation/ScratchFile.h"
#include "platform/library/MusicLibrary.h"
#include "tests/support/OddMedia.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using testsupport::makeTempDir;
using testsupport::OggLink;

namespace {

struct MusicRoot {
    QString path = makeTempDir("Music");
    MusicRoot() { qputenv("REELBOX_MUSIC_DIR", QFile::encodeName(path)); }
    ~MusicRoot() { qunsetenv("REELBOX_MUSIC_DIR"); }
};

void makeSong(const QString& path, const QString& title, const QString& codec)
{
    auto r = testsupport::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=500:duration=2", "-metadata", "title=" + title,
                                  "-c:a", codec, path});
    ASSERT_TRUE(r.ok()) << r.err.toStdString();
}

lib::MusicItem itemTitled(const QString& title)
{
    for (const auto& i : lib::MusicLibrary::items())
        if (i.title == title)
            return i;
    return {};
}

QByteArray packetsMd5(const QString& path)
{
    auto r = testsupport::run("ffmpeg", {"-nostdin", "-loglevel", "error", "-i", path, "-map", "0:a:0", "-c", "copy",
                                         "-f", "md5", "-"});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    return r.out.trimmed();
}

QString codecOf(const QString& path)
{
    const QJsonObject j = QJsonDocument::fromJson(testsupport::ffprobeJson(path)).object();
    return j["streams"].toArray().at(0).toObject()["codec_name"].toString();
}

QStringList entries(const QString& dir)
{
    QStringList l = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    l.sort();
    return l;
}

std::string why(const fnd::ErrorRef& e) { return e ? e->description.toStdString() : std::string("ok"); }

// The links of an Ogg file: its pages that begin a stream.
int oggLinks(const QByteArray& ogg)
{
    int links = 0;
    for (qsizetype at = 0; at + 27 <= ogg.size() && ogg.mid(at, 4) == "OggS";) {
        const int segments = quint8(ogg[at + 26]);
        if (at + 27 + segments > ogg.size())
            break;
        qsizetype body = 0;
        for (int i = 0; i < segments; ++i)
            body += quint8(ogg[at + 27 + i]);
        links += (ogg[at + 5] & 0x02) ? 1 : 0;
        at += 27 + segments + body;
    }
    return links;
}

} // namespace

TEST(NSDataExport, Mp3SongIsCopiedPacketForPacket)
{
    MusicRoot music;
    makeSong(music.path + "/one.mp3", "First Song", "libmp3lame");
    const lib::MusicItem item = itemTitled("First Song");
    ASSERT_FALSE(item.isNull());
    const QString docs = makeTempDir("Documents");

    QString out;
    auto e = NSData::exportMP3(item.assetUrl, docs, item.title, &out);
    ASSERT_EQ(e, nullptr) << why(e);
    EXPECT_EQ(out, docs + "/First Song.mp3");
    EXPECT_EQ(codecOf(out), "mp3");
    EXPECT_NEAR(testsupport::probeDuration(out), 2.0, 0.1);
    EXPECT_EQ(packetsMd5(out), packetsMd5(item.filePath));

    // A second export of the same song gives the same packets under the next free name.
    QString second;
    ASSERT_EQ(NSData::exportMP3(item.assetUrl, docs, item.title, &second), nullptr);
    EXPECT_EQ(second, docs + "/First Song Copy(1).mp3");
    EXPECT_EQ(packetsMd5(second), packetsMd5(out));
    EXPECT_EQ(entries(docs), QStringList({"First Song Copy(1).mp3", "First Song.mp3"}));
}

// An AAC song keeps its container kind and stays playable, rather than becoming raw
// packets under a ".mp3" name.
TEST(NSDataExport, AacSongKeepsItsRealExtension)
{
    MusicRoot music;
    makeSong(music.path + "/two.m4a", "Second", "aac");
    const lib::MusicItem item = itemTitled("Second");
    ASSERT_FALSE(item.isNull());
    const QString docs = makeTempDir("Documents");
    QString out;
    auto e = NSData::exportMP3(item.assetUrl, docs, QString(), &out);
    ASSERT_EQ(e, nullptr) << why(e);
    EXPECT_EQ(QFileInfo(out).fileName(), "Second.m4a");
    EXPECT_EQ(codecOf(out), "aac");
    EXPECT_NEAR(testsupport::probeDuration(out), 2.0, 0.1);
    auto decode = testsupport::run("ffmpeg", {"-nostdin", "-v", "error", "-i", out, "-f", "null", "-"});
    EXPECT_TRUE(decode.ok() && decode.err.isEmpty()) << decode.err.toStdString();
}

// A song that cannot be read is an error and leaves nothing behind, instead of an empty
// or partial file under the song's name.
TEST(NSDataExport, FailedExportWritesNoFile)
{
    MusicRoot music;
    testsupport::writeFile(music.path + "/broken.mp3", QByteArray(8192, '\x11'));
    const lib::MusicItem broken = lib::MusicLibrary::itemForFile(music.path + "/broken.mp3");
    ASSERT_FALSE(broken.isNull());
    const QString docs = makeTempDir("Documents");

    QString out = "unchanged";
    EXPECT_TRUE(NSData::exportMP3(broken.assetUrl, docs, "Broken", &out));
    EXPECT_EQ(out, "unchanged");
    EXPECT_TRUE(NSData::exportMP3(QUrl("musiclib:///gone.mp3?id=0123456789abcdef"), docs, "Gone", &out));
    EXPECT_TRUE(NSData::exportMP3(QUrl("https://example.invalid/song.mp3"), docs, "Remote", &out));
    EXPECT_TRUE(entries(docs).isEmpty()) << entries(docs).join(",").toStdString();

    makeSong(music.path + "/ok.mp3", "Ok", "libmp3lame");
    EXPECT_TRUE(NSData::exportMP3(itemTitled("Ok").assetUrl, docs + "/missing-folder", "Ok", &out));
}

// A song whose file was cut short (a copy that stopped) is copied as far as it can be read,
// and the copy says so in the words the imports use; a whole song's says nothing.
TEST(NSDataExport, SongCutShortIsCopiedAsFarAsItHoldsAndSaysSo)
{
    MusicRoot music;
    const QString whole = music.path + "/whole.m4a";
    auto r = testsupport::ffmpeg({"-f", "lavfi", "-i", "sine=duration=4", "-c:a", "aac", "-movflags", "+faststart", whole});
    ASSERT_TRUE(r.ok()) << r.err.toStdString();
    const QString cut = testsupport::cutShortMp4(whole, music.path + "/cut.m4a", 0.5);
    const QString docs = makeTempDir("Documents");
    for (const QString& song : {whole, cut}) {
        SCOPED_TRACE(song.toStdString());
        const lib::MusicItem item = lib::MusicLibrary::itemForFile(song);
        ASSERT_FALSE(item.isNull());
        QString out, said = "unchanged";
        auto e = NSData::exportMP3(item.assetUrl, docs, QFileInfo(song).baseName(), &out, &said);
        ASSERT_EQ(e, nullptr) << why(e);
        EXPECT_NEAR(testsupport::ffmpegDecodedSeconds(out), testsupport::ffmpegDecodedSeconds(song), 0.05);
        if (song == whole) {
            EXPECT_EQ(said, "");
            continue;
        }
        ASSERT_LT(testsupport::ffmpegDecodedSeconds(song), 3.0);
        EXPECT_TRUE(said.startsWith("\"cut.m4a\": The end of the file could not be read: it holds ")) << said.toStdString();
        EXPECT_TRUE(said.endsWith(" of the 4.0 s it should. The copy keeps what could be read.")) << said.toStdString();
    }
}

TEST(NSDataExport, TitlesBecomeOneSafeName)
{
    MusicRoot music;
    makeSong(music.path + "/t.mp3", "AC/DC ../x", "libmp3lame");
    const lib::MusicItem item = itemTitled("AC/DC ../x");
    ASSERT_FALSE(item.isNull());
    const QString docs = makeTempDir("Documents");
    QString out;
    ASSERT_EQ(NSData::exportMP3(item.assetUrl, docs, item.title, &out), nullptr);
    EXPECT_EQ(out, docs + "/AC_DC .._x.mp3");
    ASSERT_EQ(NSData::exportMP3(item.assetUrl, docs, "..", &out), nullptr);
    EXPECT_EQ(out, docs + "/Untitled.mp3");
    EXPECT_EQ(entries(docs).size(), 2);
}

// A song's title is whatever its tags hold: one too long for a file name is cut between
// whole characters to leave room for the extension, and one that looks like the program's
// scratch files is marked, so the copy is neither refused as too long nor hidden and swept
// away at the next start. A second copy is numbered within the same bytes.
TEST(NSDataExport, LongAndScratchLikeTitlesStillGiveACopy)
{
    MusicRoot music;
    const QString note = QString::fromUcs4(U"\U0001F3B5");
    const struct {
        const char* what;
        QString title;
    } cases[] = {
        {"4-byte characters, 300 bytes", note.repeated(75)},
        {"3-byte characters, 252 bytes", QString(84, QChar(0x20AC))},
        {"2-byte characters and one byte, 253 bytes", QString(126, QChar(0xE9)) + "a"},
        {"letters with combining marks, 255 bytes", QString("e").append(QChar(0x301)).repeated(85)},
        {"one byte, 255 bytes", QString(255, 'a')},
        {"the scratch files' shape", ".rbx-0123456789abcdef0123456789abcdef.part"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(music.path).removeRecursively();
        QDir().mkpath(music.path);
        makeSong(music.path + "/song.mp3", c.title, "libmp3lame");
        const lib::MusicItem item = itemTitled(c.title);
        ASSERT_FALSE(item.isNull());
        const QString docs = makeTempDir("Documents");
        for (int copy = 0; copy < 2; ++copy) {
            QString out;
            const fnd::ErrorRef e = NSData::exportMP3(item.assetUrl, docs, item.title, &out);
            ASSERT_EQ(e, nullptr) << why(e);
            const QString name = QFileInfo(out).fileName();
            EXPECT_LE(QFile::encodeName(name).size(), 255);
            EXPECT_EQ(QString::fromUtf8(QFile::encodeName(name)), name);   // no half character
            EXPECT_TRUE(name.endsWith(".mp3")) << name.toStdString();
            EXPECT_FALSE(fnd::ScratchFile::isScratchName(name)) << name.toStdString();
            EXPECT_NEAR(testsupport::probeDuration(out), 2.0, 0.1);
        }
        EXPECT_EQ(entries(docs).size(), 2);
    }
}

// The one name a song's file gets outside the library, whoever brings it out.
TEST(NSDataExport, SongFileNames)
{
    const struct {
        QString title, ext, name;
    } cases[] = {
        {"Tune", "mp3", "Tune.mp3"},
        {"AC/DC ../x", "m4a", "AC_DC .._x.m4a"},
        {"back\\slash", "flac", "back_slash.flac"},
        {QString("nul") + QChar(0) + "led", "mp3", "nulled.mp3"},
        {"  padded  ", "mp3", "padded.mp3"},
        {"Příliš žluťoučký", "ogg", "Příliš žluťoučký.ogg"},
        {"", "mp3", "Untitled.mp3"},
        {"..", "mp3", "Untitled.mp3"},
        {".", "", "Untitled"},
        {"No extension", "", "No extension"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lib::MusicLibrary::songFileName(c.title, c.ext), c.name) << c.title.toStdString();
    lib::MusicItem item;
    item.title = "A/B";
    item.filePath = "/music/a-b.Flac";
    EXPECT_EQ(lib::MusicLibrary::songFileName(item), "A_B.Flac");
}

// A chained Ogg song is copied with every link, byte for byte, so the copy plays what the
// song plays: two Opus streams, Vorbis links that change rate and channels, a song whose
// last link was cut off (a recording that stopped), and one named like another container.
TEST(NSDataExport, ChainedOggSongsAreCopiedWhole)
{
    const QString songs = makeTempDir("songs");
    const OggLink stereo{"libvorbis", 44100, 2, 2, 0.1}, mono{"libvorbis", 22050, 1, 2, 0.3};
    struct Case {
        QString source, name;
        int links;
    };
    const Case cases[] = {
        {testsupport::chainedOpus(songs + "/Chained.opus"), "Chained.opus", 2},
        {testsupport::oggChain(songs + "/Changes.ogg", {stereo, mono, stereo}).path, "Changes.ogg", 3},
        {testsupport::oggChain(songs + "/Cut.ogg", {stereo, stereo}, 0.75).path, "Cut.ogg", 2},
        {testsupport::oggChain(songs + "/Named.mka", {stereo, mono}).path, "Named.ogg", 2},
    };
    const QString docs = makeTempDir("Documents");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QByteArray song = testsupport::readFile(c.source);
        ASSERT_EQ(oggLinks(song), c.links);
        QString out;
        auto e = NSData::exportMP3(QUrl::fromLocalFile(c.source), docs, QString(), &out);
        ASSERT_EQ(e, nullptr) << why(e);
        EXPECT_EQ(QFileInfo(out).fileName(), c.name);
        EXPECT_EQ(testsupport::readFile(out), song);
    }
}

// A song with a run of zeros between its parts, longer than the reader reads in search of
// a frame (a download whose room was taken before its bytes came), is copied without the
// zeros: an MP3 stream and a chained Ogg song give a copy that plays both parts, as long as
// the parts joined (the chain byte for byte the two links), and the zeros are not even
// read. An MP3 song cut off before the run (its last bytes no frame) has its parser read
// into the zeros until the reader stops it: what it read is no part of the copy either. A
// Matroska song whose reading ends in the run is refused with that reason, and nothing is
// written. A run before an MP3 song's first frame is passed over alike, not copied as its
// first frame.
TEST(NSDataExport, ARunOfZerosIsNotCopiedAsTheSong)
{
    const QString songs = makeTempDir("songs");
    const QString docs = makeTempDir("Documents");
    constexpr qint64 kZeros = qint64(129) << 20;
    struct Case {
        QString ext;
        bool cut = false;     // the first part ends in bytes that are no frame
        bool ahead = false;   // a run before the first part too
    };
    for (const Case& c : {Case{"mp3"}, Case{"ogg"}, Case{"mp3", true}, Case{"mka"}, Case{"mp3", false, true}}) {
        SCOPED_TRACE((c.ext + (c.cut ? " cut" : "") + (c.ahead ? " ahead" : "")).toStdString());
        QStringList parts;
        for (const char* frequency : {"440", "880"}) {
            const QString part = songs + "/" + frequency + "." + c.ext;
            const auto r = testsupport::ffmpeg({"-f", "lavfi", "-i", QString("sine=frequency=%1:duration=2").arg(frequency),
                                                "-c:a", c.ext == "mp3" ? "libmp3lame" : c.ext == "ogg" ? "libvorbis" : "libopus",
                                                part});
            ASSERT_TRUE(r.ok()) << r.err.toStdString();
            parts << part;
        }
        if (c.cut)
            parts[0] = testsupport::writeFile(songs + "/cut." + c.ext, testsupport::readFile(parts[0]) + QByteArray(3000, 'j'));
        if (c.ahead)
            parts.prepend(testsupport::writeFile(songs + "/nothing", QByteArray()));
        const QString source = testsupport::withZeroRuns(songs + "/Song." + c.ext, parts, kZeros);
        const QString joined = testsupport::withZeroRuns(songs + "/joined." + c.ext, parts, 0);
        QString out;
        const qint64 read = testsupport::bytesReadByProcess();
        auto e = NSData::exportMP3(QUrl::fromLocalFile(source), docs, QString(), &out);
        if (c.ext == "mka") {
            ASSERT_TRUE(e);
            EXPECT_TRUE(e->description.contains("what follows was not read")) << why(e);
            EXPECT_TRUE(entries(docs).isEmpty()) << entries(docs).join(",").toStdString();
            continue;
        }
        ASSERT_EQ(e, nullptr) << why(e);
        if (!c.cut)
            EXPECT_LT(testsupport::bytesReadByProcess() - read, kZeros / 4);
        EXPECT_LT(QFileInfo(out).size(), QFileInfo(joined).size() + 4096);
        EXPECT_NEAR(testsupport::ffmpegDecodedSeconds(out), testsupport::ffmpegDecodedSeconds(joined), 0.1);
        if (c.ext == "ogg")
            EXPECT_EQ(testsupport::readFile(out), testsupport::readFile(joined));
        QFile::remove(out);
    }
}

// A WAV whose header declares no channel holds no sound a player could read: its copy is
// refused with the reason, and nothing is written.
TEST(NSDataExport, SongWithoutChannelsIsRefused)
{
    const QString source = testsupport::wavWithNoChannels(makeTempDir("songs") + "/Silent.wav");
    const QString docs = makeTempDir("Documents");
    QString out = "unchanged";
    auto e = NSData::exportMP3(QUrl::fromLocalFile(source), docs, QString(), &out);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->description.contains("channel")) << why(e);
    EXPECT_EQ(out, "unchanged");
    EXPECT_TRUE(entries(docs).isEmpty()) << entries(docs).join(",").toStdString();
}

namespace {

// The song's picture as stored (its bytes' MD5, empty when ffmpeg cannot copy it out), its
// kind, and the song's title, as ffprobe and ffmpeg read them; no kind when it has none.
struct Cover {
    QString codec;
    QByteArray md5;
    QString title;
};

Cover coverOf(const QString& path)
{
    const QJsonObject j = QJsonDocument::fromJson(testsupport::ffprobeJson(path)).object();
    Cover c;
    c.title = j["format"].toObject()["tags"].toObject()["title"].toString();
    for (const QJsonValue& v : j["streams"].toArray()) {
        const QJsonObject s = v.toObject();
        if (c.title.isEmpty())
            c.title = s["tags"].toObject()["title"].toString();
        if (s["disposition"].toObject()["attached_pic"].toInt() != 1 || !c.codec.isEmpty())
            continue;
        c.codec = s["codec_name"].toString();
        auto r = testsupport::run("ffmpeg", {"-nostdin", "-loglevel", "error", "-i", path, "-map",
                                             "0:" + QString::number(s["index"].toInt()), "-c", "copy", "-f", "md5", "-"});
        c.md5 = r.ok() ? r.out.trimmed() : QByteArray();
    }
    return c;
}

// An MP3 whose ID3 tag holds a title and a "picture" of `mime` that is `bytes`, as a tag
// editor may leave it.
QString mp3WithPictureBytes(const QString& path, const QByteArray& mime, const QByteArray& bytes)
{
    const QString bare = path + ".bare.mp3";
    auto r = testsupport::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=500:duration=2", "-c:a", "libmp3lame",
                                  "-write_id3v2", "0", bare});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    auto frame = [](const QByteArray& id, const QByteArray& body) {
        QByteArray f = id;
        for (int shift : {24, 16, 8, 0})
            f += char((body.size() >> shift) & 0xff);
        return f + QByteArray(2, '\0') + body;
    };
    const QByteArray tag = frame("TIT2", QByteArray(1, '\0') + "Odd Cover")
        + frame("APIC", QByteArray(1, '\0') + mime + QByteArray(1, '\0') + '\x03' + QByteArray(1, '\0') + bytes);
    QByteArray head = "ID3\x03";
    head += QByteArray(2, '\0');
    for (int shift : {21, 14, 7, 0})
        head += char((tag.size() >> shift) & 0x7f);
    return testsupport::writeFile(path, head + tag + testsupport::readFile(bare));
}

} // namespace

// A copy keeps the song's picture as its picture (an ID3 APIC, a FLAC picture block, an M4A
// cover) byte for byte, beside its tags and sound: pictures of each kind those tags hold, of
// odd sizes, one pixel, and one of 16 MB. A "picture" that is no image at all cannot be
// written as one: the song is still copied, with its sound and tags.
TEST(NSDataExport, ACopyKeepsTheSongsPicture)
{
    const QString dir = makeTempDir("covers");
    auto picture = [&](const QString& name, const QStringList& source) {
        auto r = testsupport::ffmpeg(source + QStringList{"-frames:v", "1", dir + "/" + name});
        EXPECT_TRUE(r.ok()) << r.err.toStdString();
        return dir + "/" + name;
    };
    const QString odd = picture("odd.jpg", {"-f", "lavfi", "-i", "testsrc=size=333x17"});
    const QString dot = picture("dot.png", {"-f", "lavfi", "-i", "color=c=red:s=2x2,format=rgb24,crop=1:1"});
    const QString gif = picture("small.gif", {"-f", "lavfi", "-i", "testsrc=size=31x7"});
    const QString wide = picture("wide.png", {"-f", "lavfi", "-i", "testsrc=size=1201x3"});
    const QString huge = picture("huge.png", {"-f", "lavfi", "-i", "nullsrc=size=2600x2600,geq=random(1)*255:random(2)*255:random(3)*255"});
    ASSERT_GT(QFileInfo(huge).size(), 15 << 20);

    struct Case {
        const char* what;
        QString song;   // made from a tone and the picture
        QString codec;
        QString picture;
    };
    const Case cases[] = {
        {"MP3, JPEG 333x17", "a.mp3", "libmp3lame", odd},
        {"MP3, PNG 1x1", "b.mp3", "libmp3lame", dot},
        {"MP3, GIF", "c.mp3", "libmp3lame", gif},
        {"MP3, PNG of 16 MB", "d.mp3", "libmp3lame", huge},
        {"FLAC, PNG 1201x3", "e.flac", "flac", wide},
        {"FLAC, JPEG", "f.flac", "flac", odd},
        {"M4A, JPEG", "g.m4a", "aac", odd},
        {"M4A, PNG 1x1", "h.m4a", "aac", dot},
    };
    const QString docs = makeTempDir("Documents");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString song = dir + "/" + c.song;
        auto r = testsupport::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=500:duration=2", "-i", c.picture, "-map", "0",
                                      "-map", "1", "-c:a", c.codec, "-c:v", "copy", "-disposition:v", "attached_pic",
                                      "-metadata", "title=Covered", song});
        ASSERT_TRUE(r.ok()) << r.err.toStdString();
        const Cover own = coverOf(song);
        ASSERT_FALSE(own.md5.isEmpty());
        QString out;
        auto e = NSData::exportMP3(QUrl::fromLocalFile(song), docs, QString(c.what).section(',', 0, 0), &out);
        ASSERT_EQ(e, nullptr) << why(e);
        const Cover copied = coverOf(out);
        EXPECT_EQ(copied.codec, own.codec);
        EXPECT_EQ(copied.md5, own.md5);
        EXPECT_EQ(copied.title, "Covered");
        EXPECT_EQ(packetsMd5(out), packetsMd5(song));
    }

    SCOPED_TRACE("a picture that is no image");
    const QString words = mp3WithPictureBytes(dir + "/words.mp3", "image/jpeg", QByteArray("no picture, only words ").repeated(40));
    ASSERT_EQ(coverOf(words).codec, "mjpeg");
    QString out;
    auto e = NSData::exportMP3(QUrl::fromLocalFile(words), docs, "Words", &out);
    ASSERT_EQ(e, nullptr) << why(e);
    EXPECT_EQ(coverOf(out).title, "Odd Cover");
    EXPECT_EQ(packetsMd5(out), packetsMd5(words));
    EXPECT_NEAR(testsupport::probeDuration(out), 2.0, 0.1);
}
