#pragma once
#include "shell/TimelineMarks.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace media {
class Asset;
}

class VideoObject;
using VideoObjectRef = std::shared_ptr<VideoObject>;

// The record of one clip of the video maker: its movie file, length, timeline colour, the
// transition that follows it, the selection marks its range slider reports, and its film
// strip. A plain record without locking: one thread uses it at a time. Creating one writes
// nothing and the record never deletes its file.
class VideoObject : public TimelineMarks {
public:
    // A camera take: duration from the file (0 when it cannot be read), a still at 1 s as
    // thumbnail, transition 19 ("Cross Fade"), a random flat colour and the default marks.
    static VideoObjectRef initWithVideoUrl(const QUrl& url);
    // Every other new clip: the given duration, no thumbnail, transition 0 ("Random"), a
    // random flat colour and the default marks. The file is not opened.
    static VideoObjectRef initVideoWithURL_duration(const QUrl& url, float duration);
    // A copy of another record (the clip held for pasting): every field, each mark and each
    // slider position into its own field.
    static VideoObjectRef initVideoWithVideo(const VideoObject& video);

    // Renders the film strip of the clip's file on the calling thread and calls block once
    // with it before returning; the image is not stored. Safe off the GUI thread. Frames at
    // whole seconds, each fitted into a slot over a time ruler, one second per tenth of the
    // screen width (squeezed past the pixel cap of TimeRulerView). A file that cannot be read
    // or lasts no time gives a null image.
    // `known` gives pictures of the file already at hand (its export's, by whole second;
    // null where there is none): those are not decoded again.
    using KnownStills = std::function<QImage(int64_t second)>;
    void makeImageVideoThumbWithBlock(const std::function<void(const QImage&)>& block,
                                      const KnownStills& known = {}) const;

    // The strip's layout for a clip of d seconds on a screen `screenWidth` points wide.
    // Given the scale it is drawn at, a strip wider than the pixel cap is drawn squeezed,
    // with fewer slots spread over the whole clip.
    struct StripLayout {
        float pointsPerSecond = 0;   // p
        float width = 0;             // W, points
        float drawnWidth = 0;        // what is drawn of W: W, or less when squeezed
        float frameWidth = 0;        // f, points
        int frameCount = 0;          // n (the last slot lies past the drawn width and never shows)
        std::vector<int64_t> times;  // whole seconds of each slot, n of them
    };
    static StripLayout stripLayout(float duration, float screenWidth, qreal scale = 0);
    // The strip of a movie (what makeImageVideoThumbWithBlock hands out), at the given
    // points-to-pixels scale.
    static QImage renderFilmStrip(const std::shared_ptr<const media::Asset>& asset, float screenWidth, qreal scale,
                                  const KnownStills& known = {});
    // The size in pixels each picture of the strip is fitted into.
    static QSize stripFrameBox(float screenWidth, qreal scale);

    // Default marks for a duration: the right and end marks (d below 10 s, else 5 s).
    static float defaultRightMark(float duration);

    const QString& sVideoId() const { return sVideoId_; }
    void setSVideoId(const QString& v) { sVideoId_ = v; }
    const QUrl& sVideoAssertUrl() const { return sVideoAssertUrl_; }
    void setSVideoAssertUrl(const QUrl& v) { sVideoAssertUrl_ = v; }
    const QImage& imgVideoThumb() const { return imgVideoThumb_; }
    void setImgVideoThumb(const QImage& v) { imgVideoThumb_ = v; }
    const QColor& colorVideo() const { return colorVideo_; }
    void setColorVideo(const QColor& v) { colorVideo_ = v; }
    int32_t iTransitionType() const { return iTransitionType_; }
    void setITransitionType(int32_t v) { iTransitionType_ = v; }
    float duration() const { return duration_; }
    void setDuration(float v) { duration_ = v; }

private:
    void setDefaultMarks();

    QString sVideoId_;
    QUrl sVideoAssertUrl_;
    QImage imgVideoThumb_;
    QColor colorVideo_;
    int32_t iTransitionType_ = 0;
    float duration_ = 0;
};
