/*
 * Tests AudioRecorder by feeding it generated tones, a WAV file or a microphone, then checking the
 * written file with ffprobe and ffmpeg. Each recorder comes from the fixture's make, which
 * attaches one shared Outcome delegate, so later checks can see whether and how a take finished. A
 * test records, drives the event loop with runUntil until currentTime reaches the take's length,
 * calls stop, and waits for the delegate's finish before probing the file. Directory listings are
 * compared at each stage to show that only a hidden scratch file exists mid-take and that a failed
 * take leaves no file behind.
 */
#include "platform/foundation/ScratchFile.h"
#include "platform/media/AudioRecorder.h"
#include "platform/media/MediaTypes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>
#include <thread>

using namespace testsupport;
using media::AudioInput;
using media::AudioRecorder;

namespace {

// Counts finish callbacks and keeps the last success flag; because stop completes later, tests
// poll finishes rather than reading the file right after stop.
struct Outcome : media::AudioRecorderDelegate {
    int finishes = 0;
    bool ok = false;
    int encodeErrors = 0;
    void audioRecorderDidFinishRecording_successfully(AudioRecorder*, bool s) override
    {
        ++finishes;
        ok = s;
    }
    void audioRecorderEncodeErrorDidOccur_error(AudioRecorder*, const fnd::ErrorRef&) override { ++encodeErrors; }
};

// Hidden and system entries are included so a hidden scratch file shows up, and sorting by name
// keeps comparisons against a QStringList order-stable.
QStringList allEntries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Returns the first stream whose codec_type is audio; with none it returns an empty object, so
// later field reads give empty values and the expectations fail instead of crashing.
QJsonObject audioStream(const QString& path)
{
    const auto doc = QJsonDocument::fromJson(ffprobeJson(path));
    for (const auto& s : doc.object()["streams"].toArray())
        if (s.toObject()["codec_type"].toString() == "audio")
            return s.toObject();
    return {};
}

// ffmpeg's own reading of the loudest sample, in dB.
double maxVolume(const QString& path)
{
    const auto r = run("ffmpeg", {"-hide_banner", "-nostats", "-i", path, "-af", "volumedetect", "-f", "null", "-"});
    // volumedetect prints its report on stderr, hence the match on r.err.
    const auto m = QRegularExpression("max_volume: (-?[0-9.]+) dB").match(QString::fromUtf8(r.err));
    // With no match the result is 1.0 dB, which is 7 dB from a -6 dB level and so fails a ±1 check
    // rather than passing by accident.
    return m.hasMatch() ? m.captured(1).toDouble() : 1.0;
}

class AudioRecorderTest : public ::testing::Test {
protected:
    // The input factory is static, so it is reset after every test to keep one test's factory out
    // of the next.
    void TearDown() override { AudioRecorder::setInputFactory({}); }

    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
    // returning void; on failure it returns null and callers ASSERT_TRUE on the result.
    std::unique_ptr<AudioRecorder> make(const QString& path, const QVariantMap& settings = {})
    {
        fnd::ErrorRef e;
        auto r = AudioRecorder::initWithURL_settings_error(path, settings, &e);
        EXPECT_TRUE(r) << (e ? e->description.toStdString() : "");
        if (r)
            r->setDelegate(&outcome_);
        return r;
    }
    Outcome outcome_;
};

} // namespace

