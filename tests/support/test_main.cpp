// Test main for every test program: a Qt application on the offscreen platform, and a
// fresh REELBOX_HOME for each test case.
#include "platform/foundation/Resources.h"
#include "platform/foundation/WorkPool.h"
#include "platform/ui/AlertView.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <string>

namespace {

class FreshHome : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override
    {
        dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/reelbox-test-XXXXXX");
        qputenv("REELBOX_HOME", dir_->path().toLocal8Bit());
    }
    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        if (info.result() && info.result()->Failed() && qEnvironmentVariableIsSet("REELBOX_KEEP_FAILED"))
            dir_->setAutoRemove(false);
        dir_.reset();
    }

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

// A picture, sound or page that the program asks for by name and does not have shows as
// nothing: any test during which that happens fails, naming what was missing. A test that
// asks for an absent name on purpose says so with fnd::ExpectMissingResources.
class NoMissingResources : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { fnd::takeMissingResources(); }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        const QStringList missing = fnd::takeMissingResources();
        if (!missing.isEmpty())
            ADD_FAILURE() << "resources asked for and not found: \"" << missing.join("\", \"").toStdString() << "\"";
    }
};

// An alert a test left on screen or waiting for its turn would show in the next test: the
// dismissals in a test's own teardown bring waiting alerts up in turn, and an alert goes
// with the window it is on only after the next one was queued behind it.
class NoAlertOutlivesItsTest : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        for (ui::AlertView* a : ui::AlertView::waitingAlerts())
            delete a;
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            delete a;
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Offscreen, with a screen large enough for the tablet's window.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qgetenv("QT_QPA_PLATFORM") == "offscreen")
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(testsupport::offscreenConfig()));
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Reelbox");
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshHome);
    ::testing::UnitTest::GetInstance()->listeners().Append(new NoAlertOutlivesItsTest);
    // Appended after the printer, so its end runs first and the printed verdict includes it.
    ::testing::UnitTest::GetInstance()->listeners().Append(new NoMissingResources);
    const int result = RUN_ALL_TESTS();
    // A test may end while a worker still paints for it; none may outlive the application.
    fnd::WorkPool::shared().waitUntilIdle();
    // A filter that matches nothing would pass in silence (the tests it named moved to
    // another program, or were renamed): a run that was asked for some tests runs some.
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    const std::string filter = GTEST_FLAG_GET(filter);
    if (!GTEST_FLAG_GET(list_tests) && filter != "*" && unit.test_to_run_count() == 0) {
        std::fprintf(stderr, "The filter \"%s\" ran no test of %s (%d tests in it)\n", filter.c_str(),
                     argc > 0 ? argv[0] : "this program", unit.total_test_count());
        return 1;
    }
    return result;
}
