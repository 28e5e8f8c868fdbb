/*
 * Runs a private pulseaudio server with a silent null sink and a "mic" source remapped from its
 * monitor, then plays a feed file into the sink with pacat so that anything recording from that
 * source hears the feed. runInChild reruns this test binary, filtered to one test, against the
 * server's socket, so start() must have succeeded first; socket_ is set there. Every failure is
 * reported as a returned message, and the destructor stops the feed before the server.
 */
#include "tests/support/SoundServer.h"

#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcessEnvironment>

namespace testsupport {

namespace {
// Set only in the child's environment; inChild() checks it so a test can tell it is running under
// the server.
constexpr char kChildVariable[] = "REELBOX_SOUND_SERVER_CHILD";
}

SoundServer::~SoundServer()
{
    for (QProcess* p : {&feed_, &server_}) {
        if (p->state() == QProcess::NotRunning)
            continue;
        p->terminate();
        // Gives each process 10 s to exit after terminate before killing it.
        if (!runUntil([&] { return p->state() == QProcess::NotRunning; }, std::chrono::seconds(10)))
            p->kill();
        p->waitForFinished(5000);
    }
}

QString SoundServer::start(const QString& feed)
{
    const QString dir = makeTempDir(QStringLiteral("sound"));
    socket_ = dir + "/native";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // HOME and XDG_RUNTIME_DIR point at the fresh folder, so the server keeps its files there,
    // away from any session the user has.
    env.insert("HOME", dir);
    env.insert("XDG_RUNTIME_DIR", dir);
    server_.setProcessEnvironment(env);
    server_.setProcessChannelMode(QProcess::MergedChannels);
    // -n loads no default configuration, so only the modules listed here exist; an idle time of -1
    // keeps the server running while nothing is connected.
    server_.start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=false",
                                 "--disable-shm=true", "--load=module-null-sink sink_name=quiet",
                                 // A monitor is no microphone to the sound library; a source
                                 // remapped from it is.
                                 "--load=module-remap-source master=quiet.monitor source_name=mic",
                                 "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_});
    if (!server_.waitForStarted(10000))
        return QStringLiteral("pulseaudio did not start (scripts/setup installs it)");
    // The socket file appearing marks readiness; the wait also ends if the server exits, and the
    // state check then tells the two cases apart, returning the server's merged output as the
    // reason.
    if (!runUntil([&] { return QFileInfo::exists(socket_) || server_.state() == QProcess::NotRunning; },
                  std::chrono::seconds(60))
        || server_.state() != QProcess::Running)
        return QStringLiteral("pulseaudio: ") + QString::fromLocal8Bit(server_.readAll());
    // pacat and pactl reach this server only through this variable.
    env.insert("PULSE_SERVER", "unix:" + socket_);
    feed_.setProcessEnvironment(env);
    // The feed file is played as raw samples, not as a file with its own header.
    feed_.start("pacat", {"--raw", "--latency-msec=20", feed});
    if (!feed_.waitForStarted(10000))
        return QStringLiteral("pacat did not start (scripts/setup installs it)");
    // pacat connects on its own time; until its stream plays, the sink is in its long blocks
    // and the microphone hears nothing of the feed.
    const auto feedPlays = [&] {
        QProcess list;
        list.setProcessEnvironment(env);
        // Each check starts pactl and waits up to 10 s for it; any listed sink input means pacat's
        // stream exists.
        list.start("pactl", {"list", "short", "sink-inputs"});
        return list.waitForFinished(10000) && !list.readAllStandardOutput().trimmed().isEmpty();
    };
    if (!runUntil([&] { return feed_.state() != QProcess::Running || feedPlays(); }, std::chrono::seconds(60))
        || feed_.state() != QProcess::Running)
        return QStringLiteral("pacat never played into the server: ") + QString::fromLocal8Bit(feed_.readAll());
    // An empty string means the server and the feed are both running.
    return {};
}

bool SoundServer::inChild()
{
    return qEnvironmentVariableIsSet(kChildVariable);
}

QString SoundServer::runInChild(const QString& gtestFilter)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildVariable, "1");
    env.insert("PULSE_SERVER", "unix:" + socket_);
    // Removed so the child does not inherit whatever value the parent had there.
    env.remove("REELBOX_AUDIO_OUTPUT");
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Runs this same executable with nothing but the filter as its argument.
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + gtestFilter});
    if (!child.waitForStarted(10000))
        return QStringLiteral("the child did not start");
    // The child gets up to 600 s before it is killed.
    const bool ended = runUntil([&] { return child.state() == QProcess::NotRunning; }, std::chrono::seconds(600));
    if (!ended) {
        child.kill();
        child.waitForFinished(5000);
    }
    const QString log = QString::fromLocal8Bit(child.readAll());
    // The child must exit normally with code 0 and its summary must report exactly one passed
    // test, so a filter matching no test, or several, counts as failure.
    if (ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
        && log.contains(QLatin1String("[  PASSED  ] 1 test")))
        return {};
    // On failure the child's whole output is returned, prefixed when it had to be killed.
    return (ended ? QString() : QStringLiteral("the child did not end\n")) + log;
}

} // namespace testsupport