TEST_F(AudioRecorderTest, ToneBecomesAacOfItsLengthAndTheMeterReadsItsLevel)
{
    const QString dir = makeTempDir("rec");
    const QString path = dir + "/voice.m4a";
    const double level = -6.0;
    auto r = make(path, {{media::AVFormatIDKey, media::kAudioFormatMPEG4AAC},
                         {media::AVSampleRateKey, 44100.0},
                         {media::AVNumberOfChannelsKey, 2}});
    ASSERT_TRUE(r);
    // Amplitude is 10^(level/20): for -6 dB that is about 0.501, giving a 440 Hz tone lasting 5 s.
    r->setInput(AudioInput::tone(440, std::pow(10.0, level / 20), 5.0));
    r->setMeteringEnabled(true);
    ASSERT_TRUE(r->record()) << r->error()->description.toStdString();
    EXPECT_TRUE(r->isRecording());

    // While it records, only a hidden scratch file is there: a crash now leaves nothing
    // under the final name.
    const QStringList during = allEntries(dir);
    ASSERT_EQ(during.size(), 1);
    EXPECT_TRUE(fnd::ScratchFile::isScratchName(during[0])) << during[0].toStdString();
    // The start-up sweep of stale scratch files leaves a recording in progress alone.
    EXPECT_EQ(fnd::ScratchFile::removeStale({dir}), 0);
    EXPECT_EQ(allEntries(dir), during);

    // Nor can a second recorder of this process take the name before the file is there.
    fnd::ErrorRef taken;
    // The final name does not exist yet, only the scratch file, but a second recorder for the same
    // path must still be refused with ErrorFileAlreadyExists.
    EXPECT_FALSE(AudioRecorder::initWithURL_settings_error(path, {}, &taken));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->code, media::ErrorFileAlreadyExists);

    // The clock must end at the tone's 5 s length, within 1e-6, not beyond it.
    ASSERT_TRUE(runUntil([&] { return r->currentTime() >= 5.0; }));
    EXPECT_NEAR(r->currentTime(), 5.0, 1e-6);
    r->updateMeters();
    for (int c = 0; c < 2; ++c) {
        EXPECT_NEAR(r->averagePowerForChannel(c), level, 1.0) << c;
        EXPECT_NEAR(r->peakPowerForChannel(c), level, 1.0) << c;
    }
    // Channel 2 is past the two recorded channels and must read the -160 dB floor.
    EXPECT_EQ(r->averagePowerForChannel(2), -160.0f);

    r->stop();
    EXPECT_FALSE(r->isRecording());
    // Encoding and finishing happen after stop returns, so up to 30 s is allowed for the finish
    // callback.
    ASSERT_TRUE(runUntil([&] { return outcome_.finishes == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(outcome_.ok);
    // After a successful finish the scratch file is gone and only the final name remains.
    EXPECT_EQ(allEntries(dir), QStringList{"voice.m4a"});

    const QJsonObject s = audioStream(path);
    EXPECT_EQ(s["codec_name"].toString(), "aac");
    EXPECT_EQ(s["sample_rate"].toString(), "44100");
    EXPECT_EQ(s["channels"].toInt(), 2);
    EXPECT_NEAR(s["duration"].toString().toDouble(), 5.0, 0.05);
    EXPECT_NEAR(probeDuration(path), 5.0, 0.05);
    EXPECT_NEAR(maxVolume(path), level, 1.0);
}

TEST_F(AudioRecorderTest, FileInputIsResampledToTheSettings)
{
    const QString dir = makeTempDir("rec");
    const QString wav = makeTempDir("src") + "/in.wav";
    // The source is 2 s of mono sine at 22050 Hz, so a 48000 Hz result shows that the recorder
    // resampled it.
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=2:sample_rate=22050", "-ac", "1", wav}).ok());
    auto r = make(dir + "/mono.m4a", {{media::AVNumberOfChannelsKey, 1}, {media::AVSampleRateKey, 48000.0}});
    ASSERT_TRUE(r);
    r->setInput(AudioInput::file(wav));
    ASSERT_TRUE(r->record());
    ASSERT_TRUE(runUntil([&] { return r->currentTime() >= 2.0; }));
    r->stop();
    ASSERT_TRUE(runUntil([&] { return outcome_.finishes == 1; }, std::chrono::seconds(30)));
    ASSERT_TRUE(outcome_.ok);
    const QJsonObject s = audioStream(dir + "/mono.m4a");
    EXPECT_EQ(s["sample_rate"].toString(), "48000");
    EXPECT_EQ(s["channels"].toInt(), 1);
    EXPECT_NEAR(s["duration"].toString().toDouble(), 2.0, 0.05);
}

TEST_F(AudioRecorderTest, NoMicrophoneOrUnreadableInputFailsClearlyAndLeavesNothing)
{
    const QString dir = makeTempDir("rec");
    struct Case {
        const char* name;
        std::function<std::unique_ptr<AudioInput>()> input;
        int code;
    };
    // The second case's factory returns a null input, which must give the same error as a missing
    // device.
    const Case cases[] = {
        {"no device", [] { return AudioInput::microphone(QAudioDevice()); }, media::ErrorNoInputDevice},
        {"no input at all", [] { return std::unique_ptr<AudioInput>(); }, media::ErrorNoInputDevice},
        {"unreadable file", [dir] { return AudioInput::file(dir + "/missing.wav"); }, media::ErrorFailedToLoadMedia},
    };
    for (const Case& c : cases) {
        AudioRecorder::setInputFactory(c.input);
        auto r = make(dir + "/take.m4a");
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->record()) << c.name;
        ASSERT_TRUE(r->error()) << c.name;
        EXPECT_EQ(r->error()->code, c.code) << c.name;
        EXPECT_FALSE(r->error()->description.isEmpty()) << c.name;
        EXPECT_FALSE(r->isRecording()) << c.name;
        // A stop after a failed record must have no effect and must not report a finish.
        r->stop();   // harmless
        r.reset();
        // Lets deferred cleanup from the destroyed recorder run before the folder is checked.
        settle();
        EXPECT_TRUE(allEntries(dir).isEmpty()) << c.name << ": " << allEntries(dir).join(",").toStdString();
        // outcome_ is shared by all cases, so this checks that no failed case has produced a
        // finish so far.
        EXPECT_EQ(outcome_.finishes, 0) << c.name;
    }
}

TEST_F(AudioRecorderTest, RefusesBadSettingsAndTakenNames)
{
    const QString dir = makeTempDir("rec");
    writeFile(dir + "/taken.m4a", "mine");
    struct Case {
        const char* name;
        QString path;
        QVariantMap settings;
        int code;
    };
    // Every case must fail at creation with its own code, and none may write to the folder or
    // change the existing file, as the checks after the loop show.
    const Case cases[] = {
        {"name taken", dir + "/taken.m4a", {}, media::ErrorFileAlreadyExists},
        {"no folder", dir + "/nope/x.m4a", {}, media::ErrorInvalidOutputURL},
        {"not AAC", dir + "/x.m4a", {{media::AVFormatIDKey, 0x6c70636d}}, media::ErrorInvalidOutputURL},
        {"three channels", dir + "/x.m4a", {{media::AVNumberOfChannelsKey, 3}}, media::ErrorInvalidOutputURL},
        {"rate", dir + "/x.m4a", {{media::AVSampleRateKey, 100.0}}, media::ErrorInvalidOutputURL},
    };
    for (const Case& c : cases) {
        fnd::ErrorRef e;
        EXPECT_FALSE(AudioRecorder::initWithURL_settings_error(c.path, c.settings, &e)) << c.name;
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e->code, c.code) << c.name;
    }
    EXPECT_EQ(readFile(dir + "/taken.m4a"), "mine");
    EXPECT_EQ(allEntries(dir), QStringList{"taken.m4a"});
}

