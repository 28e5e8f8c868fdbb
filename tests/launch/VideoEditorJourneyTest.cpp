// "Video Editor": a clip of the user's Videos folder is imported through the picker, made
// into a movie (probed with ffprobe) or handed to the GIF sticker screen, and each screen
// is left by its own way back.
#include "tests/launch/JourneyFixture.h"
#include "tests/support/HoldWork.h"

#include "platform/foundation/Job.h"
#include "platform/ui/Animation.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Control.h"
#include "platform/ui/ProgressHUD.h"
#include "shell/Utils.h"
#include "video-maker/AddGifViewController.h"
#include "video-maker/MakeView.h"
#include "video-maker/PlayerViewController.h"
#include "video-maker/VideoView.h"
#include "video-maker/ViewController.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

class VideoEditorJourney : public ProgramJourney {
protected:
    void SetUp() override
    {
        ProgramJourney::SetUp();
        const QString videos = folders_.emplace().videos;
        // The smallest clip that makes a movie: 2 s of a test picture with a tone.
        const auto r = testsupport::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=15:duration=2", "-f", "lavfi",
                                            "-i", "sine=frequency=440:duration=2", "-c:v", "libx264", "-pix_fmt",
                                            "yuv420p", "-c:a", "aac", "-shortest", videos + "/clip.mp4"});
        ASSERT_TRUE(r.ok()) << r.err.toStdString();
        launch(tablet());
    }
    virtual bool tablet() const { return false; }
    void TearDown() override
    {
        ProgramJourney::TearDown();
        folders_.reset();
    }
    std::optional<testsupport::PickerFolders> folders_;
    ::ViewController* editor() const { return dynamic_cast<::ViewController*>(topScreen()); }

    // From the home menu into the editor with the clip imported through the picker.
    void openWithTheClip()
    {
        ASSERT_TRUE(journey::click("Video Editor"));
        ASSERT_TRUE(journey::click("btnImport"));
        ASSERT_TRUE(journey::click("Camera Roll"));
        ui::CollectionViewCell* cell = reachableCell(20s);
        ASSERT_TRUE(cell) << journey::shownTexts().join(" | ").toStdString();
        // One pick imports the clip and closes the picker.
        ASSERT_TRUE(journey::click(journey::targetOf(cell, "the clip's cell")));
        ::ViewController* e = nullptr;
        ASSERT_TRUE(testsupport::runUntil([&] {
            e = editor();
            return e && e->videoView()->arrVideoList().size() == 1 && !e->isImporting();
        }, 60s));
        // No stray window came with the clip.
        ASSERT_TRUE(journey::exactlyOneWindow());
    }

};

