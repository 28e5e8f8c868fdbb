/*
 * Tests the photo library pieces on real files made in temporary folders: image header metadata,
 * grouping into Camera Roll and albums, thumbnail making and caching, and the folder watcher's
 * change notifications. Roots points the library at fresh Pictures and Videos folders through
 * environment variables for one test. The helpers make solid PNGs, copies carrying Exif through an
 * inline Python script, and short H.264 clips through ffmpeg. The thumbnail tests also check that
 * pipes, devices and names swapped mid-read never stall a worker, and a death test checks that the
 * shared pool is idle when the application ends.
 */
#include "platform/library/ImageMetadata.h"
#include "platform/library/PhotoLibrary.h"
#include "platform/library/PhotoLibraryWatcher.h"
#include "platform/library/ThumbnailService.h"

#include "platform/foundation/Job.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/WorkPool.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>

#include <atomic>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using lib::AssetFilter;
using lib::GroupKind;
using lib::PhotoAlbum;
using lib::PhotoLibrary;
using testsupport::makeTempDir;

namespace {

// The member initialisers run before the constructor body, so the variables always name folders
// that already exist. The destructor also clears setAccessRefused, so a test that refuses access
// cannot leak that into later tests.
struct Roots {
    QString pictures = makeTempDir("Pictures");
    QString videos = makeTempDir("Videos");
    Roots()
    {
        qputenv("REELBOX_PICTURES_DIR", QFile::encodeName(pictures));
        qputenv("REELBOX_VIDEOS_DIR", QFile::encodeName(videos));
    }
    ~Roots()
    {
        qunsetenv("REELBOX_PICTURES_DIR");
        qunsetenv("REELBOX_VIDEOS_DIR");
        PhotoLibrary::setAccessRefused(false);
    }
};

// Makes the parent folders first and fills the whole picture with one colour. A failed save is
// reported in the calling test, but the path is still returned.
QString png(const QString& path, QColor c = Qt::red, QSize size = QSize(40, 30))
{
    QDir().mkpath(QFileInfo(path).path());
    QImage img(size, QImage::Format_RGB32);
    img.fill(c);
    EXPECT_TRUE(img.save(path, "PNG"));
    return path;
}

// Made by another tool: python inserts an eXIf chunk (with its CRC) after IHDR, or an
// APP1 Exif segment after a JPEG's SOI.
const char* kWithExif = R"(
import sys, struct, zlib
src, dst = sys.argv[1], sys.argv[2]
data = open(src, 'rb').read()
tiff = b'MM\x00\x2a\x00\x00\x00\x08\x00\x00'
if data[:8] == b'\x89PNG\r\n\x1a\n':
    n = struct.unpack('>I', data[8:12])[0]
    at = 8 + 12 + n
    chunk = struct.pack('>I', len(tiff)) + b'eXIf' + tiff + struct.pack('>I', zlib.crc32(b'eXIf' + tiff) & 0xffffffff)
    out = data[:at] + chunk + data[at:]
else:
    body = b'Exif\x00\x00' + tiff
    out = data[:2] + b'\xff\xe1' + struct.pack('>H', len(body) + 2) + body + data[2:]
open(dst, 'wb').write(out)
)";

// The copy differs from the source only by the inserted metadata block, so any change in what
// imageMetadata reports comes from that block.
QString withExif(const QString& src, const QString& dst)
{
    EXPECT_TRUE(testsupport::python(kWithExif, {src, dst}).ok());
    return dst;
}

// Uses the generated testsrc pattern at 160x120 and 10 frames a second, so thumbnails of these
// clips keep a 4:3 shape.
QString clip(const QString& path, double seconds = 2)
{
    QDir().mkpath(QFileInfo(path).path());
    EXPECT_TRUE(testsupport::ffmpeg({"-f", "lavfi", "-i", QString("testsrc=size=160x120:rate=10:duration=%1").arg(seconds),
                                     "-pix_fmt", "yuv420p", "-c:v", "libx264", path})
                    .ok());
    return path;
}

} // namespace

