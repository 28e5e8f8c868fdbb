// The real program is quit while it is writing what the user made: it must end within
// 5 s, whether the window is closed or it gets a termination signal, and leave no
// unfinished file under a final name (whatever it kept under its name plays whole). A
// recording (of a page or a voice) is finished as at its stop button, a page's with its
// sound laid under it, and leaves nothing in the temporary folder; an export is stopped,
// and its scratch file goes with it; a download stops where it was and keeps what it
// fetched for a resume.
#include "tests/support/RangeServer.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

QString buildDir() { return QDir(QCoreApplication::applicationDirPath() + "/..").absolutePath(); }

struct Quit {
    const char* plan;        // what the driver does before the quit
    const char* how;         // "close": the window is closed; "signal": SIGTERM
    const char* finalGlob;   // the file the work saves under its final name
    bool finished;           // the work is finished at the quit (else stopped)
    double ranAtLeast = 0;   // a take's shortest length: the driver let it run this long
    const char* streams = "";   // a finished recording's kinds of stream, in order ("audio,video")
    bool documentsElsewhere = false;   // Documents is a link to a folder on another file system
};

bool isDownload(const Quit& q) { return QByteArray(q.plan) == "download"; }
bool isRecording(const Quit& q) { return QByteArray(q.plan) == "record" || QByteArray(q.plan) == "voice"; }

// The kinds of a file's streams, in order, and the shortest stream's length (-1 when one
// gives none).
QPair<QString, double> probeStreams(const QString& path)
{
    QStringList kinds;
    double shortest = 1e9;
    const QJsonObject probe = QJsonDocument::fromJson(testsupport::ffprobeJson(path)).object();
    for (const QJsonValue& v : probe.value("streams").toArray()) {
        kinds << v.toObject().value("codec_type").toString();
        const QString d = v.toObject().value("duration").toString();
        shortest = std::min(shortest, d.isEmpty() ? -1.0 : d.toDouble());
    }
    kinds.sort();
    return {kinds.join(','), kinds.isEmpty() ? -1.0 : shortest};
}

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
        FAIL() << "the program or its driver is not built in this build folder";

    const QString home = testsupport::makeTempDir("program-home");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("REELBOX_HOME", home);
    // The user's library: a clip long enough that its export is still running at the quit.
    const QString videos = testsupport::makeTempDir("Videos");
    env.insert("REELBOX_VIDEOS_DIR", videos);
    env.insert("REELBOX_PICTURES_DIR", testsupport::makeTempDir("Pictures"));
    if (QByteArray(q.plan) == "make") {
        const auto made = testsupport::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x480:rate=30:duration=40", "-f", "lavfi",
                                               "-i", "sine=frequency=440:duration=40", "-c:v", "libx264", "-preset",
                                               "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                                               videos + "/clip.mp4"});
        ASSERT_TRUE(made.ok()) << made.err.toStdString();
    }
    if (isRecording(q)) {
        // No microphone on a test machine: the settings put a tone in its place.
        QDir().mkpath(home + "/Library/Preferences");
        testsupport::writeFile(home + "/Library/Preferences/reelbox.ini", "[General]\nmicrophoneSynthetic=true\n");
    }
    std::optional<testsupport::OtherDiskFolder> elsewhere;
    if (q.documentsElsewhere) {
        elsewhere.emplace();
        if (elsewhere->path().isEmpty())
            GTEST_SKIP() << "no second file system: " << elsewhere->why().toStdString();
        ASSERT_TRUE(QFile::link(elsewhere->path(), home + "/Documents"));
    }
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
    // The work is under way: its file is being written. A take is timed from when the
    // test read that it began.
    QElapsedTimer sinceStart;
    const bool busy = testsupport::runUntil([&] {
        readLog();
        if (!sinceStart.isValid() && log.contains("drive: record pressed"))
            sinceStart.start();
        return log.contains("drive: busy") || p.state() == QProcess::NotRunning;
    }, std::chrono::seconds(180));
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
    const double ranAtMost = sinceStart.isValid() ? sinceStart.elapsed() / 1000.0 : 0;
    log += p.readAllStandardError();
    if (!ended) {
        p.kill();
        p.waitForFinished(10000);
    }
    ASSERT_TRUE(ended) << "still running 5 s after the quit:\n" << log.toStdString();
    EXPECT_LE(tookMs, 5000);
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << log.toStdString();

    // Nothing half-made under any name, hidden or not: in Documents not even a scratch file;
    // elsewhere (the caches) a scratch file only where the work was abandoned, not stopped.
    QStringList finals, scratch;
    QDirIterator it(home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) {
        const QFileInfo f(it.next());
        if (f.fileName().startsWith(".rbx-"))
            scratch << f.filePath();
        else if (QDir::match(QString::fromLatin1(q.finalGlob), f.fileName()))
            finals << f.filePath();
    }
    for (const QString& f : scratch)
        EXPECT_FALSE(f.startsWith(home + "/Documents/")) << "left behind: " << f.toStdString();
    // Whatever is under a final name plays to its end.
    for (const QString& f : finals) {
        const auto decoded = testsupport::run("ffmpeg", {"-v", "error", "-xerror", "-i", f, "-f", "null", "-"});
        EXPECT_TRUE(decoded.ok()) << f.toStdString() << ": " << decoded.err.toStdString();
        EXPECT_GT(testsupport::probeDuration(f), 0.0) << f.toStdString();
    }
    if (isDownload(q)) {
        // The download stopped where it was: nothing under its name, and what it fetched
        // kept in its working folder for a resume.
        EXPECT_EQ(finals, QStringList()) << log.toStdString();
        QDirIterator kept(home + "/Library/Caches/Downloads", {"data.part"}, QDir::Files, QDirIterator::Subdirectories);
        EXPECT_TRUE(kept.hasNext());
    } else if (q.finished) {
        // The recording was finished as at its stop button: one movie in Documents.
        const QStringList saved = finals.filter(QRegularExpression("^" + QRegularExpression::escape(home + "/Documents/")));
        EXPECT_EQ(saved.size(), 1) << log.toStdString();
        // It holds every stream the stop button gives it (a page's sound under its
        // pictures), each with what was recorded until the quit: at least what the driver
        // waited for, at most the time from its start to the program's end (and the
        // report's delay).
        if (saved.size() == 1) {
            const auto [kinds, shortest] = probeStreams(saved.first());
            EXPECT_EQ(kinds.toStdString(), q.streams) << saved.first().toStdString() << "\n" << log.toStdString();
            ASSERT_TRUE(sinceStart.isValid()) << log.toStdString();
            EXPECT_GE(shortest, q.ranAtLeast) << log.toStdString();
            EXPECT_LE(testsupport::probeDuration(saved.first()), ranAtMost + 0.5) << log.toStdString();
        }
        // Nothing of the recording stays behind in the temporary folder.
        const QStringList left =
            QDir(home + "/tmp").entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        EXPECT_EQ(left.join(", ").toStdString(), "") << log.toStdString();
    } else {
        // The export was told to stop and did: no movie, and its scratch file is gone.
        EXPECT_EQ(finals, QStringList()) << log.toStdString();
        EXPECT_EQ(scratch, QStringList()) << log.toStdString();
    }
}

