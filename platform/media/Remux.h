#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/Job.h"

#include <QString>
#include <functional>

namespace media {

struct RemuxOptions {
    enum class Streams {
        FirstAudio,   // the first audio stream only (a song out of its file)
        All,          // every stream the target container can carry; others are skipped
    };
    Streams streams = Streams::FirstAudio;
    // Muxer name as FFmpeg knows it ("mp4", "mp3", "matroska"...); empty = chosen by the
    // destination's extension.
    QString formatName;
    // Called on the working thread with the fraction done (0..1); returning false stops
    // the copy as a cancel of the token does.
    std::function<bool(double fraction)> progress;
    // Cancelling stops the copy between two packets; it then fails with
    // ErrorOperationCancelled and leaves no file.
    fnd::CancelToken cancel;
};

// Copies the packets of `src` as stored (no decoding, no re-encoding) into a new file
// `dst`, keeping timing, stream and file tags, dispositions and the display matrix.
// Streams packet by packet to disk; memory use does not grow with the file. The file is
// written as a scratch file in dst's folder and renamed to dst only on success, never
// replacing: dst must not exist. On any failure (unreadable source, nothing to copy, a
// codec the container cannot carry, no packet copied, a write error, cancellation) no
// file is left behind and the error says why. A chained Ogg file (streams one after
// another) copied into Ogg is copied byte for byte; into another container it is refused.
// Blocks the calling thread.
fnd::ErrorRef remux(const QString& src, const QString& dst, const RemuxOptions& options = {});

// The extension (no dot) of a container that carries the first audio stream of `src` as
// stored: the source's own extension when its container accepts that codec (and, for a
// chained Ogg file, is Ogg), else one chosen by codec ("mp3", "m4a", "flac", "ogg", "opus",
// "wav", "mka"). Empty, with the error, when src has no readable audio stream.
QString audioCopyExtension(const QString& src, fnd::ErrorRef* error = nullptr);

} // namespace media