TEST(ImageMetadata, HeadersTellScreenshotsFromPhotosAndBadFilesGiveNothing)
{
    const QString dir = makeTempDir("m");
    const QString plain = png(dir + "/plain.png");
    const QString exifPng = withExif(plain, dir + "/exif.png");
    QImage(20, 10, QImage::Format_RGB32).save(dir + "/photo.jpg", "JPEG");
    const QString exifJpg = withExif(dir + "/photo.jpg", dir + "/exif.jpg");
    const QByteArray whole = testsupport::readFile(plain);
    // Three broken PNGs: the first half of a valid file, a full file with a corrupted header, and
    // the signature alone. Each must give no {PNG} entry and no width.
    testsupport::writeFile(dir + "/cut.png", whole.left(whole.size() / 2));
    QByteArray huge = whole;
    huge[8] = char(0x7f);   // IHDR's length far past the end
    testsupport::writeFile(dir + "/huge.png", huge);
    testsupport::writeFile(dir + "/sig.png", whole.left(8));
    testsupport::writeFile(dir + "/empty.png", "");
    testsupport::writeFile(dir + "/text.png", "not a picture at all");

    // png and tiff say whether the {PNG} and {TIFF} dictionaries appear. A width of 0 means
    // PixelWidth is absent, because toInt of a missing value gives 0.
    struct Case {
        QString file;
        bool png, tiff;
        int width;
    } cases[] = {
        {"plain.png", true, false, 40}, {"exif.png", true, true, 40},  {"photo.jpg", false, false, 20},
        {"exif.jpg", false, true, 20},  {"cut.png", false, false, 0},  {"huge.png", false, false, 0},
        {"sig.png", false, false, 0},   {"empty.png", false, false, 0}, {"text.png", false, false, 0},
    };
    for (const Case& c : cases) {
        const QVariantMap m = lib::imageMetadata(dir + "/" + c.file);
        EXPECT_EQ(m.contains("{PNG}"), c.png) << c.file.toStdString();
        EXPECT_EQ(m.contains("{TIFF}"), c.tiff) << c.file.toStdString();
        EXPECT_EQ(m.value("PixelWidth").toInt(), c.width) << c.file.toStdString();
    }
    // ffprobe agrees on the size of what we read.
    EXPECT_TRUE(testsupport::ffprobeJson(plain).contains("\"width\": 40"));
}

