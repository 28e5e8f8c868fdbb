#pragma once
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
class AudioObject {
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

    float leftSelect() const { return leftSelect_; }
    void setLeftSelect(float v) { leftSelect_ = v; }
    float rightSelect() const { return rightSelect_; }
    void setRightSelect(float v) { rightSelect_ = v; }
    float startSelect() const { return startSelect_; }
    void setStartSelect(float v) { startSelect_ = v; }
    float endSelect() const { return endSelect_; }
    void setEndSelect(float v) { endSelect_ = v; }
    float singleSelect() const { return singleSelect_; }
    void setSingleSelect(float v) { singleSelect_ = v; }
    int32_t iSelectStyle() const { return iSelectStyle_; }
    void setISelectStyle(int32_t v) { iSelectStyle_ = v; }

    float leftX() const { return leftX_; }
    void setLeftX(float v) { leftX_ = v; }
    float rightX() const { return rightX_; }
    void setRightX(float v) { rightX_ = v; }
    float startX() const { return startX_; }
    void setStartX(float v) { startX_ = v; }
    float endX() const { return endX_; }
    void setEndX(float v) { endX_ = v; }
    float singleX() const { return singleX_; }
    void setSingleX(float v) { singleX_ = v; }
    float offsetX() const { return offsetX_; }
    void setOffsetX(float v) { offsetX_ = v; }

private:
    QString sAudioId_;
    QString sAudioName_;
    QUrl sAudioAssertUrl_;
    QImage imgAudioThumb_;
    QColor colorAudio_;
    float duration_ = 0;
    float volume_ = 1.0f;
    float leftSelect_ = 0;
    float rightSelect_ = 0;
    float startSelect_ = 0;
    float endSelect_ = 0;
    float singleSelect_ = 0;
    int32_t iSelectStyle_ = 2;
    float leftX_ = 0;
    float rightX_ = 0;
    float startX_ = 0;
    float endX_ = 0;
    float singleX_ = 0;
    float offsetX_ = 0;
};

using AudioObjectRef = std::shared_ptr<AudioObject>;
