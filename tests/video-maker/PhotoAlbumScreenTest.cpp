#include "video-maker/PhotoAlbumScreen.h"
#include "video-maker/PhotoCell.h"
#include "video-maker/PhotoEditorScreen.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Job.h"
#include "platform/library/PhotoLibrary.h"
#include "platform/library/ThumbnailService.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "tests/support/MediaDecode.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// Presentation times of the video frames as ffprobe reads them.
std::vector<double> frameTimes(const QString& path)
{
    std::vector<double> times;
    auto r = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of",
                             "csv=p=0", path});
    for (const QByteArray& line : r.out.split('\n')) {
        const QByteArray field = line.split(',').value(0).trimmed();
        if (!field.isEmpty())
            times.push_back(field.toDouble());
    }
    return times;
}

QJsonObject videoStream(const QString& path)
{
    const QJsonObject o = QJsonDocument::fromJson(ffprobeJson(path)).object();
    for (const auto& s : o.value("streams").toArray())
        if (s.toObject().value("codec_type").toString() == "video")
            return s.toObject();
    return {};
}

bool near(QColor a, QColor b, int tolerance = 24)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

QColor colorAt(const QString& path, QPoint p = {2, 2}) { return QImage(path).pixelColor(p); }

class AlbumTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fnd::ensureContainer();
        ui::setAnimationsEnabled(false);
        pictures_ = makeTempDir("Pictures");
        qputenv("REELBOX_PICTURES_DIR", pictures_.toLocal8Bit());
        window_ = std::make_unique<ui::Window>();
        root_ = new ui::ViewController;
        nav_ = ui::NavigationController::initWithRootViewController(root_);
        window_->setRootViewController(nav_);
        window_->makeKeyAndVisible();
        settle();
    }
    void TearDown() override
    {
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex_animated(0, false);
        window_.reset();
        qunsetenv("REELBOX_PICTURES_DIR");
        settle();
        ui::setAnimationsEnabled(true);
    }

    // A screenshot as the home screen leaves it in the screenshots folder.
    QString shot(const QString& name, QSize size, QColor color)
    {
        const QString dir = PhotoAlbumScreen::screenshotsFolder();
        QDir().mkpath(dir);
        QImage img(size, QImage::Format_RGB32);
        img.fill(color);
        EXPECT_TRUE(img.save(dir + "/" + name, "PNG"));
        return dir + "/" + name;
    }
    QStringList shots(int n)
    {
        static const QColor colors[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::magenta, Qt::cyan};
        QStringList paths;
        for (int i = 0; i < n; ++i)
            paths << shot(QString("screen_%1.png").arg(i), {60, 100}, colors[i % 6]);
        return paths;
    }
    // A picture in the library's screenshots album, as the picker refers to it.
    QUrl libraryShot(const QString& name, QColor color)
    {
        QDir().mkpath(pictures_ + "/Screenshots");
        QImage img(40, 70, QImage::Format_RGB32);
        img.fill(color);
        const QString path = pictures_ + "/Screenshots/" + name;
        EXPECT_TRUE(img.save(path, "PNG"));
        for (const auto& a : lib::PhotoLibrary::screenshots())
            if (a.filePath == path)
                return a.url;
        ADD_FAILURE() << "not in the library: " << path.toStdString();
        return {};
    }

    PhotoAlbumScreen* open(const QStringList& paths)
    {
        auto* album = new PhotoAlbumScreen;
        album->setImageChoosenArray(paths);
        nav_->pushViewController_animated(album, false);
        settle();
        EXPECT_TRUE(album->isViewLoaded());
        return album;
    }
    // Continue, then the end of the export: the published path (empty on failure).
    QString exportSlideshow(PhotoAlbumScreen* album, QString* error = nullptr)
    {
        bool done = false;
        QString path, err;
        auto c = QObject::connect(album, &PhotoAlbumScreen::slideshowFinished, [&](const QString& p, const QString& e) {
            path = p;
            err = e;
            done = true;
        });
        album->doContinue();
        continuedAt_ = QDateTime::currentDateTime();
        EXPECT_TRUE(runUntil([&] { return done; }, std::chrono::seconds(120)));
        QObject::disconnect(c);
        if (error)
            *error = err;
        return path;
    }
    void tap(PhotoAlbumScreen* album, int row) { album->photoCollection()->tapItemAtIndexPath({0, row}); }
    bool editButtonsEnabled(PhotoAlbumScreen* album)
    {
        bool any = false, all = true;
        for (int pos : {PhotoAlbumScreen::kToolbarDuplicate, PhotoAlbumScreen::kToolbarEdit, PhotoAlbumScreen::kToolbarDelete}) {
            const bool e = album->toolbarButton(pos)->isEnabled();
            any = any || e;
            all = all && e;
        }
        EXPECT_EQ(any, all) << "the three editing buttons go together";
        return all;
    }
    PhotoCell* cell(PhotoAlbumScreen* album, int row)
    {
        return qobject_cast<PhotoCell*>(album->photoCollection()->cellForItemAtIndexPath({0, row}));
    }
    QStringList documents() { return QDir(fnd::documentsPath()).entryList(QDir::Files | QDir::Hidden); }

    QString pictures_;
    QDateTime continuedAt_;   // when the last export was asked for
    std::unique_ptr<ui::Window> window_;
    ui::ViewController* root_ = nullptr;
    ui::NavigationController* nav_ = nullptr;
};

} // namespace

