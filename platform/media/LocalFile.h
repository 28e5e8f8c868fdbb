#pragma once
// Engine-internal: a local media file read through the descriptor that was checked to hold
// a regular file, so nothing opens its name again (it may have become a pipe since).
#include "platform/foundation/ReadableFile.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QByteArray>
#include <QByteArrayList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace media::ff {

class LocalFile {
public:
    // The file at `path` with a reader over it, or null with *error (the engine's domain).
    // A playlist is checked whole before anything reads it: one that names a network
    // address, another protocol, something that is no regular file, or a file outside
    // where it may look (Documents for a file in Documents, else its own folder) fails
    // here, in words (of a master playlist, what is played). It is read as it stands: one
    // without its end mark is not waited on for segments that would come later.
    static std::unique_ptr<LocalFile> open(const QString& path, fnd::ErrorRef* error);
    ~LocalFile();
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    int fd() const { return file_.fd(); }
    // Has a new input read this file, and open what its demuxer opens beside it (the
    // segments of a playlist) the same way and within the same bounds. Nothing else is
    // opened: no network address, no other protocol (only inline data), as for a local
    // input FFmpeg allows only local protocols.
    void attach(AVFormatContext* ctx);
    // From now on, a read that follows kMostUnproductive bytes read since the last call finds
    // the file's end: a demuxer that finds nothing it can use (a parser looking for a frame
    // in gigabytes of zeros, holding all it read, or a playlist's demuxer skipping through
    // segments for a time none of them reaches) gives up instead of filling memory or
    // reading on. What is read beside the file counts too. Called before the streams are
    // probed and before each packet is read.
    void limitReading() { limited_ = true; readSinceLimit_ = 0; }
    static constexpr int64_t kMostUnproductive = int64_t(128) << 20;
    // Asked when a read of the file at `at` gave nothing but zeros: true ends the reading
    // there (the read finds the file's end) where its demuxer would read on through a run
    // of zeros that holds nothing of its own. A reader of the file may then go on past it.
    void stopInZeros(std::function<bool(int64_t at)> stops) { stopsInZeros_ = std::move(stops); }
    // Every demuxer but those that open other files by name on their own (lists of files,
    // subtitles beside an index) or read manifests whose parts cannot be checked before
    // they are fetched: the format whitelist of an input read this way.
    static const char* demuxers();
    // A playlist larger than this is refused rather than held in memory.
    static constexpr qint64 kLargestPlaylist = qint64(32) << 20;
    // A playlist naming more playlists (variants and renditions) than this is refused, and
    // a playlist it names may name none. Of those a master names, its demuxer is given only
    // what is played (keepOnePlayed): it would open and read every one, all at once.
    static constexpr int kMostPlaylists = 64;

private:
    // Where the files that a file names may lie, as canonical paths (links count where
    // they lead).
    struct Bounds {
        QByteArray root;
        QString where;   // in words: "Documents" or the folder
        bool holds(const QByteArray& realPath) const;
    };
    using BoundsRef = std::shared_ptr<const Bounds>;
    // The playlists checked so far in one opening (where they lie), so that each is read once.
    using Checked = QSet<QByteArray>;
    enum class Outcome { Opened, Missing, Refused };

    LocalFile() = default;
    static BoundsRef boundsFor(const QString& path);
    // Opens the regular file at `path`, with no reader yet; at `level` 0 the file opened,
    // else one it names (then it must lie within bounds). A playlist at a level whose
    // names its demuxer reads is held and checked.
    static std::unique_ptr<LocalFile> openAt(const QString& path, const BoundsRef& bounds, int level, Checked& checked,
                                             Outcome* outcome, fnd::ErrorRef* error);
    bool checkNames(const QString& path, int level, Checked& checked, fnd::ErrorRef* error) const;
    // Leaves in a master playlist's text only what is played, one variant and its renditions
    // (one of each kind), so its demuxer neither opens nor reads the others. False, with
    // *error, when what would be played may not be opened.
    bool keepOnePlayed(const QString& path, Checked& checked, fnd::ErrorRef* error);
    // Which of the playlists named at lines[at[i]] is the first that is there (-1: no lines;
    // 0 when none is there); -2 with *error when the first not missing may not be opened.
    int firstThere(const QString& path, const QByteArrayList& lines, const std::vector<int>& at, Checked& checked,
                   fnd::ErrorRef* error) const;
    bool makeReader(const QString& path, fnd::ErrorRef* error);
    static int read(void* opaque, uint8_t* buf, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);
    static int openBeside(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options);
    static int closeBeside(AVFormatContext* s, AVIOContext* pb);

    fnd::files::ReadableFile file_;
    BoundsRef bounds_;
    // A playlist's text as it was checked (with its end mark): what its reader reads, so
    // that the demuxer parses what was checked and not what the file holds by then.
    QByteArray playlist_;
    int64_t pos_ = 0;
    AVIOContext* io_ = nullptr;
    // The file read by the input that opened this one beside it (opened by openBeside,
    // freed by closeBeside); null for that file itself.
    LocalFile* owner_ = nullptr;
    // The input's cancel: a read once it is cancelled ends the input's work.
    AVIOInterruptCB interrupt_ = {};
    bool limited_ = false;
    int64_t readSinceLimit_ = 0;
    std::function<bool(int64_t)> stopsInZeros_;
};

} // namespace media::ff