TEST(PhotoLibraryGroups, KindsCountsPostersHiddenAndLinks)
{
    Roots r;
    png(r.pictures + "/top.png");
    png(r.pictures + "/.hidden.png");
    png(r.pictures + "/Trip/t1.png");
    png(r.pictures + "/.secret/s.png");
    clip(r.videos + "/v1.mp4", 1);
    clip(r.videos + "/Trip/v2.mp4", 1);
    const QString outside = png(makeTempDir("out") + "/o.png");
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(r.pictures + "/link.png").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(QFileInfo(outside).path()).constData(),
                        QFile::encodeName(r.pictures + "/LinkedAlbum").constData()), 0);

    // The count of 2 for All shows that .hidden.png and link.png (a link to a picture outside
    // Pictures) are left out of Camera Roll. Only the top level of Pictures and Videos counts
    // here.
    const auto saved = PhotoLibrary::groups(GroupKind::SavedPhotos);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].name, "Camera Roll");
    EXPECT_EQ(PhotoLibrary::count(saved[0], AssetFilter::All), 2);   // top.png, v1.mp4
    EXPECT_EQ(PhotoLibrary::count(saved[0], AssetFilter::Photos), 1);
    EXPECT_EQ(PhotoLibrary::count(saved[0], AssetFilter::Videos), 1);

    const auto albums = PhotoLibrary::groups(GroupKind::Album);
    QStringList names;
    for (const auto& a : albums)
        names << a.name;
    // The only album is Trip. The hidden .secret folder and LinkedAlbum, which links outside the
    // root, are not albums. Trip's count of one video and its poster v2.mp4 come from Videos/Trip,
    // so a same-named folder under both roots forms one album.
    EXPECT_EQ(names, QStringList({"Trip"}));
    EXPECT_EQ(PhotoLibrary::count(albums[0], AssetFilter::Videos), 1);
    EXPECT_EQ(PhotoLibrary::poster(albums[0], AssetFilter::Videos).fileName(), "v2.mp4");
    EXPECT_TRUE(PhotoLibrary::groups(GroupKind::Faces).empty());
    EXPECT_TRUE(PhotoLibrary::groups(GroupKind::Event).empty());
    EXPECT_TRUE(PhotoLibrary::groups(GroupKind::PhotoStream).empty());

    // With access refused, groups returns nothing and sets kAccessDeniedCode. Even a group
    // obtained before the refusal then counts 0.
    PhotoLibrary::setAccessRefused(true);
    fnd::ErrorRef e;
    EXPECT_TRUE(PhotoLibrary::groups(GroupKind::SavedPhotos, &e).empty());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, lib::kAccessDeniedCode);
    EXPECT_EQ(PhotoLibrary::count(saved[0], AssetFilter::All), 0);

    // The compatibility probe opens the file; a name alone is not enough.
    PhotoLibrary::setAccessRefused(false);
    // fake.mp4 has a video name but no video content, so isVideoCompatible must look inside the
    // file to reject it.
    testsupport::writeFile(r.videos + "/fake.mp4", "no movie");
    EXPECT_TRUE(PhotoLibrary::isVideoCompatible(r.videos + "/v1.mp4"));
    EXPECT_FALSE(PhotoLibrary::isVideoCompatible(r.videos + "/fake.mp4"));
}

// A thumbnail at a second shows that second's picture, whatever the container (a key frame
// only at the start, grey levels counting the frames).
TEST(ThumbnailService, TheSecondsPictureInEveryContainer)
{
    const QString dir = makeTempDir("thc");
    for (const char* ext : {"mp4", "mkv", "ts", "webm"}) {
        SCOPED_TRACE(ext);
        const QString f = dir + "/n." + ext;
        // WebM cannot carry H.264, so that container is encoded with libvpx instead.
        const bool vp8 = QString(ext) == "webm";
        // Luma rises by 6 per frame. With -g 300, a 3-second 30 fps clip has a key frame only at
        // frame 0, so a thumbnail at 1.0 seconds must decode forward from the start. Returning the
        // nearest key frame would give black. The tolerance of 12 allows about one frame either
        // way after range expansion.
        ASSERT_TRUE(testsupport::ffmpeg({"-f", "lavfi", "-i", "nullsrc=s=64x64:r=30:d=3,geq=lum='16+6*N':cb=128:cr=128",
                                         "-pix_fmt", "yuv420p", "-c:v", vp8 ? "libvpx" : "libx264", "-g", "300", f})
                        .ok());
        const QImage img = lib::ThumbnailService::make(f, QSize(64, 64), 1.0);
        ASSERT_FALSE(img.isNull());
        // Frame 30 is grey 196 (limited range), about 209 shown; frame 0 is black.
        EXPECT_NEAR(qGray(img.pixel(32, 32)), 209, 12);
    }
}

