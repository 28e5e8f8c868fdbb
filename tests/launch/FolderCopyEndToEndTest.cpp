// The real program copies a folder onto a USB disk (exFAT through FUSE, linked into
// Documents) through "File", a row's "Move" and the chooser's "Copy", and is stopped half-way:
// its window closed, a termination signal (a logout), or killed outright. Whatever stops it,
// no half-copied folder shows under a name of its own on the disk: a quit stops the copy at
// once and takes away what it made, and what a kill left (hidden) is taken by the next start.
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

QString buildDir() { return QDir(QCoreApplication::applicationDirPath() + "/..").absolutePath(); }

constexpr int kPhotos = 2000;

// The names in a folder as Python lists them (hidden ones included), sorted.
QStringList namesIn(const QString& dir)
{
    const auto r = testsupport::python("import os, sys\nprint('\\n'.join(sorted(os.listdir(sys.argv[1]))))", {dir});
    EXPECT_TRUE(r.ok()) << r.err.constData();
    return QString::fromUtf8(r.out).trimmed().split('\n', Qt::SkipEmptyParts);
}

// Whether a copy of the photos is whole: every file there with its bytes, as Python reads them.
bool wholeCopy(const QString& dir)
{
    const auto r = testsupport::python(R"PY(
import os, sys
d = sys.argv[1]
names = sorted(os.listdir(d))
ok = len(names) == int(sys.argv[2]) and all(open(os.path.join(d, n), 'rb').read() == n.encode() * 512 for n in names)
print('whole' if ok else 'partial: %d files' % len(names))
)PY",
                                       {dir, QString::number(kPhotos)});
    return r.ok() && r.out.trimmed() == "whole";
}

class FolderCopyStopped : public ::testing::TestWithParam<const char*> {};

TEST_P(FolderCopyStopped, LeavesNoHalfCopiedFolderUnderAName)
{
    const QByteArray how = GetParam();
    const QString exe = buildDir() + "/reelbox";
    const QString driver = buildDir() + "/tests/libreelbox_ui_driver.so";
    if (!QFileInfo(exe).isExecutable() || !QFileInfo::exists(driver))
        FAIL() << "the program or its driver is not built in this build folder";
    const testsupport::LinklessDisk disk(256);
    if (disk.path().isEmpty())
        GTEST_SKIP() << "no exFAT disk can be mounted: " << disk.why().toStdString();

    // Documents on the home disk holds the photos (many small files: a copy onto the USB
    // disk takes seconds) and the USB disk as a folder.
    const QString home = testsupport::makeTempDir("program-home");
    const QString docs = home + "/Documents";
    ASSERT_TRUE(QDir().mkpath(docs + "/Photos"));
    for (int i = 0; i < kPhotos; ++i) {
        const QString name = QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
        testsupport::writeFile(docs + "/Photos/" + name, name.toUtf8().repeated(512));
    }
    ASSERT_TRUE(QFile::link(disk.path(), docs + "/USB"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("REELBOX_HOME", home);
    env.insert("REELBOX_VIDEOS_DIR", testsupport::makeTempDir("Videos"));
    env.insert("REELBOX_PICTURES_DIR", testsupport::makeTempDir("Pictures"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QProcessEnvironment driven = env;
    driven.insert("LD_PRELOAD", driver);
    driven.insert("REELBOX_TEST_DRIVE", "copyfolder");
    driven.insert("REELBOX_TEST_QUIT", how == "close" ? "close" : "");
    QProcess p;
    p.setProcessEnvironment(driven);
    p.start(exe, {});
    ASSERT_TRUE(p.waitForStarted(10000));
    QByteArray log;
    const bool busy = testsupport::runUntil([&] {
        p.waitForReadyRead(50);
        log += p.readAllStandardError();
        return log.contains("drive: busy") || p.state() == QProcess::NotRunning;
    }, std::chrono::seconds(180));
    if (!busy || p.state() == QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(10000);
        FAIL() << "the program never got to the copy:\n" << log.toStdString();
    }
    // The clock runs from the quit: the signal sent, or the window closed by the driver.
    QElapsedTimer sinceQuit;
    if (how == "close") {
        testsupport::runUntil([&] {
            p.waitForReadyRead(20);
            log += p.readAllStandardError();
            return log.contains("drive: closing") || p.state() == QProcess::NotRunning;
        }, std::chrono::seconds(60));
        ASSERT_TRUE(log.contains("drive: closing")) << log.toStdString();
    }
    sinceQuit.start();
    if (how == "signal")
        p.terminate();
    else if (how == "kill")
        p.kill();
    const bool ended = p.waitForFinished(15000);
    const qint64 endedMs = sinceQuit.elapsed();
    log += p.readAllStandardError();
    if (!ended) {
        p.kill();
        p.waitForFinished(10000);
    }
    ASSERT_TRUE(ended) << "still running 15 s after the quit:\n" << log.toStdString();
    if (how != "kill") {
        // The quit stopped the copy itself: the copy ended on the cancel (it had not run to
        // its end before the quit came), and the process went as soon as it had, well before
        // the program's 4 s grace for work that does not stop, at which it would say
        // "quit before ... ended" and drop the work.
        EXPECT_TRUE(log.contains("could not be copied: operation canceled")) << log.toStdString();
        EXPECT_FALSE(log.contains("reelbox: quit before")) << log.toStdString();
        EXPECT_LT(endedMs, 3000) << "the quit took " << endedMs << " ms\n" << log.toStdString();
    }

    // What a user sees on the disk: no copy, or (had it ended before the kill) a whole one.
    const QStringList shown = namesIn(disk.path()).filter(QRegularExpression("^[^.]"));
    const QStringList hidden = namesIn(disk.path()).filter(QRegularExpression("^\\."));
    for (const QString& name : shown)
        EXPECT_TRUE(wholeCopy(disk.path() + "/" + name)) << name.toStdString() << " is half a copy\n" << log.toStdString();
    if (how != "kill") {
        // A quit stopped the copy (seconds from its end) and took away what it had made.
        EXPECT_EQ((shown + hidden).join(" ").toStdString(), "") << log.toStdString();
    } else {
        // The kill left the copy under its hidden name.
        EXPECT_TRUE(hidden.size() == 1 || shown.size() == 1) << (shown + hidden).join(" ").toStdString();
        // The next start takes what the kill left.
        QProcess again;
        again.setProcessEnvironment(env);
        again.start(exe, {});
        ASSERT_TRUE(again.waitForStarted(10000));
        EXPECT_TRUE(testsupport::runUntil([&] { return namesIn(disk.path()).filter(QRegularExpression("^\\.")).isEmpty(); },
                                          std::chrono::seconds(60)))
            << namesIn(disk.path()).join(" ").toStdString();
        again.terminate();
        if (!again.waitForFinished(10000)) {
            again.kill();
            again.waitForFinished(10000);
        }
        EXPECT_EQ(namesIn(disk.path()).filter(QRegularExpression("^[^.]")), shown);
    }
    EXPECT_EQ(namesIn(docs + "/Photos").size(), kPhotos);
}

INSTANTIATE_TEST_SUITE_P(Stops, FolderCopyStopped, ::testing::Values("close", "signal", "kill"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