// Four screenshots, the last dragged to the front and one of them landscape: the video is
// half the first screenshot's size (750x1334 gives 368x656), a quarter second each, in
// grid order, the landscape one fitted at full width between black bands.
TEST_F(AlbumTest, SlideshowFollowsTheGridOrderAQuarterSecondEach)
{
    const QStringList paths = {shot("screen_0.png", {750, 1334}, Qt::red), shot("screen_1.png", {750, 1334}, Qt::green),
                               shot("screen_2.png", {1334, 750}, Qt::blue), shot("screen_3.png", {750, 1334}, Qt::yellow)};
    auto* album = open(paths);
    EXPECT_EQ(album->title(), "4 screenshots");
    EXPECT_EQ(album->collectionView_numberOfItemsInSection(album->photoCollection(), 0), 4);
    album->collectionView_moveItemAtIndexPath_toIndexPath(album->photoCollection(), {0, 3}, {0, 0});
    EXPECT_EQ(album->photos(), QStringList({paths[3], paths[0], paths[1], paths[2]}));

    const QDateTime before = QDateTime::currentDateTime();
    QString error;
    const QString out = exportSlideshow(album, &error);
    ASSERT_FALSE(out.isEmpty()) << error.toStdString();
    EXPECT_EQ(QFileInfo(out).path(), fnd::documentsPath());
    const QString name = QFileInfo(out).fileName();
    // Named for the moment the export was asked for, to the second.
    QStringList names;
    for (QDateTime t = before; names.isEmpty() || t.addMSecs(-t.time().msec()) <= continuedAt_; t = t.addSecs(1))
        names << "Screen-" + PhotoAlbumScreen::fileNameFromTime(t) + ".mp4";
    EXPECT_TRUE(names.contains(name)) << name.toStdString() << " " << names.join(",").toStdString();
    EXPECT_EQ(documents(), QStringList({name}));   // nothing part-made left beside it

    const QJsonObject v = videoStream(out);
    EXPECT_EQ(v.value("codec_name").toString(), "h264");
    EXPECT_EQ(v.value("width").toInt(), 368);
    EXPECT_EQ(v.value("height").toInt(), 656);
    EXPECT_NEAR(probeDuration(out), 1.0, 0.03);
    const std::vector<double> times = frameTimes(out);
    const std::vector<QImage> frames = ffmpegVideoFrames(out);
    ASSERT_EQ(times.size(), 4u);
    ASSERT_EQ(frames.size(), 4u);
    const QColor order[] = {Qt::yellow, Qt::red, Qt::green, Qt::blue};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(times[i], 0.25 * double(i), 0.002) << i;
        EXPECT_TRUE(near(frames[i].pixelColor(184, 328), order[i])) << i;
    }
    // 1334x750 in 368x656: 368x207 from y 224.
    EXPECT_TRUE(near(frames[3].pixelColor(184, 100), Qt::black));
    EXPECT_TRUE(near(frames[3].pixelColor(184, 600), Qt::black));
    EXPECT_TRUE(near(frames[3].pixelColor(5, 240), Qt::blue));

    // Saved: the alert, whose button goes back to the home menu.
    EXPECT_FALSE(album->HUD());
    EXPECT_FALSE(album->isBusy());
    ui::AlertView* alert = ui::AlertView::topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "");
    EXPECT_EQ(alert->message(), "Video is saved. Please go to Local File");
    EXPECT_EQ(alert->buttonTitles(), QStringList({"OK"}));
    alert->tapButtonAtIndex(0);
    settle();
    EXPECT_EQ(nav_->topViewController(), root_);
}

