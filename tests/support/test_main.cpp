// Test main for every test program: a Qt application on the offscreen platform, and a
// fresh REELBOX_HOME for each test case.
#include "platform/foundation/WorkPool.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <memory>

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

} // namespace

int main(int argc, char** argv)
{
    // Offscreen, with a screen large enough for the tablet's window.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qgetenv("QT_QPA_PLATFORM") == "offscreen")
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" REELBOX_OFFSCREEN_CONFIG);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Reelbox");
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshHome);
    const int result = RUN_ALL_TESTS();
    // A test may end while a worker still paints for it; none may outlive the application.
    fnd::WorkPool::shared().waitUntilIdle();
    return result;
}
