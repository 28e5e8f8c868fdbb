/*
 * Drives the audio recorder screen end to end in a real window: each test presents a
 * VantorAudioRecorderController whose delegate is a Listener, then works its internal controller's
 * buttons, slider and labels while a generated tone stands in for the microphone. The fixture's
 * present() and record() helpers carry a screen from Empty through Recording to Take, and from
 * there to Playing. The checks read the screen's state, the shared AudioSession category, the
 * alerts, the bar buttons and the temporary folder. SetUp fixes the session to Playback as the
 * baseline that several tests expect to return to, and TearDown clears alerts, the window and the
 * input factory so that no test leaks into the next.
 */
#include "audio/LevelMeterView.h"
#include "audio/VantorAudioRecorderController.h"
#include "audio/VantorInternalAudioRecorderController.h"
#include "platform/foundation/Container.h"
#include "platform/media/AudioInput.h"
#include "platform/media/AudioSession.h"
#include "shell/Utils.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Window.h"
#include "tests/audio/AudioFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

using namespace testsupport;
using media::AudioInput;
using media::AudioRecorder;
using media::AudioSession;
using State = VantorInternalAudioRecorderController::State;

namespace {

// Records what the recorder screen tells its delegate, so tests can check how many hand-overs and
// cancels happened and with which file.
struct Listener : VantorAudioRecorderControllerDelegate {
    bool answersCancel = true;
    QStringList finished;
    int cancelled = 0;
    void audioRecorderController_didFinishWithAudioAtPath(VantorAudioRecorderController*, const QString& path) override
    {
        // Appends on every call, so comparing against a one-entry list proves the path was handed
        // over exactly once.
        finished << path;
    }
    // When false, the screen is expected not to send the cancel call at all; the cancel test
    // checks this because the counter stays where it was.
    bool answersAudioRecorderControllerDidCancel() const override { return answersCancel; }
    void audioRecorderControllerDidCancel(VantorAudioRecorderController*) override { ++cancelled; }
};

// An input with nothing behind it, as a machine without a microphone.
class NoMicrophone : public AudioInput {
public:
    // Fails every open; the message is what the error test expects to see word for word in the
    // screen's alert.
    bool open(const media::PcmFormat&, fnd::ErrorRef* error) override
    {
        if (error)
            *error = fnd::makeError("test", 1, "No microphone is connected.");
        return false;
    }
    // Nothing to deliver, since open has already failed before start could be reached.
    void start(Sink, EndHandler) override {}
    void stop() override {}
    media::PcmFormat format() const override { return {}; }
};

class VantorAudioRecorderTest : public ::testing::Test {
protected:
    // Animations are off so that presenting, dismissing and alerts take effect within settle()
    // instead of over animated frames.
    void SetUp() override
    {
        fnd::ensureContainer();
        ui::setAnimationsEnabled(false);
        AudioSession::sharedInstance().setCategory(AudioSession::CategoryPlayback);
        window_ = std::make_unique<ui::Window>();
        root_ = new ui::ViewController;
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
        settle();
    }
    void TearDown() override
    {
        // Alerts left open by a failed expectation are dismissed before the window goes, so none
        // carries into the next test.
        for (auto* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex_animated(0, false);
        window_.reset();
        // Resetting the factory returns later tests to the recorder's default input.
        AudioRecorder::setInputFactory({});
        settle();
        ui::setAnimationsEnabled(true);
    }

    // A fresh controller on every call; the cancel test presents twice in one test, and each
    // screen gets the same Listener.
    VantorInternalAudioRecorderController* present()
    {
        recorder_ = new VantorAudioRecorderController;
        recorder_->setDelegate(&listener_);
        root_->presentViewController_animated_completion(recorder_, false);
        settle();
        return recorder_->internalController();
    }
    // Records a take of the given length from a tone delivered at once.
    void record(VantorInternalAudioRecorderController* screen, double seconds)
    {
        // The tone is delivered all at once rather than paced, so the recorder's own clock, not
        // wall time, tells when the take is complete.
        AudioRecorder::setInputFactory([seconds] { return AudioInput::tone(440, 0.5, seconds); });
        screen->recordButton()->trigger();
        ASSERT_EQ(screen->state(), State::Recording);
        // The tone has run out once all of it is recorded; the button then stops the take.
        ASSERT_TRUE(runUntil([&] { return screen->audioRecorder()->currentTime() >= seconds - 1e-3; },
                             std::chrono::seconds(30)));
        // The second trigger on the same button stops the take.
        screen->recordButton()->trigger();
        // Stopping finishes the file asynchronously, so the wait covers both leaving Recording and
        // the end of finishing before the state is read.
        ASSERT_TRUE(runUntil([&] { return screen->state() != State::Recording && !screen->isFinishing(); },
                             std::chrono::seconds(30)));
    }
    static QStringList tmpFiles()
    {
        // Hidden files are listed too, so no leftover of a take can escape the emptiness checks.
        return QDir(fnd::tmpPath()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    static QString alertMessage()
    {
        // With no alert up this yields an empty string, so a missing alert fails the comparison
        // instead of dereferencing null.
        auto* a = ui::AlertView::topAlert();
        return a ? a->message() : QString();
    }

    std::unique_ptr<ui::Window> window_;
    ui::ViewController* root_ = nullptr;
    // QPointer becomes null if the presented controller is deleted, so a dismissed screen does not
    // leave a dangling pointer.
    QPointer<VantorAudioRecorderController> recorder_;
    Listener listener_;
};

} // namespace

TEST(VantorTimeText, WholeSecondsAsMinutesOrHours)
{
    // Seconds are truncated, not rounded: 59.9 reads "00:59" and 3599.99 reads "59:59", while 3600
    // switches to the hours form "01:00:00".
    const std::pair<double, const char*> cases[] = {
        {0, "00:00"}, {59.9, "00:59"}, {61, "01:01"}, {3599.99, "59:59"}, {3600, "01:00:00"}, {3725, "01:02:05"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(NSString::timeStringForTimeInterval(seconds), text) << seconds;
}

TEST_F(VantorAudioRecorderTest, ATakeOfFiveSecondsIsHandedOverOnDone)
{
    auto* screen = present();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->navigationItem()->title(), "Audio Recorder");
    EXPECT_EQ(screen->state(), State::Empty);
    EXPECT_FALSE(screen->playButton()->isEnabled());
    EXPECT_FALSE(screen->trashButton()->isEnabled());
    EXPECT_EQ(screen->navigationItem()->leftBarButtonItems(), QList<ui::BarButtonItem*>{screen->cancelButton()});
    EXPECT_TRUE(screen->navigationItem()->rightBarButtonItems().isEmpty());
    // The level meter view is expected to be square.
    EXPECT_EQ(screen->musicFlowView()->width(), screen->musicFlowView()->height());

    // A running take: buttons hidden, the meter and the title follow the recorder. The
    // tone comes at once, so the recorder's clock, not the wall's, says when it is in.
    AudioRecorder::setInputFactory([] { return AudioInput::tone(440, 0.5, 0.3); });
    screen->recordButton()->trigger();
    ASSERT_EQ(screen->state(), State::Recording);
    EXPECT_EQ(AudioSession::sharedInstance().category(), AudioSession::CategoryRecord);
    EXPECT_TRUE(screen->navigationItem()->leftBarButtonItems().isEmpty());
    // The small tolerance allows for a clock that stops a hair short of the tone's 0.3 s length.
    ASSERT_TRUE(runUntil([&] { return screen->audioRecorder()->currentTime() >= 0.3 - 1e-3; }, std::chrono::seconds(30)));
    screen->updateMeters();
    // A 0.5 peak sine reads about -6 dB: level 0.5.
    EXPECT_NEAR(screen->musicFlowView()->level(), 0.5, 0.1);
    // While recording, the title is the running time; 0.3 s truncates to "00:00".
    EXPECT_EQ(screen->navigationItem()->title(), "00:00");
    screen->recordButton()->trigger();
    ASSERT_TRUE(runUntil([&] { return !screen->isFinishing(); }, std::chrono::seconds(30)));
    EXPECT_EQ(AudioSession::sharedInstance().category(), AudioSession::CategoryPlayback);
    // Too short: refused and gone.
    EXPECT_EQ(screen->state(), State::Empty);
    // A 0.3 s take is under the five-second minimum, so it is refused with an alert and its file
    // deleted.
    EXPECT_EQ(alertMessage(), "The minimum length of record is 5 second");
    EXPECT_TRUE(tmpFiles().isEmpty()) << tmpFiles().join(",").toStdString();
    ui::AlertView::topAlert()->tapButtonAtIndex(0);

    // 5.05 s sits just over the minimum, so this take is kept.
    record(screen, 5.05);
    EXPECT_EQ(screen->state(), State::Take);
    EXPECT_TRUE(ui::AlertView::visibleAlerts().isEmpty());
    EXPECT_TRUE(screen->playButton()->isEnabled());
    EXPECT_TRUE(screen->trashButton()->isEnabled());
    EXPECT_EQ(screen->navigationItem()->rightBarButtonItems(), QList<ui::BarButtonItem*>{screen->doneButton()});
    const QString path = screen->recordingFilePath();
    EXPECT_EQ(QFileInfo(path).path(), fnd::tmpPath());
    EXPECT_EQ(audiofix::probeAudioCodec(path), "aac");
    // Allows about 60 ms around the tone's length for the encoder's framing.
    EXPECT_NEAR(audiofix::probeAudioDuration(path), 5.05, 0.06);

    // The delegate hears of the path at once on Done, before the dismissal has finished.
    screen->doneButton()->trigger();
    EXPECT_EQ(listener_.finished, QStringList{path});
    EXPECT_EQ(listener_.cancelled, 0);
    ASSERT_TRUE(runUntil([&] { return !root_->presentedViewController(); }));
    // After pending work runs, the file must still exist, since cleanup no longer applies to a
    // take that has been handed over.
    settleWork();
    // The delegate owns the take now.
    EXPECT_TRUE(QFileInfo::exists(path));
}

TEST_F(VantorAudioRecorderTest, ShortUnmeasurableTrashedAndCancelledTakesLeaveNothing)
{
    auto* screen = present();
    // 4.6 s is under the minimum, so record() ends back in Empty with the refusal alert.
    record(screen, 4.6);
    EXPECT_EQ(screen->state(), State::Empty);
    EXPECT_EQ(alertMessage(), "The minimum length of record is 5 second");
    EXPECT_TRUE(screen->navigationItem()->rightBarButtonItems().isEmpty());
    EXPECT_TRUE(tmpFiles().isEmpty());
    ui::AlertView::topAlert()->tapButtonAtIndex(0);

    // The recorder reports a finished take that cannot be measured: refused like a short one.
    writeFile(screen->recordingFilePath(), "not audio");
    // Calls the recorder callback directly with no recorder; the screen measures the file itself,
    // and unreadable content is treated as too short.
    screen->audioRecorderDidFinishRecording_successfully(nullptr, true);
    EXPECT_EQ(screen->state(), State::Empty);
    EXPECT_EQ(alertMessage(), "The minimum length of record is 5 second");
    EXPECT_TRUE(tmpFiles().isEmpty());
    ui::AlertView::topAlert()->tapButtonAtIndex(0);

    record(screen, 5.2);
    ASSERT_EQ(screen->state(), State::Take);
    screen->trashButton()->trigger();
    // Trash asks for confirmation through exactly one action sheet, and only its destructive
    // button deletes.
    auto sheets = ui::ActionSheet::visibleSheets();
    ASSERT_EQ(sheets.size(), 1);
    EXPECT_EQ(sheets[0]->buttonTitleAtIndex(sheets[0]->destructiveButtonIndex()), "Delete Recording");
    sheets[0]->tapButtonAtIndex(sheets[0]->destructiveButtonIndex());
    EXPECT_EQ(screen->state(), State::Empty);
    // Trashing also restores the screen's plain title in place of the take's time.
    EXPECT_EQ(screen->navigationItem()->title(), "Audio Recorder");
    EXPECT_TRUE(tmpFiles().isEmpty());

    record(screen, 5.2);
    ASSERT_EQ(screen->state(), State::Take);
    ASSERT_FALSE(tmpFiles().isEmpty());
    // Cancelling with a finished take must delete the file and report a cancel, not a finish.
    screen->cancelButton()->trigger();
    EXPECT_EQ(listener_.cancelled, 1);
    EXPECT_TRUE(listener_.finished.isEmpty());
    ASSERT_TRUE(runUntil([&] { return !root_->presentedViewController(); }));
    EXPECT_TRUE(tmpFiles().isEmpty());

    // A delegate that does not answer the cancel call is not sent it; the screen still closes.
    listener_.answersCancel = false;
    screen = present();
    screen->cancelButton()->trigger();
    EXPECT_EQ(listener_.cancelled, 1);
    ASSERT_TRUE(runUntil([&] { return !root_->presentedViewController(); }));
}

TEST_F(VantorAudioRecorderTest, ATakeInProgressIsRemovedWhenTheScreenGoesAway)
{
    auto* screen = present();
    // Real-time pacing makes the take grow with wall time, so it is still running when the screen
    // is dismissed.
    AudioRecorder::setInputFactory([] { return AudioInput::tone(440, 0.5, 0, AudioInput::Pacing::RealTime); });
    screen->recordButton()->trigger();
    ASSERT_EQ(screen->state(), State::Recording);
    ASSERT_TRUE(runUntil([&] { return screen->audioRecorder()->currentTime() > 0.1; }, std::chrono::seconds(30)));
    root_->dismissViewControllerAnimated_completion(false);
    ASSERT_TRUE(runUntil([&] { return !root_->presentedViewController(); }));
    // Removal of the unfinished take may lag the dismissal, so the folder is polled rather than
    // checked once.
    ASSERT_TRUE(runUntil([] { return tmpFiles().isEmpty(); }, std::chrono::seconds(30))) << tmpFiles().join(",").toStdString();
    settleWork();
    EXPECT_TRUE(tmpFiles().isEmpty());
}

TEST_F(VantorAudioRecorderTest, RecorderAndPlayerErrorsAreShown)
{
    auto* screen = present();
    // Every recorder input now fails to open, so starting a take must fail.
    AudioRecorder::setInputFactory([] { return std::make_unique<NoMicrophone>(); });
    screen->recordButton()->trigger();
    EXPECT_EQ(screen->state(), State::Empty);
    EXPECT_EQ(alertMessage(), "No microphone is connected.");
    // A failed start puts the session back to Playback and the cancel button back on the bar.
    EXPECT_EQ(AudioSession::sharedInstance().category(), AudioSession::CategoryPlayback);
    EXPECT_EQ(screen->navigationItem()->leftBarButtonItems(), QList<ui::BarButtonItem*>{screen->cancelButton()});
    EXPECT_TRUE(tmpFiles().isEmpty());
    ui::AlertView::topAlert()->tapButtonAtIndex(0);

    record(screen, 5.2);
    ASSERT_EQ(screen->state(), State::Take);
    // The take is spoilt behind the screen's back: playing it fails in words.
    writeFile(screen->recordingFilePath(), QByteArray(4096, 'x'));
    screen->playButton()->trigger();
    EXPECT_EQ(screen->state(), State::Take);
    ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1);
    EXPECT_FALSE(alertMessage().isEmpty());
    // After the playback error the screen stays in Take with recording enabled again.
    EXPECT_TRUE(screen->recordButton()->isEnabled());
}

TEST_F(VantorAudioRecorderTest, PlaybackSeeksTogglesRemainingTimeAndReturnsAtTheEnd)
{
    auto* screen = present();
    record(screen, 6);
    ASSERT_EQ(screen->state(), State::Take);
    screen->playButton()->trigger();
    ASSERT_EQ(screen->state(), State::Playing);
    EXPECT_EQ(AudioSession::sharedInstance().category(), AudioSession::CategoryPlayback);
    // While playing, the title area becomes the duration view and pause replaces play in the
    // toolbar.
    EXPECT_EQ(screen->navigationItem()->titleView(), screen->viewPlayerDuration());
    EXPECT_TRUE(screen->toolbarItems().contains(screen->pauseButton()));
    EXPECT_FALSE(screen->toolbarItems().contains(screen->playButton()));
    EXPECT_FALSE(screen->recordButton()->isEnabled());
    EXPECT_FALSE(screen->trashButton()->isEnabled());
    EXPECT_TRUE(screen->navigationItem()->leftBarButtonItems().isEmpty());
    EXPECT_NEAR(screen->playerSlider()->maximumValue(), 6, 0.1);

    screen->updatePlayProgress();
    // At the start of playback the remaining time is the whole 6 s take, "00:06"; tapping the
    // label switches it to remaining time.
    EXPECT_EQ(screen->labelRemainingTime()->text(), "00:06");
    screen->labelRemainingTime()->touchEnded({1, 1}, true);
    EXPECT_TRUE(screen->shouldShowRemainingTime());
    // The player's clock runs on; the slider follows it.
    ASSERT_TRUE(runUntil([&] { return screen->audioPlayer()->currentTime() > 0.2; }, std::chrono::seconds(30)));
    ASSERT_TRUE(runUntil([&] { return screen->playerSlider()->value() > 0.2f; }, std::chrono::seconds(30)));

    // Dragging pauses and moves with the finger; the labels read the held time.
    screen->playerSlider()->sendActionsForControlEvents(ui::TouchDown);
    EXPECT_FALSE(screen->audioPlayer()->isPlaying());
    screen->playerSlider()->slideTo(1.5f);
    EXPECT_NEAR(screen->audioPlayer()->currentTime(), 1.5, 0.05);
    screen->updatePlayProgress();
    // Seeking to 1.5 s gives "00:01" elapsed and 6 − 1.5 = 4.5 s remaining, which truncates to
    // "00:04".
    EXPECT_EQ(screen->labelCurrentTime()->text(), "00:01");
    EXPECT_EQ(screen->labelRemainingTime()->text(), "00:04");
    screen->labelRemainingTime()->touchEnded({1, 1}, true);
    EXPECT_FALSE(screen->shouldShowRemainingTime());
    // With remaining time toggled off, the label shows the total length again.
    EXPECT_EQ(screen->labelRemainingTime()->text(), "00:06");
    // Plays on from where the finger leaves it.
    screen->playerSlider()->slideTo(5.3f);
    EXPECT_NEAR(screen->audioPlayer()->currentTime(), 5.3, 0.05);
    // Lifting the finger resumes from 5.3 s, leaving about 0.7 s to play to the end.
    screen->playerSlider()->sendActionsForControlEvents(ui::TouchUpInside);
    EXPECT_TRUE(screen->audioPlayer()->isPlaying());

    // The end of the take is a pause.
    ASSERT_TRUE(runUntil([&] { return screen->state() == State::Take; }, std::chrono::seconds(60)));
    EXPECT_FALSE(screen->navigationItem()->titleView());
    EXPECT_TRUE(screen->toolbarItems().contains(screen->playButton()));
    EXPECT_TRUE(screen->recordButton()->isEnabled());
    EXPECT_TRUE(screen->trashButton()->isEnabled());
    EXPECT_EQ(screen->navigationItem()->rightBarButtonItems(), QList<ui::BarButtonItem*>{screen->doneButton()});
    EXPECT_TRUE(ui::AlertView::visibleAlerts().isEmpty());
}

// The title and the running time are drawn readable on the recorder's black bar, also after
// the video maker made every bar's title black.
TEST_F(VantorAudioRecorderTest, TitleAndRunningTimeReadOnTheBlackBar)
{
    // configNavigationBar changes the shared bar appearance, so it is saved here and put back at
    // the end of the test.
    const ui::NavigationBarAppearance before = ui::NavigationBar::appearance();
    Utils::configNavigationBar();
    VantorInternalAudioRecorderController* screen = present();
    ui::NavigationBar* bar = recorder_->navigationBar();
    // The brightest ink in the middle of the bar, where the title is drawn, against the bar.
    auto titleContrast = [&] {
        QImage img(bar->size(), QImage::Format_RGB32);
        bar->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        // The middle third of the bar's width, inset 4 px from top and bottom, where the centred
        // title is drawn.
        const QRect middle(bar->width() / 3, 4, bar->width() / 3, bar->height() - 8);
        const int barGrey = qGray(bar->barTintColor().rgb());
        int most = 0;
        for (int y = middle.top(); y <= middle.bottom(); ++y)
            for (int x = middle.left(); x <= middle.right(); ++x)
                most = std::max(most, std::abs(qGray(img.pixel(x, y)) - barGrey));
        return most;
    };
    EXPECT_EQ(bar->titleText(), "Audio Recorder");
    EXPECT_GT(titleContrast(), 128);

    AudioRecorder::setInputFactory([] { return AudioInput::tone(440, 0.5, 6); });
    screen->recordButton()->trigger();
    // The title turns into a two-digit minutes:seconds time once the take is running.
    ASSERT_TRUE(runUntil([&] { return QRegularExpression("^\\d\\d:\\d\\d$").match(bar->titleText()).hasMatch(); },
                         std::chrono::seconds(30)));
    EXPECT_GT(titleContrast(), 128);
    screen->recordButton()->trigger();
    ASSERT_TRUE(runUntil([&] { return screen->state() != State::Recording && !screen->isFinishing(); },
                         std::chrono::seconds(30)));
    ui::NavigationBar::appearance() = before;
}