TEST(PhotoAlbumSizes, HalfTheScreenshotInSixteensNeverEmpty)
{
    struct Case {
        QSize shot, video;
    } cases[] = {
        {{750, 1334}, {368, 656}}, {{640, 1136}, {320, 560}}, {{1334, 750}, {656, 368}},
        {{64, 64}, {32, 32}},      {{31, 33}, {16, 16}},      {{20, 12}, {16, 16}},
        {{1, 1}, {16, 16}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PhotoAlbumScreen::videoSizeForImageSize(c.shot), c.video)
            << c.shot.width() << "x" << c.shot.height();
}

// A screenshot smaller than 32 px still makes a video (of 16x16).
TEST_F(AlbumTest, TinyScreenshotStillMakesAVideo)
{
    auto* album = open({shot("screen_0.png", {20, 12}, Qt::red)});
    QString error;
    const QString out = exportSlideshow(album, &error);
    ASSERT_FALSE(out.isEmpty()) << error.toStdString();
    const QJsonObject v = videoStream(out);
    EXPECT_EQ(v.value("width").toInt(), 16);
    EXPECT_EQ(v.value("height").toInt(), 16);
    EXPECT_NEAR(probeDuration(out), 0.25, 0.03);
}

// Choosing, choosing again, another cell, a tap beside the cells; deleting the only
// screenshot leaves Add alone enabled, and Continue with nothing left does nothing.
TEST_F(AlbumTest, ChoosingDeletingAndContinueWithNothing)
{
    const QStringList paths = shots(3);
    auto* album = open(paths);
    EXPECT_EQ(album->selectIndex(), -1);
    EXPECT_FALSE(editButtonsEnabled(album));
    EXPECT_TRUE(album->toolbarButton(PhotoAlbumScreen::kToolbarAdd)->isEnabled());

    tap(album, 1);
    EXPECT_EQ(album->selectIndex(), 1);
    EXPECT_TRUE(editButtonsEnabled(album));
    EXPECT_FALSE(cell(album, 1)->check()->isHidden());
    tap(album, 1);
    EXPECT_EQ(album->selectIndex(), -1);
    EXPECT_FALSE(editButtonsEnabled(album));
    EXPECT_TRUE(cell(album, 1)->check()->isHidden());
    tap(album, 0);
    tap(album, 2);
    EXPECT_EQ(album->selectIndex(), 2);
    EXPECT_TRUE(cell(album, 0)->check()->isHidden());
    EXPECT_FALSE(cell(album, 2)->check()->isHidden());
    album->tapOnGrid();
    EXPECT_EQ(album->selectIndex(), -1);
    EXPECT_FALSE(editButtonsEnabled(album));

    tap(album, 1);
    album->deletePhoto();
    EXPECT_EQ(album->photos(), QStringList({paths[0], paths[2]}));
    EXPECT_EQ(album->title(), "2 photos");
    EXPECT_TRUE(QFileInfo::exists(paths[1]));   // the file stays
    for (int i = 0; i < 2; ++i) {
        tap(album, 0);
        album->deletePhoto();
    }
    EXPECT_TRUE(album->photos().isEmpty());
    EXPECT_FALSE(editButtonsEnabled(album));
    EXPECT_TRUE(album->toolbarButton(PhotoAlbumScreen::kToolbarAdd)->isEnabled());

    album->makeBtn()->trigger();
    settleWork();
    EXPECT_FALSE(album->isBusy());
    EXPECT_FALSE(album->HUD());
    EXPECT_FALSE(ui::AlertView::topAlert());
    EXPECT_TRUE(documents().isEmpty());
    EXPECT_EQ(nav_->topViewController(), album);
}

// The choice follows a dragged screenshot, and a drag with the mouse reorders the grid.
TEST_F(AlbumTest, DraggingACellReordersAndTheChoiceFollows)
{
    const QStringList paths = shots(4);
    auto* album = open(paths);
    tap(album, 1);
    album->collectionView_moveItemAtIndexPath_toIndexPath(album->photoCollection(), {0, 0}, {0, 3});
    EXPECT_EQ(album->photos(), QStringList({paths[1], paths[2], paths[3], paths[0]}));
    EXPECT_EQ(album->selectIndex(), 0);
    EXPECT_FALSE(cell(album, 0)->check()->isHidden());
    album->tapOnGrid();

    // Drag the first cell onto the third one's place.
    PhotoCell* first = cell(album, 0);
    ASSERT_TRUE(first);
    const QRect target = album->photoCollection()->frameForItemAtIndexPath({0, 2});
    const QPoint from = first->rect().center();
    const QPoint to = first->mapFromParent(target.center());
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent e(type, at, first->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(first, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, from + QPoint(10, 0), Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    settle();
    EXPECT_EQ(album->photos(), QStringList({paths[2], paths[3], paths[1], paths[0]}));
    EXPECT_EQ(album->selectIndex(), -1);   // a drop is no tap
}

// Every Add copies into names of their own: a later Add never writes over an earlier copy.
TEST_F(AlbumTest, AddCopiesUnderFreshNamesThroughThePicker)
{
    const QStringList paths = shots(1);
    auto* album = open(paths);
    int made = 0;
    PhotoAlbumScreen::PickerFinished answer;
    album->setScreenshotPickerMaker([&](int maximum, PhotoAlbumScreen::PickerFinished finished) {
        EXPECT_EQ(maximum, 10000);
        ++made;
        answer = std::move(finished);
        return new ui::ViewController;
    });
    QStringList added;
    QObject::connect(album, &PhotoAlbumScreen::screenshotsAdded, [&](const QStringList& p) { added = p; });
    auto add = [&](const QList<QUrl>& refs) {
        added = {"none"};
        album->addPhoto();
        settle();
        ASSERT_TRUE(album->rootAncestor()->presentedViewController());
        answer(refs);
        settle();
        EXPECT_FALSE(album->rootAncestor()->presentedViewController());
        if (!refs.isEmpty())
            ASSERT_TRUE(runUntil([&] { return added != QStringList({"none"}); }));
    };

    const QString dir = PhotoAlbumScreen::screenshotsFolder();
    add({libraryShot("a.png", Qt::red), libraryShot("b.png", Qt::green)});
    EXPECT_EQ(added, QStringList({dir + "/screen_add_0.png", dir + "/screen_add_1.png"}));
    add({libraryShot("c.png", Qt::blue)});
    EXPECT_EQ(added, QStringList({dir + "/screen_add_2.png"}));
    EXPECT_TRUE(near(colorAt(dir + "/screen_add_0.png"), Qt::red));
    EXPECT_TRUE(near(colorAt(dir + "/screen_add_1.png"), Qt::green));
    EXPECT_TRUE(near(colorAt(dir + "/screen_add_2.png"), Qt::blue));
    EXPECT_EQ(album->photos(), QStringList({paths[0], dir + "/screen_add_0.png", dir + "/screen_add_1.png",
                                            dir + "/screen_add_2.png"}));
    EXPECT_EQ(album->title(), "4 photos");
    EXPECT_FALSE(album->HUD());
    EXPECT_EQ(made, 2);

    // Cancelling only closes the picker.
    add({});
    EXPECT_EQ(album->photos().size(), 4);
    EXPECT_EQ(made, 3);
}

// A duplicate is a file of its own: editing it leaves the original as it was.
TEST_F(AlbumTest, DuplicateGetsItsOwnFileAndEditingItLeavesTheOriginal)
{
    const QStringList paths = shots(5);
    auto* album = open(paths);
    tap(album, 1);
    QString copy;
    bool duplicated = false;
    QObject::connect(album, &PhotoAlbumScreen::photoDuplicated, [&](const QString& p) {
        copy = p;
        duplicated = true;
    });
    album->toolbarButton(PhotoAlbumScreen::kToolbarDuplicate)->trigger();
    ASSERT_TRUE(runUntil([&] { return duplicated; }));
    const QStringList now = album->photos();
    ASSERT_EQ(now.size(), 6);
    EXPECT_EQ(now[1], paths[1]);
    EXPECT_EQ(now[2], copy);
    EXPECT_NE(copy, paths[1]);
    EXPECT_EQ(readFile(copy), readFile(paths[1]));
    EXPECT_EQ(album->title(), "6 photos");
    EXPECT_EQ(album->selectIndex(), -1);

    // Edit the duplicate: a quarter turn to the right.
    tap(album, 2);
    bool shown = false, saved = false;
    QObject::connect(album, &PhotoAlbumScreen::editorShown, [&] { shown = true; });
    QObject::connect(album, &PhotoAlbumScreen::photoSaved, [&](const QString&, bool ok) { saved = ok; });
    album->toolbarButton(PhotoAlbumScreen::kToolbarEdit)->trigger();
    ASSERT_TRUE(runUntil([&] { return shown; }));
    PhotoEditorScreen* editor = album->photoEditor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(album->rootAncestor()->presentedViewController(), editor);
    editor->rotateRight();
    editor->done();
    ASSERT_TRUE(runUntil([&] { return saved; }));
    EXPECT_FALSE(album->rootAncestor()->presentedViewController());
    EXPECT_EQ(QImageReader(copy).size(), QSize(100, 60));
    EXPECT_EQ(QImageReader(paths[1]).size(), QSize(60, 100));
    EXPECT_EQ(album->selectIndex(), 2);   // editing stays on
    EXPECT_TRUE(editButtonsEnabled(album));
}

// Turning and cropping: the crop turns with the picture and the result is the cut.
TEST(PhotoEditor, QuarterTurnsAndCrop)
{
    // 4x2 with one marked pixel at (3, 0), the top-right corner.
    QImage img(4, 2, QImage::Format_RGB32);
    img.fill(Qt::white);
    img.setPixelColor(3, 0, Qt::red);
    std::unique_ptr<PhotoEditorScreen> editor(PhotoEditorScreen::initWithImage(img));
    EXPECT_EQ(editor->cropRect(), QRect(0, 0, 4, 2));

    editor->setCropRect(QRect(2, 0, 2, 1));   // the right half of the top row
    editor->rotateRight();                    // the top-right corner goes to the bottom right
    EXPECT_EQ(editor->quarterTurns(), 1);
    EXPECT_EQ(editor->turnedImage().size(), QSize(2, 4));
    EXPECT_EQ(editor->turnedImage().pixelColor(1, 3), QColor(Qt::red));
    EXPECT_EQ(editor->cropRect(), QRect(1, 2, 1, 2));
    QImage out = editor->editedImage();
    EXPECT_EQ(out.size(), QSize(1, 2));
    EXPECT_EQ(out.pixelColor(0, 1), QColor(Qt::red));

    editor->rotateLeft();
    editor->rotateLeft();   // a quarter turn left of the original
    EXPECT_EQ(editor->quarterTurns(), 3);
    EXPECT_EQ(editor->turnedImage().pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(editor->cropRect(), QRect(0, 0, 1, 2));
    EXPECT_EQ(editor->editedImage().pixelColor(0, 0), QColor(Qt::red));

    // A crop reaching outside is cut to the picture; one wholly outside keeps a pixel.
    editor->setCropRect(QRect(-5, 1, 20, 2));
    EXPECT_EQ(editor->cropRect(), QRect(0, 1, 2, 2));
    editor->setCropRect(QRect(9, 9, 3, 3));
    EXPECT_EQ(editor->cropRect().size(), QSize(1, 1));
    editor->resetCrop();
    EXPECT_EQ(editor->editedImage().size(), QSize(2, 4));
}

// Thumbnails come from the shared cache, made off the GUI thread: reloading the grid
// makes none again, and an edited file gets a new one.
TEST_F(AlbumTest, ThumbnailsAreCachedAndFollowTheFile)
{
    lib::ThumbnailService::shared().clear();
    const QStringList paths = shots(3);
    auto* album = open(paths);
    auto allShown = [&] {
        for (int i = 0; i < 3; ++i)
            if (!cell(album, i) || cell(album, i)->photo()->image().isNull())
                return false;
        return true;
    };
    ASSERT_TRUE(runUntil(allShown));
    const QSize side(PhotoCell::kThumbnailSide, PhotoCell::kThumbnailSide);
    for (const QString& p : paths)
        EXPECT_FALSE(lib::ThumbnailService::shared().cached(p, side).isNull());
    const int made = lib::ThumbnailService::shared().made();
    album->photoCollection()->reloadData();
    EXPECT_TRUE(allShown());   // at once, from the cache
    settle();
    EXPECT_EQ(lib::ThumbnailService::shared().made(), made);
    EXPECT_TRUE(near(cell(album, 0)->photo()->image().pixelColor(side.width() / 2 * 60 / 100, side.height() / 2), Qt::red));

    QImage wide(120, 40, QImage::Format_RGB32);
    wide.fill(Qt::white);
    ASSERT_TRUE(wide.save(paths[0], "PNG"));
    album->photoCollection()->reloadData();
    ASSERT_TRUE(runUntil([&] { return cell(album, 0)->photo()->image().width() > cell(album, 0)->photo()->image().height(); }));
}

// A writer that cannot write says so in an alert; the screen stays for another try.
TEST_F(AlbumTest, WriterFailureShowsAnAlertAndKeepsTheScreen)
{
    const QString dir = makeTempDir("shots");
    QImage img(64, 64, QImage::Format_RGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(dir + "/a.png"));
    auto* album = open({dir + "/a.png"});
    // The folder the video is written in is not a folder while the export runs.
    const QString docs = fnd::documentsPath();
    const QString aside = docs + ".aside";
    ASSERT_TRUE(QDir().rename(docs, aside));
    writeFile(docs, "not a folder");
    QString error;
    const QString out = exportSlideshow(album, &error);
    ASSERT_TRUE(QFile::remove(docs));
    ASSERT_TRUE(QDir().rename(aside, docs));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_FALSE(error.isEmpty());
    ui::AlertView* alert = ui::AlertView::topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "The video could not be made.");
    EXPECT_EQ(alert->message(), error);
    alert->tapButtonAtIndex(0);
    settle();
    EXPECT_EQ(nav_->topViewController(), album);
    EXPECT_FALSE(album->isBusy());
    EXPECT_FALSE(album->HUD());
    EXPECT_TRUE(documents().isEmpty());
}

// The output takes a free name: two slideshows made at once beside files already holding
// the names of these seconds each get a name of their own, and nothing is replaced.
TEST_F(AlbumTest, OutputTakesAFreeName)
{
    const QString dir = makeTempDir("shots");
    QImage img(64, 96, QImage::Format_RGB32);
    img.fill(Qt::green);
    ASSERT_TRUE(img.save(dir + "/a.png"));
    const QString docs = fnd::documentsPath();
    const QDateTime now = QDateTime::currentDateTime();
    QStringList taken;
    for (int s = -1; s <= 5; ++s) {
        taken << docs + "/Screen-" + PhotoAlbumScreen::fileNameFromTime(now.addSecs(s)) + ".mp4";
        writeFile(taken.back(), "mine");
    }
    QStringList made;
    int ended = 0;
    for (int i = 0; i < 2; ++i)
        PhotoAlbumScreen::makeScreenVideo({dir + "/a.png"}, docs)->onEnd(nullptr, [&](const fnd::Job& job) {
            const fnd::ErrorRef err = job.error();
            EXPECT_FALSE(err) << (err ? err->description.toStdString() : "");
            made << job.resultOr<QString>();
            ++ended;
        });
    ASSERT_TRUE(runUntil([&] { return ended == 2; }, std::chrono::seconds(60)));
    ASSERT_EQ(made.size(), 2);
    EXPECT_NE(made[0], made[1]);
    for (const QString& p : made) {
        EXPECT_FALSE(taken.contains(p)) << p.toStdString();
        EXPECT_TRUE(QFileInfo(p).fileName().startsWith("Screen-"));
        EXPECT_EQ(videoStream(p).value("width").toInt(), 32);
    }
    for (const QString& p : taken)
        EXPECT_EQ(readFile(p), "mine");
}

// A screenshot that is a named pipe never holds the slideshow: it is a black slide, and
// the slideshow is made.
TEST_F(AlbumTest, AScreenshotThatIsAPipeIsABlackSlide)
{
    NamedPipe pipe(pictures_ + "/pipe.png");
    ASSERT_TRUE(pipe.ok());
    const QString red = shot("red.png", {64, 96}, Qt::red);
    auto job = PhotoAlbumScreen::makeScreenVideo({red, pipe.path(), red}, fnd::documentsPath());
    bool ended = false;
    job->onEnd(nullptr, [&](const fnd::Job&) { ended = true; });
    const bool made = runUntil([&] { return ended; });
    EXPECT_TRUE(made) << "the slideshow never ended";
    if (!made) {
        pipe.letGo();   // else it would never end
        ASSERT_TRUE(runUntil([&] { return ended; }));
    }
    ASSERT_EQ(job->state(), fnd::Job::State::Succeeded) << (job->error() ? job->error()->description.toStdString() : "");
    const std::vector<QImage> frames = ffmpegVideoFrames(job->resultOr<QString>());
    ASSERT_EQ(frames.size(), 3u);
    const QColor order[] = {Qt::red, Qt::black, Qt::red};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(near(frames[i].pixelColor(frames[i].width() / 2, frames[i].height() / 2), order[i])) << i;
}

// A slideshow cancelled part-way (the application's end) publishes nothing, not even the
// part already written, and leaves no scratch file behind; its job ends cancelled.
TEST_F(AlbumTest, CancelledSlideshowLeavesNothing)
{
    const QString dir = makeTempDir("shots");
    QImage img(750, 1334, QImage::Format_RGB32);
    img.fill(Qt::green);
    ASSERT_TRUE(img.save(dir + "/a.png"));
    // So many that the slideshow is far from its end once its first frame is in.
    const QStringList paths(2000, dir + "/a.png");
    auto job = PhotoAlbumScreen::makeScreenVideo(paths, fnd::documentsPath());
    bool ended = false;
    job->onEnd(nullptr, [&](const fnd::Job&) { ended = true; });
    ASSERT_TRUE(runUntil([&] { return job->progress().done >= 1; }));
    job->cancel();
    ASSERT_TRUE(runUntil([&] { return ended; }));
    EXPECT_EQ(job->state(), fnd::Job::State::Cancelled);
    EXPECT_TRUE(job->resultOr<QString>().isEmpty());
    EXPECT_TRUE(documents().isEmpty()) << documents().join(' ').toStdString();
}

// Dragging the crop's corner resizes it, dragging its inside moves it, in picture pixels.
TEST(PhotoEditor, DraggingTheCropFrame)
{
    QImage img(200, 400, QImage::Format_RGB32);
    img.fill(Qt::gray);
    std::unique_ptr<PhotoEditorScreen> editor(PhotoEditorScreen::initWithImage(img));
    editor->view()->resize(375, 667);
    editor->view()->show();
    settle();
    QWidget* area = editor->cropArea();
    const QRect pic = editor->pictureRect();
    ASSERT_FALSE(pic.isEmpty());
    const double k = double(pic.width()) / 200.0;   // view points per picture pixel
    auto drag = [&](QPoint from, QPoint by) {
        auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
            QMouseEvent e(type, at, area->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(area, &e);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        send(QEvent::MouseMove, from + by, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, from + by, Qt::NoButton);
    };
    // The bottom-right corner, up and left by a quarter of the picture.
    drag(pic.bottomRight(), QPoint(-int(50 * k), -int(100 * k)));
    QRect c = editor->cropRect();
    EXPECT_EQ(c.topLeft(), QPoint(0, 0));
    EXPECT_NEAR(c.width(), 150, 2);
    EXPECT_NEAR(c.height(), 300, 2);
    // Its inside, right and down past the edge: it stops at the picture's edge.
    drag(pic.topLeft() + QPoint(int(70 * k), int(70 * k)), QPoint(int(500 * k), int(500 * k)));
    c = editor->cropRect();
    EXPECT_NEAR(c.width(), 150, 2);
    EXPECT_NEAR(c.height(), 300, 2);
    EXPECT_EQ(c.right(), 199);
    EXPECT_EQ(c.bottom(), 399);
    // A press outside the frame changes nothing.
    const QRect before = editor->cropRect();
    drag(QPoint(2, 2), QPoint(40, 40));
    EXPECT_EQ(editor->cropRect(), before);
}
