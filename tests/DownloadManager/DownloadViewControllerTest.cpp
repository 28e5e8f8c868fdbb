/*
 * Drives DownloadViewController inside a real window, a tab bar controller and a navigation
 * controller, posting the transfer notifications that start downloads and report uploads. It
 * checks the rows, badges, alerts and files on disk that result. Downloads come from a local range
 * server whose URL paths pick its behaviour. A fake playback hub records what row taps play, a
 * fake Wi-Fi server replaces the real one, and fake cloud jobs are moved by hand. SetUp installs
 * the fake server in the controller before wrapping it in navigation. TearDown dismisses alerts
 * and unregisters the hub before destroying the window.
 */
#include "DownloadManager/DAHTTPConnection.h"
#include "DownloadManager/DownloadViewController.h"
#include "DownloadManager/HTTPServer.h"
#include "DownloadManager/SegmentPlacer.h"
#include "DownloadManager/TransferNotifications.h"
#include "cloud/CloudUploadQueue.h"
#include "files/PlaybackEntry.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Control.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Window.h"
#include "platform/system/IdleInhibitor.h"
#include "shell/SoundManager.h"
#include "tests/support/RangeServer.h"
#include "tests/support/Journey.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Records the item at the requested index for each play call. An index outside the list records an
// invalid QVariant.
struct FakeHub : PlaybackEntry {
    QVariantList played;
    void playVideo_inList_repeatAll(int index, const QVariantList& list, bool) override { played << list.value(index); }
    void showPlaylists(QObject*, QPointer<ui::Popover>&, ui::BarButtonItem*) override {}
    bool editItem(const QVariantMap&) override { return false; }
};

// Counts starts and stops. With failStart set, start fails with the error text that the Wi-Fi row
// is expected to show.
struct FakeServer : WifiShareServer {
    bool running = false, failStart = false;
    int starts = 0, stops = 0;
    bool start(QString* error) override
    {
        ++starts;
        if (failStart) {
            *error = QStringLiteral("Port 8080 is taken and no other port is free");
            return false;
        }
        running = true;
        return true;
    }
    void stop() override
    {
        ++stops;
        running = false;
    }
    bool isRunning() const override { return running; }
    // This fixed address is the text the Wi-Fi test expects in the row's detail.
    QString addressText() const override { return QStringLiteral("http://192.0.2.7:8080/?key=abc"); }
};

// An upload's job whose transfer the test moves by hand.
struct FakeCloud {
    // An event-driven job: its start callback keeps the context pointer and sets the total size.
    // Cancelling the job's token marks it cancelled and finishes it with an ECANCELED error.
    explicit FakeCloud(qint64 size)
    {
        job = fnd::Job::createEventDriven("bytes", [this, size](fnd::JobContext& c) {
            ctx = &c;
            c.setTotal(size);
            onCancel = c.token().onCancel([this] {
                cancelled = true;
                end(fnd::makeError("Fake", ECANCELED, "cancelled"));
            });
        });
        job->start();
    }
    // Converts a fraction to bytes of the total. For example, 0.5 of 4096 is 2048, which the row
    // shows as "2.0 KB/4.0 KB".
    void progress(double f) { ctx->setDone(qint64(f * double(job->progress().total))); }
    void succeed() { end(nullptr); }
    // std::exchange clears ctx before finishing, so a second end, such as a cancel after succeed,
    // finishes nothing.
    void end(fnd::ErrorRef e)
    {
        if (auto* c = std::exchange(ctx, nullptr))
            c->finish(std::move(e));
    }
    std::shared_ptr<fnd::Job> job;
    fnd::JobContext* ctx = nullptr;
    fnd::CancelToken::Registration onCancel;
    bool cancelled = false;
};

class TaskList : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Animations are off so that tab and navigation changes take effect without waiting for
        // transitions.
        fnd::ensureContainer();
        fnd::setLogQuiet(true);
        ui::setAnimationsEnabled(false);
        // Every test needs the range server, so SetUp stops at once if it did not come up.
        ASSERT_TRUE(server.ok());
        // Registering the hub makes row taps reach FakeHub.played.
        PlaybackEntry::setRegistered(&hub);
        window = std::make_unique<ui::Window>();
        tabs = new ui::TabBarController;
        other = new ui::ViewController;
        other->setTitle("Start");
        vc = DownloadViewController::initWithTitle("Task");
        // The controller owns the fake server through the unique_ptr. The raw wifi pointer stays
        // usable while the controller lives, which is until the window is reset.
        auto* fake = new FakeServer;
        wifi = fake;
        vc->setWifiServer(std::unique_ptr<WifiShareServer>(fake));
        nav = ui::NavigationController::initWithRootViewController(vc);
        // "Start" is tab 0 and the Task navigation is tab 1. Tests select tab 0 to see a transfer
        // bring Task to the front.
        tabs->setViewControllers({other, nav});
        window->setRootViewController(tabs);
        window->makeKeyAndVisible();
        testsupport::settle();
    }
    void TearDown() override
    {
        // Dismisses every alert still shown, so none carries over into the next test.
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex_animated(0, false);
        PlaybackEntry::setRegistered(nullptr);
        window.reset();
        testsupport::settle();
        fnd::setLogQuiet(false);
    }

    // Posts a single-file request. The destination key is added only when a valid destination is
    // given.
    void single(const QString& url, const QString& name, const QVariant& destination = {})
    {
        QVariantMap info{{"urlStr", url}, {"fileName", name}};
        if (destination.isValid())
            info["destination"] = destination;
        fnd::NotificationCenter::defaultCenter().post(transfer::singleFileEvent, {}, info);
    }
    // True when each row is Finished or has error text. An empty list counts as ended.
    bool allEnded()
    {
        for (const auto& i : vc->fetchGroup())
            if (i->state() != DownloadInfo::Finished && i->errorText().isEmpty())
                return false;
        return true;
    }
    // Loads the view and reloads the table so the cell reflects the current state. A row with no
    // cell made gives null.
    ui::TableViewCell* cell(int section, int row)
    {
        vc->view();
        vc->myTableView()->reloadData();
        return vc->myTableView()->cellForRowAtIndexPath({section, row});
    }
    // An ASSERT failure here returns only from this helper; the test itself goes on.
    void tapRowButton(int row)
    {
        auto* b = qobject_cast<ui::Button*>(cell(0, row)->accessoryView());
        ASSERT_NE(b, nullptr);
        b->sendActionsForControlEvents(ui::TouchUpInside);
    }
    // Gives "title|message" of the top alert, or an empty string when no alert is shown.
    static QString alertText()
    {
        auto* a = ui::AlertView::topAlert();
        return a ? a->title() + "|" + a->message() : QString();
    }

    RangeServer server;
    FakeHub hub;
    std::unique_ptr<ui::Window> window;
    ui::TabBarController* tabs = nullptr;
    ui::ViewController* other = nullptr;
    ui::NavigationController* nav = nullptr;
    DownloadViewController* vc = nullptr;
    FakeServer* wifi = nullptr;
};

} // namespace