TEST_F(AudioRecorderTest, NameTakenWhileRecordingIsNeverReplaced)
{
    const QString dir = makeTempDir("rec");
    auto r = make(dir + "/a.m4a");
    ASSERT_TRUE(r);
    r->setInput(AudioInput::tone(440, 0.3, 1.0));
    ASSERT_TRUE(r->record());
    // Another file takes the final name mid-take; the finish must then report failure and keep
    // that file's contents untouched.
    writeFile(dir + "/a.m4a", "someone else's");
    ASSERT_TRUE(runUntil([&] { return r->currentTime() >= 1.0; }));
    r->stop();
    ASSERT_TRUE(runUntil([&] { return outcome_.finishes == 1; }, std::chrono::seconds(30)));
    EXPECT_FALSE(outcome_.ok);
    EXPECT_TRUE(r->error());
    EXPECT_EQ(readFile(dir + "/a.m4a"), "someone else's");
    EXPECT_EQ(allEntries(dir), QStringList{"a.m4a"});
}

TEST_F(AudioRecorderTest, RealTimeInputReleasedWhileRecordingIsStillFinished)
{
    // The microphone's path: frames on the main thread as the clock passes.
    const QString dir = makeTempDir("rec");
    // RealTime pacing delivers frames as wall-clock time passes, as a microphone does.
    AudioRecorder::setInputFactory([] { return AudioInput::tone(440, 0.5, 0, AudioInput::Pacing::RealTime); });
    auto r = make(dir + "/live.m4a");
    ASSERT_TRUE(r);
    // With no delegate, the only sign of completion is the final file appearing after the recorder
    // is released.
    r->setDelegate(nullptr);
    ASSERT_TRUE(r->record());
    ASSERT_TRUE(runUntil([&] { return r->currentTime() > 0.4; }, std::chrono::seconds(30)));
    const double recorded = r->currentTime();
    // The recorder is released without stop, yet the take must still be finished and written.
    r.reset();
    ASSERT_TRUE(runUntil([&] { return QFileInfo::exists(dir + "/live.m4a"); }, std::chrono::seconds(30)));
    EXPECT_EQ(allEntries(dir), QStringList{"live.m4a"});
    EXPECT_EQ(audioStream(dir + "/live.m4a")["codec_name"].toString(), "aac");
    // The file length must match the clock reading taken at release, within 0.1 s.
    EXPECT_NEAR(probeDuration(dir + "/live.m4a"), recorded, 0.1);
}

