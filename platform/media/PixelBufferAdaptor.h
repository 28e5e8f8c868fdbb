#pragma once
#include "platform/media/AssetWriterInput.h"

#include <QImage>
#include <memory>

namespace media {

// Appends images to a video input. The picture is converted into one frame owned by the
// adaptor and reused for every append (no allocation per frame).
class PixelBufferAdaptor {
public:
    explicit PixelBufferAdaptor(std::shared_ptr<AssetWriterInput> input);
    ~PixelBufferAdaptor();

    std::shared_ptr<AssetWriterInput> assetWriterInput() const { return input_; }
    // A reusable buffer of the input's size (Format_RGB32, BGRA in memory), to draw the
    // next picture into; the same image every call.
    QImage& pixelBuffer();
    // An image of the input's size is encoded as it is; any other size is drawn at its
    // top-left corner on black (cropped when larger). False as for appendSampleBuffer.
    bool appendPixelBuffer(const QImage& image, const Time& presentationTime);

private:
    std::shared_ptr<AssetWriterInput> input_;
    QImage pool_;
    QImage canvas_;
};

} // namespace media
