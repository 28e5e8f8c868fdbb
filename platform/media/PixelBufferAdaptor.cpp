#include "platform/media/PixelBufferAdaptor.h"
#include "platform/media/WriterInternals.h"

#include <QPainter>

namespace media {

PixelBufferAdaptor::PixelBufferAdaptor(std::shared_ptr<AssetWriterInput> input) : input_(std::move(input)) {}
PixelBufferAdaptor::~PixelBufferAdaptor() = default;

QImage& PixelBufferAdaptor::pixelBuffer()
{
    QSize size(input_->videoSettings().width, input_->videoSettings().height);
    if (pool_.size() != size)
        pool_ = QImage(size, QImage::Format_RGB32);
    return pool_;
}

bool PixelBufferAdaptor::appendPixelBuffer(const QImage& image, const Time& presentationTime)
{
    if (!input_ || input_->mediaType() != MediaType::Video || image.isNull() || !presentationTime.isNumeric())
        return false;
    QSize size(input_->videoSettings().width, input_->videoSettings().height);
    const QImage* src = &image;
    if (image.size() != size) {
        if (canvas_.size() != size)
            canvas_ = QImage(size, QImage::Format_RGB32);
        canvas_.fill(Qt::black);
        QPainter p(&canvas_);
        p.drawImage(0, 0, image);
        p.end();
        src = &canvas_;
    }
    SampleBuffer b;
    b.presentationTime = presentationTime;
    b.image = *src;
    return input_->appendSampleBuffer(b);
}

} // namespace media
