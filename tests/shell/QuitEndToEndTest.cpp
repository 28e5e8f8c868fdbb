// The real program is quit while it is writing what the user made: it must end within
// 5 s, whether the window is closed or it gets a termination signal, and leave no
// unfinished file under a final name (whatever it kept under its name plays whole).
#include "tests/support/RangeServer.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

QString buildDir() { return QDir(QCoreApplication::applicationDirPath() + "/..").absolutePath(); }

struct Quit {
    const char* plan;        // what the driver does before the quit
    const char* how;         // "close": the window is closed; "signal": SIGTERM
    const char* finalGlob;   // the file the work saves under its final name
};

bool isDownload(const Quit& q) { return QByteArray(q.plan) == "download"; }

// A page whose audio the browser offers for download (it keeps seeking in it, which the
// browser takes as media being played), the audio trickling slowly
// enough (64 KiB/s a connection, 4 MB) that the download is under way at the quit.
QString servePage(RangeServer& server)
{
    const auto wav = testsupport::run(
        "ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=500", "-ac", "1",
                   "-c:a", "pcm_u8", "-y", server.root() + "/tone.wav"});
    if (!wav.ok())
        return {};
    testsupport::writeFile(server.root() + "/page.html",
                           "<html><head><title>Tone</title></head><body>"
                           "<audio id='a' preload='auto' src='/m/slow64/tone.wav'></audio>"
                           "<script>var a = document.getElementById('a');"
                           "a.addEventListener('loadedmetadata', function () {"
                           "  setInterval(function () { a.currentTime = (a.currentTime + 1) % 10; }, 500); });</script>"
                           "</body></html>");
    return server.url("/m//page.html");
}

class QuitEndToEnd : public ::testing::TestWithParam<Quit> {};

TEST_P(QuitEndToEnd, EndsWithinFiveSecondsLeavingNothingHalfWritten)
{
    const Quit q = GetParam();
    const QString exe = buildDir() + "/reelbox";
    const QString driver = buildDir() + "/tests/libreelbox_ui_driver.so";
    if (!QFileInfo(exe).isExecutable() || !QFileInfo::exists(driver))
        GTEST_SKIP() << "the program or its driver is not built in this build folder";

    const QString home = testsupport::makeTempDir("program-home");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("REELBOX_HOME", home);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    env.insert("LD_PRELOAD", driver);
    env.insert("REELBOX_TEST_DRIVE", q.plan);
    env.insert("REELBOX_TEST_QUIT", q.how);
    RangeServer server;
    if (isDownload(q)) {
        ASSERT_TRUE(server.ok());
        const QString page = servePage(server);
        ASSERT_FALSE(page.isEmpty());
        env.insert("REELBOX_TEST_URL", page);
    }
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(exe, {});
    ASSERT_TRUE(p.waitForStarted(10000));
    QByteArray log;
    auto readLog = [&] {
        p.waitForReadyRead(50);
        log += p.readAllStandardError();
    };
    // The work is under way: its file is being written.
    const bool busy = testsupport::runUntil([&] {
        readLog();
        return log.contains(isDownload(q) ? "drive: downloading" : "drive: recording") ||
               p.state() == QProcess::NotRunning;
    }, std::chrono::seconds(90));
    if (!busy || p.state() == QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(10000);
        FAIL() << "the program never got to the work:\n" << log.toStdString();
    }
    QElapsedTimer quitting;
    quitting.start();
    if (QByteArray(q.how) == "signal")
        p.terminate();
    const bool ended = p.waitForFinished(5000);
    const qint64 tookMs = quitting.elapsed();
    log += p.readAllStandardError();
    if (!ended) {
        p.kill();
        p.waitForFinished(10000);
    }
    ASSERT_TRUE(ended) << "still running 5 s after the quit:\n" << log.toStdString();
    EXPECT_LE(tookMs, 5000);
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << log.toStdString();

    // Nothing half-made under any name in Documents, hidden or not.
    QStringList finals;
    QDirIterator it(home + "/Documents", QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo f(it.next());
        EXPECT_FALSE(f.fileName().startsWith(".rbx-")) << "left behind: " << f.filePath().toStdString();
        if (QDir::match(QString::fromLatin1(q.finalGlob), f.fileName()))
            finals << f.filePath();
    }
    if (isDownload(q)) {
        // The download stopped where it was: nothing under its name, and what it fetched
        // kept in its working folder for a resume.
        EXPECT_EQ(finals, QStringList()) << log.toStdString();
        QDirIterator kept(home + "/Library/Caches/Downloads", {"data.part"}, QDir::Files, QDirIterator::Subdirectories);
        EXPECT_TRUE(kept.hasNext());
        return;
    }
    // The recording was finished as at its stop button: one movie that decodes to its end.
    ASSERT_EQ(finals.size(), 1) << log.toStdString();
    const auto decoded = testsupport::run("ffmpeg", {"-v", "error", "-xerror", "-i", finals[0], "-f", "null", "-"});
    EXPECT_TRUE(decoded.ok()) << decoded.err.toStdString();
    EXPECT_GT(testsupport::probeDuration(finals[0]), 0.0);
}

INSTANTIATE_TEST_SUITE_P(PageRecording, QuitEndToEnd,
                         ::testing::Values(Quit{"record", "close", "WebRec*.mp4"},
                                           Quit{"record", "signal", "WebRec*.mp4"}),
                         [](const auto& info) { return std::string(info.param.how); });

INSTANTIATE_TEST_SUITE_P(Download, QuitEndToEnd,
                         ::testing::Values(Quit{"download", "close", "*.wav"}, Quit{"download", "signal", "*.wav"}),
                         [](const auto& info) { return std::string(info.param.how); });

} // namespace
