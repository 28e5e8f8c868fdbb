// "Screenshot Video": past the help pages, two screenshots of the user's Pictures are
// picked, the slideshow screen's toolbar duplicates, edits (a turn to the right), deletes
// and adds one, and "Continue" makes the video, probed and decoded with ffmpeg; its
// message leads home. Back leaves the screen without a video.
#include "tests/launch/JourneyFixture.h"

#include "platform/ui/Animation.h"
#include "platform/ui/CollectionView.h"
#include "shell/Utils.h"
#include "tests/support/MediaDecode.h"
#include "video-maker/PhotoAlbumScreen.h"
#include "video-maker/PhotoCell.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

#include <cstdlib>

using namespace std::chrono_literals;

namespace {

class ScreenshotVideoJourney : public ProgramJourney {
protected:
    void SetUp() override
    {
        ProgramJourney::SetUp();
        const QString pictures = folders_.emplace().pictures;
        // Portrait screenshots: "a" red above blue (so a turn shows), "b" green, "c" yellow.
        QDir().mkpath(pictures + "/Screenshots");
        QImage a(160, 256, QImage::Format_RGB32);
        a.fill(Qt::blue);
        QPainter(&a).fillRect(0, 0, 160, 128, Qt::red);
        ASSERT_TRUE(a.save(pictures + "/Screenshots/a.png", "PNG"));
        for (const auto& [name, color] : {std::pair{"b.png", Qt::green}, std::pair{"c.png", Qt::yellow}}) {
            QImage img(160, 256, QImage::Format_RGB32);
            img.fill(color);
            ASSERT_TRUE(img.save(pictures + "/Screenshots/" + name, "PNG"));
        }
        launch();
    }
    void TearDown() override
    {
        ProgramJourney::TearDown();
        folders_.reset();
    }
    std::optional<testsupport::PickerFolders> folders_;
    PhotoAlbumScreen* album() const { return dynamic_cast<PhotoAlbumScreen*>(topScreen()); }