// A take stopped before the input's first delivery (a quick start and stop) still gets what
// the clock passed: nothing runs the event loop meanwhile, so nothing was delivered yet.
TEST_F(AudioRecorderTest, RealTimeTakeShorterThanOneDeliveryKeepsItsSound)
{
    const QString dir = makeTempDir("rec");
    AudioRecorder::setInputFactory([] { return AudioInput::tone(440, 0.5, 0, AudioInput::Pacing::RealTime); });
    auto r = make(dir + "/short.m4a");
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->record());
    // Sleeping blocks without running the event loop, so stop happens before any delivery.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));   // the take's length
    r->stop();
    ASSERT_TRUE(runUntil([&] { return outcome_.finishes == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(outcome_.ok);
    EXPECT_EQ(audioStream(dir + "/short.m4a")["codec_name"].toString(), "aac");
}

TEST_F(AudioRecorderTest, DefaultMicrophoneRecordsOrSaysWhyNot)
{
    // Whatever this machine has: a microphone records, none gives the clear error, and
    // either way nothing half-made is left.
    const QString dir = makeTempDir("rec");
    auto r = make(dir + "/mic.m4a");
    ASSERT_TRUE(r);
    // Which branch runs depends on the machine: with no microphone, only the error code and an
    // empty folder are checked.
    if (!r->record()) {
        ASSERT_TRUE(r->error());
        EXPECT_EQ(r->error()->code, media::ErrorNoInputDevice);
        r.reset();
        EXPECT_TRUE(allEntries(dir).isEmpty());
        return;
    }
    // Runs the event loop for 300 ms so the microphone take has some length.
    spin(std::chrono::milliseconds(300));
    r->stop();
    ASSERT_TRUE(runUntil([&] { return outcome_.finishes == 1; }, std::chrono::seconds(30)));
    // A take can still fail at finish; in that case the folder must be empty.
    if (outcome_.ok)
        EXPECT_EQ(audioStream(dir + "/mic.m4a")["codec_name"].toString(), "aac");
    else
        EXPECT_TRUE(allEntries(dir).isEmpty());
}
