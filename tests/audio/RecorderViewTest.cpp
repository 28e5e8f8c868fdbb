/*
 * Tests for the voice recorder screen. Pushing it hides the tab bar, and the record button starts
 * a take into a scratch-named file in Documents. A second tap, leaving the screen, a failing input
 * or a full disk ends the take; it is then finished under a VoiceRecorded_ name, passed to the
 * delegate, "show_intertial_ads" is posted once, and the screen goes back home. Audio comes from a
 * replaceable input factory: SetUp installs a real-time 440 Hz tone, and tests swap in a missing
 * microphone or FailingMicrophone. Errors at start leave no file and keep the screen up; errors
 * during a take keep what was recorded and show an alert saying why.
 */
#include "audio/RecorderView.h"
#include "audio/StopwatchLabel.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Resources.h"
#include "platform/foundation/ScratchFile.h"
#include "platform/media/AudioSession.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Control.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "tests/audio/AudioFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>


#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

using namespace testsupport;
using media::AudioInput;
using media::AudioRecorder;
using media::AudioSession;

namespace {

// A microphone that delivers a little sound and then breaks down.
class FailingMicrophone : public AudioInput {
public:
    // Accepts any format and reports it back through format(), so the recorder gets exactly what
    // it asked for.
    bool open(const media::PcmFormat& wanted, fnd::ErrorRef*) override
    {
        fmt_ = wanted;
        return true;
    }
    void start(Sink sink, EndHandler onEnd) override
    {
        // Fires once after 100 ms unless stop came first. guard_ is the timer's context, so the
        // lambda is not run once the microphone has been destroyed.
        QTimer::singleShot(100, &guard_, [this, sink, onEnd] {
            if (stopped_)
                return;
            // A quarter second of interleaved samples, which is why frames are multiplied by
            // channels. At 48000 Hz stereo that is 12000 frames and 24000 floats. The last test
            // expects a take of about 0.25 s from this.
            std::vector<float> frames(size_t(fmt_.sampleRate / 4) * size_t(fmt_.channels), 0.25f);
            sink(frames.data(), fmt_.sampleRate / 4);
            // Ends the input with an error right after the sound, so the take has something to
            // keep.
            onEnd(fnd::makeError("test", 1, "The microphone stopped working."));
        });
    }
    void stop() override { stopped_ = true; }
    media::PcmFormat format() const override { return fmt_; }

private:
    media::PcmFormat fmt_;
    QObject guard_;
    bool stopped_ = false;
};

struct FileListener : RecorderViewDelegate {
    QList<QUrl> files;
    // Answers true, and each file it is handed is kept for the tests to check.
    bool answersFinishRecordingWithFile() const override { return true; }
    void finishRecordingWithFile(const QUrl& file) override { files << file; }
};

class RecorderViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fnd::ensureContainer();
        ui::setAnimationsEnabled(false);
        // Every recorder made during a test reads a 440 Hz tone paced in real time, so currentTime
        // grows with wall time and tests wait on it with runUntil.
        AudioRecorder::setInputFactory([] { return AudioInput::tone(440, 0.5, 0, AudioInput::Pacing::RealTime); });
        // Starts from Playback, so a test can see the category switch to PlayAndRecord during a
        // take and come back afterwards.
        AudioSession::sharedInstance().setCategory(AudioSession::CategoryPlayback);
        window_ = std::make_unique<ui::Window>();
        home_ = new ui::ViewController;
        home_->setTitle("Home");
        nav_ = ui::NavigationController::initWithRootViewController(home_);
        tabs_ = new ui::TabBarController;
        tabs_->setViewControllers({nav_});
        window_->setRootViewController(tabs_);
        window_->makeKeyAndVisible();
        // Counts each post of this notification, so tests can check it is sent once per finished
        // take and never for a take that did not start.
        fnd::NotificationCenter::defaultCenter().addObserver(this, "show_intertial_ads",
                                                             [this](const auto&...) { ++ads_; });
        settle();
    }
    void TearDown() override
    {
        fnd::NotificationCenter::defaultCenter().removeObserver(this);
        for (auto* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex_animated(0, false);
        window_.reset();
        // Puts back the default input before the next test.
        AudioRecorder::setInputFactory({});
        settle();
        ui::setAnimationsEnabled(true);
    }

    RecorderView* push()
    {
        // Kept by the test, so that it can be read after the stack let it go.
        auto* r = new RecorderView(&keep_);
        r->setDelegate(&listener_);
        nav_->pushViewController_animated(r, false);
        // Lets the push and its appearance handling run, such as hiding the tab bar.
        settle();
        return r;
    }
    static QStringList documents()
    {
        // Hidden and system files are listed too, so a scratch file with a dot name is counted.
        return QDir(fnd::documentsPath())
            .entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
    // Only files under a finished name.
    static QStringList recordings()
    {
        return QDir(fnd::documentsPath()).entryList({"VoiceRecorded_*"}, QDir::Files, QDir::Name);
    }
    bool backHome() { return runUntil([&] { return nav_->topViewController() == home_; }, std::chrono::seconds(30)); }

    std::unique_ptr<ui::Window> window_;
    ui::ViewController* home_ = nullptr;
    ui::NavigationController* nav_ = nullptr;
    ui::TabBarController* tabs_ = nullptr;
    QObject keep_;
    FileListener listener_;
    int ads_ = 0;
};

} // namespace

