#pragma once
#include <QProcess>
#include <QString>

namespace testsupport {

// A private sound server (pulseaudio; scripts/setup installs it) for tests that need real
// sound devices: a null sink, "quiet", and a microphone, "mic", that hears what plays into
// that sink (the default output and input). A steady stream plays into the sink (raw 16-bit
// stereo 44.1 kHz from `feed`, silence by default): without one a null sink falls back to
// blocks of seconds, and only its next block takes a new stream's request for less.
// The sound library looks for a server once per process, so a test runs its part against
// the server in a child of the test program (runInChild).
class SoundServer {
public:
    SoundServer() = default;
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Empty once the server and its feed run; otherwise what went wrong.
    QString start(const QString& feed = QStringLiteral("/dev/zero"));
    // True in the child that runInChild starts.
    static bool inChild();
    // Runs this test program with `gtestFilter` (one test) against the server; empty when
    // that test passed, otherwise the child's output.
    QString runInChild(const QString& gtestFilter);

private:
    QString socket_;
    QProcess server_, feed_;
};

} // namespace testsupport
