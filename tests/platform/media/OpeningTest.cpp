#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "platform/media/Remux.h"
#include "platform/media/Player.h"

#include "platform/foundation/Job.h"

#include "tests/support/OddMedia.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <future>
#include <random>
#include <thread>

using namespace media;
using namespace testsupport;

// A name swapped for a pipe after any check of it never holds an opening: every opening
// ends, with the movie or with the reason, while the name flips under them.
TEST(Opening, ANameSwappedForAPipeNeverHoldsAnOpening)
{
    const QString dir = makeTempDir("flip");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=1", "-c:v", "libx264", "-preset", "ultrafast",
                        dir + "/clip.mp4"})
                    .ok());
    FlippingName name(dir + "/movie.mp4", dir + "/clip.mp4");
    ASSERT_TRUE(name.ok());
    std::atomic<int> opened{0}, refused{0}, other{0};
    const std::string missed = name.tryWhileFlipping(
        4,
        [&] {
            const AssetRef a = Asset::open(name.path());
            if (a->isReadable() && std::abs(a->duration().seconds() - 1.0) < 0.05)
                ++opened;
            else if (a->error() && a->error()->description == name.path() + " is not a regular file")
                ++refused;
            else
                ++other;
        },
        [&] { return opened > 0 && refused > 0; });
    EXPECT_EQ(missed, "") << opened << " opened, " << refused << " refused";
    EXPECT_EQ(other.load(), 0);
}

// The files a playlist or a list of files names are no way around the check: a segment that
// is a pipe fails the opening at once, as does a list of files (which would open them by
// name); a playlist of real segments still opens.
TEST(Opening, FilesNamedInsideAFileAreCheckedToo)
{
    const QString dir = makeTempDir("lists");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=2", "-c:v", "libx264", "-preset", "ultrafast", "-g", "10",
                        "-f", "hls", "-hls_time", "1", "-hls_list_size", "0", dir + "/real.m3u8"})
                    .ok());
    NamedPipe pipe(dir + "/pipe.ts");
    ASSERT_TRUE(pipe.ok());
    writeFile(dir + "/piped.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\npipe.ts\n#EXT-X-ENDLIST\n");
    writeFile(dir + "/list.txt", "ffconcat version 1.0\nfile real0.ts\nfile pipe.ts\n");
    struct Case {
        QString file;
        bool readable;
    } cases[] = {{"real.m3u8", true}, {"piped.m3u8", false}, {"list.txt", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        auto opening = std::async(std::launch::async, [&] { return Asset::open(dir + "/" + c.file); });
        const bool ended = runUntil([&] { return opening.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        EXPECT_TRUE(ended) << "the opening never ended";
        if (!ended)
            pipe.letGo();   // else the wait for it would never end
        const AssetRef asset = opening.get();
        EXPECT_EQ(asset->isReadable(), c.readable);
        EXPECT_EQ(asset->tracks(MediaType::Video).size(), c.readable ? 1u : 0u);
    }
}

// An MP4 whose picture track's edit list shows none of its pictures (its one edit starts
// past the end of the track, or is an empty one): ffmpeg shows no picture and plays its
// sound. The asset is its sound, as long as the sound, with the picture track left out for
// that reason, and the player plays it.
TEST(Opening, AnEditListThatShowsNoPictureLeavesTheSound)
{
    struct Case {
        const char* what;
        bool onlyEmpty;
        const char* reason;
    };
    const QString dir = makeTempDir("edit");
    for (const Case& c : {Case{"past the end", false, "Its picture track's edit list starts after the end of the track."},
                          Case{"only an empty edit", true, "Its picture track's edit list shows none of it."}}) {
        SCOPED_TRACE(c.what);
        const QString path = mp4WithVideoEditPastItsEnd(dir + "/" + c.what + ".mp4", 3, c.onlyEmpty);
        const QJsonArray streams = QJsonDocument::fromJson(run("ffprobe", {"-v", "error", "-count_packets", "-show_streams",
                                                                           "-of", "json", path}).out)["streams"].toArray();
        ASSERT_EQ(streams.size(), 2);
        EXPECT_EQ(streams[0].toObject()["codec_type"], "video");
        // ffmpeg fails where it finds no picture to give the format of the pictures it shows.
        const auto pictures = run("ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-map", "0:v", "-f", "framemd5", "-"});
        EXPECT_FALSE(pictures.out.contains("0,")) << "ffmpeg shows a picture";
        EXPECT_NEAR(ffmpegDecodedSeconds(path), 3.0, 0.05);

        Player player;
        player.replaceCurrentItem(PlayerItem::withURL(path));
        ASSERT_TRUE(runUntil([&] { return player.status() != Player::Status::Unknown; }));
        ASSERT_EQ(player.status(), Player::Status::ReadyToPlay)
            << (player.error() ? player.error()->description.toStdString() : std::string());
        EXPECT_NEAR(player.duration().seconds(), 3.0, 0.05);
        player.play();
        EXPECT_TRUE(runUntil([&] { return player.currentTime().seconds() > 1.0; }));

        const AssetRef asset = Asset::open(path);
        ASSERT_TRUE(asset->isReadable());
        EXPECT_TRUE(asset->tracks(MediaType::Video).empty());
        ASSERT_EQ(asset->tracks(MediaType::Audio).size(), 1u);
        EXPECT_NEAR(asset->duration().seconds(), 3.0, 0.05);
        ASSERT_EQ(asset->leftOut().size(), 1u);
        EXPECT_EQ(asset->leftOut()[0].type, MediaType::Video);
        EXPECT_EQ(asset->leftOut()[0].reason, c.reason);
    }
}

namespace {

// `head` followed by `junk` bytes that are no media and a hole of `zeros` bytes, which the
// file system keeps without storing.
QString withZeros(const QString& path, const QString& head, qint64 zeros, int junk = 0)
{
    QFile::copy(head, path);
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite | QIODevice::Append) || f.write(QByteArray(junk, 'j')) != junk)
        return {};
    return f.resize(f.size() + zeros) ? path : QString();
}

