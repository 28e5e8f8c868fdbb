#pragma once
#include "platform/media/AssetTrack.h"
#include "platform/foundation/Error.h"
#include "platform/media/Time.h"

#include <QSizeF>
#include <QString>
#include <QUrl>
#include <memory>
#include <vector>

struct AVStream;

namespace media {

struct AssetOptions {
    // Scan the packets for exact durations where the container's header may not be
    // exact (mp3, ADTS, MPEG-TS...); MPEG-4 and QuickTime headers are exact anyway.
    bool preferPreciseDurationAndTiming = false;
    // Take the streams as an MPEG-4 or QuickTime header describes them, without decoding
    // any picture to learn more (other containers are probed in full). For files we wrote.
    bool headerSuffices = false;
};

// A media file (or an http(s) URL), probed once at creation; holds no open file afterwards.
// An asset that cannot be read is still made: it reports isReadable() false, an error,
// no tracks and a zero duration.
class Asset : public std::enable_shared_from_this<Asset> {
public:
    using Options = AssetOptions;

    // A local path or a file/http/https URL.
    static std::shared_ptr<Asset> open(const QString& pathOrUrl, Options options = {});
    static std::shared_ptr<Asset> open(const QUrl& url, Options options = {});
    ~Asset();

    QString path() const { return path_; }   // what the demuxer opens (a local path or a URL)
    QUrl url() const;
    bool isReadable() const { return readable_; }
    bool isPlayable() const { return readable_; }
    fnd::ErrorRef error() const { return error_; }
    QString formatName() const { return format_; }

    // The longest track's end (the container's duration when no track says), counted from
    // startTime(), in the timescale of that track (the sample rate for audio-only files).
    Time duration() const { return duration_; }
    // Where the asset's timeline begins in the file's own timestamps (and in its tracks'
    // time ranges): the first packet of its picture and sound tracks. A transport stream
    // starting at 1.4 s or a file starting at an hour begins at zero all the same.
    Time startTime() const { return startTime_; }

    std::vector<AssetTrack> tracks() const;
    std::vector<AssetTrack> tracks(MediaType type) const;   // in file order
    AssetTrack firstTrack(MediaType type) const;            // null track when none
    AssetTrack track(int trackID) const;                    // null track when none

    // A stream of the file that is no track because nothing of it can be shown or heard
    // (its index lists no sample, or its edit list leaves none), and a sentence that says why.
    struct LeftOut {
        MediaType type = MediaType::Other;
        QString reason;
    };
    const std::vector<LeftOut>& leftOut() const { return leftOut_; }

    // A file that stops before the end its own index lists (a copy cut short, as by a disk
    // pulled during the copy): a sentence that says so, and its tracks last what it holds.
    // Empty when the whole file is there.
    QString unreadEnd() const { return unreadEnd_; }

    // Natural size of the first video track (empty without one).
    QSizeF naturalSize() const;
    QString metadataValue(const QString& key) const;        // container metadata (title...)

private:
    Asset() = default;
    void load(Options options);
    static AssetTrack describeStream(const AVStream* st);   // all but its time range
    QString path_;
    QString format_;
    bool readable_ = false;
    fnd::ErrorRef error_;
    Time duration_ = Time::zero();
    Time startTime_ = Time::zero();
    std::vector<AssetTrack> tracks_;
    std::vector<LeftOut> leftOut_;
    QString unreadEnd_;
    std::vector<std::pair<QString, QString>> metadata_;
};

using AssetRef = std::shared_ptr<const Asset>;

} // namespace media
