// "Record Video" with the synthetic camera: the mixer opens the camera, whose filter chooser
// opens again and again; a take is recorded with the record button; the camera is left by
// its arrow or by Escape, and the mixer by Done.
#include "tests/launch/JourneyFixture.h"

#include "audio/AudioCell.h"
#include "audio/AudioView.h"
#include "audio/MusicPickerButton.h"
#include "audio/MusicPickerTableViewCell.h"
#include "capture/SCameraViewController.h"
#include "platform/capture/CameraDevice.h"
#include "platform/capture/CameraFilters.h"
#include "platform/capture/LiveMovieWriter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Animation.h"
#include "shell/SARangeSlider.h"
#include "shell/Utils.h"
#include "video-maker/Marker.h"
#include "video-maker/MixVideoAudioViewController.h"
#include "video-maker/TransitionPicker.h"
#include "video-maker/VideoCell.h"
#include "video-maker/VideoView.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QScrollBar>

#include <QCameraDevice>

using namespace std::chrono_literals;

namespace {

class RecordVideoJourney : public ProgramJourney {
protected:
    void SetUp() override
    {
        ProgramJourney::SetUp();
        fnd::UserDefaults::standard().setObject(QString::fromLatin1(cap::CameraDevice::SyntheticSettingKey), true);
        cap::CameraDevice::shared().setCameraLister([] { return QList<QCameraDevice>{}; });
        cap::CameraDevice::shared().useSettingSource();
        if (!tablet())
            launch();
    }
    virtual bool tablet() const { return false; }