// A picture's thumbnail shows its colours whatever its pixels are stored as: 1-bit pictures
// (as scanners and screenshot tools write them) and palettes included.
TEST(ThumbnailService, PicturesOfEveryPixelFormatKeepTheirColours)
{
    const QString dir = makeTempDir("thf");
    // Top half red, bottom half blue (white and black for grey levels).
    const auto halves = [](QImage::Format format, QRgb top, QRgb bottom) {
        QImage img(160, 256, format);
        if (format == QImage::Format_Mono || format == QImage::Format_Indexed8) {
            img.setColorTable({top, bottom});
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    img.setPixel(x, y, y < img.height() / 2 ? 0 : 1);
        } else {
            img.fill(bottom);
            for (int y = 0; y < img.height() / 2; ++y)
                for (int x = 0; x < img.width(); ++x)
                    img.setPixel(x, y, top);
        }
        return img;
    };
    const QRgb red = qRgb(255, 0, 0), blue = qRgb(0, 0, 255), white = qRgb(255, 255, 255), black = qRgb(0, 0, 0);
    struct Case {
        const char* file;
        QImage::Format format;
        QRgb top, bottom;
    };
    for (const Case& c : {Case{"mono-palette.png", QImage::Format_Mono, red, blue},
                          Case{"mono-grey.png", QImage::Format_Mono, white, black},
                          Case{"mono.bmp", QImage::Format_Mono, white, black},
                          Case{"palette.png", QImage::Format_Indexed8, red, blue},
                          Case{"true.png", QImage::Format_RGB32, red, blue}}) {
        SCOPED_TRACE(c.file);
        const QString f = dir + "/" + c.file;
        ASSERT_TRUE(halves(c.format, c.top, c.bottom).save(f));
        const QImage img = lib::ThumbnailService::make(f, QSize(75, 75), 0);
        // 160x256 scaled to fit 75x75 keeps its aspect: 75 × 160 / 256 = 46.9, which gives 46x75.
        // The sampled rows 10 and 65 lie well clear of the halfway line at 37.5.
        ASSERT_EQ(img.size(), QSize(46, 75));
        // Colours match when the three channel differences sum to less than 30, which leaves room
        // for scaling and compression blur.
        const auto near = [](QRgb a, QRgb b) {
            return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) < 30;
        };
        EXPECT_TRUE(near(img.pixel(20, 10), c.top)) << std::hex << img.pixel(20, 10);
        EXPECT_TRUE(near(img.pixel(20, 65), c.bottom)) << std::hex << img.pixel(20, 65);
    }
}

TEST(ThumbnailService, OffTheGuiThreadCachedByPathSizeAndTime)
{
    const QString dir = makeTempDir("th");
    const QString v = clip(dir + "/a.mp4", 2);
    const QString short_ = clip(dir + "/short.mp4", 0.5);
    const QString p = png(dir + "/p.png", Qt::green, QSize(400, 200));
    testsupport::writeFile(dir + "/bad.mp4", "garbage");

    // The argument caps concurrent workers at 2, and peakWorkers checks that cap after five
    // requests.
    lib::ThumbnailService svc(2);
    std::map<QString, QImage> got;
    int answers = 0;
    QObject receiver;
    // Every request is answered exactly once, including the garbage and missing files, which
    // answer with a null image. The test waits for all five answers.
    for (const QString& f : {v, short_, p, dir + "/bad.mp4", dir + "/missing.png"})
        svc.request(f, QSize(100, 100), &receiver, [&, f](const QImage& img) {
            got[f] = img;
            ++answers;
        });
    ASSERT_TRUE(testsupport::runUntil([&] { return answers == 5; }));
    EXPECT_LE(svc.peakWorkers(), 2);
    // 160x120 into a 100x100 box gives 100x75, and 400x200 gives 100x50. Size is fitted, not
    // cropped.
    EXPECT_EQ(got[v].size(), QSize(100, 75));
    EXPECT_FALSE(got[short_].isNull());   // shorter than the frame time: its first frame
    EXPECT_EQ(got[p].size(), QSize(100, 50));
    EXPECT_EQ(got[p].pixelColor(50, 25), QColor(Qt::green));
    EXPECT_TRUE(got[dir + "/bad.mp4"].isNull());
    EXPECT_TRUE(got[dir + "/missing.png"].isNull());

    // Cached: answered at once, nothing made again.
    const int made = svc.made();
    // now is checked right after request without running the event loop, so a cached entry must
    // call back synchronously. made() staying the same shows no new thumbnail was produced.
    bool now = false;
    svc.request(v, QSize(100, 100), &receiver, [&](const QImage& img) { now = !img.isNull(); });
    EXPECT_TRUE(now);
    EXPECT_EQ(svc.made(), made);
    EXPECT_TRUE(svc.cached(p, QSize(50, 50)).isNull());   // another size is another entry

    // A changed file is a new key.
    png(p, Qt::blue, QSize(400, 200));
    // The first entry leaves the access time alone (UTIME_OMIT). The second sets the modification
    // time to 1000 seconds, so the cache key changes even if the rewrite landed within the same
    // timestamp tick.
    struct timespec ts[2] = {{0, UTIME_OMIT}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(p).constData(), ts, 0), 0);
    EXPECT_TRUE(svc.cached(p, QSize(100, 100)).isNull());
}

