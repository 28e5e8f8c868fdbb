#include "audio/SoundRecorder.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Job.h"
#include "platform/media/AudioSession.h"
#include "tests/audio/AudioFixtures.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QAudioSource>
#include <QMediaDevices>

#include <algorithm>
#include <cstdlib>
#include <thread>

using namespace testsupport;
using media::AudioInput;
using media::AudioRecorder;
using media::AudioSession;

namespace {

class SoundRecorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fnd::ensureContainer();
        AudioSession::sharedInstance().setCategory(AudioSession::CategoryPlayback);
        AudioSession::sharedInstance().setActive(true);
    }
    void TearDown() override { AudioRecorder::setInputFactory({}); }

    // Records a tone of `seconds`; the completion's flag, or -1 when it never came.
    int take(SoundRecorder& s, double seconds)
    {
        AudioRecorder::setInputFactory([seconds] { return AudioInput::tone(440, 0.4, seconds); });
        EXPECT_TRUE(s.startRecord());
        EXPECT_EQ(AudioSession::sharedInstance().category(), AudioSession::CategoryPlayAndRecord);
        EXPECT_TRUE(AudioSession::sharedInstance().isActive());
        if (!s.recorder())
            return -1;
        EXPECT_TRUE(runUntil([&] { return s.recorder()->currentTime() >= seconds; }));
        int result = -1;
        s.stopRecord([&](bool ok) { result = ok; });
        EXPECT_FALSE(s.recorder());
        EXPECT_FALSE(AudioSession::sharedInstance().isActive());
        runUntil([&] { return result != -1; }, std::chrono::seconds(30));
        return result;
    }
};

} // namespace

TEST_F(SoundRecorderTest, EachPageRecordingWritesSoundM4aReplacingTheLast)
{
    SoundRecorder s;
    EXPECT_EQ(take(s, 1.5), 1);
    const QString path = fnd::tmpPath() + "/sound.m4a";
    EXPECT_EQ(s.soundPath(), path);
    EXPECT_EQ(audiofix::probeAudioCodec(path), "aac");
    EXPECT_NEAR(audiofix::probeAudioDuration(path), 1.5, 0.05);

    SoundRecorder second;
    EXPECT_EQ(take(second, 0.5), 1);
    EXPECT_NEAR(audiofix::probeAudioDuration(path), 0.5, 0.05);
    EXPECT_EQ(s.soundPath(), path);
    EXPECT_EQ(AudioSession::sharedInstance().category(), AudioSession::CategoryPlayback);
}

TEST_F(SoundRecorderTest, NoMicrophoneReportsFailureAndLeavesNoSoundFile)
{
    // An earlier page's sound and another feature's working file are in the folder.
    writeFile(fnd::tmpPath() + "/sound.m4a", "last page");
    writeFile(fnd::tmpPath() + "/shot-1.png", "picked screenshot");
    AudioRecorder::setInputFactory([] { return AudioInput::microphone(QAudioDevice()); });
    SoundRecorder s;
    EXPECT_FALSE(s.startRecord());
    EXPECT_FALSE(s.recorder());
    EXPECT_EQ(AudioSession::sharedInstance().category(), AudioSession::CategoryPlayback);
    int result = -1;
    s.stopRecord([&](bool ok) { result = ok; });
    ASSERT_TRUE(runUntil([&] { return result != -1; }));
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(AudioSession::sharedInstance().isActive());
    EXPECT_EQ(QDir(fnd::tmpPath()).entryList(QDir::Files | QDir::Hidden), QStringList{"shot-1.png"});
}