    // The filter chooser over the camera: every tile and Cancel within reach, Cancel and
    // Escape close it and leave the camera in front.
    void chooserFitsAndCancels()
    {
        ASSERT_TRUE(journey::click("Record Video"));
        ASSERT_TRUE(journey::waitFor("btnChooseFilter"));
        auto* camera = dynamic_cast<SCameraViewController*>(delegate_->tabbar()->topPresentedViewController());
        ASSERT_TRUE(camera);
        auto chooserShown = [camera] { return camera->presentedViewController() == camera->chooseFilterView(); };
        for (int close = 0; close < 2; ++close) {
            SCOPED_TRACE(close == 0 ? "Cancel" : "Escape");
            ASSERT_TRUE(journey::click("btnChooseFilter"));
            ASSERT_TRUE(testsupport::runUntil(chooserShown));
            for (int i = 0; i < cap::FilterCount; ++i)
                EXPECT_TRUE(journey::waitFor(cap::filterName(i))) << i;
            ASSERT_TRUE(journey::waitFor("Cancel"));
            if (close == 0)
                ASSERT_TRUE(journey::click("Cancel"));
            else
                journey::key(Qt::Key_Escape);
            ASSERT_TRUE(testsupport::runUntil([&] { return !camera->presentedViewController() && journey::reachable("btnChooseFilter"); }));
            // Escape closed the chooser only, not the camera behind it.
            EXPECT_EQ(delegate_->tabbar()->topPresentedViewController(), camera);
        }
    }
};

class RecordVideoTabletJourney : public RecordVideoJourney {
protected:
    void SetUp() override
    {
        RecordVideoJourney::SetUp();
        launch(true);
    }
    bool tablet() const override { return true; }
};

TEST_F(RecordVideoJourney, FilterChooserFitsAndCancelsOnAPhone)
{
    chooserFitsAndCancels();
}

TEST_F(RecordVideoTabletJourney, FilterChooserFitsAndCancelsOnATablet)
{
    chooserFitsAndCancels();
}

TEST_F(RecordVideoJourney, ChooserTwiceATakeAndBackHome)
{
    ASSERT_TRUE(journey::click("Record Video"));   // the mixer, and the camera over it
    ASSERT_TRUE(journey::waitFor("btnChooseFilter"));
    auto* camera = dynamic_cast<SCameraViewController*>(delegate_->tabbar()->topPresentedViewController());
    ASSERT_TRUE(camera);

    // Cancel, a pick, and once more: each time the chooser opens over the live camera.
    ASSERT_TRUE(journey::click("btnChooseFilter"));
    ASSERT_TRUE(journey::click("Cancel"));
    ASSERT_TRUE(journey::click("btnChooseFilter"));
    ASSERT_TRUE(journey::click(cap::filterName(2)));
    ASSERT_TRUE(journey::click("btnChooseFilter"));
    ASSERT_TRUE(journey::click("Cancel"));
    ASSERT_TRUE(journey::exactlyOneWindow());

    // A take: the record button held for two seconds of the stopwatch, and until the take
    // holds more than the shortest one kept (a starved machine's camera delivers late).
    const journey::Target record = journey::waitFor("Record");
    ASSERT_TRUE(journey::press(record));
    EXPECT_TRUE(testsupport::runUntil([&] {
        return camera->lblTimer()->text() >= Utils::timeFormatted(2) && camera->movieWriter()
               && camera->movieWriter()->duration() > 1.2f;
    }, 60s)) << camera->lblTimer()->text().toStdString();
    journey::release(record);
    ASSERT_TRUE(testsupport::runUntil([&] { return camera->arrListVideo().size() == 1; }, 30s));
    const QString take = camera->arrListVideo().first()->sVideoAssertUrl().toLocalFile();
    // A take that plays; how much of the two seconds a starved machine's camera delivers
    // varies.
    EXPECT_GT(testsupport::probeDuration(take), 0.5) << take.toStdString();

    // The arrow hands the take to the mixer, whose Done leads home.
    ASSERT_TRUE(journey::click("btnGoMerge"));
    ASSERT_TRUE(journey::click("Done"));
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
}

TEST_F(RecordVideoJourney, LeavesBeforeATakeByTheArrowOrEscape)
{
    ASSERT_TRUE(journey::click("Record Video"));
    ASSERT_TRUE(journey::click("btnGoMerge"));
    ASSERT_TRUE(journey::click("btnRecordVideo"));
    ASSERT_TRUE(journey::waitFor("btnChooseFilter"));
    journey::key(Qt::Key_Escape);
    ASSERT_TRUE(journey::click("Done"));
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
}

// The record button as the camera shows it, drawn at one and at two device pixels a point: its
// white ring is as thick at its top, bottom, left and right as the pen, none of it cut off by
// the button's edge.
TEST_F(RecordVideoJourney, RecordButtonRingIsWholeAtEitherDensity)
{
    ASSERT_TRUE(journey::click("Record Video"));
    const journey::Target record = journey::waitFor("Record");
    ASSERT_TRUE(record);
    QWidget* button = record.widget;
    for (const int dpr : {1, 2}) {
        SCOPED_TRACE(dpr);
        QImage img(button->size() * dpr, QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(dpr);
        img.fill(Qt::black);
        button->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        const int w = img.width(), h = img.height();
        // Bright pixels of the ring counted from the edge inwards, at the middle of a side.
        auto thickness = [&](int x, int y, int dx, int dy) {
            int n = 0;
            while (x >= 0 && y >= 0 && x < w && y < h && qGray(img.pixel(x, y)) > 160) {
                ++n;
                x += dx;
                y += dy;
            }
            return n;
        };
        const int pen = 3 * dpr;
        EXPECT_GE(thickness(w / 2, 0, 0, 1), pen - 1) << "top";
        EXPECT_GE(thickness(w / 2, h - 1, 0, -1), pen - 1) << "bottom";
        EXPECT_GE(thickness(0, h / 2, 1, 0), pen - 1) << "left";
        EXPECT_GE(thickness(w - 1, h / 2, -1, 0), pen - 1) << "right";
    }
}

// The camera on a clock of the test's own: a take is as long as the frames the test hands
// it while the record button is held.
class RecordedTakesJourney : public ProgramJourney {
protected:
    void SetUp() override
    {
        ProgramJourney::SetUp();
        cap::CameraDevice::shared().useSynthetic(std::make_shared<cap::ManualClock>());
    }
    SCameraViewController* camera() const
    {
        return dynamic_cast<SCameraViewController*>(delegate_->tabbar()->topPresentedViewController());
    }
    // A take of n frames ((n - 1) / 30 s) with the record button held meanwhile.
    void take(int frames)
    {
        SCameraViewController* cam = camera();
        ASSERT_TRUE(cam);
        const int before = int(cam->arrListVideo().size());
        const journey::Target record = journey::waitFor("Record");
        ASSERT_TRUE(journey::press(record));
        ASSERT_TRUE(testsupport::runUntil([&] { return cam->movieWriter() != nullptr; }));
        for (int i = 0; i < frames; ++i)
            cap::CameraDevice::shared().deliverNextFrame();
        journey::release(record);
        ASSERT_TRUE(testsupport::runUntil([&] { return cam->arrListVideo().size() == before + 1; }, 30s));
    }
    static QStringList takesOnDisk()
    {
        return QDir(Utils::takesFolderPath()).entryList({"recordVideo-*"}, QDir::Files);
    }
    // The message of the alert on top once one shows; empty when none does.
    static QString alertSays(std::chrono::milliseconds timeout = 20s)
    {
        testsupport::runUntil([] { return ui::AlertView::topAlert() != nullptr; }, timeout);
        return ui::AlertView::topAlert() ? ui::AlertView::topAlert()->message() : QString();
    }
};

// The mixer on either layout, reached as a user reaches it: takes recorded with the camera
// on the test's clock and handed over by the arrow.
class MixerJourney : public RecordedTakesJourney, public ::testing::WithParamInterface<bool> {
protected:
    // The mixer with takes of these many frames each, once their film strips are drawn.
    MixVideoAudioViewController* mixerWithTakes(std::initializer_list<int> frames)
    {
        launch(GetParam());
        if (!journey::click("Record Video") || !journey::waitFor("btnGoMerge"))
            return nullptr;
        for (int n : frames) {
            take(n);
            if (HasFatalFailure())
                return nullptr;
        }
        if (!journey::click("btnGoMerge"))
            return nullptr;
        MixVideoAudioViewController* mixer = nullptr;
        testsupport::runUntil([&] {
            mixer = dynamic_cast<MixVideoAudioViewController*>(topScreen());
            return mixer && mixer->videoView()->arrVideoList().size() == frames.size() && !mixer->isImporting();
        });
        return mixer && !mixer->isImporting() ? mixer : nullptr;
    }
    static VideoCell* row(MixVideoAudioViewController* mixer, int i)
    {
        return qobject_cast<VideoCell*>(
            mixer->videoView()->tblListView()->cellForRowAtIndexPath(ui::IndexPath::forRow_inSection(i, 0)));
    }
    // The wheel turned over a list until its control lies in it, and the screen still.
    static journey::Target scrolledTo(ui::TableView* table, const journey::Target& t)
    {
        for (int turn = 0; turn < 40 && t.widget; ++turn) {
            const QRect inTable(t.widget->mapTo(table, t.rect.topLeft()), t.rect.size());
            if (table->rect().contains(inTable))
                break;
            journey::turnWheel(journey::targetOf(table, "the list"), inTable.center().y() < table->height() / 2 ? 120 : -120);
            testsupport::runUntil([] { return ui::runningAnimations() == 0; });
        }
        return journey::waitFor(t);
    }
    static journey::Target scrolledTo(MixVideoAudioViewController* mixer, const journey::Target& t)
    {
        return scrolledTo(mixer->videoView()->tblListView(), t);
    }
    // A click on a control of a clip row, scrolled into view; then the edit it starts runs
    // to its end.
    static ::testing::AssertionResult edit(ui::TableView* table, QWidget* control, const char* what,
                                           const std::function<bool()>& ended)
    {
        const ::testing::AssertionResult clicked = journey::click(scrolledTo(table, journey::targetOf(control, what)));
        if (!clicked)
            return clicked;
        if (!testsupport::runUntil(ended, 120s))
            return ::testing::AssertionFailure() << what << " never ended";
        return ::testing::AssertionSuccess();
    }
    static ::testing::AssertionResult edit(MixVideoAudioViewController* mixer, QWidget* control, const char* what)
    {
        return edit(mixer->videoView()->tblListView(), control, what,
                    [mixer] { return mixer->videoView()->pendingOperations() == 0; });
    }
    static std::vector<float> durations(MixVideoAudioViewController* mixer)
    {
        std::vector<float> out;
        for (const VideoObjectRef& c : mixer->videoView()->arrVideoList())
            out.push_back(c->duration());
        return out;
    }
};

// The camera's takes edited in the mixer: a span cut out of the first (its end mark dragged),
// the second copied and pasted into itself at a point, a transition chosen at a junction
// (and the chooser left once by Escape), and the movie made. After each step the screen
// takes the next click; the movie's message closes the mixer.
TEST_P(MixerJourney, EveryEditLeavesTheMixerInReach)
{
    MixVideoAudioViewController* mixer = mixerWithTakes({121, 121});   // 4 s each
    ASSERT_TRUE(mixer);
    const std::vector<float> taken = durations(mixer);
    ASSERT_NEAR(taken[0], 4, 0.1);

    // Cut: the end of the first clip's span dragged back by 1.5 s, then its cut button.
    VideoCell* first = row(mixer, 0);
    ASSERT_TRUE(first);
    SARangeSlider* slider = first->trimControl();
    const QRectF end = slider->model().layout().end.frame.translated(-slider->contentOffset(), 0);
    const journey::Target endMark{slider, end.toRect(), "the first clip's end mark"};
    ASSERT_TRUE(journey::drag(scrolledTo(mixer, endMark), QPoint(-int(1.5 * slider->widthPerSecond()), 0)));
    const float cutFrom = first->currentVideo()->startSelect(), cutTo = first->currentVideo()->endSelect();
    ASSERT_NEAR(cutTo - cutFrom, 2.5, 0.2);
    ASSERT_TRUE(edit(mixer, first->btnCut(), "the first clip's cut"));
    EXPECT_NEAR(durations(mixer)[0], taken[0] - (cutTo - cutFrom), 0.1);

    // Copy the second clip whole; paste it into its middle (the single mark).
    VideoCell* second = row(mixer, 1);
    ASSERT_TRUE(second);
    ASSERT_TRUE(edit(mixer, second->btnCopy(), "the second clip's copy"));
    ASSERT_TRUE(journey::click(scrolledTo(mixer, journey::targetOf(second->btnSelectStyle(), "the second clip's style"))));
    ASSERT_EQ(second->currentVideo()->iSelectStyle(), 0);
    ASSERT_TRUE(edit(mixer, second->btnPaste(), "the second clip's paste"));
    const std::vector<float> pasted = durations(mixer);
    ASSERT_EQ(pasted.size(), 4u);
    EXPECT_NEAR(pasted[1] + pasted[3], taken[1], 0.2);
    EXPECT_NEAR(pasted[2], taken[1], 0.2);

    // A transition at the first junction: the chooser's wheel, then its Done; Escape leaves
    // it as it was.
    const VideoObjectRef before = mixer->videoView()->arrVideoList()[0];
    const int32_t code = before->iTransitionType();
    for (const bool done : {true, false}) {
        SCOPED_TRACE(done ? "Done" : "Escape");
        ASSERT_FALSE(mixer->videoView()->markers().isEmpty());
        ASSERT_TRUE(journey::click(scrolledTo(mixer, journey::targetOf(mixer->videoView()->markers().first(), "a junction"))));
        TransitionPickerSheet* sheet = mixer->videoView()->transitionPickerSheet();
        ASSERT_TRUE(testsupport::runUntil([&] { return sheet->isShowing(); }));
        ASSERT_TRUE(journey::turnWheel(journey::waitFor(journey::targetOf(mixer->videoView()->transitionPicker(), "the chooser")), -120));
        if (done)
            ASSERT_TRUE(journey::click("Done"));
        else
            journey::key(Qt::Key_Escape);
        ASSERT_TRUE(testsupport::runUntil([&] { return !sheet->isShowing(); }));
    }
    EXPECT_NE(before->iTransitionType(), code);

    // A clip's span played in its panel, then the preview of them all; each left again.
    VideoCell* cut = row(mixer, 0);
    ASSERT_TRUE(cut);
    ASSERT_TRUE(journey::click(scrolledTo(mixer, journey::targetOf(cut->btnPlay(), "the cut clip's play"))));
    ASSERT_TRUE(journey::click(journey::waitFor("Cancel")));
    ASSERT_TRUE(journey::click("btnPlayPreview"));
    ASSERT_TRUE(journey::click("btnBack.png"));
    ASSERT_TRUE(testsupport::runUntil([&] { return topScreen() == mixer; }));
    // Escape leaves the preview as its back control does.
    ASSERT_TRUE(journey::click("btnPlayPreview"));
    ASSERT_TRUE(journey::waitFor("btnBack.png"));
    journey::key(Qt::Key_Escape);
    ASSERT_TRUE(testsupport::runUntil([&] { return topScreen() == mixer; }));

    // The movie: EXPORT, CREATE VIDEO, and its message; answering it leads home.
    ASSERT_TRUE(journey::click("EXPORT"));
    ASSERT_TRUE(journey::click("CREATE VIDEO"));
    EXPECT_EQ(alertSays(180s), "Save video successfully!");
    const QString movie = Utils::documentPath() + "/Export.mp4";
    EXPECT_EQ(testsupport::streamKinds(movie), (QStringList{"audio", "video"}));
    EXPECT_GT(testsupport::probeDuration(movie), 4.0);
    ASSERT_TRUE(journey::click("OK"));
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
}

// The mixer's other panels: a song from the music picker, copied and pasted into itself on
// the Audio tab; the movie with a sticker, made on the sticker screen the make leads to.
// After each the mixer takes the next click, and its Done leads home.
TEST_P(MixerJourney, ItsPanelsAndTheStickerScreenLeaveItInReach)
{
    ASSERT_TRUE(testsupport::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=880:duration=3", "-c:a", "aac", "-metadata",
                                     "title=Tune", fnd::documentsPath() + "/tune.m4a"})
                    .ok());
    MixVideoAudioViewController* mixer = mixerWithTakes({61});   // 2 s
    ASSERT_TRUE(mixer);

