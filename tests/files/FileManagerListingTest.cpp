// The file manager's listing: it runs off the GUI thread, and late results are dropped.
#include "tests/files/FakeCloudDataSource.h"
#include "tests/files/ScreenHost.h"
#include "tests/support/HoldWork.h"

#include "platform/ui/AlertView.h"
#include "shell/FileUtils.h"

#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>

using filestest::ScreenHost;
using namespace testsupport;

namespace {

// `folders` folders of `files` small files each under dir.
void makeTree(const QString& dir, int folders, int files)
{
    for (int f = 0; f < folders; ++f) {
        const QByteArray sub = QFile::encodeName(dir + QStringLiteral("/folder%1").arg(f, 3, 10, QLatin1Char('0')));
        ASSERT_EQ(::mkdir(sub.constData(), 0755), 0);
        for (int i = 0; i < files; ++i) {
            const QByteArray p = sub + "/file" + QByteArray::number(i) + ".txt";
            const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, "0123456789", size_t(1 + i % 10)), ssize_t(1 + i % 10));
            ::close(fd);
        }
    }
}

} // namespace

// The walk of a large tree for folder sizes never holds the GUI thread: a timer keeps
// firing while the listing runs, and the progress indicator is up all that time.
TEST(FileManagerListing, FolderSizesOfALargeTreeKeepTheEventLoopTurning)
{
    QDir().mkpath(fnd::documentsPath());
    makeTree(fnd::documentsPath(), 200, 250);
    ScreenHost host(ScreenHost::documents());
    ASSERT_EQ(host.fm->items().size(), 200);
    const qint64 expected = host.fm->items().first().toMap().value(FileRecord::size).toLongLong();

    int ticks = 0, ticksWithIndicator = 0;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!host.fm->isListing())
            return;
        ++ticks;
        if (host.fm->hud())
            ++ticksWithIndicator;
    });
    timer.start();
    // The walk is held once under way, so that the loop's turns are counted while it runs
    // however fast the disk answers.
    std::optional<testsupport::HoldWork> hold(std::in_place, QStringLiteral("entries"));
    host.fm->makeSomethingDidFinishReloadData();
    EXPECT_TRUE(host.fm->isListing());
    ASSERT_TRUE(runUntil([&] { return hold->arrived() > 0 && ticks >= 3; }, std::chrono::seconds(60)));
    hold.reset();
    ASSERT_TRUE(runUntil([&] { return !host.fm->isListing(); }, std::chrono::seconds(60)));
    timer.stop();
    EXPECT_GE(ticks, 3);
    EXPECT_EQ(ticksWithIndicator, ticks);
    EXPECT_EQ(host.fm->hud(), nullptr);
    ASSERT_EQ(host.fm->items().size(), 200);
    EXPECT_EQ(host.fm->items().first().toMap().value(FileRecord::size).toLongLong(), expected);
    EXPECT_EQ(expected, FileUtils::fileSize(fnd::documentsPath() + "/folder000"));
}

// A result that arrives after a newer listing was asked for is not shown, even when it
// arrives last or carries an error; a result for a screen that is gone is dropped.
TEST(FileManagerListing, LateResultsAreDropped)
{
    auto state = std::make_shared<FakeCloudState>();
    FakeCloudDataSource::addFile(*state, "/", "old.txt", "/old.txt");
    FakeCloudDataSource::addFolder(*state, "/", "Sub", "/Sub");
    state->deferListings = true;
    state->listingFails = true;
    ScreenHost host(std::make_unique<FakeCloudDataSource>(state));
    ASSERT_EQ(state->deferredListings.size(), 1);   // the first appearance's listing, failing

    state->listingFails = false;
    state->folders["/"].clear();
    FakeCloudDataSource::addFile(*state, "/", "new.txt", "/new.txt");
    host.fm->getListFiles();
    ASSERT_EQ(state->deferredListings.size(), 2);
    auto older = state->deferredListings.takeFirst();
    auto newer = state->deferredListings.takeFirst();
    newer();
    EXPECT_FALSE(host.fm->isListing());
    older();
    ScreenHost::settle();
    EXPECT_EQ(ScreenHost::names(host.fm->items()), QStringList({"new.txt"}));
    EXPECT_EQ(ui::AlertView::topAlert(), nullptr);
    EXPECT_EQ(host.top(), host.fm.data());

    // A sub-folder screen closed before its listing came back.
    FakeCloudDataSource::addFolder(*state, "/", "Sub", "/Sub");
    host.fm->navigateToPath("/Sub");
    ScreenHost::settle();
    QPointer<FileManagerController> sub = qobject_cast<FileManagerController*>(host.nav->topViewController());
    ASSERT_TRUE(sub);
    ASSERT_NE(sub.data(), host.fm.data());
    ASSERT_EQ(state->deferredListings.size(), 1);
    host.nav->popViewControllerAnimated(false);
    ScreenHost::settle();
    delete sub.data();
    ASSERT_FALSE(sub);
    const int parentListings = int(state->deferredListings.size());
    while (!state->deferredListings.isEmpty())
        state->deferredListings.takeFirst()();
    ScreenHost::settle();
    EXPECT_GE(parentListings, 1);
    EXPECT_EQ(ui::AlertView::topAlert(), nullptr);
}