    // In the picker (album list shown): the Screenshots album, the named pictures in
    // that order, Done.
    void pick(const QStringList& names)
    {
        ASSERT_TRUE(journey::click("Screenshots (3)")) << journey::shownTexts().join(" | ").toStdString();
        for (const QString& n : names)
            ASSERT_TRUE(journey::click(n));
        ASSERT_TRUE(journey::click("Done"));
    }
    // The grid's cell of the entry, once the screen is still.
    journey::Target cell(int row)
    {
        PhotoCell* c = nullptr;
        testsupport::runUntil([&] {
            c = album() ? qobject_cast<PhotoCell*>(album()->photoCollection()->cellForItemAtIndexPath({0, row})) : nullptr;
            return c && ui::runningAnimations() == 0 && !album()->isBusy();
        }, 30s);
        return journey::targetOf(c, QStringLiteral("screenshot %1").arg(row + 1));
    }
    // The album with the pictures picked from the home menu.
    void openWith(const QStringList& names)
    {
        ASSERT_TRUE(journey::click("Screenshot Video"));
        ASSERT_TRUE(journey::click("Done"));   // the help pages
        pick(names);
        ASSERT_TRUE(testsupport::runUntil([&] { return album() && !album()->isBusy(); }, 60s));
        ASSERT_TRUE(journey::waitFor(QStringLiteral("%1 screenshots").arg(names.size())))
            << journey::shownTexts().join(" | ").toStdString();
        ASSERT_TRUE(journey::exactlyOneWindow());
    }
};

// The pictures copied for the slideshow screen.
QStringList picturesCopied()
{
    return QDir(PhotoAlbumScreen::screenshotsFolder()).entryList(QDir::Files | QDir::Hidden);
}

QString newestSlideshow()
{
    const QFileInfoList found = QDir(Utils::documentPath()).entryInfoList({"Screen-*.mp4"}, QDir::Files, QDir::Time);
    return found.isEmpty() ? QString() : found.first().filePath();
}

// Which screenshot a frame shows: 'a' (red above blue), 't' (a turned right: blue at the
// left, red at the right), 'b', 'c', or '?'.
char kindOf(const QImage& f)
{
    auto near = [](QColor c, QColor want) {
        return std::abs(c.red() - want.red()) < 60 && std::abs(c.green() - want.green()) < 60 &&
               std::abs(c.blue() - want.blue()) < 60;
    };
    const int w = f.width(), h = f.height();
    const QColor top = f.pixelColor(w / 2, h / 5), bottom = f.pixelColor(w / 2, h * 4 / 5);
    const QColor left = f.pixelColor(w / 5, h / 2), right = f.pixelColor(w * 4 / 5, h / 2);
    if (near(top, Qt::red) && near(bottom, Qt::blue))
        return 'a';
    if (near(left, Qt::blue) && near(right, Qt::red))
        return 't';
    if (near(top, Qt::green) && near(bottom, Qt::green))
        return 'b';
    if (near(top, Qt::yellow) && near(bottom, Qt::yellow))
        return 'c';
    return '?';
}

TEST_F(ScreenshotVideoJourney, EditWithTheToolbarAndMakeTheVideo)
{
    openWith({"a.png", "b.png"});
    if (HasFatalFailure())
        return;
    PhotoAlbumScreen* screen = album();
    ASSERT_TRUE(screen);

    // Duplicate a: a, a, b.
    ASSERT_TRUE(journey::click(cell(0)));
    ASSERT_TRUE(journey::click("duplicatePhoto"));
    ASSERT_TRUE(journey::waitFor("3 photos")) << journey::shownTexts().join(" | ").toStdString();

    // Turn the copy to the right in the editor.
    ASSERT_TRUE(journey::click(cell(1)));
    ASSERT_TRUE(journey::click("editPhoto"));
    ASSERT_TRUE(journey::click("Rotate Right"));
    ASSERT_TRUE(journey::click("Done"));
    const QString copy = screen->photos().value(1);
    ASSERT_TRUE(testsupport::runUntil([&] {
        const QImage img(copy);
        return !screen->isBusy() && img.width() > img.height();
    }, 30s)) << copy.toStdString();

    // Delete b: a, a turned.
    ASSERT_TRUE(journey::click(cell(2)));
    ASSERT_TRUE(journey::click("deletePhoto"));
    ASSERT_TRUE(journey::waitFor("2 photos"));

    // Add c through the picker: a, a turned, c.
    ASSERT_TRUE(journey::click("addPhoto"));
    pick({"c.png"});
    ASSERT_TRUE(journey::waitFor("3 photos", 60s)) << journey::shownTexts().join(" | ").toStdString();
    ASSERT_TRUE(journey::exactlyOneWindow());

    ASSERT_TRUE(journey::click("Continue"));
    ASSERT_TRUE(testsupport::runUntil([] { return !ui::AlertView::visibleAlerts().isEmpty(); }, 120s));
    EXPECT_EQ(ui::AlertView::topAlert()->message(), "Video is saved. Please go to Local File");
    const QString movie = newestSlideshow();
    ASSERT_FALSE(movie.isEmpty());
    const QJsonObject probe = QJsonDocument::fromJson(testsupport::ffprobeJson(movie)).object();
    const QJsonObject video = probe.value("streams").toArray().first().toObject();
    EXPECT_EQ(video.value("codec_type").toString(), "video");
    EXPECT_EQ(video.value("width").toInt(), 80);
    EXPECT_EQ(video.value("height").toInt(), 128);
    EXPECT_NEAR(probe.value("format").toObject().value("duration").toString().toDouble(), 0.75, 0.1);
    // The pictures in grid order, each once.
    QString shown;
    for (const QImage& f : testsupport::ffmpegVideoFrames(movie))
        if (const char k = kindOf(f); shown.isEmpty() || shown.back() != QLatin1Char(k))
            shown += QLatin1Char(k);
    EXPECT_EQ(shown, "atc");

    ASSERT_TRUE(journey::click("OK"));
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
    // The copied pictures went with the slideshow they were made for.
    EXPECT_TRUE(testsupport::runUntil([] { return picturesCopied().isEmpty(); }))
        << picturesCopied().join(", ").toStdString();
}

// The picker's "Camera Roll" holds only the pictures directly in Pictures (and Videos); each
// sub-folder of either is an album, a hidden one none.
TEST_F(ScreenshotVideoJourney, CameraRollHoldsOnlyTheFilesDirectlyInTheFolders)
{
    const QString pictures = folders_->pictures;
    QImage shot(160, 256, QImage::Format_RGB32);
    shot.fill(Qt::gray);
    for (const QString& rel : {"top.png", "Trips/trip1.png", ".thumbnails/thumb.png"}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(pictures + "/" + rel).path()));
        ASSERT_TRUE(shot.save(pictures + "/" + rel, "PNG"));
    }
    testsupport::writeFile(folders_->videos + "/Clips/clip.mp4", "not looked at: a video");

    ASSERT_TRUE(journey::click("Screenshot Video"));
    // The help pages, left with Escape as with their Done.
    ASSERT_TRUE(journey::waitFor("Done"));
    journey::key(Qt::Key_Escape);
    ASSERT_TRUE(journey::waitFor("Screenshots (3)")) << journey::shownTexts().join(" | ").toStdString();
    QStringList albums;
    for (const QString& t : journey::shownTexts())
        if (t.contains(" ("))
            albums << t;
    // Which groups, not their order: reused cells come in no particular order.
    albums.sort();
    EXPECT_EQ(albums.join(" | "), "Camera Roll (1) | Clips (0) | Screenshots (3) | Trips (1)");

    ASSERT_TRUE(journey::click("Camera Roll (1)"));
    ASSERT_TRUE(journey::waitFor("top.png")) << journey::shownTexts().join(" | ").toStdString();
    EXPECT_FALSE(journey::shownTexts().contains("trip1.png"));
    ASSERT_TRUE(journey::click("Back"));
    // Escape leaves the picker as its Cancel does.
    ASSERT_TRUE(journey::waitFor("Cancel"));
    journey::key(Qt::Key_Escape);
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
}

TEST_F(ScreenshotVideoJourney, BackLeavesWithoutAVideo)
{
    const auto slideshows = [] { return QDir(Utils::documentPath()).entryList({"Screen-*.mp4"}, QDir::Files); };
    const QStringList before = slideshows();
    openWith({"b.png"});
    if (HasFatalFailure())
        return;
    EXPECT_EQ(picturesCopied().size(), 1);   // while the screen shows it
    ASSERT_TRUE(journey::click("Back"));
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
    EXPECT_EQ(slideshows(), before);
    EXPECT_TRUE(testsupport::runUntil([] { return picturesCopied().isEmpty(); }))
        << picturesCopied().join(", ").toStdString();
}

} // namespace