// The cases show the expected naming: the URL's base name, then "-" and the cleaned title, then
// the URL's extension, or "unknown" when it has none. Encoded slashes become "-", and a title with
// a bad escape is dropped.
TEST(TaskListNames, TitlesAndUrlsMakeFileNames)
{
    fnd::ensureContainer();
    struct Case {
        const char* url;
        const char* title;
        const char* name;
    } cases[] = {
        {"http://h/v/clip.mp4?x=1", "My Video: Part 1 | Site", "clip-My Video Part 1 .mp4"},
        {"http://h/watch?v=abc", "Clip", "Clip.mp4"},
        {"http://h/watch?v=abc", "", "watch.unknown"},
        {"http://h/a.b.c.mp4", "T", "a-T.mp4"},
        {"http://h/x/%2E%2E", "", "download.unknown"},
        {"http://h/x/a%2Fb.mp4", "", "a-b.mp4"},
        {"http://h/x/y.mp4", "..%2F..%2Fetc", "y-..-..-etc.mp4"},
        {"http://h/x/y.mp4", "bad %zz escape", "y.mp4"},
        // A found item's name as the title: the URL's name once, the extension once.
        {"http://h/m/clip.mp4", "clip.mp4", "clip.mp4"},
        {"http://h/m/clip.MP4?s=1", "clip", "clip.MP4"},
        {"http://h/m/v123.mp4", "Holiday.mp4", "v123-Holiday.mp4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DownloadViewController::fileNameFromUrl_withTitle(c.url, c.title), QString::fromUtf8(c.name))
            << c.url << " " << c.title;
    // With video.mp4 and video-1.mp4 already present, the next free name is video-2.mp4.
    testsupport::writeFile(fnd::documentsPath() + "/video.mp4", "x");
    testsupport::writeFile(fnd::documentsPath() + "/video-1.mp4", "x");
    testsupport::writeFile(fnd::documentsPath() + "/README", "x");
    EXPECT_EQ(DownloadViewController::fileNameFromUrl_withTitle("http://h/video.mp4", ""), "video-2.mp4");
    EXPECT_EQ(DownloadViewController::adaptFileName("README"), "README");
    // The group folder carries the calendar year, also in the last days of December.
    EXPECT_EQ(DownloadViewController::generateFolderName(QDateTime(QDate(2024, 12, 30), QTime(23, 59, 58))),
              "20241230-235958");
}

// Tab 0 is selected first so the check below shows the download bringing the Task tab forward. The
// badge "1" counts the one running download.
TEST_F(TaskList, SingleAndGroupDownloadsFinishAndPlay)
{
    const QString sum = server.addRandomFile("clip.mp4", 400000);
    const QString sumB = server.addRandomFile("b.mp3", 1234);
    tabs->setSelectedIndex(0);
    single(server.url("/m/x/clip.mp4?x=1"), "My Video: Part 1 | Site");
    ASSERT_EQ(vc->fetchGroup().size(), 1);
    EXPECT_EQ(vc->fetchGroup()[0]->fileName(), "clip-My Video Part 1 .mp4");
    testsupport::settle();
    EXPECT_EQ(tabs->selectedViewController(), nav);   // the Task tab comes to the front
    EXPECT_EQ(nav->tabBarItem()->badgeValue(), "1");

    tabs->setSelectedIndex(0);
    fnd::NotificationCenter::defaultCenter().post(
        transfer::groupFileEvent, {},
        {{"lsFiles", QVariantList{QVariantMap{{"urlStr", server.url("/m/y/clip.mp4")}, {"fileName", "ignored"}},
                                  QVariantMap{{"urlStr", server.url("/m/y/b.mp3")}}}}});
    // The group adds its two items to the single download's row. Its "ignored" fileName does not
    // name the saved file, which is stored as clip.mp4 in the dated folder.
    ASSERT_EQ(vc->fetchGroup().size(), 3);
    ASSERT_TRUE(testsupport::runUntil([&] { return allEnded(); }, 90s));
    testsupport::settle();
    EXPECT_EQ(nav->tabBarItem()->badgeValue(), "");
    EXPECT_EQ(tabs->selectedViewController(), nav);

    const QString first = vc->fetchGroup()[0]->request()->finalFilePath();
    EXPECT_EQ(first, fnd::documentsPath() + "/clip-My Video Part 1 .mp4");
    EXPECT_EQ(sha256sum(first), sum);
    EXPECT_EQ(cell(0, 0)->accessoryType(), ui::AccessoryType::Checkmark);
    EXPECT_EQ(cell(0, 0)->accessoryView(), nullptr);
    // The group went into one dated folder of this year.
    const QStringList dirs = QDir(fnd::documentsPath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(dirs.size(), 1);
    // The folder name is the current year followed by four digits, a dash and six digits, the same
    // shape generateFolderName gave above.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1\\d{4}-\\d{6}$").arg(QDate::currentDate().year()))
                    .match(dirs[0]).hasMatch()) << dirs[0].toStdString();
    EXPECT_EQ(sha256sum(fnd::documentsPath() + '/' + dirs[0] + "/clip.mp4"), sum);
    EXPECT_EQ(sha256sum(fnd::documentsPath() + '/' + dirs[0] + "/b.mp3"), sumB);

    // Tapping a finished row hands the hub an item whose url is the file's path under Documents
    // with a leading slash, and whose src is 99.
    vc->myTableView()->tapRowAtIndexPath({0, 0});
    ASSERT_EQ(hub.played.size(), 1);
    const QVariantMap item = hub.played[0].toMap();
    EXPECT_EQ(item["videoId"].toString(), "clip-My Video Part 1 .mp4");
    EXPECT_EQ(item["url"].toString(), "/clip-My Video Part 1 .mp4");
    EXPECT_EQ(item["src"].toInt(), 99);
}

TEST_F(TaskList, ADuplicateUrlIsRefusedAndStopsTheRestOfAGroup)
{
    server.addRandomFile("d.bin", 600000);
    // The slow path keeps the first transfer running, so the second post of the same URL finds it
    // still in progress.
    const QString url = server.url("/m/slow256/d.bin");
    single(url, "");
    single(url, "");
    EXPECT_EQ(vc->fetchGroup().size(), 1);
    EXPECT_EQ(alertText(), "Infor|Url is being downloaded");
    ui::AlertView::topAlert()->dismissWithClickedButtonIndex_animated(0, false);
    // In the group, the duplicate is the middle entry. Only the entry before it is added, so the
    // list grows from 1 to 2 and /m/w/d.bin is never added.
    fnd::NotificationCenter::defaultCenter().post(
        transfer::groupFileEvent, {},
        {{"lsFiles", QVariantList{QVariantMap{{"urlStr", server.url("/m/z/d.bin")}}, QVariantMap{{"urlStr", url}},
                                  QVariantMap{{"urlStr", server.url("/m/w/d.bin")}}}}});
    EXPECT_EQ(vc->fetchGroup().size(), 2);
    EXPECT_EQ(vc->fetchGroup()[1]->urlStr(), server.url("/m/z/d.bin"));
}

TEST_F(TaskList, EachRowPausesAndResumesItself)
{
    const QString sumA = server.addRandomFile("a.bin", 1200000);
    const QString sumB = server.addRandomFile("b.bin", 1200000);
    single(server.url("/m/slow256/a.bin"), "");
    single(server.url("/m/slow256/b.bin"), "");
    ASSERT_EQ(vc->fetchGroup().size(), 2);
    // Both under way (the slow server takes seconds for each): the taps pause running rows.
    ASSERT_TRUE(testsupport::runUntil([&] {
        for (const auto& info : vc->fetchGroup())
            if (!info->request() || info->request()->totalReceived() <= 0)
                return false;
        return true;
    }, 60s));
    // Tapping row 1 before row 0 checks that each button acts on its own row. The empty badge
    // shows that paused rows are not counted.
    tapRowButton(1);
    tapRowButton(0);
    EXPECT_EQ(vc->fetchGroup()[0]->state(), DownloadInfo::Paused);
    EXPECT_EQ(vc->fetchGroup()[1]->state(), DownloadInfo::Paused);
    testsupport::settle();
    EXPECT_EQ(nav->tabBarItem()->badgeValue(), QString());
    // Two resumes tapped in quick succession: each acts on its own row.
    tapRowButton(1);
    tapRowButton(0);
    for (const auto& info : vc->fetchGroup()) {
        EXPECT_EQ(info->state(), DownloadInfo::Downloading);
        // Each resumed row's new request carries that row's URL, so two resumes tapped together
        // cannot swap.
        EXPECT_EQ(info->request()->urlString(), info->urlStr());
    }
    ASSERT_TRUE(testsupport::runUntil([&] { return allEnded(); }, 60s));
    EXPECT_EQ(sha256sum(vc->fetchGroup()[0]->request()->finalFilePath()), sumA);
    EXPECT_EQ(sha256sum(vc->fetchGroup()[1]->request()->finalFilePath()), sumB);
    // A finished row's button is gone; tapping where it was changes nothing.
    vc->buyButtonTapped(0);
    EXPECT_EQ(vc->fetchGroup()[0]->state(), DownloadInfo::Finished);
}

// A row paused and resumed goes on from what was kept: its percentage never falls back
// below the one shown at the pause, and no byte that reached the disk before the pause
// (of the ranges under way too) is asked for again.
TEST_F(TaskList, AResumedRowGoesOnFromWhatWasKept)
{
    // 4 MiB. The pause comes after more than two fifths have arrived.
    constexpr qint64 size = 4 << 20;
    const QString sum = server.addRandomFile("r.bin", size);
    single(server.url("/m/slow256/r.bin"), "");
    ASSERT_EQ(vc->fetchGroup().size(), 1);
    const auto info = vc->fetchGroup()[0];
    ASSERT_TRUE(testsupport::runUntil([&] { return info->request()->totalReceived() > size * 2 / 5; }, 90s));
    tapRowButton(0);
    ASSERT_EQ(info->state(), DownloadInfo::Paused);
    RavelDownloadManager* paused = info->request();
    // Waiting for the paused job to finish fixes the kept byte count. asked marks how many
    // requests came before the resume, so only the resume's requests are counted.
    ASSERT_TRUE(testsupport::runUntil([&] { return paused->job()->isFinished(); }));
    testsupport::settle();
    const QString atPause = info->myProgress();
    const qint64 kept = paused->totalReceived();
    const qsizetype asked = server.requests().size();

    tapRowButton(0);
    ASSERT_EQ(info->state(), DownloadInfo::Downloading);
    RavelDownloadManager* resumed = info->request();
    // Resuming makes a new request object.
    ASSERT_NE(resumed, paused);
    QStringList shown;
    // Records the shown percentage at each progress update whose total is known.
    resumed->job()->onProgress(resumed, [&](const fnd::JobProgress& p) {
        if (p.total > 0)
            shown << info->myProgress();
    });
    ASSERT_TRUE(testsupport::runUntil([&] { return allEnded(); }, 90s));
    ASSERT_EQ(info->state(), DownloadInfo::Finished) << info->errorText().toStdString();
    EXPECT_EQ(sha256sum(resumed->finalFilePath()), sum);
    ASSERT_FALSE(shown.isEmpty());
    // The progress text ends in "%", and chopped(1) strips it. For example, "41.20%" compares as
    // 41.20.
    EXPECT_GE(shown.first().chopped(1).toDouble(), atPause.chopped(1).toDouble())
        << "at the pause " << atPause.toStdString() << ", then " << shown.join(' ').toStdString();
    // The bytes asked again (a range retried counts once).
    std::vector<std::pair<qint64, qint64>> ranges;
    for (qsizetype i = asked; i < server.requests().size(); ++i) {
        // A Range header such as "bytes=a-b" splits into a and b. The end is inclusive, so it
        // becomes b+1 for a half-open range.
        const QStringList range = server.requests()[i].value("range").toString().section('=', 1).split('-');
        if (range.size() == 2)
            ranges.emplace_back(range[0].toLongLong(), range[1].toLongLong() + 1);
    }
    std::sort(ranges.begin(), ranges.end());
    qint64 again = 0, reached = 0;
    // Sweeping the sorted ranges counts only the bytes beyond those already covered. For example,
    // [0,100) and [50,150) count 100 + 50 = 150.
    for (const auto& [from, to] : ranges) {
        again += std::max<qint64>(0, to - std::max(from, reached));
        reached = std::max(reached, to);
    }
    // Asking again for exactly size minus kept means no kept byte was fetched twice and no missing
    // byte was skipped.
    EXPECT_EQ(again, size - kept);
}

// A finished download whose file is being written out to a slow stick (its FUSE daemon
// stopped once the file is under its name, before its working data goes) says it is
// finishing, and Pause and Resume pressed on its row meanwhile wait for it: once the stick
// answers, the row is Finished with one file there, and no hidden working path is shown.
TEST_F(TaskList, PauseAndResumeWhileTheFileIsWrittenToAStickWaitForIt)
{
    testsupport::LinklessDisk stick(32);
    ASSERT_FALSE(stick.path().isEmpty()) << "an exFAT disk must be mountable for this test: "
                                         << stick.why().toStdString();
    const QString usb = fnd::documentsPath() + "/usb";
    ASSERT_TRUE(stick.showAt(usb));
    const QString sum = server.addRandomFile("w.bin", 2 << 20);
    std::atomic_bool stalling{false}, stalled{false};
    // The first "written" step stalls the stick, and the exchange makes later steps leave it
    // alone. Atomic flags let the wait loop read them whatever thread the watch runs on.
    SegmentPlacer::setStepWatch([&](const QString& step, int) {
        if (step == QLatin1String("written") && !stalling.exchange(true)) {
            EXPECT_TRUE(stick.stall());
            stalled = true;
        }
    });
    // The guard clears the watch on every exit, including an ASSERT's early return, so the lambda
    // never runs after its captured locals are gone.
    struct Unwatch {
        ~Unwatch() { SegmentPlacer::setStepWatch(nullptr); }
    } unwatch;
    tabs->setSelectedIndex(1);
    single(server.url("/m/x/w.bin"), "", "usb");
    ASSERT_EQ(vc->fetchGroup().size(), 1);
    const auto info = vc->fetchGroup()[0];
    // The working folder is the parent of the download path. It must be gone once the row is
    // Finished.
    const QString work = QFileInfo(info->request()->downloadDestinationPath()).path();
    ASSERT_TRUE(testsupport::runUntil([&] { return stalled.load(); }, 90s));
    auto shownSays = [](const QString& part) {
        for (const QString& t : journey::shownTexts())
            if (t.contains(part))
                return true;
        return false;
    };
    EXPECT_TRUE(testsupport::runUntil([&] { return shownSays("Finishing"); }))
        << journey::shownTexts().join(" | ").toStdString();

    // Pause, then whatever the row's button offers next (a resume, were the pause taken).
    ASSERT_TRUE(journey::click("resource-dl.bundle/pause"));
    ui::TableViewCell* row = journey::cellOf("w.bin");
    ASSERT_NE(row, nullptr) << journey::shownTexts().join(" | ").toStdString();
    ASSERT_NE(row->accessoryView(), nullptr);
    ASSERT_TRUE(journey::click(journey::targetOf(row->accessoryView(), "the row's button")));
    // Both taps land while the file is still being written, and the row still says it is
    // finishing.
    EXPECT_TRUE(shownSays("Finishing")) << journey::shownTexts().join(" | ").toStdString();
    stick.resume();

    ASSERT_TRUE(testsupport::runUntil([&] { return allEnded(); }, 90s));
    EXPECT_EQ(info->state(), DownloadInfo::Finished) << info->errorText().toStdString();
    EXPECT_TRUE(testsupport::runUntil([&] {
        ui::TableViewCell* c = journey::cellOf("w.bin");
        return c && c->accessoryType() == ui::AccessoryType::Checkmark;
    })) << journey::shownTexts().join(" | ").toStdString();
    // Only w.bin is in the folder, hidden entries included, so no working file is left on the
    // stick.
    EXPECT_EQ(QDir(usb).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"w.bin"});
    EXPECT_EQ(sha256sum(usb + "/w.bin"), sum);
    testsupport::settle();
    const QString shown = journey::shownTexts().join(" | ") + " | " + alertText();
    // No shown text or alert mentions the caches path or the partial data file.
    EXPECT_FALSE(shown.contains(fnd::cachesPath()) || shown.contains("data.part")) << shown.toStdString();
    EXPECT_TRUE(ui::AlertView::visibleAlerts().isEmpty()) << alertText().toStdString();
    EXPECT_TRUE(testsupport::runUntil([&] { return !QFileInfo::exists(work); })) << work.toStdString();
}

TEST_F(TaskList, FailuresAreShownNotCheckmarked)
{
    single(server.url("/m/x/missing.bin"), "");
    ASSERT_TRUE(testsupport::runUntil([&] { return allEnded(); }, 90s));
    // The error alert names the missing file. The row then says "Failed:" and gets no check mark.
    EXPECT_TRUE(alertText().startsWith("Error|Can not download file:missing.bin,")) << alertText().toStdString();
    ui::AlertView::topAlert()->dismissWithClickedButtonIndex_animated(0, false);
    EXPECT_TRUE(cell(0, 0)->detailTextLabel()->text().startsWith("Failed:"));
    EXPECT_NE(cell(0, 0)->accessoryType(), ui::AccessoryType::Checkmark);

    // A move that cannot happen (the destination is a file) is a failure too.
    server.addRandomFile("m.bin", 5000);
    // A plain file named Sub stands where the destination folder is expected, so the move fails
    // and no copy appears in the Documents root either.
    testsupport::writeFile(fnd::documentsPath() + "/Sub", "a file, not a folder");
    single(server.url("/m/x/m.bin"), "m.bin", "Sub");
    ASSERT_TRUE(testsupport::runUntil([&] { return allEnded(); }, 90s));
    EXPECT_NE(vc->fetchGroup()[1]->state(), DownloadInfo::Finished);
    EXPECT_TRUE(cell(0, 1)->detailTextLabel()->text().startsWith("Failed:"));
    EXPECT_FALSE(QFileInfo::exists(fnd::documentsPath() + "/m.bin"));
}

TEST_F(TaskList, UnknownSizeShowsTheReceivedSizeAndTheTableRedrawsAtAFewHertz)
{
    server.addRandomFile("u.bin", 300000);
    server.addRandomFile("s.bin", 1000000);
    // The nolen path sends no length, so the row shows the bytes received: 300000 / 1024 is
    // 292.97, shown as "293.0 KB". The row with a known length shows a percentage instead.
    single(server.url("/m/nolen/u.bin"), "");
    single(server.url("/m/slow512/s.bin"), "");
    const int before = vc->reloadCount();
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(testsupport::runUntil([&] { return allEnded(); }, 90s));
    const qint64 ms = t.elapsed();
    EXPECT_EQ(vc->fetchGroup()[0]->myProgress(), "293.0 KB");
    EXPECT_EQ(vc->fetchGroup()[1]->myProgress(), "100.00%");
    // Timed redraws plus one per finish, not one per chunk.
    EXPECT_LE(vc->reloadCount() - before, ms / DownloadViewController::kReloadMs + 6);
    // Speed samples are at least 250 ms apart.
    const auto& q = vc->fetchGroup()[1]->speedCalculator().queue();
    // Consecutive speed samples must be at least kSampleMs apart.
    for (int i = 1; i < q.size(); ++i)
        EXPECT_GE(q[i - 1].timeStamp.msecsTo(q[i].timeStamp), DownloadViewController::kSampleMs);
}

TEST_F(TaskList, ClearKeepsOnlyRunningTransfers)
{
    server.addRandomFile("c1.bin", 3000);
    server.addRandomFile("c2.bin", 2000000);
    server.addRandomFile("c3.bin", 2000000);
    single(server.url("/m/x/c1.bin"), "");
    ASSERT_TRUE(testsupport::runUntil([&] { return allEnded(); }, 90s));
    single(server.url("/m/slow128/c2.bin"), "");
    single(server.url("/m/slow128/c3.bin"), "");
    tapRowButton(2);  // paused
    // c1 has finished, c2 is running and c3 is paused. Clear removes both ended and paused rows
    // and keeps only c2.
    vc->clearHistory();
    ASSERT_EQ(vc->fetchGroup().size(), 1);
    EXPECT_EQ(vc->fetchGroup()[0]->fileName(), "c2.bin");
}

TEST_F(TaskList, WifiSwitchShowsTheAddressOrWhyItDidNotStart)
{
    tabs->setSelectedIndex(1);
    // The Wi-Fi section (2) has no row until the switch turns the server on.
    EXPECT_EQ(vc->tableView_numberOfRowsInSection(vc->myTableView(), 2), 0);
    vc->wifiButton()->trigger();
    EXPECT_TRUE(wifi->running);
    ASSERT_EQ(vc->tableView_numberOfRowsInSection(vc->myTableView(), 2), 1);
    EXPECT_EQ(cell(2, 0)->textLabel()->text(), "Enter this url on Computer Browser");
    EXPECT_EQ(cell(2, 0)->detailTextLabel()->text(), "http://192.0.2.7:8080/?key=abc");
    // A minimised window leaves the server running.
    ui::Application::shared().enterBackground();
    EXPECT_TRUE(wifi->running);
    ui::Application::shared().enterForeground();
    vc->wifiButton()->trigger();
    EXPECT_FALSE(wifi->running);
    EXPECT_EQ(vc->tableView_numberOfRowsInSection(vc->myTableView(), 2), 0);

    // A Wi-Fi request posted while tab 0 is selected brings Task forward. enableWIFI still reads
    // true when start fails, and the row shows the failure text in place of the address.
    wifi->failStart = true;
    tabs->setSelectedIndex(0);
    fnd::NotificationCenter::defaultCenter().post(transfer::wifiFileEvent);
    EXPECT_EQ(tabs->selectedViewController(), nav);
    EXPECT_TRUE(vc->enableWIFI());
    EXPECT_EQ(cell(2, 0)->detailTextLabel()->text(), "Port 8080 is taken and no other port is free");
}

TEST_F(TaskList, WifiUploadReportsFromTheServerThreadBecomeRows)
{
    const QString path = fnd::documentsPath() + "/up.mp4";
    const QStringList before = SoundManager::sharedManager().requestedSounds();
    // Reports posted from another thread still become one row. 10000 bytes show as "9.8 KB", and
    // the finished upload requests one sound.
    std::thread poster([&] {
        for (qint64 n : {0, 1000, 5000, 10000})
            fnd::NotificationCenter::defaultCenter().post(
                transfer::fileUpload, {}, {{"filePath", path}, {"upload", n}, {"length", qint64(10000)}});
    });
    poster.join();
    ASSERT_TRUE(testsupport::runUntil([&] { return !vc->lsFileUpload().isEmpty() && vc->lsFileUpload()[0]->done == "YES"; }));
    ASSERT_EQ(vc->lsFileUpload().size(), 1);
    EXPECT_EQ(cell(1, 0)->textLabel()->text(), "up.mp4");
    EXPECT_TRUE(cell(1, 0)->detailTextLabel()->text().startsWith("9.8 KB/9.8 KB")) << cell(1, 0)->detailTextLabel()->text().toStdString();
    EXPECT_EQ(SoundManager::sharedManager().requestedSounds().size(), before.size() + 1);
    // A file is put at the upload path so the row tap can play it by its Documents-relative url.
    testsupport::writeFile(path, "partial");
    vc->myTableView()->tapRowAtIndexPath({1, 0});
    ASSERT_EQ(hub.played.size(), 1);
    EXPECT_EQ(hub.played[0].toMap()["url"].toString(), "/up.mp4");
}

TEST_F(TaskList, CloudUploadRowsFollowTheirStore)
{
    const QString file = testsupport::writeFile(fnd::documentsPath() + "/c.mov", QByteArray(4096, 'c'));
    // Two jobs on the same file make two rows in section 3.
    auto a = std::make_shared<FakeCloud>(4096), b = std::make_shared<FakeCloud>(4096);
    for (auto& s : {a, b})
        fnd::NotificationCenter::defaultCenter().post(
            transfer::cloudUploadEvent, QVariantMap{{"job", QVariant::fromValue(s->job)}, {"localFile", file}});
    ASSERT_EQ(vc->lsFileCloudUpload().size(), 2);
    a->progress(0.5);
    EXPECT_TRUE(testsupport::runUntil(
        [&] { return vc->lsFileCloudUpload()[0]->speedCalculator.textStatus().startsWith("2.0 KB/4.0 KB"); }))
        << vc->lsFileCloudUpload()[0]->speedCalculator.textStatus().toStdString();
    a->succeed();
    ASSERT_TRUE(testsupport::runUntil([&] { return vc->lsFileCloudUpload()[0]->isDone; }));
    EXPECT_EQ(cell(3, 0)->accessoryType(), ui::AccessoryType::Checkmark);
    // Row 1's accessory button cancels job b and removes its row. Clear then drops the finished
    // row of job a.
    auto* cancel = qobject_cast<ui::Button*>(cell(3, 1)->accessoryView());
    ASSERT_NE(cancel, nullptr);
    cancel->sendActionsForControlEvents(ui::TouchUpInside);
    EXPECT_TRUE(b->cancelled);
    EXPECT_EQ(vc->lsFileCloudUpload().size(), 1);
    vc->clearHistory();
    EXPECT_TRUE(vc->lsFileCloudUpload().isEmpty());
}

// A Wi-Fi upload that was not stored ends its row as a failure; one stored under another
// name than first reported moves its row to that name.
TEST_F(TaskList, WifiUploadRowsEndOnFailureAndFollowTheStoredName)
{
    const QString a = fnd::documentsPath() + "/a.bin", b = fnd::documentsPath() + "/b.bin";
    auto post = [](const QVariantMap& m) { fnd::NotificationCenter::defaultCenter().post(transfer::fileUpload, {}, m); };
    // a.bin ends with an error; b.bin is stored as b-1.bin. The list is oldest first and the table
    // newest first, so list item 0 is table row 1.
    post({{"filePath", a}, {"upload", qint64(0)}, {"length", qint64(100)}});
    post({{"filePath", a}, {"upload", qint64(40)}, {"length", qint64(100)}});
    post({{"filePath", a}, {"upload", qint64(40)}, {"length", qint64(100)}, {"error", "No space left on device"}});
    post({{"filePath", b}, {"upload", qint64(0)}, {"length", qint64(100)}});
    post({{"filePath", b}, {"upload", qint64(100)}, {"length", qint64(100)}, {"storedPath", fnd::documentsPath() + "/b-1.bin"}});
    ASSERT_TRUE(testsupport::runUntil([&] { return vc->lsFileUpload().size() == 2 && vc->lsFileUpload()[1]->done == "YES"; }));
    EXPECT_EQ(vc->lsFileUpload()[0]->error, "No space left on device");
    EXPECT_NE(vc->lsFileUpload()[0]->done, "YES");
    EXPECT_EQ(cell(1, 1)->detailTextLabel()->text(), "Failed: No space left on device");
    EXPECT_EQ(vc->lsFileUpload()[1]->filePath, fnd::documentsPath() + "/b-1.bin");
    EXPECT_EQ(cell(1, 0)->textLabel()->text(), "b-1.bin");
    // The same name uploaded again later is a row of its own.
    post({{"filePath", a}, {"upload", qint64(0)}, {"length", qint64(10)}});
    ASSERT_TRUE(testsupport::runUntil([&] { return vc->lsFileUpload().size() == 3; }));
    EXPECT_TRUE(vc->lsFileUpload()[2]->error.isEmpty());
}

// A stored upload gets its check mark and its file's own size; "Clear" drops the ended
// uploads (stored or failed) and keeps the one still running.
TEST_F(TaskList, EndedWifiUploadsAreCheckedAndCleared)
{
    const QString d = fnd::documentsPath();
    auto post = [](const QVariantMap& m) { fnd::NotificationCenter::defaultCenter().post(transfer::fileUpload, {}, m); };
    // Two files of one form (request body 400 bytes): the first is 18 bytes.
    post({{"filePath", d + "/a.txt"}, {"upload", qint64(0)}, {"length", qint64(400)}});
    // The final report gives upload equal to length (18/18), so a.txt is done. f.bin ends with an
    // error, and run.bin never finishes.
    post({{"filePath", d + "/a.txt"}, {"upload", qint64(18)}, {"length", qint64(400)}});
    post({{"filePath", d + "/a.txt"}, {"upload", qint64(18)}, {"length", qint64(18)}});
    post({{"filePath", d + "/f.bin"}, {"upload", qint64(0)}, {"length", qint64(100)}});
    post({{"filePath", d + "/f.bin"}, {"upload", qint64(5)}, {"length", qint64(100)}, {"error", "Input/output error"}});
    post({{"filePath", d + "/run.bin"}, {"upload", qint64(0)}, {"length", qint64(100)}});
    ASSERT_TRUE(testsupport::runUntil([&] { return vc->lsFileUpload().size() == 3; }));
    // Newest first: run.bin, f.bin, a.txt.
    EXPECT_EQ(cell(1, 2)->textLabel()->text(), "a.txt");
    EXPECT_EQ(cell(1, 2)->accessoryType(), ui::AccessoryType::Checkmark);
    EXPECT_TRUE(cell(1, 2)->detailTextLabel()->text().startsWith("18 bytes/18 bytes")) << cell(1, 2)->detailTextLabel()->text().toStdString();
    EXPECT_NE(cell(1, 1)->accessoryType(), ui::AccessoryType::Checkmark);
    EXPECT_NE(cell(1, 0)->accessoryType(), ui::AccessoryType::Checkmark);

    tabs->setSelectedIndex(1);
    // Clicks the Clear button on screen. It keeps only run.bin, the upload still running.
    ASSERT_TRUE(journey::click("Clear"));
    ASSERT_EQ(vc->lsFileUpload().size(), 1);
    EXPECT_EQ(vc->lsFileUpload()[0]->filePath, d + "/run.bin");
    EXPECT_EQ(cell(1, 0)->textLabel()->text(), "run.bin");
}

// Clear drops a failed download together with its partial data.
TEST_F(TaskList, ClearingAFailedDownloadFreesItsWorkingFiles)
{
    server.addRandomFile("f.bin", 3000000);
    single(server.url("/m/slow256,fail5/f.bin"), "");
    ASSERT_TRUE(testsupport::runUntil([&] { return !vc->fetchGroup().isEmpty() && vc->fetchGroup()[0]->request(); }));
    RavelDownloadManager* r = vc->fetchGroup()[0]->request();
    r->setRetryCount(1);   // the injected failure ends it
    // The working folder must outlive the failure and go once Clear drops the row.
    const QString work = QFileInfo(r->downloadDestinationPath()).path();
    ASSERT_TRUE(testsupport::runUntil([&] { return allEnded(); }, 90s));
    ASSERT_TRUE(r->isFailed());
    ui::AlertView::topAlert()->dismissWithClickedButtonIndex_animated(0, false);
    ASSERT_TRUE(QFileInfo(work).isDir());
    vc->clearHistory();
    EXPECT_TRUE(vc->fetchGroup().isEmpty());
    EXPECT_TRUE(testsupport::runUntil([&] { return !QFileInfo::exists(work); })) << work.toStdString();
}

// The machine stays awake while a download or a Wi-Fi upload runs, and only then.
TEST_F(TaskList, TransfersHoldTheIdleInhibitor)
{
    auto& idle = sys::IdleInhibitor::shared();
    EXPECT_FALSE(idle.isHeldBy(vc));
    server.addRandomFile("i.bin", 600000);
    single(server.url("/m/slow512/i.bin"), "");
    // The inhibitor is held as soon as the download is posted and released once it ends. An upload
    // report at 0/10 takes it again, and 10/10 releases it.
    EXPECT_TRUE(idle.isHeldBy(vc));
    ASSERT_TRUE(testsupport::runUntil([&] { return allEnded(); }, 90s));
    EXPECT_FALSE(idle.isHeldBy(vc));
    const QString path = fnd::documentsPath() + "/w.bin";
    fnd::NotificationCenter::defaultCenter().post(transfer::fileUpload, {},
                                                  {{"filePath", path}, {"upload", qint64(0)}, {"length", qint64(10)}});
    ASSERT_TRUE(testsupport::runUntil([&] { return idle.isHeldBy(vc); }));
    fnd::NotificationCenter::defaultCenter().post(transfer::fileUpload, {},
                                                  {{"filePath", path}, {"upload", qint64(10)}, {"length", qint64(10)}});
    EXPECT_TRUE(testsupport::runUntil([&] { return !idle.isHeldBy(vc); }));
}

namespace {

// The string holds one character of each UTF-8 width, 1 to 4 bytes, indexed by width minus 1. The
// u32string provides the NUL-terminated UCS-4 that fromUcs4 reads.
QString ofWidth(int width) { return QString::fromUcs4(std::u32string{U"n\u00E9\u20AC\U0001F600"[width - 1]}.c_str()); }

// How many files Python finds in `folder`, how many of their names are not UTF-8 of at most
// 255 bytes, and how many do not hold the bytes of sha256 `sum`.
QByteArray pythonCheckNames(const QString& folder, const QString& sum)
{
    // Names are read as bytes so that a name that is not UTF-8 can be counted rather than raise an
    // error. The script prints three counts, separated by spaces.
    const auto r = testsupport::python(R"(
import hashlib, os, sys
folder, sum = sys.argv[1].encode(), sys.argv[2]
names = [n for n in os.listdir(folder) if os.path.isfile(os.path.join(folder, n))]
def bad(n):
    try:
        n.decode("utf-8", "strict")
    except UnicodeDecodeError:
        return True
    return len(n) > 255
wrong = [n for n in names if hashlib.sha256(open(os.path.join(folder, n), "rb").read()).hexdigest() != sum]
print(len(names), len([n for n in names if bad(n)]), len(wrong))
)",
                                       {folder, sum});
    EXPECT_TRUE(r.ok()) << r.err.constData();
    return r.out.trimmed();
}

} // namespace