    // The song, ticked in the music picker.
    ASSERT_TRUE(journey::click("AUDIO"));
    ASSERT_TRUE(journey::click("btnImportMusic"));
    ASSERT_TRUE(journey::waitFor("Tune"));
    auto* song = qobject_cast<MusicPickerTableViewCell*>(journey::cellOf("Tune"));
    ASSERT_TRUE(song);
    ASSERT_TRUE(journey::click(journey::waitFor(journey::targetOf(song->btnSelected(), "the song's tick"))));
    ASSERT_TRUE(journey::click("Done"));
    AudioView* audio = mixer->audioView();
    ASSERT_TRUE(testsupport::runUntil([&] { return audio->arrAudioList().size() == 1 && !mixer->isImporting(); }, 60s));
    const float tune = audio->arrAudioList()[0]->duration();
    EXPECT_NEAR(tune, 3, 0.1);

    // Copied whole, and pasted at its single mark.
    auto* songRow = qobject_cast<AudioCell*>(audio->tblListView()->cellForRowAtIndexPath(ui::IndexPath::forRow_inSection(0, 0)));
    ASSERT_TRUE(songRow);
    const auto audioEdited = [audio] { return !audio->isEditing(); };
    ASSERT_TRUE(edit(audio->tblListView(), songRow->btnCopy(), "the song's copy", audioEdited));
    ASSERT_TRUE(journey::click(scrolledTo(audio->tblListView(), journey::targetOf(songRow->btnSelectStyle(), "the song's style"))));
    ASSERT_TRUE(edit(audio->tblListView(), songRow->btnPaste(), "the song's paste", audioEdited));
    ASSERT_EQ(audio->arrAudioList().size(), 1u);
    EXPECT_NEAR(audio->arrAudioList()[0]->duration(), 2 * tune, 0.2);

