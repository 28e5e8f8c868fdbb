#include "platform/media/Asset.h"
#include "platform/media/ExportSession.h"
#include "platform/media/ImageGenerator.h"
#include "platform/media/Player.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/Job.h"

#include "tests/support/RangeServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/resource.h>
#include <unistd.h>

using namespace media;
using namespace testsupport;

namespace {

// A movie of 2 s (picture and sound) as a playlist of two 1 s segments, list.m3u8 with
// list0.ts and list1.ts in `folder`.
bool twoSegments(const QString& folder)
{
    QDir().mkpath(folder);
    return ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=2", "-f", "lavfi", "-i", "sine=d=2", "-c:v", "libx264",
                   "-preset", "ultrafast", "-g", "10", "-c:a", "aac", "-f", "hls", "-hls_time", "1", "-hls_list_size", "0",
                   folder + "/list.m3u8"})
        .ok();
}

QByteArray playlist(const QStringList& names)
{
    QByteArray text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
    for (const QString& n : names)
        text += "#EXTINF:1.0,\n" + n.toUtf8() + "\n";
    return text + "#EXT-X-ENDLIST\n";
}

// Where a media file's picture and sound end, counted from its first packet, as ffprobe reads
// its packets.
double packetsLength(const QString& path)
{
    const ProcessResult r = run("ffprobe", {"-v", "error", "-show_packets", "-show_entries", "packet=pts_time,duration_time",
                                            "-of", "json", path});
    double first = 1e9, end = -1e9;
    for (const QJsonValue& v : QJsonDocument::fromJson(r.out).object()["packets"].toArray()) {
        const QJsonObject p = v.toObject();
        const double pts = p["pts_time"].toString().toDouble();
        first = std::min(first, pts);
        end = std::max(end, pts + p["duration_time"].toString().toDouble());
    }
    return end - first;
}

// What each way into a file made of it: its length as probed (default and precise), a
// still from its second second, and an import of its sound into Documents.
struct Openings {
    AssetRef plain, precise;
    bool still = false;
    bool imported = false;
    QString importError;
};

Openings openEveryWay(const QString& path, const QString& importTo)
{
    Openings o;
    o.plain = Asset::open(path);
    o.precise = Asset::open(path, AssetOptions{true, false});
    ImageGenerator generator(o.plain);
    o.still = !generator.copyImage(Time(3, 2)).isNull();
    auto session = ExportSession::create(o.plain, PresetAppleM4A);
    session->setOutputURL(importTo);
    session->setOutputFileType(FileTypeAppleM4A);
    session->exportOnThisThread([](float) { return true; });
    o.imported = session->status() == ExportSession::Status::Completed;
    o.importError = session->error() ? session->error()->description : QString();
    return o;
}

// The same as a job of the shared pool, as every screen opens media: one that does not end
// within a generous time is cancelled (and `unstick` lets go what it waits on).
std::optional<Openings> openEveryWayInTime(const QString& path, const QString& importTo, const std::function<void()>& unstick = {},
                                           std::chrono::seconds deadline = std::chrono::seconds(60))
{
    auto result = std::make_shared<Openings>();
    auto job = fnd::Job::create(QStringLiteral("opening"), [=](fnd::JobContext&) {
        *result = openEveryWay(path, importTo);
        return fnd::ErrorRef();
    });
    job->start();
    const bool ended = runUntil([&] { return job->isFinished(); }, deadline);
    if (!ended) {
        job->cancel();
        if (unstick)
            unstick();
        runUntil([&] { return job->isFinished(); }, std::chrono::seconds(120));
        return std::nullopt;
    }
    return *result;
}

// A file of `folder` and what opening it every way must give: it opens, 2 s long, or each way
// fails with `says` in its error and nothing imported.
struct Case {
    const char* file;
    const char* says;   // in the opening's error; null: it opens
};

