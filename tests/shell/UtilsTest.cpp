/*
 * Tests the shell's Utils helpers and DeviceDetector against real folders and files. It covers the
 * working folders under the caches and documents roots, cache clearing, export URLs and the names
 * they accept, export names built under a frozen clock, time and colour formatting, image
 * conversions, and thumbnails taken from media files made on the spot with ffmpeg. The first path
 * test expects none of the folders to exist at its start, so each test has to begin with empty
 * roots. StoppedClock freezes the seconds Utils reads, so each expected name can spell its stamp
 * exactly.
 */
#include "shell/DeviceDetector.h"
#include "shell/UIImage.h"
#include "shell/Utils.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Resources.h"
#include "platform/media/Asset.h"
#include "platform/media/SampleBuffer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QRegularExpression>

#include <cmath>
#include <functional>

using testsupport::writeFile;

namespace {

// One working folder: its name under the root, the Utils call that returns it, and the root it
// must lie in.
struct Folder {
    const char* name;
    QString (*op)();
    QString root;
};

// Four entries lie under cachesPath and GIFs alone under documentsPath. Both the on-demand test
// and the clearing test walk this list, so a folder added here is checked by both.
std::vector<Folder> workingFolders()
{
    return {{"TmpVideo", &Utils::cachePath, fnd::cachesPath()},
            {"Video", &Utils::videoCachePath, fnd::cachesPath()},
            {"Audio", &Utils::audioCachePath, fnd::cachesPath()},
            {"ImageVideo", &Utils::imageVideoCachePath, fnd::cachesPath()},
            {"GIFs", &Utils::gifDataPath, fnd::documentsPath()}};
}

// True only when the folder exists and holds no entry, hidden and system ones included. A folder
// that was removed fails, so a passing check also proves that clearing kept the folder itself.
bool isEmptyDir(const QString& path)
{
    QDir d(path);
    return d.exists() && d.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty();
}

// Runs f until the time stamp did not change during the run (a second boundary would
// make names legitimately differ).
// The clock stands still at one second while it lives, so names made "within one
// second" are that on any machine.
struct StoppedClock {
    // The expectations never spell this number; they are built from t, its decimal text.
    static constexpr qint64 kSeconds = 1765000000;
    // Every Utils call that stamps a name reads this lambda while the object lives.
    StoppedClock() { Utils::setSecondsSource([] { return kSeconds; }); }
    // Hands Utils an empty source again, so the frozen value lasts only as long as this object's
    // scope.
    ~StoppedClock() { Utils::setSecondsSource({}); }
    const QString t = QString::number(kSeconds);
};

} // namespace

// Each getter returns root/name and creates the folder as a side effect. A second call must return
// the same path and leave what is inside alone. documentPath is the documents root itself, with no
// subfolder.
TEST(UtilsPaths, FoldersAreMadeOnDemand)
{
    for (const auto& f : workingFolders()) {
        const QString expected = f.root + "/" + f.name;
        // Fails if anything before the test already made the folder, which would hide whether the
        // getter creates it.
        EXPECT_FALSE(QFileInfo::exists(expected)) << f.name;
        EXPECT_EQ(f.op(), expected);
        EXPECT_TRUE(QFileInfo(expected).isDir()) << f.name;
        // The file written here must survive the second call, which shows that a getter never
        // clears or remakes an existing folder.
        writeFile(expected + "/keep", "x");
        EXPECT_EQ(f.op(), expected);
        EXPECT_TRUE(QFileInfo::exists(expected + "/keep")) << f.name;
    }
    EXPECT_EQ(Utils::documentPath(), fnd::documentsPath());
}

// Unlike the folder getters, this call only reports the root; the documents folder stays absent.
TEST(UtilsPaths, DocumentPathCreatesNothing)
{
    Utils::documentPath();
    EXPECT_FALSE(QFileInfo::exists(fnd::documentsPath()));
}