TEST_F(RecorderViewTest, RecordsIntoDocumentsThenStopsAndGoesBack)
{
    RecorderView* r = push();
    EXPECT_EQ(r->navigationItem()->title(), "Voice Record");
    EXPECT_TRUE(tabs_->tabBar()->isHidden());
    EXPECT_EQ(r->lblTimeCount()->text(), "00:00.000");
    // Twice x plus width equal to the view width means each widget is centred horizontally, to
    // within one point.
    for (QWidget* w : {static_cast<QWidget*>(r->micro()), static_cast<QWidget*>(r->lblTimeCount()),
                       static_cast<QWidget*>(r->recordButton())})
        EXPECT_NEAR(w->x() * 2 + w->width(), r->view()->width(), 1);

    // The stopwatch reads a clock of the test's.
    auto clock = std::make_shared<double>(100.0);
    r->timerCountLabel()->setClock([clock] { return *clock; });
    // Wall-clock bounds around the tap, used to check the second in the file name.
    const QDateTime started = QDateTime::currentDateTime();
    r->recordButton()->tap();
    const QDateTime tapped = QDateTime::currentDateTime();
    ASSERT_TRUE(r->timerCountLabel()->counting());
    EXPECT_EQ(AudioSession::sharedInstance().category(), AudioSession::CategoryPlayAndRecord);
    EXPECT_TRUE(AudioSession::sharedInstance().overrideCategoryDefaultToSpeaker());
    EXPECT_EQ(r->recordButton()->imageForState(ui::StateNormal), fnd::resourceImage("player_stop"));
    *clock += 0.4;
    EXPECT_TRUE(runUntil([&] { return r->lblTimeCount()->text() == "00:00.400"; }))
        << r->lblTimeCount()->text().toStdString();
    // Some sound in, on the recorder's own clock.
    ASSERT_TRUE(runUntil([&] { return r->recorder() && r->recorder()->currentTime() >= 0.4; }, std::chrono::seconds(30)));
    // Nothing under a visible name until the take is finished.
    EXPECT_TRUE(recordings().isEmpty());
    // Exactly one file exists while the take runs, and it has a scratch name.
    ASSERT_EQ(documents().size(), 1);
    EXPECT_TRUE(fnd::ScratchFile::isScratchName(documents()[0]));

    const double recorded = r->recorder()->currentTime();
    r->recordButton()->tap();
    // The ad notification is posted once on stop, and going back home posts no second one.
    EXPECT_EQ(ads_, 1);
    EXPECT_EQ(AudioSession::sharedInstance().category(), AudioSession::CategoryPlayback);
    ASSERT_TRUE(backHome());
    EXPECT_FALSE(tabs_->tabBar()->isHidden());
    EXPECT_EQ(ads_, 1);

    ASSERT_EQ(recordings().size(), 1);
    EXPECT_EQ(documents(), recordings());
    const QString name = recordings()[0];
    // "VoiceRecorded_" is 14 characters, then "MMdd-HH-mm-ss" takes 13. With no year in the format
    // only the time part is compared.
    const QDateTime t = QDateTime::fromString(name.mid(14, 13), "MMdd-HH-mm-ss");
    EXPECT_TRUE(QRegularExpression("^VoiceRecorded_\\d{4}-\\d\\d-\\d\\d-\\d\\d\\.m4a$").match(name).hasMatch()) << name.toStdString();
    // Named for when the take began, to the second.
    EXPECT_GE(t.time(), started.time().addMSecs(-started.time().msec())) << name.toStdString();
    EXPECT_LE(t.time(), tapped.time()) << name.toStdString();
    const QString path = fnd::documentsPath() + "/" + name;
    EXPECT_EQ(audiofix::probeAudioCodec(path), "aac");
    // The file lasts as long as the recorder had counted just before stop, to within 0.1 s.
    EXPECT_NEAR(audiofix::probeAudioDuration(path), recorded, 0.1);
    EXPECT_EQ(r->recordButton()->imageForState(ui::StateNormal), fnd::resourceImage("player_record"));
    // After a take the label reads "00:00", with no milliseconds, unlike the "00:00.000" shown
    // before the first take.
    EXPECT_EQ(r->lblTimeCount()->text(), "00:00");
    ASSERT_EQ(listener_.files.size(), 1);
    EXPECT_EQ(listener_.files[0].toLocalFile(), path);
}

