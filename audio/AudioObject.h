#pragma once
#include "shell/TimelineMarks.h"

#include <QColor>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>

class QPainter;

namespace media {
class Asset;
}

// The record of one audio clip, shared by the audio editor and the video maker: its M4A
// file in Caches/Audio, its length, volume, timeline colour, the selection marks its range
// slider reports, and the waveform strip shown under that slider.
//
// A plain record without locking: one thread uses it at a time. Creating one writes
// nothing and the record never deletes its file.
class AudioObject : public TimelineMarks {
public:
    // A new clip for the file: a fresh time-stamp id, volume 1, a random flat colour, the
    // given length and the default marks (selection style 2, extra range). The file is not
    // opened.
    static std::shared_ptr<AudioObject> initAudioWithURL_duration(const QUrl& url, float duration);

    // Renders the waveform strip of the clip's file on the calling thread (it decodes the
    // whole track) and calls block once with it before returning. Safe off the GUI thread.
    // The image is not stored; callers store it with setImgAudioThumb. A file that cannot
    // be read, or that lasts no time, gives a null image.
    void makeImageAudioThumbWithBlock(const std::function<void(const QImage&)>& block) const;

    // Draws the waveform of the asset's first audio track into context, which must measure
    // size x main screen scale pixels: one column per pixel, each the mean level in dB of
    // the first channel's samples, 0 dB filling the height and -50 dB nothing. Draws nothing
    // for an asset without audio.
    static void renderWaveformInContext_asset_withColor_andSize_antialiasingEnabled(
        QPainter* context, const std::shared_ptr<const media::Asset>& asset, const QColor& color,
        const QSizeF& size, bool antialiasingEnabled);

    // Points of strip per second of clip: the main screen's width shows 30 s.
    static double widthPerSecond();

    const QString& sAudioId() const { return sAudioId_; }
    void setSAudioId(const QString& v) { sAudioId_ = v; }
    const QString& sAudioName() const { return sAudioName_; }
    void setSAudioName(const QString& v) { sAudioName_ = v; }
    const QUrl& sAudioAssertUrl() const { return sAudioAssertUrl_; }
    void setSAudioAssertUrl(const QUrl& v) { sAudioAssertUrl_ = v; }
    const QImage& imgAudioThumb() const { return imgAudioThumb_; }
    void setImgAudioThumb(const QImage& v) { imgAudioThumb_ = v; }
    const QColor& colorAudio() const { return colorAudio_; }
    void setColorAudio(const QColor& v) { colorAudio_ = v; }

    float duration() const { return duration_; }
    void setDuration(float v) { duration_ = v; }
    float volume() const { return volume_; }
    void setVolume(float v) { volume_ = v; }

private:
    QString sAudioId_;
    QString sAudioName_;
    QUrl sAudioAssertUrl_;
    QImage imgAudioThumb_;
    QColor colorAudio_;
    float duration_ = 0;
    float volume_ = 1.0f;
};

using AudioObjectRef = std::shared_ptr<AudioObject>;