TEST_F(SoundRecorderTest, StopWithoutStartOnlyDeactivatesTheSession)
{
    SoundRecorder s;
    int result = -1;
    s.stopRecord([&](bool ok) { result = ok; });
    EXPECT_FALSE(AudioSession::sharedInstance().isActive());
    ASSERT_TRUE(runUntil([&] { return result != -1; }));
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(s.soundPath().isEmpty());
    EXPECT_TRUE(QDir(fnd::tmpPath()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

namespace {

// The application's end stops a page's sound take as stopRecord would and keeps it; the
// browser's own stopRecord, which comes after, hears that the take is whole. The end is
// for good, so it is tried in a process of its own.
bool applicationEndKeepsTheTake()
{
    fnd::ensureContainer();
    AudioRecorder::setInputFactory([] { return AudioInput::tone(440, 0.4, 0, AudioInput::Pacing::RealTime); });
    SoundRecorder s;
    if (!s.startRecord() || !fnd::Job::running().contains(QStringLiteral("sound recording")))
        return false;
    if (!runUntil([&] { return s.recorder() && s.recorder()->currentTime() >= 1.0; }, std::chrono::seconds(30)))
        return false;
    fnd::Job::endAll();
    // The take's job ends once its file is whole, before anyone called stopRecord.
    if (!runUntil([] { return fnd::Job::running().isEmpty(); }, std::chrono::seconds(30))
        || !QFileInfo::exists(s.soundPath()))
        return false;
    // Its recorder has told its end by the time the browser stops.
    if (!runUntil([&] { return !s.recorder() || !s.recorder()->isFinishing(); }, std::chrono::seconds(30)))
        return false;
    int result = -1;
    s.stopRecord([&](bool ok) { result = ok; });
    if (!runUntil([&] { return result != -1; }, std::chrono::seconds(30)) || result != 1)
        return false;
    return audiofix::probeAudioCodec(s.soundPath()) == "aac" && audiofix::probeAudioDuration(s.soundPath()) >= 0.95;
}

} // namespace

TEST(SoundRecorderDeathTest, TheApplicationsEndKeepsTheTakeAndTheStopHearsIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(applicationEndKeepsTheTake() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// Takes of a page's sound on a real microphone, each stopped before the device's first
// signal: the stop hands over what the device holds, and every take keeps the sound it
// heard. Nothing runs the event loop between start and stop, so nothing was delivered
// before it, while the device's buffer fills on the sound library's own thread. A second
// listener on the same microphone, opened just after the take, tells how long to hold it:
// once that listener has heard some time of sound, the take's device holds as much.
TEST_F(SoundRecorderTest, QuickTakesOnARealMicrophoneKeepWhatTheDeviceHeld)
{
    if (SoundServer::inChild()) {
        const QAudioDevice mic = QMediaDevices::defaultAudioInput();
        ASSERT_EQ(mic.id(), "mic");
        QAudioFormat format;
        format.setSampleRate(44100);
        format.setChannelCount(2);
        format.setSampleFormat(QAudioFormat::Int16);
        ASSERT_TRUE(mic.isFormatSupported(format));
        {
            // The tone's player connects to the server on its own time; on a loaded machine
            // the first take could start before the microphone hears anything.
            QAudioSource probe(mic, format);
            QIODevice* sound = probe.start();
            ASSERT_TRUE(sound);
            ASSERT_TRUE(holdUntil([&] {
                const QByteArray b = sound->readAll();
                const auto* v = reinterpret_cast<const qint16*>(b.constData());
                return std::any_of(v, v + b.size() / 2, [](qint16 x) { return std::abs(x) > 2048; });
            })) << "the microphone never heard the tone";
            probe.stop();
        }
        for (const double heard : {0.05, 0.2, 0.8}) {
            SCOPED_TRACE(heard);
            SoundRecorder s;
            ASSERT_TRUE(s.startRecord());
            QAudioSource listener(mic, format);
            QIODevice* sound = listener.start();
            ASSERT_TRUE(sound);
            qint64 bytes = 0;
            ASSERT_TRUE(holdUntil([&] {
                bytes += sound->readAll().size();
                return bytes >= format.bytesForDuration(qint64(heard * 1e6));
            })) << "the listener heard nothing";
            listener.stop();
            int result = -1;
            s.stopRecord([&](bool ok) { result = ok; });
            ASSERT_TRUE(runUntil([&] { return result != -1; }, std::chrono::seconds(60)));
            ASSERT_EQ(result, 1) << "the take came out empty";
            ASSERT_EQ(audiofix::probeAudioCodec(s.soundPath()), "aac");
            const double seconds = audiofix::probeAudioDuration(s.soundPath());
            // The encoder's frames (23 ms each) may round the take's length a little.
            EXPECT_GT(seconds, heard * 0.8) << "the take lost sound the device held";
            EXPECT_GT(audiofix::amplitudeBetween(s.soundPath(), 0, seconds * 0.9), 0.05) << "the tone is not in the take";
        }
        return;
    }
    // The microphone hears a tone (amplitude 1/8) played into the server's sink.
    const QString tone = makeTempDir() + "/tone.raw";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=f=440:d=120", "-ac", "2", "-ar", "44100", "-f", "s16le", tone}).ok());
    SoundServer server;
    const QString started = server.start(tone);
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    const QString failed = server.runInChild("SoundRecorderTest.QuickTakesOnARealMicrophoneKeepWhatTheDeviceHeld");
    EXPECT_TRUE(failed.isEmpty()) << failed.toStdString();
}