TEST_F(RecorderViewTest, TakesNeverShareANameOrReplaceAFile)
{
    // The names of this second and the next ones are taken already: the take gets the
    // first free one and the old files are left alone.
    EXPECT_EQ(RecorderView::fileNameFromTime(QDateTime(QDate(2026, 12, 25), QTime(14, 3, 9))),
              fnd::documentsPath() + "/VoiceRecorded_1225-14-03-09.m4a");
    const QDateTime now = QDateTime::currentDateTime();
    QStringList old;
    // Takes the names for now, now+1 s and now+2 s, so a take starting in any of those seconds
    // finds its plain name already used.
    for (int s = 0; s < 3; ++s) {
        const QString path = RecorderView::fileNameFromTime(now.addSecs(s));
        writeFile(path, "old take");
        old << path;
    }
    QStringList made;
    for (int take = 0; take < 2; ++take) {
        RecorderView* r = push();
        r->recordButton()->tap();
        ASSERT_TRUE(r->timerCountLabel()->counting()) << take;
        ASSERT_TRUE(runUntil([&] { return r->recorder()->currentTime() >= 0.15; }, std::chrono::seconds(30))) << take;
        r->recordButton()->tap();
        ASSERT_TRUE(backHome());
    }
    for (const QString& path : old)
        EXPECT_EQ(readFile(path), "old take");
    // Each take is finished in the background after its screen has gone.
    testsupport::runUntil([&] { return recordings().size() >= 5; }, std::chrono::seconds(30));
    const QStringList all = recordings();
    ASSERT_EQ(all.size(), 5) << all.join(",").toStdString();
    for (const QString& name : all) {
        const QString path = fnd::documentsPath() + "/" + name;
        if (!old.contains(path)) {
            // A new take may carry a -N suffix after the seconds, when its plain name was taken.
            EXPECT_TRUE(QRegularExpression("^VoiceRecorded_\\d{4}-\\d\\d-\\d\\d-\\d\\d(-\\d+)?\\.m4a$").match(name).hasMatch());
            EXPECT_EQ(audiofix::probeAudioCodec(path), "aac") << name.toStdString();
        }
    }
}

TEST_F(RecorderViewTest, LeavingTheScreenStopsAndFinishesTheTake)
{
    RecorderView* r = push();
    r->recordButton()->tap();
    ASSERT_TRUE(r->timerCountLabel()->counting());
    ASSERT_TRUE(runUntil([&] { return r->recorder()->currentTime() >= 0.3; }, std::chrono::seconds(30)));
    // Leaves mid-take through the back button instead of the record button.
    nav_->navigationBar()->tapBack();
    ASSERT_TRUE(backHome());
    EXPECT_FALSE(tabs_->tabBar()->isHidden());
    EXPECT_EQ(ads_, 1);
    // The take is finished after the screen has gone, so the test waits for its file.
    ASSERT_TRUE(runUntil([&] { return recordings().size() == 1; }, std::chrono::seconds(30)));
    settle();
    // Only the one screen went: the finished take does not pop the home menu.
    EXPECT_EQ(nav_->topViewController(), home_);
    EXPECT_EQ(nav_->viewControllers().size(), 1);
    EXPECT_EQ(documents(), recordings());
    EXPECT_EQ(audiofix::probeAudioCodec(fnd::documentsPath() + "/" + recordings()[0]), "aac");
    EXPECT_EQ(AudioSession::sharedInstance().category(), AudioSession::CategoryPlayback);
}