constexpr qint64 kMiB = 1 << 20;

} // namespace

// A song followed by gigabytes of zeros (a download whose room was taken before its bytes
// came, a disk image named like a song): the parser looking for its next frame does not
// hold all it reads in search of one, nor does the walk through an Ogg file's pages go on
// through them. The song lasts what it lasts without them, and zeros alone are no song.
TEST(Opening, ARunOfZerosIsNotReadToItsEnd)
{
    const QString dir = makeTempDir("zeros");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "libmp3lame", dir + "/head.mp3"}).ok());
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "libvorbis", dir + "/head.ogg"}).ok());
    writeFile(dir + "/nothing.mp3", {});
    constexpr qint64 kZeros = 1024 * kMiB;
    for (const QString& head : {dir + "/head.mp3", dir + "/head.ogg", dir + "/nothing.mp3"}) {
        const QString path = withZeros(dir + "/song." + QFileInfo(head).fileName(), head, kZeros);
        ASSERT_FALSE(path.isEmpty());
        SCOPED_TRACE(path.toStdString());
        AssetOptions options;
        options.preferPreciseDurationAndTiming = true;
        const qint64 before = bytesReadByProcess();
        const AssetRef asset = Asset::open(path, options);
        const qint64 read = bytesReadByProcess() - before;
        EXPECT_LT(read, kZeros / 2) << "read " << read / kMiB << " MiB";
        if (QFileInfo(head).size() == 0) {
            EXPECT_TRUE(!asset->isReadable() || asset->duration().seconds() < 0.1);
            continue;
        }
        ASSERT_TRUE(asset->isReadable()) << asset->error()->description.toStdString();
        EXPECT_NEAR(asset->duration().seconds(), Asset::open(head, options)->duration().seconds(), 0.05);
    }
}

// An opening cancelled while it reads (the application's end, a user's Cancel) reads no
// further, however long the file still is. (Junk before the zeros keeps them from being
// passed over unread.)
TEST(Opening, ACancelledOpeningReadsNoFurther)
{
    const QString dir = makeTempDir("cancel");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "libmp3lame", dir + "/head.mp3"}).ok());
    const QString path = withZeros(dir + "/song.mp3", dir + "/head.mp3", 1024 * kMiB, 3000);
    ASSERT_FALSE(path.isEmpty());
    const qint64 before = bytesReadByProcess();
    std::atomic<qint64> atCancel{-1};
    auto job = fnd::Job::create("opening", [&](fnd::JobContext& ctx) -> fnd::ErrorRef {
        // Cancelled from beside the reading once it is well under way.
        std::atomic<bool> done{false};
        std::thread watch([&] {
            while (!done && bytesReadByProcess() - before < 16 * kMiB)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            atCancel = bytesReadByProcess() - before;
            ctx.token().cancel();
        });
        AssetOptions options;
        options.preferPreciseDurationAndTiming = true;
        const AssetRef asset = Asset::open(path, options);
        done = true;
        watch.join();
        return asset->error();
    });
    job->start();
    ASSERT_TRUE(runUntil([&] { return job->isFinished(); }, std::chrono::seconds(120)));
    const qint64 read = bytesReadByProcess() - before;
    EXPECT_EQ(job->state(), fnd::Job::State::Cancelled);
    EXPECT_LT(read - atCancel, 32 * kMiB) << "read " << atCancel / kMiB << " MiB before the cancel, " << read / kMiB
                                          << " MiB in all";
}

// A file whose end is damaged (a download cut off inside its last picture, a song with
// junk after it) gives what comes before the damage: its pictures are read up to the cut,
// and a copy of the song is the song.
TEST(Opening, ADamagedEndEndsWhatIsReadAndCopied)
{
    const QString dir = makeTempDir("damaged");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=2", "-c:v", "libx264", "-g", "50",
                        dir + "/whole.ts"})
                    .ok());
    QFile::copy(dir + "/whole.ts", dir + "/cut.ts");
    {
        QFile cut(dir + "/cut.ts");
        ASSERT_TRUE(cut.resize(cut.size() - 700));
    }
    const AssetRef movie = Asset::open(dir + "/cut.ts");
    ASSERT_TRUE(movie->isReadable()) << movie->error()->description.toStdString();
    auto reader = AssetReader::create(movie);
    ASSERT_TRUE(reader);
    auto* pictures = reader->addOutput(movie->firstTrack(MediaType::Video), ReaderOutputSettings::videoBGRA(QSize(32, 24)));
    ASSERT_TRUE(pictures);
    ASSERT_TRUE(reader->startReading());
    int count = 0;
    while (pictures->copyNextSampleBuffer())
        ++count;
    EXPECT_EQ(reader->status(), AssetReader::Status::Completed)
        << (reader->error() ? reader->error()->description.toStdString() : std::string());
    EXPECT_GE(count, 40);

    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "libvorbis", dir + "/song.ogg"}).ok());
    QByteArray junk(64 * 1024, Qt::Uninitialized);
    std::mt19937 bytes(7);
    for (char& c : junk)
        c = char(bytes());
    const QByteArray song = readFile(dir + "/song.ogg");
    writeFile(dir + "/junk.ogg", song + junk);
    const fnd::ErrorRef copied = remux(dir + "/junk.ogg", dir + "/copy.ogg");
    ASSERT_EQ(copied, nullptr) << copied->description.toStdString();
    EXPECT_NEAR(probeDuration(dir + "/copy.ogg"), 2.0, 0.05);
}