// Every container the engine reads gets its still, whatever its name says.
TEST(ThumbnailService, MoviesAreToldByTheirContent)
{
    const QString dir = makeTempDir("kinds");
    QStringList files;
    // movie.dat is written with an explicit mp4 muxer, so only its content says it is a movie.
    for (const QString name : {"a.ts", "a.flv", "a.mpg", "movie.dat"}) {
        const QString path = dir + "/" + name;
        const QStringList format = name.endsWith(".dat") ? QStringList{"-f", "mp4"} : QStringList{};
        ASSERT_TRUE(testsupport::ffmpeg(QStringList{"-f", "lavfi", "-i", "color=c=red:s=64x48:r=25:d=1"} + format + QStringList{path}).ok());
        files << path;
    }
    lib::ThumbnailService svc(2);
    std::map<QString, QImage> got;
    QObject receiver;
    for (const QString& f : files)
        svc.request(f, QSize(32, 32), &receiver, [&, f](const QImage& img) { got[f] = img; });
    ASSERT_TRUE(testsupport::runUntil([&] { return got.size() == size_t(files.size()); }));
    for (const QString& f : files) {
        SCOPED_TRACE(f.toStdString());
        // 64x48 fitted into 32x32 gives 32x24. The centre pixel must be the source's red.
        ASSERT_EQ(got[f].size(), QSize(32, 24));
        const QColor c = got[f].pixelColor(16, 12);
        EXPECT_GT(c.red(), 200);
        EXPECT_LT(c.green(), 60);
    }
}

