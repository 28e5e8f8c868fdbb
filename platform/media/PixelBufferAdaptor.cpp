/*
 * Turns images into frames for a video writer input. pixelBuffer lends one reusable RGB32 image of
 * the input's size. appendPixelBuffer pads any image to that size through padToFrame, reusing a
 * second canvas, and hands it on with its presentation time.
 */
#include "platform/media/PixelBufferAdaptor.h"
#include "platform/media/WriterInternals.h"

#include <QPainter>

namespace media {

PixelBufferAdaptor::PixelBufferAdaptor(std::shared_ptr<AssetWriterInput> input) : input_(std::move(input)) {}
PixelBufferAdaptor::~PixelBufferAdaptor() = default;

QImage& PixelBufferAdaptor::pixelBuffer()
{
    // Reallocated only when the input's frame size differs from the pool's, which drops whatever
    // was drawn into it before.
    QSize size(input_->videoSettings().width, input_->videoSettings().height);
    if (pool_.size() != size)
        pool_ = QImage(size, QImage::Format_RGB32);
    return pool_;
}

bool PixelBufferAdaptor::appendPixelBuffer(const QImage& image, const Time& presentationTime)
{
    // Rejects a missing or non-video input, a null image and a non-numeric time before any padding
    // is done.
    if (!input_ || input_->mediaType() != MediaType::Video || image.isNull() || !presentationTime.isNumeric())
        return false;
    SampleBuffer b;
    b.presentationTime = presentationTime;
    b.image = padToFrame(image, QSize(input_->videoSettings().width, input_->videoSettings().height), &canvas_);
    return input_->appendSampleBuffer(b);
}

QImage padToFrame(const QImage& image, const QSize& size, QImage* canvas)
{
    if (image.isNull() || size.isEmpty())
        return {};
    if (image.size() == size
        && (image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32_Premultiplied))
        return image;
    QImage local;
    QImage& frame = canvas ? *canvas : local;
    if (frame.size() != size || frame.format() != QImage::Format_RGB32)
        frame = QImage(size, QImage::Format_RGB32);
    if (frame.isNull())
        return {};
    frame.setDevicePixelRatio(1.0);
    frame.fill(Qt::black);
    QPainter p(&frame);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Anchored at the bottom-left: a 100-row image on an 80-row frame lands at y = -20, losing its
    // top 20 rows.
    p.drawImage(QRect(QPoint(0, size.height() - image.height()), image.size()), image,
                QRect(QPoint(0, 0), image.size()));
    p.end();
    return frame;
}

} // namespace media