void expectEveryWay(const QString& folder, std::initializer_list<Case> cases, const std::function<void()>& unstick = {},
                    std::chrono::seconds deadline = std::chrono::seconds(60))
{
    const QString docs = fnd::documentsPath();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString imported = docs + QString("/import%1.m4a").arg(n++);
        const auto o = openEveryWayInTime(folder + "/" + c.file, imported, unstick, deadline);
        if (!o) {
            ADD_FAILURE() << "the opening never ended";
            continue;
        }
        if (!c.says) {
            EXPECT_TRUE(o->plain->isReadable());
            EXPECT_NEAR(o->plain->duration().seconds(), 2.0, 0.1);
            EXPECT_NEAR(o->precise->duration().seconds(), 2.0, 0.1);
            EXPECT_TRUE(o->still);
            EXPECT_TRUE(o->imported) << o->importError.toStdString();
            EXPECT_NEAR(probeDuration(imported), 2.0, 0.1);
            continue;
        }
        for (const AssetRef& a : {o->plain, o->precise})
            EXPECT_TRUE(!a->isReadable() && a->error() && a->error()->description.contains(c.says))
                << (a->error() ? a->error()->description.toStdString()
                               : "opened, " + std::to_string(a->duration().seconds()) + " s long");
        EXPECT_FALSE(o->still);
        EXPECT_FALSE(o->imported);
        EXPECT_FALSE(QFileInfo::exists(imported));
    }
}

} // namespace

// What a playlist in Documents names is opened only when it is a regular file in Documents:
// a network address (a segment, a key, one named by a playlist it names), a file outside
// Documents however named (../.., an absolute path, file://, a link that leads there) or a
// pipe fails the opening at once, in words, whichever way the file is opened, and the
// loopback server never hears of it. Files that would open others beside themselves in
// ways that cannot be checked (a session description's network streams, a manifest of
// segments, subtitles beside their index) open nothing either. Segments in another folder
// of Documents are fine, also when Documents is a link to another folder.
TEST(Playlists, WhatAPlaylistNamesIsOpenedOnlyInsideDocuments)
{
    const QString docs = fnd::documentsPath();
    ASSERT_TRUE(twoSegments(docs + "/movies"));
    const QString outside = home() + "/outside/out.ts";
    QDir().mkpath(home() + "/outside");
    ASSERT_TRUE(QFile::copy(docs + "/movies/list1.ts", outside));
    RangeServer server;
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(QFile::copy(docs + "/movies/list1.ts", server.root() + "/w0.ts"));
    writeFile(server.root() + "/key.bin", QByteArray(16, 'k'));
    const QString lists = docs + "/lists";
    QDir().mkpath(lists);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(lists + "/linked.ts").constData()), 0);
    NamedPipe pipe(lists + "/pipe.ts");
    ASSERT_TRUE(pipe.ok());
    NamedPipe subtitles(lists + "/subs.sub");
    ASSERT_TRUE(subtitles.ok());

    const QString first = "../movies/list0.ts";
    const QString http = server.url("/m//w0.ts");
    writeFile(lists + "/sibling.m3u8", playlist({first, "../movies/list1.ts"}));
    writeFile(lists + "/net.m3u8", playlist({first, http}));
    writeFile(lists + "/up.m3u8", playlist({first, "../../outside/out.ts"}));
    writeFile(lists + "/absolute.m3u8", playlist({first, outside}));
    writeFile(lists + "/fileurl.m3u8", playlist({first, "file://" + outside}));
    writeFile(lists + "/link.m3u8", playlist({first, "linked.ts"}));
    writeFile(lists + "/piped.m3u8", playlist({first, "pipe.ts"}));
    writeFile(lists + "/key.m3u8", playlist({"#EXT-X-KEY:METHOD=AES-128,URI=\"" + server.url("/m//key.bin") + "\"\n" + first}));
    writeFile(lists + "/master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\nnet.m3u8\n");
    writeFile(lists + "/session.sdp", "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 45678 RTP/AVP 0\n");
    writeFile(lists + "/stream.mpd",
              ("<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
               "mediaPresentationDuration=\"PT2S\" minBufferTime=\"PT1S\" "
               "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\"><Period><AdaptationSet mimeType=\"video/mp2t\">"
               "<Representation id=\"1\" bandwidth=\"100000\"><SegmentList duration=\"1\" timescale=\"1\">"
               "<SegmentURL media=\"" + first + "\"/><SegmentURL media=\"" + http + "\"/>"
               "</SegmentList></Representation></AdaptationSet></Period></MPD>\n")
                  .toUtf8());
    writeFile(lists + "/subs.idx", "# VobSub index file, v7 (do not modify this line!)\nsize: 720x480\nid: en, index: 0\n"
                                   "timestamp: 00:00:00:000, filepos: 000000000\n");

    expectEveryWay(lists, {
        {"sibling.m3u8", nullptr},
        {"net.m3u8", "names http://127.0.0.1:"},
        {"up.m3u8", "names ../../outside/out.ts: "},
        {"absolute.m3u8", "lies outside Documents"},
        {"fileurl.m3u8", "lies outside Documents"},
        {"link.m3u8", "names linked.ts: "},
        {"piped.m3u8", "is not a regular file"},
        {"key.m3u8", "which is not a local file"},
        {"master.m3u8", "names net.m3u8: "},
        {"session.sdp", ""},
        {"stream.mpd", ""},
        {"subs.idx", ""},
    }, [&] { pipe.letGo(), subtitles.letGo(); });
    EXPECT_TRUE(server.requests().isEmpty()) << server.requests().size() << " requests, the first for "
                                             << server.requests().value(0)["path"].toString().toStdString();

    // Documents as a link to a folder elsewhere: what lies in it is inside all the same.
    const QString drive = makeTempDir("drive");
    ASSERT_TRUE(twoSegments(drive + "/movies"));
    writeFile(drive + "/lists/sibling.m3u8", playlist({first, "../movies/list1.ts"}));
    const DocumentsLink link(drive);
    const auto o = openEveryWayInTime(docs + "/lists/sibling.m3u8", docs + "/linked.m4a");
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->plain->isReadable()) << (o->plain->error() ? o->plain->error()->description.toStdString() : "");
    EXPECT_TRUE(o->imported) << o->importError.toStdString();
}

