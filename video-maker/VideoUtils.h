#pragma once
#include "platform/media/Time.h"
#include "video-maker/VideoObject.h"

#include <QSizeF>

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace fnd {
class Job;
}
namespace media {
class ExportSession;
class VideoComposition;
class Asset;
}

// The edits of clip files for the video maker: import as a square centre crop, copy a
// range, cut a range out, lay an audio file under a video, and new clip names. Every file
// goes to Caches/Video. The container follows the name's extension (".mp4" is MPEG-4).
//
// Copy and cut take the marks as they are, to the frame and the sound sample, so a new
// clip's file lasts what its record says (marks past the file's end stop at its end). A
// missing audio track reads as silence.
//
// Copy and cut run as jobs (progress in thousandths of the export, cancel through the
// job); their completions run on the job's worker thread after the new clip's film strip
// is drawn there, or at once on the calling thread when the selection is empty. On
// failure a completion gets (false, null).
class VideoUtils {
public:
    VideoUtils() = delete;

    using ClipCompletion = std::function<void(bool success, const VideoObjectRef& clip)>;

    // An unstarted export of a square centre crop of the source's picture (turned upright
    // by its display matrix), fitted into 640x480, to Caches/Video/fileName. A source
    // whose display matrix is not a quarter turn, or without picture, gets a 0x0 render
    // and its export fails.
    static std::shared_ptr<media::ExportSession> importVideoFromLibrary_fileName(const QUrl& source,
                                                                               const QString& fileName);

    static void copyVideo_name_start_end_withBlock(const QUrl& source, const QString& name, float start, float end,
                                                   ClipCompletion block);
    static void copyVideo_name_withBlock(const VideoObjectRef& video, const QString& name, ClipCompletion block);
    static void cutVideo_withBlock(const VideoObjectRef& video, ClipCompletion block);

    // An unstarted export of the video's picture over the audio file's sound, both as long
    // as the video, to Caches/Video/fileName; the picture keeps its display matrix. The
    // video's own sound is not used.
    static std::shared_ptr<media::ExportSession> mergeVideo_withAudio_fileName(const QUrl& video, const QUrl& audio,
                                                                             const QString& fileName);

    // count names "<first>-<timestamp>-<i>.mp4", i = 0 ... count - 1, where <first> is the
    // file's base name up to its first '-'. When any of them is taken (handed out before by
    // this process, or present in Caches/Video or beside the source) the stamp gets a
    // counter ("<first>-<timestamp>-<n>-<i>.mp4") until all are free.
    static QStringList getNewName_number(const QUrl& url, int count);

    // Lays the GIF at gifPath over the frames of `video` whose times lie in [from, to]
    // seconds, placed by {"bounds", "center", "transform"} in points of a canvas of the
    // video's natural size divided by the screen scale (a missing transform is the
    // identity). One pass: each frame is decoded, drawn on and encoded at once with its own
    // time; the video's sound is copied as stored (a silent video gives a silent movie).
    // The movie goes to Caches/Video under a name no other run uses. Returns the started
    // job (progress in frames; cancelling it fails the block; its typed result is the
    // movie's QUrl); the block, if any, is called once, on the job's worker thread:
    // (true, the movie) or (false, empty).
    using MovieCompletion = std::function<void(bool success, const QUrl& movie)>;
    static std::shared_ptr<fnd::Job> addGif_toVideo_from_to_frameAttributes_withBlock(const QString& gifPath,
                                                                                    const QUrl& video, float from,
                                                                                    float to,
                                                                                    const QVariantMap& frameAttributes,
                                                                                    MovieCompletion block);

    // ---- Job forms (what the operations above run).
    // Runs an unstarted export session as a job; the job's error is the session's.
    static std::shared_ptr<fnd::Job> exportJob(std::shared_ptr<media::ExportSession> session);
    // The copy and the cut as unstarted jobs whose typed result (Job::result<VideoObjectRef>)
    // is the new clip; a failed or cancelled one ends with none. Null for an empty selection.
    static std::shared_ptr<fnd::Job> copyVideoJob(const QUrl& source, const QString& name, float start, float end);
    static std::shared_ptr<fnd::Job> copyVideoJob(const VideoObjectRef& video, const QString& name);
    static std::shared_ptr<fnd::Job> cutVideoJob(const VideoObjectRef& video);

    // ---- The import's geometry, for callers that show it.
    struct Crop {
        double width = 0, height = 0;   // W and H: truncated, rounded down to a multiple of 16
        double side = 0;                // S
        double dx = 0, dy = 0;
        double angle = 0;
        double tx = 0, ty = 0;
        bool valid = false;             // a quarter-turn display matrix
    };
    static Crop cropFor(const QSizeF& naturalSize, double a, double b, double c, double d);
    // The frame duration of a nominal rate, exact for the common rates (29.97 is 1001/30000).
    static media::Time frameDurationFor(float nominalFrameRate);
};