QString newestMovie(const QString& folder)
{
    QString found;
    QDateTime when;
    QDirIterator it(folder, {"*.mp4", "*.mov"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo f(it.next());
        if (!f.fileName().startsWith('.') && (found.isEmpty() || f.lastModified() > when)) {
            found = f.filePath();
            when = f.lastModified();
        }
    }
    return found;
}

// The kinds of streams ffprobe finds in a file, sorted.

TEST_F(VideoEditorJourney, ImportExportAndBackHome)
{
    openWithTheClip();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(journey::click("Export Video"));
    ASSERT_TRUE(journey::click("CREATE VIDEO"));
    // The progress box stands clear of the button it answers.
    QWidget* top = journey::window();
    auto shownHUDs = [top] {
        QList<ui::ProgressHUD*> out;
        for (auto* h : top->findChildren<ui::ProgressHUD*>())
            if (h->isVisible())
                out << h;
        return out;
    };
    ASSERT_EQ(shownHUDs().size(), 1);
    ui::ProgressHUD* hud = shownHUDs().first();
    const QRect box = hud->boxGeometry().translated(hud->mapTo(top, QPoint(0, 0)));
    ui::Button* create = editor()->makeView()->btnMakeVideo();
    const QRect button(create->mapTo(top, QPoint(0, 0)), create->size());
    EXPECT_FALSE(box.intersects(button)) << "box " << box.y() << "+" << box.height() << ", button " << button.y();
    EXPECT_TRUE(top->rect().contains(box));
    // When the alert shows, the box is gone, not fading behind it.
    int hudsWithTheAlert = -1;
    ASSERT_TRUE(testsupport::runUntil([&] {
        if (ui::AlertView::visibleAlerts().isEmpty())
            return false;
        hudsWithTheAlert = int(shownHUDs().size());
        return true;
    }, 180s));
    EXPECT_EQ(hudsWithTheAlert, 0);
    const QString message = ui::AlertView::topAlert()->message();
    const QString movie = newestMovie(Utils::documentPath());
    ASSERT_FALSE(movie.isEmpty()) << message.toStdString();
    EXPECT_TRUE(testsupport::streamKinds(movie).contains("video")) << movie.toStdString();
    const QJsonObject probe = QJsonDocument::fromJson(testsupport::ffprobeJson(movie)).object();
    EXPECT_NEAR(probe.value("format").toObject().value("duration").toString().toDouble(), 2.0, 0.5);

    ASSERT_TRUE(journey::click("OK"));
    ASSERT_TRUE(testsupport::runUntil([] { return ui::AlertView::visibleAlerts().isEmpty(); }));
    if (!atHome()) {
        ASSERT_TRUE(journey::click("Done"));
    }
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
}

// Documents on another disk than the caches the movies are made in: the plain movie and the
// one with a sticker both reach it, each says so, and nothing is left behind in the caches.
TEST_F(VideoEditorJourney, MoviesReachDocumentsOnAnotherDisk)
{
    const testsupport::DocumentsOnOtherDisk documents;
    if (documents.path().isEmpty())
        GTEST_SKIP() << "no second file system: " << documents.why().toStdString();
    openWithTheClip();
    if (HasFatalFailure())
        return;
    auto endAlert = [] {
        testsupport::runUntil([] { return !ui::AlertView::visibleAlerts().isEmpty(); }, 180s);
        return ui::AlertView::topAlert() ? ui::AlertView::topAlert()->message() : QString();
    };
    ASSERT_TRUE(journey::click("Export Video"));
    ASSERT_TRUE(journey::click("CREATE VIDEO"));
    EXPECT_EQ(endAlert(), "Save video successfully!");
    EXPECT_EQ(testsupport::streamKinds(documents.path() + "/Export.mp4"), (QStringList{"audio", "video"}));
    ASSERT_TRUE(journey::click("OK"));

    toTheStickerScreen();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(journey::click("btnExport.png"));
    EXPECT_EQ(endAlert(), "Save video successfully!");
    EXPECT_EQ(testsupport::streamKinds(documents.path() + "/Export-GIF.mp4"), (QStringList{"audio", "video"}));
    ASSERT_TRUE(journey::click("OK"));

    QStringList inDocuments = QDir(documents.path()).entryList(QDir::Files | QDir::Hidden);
    inDocuments.removeAll("Export.mp4");
    inDocuments.removeAll("Export-GIF.mp4");
    EXPECT_EQ(inDocuments, QStringList());
    // The plain movie and the one with the sticker moved out of the caches.
    const QDir caches(Utils::videoCachePath());
    EXPECT_FALSE(caches.exists("Export.mp4"));
    EXPECT_EQ(caches.entryList({"export-*"}, QDir::Files | QDir::CaseSensitive), QStringList());
}

// The export that "CREATE VIDEO & ADD GIF" makes for the sticker screens is theirs alone: it
// goes when the sticker screen is left, and when the editor closes after the sticker picker
// was cancelled.
TEST_F(VideoEditorJourney, TheStickerScreensInputGoesWhenTheyAreDone)
{
    openWithTheClip();
    if (HasFatalFailure())
        return;
    const auto exports = [] { return QDir(Utils::videoCachePath()).entryList({"Export*"}, QDir::Files); };
    ASSERT_TRUE(journey::click("Export Video"));
    toTheStickerScreen();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(exports(), QStringList{"Export.mp4"});
    ASSERT_TRUE(journey::click("btnBack.png"));
    ASSERT_TRUE(testsupport::runUntil([&] { return editor() != nullptr; }));
    EXPECT_TRUE(testsupport::runUntil([&] { return exports().isEmpty(); })) << exports().join(", ").toStdString();

    ASSERT_TRUE(journey::click("CREATE VIDEO & ADD GIF"));
    ASSERT_TRUE(journey::waitFor("Cancel", 120s));
    EXPECT_EQ(exports(), QStringList{"Export.mp4"});
    ASSERT_TRUE(journey::click("Cancel"));
    ASSERT_TRUE(journey::click("Done"));
    ASSERT_TRUE(testsupport::runUntil([&] { return atHome(); }));
    EXPECT_TRUE(testsupport::runUntil([&] { return exports().isEmpty(); })) << exports().join(", ").toStdString();
}

// Documents a link whose folder went away: both make buttons say so at once, before any
// export, and the editor stays with its clip. When it goes away while a sticker is placed
// (the stickers lie in it), or while the movie with the sticker is put into it, the sticker
// screen's Export says so, and the movie drawn for it leaves nothing in the caches. Once
// Documents is back the movie is made.
TEST_F(VideoEditorJourney, EveryMakeSaysDocumentsCannotBeReached)
{
    const QString drive = testsupport::makeTempDir("Drive");
    const testsupport::DocumentsLink link(drive);
    openWithTheClip();
    if (HasFatalFailure())
        return;
    const auto saysUnreachable = [](std::chrono::milliseconds timeout) {
        testsupport::runUntil([] { return ui::AlertView::topAlert() != nullptr; }, timeout);
        const QString said = ui::AlertView::topAlert() ? ui::AlertView::topAlert()->message() : QString();
        if (!said.startsWith("Fail to export video. Please try again later!\nDocuments cannot be reached: "))
            return ::testing::AssertionFailure() << "said: " << said.toStdString();
        return journey::click("OK");
    };
    const auto exports = [] {
        return QDir(Utils::videoCachePath()).entryList({"Export*", "export-*"}, QDir::Files | QDir::CaseSensitive);
    };
    ASSERT_TRUE(QDir().rename(drive, drive + ".away"));
    ASSERT_TRUE(journey::click("Export Video"));
    for (const char* button : {"CREATE VIDEO", "CREATE VIDEO & ADD GIF"}) {
        SCOPED_TRACE(button);
        ASSERT_TRUE(journey::click(button));
        EXPECT_TRUE(saysUnreachable(30s));
        ASSERT_TRUE(testsupport::runUntil([] { return ui::AlertView::visibleAlerts().isEmpty(); }));
        ASSERT_TRUE(editor());
        EXPECT_EQ(exports(), QStringList());
    }
    EXPECT_FALSE(QFileInfo::exists(drive));   // nothing made where Documents led

    for (const bool whilePutInto : {false, true}) {
        SCOPED_TRACE(whilePutInto ? "while it is put into Documents" : "while the sticker is placed");
        ASSERT_TRUE(QDir().rename(drive + ".away", drive));
        toTheStickerScreen();
        if (HasFatalFailure())
            return;
        std::optional<testsupport::HoldWork> putting;
        if (whilePutInto)
            putting.emplace(QStringLiteral("files"));
        else
            ASSERT_TRUE(QDir().rename(drive, drive + ".away"));
        ASSERT_TRUE(journey::click("btnExport.png"));
        if (putting) {
            ASSERT_TRUE(testsupport::runUntil([&] { return putting->arrived() == 1; }, 180s));
            ASSERT_TRUE(QDir().rename(drive, drive + ".away"));
            putting.reset();
        }
        EXPECT_TRUE(saysUnreachable(180s));
        EXPECT_TRUE(testsupport::runUntil([&] { return editor() && exports().isEmpty(); }))
            << exports().join(", ").toStdString();
    }

    ASSERT_TRUE(QDir().rename(drive + ".away", drive));
    ASSERT_TRUE(journey::click("CREATE VIDEO"));
    ASSERT_TRUE(testsupport::runUntil([] { return ui::AlertView::topAlert() != nullptr; }, 180s));
    EXPECT_EQ(ui::AlertView::topAlert()->message(), "Save video successfully!");
    EXPECT_EQ(testsupport::streamKinds(drive + "/Export.mp4"), (QStringList{"audio", "video"}));
    ASSERT_TRUE(journey::click("OK"));
}

// A Documents on a disk without room for the movie: the make says why (trying again later
// would not mend it) and leaves nothing in Documents, for the plain movie and for the one
// with a sticker.
TEST_F(VideoEditorJourney, AMovieDocumentsHasNoRoomForSaysWhy)
{
    const testsupport::DocumentsOnOtherDisk documents(2);
    if (documents.path().isEmpty())
        GTEST_SKIP() << "no second file system: " << documents.why().toStdString();
    const QString filler = documents.path() + "/filler.bin";
    const auto fill = [&] {
        QFile f(filler);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        const QByteArray chunk(4096, 'z');
        while (f.write(chunk) == chunk.size() && f.flush()) {
        }
        return true;
    };
    openWithTheClip();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(journey::click("Export Video"));
    struct Make {
        const char* what;
        std::function<void()> reach;   // up to the button, with the room still there
        const char* button;
    };
    const std::vector<Make> makes = {
        {"plain", [] {}, "CREATE VIDEO"},
        {"with a sticker", [&] { toTheStickerScreen(); }, "btnExport.png"},
    };
    for (const Make& m : makes) {
        SCOPED_TRACE(m.what);
        QFile::remove(filler);
        m.reach();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(fill());
        ASSERT_TRUE(journey::click(m.button));
        ASSERT_TRUE(testsupport::runUntil([] { return ui::AlertView::topAlert() != nullptr; }, 180s));
        const QString said = ui::AlertView::topAlert()->message();
        EXPECT_TRUE(said.startsWith("Fail to export video. Please try again later!\n")) << said.toStdString();
        EXPECT_TRUE(said.contains(QString::fromLocal8Bit(strerror(ENOSPC)))) << said.toStdString();
        ASSERT_TRUE(journey::click("OK"));
        ASSERT_TRUE(testsupport::runUntil([] { return ui::AlertView::visibleAlerts().isEmpty(); }));
        EXPECT_EQ(QDir(documents.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"filler.bin"});
    }
}

// The editor on the phone's layout (false) and the tablet's (true).
class OnBothLayouts : public VideoEditorJourney, public ::testing::WithParamInterface<bool> {
protected:
    bool tablet() const override { return GetParam(); }
};

std::string layoutName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tablet" : "Phone"; }

// The sticker screen "CREATE VIDEO & ADD GIF" leads to, on both layouts: each of its controls
// leaves it taking the next click; its message leads back to the editor, whose Done leads
// home.
class StickerScreenJourney : public OnBothLayouts {};

TEST_P(StickerScreenJourney, EveryControlLeavesItInReach)
{
    openWithTheClip();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(journey::click("Export Video"));
    toTheStickerScreen();
    if (HasFatalFailure())
        return;
    walkTheStickerScreen();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(testsupport::runUntil([&] { return editor() != nullptr; }));
    ASSERT_TRUE(journey::click("Done"));
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
}

INSTANTIATE_TEST_SUITE_P(Layouts, StickerScreenJourney, ::testing::Bool(), layoutName);

// The preview of the clips, on both layouts: Escape leaves it as its back control does, and
// the editor under it takes the next click.
class PreviewJourney : public OnBothLayouts {};

TEST_P(PreviewJourney, EscapeLeavesItAsBackDoes)
{
    openWithTheClip();
    if (HasFatalFailure())
        return;
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "back");
        ASSERT_TRUE(journey::click("btnPlayPreview"));
        PlayerViewController* preview = nullptr;
        ASSERT_TRUE(testsupport::runUntil([&] {
            preview = dynamic_cast<PlayerViewController*>(topScreen());
            return preview && preview->isPlaying() && ui::runningAnimations() == 0;
        }, 60s));
        const QPointer<media::Player> player = preview->player();
        if (escape)
            journey::key(Qt::Key_Escape);
        else
            ASSERT_TRUE(journey::click("btnBack.png"));
        ASSERT_TRUE(testsupport::runUntil([&] { return editor() != nullptr; }));
        EXPECT_TRUE(!player || player->rate() == 0);
    }
    ASSERT_TRUE(journey::click("Export Video"));
    ASSERT_TRUE(journey::waitFor("CREATE VIDEO"));
}

INSTANTIATE_TEST_SUITE_P(Layouts, PreviewJourney, ::testing::Bool(), layoutName);

// The sticker screen, reached through "CREATE VIDEO & ADD GIF": its export can be cancelled
// from the navigation bar while the progress shows, and Back leaves it.
class GifStickerJourney : public VideoEditorJourney {};

TEST_F(GifStickerJourney, CancelAnExportAndLeaveByBack)
{
    openWithTheClip();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(journey::click("Export Video"));
    toTheStickerScreen();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(journey::waitFor("btnPlayPreview")) << journey::unreachable(journey::find("btnPlayPreview")).toStdString()
                                                    << "\n" << journey::shownTexts().join(" | ").toStdString();
    ASSERT_TRUE(journey::waitFor("btnAddPointer"));
    cancelAnExport();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(journey::click("btnBack.png"));
    ASSERT_TRUE(journey::click("Done"));
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
}

} // namespace