TEST_F(RecorderViewTest, ARecorderThatCannotStartShowsAnErrorAndLeavesNoFile)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString title, message;
    };
    // The first case removes the microphone; the second replaces Documents with a plain file, so
    // no recording file can be made.
    const Case cases[] = {
        {"no microphone",
         [] { AudioRecorder::setInputFactory([] { return AudioInput::microphone(QAudioDevice()); }); },
         "Error", "No microphone was found."},
        {"Documents unusable",
         [] {
             QDir(fnd::documentsPath()).removeRecursively();
             writeFile(fnd::documentsPath(), "not a folder");
         },
         "", "Could not create audio file\nDocuments cannot be reached: the folder is not a folder."},
    };
    for (const Case& c : cases) {
        c.arrange();
        // A snapshot of the whole home folder, so a file left anywhere in it, not only in
        // Documents, is caught.
        const QStringList before = QDir(fnd::homePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        RecorderView* r = push();
        r->recordButton()->tap();
        EXPECT_FALSE(r->timerCountLabel()->counting()) << c.name;
        ui::AlertView* alert = ui::AlertView::topAlert();
        ASSERT_TRUE(alert) << c.name;
        EXPECT_EQ(alert->title(), c.title) << c.name;
        EXPECT_EQ(alert->message(), c.message) << c.name;
        EXPECT_EQ(alert->buttonTitles(), QStringList{"OK"}) << c.name;
        alert->tapButtonAtIndex(0);
        settle();
        // A failed start keeps the screen, unlike a take that ends.
        EXPECT_EQ(nav_->topViewController(), r) << c.name;
        EXPECT_EQ(AudioSession::sharedInstance().category(), AudioSession::CategoryPlayback) << c.name;
        // Documents is listed only while it is a folder, which is not so in the second case.
        if (QFileInfo(fnd::documentsPath()).isDir())
            EXPECT_TRUE(documents().isEmpty()) << c.name << documents().join(",").toStdString();
        EXPECT_EQ(QDir(fnd::homePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before) << c.name;
        // The screen is popped by hand, since a failed start does not go back home.
        nav_->popViewControllerAnimated(false);
        settle();
    }
    // No take started, so no ad notification was posted.
    EXPECT_EQ(ads_, 0);
}

TEST_F(RecorderViewTest, AMicrophoneThatBreaksDownEndsTheTakeWithWhatItHasAndSaysWhy)
{
    AudioRecorder::setInputFactory([] { return std::make_unique<FailingMicrophone>(); });
    RecorderView* r = push();
    r->recordButton()->tap();
    ASSERT_TRUE(r->timerCountLabel()->counting());
    // The alert comes from the input's end handler after about 100 ms.
    ASSERT_TRUE(runUntil([] { return ui::AlertView::topAlert() != nullptr; }));
    EXPECT_EQ(ui::AlertView::topAlert()->message(), "The microphone stopped working.");
    EXPECT_EQ(ui::AlertView::visibleAlerts().size(), 1);
    ASSERT_TRUE(backHome());
    // Still one alert after going home: ending the take adds no second one.
    EXPECT_EQ(ui::AlertView::visibleAlerts().size(), 1);
    EXPECT_FALSE(r->timerCountLabel()->counting());
    EXPECT_EQ(ads_, 1);
    ASSERT_EQ(recordings().size(), 1);
    // The quarter second of sound delivered before the failure is kept, within 0.05 s.
    EXPECT_NEAR(audiofix::probeAudioDuration(fnd::documentsPath() + "/" + recordings()[0]), 0.25, 0.05);
}

namespace {

// Writes into `folder` until its disk takes no more.
void fillDisk(const QString& folder)
{
    QFile f(folder + "/filler");
    // Append mode, so a second call grows the same filler file.
    ASSERT_TRUE(f.open(QIODevice::Append));
    const QByteArray block(64 * 1024, 'x');
    // Writes 64 KiB blocks, at most 2^20 of them, until a write is short or a flush fails.
    // Flushing each block makes a failure show at once instead of staying in the buffer.
    for (qint64 n = 0; n < 1 << 20 && f.write(block) == block.size() && f.flush(); ++n) {
    }
    // The last partial block is taken too.
    for (int n = 0; n < 64 * 1024 && f.write("x", 1) == 1 && f.flush(); ++n) {
    }
}

} // namespace

TEST_F(RecorderViewTest, DocumentsFillingUpKeepsWhatWasRecordedOrSaysSo)
{
    // A memory disk, and an exFAT disk through FUSE (no unnamed files, no room made ahead
    // by the file system itself).
    struct Disk {
        const char* name;
        // Returns the mounted top folder and an owner of the disk objects kept as
        // shared_ptr<void>, which keeps them alive while held. It writes the reason for a failure
        // into the string.
        std::function<std::pair<QString, std::shared_ptr<void>>(QString*)> mount;
    };
    const Disk disks[] = {
        {"memory disk", [](QString* why) -> std::pair<QString, std::shared_ptr<void>> {
             auto d = std::make_shared<DocumentsOnOtherDisk>(2);
             *why = d->why();
             return {d->path(), d};
         }},
        {"exFAT disk", [](QString* why) -> std::pair<QString, std::shared_ptr<void>> {
             auto d = std::make_shared<LinklessDisk>(4);
             *why = d->why();
             // An empty path means the mount failed; why already holds the reason.
             if (d->path().isEmpty())
                 return {QString(), nullptr};
             auto link = std::make_shared<DocumentsLink>(d->path());
             // The exFAT case must keep both the disk and the Documents link alive, so they are
             // held as one pair.
             return {d->path(), std::shared_ptr<void>(new std::pair(d, link))};
         }},
    };
    auto hidden = [] {
        QStringList h;
        for (const QString& n : documents())
            if (n.startsWith('.'))
                h << n;
        return h;
    };
    for (const Disk& disk : disks) {
        SCOPED_TRACE(disk.name);
        QString why;
        // held lives until the end of this loop pass, so each disk and its link are released
        // before the next disk is mounted.
        const auto [top, held] = disk.mount(&why);
        if (top.isEmpty()) {
            // The tests run as root with FUSE: a disk that cannot be mounted is a fault to mend.
            ADD_FAILURE() << "the " << disk.name << " could not be mounted: " << why.toStdString();
            continue;
        }
        // Both disks share one fixture, so the files from the first run are dropped.
        listener_.files.clear();

        // The disk fills while the take runs: it stops there and keeps what came before.
        RecorderView* r = push();
        r->recordButton()->tap();
        ASSERT_TRUE(r->timerCountLabel()->counting())
            << (ui::AlertView::topAlert() ? ui::AlertView::topAlert()->message().toStdString() : std::string());
        // At least a second is recorded before the disk fills, so there is something to keep.
        ASSERT_TRUE(runUntil([&] { return r->recorder()->currentTime() >= 1.0; }, std::chrono::seconds(30)));
        const double before = r->recorder()->currentTime();
        fillDisk(top);
        ASSERT_TRUE(runUntil([] { return ui::AlertView::topAlert() != nullptr; }, std::chrono::seconds(60)));
        EXPECT_EQ(ui::AlertView::topAlert()->title(), "Documents is full");
        EXPECT_EQ(ui::AlertView::topAlert()->message().toStdString(),
                  "The recording stopped when Documents became full. What was recorded until then is kept.");
        ASSERT_TRUE(backHome());
        EXPECT_FALSE(r->timerCountLabel()->counting());
        ASSERT_EQ(recordings().size(), 1);
        const QString kept = fnd::documentsPath() + "/" + recordings()[0];
        EXPECT_EQ(audiofix::probeAudioCodec(kept), "aac");
        // The kept file holds at least what had been recorded when filling began, less 0.05 s.
        EXPECT_GE(audiofix::probeAudioDuration(kept), before - 0.05);
        ASSERT_EQ(listener_.files.size(), 1);
        EXPECT_EQ(listener_.files[0].toLocalFile(), kept);
        // No dot-named files are left behind once the take is kept.
        EXPECT_TRUE(hidden().isEmpty()) << hidden().join(",").toStdString();
        ui::AlertView::topAlert()->tapButtonAtIndex(0);
        settle();

        // Full before the take: nothing starts that could not be kept, and the words say why.
        fillDisk(top);
        r = push();
        r->recordButton()->tap();
        EXPECT_FALSE(r->timerCountLabel()->counting());
        ASSERT_TRUE(ui::AlertView::topAlert());
        EXPECT_EQ(ui::AlertView::topAlert()->message().toStdString(), "Could not create audio file\nDocuments is full.");
        // Still only the first take: the refused start made no file.
        EXPECT_EQ(recordings().size(), 1);
        EXPECT_TRUE(hidden().isEmpty()) << hidden().join(",").toStdString();
        ui::AlertView::topAlert()->tapButtonAtIndex(0);
        nav_->popViewControllerAnimated(false);
        settle();
    }
}