// A nested file goes into every working folder. deleteAllFileOnCache must empty Video and Audio
// while keeping both folders, and leave TmpVideo and ImageVideo untouched.
// deleteAllImageVideoCache then empties ImageVideo only.
TEST(UtilsPaths, DeleteAllFileOnCacheEmptiesVideoAndAudioOnly)
{
    fnd::setLogQuiet(true);
    for (const auto& f : workingFolders())
        writeFile(f.op() + "/sub/file", "x");
    Utils::deleteAllFileOnCache();
    EXPECT_TRUE(isEmptyDir(Utils::videoCachePath()));
    EXPECT_TRUE(isEmptyDir(Utils::audioCachePath()));
    EXPECT_TRUE(QFileInfo::exists(Utils::cachePath() + "/sub/file"));
    EXPECT_TRUE(QFileInfo::exists(Utils::imageVideoCachePath() + "/sub/file"));

    Utils::deleteAllImageVideoCache();
    // The raw path is checked rather than imageVideoCachePath(), because that getter would remake
    // a removed folder and hide whether the clear kept it.
    EXPECT_TRUE(isEmptyDir(fnd::cachesPath() + "/ImageVideo"));
    EXPECT_TRUE(QFileInfo::exists(Utils::cachePath() + "/sub/file"));
    fnd::setLogQuiet(false);
}

// For each export kind, the path-from-name call only composes folder/name. The URL call also
// removes whatever sits at that path and returns it as a file URL.
TEST(UtilsPaths, ExportUrlsClearTheirName)
{
    const struct {
        QUrl (*op)(const QString&);
        QString (*folder)();
        QString (*pathOp)(const QString&);
    } cases[] = {
        {&Utils::getExportTmpFile, &Utils::cachePath, &Utils::getTmpFilePathFromName},
        {&Utils::getExportTmpVideoFileUrl, &Utils::videoCachePath, &Utils::getTmpVideoFilePathFromName},
        {&Utils::getExportTmpAudioFileUrl, &Utils::audioCachePath, &Utils::getTmpAudioFilePathFromName},
    };
    for (const auto& c : cases) {
        const QString path = c.folder() + "/out.m4a";
        EXPECT_EQ(c.pathOp("out.m4a"), path);
        writeFile(path, "old");
        EXPECT_TRUE(QFileInfo::exists(path)); // the path operation touches nothing
        EXPECT_EQ(c.op("out.m4a"), QUrl::fromLocalFile(path));
        EXPECT_FALSE(QFileInfo::exists(path));

        // A folder tree standing at the name is removed whole, so the returned path is free for a
        // writer.
        writeFile(path + "/inside/deep", "folder in the way");
        EXPECT_EQ(c.op("out.m4a"), QUrl::fromLocalFile(path));
        EXPECT_FALSE(QFileInfo::exists(path));
        // Freeing one name must leave its siblings in the same folder alone.
        writeFile(c.folder() + "/other", "y");
        c.op("fresh.m4a");
        EXPECT_TRUE(QFileInfo::exists(c.folder() + "/other"));
    }
}

// A name that is not one safe component never reaches the file system: ".." would
// otherwise name the caches root itself and remove it.
TEST(UtilsPaths, ExportNamesMustBeOneSafeComponent)
{
    // Three sentinel files, one in the audio folder, one in the caches root and one in the
    // documents root. If a rejected name reached a removal, one of them would vanish.
    writeFile(Utils::audioCachePath() + "/keep", "x");
    writeFile(fnd::cachesPath() + "/other", "y");
    writeFile(fnd::documentsPath() + "/mine", "z");
    // The names cover the folder itself, its parent, the empty name, relative climbs, a slash
    // inside and an absolute path. All six calls must give an empty result for each of them.
    for (const char* name : {"..", ".", "", "../Audio", "../../Documents", "a/b", "/abs"}) {
        EXPECT_TRUE(Utils::getExportTmpFile(name).isEmpty()) << name;
        EXPECT_TRUE(Utils::getExportTmpVideoFileUrl(name).isEmpty()) << name;
        EXPECT_TRUE(Utils::getExportTmpAudioFileUrl(name).isEmpty()) << name;
        EXPECT_TRUE(Utils::getTmpFilePathFromName(name).isEmpty()) << name;
        EXPECT_TRUE(Utils::getTmpVideoFilePathFromName(name).isEmpty()) << name;
        EXPECT_TRUE(Utils::getTmpAudioFilePathFromName(name).isEmpty()) << name;
    }
    EXPECT_TRUE(QFileInfo::exists(Utils::audioCachePath() + "/keep"));
    EXPECT_TRUE(QFileInfo::exists(fnd::cachesPath() + "/other"));
    EXPECT_TRUE(QFileInfo::exists(fnd::documentsPath() + "/mine"));
}