// A page title of 1- to 4-byte characters makes a download name around 255 bytes and past
// it: each is downloaded twice from the loopback server, and both copies are stored whole
// under names of whole characters (the second numbered), as Python reads them back.
TEST_F(TaskList, NamesPast255BytesOfEveryCharacterWidthDownloadTwice)
{
    const QString sum = server.addRandomFile("clip.mp4", 60000);
    QStringList titles;
    for (int width = 1; width <= 4; ++width)
        for (int bytes : {255, 256, 300})   // the name: "clip-" + title + ".mp4"
            titles << ofWidth(width).repeated((bytes - 9) / width + (bytes > 255 ? 1 : 0));
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < titles.size(); ++i)
            single(server.url(QStringLiteral("/m/x/clip.mp4?%1-%2").arg(round).arg(i)), titles[i]);
        ASSERT_TRUE(testsupport::runUntil([&] { return allEnded(); }, 180s));
    }
    ASSERT_EQ(vc->fetchGroup().size(), 2 * titles.size());
    for (const auto& info : vc->fetchGroup())
        EXPECT_EQ(info->state(), DownloadInfo::Finished) << info->errorText().toStdString();
    // 4 widths times 3 sizes is 12 titles, so 24 files with no bad name and no wrong content.
    EXPECT_EQ(pythonCheckNames(fnd::documentsPath(), sum), QByteArray::number(2 * titles.size()) + " 0 0");
}

