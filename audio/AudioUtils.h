#pragma once
#include "audio/AudioObject.h"

#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace fnd {
class Job;
}
namespace media {
class ExportSession;
}

// The edits of audio material: import a file as a clip, copy, cut and paste selections,
// take the sound out of a video, join clips for export, and set the audio session up for
// playback. Every file written is an M4A file in Caches/Audio. No state between calls.
//
// Edits cut at the marks, to the sample, so a resulting file lasts what its record says:
// copy and cut measure a clip by its file's sound (marks past its end are held at it),
// paste by the records (silence makes up what a file lacks of its record).
//
// Completions run on the export's worker thread (or at once on the calling thread when an
// operation is refused before any file is opened); the new clip's waveform strip is
// rendered on that thread before the completion runs. On failure a completion gets
// (false, null). Copy, cut, paste and the sound of a video open their files on the job
// that exports them, never on the calling thread; the Job forms may be cancelled, which
// ends them without a clip and leaves no file under the output name.
class AudioUtils {
public:
    AudioUtils() = delete;

    using ClipCompletion = std::function<void(bool success, const AudioObjectRef& clip)>;
    using UrlCompletion = std::function<void(bool success, const QUrl& url)>;

    // An unstarted M4A export of the whole source (a file URL or a music-library asset URL)
    // into Caches/Audio/fileName: an existing file there is removed first, unless it is the
    // source itself (a derived free name is used then). Null when the source cannot be read
    // or has no audio track, with the reason in words in *why when given.
    static std::shared_ptr<media::ExportSession> importAudioFromLibrary_fileName(const QUrl& source,
                                                                                const QString& fileName,
                                                                                QString* why = nullptr);
    // The clip of an imported file, with its waveform; null when the file cannot be read.
    // Opens and draws the file: off the GUI thread.
    static AudioObjectRef clipOfImportedFile(const QString& path);
    // The URL of a music picker's item (a URL, or a path).
    static QUrl pickedItemUrl(const QVariant& item);

    // Copies the clip's selection into Caches/Audio/name. An empty selection (single-point
    // style, an unknown style, equal or reversed marks) completes at once with failure and
    // writes nothing; so, once the file is read, does one wholly past the sound's end. A
    // file already at the name is replaced only once the copy exists.
    static void copyAudio_name_withBlock(const AudioObjectRef& audio, const QString& name, ClipCompletion block);

    // Removes the clip's selection into a new file named after the clip and the time
    // stamp. An empty selection completes at once with failure.
    static void cutAudio_withBlock(const AudioObjectRef& audio, ClipCompletion block);

    // Replaces the target's range selection with the other clip (styles 1 and 2), or
    // inserts it at the single point (style 0) or at 0 (any other style), into a new file.
    static void pasteAudio_withAudio_withBlock(const AudioObjectRef& audio, const AudioObjectRef& pasted,
                                               ClipCompletion block);

    // The unstarted jobs the three operations above run (progress in thousandths of the
    // export), whose typed result (Job::result<AudioObjectRef>) is the new clip; a failed or
    // cancelled edit ends with none. Null for an empty selection.
    static std::shared_ptr<fnd::Job> copyAudioJob(const AudioObjectRef& audio, const QString& name);
    static std::shared_ptr<fnd::Job> cutAudioJob(const AudioObjectRef& audio);
    static std::shared_ptr<fnd::Job> pasteAudioJob(const AudioObjectRef& audio, const AudioObjectRef& pasted);

    // Writes the whole of the video's first audio track to Caches/Audio/fileName, as
    // a job that opens the video. A video without sound completes with failure.
    static void exportAudioFromVideo_fileName_withBlock(const QUrl& videoUrl, const QString& fileName,
                                                        UrlCompletion block);

    // An unstarted M4A export to Caches/Audio/"mergeAuio.m4a" that plays the clips one after
    // another, each whole and on its own track at its own volume. Null for an empty list.
    static std::shared_ptr<media::ExportSession> mergeAudio(const std::vector<AudioObjectRef>& audios);

    // The shared audio session: mode default, category playback, active.
    static void configureAudioSessionToPlay();
};