// A playlist's demuxer reads every playlist a master playlist names, adding those that one
// lists in turn: a loop of two masters (or one naming itself) grew without end, and thousands
// of variants of one small playlist filled memory. Each fails the opening at once, in words,
// whichever way the file is opened; a master with a few variants plays as before.
TEST(Playlists, PlaylistsOfPlaylistsEndInWords)
{
    const QString docs = fnd::documentsPath();
    ASSERT_TRUE(twoSegments(docs + "/movies"));
    const QString lists = docs + "/masters";
    QDir().mkpath(lists);
    auto master = [](int variants, const QByteArray& name) {
        QByteArray text = "#EXTM3U\n";
        for (int i = 0; i < variants; ++i)
            text += "#EXT-X-STREAM-INF:BANDWIDTH=100000\n" + name + "\n";
        return text;
    };
    writeFile(lists + "/two.m3u8", master(2, "../movies/list.m3u8"));
    writeFile(lists + "/loopA.m3u8", master(1, "loopB.m3u8"));
    writeFile(lists + "/loopB.m3u8", master(1, "loopA.m3u8"));
    writeFile(lists + "/self.m3u8", master(1, "self.m3u8"));
    writeFile(lists + "/rendition.m3u8", "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"a\",URI=\"loopB.m3u8\"\n"
                                         "#EXT-X-STREAM-INF:BANDWIDTH=100000,AUDIO=\"a\"\n../movies/list.m3u8\n");
    writeFile(lists + "/many.m3u8", master(65, "../movies/list.m3u8"));

    expectEveryWay(lists, {
        {"two.m3u8", nullptr},
        {"loopA.m3u8", "names loopB.m3u8: "},
        {"self.m3u8", "lists playlists itself"},
        {"rendition.m3u8", "lists playlists itself"},
        {"many.m3u8", "names more than 64 playlists"},
    }, {}, std::chrono::seconds(10));
}