// Names around 255 bytes of every character width, and legal names whose extension takes
// nearly all of them, uploaded twice each with curl to the real server on loopback: every
// copy is stored, under a name the disk takes, and its Task row ends done.
TEST_F(TaskList, WifiUploadsOfNamesAround255BytesAreStoredTwice)
{
    // A real server on loopback, with port 0 so the system picks a free port. Its connections are
    // DAHTTPConnection, and it serves Documents.
    HTTPServer http;
    http.setDocumentRoot(fnd::documentsPath());
    http.setInterface("127.0.0.1");
    http.setPort(0);
    http.setConnectionClass(&DAHTTPConnection::create);
    ASSERT_TRUE(http.start());
    const QString src = testsupport::writeFile(testsupport::makeTempDir("up") + "/payload", QByteArray(5000, 'p'));
    const QString sum = sha256sum(src);
    QStringList names;
    for (int width = 1; width <= 4; ++width)
        for (int bytes : {254, 255, 256, 300})   // with ".bin"
            names << ofWidth(width).repeated((bytes - 4) / width + (bytes > 255 ? 1 : 0)) + ".bin";
    // "a." and the extension make names of 214, 215, 252 and 255 bytes. The next line makes 2 + 63
    // * 4 = 254 bytes.
    for (int ext : {212, 213, 250, 253})
        names << "a." + QString(ext, 'x');
    names << "a." + ofWidth(4).repeated(63);
    for (int round = 0; round < 2; ++round)
        for (const QString& name : names) {
            const auto r = testsupport::run(
                "curl", {"-sS", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "60", "-b",
                         "rbkey=" + QString::fromLatin1(http.accessKey()), "-F", "file=@" + src + ";filename=" + name,
                         QStringLiteral("http://127.0.0.1:%1/UPLOAD.action").arg(http.listeningPort())});
            EXPECT_EQ(r.out, "200") << name.toUtf8().size() << " bytes: " << r.err.constData();
        }
    auto rowsEnded = [&] {
        if (vc->lsFileUpload().size() != 2 * names.size())
            return false;
        for (const auto& row : vc->lsFileUpload())
            if (row->done != "YES" && row->error.isEmpty())
                return false;
        return true;
    };
    EXPECT_TRUE(testsupport::runUntil(rowsEnded, 60s)) << vc->lsFileUpload().size();
    for (const auto& row : vc->lsFileUpload()) {
        EXPECT_EQ(row->done, "YES") << row->filePath.toUtf8().size() << " bytes: " << row->error.toStdString();
        EXPECT_TRUE(row->error.isEmpty()) << row->error.toStdString();
    }
    // The rows on screen say so too (only those are made).
    tabs->setSelectedIndex(1);
    int shown = 0;
    for (int i = 0; i < vc->tableView_numberOfRowsInSection(vc->myTableView(), 1); ++i)
        if (ui::TableViewCell* c = cell(1, i)) {
            ++shown;
            EXPECT_EQ(c->accessoryType(), ui::AccessoryType::Checkmark) << c->detailTextLabel()->text().toStdString();
        }
    EXPECT_GT(shown, 0);
    // The server stops before Python reads the folder. 16 + 4 + 1 names uploaded twice give 42
    // files.
    http.stop();
    EXPECT_EQ(pythonCheckNames(fnd::documentsPath(), sum), QByteArray::number(2 * names.size()) + " 0 0");
}