    // The movie with a sticker: the make, the sticker picked, its screen walked.
    ASSERT_TRUE(journey::click("EXPORT"));
    toTheStickerScreen();
    if (HasFatalFailure())
        return;
    walkTheStickerScreen();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(testsupport::streamKinds(Utils::documentPath() + "/Export-GIF.mp4"), (QStringList{"audio", "video"}));

    // Back in the mixer, whose clip list still takes its edits.
    ASSERT_TRUE(testsupport::runUntil([&] { return topScreen() == mixer; }));
    ASSERT_TRUE(journey::click("VIDEO"));
    VideoCell* clip = row(mixer, 0);
    ASSERT_TRUE(clip);
    ASSERT_TRUE(edit(mixer, clip->btnCopy(), "the clip's copy"));
    ASSERT_TRUE(journey::click("Done"));
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
}

// More takes than the list shows at once: the list opens at the last, and the wheel brings
// back the first clip's play button, whose span plays in its panel. The timeline's length
// above the clips is not under the list's scroll bar.
TEST_P(MixerJourney, TheWheelReachesTheFirstOfManyTakes)
{
    MixVideoAudioViewController* mixer = mixerWithTakes({61, 61, 61, 61});
    ASSERT_TRUE(mixer);
    VideoCell* first = row(mixer, 0);
    ASSERT_TRUE(first);
    ui::TableView* list = mixer->videoView()->tblListView();
    ASSERT_TRUE(journey::click(scrolledTo(mixer, journey::targetOf(first->btnPlay(), "the first clip's play"))))
        << "offset " << list->contentOffset().y();
    ASSERT_TRUE(journey::click(journey::waitFor("Cancel")));

    ui::Label* length = mixer->videoView()->lblEnd();
    ASSERT_TRUE(journey::waitFor(journey::targetOf(length, "the timeline's length")));
    const QRect text(length->mapTo(list, QPoint(length->width() - length->fontMetrics().horizontalAdvance(length->text()), 0)),
                     QSize(length->fontMetrics().horizontalAdvance(length->text()), length->height()));
    for (const QScrollBar* bar : list->findChildren<QScrollBar*>())
        if (bar->isVisible())
            EXPECT_FALSE(bar->geometry().intersects(text)) << length->text().toStdString() << " under the scroll bar";
}