namespace {

// The most memory the process has held so far, in MiB.
long peakMiB()
{
    struct rusage u = {};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

// Whether a player of the file gets ready and a seek into it completes, within a generous time.
bool playsAndSeeks(const QString& path)
{
    Player player(PlayerItem::withURL(path));
    if (!runUntil([&] { return player.status() != Player::Status::Unknown; }, std::chrono::seconds(60))
        || player.status() != Player::Status::ReadyToPlay)
        return false;
    bool sought = false;
    player.seekToTime(Time(3, 2), [&](bool finished) { sought = finished; });
    return runUntil([&] { return sought; }, std::chrono::seconds(60));
}

} // namespace

// A master playlist of as many variants as it may name (64) had its demuxer open and read
// every one: a seek never completed, and each import took minutes and gigabytes. Only what
// is played is opened: the variant of most bandwidth that is there, with one rendition of
// each kind of its groups (the default first), and every way into the file ends quickly.
TEST(Playlists, AMasterPlaylistOpensOnlyWhatIsPlayed)
{
    const QString docs = fnd::documentsPath();
    ASSERT_TRUE(twoSegments(docs + "/movies"));
    QDir().mkpath(docs + "/big");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=s=128x96:r=10:d=2", "-f", "lavfi", "-i", "sine=d=2", "-c:v", "libx264",
                        "-preset", "ultrafast", "-g", "10", "-c:a", "aac", "-f", "hls", "-hls_time", "1", "-hls_list_size",
                        "0", docs + "/big/list.m3u8"})
                    .ok());
    QDir().mkpath(docs + "/sound");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=d=2", "-c:a", "aac", "-f", "hls", "-hls_time", "1", "-hls_list_size", "0",
                        docs + "/sound/list.m3u8"})
                    .ok());
    const QString lists = docs + "/masters";
    QDir().mkpath(lists);
    // 64 playlists named, renditions and variants, the variant of most bandwidth in their middle.
    auto master = [](const QByteArray& best, const QByteArray& renditions = {}) {
        QByteArray text = "#EXTM3U\n" + renditions;
        for (int i = 0; i < 64 - renditions.count("#EXT-X-MEDIA"); ++i)
            text += i == 40 ? "#EXT-X-STREAM-INF:BANDWIDTH=900000,AUDIO=\"a\"\n" + best + "\n"
                            : "#EXT-X-STREAM-INF:BANDWIDTH=" + QByteArray::number(100000 + i) + ",AUDIO=\"a\"\n../movies/list.m3u8\n";
        return text;
    };
    writeFile(lists + "/best.m3u8", master("../big/list.m3u8"));
    writeFile(lists + "/gone.m3u8", master("../big/gone.m3u8"));
    writeFile(lists + "/sounds.m3u8", master("../big/list.m3u8",
                                            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\",URI=\"../sound/gone.m3u8\",DEFAULT=YES\n"
                                            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"y\",URI=\"../sound/list.m3u8\"\n"
                                            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"b\",NAME=\"z\",URI=\"../sound/list.m3u8\"\n"));
    // Only the variant played decides: one left aside may name what may not be opened.
    writeFile(lists + "/aside.m3u8", master("../big/list.m3u8").replace("../movies/list.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=100010",
                                                                         "http://127.0.0.1:9/x.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=100010"));
    writeFile(lists + "/refused.m3u8", master("http://127.0.0.1:9/x.m3u8"));

    const long before = peakMiB();
    expectEveryWay(lists, {{"best.m3u8", nullptr}, {"gone.m3u8", nullptr}, {"sounds.m3u8", nullptr}, {"aside.m3u8", nullptr},
                           {"refused.m3u8", "names http://127.0.0.1:9/x.m3u8"}});
    const struct {
        const char* file;
        QSizeF size;
    } played[] = {{"best.m3u8", {128, 96}}, {"gone.m3u8", {64, 48}}, {"sounds.m3u8", {128, 96}}, {"aside.m3u8", {128, 96}}};
    for (const auto& p : played) {
        SCOPED_TRACE(p.file);
        EXPECT_EQ(Asset::open(lists + "/" + p.file)->naturalSize(), p.size);
        EXPECT_TRUE(playsAndSeeks(lists + "/" + p.file));
    }
    EXPECT_TRUE(Asset::open(lists + "/sounds.m3u8")->firstTrack(MediaType::Audio).isNull() == false);
    EXPECT_LT(peakMiB() - before, 400) << "MiB held";
}