// Everything from the first hyphen of the source's base name on is dropped, then "-", the stamp
// and the requested extension are added. For example, "a-b-c.m4a" keeps "a" and gives "a-<t>.m4a",
// and "-lead.mp4" keeps nothing and gives "-<t>.mp4". Spaces, accented letters, "%" and CJK
// characters pass through unchanged. For a non-file URL the last path segment is used with its
// escape decoded and the query ignored.
TEST(UtilsPaths, NewNameForm)
{
    const QString dir = testsupport::makeTempDir("src");
    // Freezing the clock lets each expected name carry the exact stamp.
    const StoppedClock clock;
    const QString& t = clock.t;
    {
        const struct {
            QUrl url;
            QString ext;
            QString expected;
        } cases[] = {
            {QUrl::fromLocalFile(dir + "/a-b-c.m4a"), "m4a", "a-" + t + ".m4a"},
            {QUrl::fromLocalFile(dir + "/Clip.m4a"), "m4a", "Clip-" + t + ".m4a"},
            {QUrl::fromLocalFile(dir + "/-lead.mp4"), "mp4", "-" + t + ".mp4"},
            {QUrl::fromLocalFile(dir + "/My Song.m4a"), "m4a", "My Song-" + t + ".m4a"},
            {QUrl::fromLocalFile(dir + "/Žluťoučký kůň-1.m4a"), "m4a", "Žluťoučký kůň-" + t + ".m4a"},
            {QUrl::fromLocalFile(dir + "/100% 日本語.m4a"), "m4a", "100% 日本語-" + t + ".m4a"},
            {QUrl("musiclib:///Album/my%20song.mp3?id=0123456789abcdef"), "m4a", "my song-" + t + ".m4a"},
            {QUrl::fromLocalFile(dir + "/Clip-1700000000.m4a"), "mp4", "Clip-" + t + ".mp4"},
        };
        // The extension comes from the argument and not from the source, as the last case shows
        // with mp4 replacing m4a.
        for (const auto& c : cases)
            EXPECT_EQ(Utils::getNewName_extension(c.url, c.ext), c.expected) << c.url.toString().toStdString();
    }
}

// Two derived names within one second must not collide, and a name whose file already
// exists is never handed out again: the free export URL would remove that live file.
TEST(UtilsPaths, NewNamesWithinOneSecondGetACounter)
{
    const QString dir = testsupport::makeTempDir("src");
    const QUrl src = QUrl::fromLocalFile(dir + "/Take-1.m4a");
    const StoppedClock clock;
    const QString& t = clock.t;
    {
        // No file is written between these two calls, yet the second gets "-1", so Utils also
        // remembers the names it has already handed out.
        const QString first = Utils::getNewName_extension(src, "m4a");
        const QString second = Utils::getNewName_extension(src, "m4a");
        EXPECT_EQ(first, "Take-" + t + ".m4a");
        EXPECT_EQ(second, "Take-" + t + "-1.m4a");
        // A cut of the counted name does not stack counters.
        EXPECT_EQ(Utils::getNewName_extension(QUrl::fromLocalFile(dir + "/" + second), "mp4"), "Take-" + t + ".mp4");
    }
    {
        // Files already sitting in the audio cache under "-<t>" and "-<t>-1" push the next name to
        // the counter 2.
        writeFile(Utils::audioCachePath() + "/Live-" + t + ".m4a", "live");
        writeFile(Utils::audioCachePath() + "/Live-" + t + "-1.m4a", "live");
        const QString name = Utils::getNewName_extension(QUrl::fromLocalFile(dir + "/Live.m4a"), "m4a");
        EXPECT_EQ(name, "Live-" + t + "-2.m4a");
        // Freeing the new name must not touch the existing live file of the same stem.
        Utils::getExportTmpAudioFileUrl(name);
        EXPECT_EQ(testsupport::readFile(Utils::audioCachePath() + "/Live-" + t + ".m4a"), "live");
    }
}