INSTANTIATE_TEST_SUITE_P(Layouts, MixerJourney, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tablet" : "Phone"; });

// Documents out of reach: CREATE VIDEO says so, and the mixer stays with its clips, whose
// takes are kept. Once Documents is back the movie is made; answering its message closes
// the mixer, and the takes go with it.
TEST_F(RecordedTakesJourney, AFailedMakeKeepsTheTakesAndTheSavedOneTakesThemAway)
{
    const QString drive = testsupport::makeTempDir("Drive");
    const testsupport::DocumentsLink link(drive);
    launch();
    ASSERT_TRUE(journey::click("Record Video"));
    ASSERT_TRUE(journey::waitFor("btnGoMerge"));
    for (int frames : {31, 36, 41}) {
        take(frames);
        if (HasFatalFailure())
            return;
    }
    const QStringList takes = takesOnDisk();
    ASSERT_EQ(takes.size(), 3) << takes.join(", ").toStdString();
    ASSERT_TRUE(journey::click("btnGoMerge"));
    MixVideoAudioViewController* mixer = nullptr;
    ASSERT_TRUE(testsupport::runUntil([&] {
        mixer = dynamic_cast<MixVideoAudioViewController*>(topScreen());
        return mixer && mixer->videoView()->arrVideoList().size() == 3 && !mixer->isImporting();
    }));

    ASSERT_TRUE(QDir().rename(drive, drive + ".away"));
    ASSERT_TRUE(journey::click("EXPORT"));
    ASSERT_TRUE(journey::click("CREATE VIDEO"));
    const QString said = alertSays();
    EXPECT_TRUE(said.startsWith("Fail to export video. Please try again later!\nDocuments cannot be reached: "))
        << said.toStdString();
    ASSERT_TRUE(journey::click("OK"));
    // Once the screens are still and what went has gone.
    ASSERT_TRUE(testsupport::runUntil([] { return ui::AlertView::visibleAlerts().isEmpty() && ui::runningAnimations() == 0; }));
    testsupport::settle();
    ASSERT_EQ(topScreen(), mixer);
    EXPECT_EQ(mixer->videoView()->arrVideoList().size(), 3u);
    EXPECT_EQ(takesOnDisk(), takes);
    EXPECT_FALSE(QFileInfo::exists(drive));   // nothing made where Documents led

    ASSERT_TRUE(QDir().rename(drive + ".away", drive));
    ASSERT_TRUE(journey::click("CREATE VIDEO"));
    EXPECT_EQ(alertSays(180s), "Save video successfully!");
    EXPECT_EQ(testsupport::streamKinds(drive + "/Export.mp4"), (QStringList{"audio", "video"}));
    ASSERT_TRUE(journey::click("OK"));
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
    EXPECT_TRUE(testsupport::runUntil([] { return takesOnDisk().isEmpty(); })) << takesOnDisk().join(", ").toStdString();
    EXPECT_EQ(testsupport::streamKinds(drive + "/Export.mp4"), (QStringList{"audio", "video"}));
}

} // namespace
