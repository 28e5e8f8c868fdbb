// The real program under Xvfb: it starts in a fresh container, settles, and saves a
// picture of its window, which must show the home menu (not a blank window).
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

QString programPath()
{
    // Tests live in <build>/tests, the program in <build>.
    return QDir(QCoreApplication::applicationDirPath() + "/..").absoluteFilePath("reelbox");
}

TEST(LaunchEndToEnd, HomeMenuUnderXvfb)
{
    const QString exe = programPath();
    if (!QFileInfo(exe).isExecutable())
        FAIL() << "the program is not built in this build folder: " << exe.toStdString();
    if (QStandardPaths::findExecutable("xvfb-run").isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";

    const QString home = testsupport::makeTempDir("program-home");
    const QString png = testsupport::makeTempDir("shots") + "/home.png";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("REELBOX_HOME", home);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("WAYLAND_DISPLAY");
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("xvfb-run", testsupport::xvfbRunArgs("1024x1100x24") + QStringList{exe, "--screenshot", png});
    ASSERT_TRUE(p.waitForStarted(10000));
    ASSERT_TRUE(p.waitForFinished(90000)) << p.readAll().toStdString();
    ASSERT_EQ(p.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(p.exitCode(), 0) << p.readAll().toStdString();

    const QImage shot(png);
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(375, 667));   // the phone profile
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2)
            colours.insert(shot.pixel(x, y) & 0xffffff);
    EXPECT_GE(colours.size(), 8) << "the window looks blank";

    // The launch made its folders in the container it was given.
    EXPECT_TRUE(QFileInfo(home + "/Documents/Video").isDir());
    EXPECT_TRUE(QFileInfo(home + "/Documents/Record").isDir());
}

TEST(LaunchEndToEnd, SecondStartHandsItsURLToTheRunningProgram)
{
    const QString exe = programPath();
    if (!QFileInfo(exe).isExecutable())
        FAIL() << "the program is not built in this build folder: " << exe.toStdString();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("REELBOX_HOME", testsupport::makeTempDir("program-home"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(exe, {});
    ASSERT_TRUE(first.waitForStarted(10000));
    QByteArray firstLog;
    // The launch logs the Documents folder once it runs, after the instance was claimed.
    ASSERT_TRUE(testsupport::runUntil([&] {
        first.waitForReadyRead(50);
        firstLog += first.readAllStandardError();
        return firstLog.contains("/Documents");
    }, std::chrono::seconds(30)));

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(exe, {"db-test://1/connect?oauth_token=SECRET"});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(testsupport::runUntil([&] {
        first.waitForReadyRead(50);
        firstLog += first.readAllStandardError();
        return firstLog.contains("openURL:db-test://");
    }, std::chrono::seconds(10))) << firstLog.toStdString();
    // The redirect's query (a sign-in secret) never reaches the log.
    EXPECT_FALSE(firstLog.contains("SECRET"));
    EXPECT_EQ(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished(10000);
}

} // namespace
