#pragma once
#include "platform/media/AssetWriterInput.h"

#include <QImage>
#include <memory>

namespace media {

// The one padding rule for frames: an image becomes a frame of `size` by being drawn
// unscaled at its own pixel size (whatever its device pixel ratio) with its lower-left
// corner on the frame's, over black; a larger image loses its top rows and right columns,
// a smaller one leaves black above and to its right, and transparency shows black. An
// opaque-format image of the frame's size is returned as it is (no copy). `canvas`, when
// given, is reused for the result instead of a new image. Null for a null image.
QImage padToFrame(const QImage& image, const QSize& size, QImage* canvas = nullptr);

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
    // The image is made a frame of the input's size by padToFrame. False as for
    // appendSampleBuffer.
    bool appendPixelBuffer(const QImage& image, const Time& presentationTime);

private:
    std::shared_ptr<AssetWriterInput> input_;
    QImage pool_;
    QImage canvas_;
};

} // namespace media
