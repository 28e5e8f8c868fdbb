#pragma once
#include "platform/foundation/InFlight.h"
#include "platform/foundation/Job.h"
#include "platform/media/Asset.h"
#include "platform/media/AudioMix.h"
#include "platform/media/Composition.h"
#include "platform/media/VideoComposition.h"

#include <QImage>
#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace media {

// Exports an asset or a composition to a file.
//
// Presets: HighestQuality (H.264 at the render size, or the natural size, x264 preset
// "fast" at CRF 18, + AAC 192 kb/s), 640x480 (fitted inside 640x480 keeping the aspect,
// never enlarged, CRF 23, AAC 128 kb/s), Passthrough (packets copied; a cut inside a group
// of pictures starts at the key frame before it; every piece of a track must share one
// format), AppleM4A (AAC only, 44.1 kHz stereo). Sound is always the mixer's output:
// 44.1 kHz stereo. The container follows the output's extension (.mp4/.m4v MPEG-4,
// .mov QuickTime, .m4a MPEG-4 audio). The file is written as a scratch file in the
// output's folder and renamed on success without replacing anything, so a failed or
// cancelled export leaves nothing under the output name; an existing output file fails
// the export at once.
//
// The export is one fnd::Job on the shared pool; the polled progress, status and
// cancelExport are the session's face of it.
class ExportSession : public std::enable_shared_from_this<ExportSession> {
public:
    enum class Status { Unknown, Waiting, Exporting, Completed, Failed, Cancelled };

    static std::shared_ptr<ExportSession> create(const AssetRef& asset, const QString& preset);
    static std::shared_ptr<ExportSession> create(const CompositionRef& composition, const QString& preset);
    ~ExportSession();   // a running export holds its session, so this never waits

    QString presetName() const { return preset_; }
    // The asset exported; null for a composition.
    AssetRef asset() const { return asset_; }
    static QStringList allExportPresets();
    // Output file types this session can write (by preset and content).
    QStringList supportedFileTypes() const;

    void setOutputURL(const QString& path) { output_ = path; }
    QString outputURL() const { return output_; }
    void setOutputFileType(const QString& type) { fileType_ = type; }
    QString outputFileType() const { return fileType_; }
    void setTimeRange(const TimeRange& r) { range_ = r; }
    TimeRange timeRange() const { return range_; }
    void setShouldOptimizeForNetworkUse(bool on) { faststart_ = on; }
    bool shouldOptimizeForNetworkUse() const { return faststart_; }
    void setVideoComposition(VideoCompositionRef vc) { videoComposition_ = std::move(vc); }
    VideoCompositionRef videoComposition() const { return videoComposition_; }
    void setAudioMix(AudioMixRef mix) { audioMix_ = std::move(mix); }
    AudioMixRef audioMix() const { return audioMix_; }
    // Decoder and encoder threads (0: automatic).
    void setThreadCount(int n) { threads_ = n; }

    // Pictures of the output taken as its frames are encoded, so that stills of the
    // finished file need no second decoding: at each whole second the picture on screen
    // then (from the last frame on, that one), turned as the output's display matrix
    // says and fitted into `maxSize`, as ImageGenerator draws them.
    struct SecondStills {
        QSize maxSize;
        std::map<int64_t, QImage> images;   // whole second -> picture
        // The picture on screen at whole second s, or null when none was taken for it.
        QImage at(int64_t s) const;
    };
    // Before the export starts; an invalid size (the default) takes none.
    void setCollectsSecondStills(const QSize& maxSize) { stills_.maxSize = maxSize; }
    // Once the export has ended.
    const SecondStills& secondStills() const { return stills_; }

    // Starts the export (at the first call) as one job on the shared pool and returns that
    // job; later calls return the same one. Its progress (milliseconds of the output
    // written, of the output's length) and its end reach observers on the main queue;
    // cancelling it is cancelExport. The running export holds its session, so an owner may
    // let go of the session and keep only what its end observer holds.
    std::shared_ptr<fnd::Job> job();
    // The same export run on the calling thread, for work that would only wait for it (a
    // job of the caller's own, on a pool worker): returns once it has ended. `progress`
    // gets the fraction done on this thread as it moves; the export is cancelled once it
    // returns false. The application's end reaches it only through the caller's job.
    void exportOnThisThread(std::function<bool(float)> progress);
    // Blocks until the export has ended (after job()); for work off the main thread.
    void waitUntilFinished();

    // An export cancelled before its work began reads Cancelled from the cancel on, so its
    // end observers never see it still Waiting.
    Status status() const { return status_.load(); }
    float progress() const { return progress_.load(); }   // 0 to 1, any thread
    fnd::ErrorRef error() const;
    void cancelExport();   // any thread

private:
    ExportSession() = default;
    void start(bool here);
    void run(fnd::JobContext& ctx);
    struct Encode;   // the stages of runEncode
    bool runEncode(const QString& tmp, fnd::ErrorRef* error);
    bool runPassthrough(fnd::ErrorRef* error);
    void setProgress(float f);
    void finish(Status s, fnd::ErrorRef e);
    void cancelWaiting();
    bool begin();

    AssetRef asset_;
    CompositionRef composition_;
    QString preset_;
    QString output_;
    QString fileType_;
    TimeRange range_;
    bool faststart_ = false;
    VideoCompositionRef videoComposition_;
    AudioMixRef audioMix_;
    int threads_ = 0;
    SecondStills stills_;

    std::atomic<Status> status_{Status::Unknown};
    std::atomic<float> progress_{0.0f};
    fnd::CancelToken token_;
    fnd::CancelToken::Registration cancelWaiting_;
    mutable std::mutex mutex_;   // error_, and the moves out of Waiting
    fnd::ErrorRef error_;
    std::shared_ptr<fnd::Job> job_;
    fnd::JobContext* ctx_ = nullptr;   // while the work runs
    std::function<bool(float)> progressHandler_;
    qint64 totalMs_ = 1;
    std::atomic_bool started_{false};
    bool finished_ = false;
    fnd::InFlight running_;              // the export, from its start to its end
    fnd::InFlight::Ticket runTicket_;
};

} // namespace media
