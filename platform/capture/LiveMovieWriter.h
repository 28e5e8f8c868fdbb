#pragma once
#include "platform/capture/Pipeline.h"

#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace cap {

// Records the frames and microphone sound it receives into an H.264 + AAC movie in the
// container its file name gives. Appends only queue (a bounded queue: a full queue holds
// the pipeline back rather than dropping frames); the encoding runs on the writers' serial
// queue. Times are the source's, counted from the first sample received.
class LiveMovieWriter : public Target, public AudioTarget {
public:
    static std::shared_ptr<LiveMovieWriter> initWithMovieURL_size(const QString& path, const QSize& size);
    ~LiveMovieWriter() override;

    void setEncodingLiveVideo(bool on) { live_ = on; }
    bool encodingLiveVideo() const { return live_; }
    // The microphone's PCM is encoded to AAC; without it the movie has no sound track.
    void setHasAudioTrack(bool on) { hasAudio_ = on; }
    bool hasAudioTrack() const { return hasAudio_; }
    void setShouldPassthroughAudio(bool on) { setHasAudioTrack(on); }

    // Creates the file and opens the encoders; false (with errorString()) when it cannot.
    bool startRecording();
    bool isRecording() const { return recording_.load(); }
    // Stops taking samples, writes every one taken (those still held back by a full queue
    // too) and closes the file; the completion runs on the writers' queue once the file is
    // complete (success or not). Never waits.
    void finishRecordingWithCompletionHandler(std::function<void()> completion);
    void finishRecording() { finishRecordingWithCompletionHandler({}); }
    // Stops and closes the file as far as it got; the file stays.
    void cancelRecording() { finishRecording(); }
    bool succeeded() const;
    QString errorString() const;

    // Seconds from the first sample to the last video frame (to the end of the last sound
    // when no frame came); 0 when nothing was received.
    float duration() const;
    int64_t framesReceived() const;
    int64_t framesWritten() const;
    // Milliseconds from each written frame's making at the source to its encoding.
    std::vector<float> frameLatenciesMs() const;
    // Milliseconds from each frame's making to its arrival here (before the encoder).
    std::vector<float> arrivalLatenciesMs() const;
    QString path() const;
    QSize size() const;

    void newFrame(const Frame& frame) override;
    void newAudio(const AudioChunk& given) override;

    struct State;

private:
    LiveMovieWriter() = default;
    std::shared_ptr<State> s_;
    bool live_ = true;
    bool hasAudio_ = false;
    std::atomic<bool> recording_{false};
};

} // namespace cap