// A playlist on disk lasts what its segments hold, as the default probe, the precise one
// and ffprobe's packets all say: two short segments, fifteen longer ones (whose length is
// read from the last ones only), and a playlist without its end mark, which is not waited on
// for segments that would come later. One on a server lasts what it states.
TEST(Playlists, ALocalPlaylistLastsWhatItHolds)
{
    const QString docs = fnd::documentsPath();
    ASSERT_TRUE(twoSegments(docs + "/two"));
    QDir().mkpath(docs + "/long");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=30", "-f", "lavfi", "-i", "sine=d=29.5", "-c:v",
                        "libx264", "-preset", "ultrafast", "-g", "10", "-c:a", "aac", "-f", "hls", "-hls_time", "2",
                        "-hls_list_size", "0", docs + "/long/list.m3u8"})
                    .ok());
    QByteArray open = readFile(docs + "/two/list.m3u8");
    open.replace("#EXT-X-ENDLIST\n", "");
    writeFile(docs + "/two/open.m3u8", open);
    for (const QString& list : {docs + "/two/list.m3u8", docs + "/long/list.m3u8", docs + "/two/open.m3u8"}) {
        SCOPED_TRACE(list.toStdString());
        const double holds = packetsLength(list.endsWith("open.m3u8") ? docs + "/two/list.m3u8" : list);
        ASSERT_GT(holds, 1.9);
        const auto o = openEveryWayInTime(list, docs + "/import.m4a");
        ASSERT_TRUE(o) << "the opening never ended";
        EXPECT_NEAR(o->plain->duration().seconds(), holds, 0.002);
        EXPECT_NEAR(o->precise->duration().seconds(), holds, 0.002);
        QFile::remove(docs + "/import.m4a");
    }

    // Fetched from a server, it lasts what its playlist states (its segments are not all
    // fetched for it).
    RangeServer server;
    ASSERT_TRUE(server.ok());
    for (const char* name : {"list.m3u8", "list0.ts", "list1.ts"})
        ASSERT_TRUE(QFile::copy(docs + "/two/" + name, server.root() + "/" + name));
    const AssetRef remote = Asset::open(server.url("/m//list.m3u8"));
    EXPECT_NEAR(remote->duration().seconds(), 2.0, 0.01) << (remote->error() ? remote->error()->description.toStdString() : "");
}

// A playlist whose segments hold other times than they claim (6,000 links to one 1 s
// segment, each starting at the same time, claiming 1 ms or 1 s each): looking for where
// it ends finds no packet at the time it seeks to, and the demuxer skips through segments
// for it. That is given up after a bound instead of reading the playlist through again for
// each try, and the playlist lasts what it states.
TEST(Playlists, SegmentsThatHoldOtherTimesThanTheyClaimAreNotReadThrough)
{
    const QString dir = fnd::documentsPath() + "/lying";
    QDir().mkpath(dir);
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=1", "-c:v", "libx264", "-preset", "ultrafast", "-qp",
                        "0", "-f", "mpegts", dir + "/seg.ts"})
                    .ok());
    constexpr int kSegments = 6000;
    for (const char* claim : {"0.001", "1"}) {
        SCOPED_TRACE(claim);
        QByteArray text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
        for (int i = 0; i < kSegments; ++i) {
            const QByteArray name = "s" + QByteArray::number(i) + ".ts";
            if (!QFileInfo::exists(dir + "/" + name))
                ASSERT_EQ(::link(QFile::encodeName(dir + "/seg.ts").constData(), QFile::encodeName(dir + "/" + name).constData()), 0);
            text += "#EXTINF:" + QByteArray(claim) + ",\n" + name + "\n";
        }
        writeFile(dir + "/lying.m3u8", text + "#EXT-X-ENDLIST\n");
        const qint64 before = bytesReadByProcess();
        const AssetRef asset = Asset::open(dir + "/lying.m3u8");
        const qint64 read = bytesReadByProcess() - before;
        EXPECT_LT(read, qint64(200) << 20) << "read " << (read >> 20) << " MiB of " << (QFileInfo(dir + "/seg.ts").size() * kSegments >> 20);
        ASSERT_TRUE(asset->isReadable());
        EXPECT_NEAR(asset->duration().seconds(), kSegments * QByteArray(claim).toDouble(), 0.5);
    }
}