// A pipe, a link to one, a device, or a name swapped for a pipe after it was checked never
// holds the worker making a thumbnail: each ends at once without a picture, and the name
// that flips gets a picture whenever it stood for the file.
TEST(ThumbnailService, PipesDevicesAndSwappedNamesNeverHoldAWorker)
{
    const QString dir = makeTempDir("odd");
    testsupport::NamedPipe pipe(dir + "/pipe.png");
    ASSERT_TRUE(pipe.ok());
    ASSERT_EQ(::symlink("pipe.png", QFile::encodeName(dir + "/pipelink.png").constData()), 0);
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(dir + "/zero.png").constData()), 0);
    for (const QString& path : {pipe.path(), dir + "/pipelink.png", QString("/dev/zero"), dir + "/zero.png"}) {
        SCOPED_TRACE(path.toStdString());
        // Each make runs on its own thread. The check passes only if it finishes without the test
        // releasing the pipe, so a blocking read fails the test instead of hanging it.
        auto making = std::async(std::launch::async, [&] { return lib::ThumbnailService::make(path, QSize(32, 32)); });
        EXPECT_TRUE(pipe.endedWithoutLettingGo(
            [&] { return making.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
            << "the thumbnail never ended";
        EXPECT_TRUE(making.get().isNull());
    }

    for (const QString& file : {png(dir + "/p.png", Qt::green), clip(dir + "/c.mp4", 1)}) {
        SCOPED_TRACE(file.toStdString());
        testsupport::FlippingName name(dir + "/flip." + QFileInfo(file).suffix(), file);
        ASSERT_TRUE(name.ok());
        std::atomic<int> pictures{0}, none{0};
        // Four threads keep asking while the name flips. The stop condition needs at least one
        // picture and at least one null result, so both states of the name were met and neither
        // hung.
        const std::string missed = name.tryWhileFlipping(
            4, [&] { ++(lib::ThumbnailService::make(name.path(), QSize(32, 32)).isNull() ? none : pictures); },
            [&] { return pictures > 0 && none > 0; });
        EXPECT_EQ(missed, "") << pictures << " pictures, " << none << " without";
    }
}

namespace {

// Thumbnails asked of a name that flips between a movie and a pipe are all answered, and
// then the application's end finds the pool idle: no worker is left waiting on a pipe.
bool theEndFindsNoThumbnailWaiting()
{
    const QString dir = makeTempDir("end");
    testsupport::FlippingName name(dir + "/flip.mp4", clip(dir + "/c.mp4", 1));
    if (!name.ok())
        return false;
    QObject receiver;
    int answers = 0;
    // Each request uses a different size, because a request for a size already under way joins it
    // and would not add a separate worker.
    constexpr int kRequests = 150;
    // Each of its own size: a request for a size already asked joins the one under way.
    for (int i = 0; i < kRequests; ++i)
        lib::ThumbnailService::shared().request(name.path(), QSize(16 + i, 16 + i), &receiver,
                                                [&](const QImage&) { ++answers; });
    const bool answered = testsupport::runUntil([&] { return answers == kRequests; });
    // Jobs are ended before waiting, so the idle check sees only work that outlived the end. The
    // result is printed to stderr because this runs in the death-test child, whose output is all
    // the parent shows.
    fnd::Job::endAll();
    const bool idle = fnd::WorkPool::shared().waitUntilIdleFor(30000);
    std::fprintf(stderr, "%d of %d answered; the pool %s\n", answers, kRequests, idle ? "is idle" : "still works");
    return answered && idle;
}

} // namespace

TEST(ThumbnailServiceDeathTest, TheApplicationsEndFindsNoWorkerWaitingOnAPipe)
{
    // The threadsafe style re-runs the test binary for the child, so the shared service and pool
    // start fresh there. std::_Exit skips static destructors and atexit handlers, so the exit code
    // reflects only the returned result.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(theEndFindsNoThumbnailWaiting() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(PhotoLibraryWatcher, ABurstOfChangesIsOneNotification)
{
    Roots r;
    QDir().mkpath(r.pictures + "/Album");
    // Five files written in a burst must yield one post, and spinning 300 ms after the first post
    // confirms no late second post arrives.
    lib::PhotoLibraryWatcher watcher(100);
    int posts = 0;
    fnd::NotificationCenter::defaultCenter().addObserver(&watcher, lib::kPhotoLibraryChangedNotification,
                                                         [&](const auto&) { ++posts; });
    for (int i = 0; i < 5; ++i)
        png(r.pictures + QString("/Album/s%1.png").arg(i));
    ASSERT_TRUE(testsupport::runUntil([&] { return posts > 0; }));
    testsupport::spin(std::chrono::milliseconds(300));
    EXPECT_EQ(posts, 1);
    // A folder made later is watched too.
    QDir().mkpath(r.pictures + "/New");
    ASSERT_TRUE(testsupport::runUntil([&] { return posts == 2; }));
    png(r.pictures + "/New/n.png");
    EXPECT_TRUE(testsupport::runUntil([&] { return posts == 3; }));
    // The observer is removed before the watcher goes out of scope, so no callback can reach the
    // destroyed posts counter.
    fnd::NotificationCenter::defaultCenter().removeObserver(&watcher);
}
