#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/Job.h"
#include "platform/media/AudioInput.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace media {

// Recorder settings, as a string-keyed record.
inline const QString AVFormatIDKey = QStringLiteral("AVFormatIDKey");                 // four-character code
inline const QString AVSampleRateKey = QStringLiteral("AVSampleRateKey");             // Hz, a float
inline const QString AVNumberOfChannelsKey = QStringLiteral("AVNumberOfChannelsKey");
inline const QString AVEncoderBitRateKey = QStringLiteral("AVEncoderBitRateKey");     // bits per second
// 'aac ': AAC, the one format recorded.
constexpr quint32 kAudioFormatMPEG4AAC = 0x61616320;

class AudioRecorder;

// Told about a recorder's end. Held without ownership: the owner of the recorder is
// expected to be its delegate or to outlive it.
class AudioRecorderDelegate {
public:
    virtual ~AudioRecorderDelegate() = default;
    // Main thread, once per recording, after stop() (or after the input broke down): the
    // file is complete under url() when `successfully`; otherwise nothing is there.
    virtual void audioRecorderDidFinishRecording_successfully(AudioRecorder* recorder, bool successfully)
    {
        Q_UNUSED(recorder);
        Q_UNUSED(successfully);
    }
    // Main thread: the encoder or the input failed while recording.
    virtual void audioRecorderEncodeErrorDidOccur_error(AudioRecorder* recorder, const fnd::ErrorRef& error)
    {
        Q_UNUSED(recorder);
        Q_UNUSED(error);
    }
};

// Records an input (the microphone unless another is injected) as AAC into an M4A file.
// The sound is written to a hidden scratch file beside the destination and appears under
// the destination's name only once stop() has finished it, so no half-written file is ever
// seen there; a name already taken is never replaced. Encoding runs on the shared pool; the
// GUI thread only hands over what the microphone delivers. From record() until its file is
// finished a take is a job ("sound recording"): the application's end (fnd::Job::endAll)
// stops it as stop() does, and the take is kept.
class AudioRecorder : public QObject {
    Q_OBJECT
public:
    // Null with *error when the settings are not AAC, the channel count or rate is out of
    // range, the folder is missing or the name is taken (by a file, or by a recording of
    // this process not yet finished). Settings missing from the record
    // take 44.1 kHz, 2 channels, 128 kb/s.
    static std::unique_ptr<AudioRecorder> initWithURL_settings_error(const QString& path, const QVariantMap& settings,
                                                                     fnd::ErrorRef* error);
    ~AudioRecorder() override;   // a running recording is stopped and still finished

    // What recorders take their sound from when none was set: empty means settingInput().
    // Process-wide; tests inject a tone or a file here.
    using InputFactory = std::function<std::unique_ptr<AudioInput>()>;
    static void setInputFactory(InputFactory factory);
    // User-defaults key that puts a steady tone in place of the microphone.
    static constexpr const char* SyntheticInputSettingKey = "microphoneSynthetic";
    // The microphone, or the tone when the setting asks for it.
    static std::unique_ptr<AudioInput> settingInput();
    // This recorder's input (before record()).
    void setInput(std::unique_ptr<AudioInput> input);

    AudioRecorderDelegate* delegate() const { return delegate_; }
    void setDelegate(AudioRecorderDelegate* d) { delegate_ = d; }
    QString url() const { return path_; }
    int sampleRate() const { return rate_; }
    int numberOfChannels() const { return channels_; }

    // Opens the scratch file and the encoder; false with error().
    bool prepareToRecord();
    // Starts (preparing when needed); false with error() when there is nothing to record
    // from or the file cannot be made. A recorder that failed to start leaves no file.
    bool record();
    // Stops the input and finishes the file on the pool; the delegate hears the outcome.
    void stop();
    bool isRecording() const { return recording_; }
    // True from stop() until the delegate has been told.
    bool isFinishing() const;
    fnd::ErrorRef error() const { return error_; }

    // Seconds recorded so far (0 when not recording).
    double currentTime() const;

    bool isMeteringEnabled() const { return metering_; }
    void setMeteringEnabled(bool on);
    // Takes the levels of what arrived since the last call.
    void updateMeters();
    // dB relative to full scale, -160 (silence, or metering off) to 0. The average is the
    // RMS level read against a full-scale sine, so a sine's average and peak agree.
    float averagePowerForChannel(int channel) const;
    float peakPowerForChannel(int channel) const;

private:
    AudioRecorder() = default;
    struct Pipeline;
    void discard();
    bool watchPipeline();
    void inputEnded(const fnd::ErrorRef& error);
    void finished(bool ok, const fnd::ErrorRef& error);

    QString path_;
    int rate_ = 44100;
    int channels_ = 2;
    qint64 bitRate_ = 128000;
    AudioRecorderDelegate* delegate_ = nullptr;
    std::unique_ptr<AudioInput> input_;
    std::shared_ptr<Pipeline> pipe_;
    std::shared_ptr<void> claim_;   // this process's hold on the destination name
    fnd::JobContext* context_ = nullptr;   // the take's job, from record() to stop()
    fnd::CancelToken::Registration stopOnCancel_;
    bool recording_ = false;
    bool finishing_ = false;
    bool metering_ = false;
    fnd::ErrorRef error_;
    std::vector<float> average_, peak_;
};

} // namespace media