// The form is MM:SS.hh, and hundredths are cut rather than rounded: 59.999 gives 59.99, and 1.29f,
// stored just below 1.29, gives 01.28. Minutes wrap at the hour, so 3600 gives 00:00.00 and
// 3661.25 gives 01:01.25. Negative, infinite and NaN inputs give zero.
TEST(UtilsClock, TimeFormatted)
{
    const struct {
        float x;
        const char* text;
    } cases[] = {
        {0.0f, "00:00.00"},      {-3.0f, "00:00.00"},    {0.005f, "00:00.00"},   {1.29f, "00:01.28"},
        {59.999f, "00:59.99"},   {60.0f, "01:00.00"},    {3599.5f, "59:59.50"},  {3600.0f, "00:00.00"},
        {3661.25f, "01:01.25"},  {3725.5f, "02:05.50"},   {INFINITY, "00:00.00"},  {NAN, "00:00.00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utils::timeFormatted(c.x), QString::fromLatin1(c.text)) << c.x;
}

// The form is MM:SS with seconds cut: 0.9 gives 00:00 and 3599.9 gives 59:59. It wraps at the hour
// like timeFormatted, and negative input gives zero.
TEST(UtilsClock, TimeFormattedForDuration)
{
    const struct {
        float x;
        const char* text;
    } cases[] = {
        {0.0f, "00:00"}, {-1.0f, "00:00"}, {0.9f, "00:00"}, {61.0f, "01:01"}, {3599.9f, "59:59"}, {3600.0f, "00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utils::timeFormattedForDuraiotn(c.x), QString::fromLatin1(c.text)) << c.x;
}

// This test reads the real clock with no StoppedClock. The stamp must be plain decimal seconds,
// with no sign and no leading zero.
TEST(UtilsClock, Timestamp)
{
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const QString t = Utils::getTimestamp();
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    EXPECT_TRUE(QRegularExpression("^[1-9][0-9]*$").match(t).hasMatch()) << t.toStdString();
    // time() reads a coarser clock that may not have turned the second yet.
    EXPECT_GE(t.toLongLong(), before - 1);
    EXPECT_LE(t.toLongLong(), after);
}

TEST(UtilsColour, HexColours)
{
    // 0xFF8000 splits into red 255, green 128 and blue 0, fully opaque. The top byte is ignored,
    // so 0xABFF8000 gives the same colour.
    QColor c = Utils::colorWithRGBHex(0xFF8000);
    EXPECT_FLOAT_EQ(c.redF(), 1.0f);
    EXPECT_NEAR(c.greenF(), 128.0 / 255.0, 1e-4);
    EXPECT_FLOAT_EQ(c.blueF(), 0.0f);
    EXPECT_FLOAT_EQ(c.alphaF(), 1.0f);
    EXPECT_EQ(Utils::colorWithRGBHex(0xABFF8000), c);
    // The alpha variant takes opacity from its argument and leaves black's channels at zero.
    QColor a = Utils::colorWithRGBHex_andAlpha(0x000000, 0.4f);
    EXPECT_EQ(a.rgb() & 0xFFFFFF, 0u);
    EXPECT_NEAR(a.alphaF(), 0.4, 1e-3);
}

TEST(UtilsColour, DarkerColour)
{
    // Delta 0.2 takes red from 1.0 down to 0.8; zero channels stay zero and alpha 0.5 is kept.
    auto d = Utils::darkerColorForColor_andDelta(QColor::fromRgbF(1, 0, 0, 0.5f), 0.2f);
    ASSERT_TRUE(d.has_value());
    EXPECT_NEAR(d->redF(), 0.8, 1e-3);
    EXPECT_FLOAT_EQ(d->greenF(), 0.0f);
    EXPECT_FLOAT_EQ(d->blueF(), 0.0f);
    EXPECT_NEAR(d->alphaF(), 0.5, 1e-3);
    // The same arithmetic holds for a colour given in HSV: white at value 255 with delta 0.25
    // reads back red 0.75.
    auto hsv = Utils::darkerColorForColor_andDelta(QColor::fromHsv(0, 0, 255), 0.25f);
    ASSERT_TRUE(hsv.has_value());
    EXPECT_NEAR(hsv->redF(), 0.75, 1e-3);
    // An invalid colour gives no value instead of a darkened one.
    EXPECT_FALSE(Utils::darkerColorForColor_andDelta(QColor(), 0.1f).has_value());
}

// The left half is opaque red and the right half clear. For size 8, pixel (1,1) is red and pixel
// (6,1) is transparent.
static QImage redDiscOnClear(int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.fillRect(0, 0, size / 2, size, QColor(255, 0, 0));
    return img;
}

// The copy keeps the size and device pixel ratio and scales alpha by the factor. Opaque red reads
// back at alpha 0.6 with red still 255, while clear pixels stay at alpha 0.
TEST(UtilsImage, TranslucentCopy)
{
    QImage src = redDiscOnClear(8);
    src.setDevicePixelRatio(2.0);
    QImage out = Utils::tranlucentImage_withAlpha(src, 0.6);
    EXPECT_EQ(out.size(), src.size());
    EXPECT_EQ(out.devicePixelRatio(), 2.0);
    EXPECT_NEAR(out.pixelColor(1, 1).alphaF(), 0.6, 0.01);
    EXPECT_EQ(out.pixelColor(1, 1).red(), 255);
    EXPECT_EQ(out.pixelColor(6, 1).alpha(), 0);
    EXPECT_FALSE(Utils::tranlucentImageName_withAlpha("filetypes.bundle/file-zip", 0.6).isNull());
    // Declares the lookup of this name an expected miss for the rest of the test, and the call
    // then gives a null image.
    const fnd::ExpectMissingResources absent({"no/such/image"});
    EXPECT_TRUE(Utils::tranlucentImageName_withAlpha("no/such/image", 0.6).isNull());
}

// Every painted pixel takes the overlay colour while clear pixels stay clear, so the outline
// survives.
TEST(UtilsImage, OverlayColourKeepsShape)
{
    QImage src = redDiscOnClear(8);
    QImage out = UIImage::imageWithOverlayColor(src, QColor(0, 0, 255));
    EXPECT_EQ(out.size(), src.size());
    EXPECT_EQ(out.pixelColor(1, 1), QColor(0, 0, 255));
    EXPECT_EQ(out.pixelColor(6, 1).alpha(), 0);
}

// Each 12-byte row holds two 4-byte pixels in B,G,R,A order, and its last four bytes are padding
// that must be skipped. So 255,0,0,255 is opaque blue. 0,0,128,128 is premultiplied red at half
// alpha, which reads back as red 255 and alpha 128.
TEST(UtilsImage, SampleBufferIsBGRA)
{
    // Two pixels, padded rows: blue opaque, then half-transparent premultiplied red.
    const uchar data[2 * 12] = {255, 0, 0, 255, 0, 0, 128, 128, 9, 9, 9, 9,
                                0, 255, 0, 255, 0, 0, 0, 0, 9, 9, 9, 9};
    QImage img = Utils::imageFromSampleBuffer(data, 2, 2, 12);
    ASSERT_EQ(img.size(), QSize(2, 2));
    EXPECT_EQ(img.pixelColor(0, 0), QColor(0, 0, 255));
    EXPECT_EQ(img.pixelColor(1, 0).red(), 255);
    EXPECT_EQ(img.pixelColor(1, 0).alpha(), 128);
    EXPECT_EQ(img.pixelColor(0, 1), QColor(0, 255, 0));
    // Width 4 needs 16 bytes a row, more than the 12-byte stride, so the conversion gives a null
    // image.
    EXPECT_TRUE(Utils::imageFromSampleBuffer(data, 4, 2, 12).isNull());
}

// The profile is driven by the tablet flag and the screen size of fnd::Device. The 320x480 screen
// moves the phone answer from isIphone5 to isIphone4, and the tablet flag turns both phone checks
// off. The flag goes back to false before the version check.
TEST(DeviceDetector, Profiles)
{
    fnd::Device::setTablet(false);
    EXPECT_FALSE(DeviceDetector::isIpad());
    EXPECT_TRUE(DeviceDetector::isIphone5());
    EXPECT_FALSE(DeviceDetector::isIphone4());
    fnd::Device::setScreenSize(QSizeF(320, 480));
    EXPECT_FALSE(DeviceDetector::isIphone5());
    EXPECT_TRUE(DeviceDetector::isIphone4());
    fnd::Device::setTablet(true);
    EXPECT_TRUE(DeviceDetector::isIpad());
    EXPECT_FALSE(DeviceDetector::isIphone5());
    EXPECT_FALSE(DeviceDetector::isIphone4());
    fnd::Device::setTablet(false);
    EXPECT_FLOAT_EQ(DeviceDetector::systemVersion(), 8.0f);
}

// A clip recorded in portrait (stored 64x48 with a quarter-turn display matrix) gives an
// upright 48x64 still.
TEST(UtilsImage, ThumbFromAssetIsUpright)
{
    // The rotated file copies the plain file's stream without re-encoding, so the two files differ
    // only in the rotate=90 tag. The thumbnail of the plain file keeps 64x48 and that of the
    // tagged file turns to 48x64. An audio-only file, a missing file and a null asset all give
    // null images.
    const QString dir = testsupport::makeTempDir("thumb");
    const QString plain = dir + "/plain.mp4";
    ASSERT_TRUE(testsupport::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2", "-c:v", "libx264",
                                     "-pix_fmt", "yuv420p", plain})
                    .ok());
    const QString rotated = dir + "/portrait.mp4";
    ASSERT_TRUE(testsupport::ffmpeg({"-i", plain, "-c", "copy", "-metadata:s:v", "rotate=90", rotated}).ok());

    QImage upright = Utils::getThumbFromAsset(media::Asset::open(rotated));
    ASSERT_FALSE(upright.isNull());
    EXPECT_EQ(upright.size(), QSize(48, 64));
    EXPECT_EQ(Utils::getThumbFromAsset(media::Asset::open(plain)).size(), QSize(64, 48));

    const QString song = dir + "/song.m4a";
    ASSERT_TRUE(testsupport::ffmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "aac", song}).ok());
    EXPECT_TRUE(Utils::getThumbFromAsset(media::Asset::open(song)).isNull());
    EXPECT_TRUE(Utils::getThumbFromAsset(media::Asset::open(dir + "/missing.mp4")).isNull());
    EXPECT_TRUE(Utils::getThumbFromAsset(nullptr).isNull());
}

// The reader's buffer already carries an image, which comes back with its size and pixels. A
// default buffer gives a null image.
TEST(UtilsImage, SampleBufferFromReader)
{
    media::SampleBuffer video;
    video.image = QImage(4, 2, QImage::Format_RGB32);
    video.image.fill(QColor(10, 20, 30));
    QImage img = Utils::imageFromSampleBuffer(video);
    EXPECT_EQ(img.size(), QSize(4, 2));
    EXPECT_EQ(img.pixelColor(3, 1), QColor(10, 20, 30));
    EXPECT_TRUE(Utils::imageFromSampleBuffer(media::SampleBuffer{}).isNull());
}