std::string caseName(const ::testing::TestParamInfo<Quit>& info)
{
    return std::string(info.param.how) + (info.param.documentsElsewhere ? "_DocumentsOnAnotherDisk" : "");
}

// A page recording, its microphone a tone; Documents on the home's disk or on another.
INSTANTIATE_TEST_SUITE_P(PageRecording, QuitEndToEnd,
                         ::testing::Values(Quit{"record", "close", "WebRec*.mp4", true, 1.9, "audio,video"},
                                           Quit{"record", "signal", "WebRec*.mp4", true, 1.9, "audio,video"},
                                           Quit{"record", "close", "WebRec*.mp4", true, 1.9, "audio,video", true}),
                         caseName);
// A voice take, its microphone a tone.
INSTANTIATE_TEST_SUITE_P(VoiceRecording, QuitEndToEnd,
                         ::testing::Values(Quit{"voice", "close", "VoiceRecorded_*.m4a", true, 1.9, "audio"},
                                           Quit{"voice", "signal", "VoiceRecorded_*.m4a", true, 1.9, "audio"}),
                         caseName);
// The video maker's export of an imported clip.
INSTANTIATE_TEST_SUITE_P(VideoMakerExport, QuitEndToEnd,
                         ::testing::Values(Quit{"make", "close", "Export*.mp4", false},
                                           Quit{"make", "signal", "Export*.mp4", false}),
                         caseName);
// A download from a slow server, taken from a page's media.
INSTANTIATE_TEST_SUITE_P(Download, QuitEndToEnd,
                         ::testing::Values(Quit{"download", "close", "*.wav", false},
                                           Quit{"download", "signal", "*.wav", false}),
                         caseName);

} // namespace
