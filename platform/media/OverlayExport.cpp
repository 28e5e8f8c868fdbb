#include "platform/media/OverlayExport.h"

#include "platform/foundation/ScratchFile.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/AssetWriterInput.h"
#include "platform/media/FFUtil.h"
#include "platform/media/Scaler.h"
#include "platform/media/StreamCopy.h"
#include "platform/media/VideoDecoder.h"

#include <QFileInfo>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <map>

namespace media {

namespace {

fnd::ErrorRef failure(const QString& text)
{
    return ff::makeError(ErrorExportFailed, text);
}

int swsSpace(int avSpace)
{
    switch (avSpace) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return SWS_CS_DEFAULT;
    }
}

// A rectangle of a planar picture turned into BGRA and back, in place, so that only the
// pixels under the sticker make the round trip.
class RegionPainter {
public:
    bool load(AVFrame* frame, const QRect& r)
    {
        AVPixelFormat fmt = AVPixelFormat(frame->format);
        if (!prepare(fmt, r.size(), frame->colorspace, frame->color_range == AVCOL_RANGE_JPEG))
            return false;
        planes(frame, r);
        if (image_.size() != r.size())
            image_ = QImage(r.size(), QImage::Format_RGB32);
        uint8_t* dst[4] = {image_.bits(), nullptr, nullptr, nullptr};
        int dstStride[4] = {int(image_.bytesPerLine()), 0, 0, 0};
        sws_scale(toRgb_.get(), data_, linesize_, 0, r.height(), dst, dstStride);
        return true;
    }
    QImage& image() { return image_; }
    // Converts into a frame of its own first: the converter may write past a row's end,
    // which inside a picture would be its neighbours' pixels.
    bool store()
    {
        if (!ff::ensureFrame(back_.get(), fmt_, size_.width(), size_.height()))
            return false;
        const uint8_t* src[4] = {image_.constBits(), nullptr, nullptr, nullptr};
        int srcStride[4] = {int(image_.bytesPerLine()), 0, 0, 0};
        sws_scale(fromRgb_.get(), src, srcStride, 0, image_.height(), back_->data, back_->linesize);
        int rowBytes[4] = {};
        av_image_fill_linesizes(rowBytes, fmt_, size_.width());
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt_);
        for (int plane = 0; plane < 4 && data_[plane]; ++plane) {
            const bool chroma = (plane == 1 || plane == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB);
            const int rows = chroma ? -((-size_.height()) >> d->log2_chroma_h) : size_.height();
            av_image_copy_plane(data_[plane], linesize_[plane], back_->data[plane], back_->linesize[plane],
                                rowBytes[plane], rows);
        }
        return true;
    }

private:
    bool prepare(AVPixelFormat fmt, QSize size, int space, bool full)
    {
        if (fmt == fmt_ && size == size_ && space == space_ && full == full_ && toRgb_)
            return true;
        const int flags = SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
        toRgb_.reset(sws_getContext(size.width(), size.height(), fmt, size.width(), size.height(), AV_PIX_FMT_BGRA,
                                    flags, nullptr, nullptr, nullptr));
        fromRgb_.reset(sws_getContext(size.width(), size.height(), AV_PIX_FMT_BGRA, size.width(), size.height(), fmt,
                                      flags, nullptr, nullptr, nullptr));
        if (!toRgb_ || !fromRgb_)
            return false;
        const int* coeffs = sws_getCoefficients(swsSpace(space));
        sws_setColorspaceDetails(toRgb_.get(), coeffs, full, coeffs, 1, 0, 1 << 16, 1 << 16);
        sws_setColorspaceDetails(fromRgb_.get(), coeffs, 1, coeffs, full, 0, 1 << 16, 1 << 16);
        fmt_ = fmt;
        size_ = size;
        space_ = space;
        full_ = full;
        return true;
    }
    void planes(AVFrame* frame, const QRect& r)
    {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
        for (int p = 0; p < 4; ++p) {
            data_[p] = nullptr;
            linesize_[p] = 0;
        }
        for (int c = 0; c < d->nb_components; ++c) {
            const AVComponentDescriptor& comp = d->comp[c];
            const bool chroma = (c == 1 || c == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB);
            const int x = chroma ? r.x() >> d->log2_chroma_w : r.x();
            const int y = chroma ? r.y() >> d->log2_chroma_h : r.y();
            data_[comp.plane] = frame->data[comp.plane] + ptrdiff_t(y) * frame->linesize[comp.plane] + x * comp.step;
            linesize_[comp.plane] = frame->linesize[comp.plane];
        }
    }
    ff::SwsPtr toRgb_, fromRgb_;
    AVPixelFormat fmt_ = AV_PIX_FMT_NONE;
    QSize size_;
    int space_ = -1;
    bool full_ = false;
    QImage image_;
    ff::FramePtr back_ = ff::makeFrame();
    uint8_t* data_[4] = {};
    int linesize_[4] = {};
};

// The layer drawn once per picture into an image of the painted rectangle's size, so
// that each video frame only blends it.
class PictureCache {
public:
    PictureCache(const OverlayExport::Layer& layer, const QTransform& toFrame, const QRect& region)
        : layer_(layer), toFrame_(toFrame), region_(region)
    {
        const qint64 bytes = qint64(region.width()) * region.height() * 4;
        keep_ = bytes > 0 && bytes * qint64(layer.pictures.size()) <= (qint64(48) << 20);
    }
    const QImage& frame(int i)
    {
        auto it = cache_.find(i);
        if (it != cache_.end())
            return it->second;
        QImage img(region_.size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        {
            QPainter p(&img);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.setRenderHint(QPainter::Antialiasing);
            p.translate(-region_.topLeft());
            p.setTransform(toFrame_, true);
            p.drawImage(layer_.rect, layer_.pictures.at(size_t(i)));
        }
        if (!keep_) {
            scratch_ = img;
            return scratch_;
        }
        return cache_.emplace(i, img).first->second;
    }

private:
    const OverlayExport::Layer& layer_;
    QTransform toFrame_;
    QRect region_;
    bool keep_ = false;
    std::map<int, QImage> cache_;
    QImage scratch_;
};


// The painted rectangle: the turned layer's box, widened for smoothing, on whole chroma
// samples, inside the frame.
QRect paintedRegion(const QTransform& toFrame, const QRectF& rect, QSize size, const AVPixFmtDescriptor* desc)
{
    QRect region = toFrame.mapRect(rect).toAlignedRect().adjusted(-2, -2, 2, 2);
    region &= QRect(QPoint(0, 0), size);
    const int ax = desc ? 1 << desc->log2_chroma_w : 2, ay = desc ? 1 << desc->log2_chroma_h : 2;
    if (!region.isEmpty()) {
        int x0 = region.left() / ax * ax, y0 = region.top() / ay * ay;
        int x1 = std::min(size.width(), (region.right() + 1 + ax - 1) / ax * ax);
        int y1 = std::min(size.height(), (region.bottom() + 1 + ay - 1) / ay * ay);
        region = QRect(x0, y0, x1 - x0, y1 - y0);
    }
    if (region.width() < ax || region.height() < ay)
        return QRect();
    return region;
}

// Where the layer lands on the decoded picture, whose pixels may be narrower than they
// are shown (the movie is written at its shown size).
struct Placement {
    QSize shown;          // anamorphic pixels widened
    QSize size;           // as decoded
    QTransform toFrame;
    QRect region;
};

Placement placeLayer(const AssetTrack& track, const AVStream* vst, const OverlayExport::Layer& layer)
{
    Placement at;
    at.shown = track.naturalSize().toSize();
    at.size = QSize(vst->codecpar->width, vst->codecpar->height);
    const double squeeze = at.shown.width() > 0 ? double(at.size.width()) / at.shown.width() : 1.0;
    at.toFrame = layer.transform * QTransform::fromScale(squeeze, 1.0);
    at.region = paintedRegion(at.toFrame, layer.rect, at.size, av_pix_fmt_desc_get(AVPixelFormat(vst->codecpar->format)));
    return at;
}

// The writer of the silent movie at `path`, started with an H.264 input at the shown size
// in the stream's time base (when it is 1/n).
std::unique_ptr<AssetWriter> startSilentMovie(const QString& path, const AssetTrack& track, QSize shown, AVRational tb,
                                              const OverlayExport::Options& options,
                                              std::shared_ptr<AssetWriterInput>* input, fnd::ErrorRef* error)
{
    auto writer = AssetWriter::createInScratch(path, FileTypeMPEG4, error);
    if (!writer)
        return nullptr;
    VideoSettings vs;
    vs.width = shown.width();
    vs.height = shown.height();
    vs.crf = options.crf;
    vs.preset = options.preset;
    vs.threads = options.threads;
    vs.timescale = tb.num == 1 && tb.den > 0 ? tb.den : 90000;
    vs.frameRate = track.nominalFrameRate();
    *input = AssetWriterInput::videoInput(vs);
    (*input)->setTransform(track.preferredTransform());
    writer->addInput(*input);
    if (!writer->startWriting()) {
        *error = writer->error() ? writer->error() : failure(QStringLiteral("Cannot start the writer"));
        return nullptr;
    }
    writer->startSessionAtSourceTime(Time::zero());
    return writer;
}

// Picture `picture` of the layer blended onto the frame's painted region; false when the
// frame cannot be drawn on.
bool drawLayer(AVFrame* f, const QRect& region, const QImage& picture, RegionPainter& painter)
{
    if (av_frame_make_writable(f) < 0 || !painter.load(f, region))
        return false;
    {
        QPainter p(&painter.image());
        p.drawImage(0, 0, picture);
    }
    return painter.store();
}

// The picture decoded, painted and encoded into a silent movie at `path`, its times
// moved so that `zero` (the stream's first time) becomes 0; progress in frames to ctx.
fnd::ErrorRef encodePicture(const AssetRef& asset, const AssetTrack& track, ff::VideoDecoder& decoder, int64_t zero,
                            const OverlayExport::Layer& layer, const QString& path,
                            const OverlayExport::Options& options, fnd::JobContext& ctx)
{
    const AVStream* vst = decoder.stream();
    const Placement at = placeLayer(track, vst, layer);
    PictureCache cache(layer, at.toFrame, at.region);
    const bool paints = !at.region.isEmpty() && layer.to >= layer.from && !layer.pictures.empty();

    fnd::ErrorRef e;
    const AVRational tb = vst->time_base;
    std::shared_ptr<AssetWriterInput> input;
    auto writer = startSilentMovie(path, track, at.shown, tb, options, &input, &e);
    if (!writer)
        return e;
    const int timescale = input->videoSettings().timescale;
    auto fail = [&](fnd::ErrorRef why) {
        writer->cancelWriting();
        return why;
    };

    const double seconds = asset->duration().seconds();
    ctx.setTotal(std::max<qint64>(1, qint64(std::llround(seconds * track.nominalFrameRate()))));
    RegionPainter painter;
    int64_t index = 0;
    // Draws the layer on frame `f` at `pts` (from the stream's first time) when its time
    // lies in the stretch, and encodes it.
    auto put = [&](AVFrame* f, int64_t pts) -> fnd::ErrorRef {
        const double t = double(pts) * tb.num / tb.den;
        // Both ends belong to the stretch; the comparison allows for the rounding of
        // times held in a file's time base.
        if (paints && t >= layer.from - 1e-6 && t <= layer.to + 1e-6 && f->width == at.size.width()
            && f->height == at.size.height() && !drawLayer(f, at.region, cache.frame(layer.pictureFor(index)), painter))
            return failure(QStringLiteral("Cannot draw on a frame"));
        const int64_t outPts = tb.num == 1 ? pts : av_rescale_q(pts, tb, AVRational{1, timescale});
        if (!input->appendFrame(f, outPts)) {
            fnd::ErrorRef we = writer->error();
            return we ? we : failure(QStringLiteral("Cannot encode a frame"));
        }
        ++index;
        ctx.setDone(index);
        return nullptr;
    };
    // The last picture as decoded, before anything is drawn on it.
    ff::FramePtr last = ff::makeFrame();
    int64_t lastPts = 0;
    Time lastDuration = Time::zero();
    while (AVFrame* f = decoder.next()) {
        if (ctx.isCancelled())
            return fail(ff::cancelledError());
        const int64_t pts = f->pts != AV_NOPTS_VALUE ? f->pts - zero : 0;
        av_frame_unref(last.get());
        if (av_frame_ref(last.get(), f) < 0)
            return fail(failure(QStringLiteral("Cannot keep a frame")));
        lastPts = pts;
        lastDuration = decoder.frameDuration(f);
        if (fnd::ErrorRef e = put(f, pts))
            return fail(e);
    }
    if (decoder.error())
        return fail(decoder.error());
    if (index == 0)
        return fail(ff::makeError(ErrorNoDataCaptured, QStringLiteral("%1: no frame decoded").arg(asset->path())));
    // A picture that ends before the sound stays on screen until the sound ends, as the
    // players and the editor's import show it: the movie's picture lasts as long as the
    // movie, and the stretch is drawn on the held picture too.
    const double step = lastDuration.isNumeric() && lastDuration > Time::zero()
                            ? lastDuration.seconds()
                            : 1.0 / std::max(1.0, double(track.nominalFrameRate()));
    const int64_t stepTs = std::max<int64_t>(1, std::llround(step * tb.den / tb.num));
    const int64_t endTs = ff::fromTime(asset->startTime() + asset->duration(), tb) - zero;
    ff::FramePtr held = ff::makeFrame();
    // Less than a millisecond short of the end is the end (times rounded in the file).
    const int64_t slack = std::max<int64_t>(1, int64_t(1e-3 * tb.den / tb.num));
    for (int64_t pts = lastPts + stepTs; pts + slack < endTs; pts += stepTs) {
        if (ctx.isCancelled())
            return fail(ff::cancelledError());
        av_frame_unref(held.get());
        if (av_frame_ref(held.get(), last.get()) < 0)
            return fail(failure(QStringLiteral("Cannot repeat a frame")));
        if (fnd::ErrorRef e = put(held.get(), pts))
            return fail(e);
    }
    input->markAsFinished();
    if (!writer->finishWritingAndWait())
        return writer->error() ? writer->error() : failure(QStringLiteral("Cannot finish the movie"));
    return nullptr;
}

// The drawn picture and the source's sound, both as stored, into the output; the sound
// is moved by the picture's first time `zero` (in the picture's time base `tb`).
fnd::ErrorRef joinSound(const QString& picture, const QString& source, int64_t zero, AVRational tb, double seconds,
                        const QString& output, const fnd::CancelToken& token)
{
    fnd::ErrorRef e;
    ff::InputPtr pic = ff::openInput(picture, &e);
    if (!pic)
        return e;
    ff::InputPtr src = ff::openInput(source, &e);
    if (!src)
        return e;
    int audio = -1;
    for (unsigned i = 0; i < src->nb_streams; ++i)
        if (src->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            audio = int(i);
            break;
        }
    // A sound the container cannot carry as stored is left out rather than failing: one it
    // does not know, or one its muxer only takes as experimental (FLAC in MP4), which shows
    // only when the header is written.
    std::unique_ptr<ff::CopyOutput> out;
    AVStream* ov = nullptr;
    AVStream* oa = nullptr;
    for (bool withSound : {true, false}) {
        out = ff::CopyOutput::create(output, nullptr, &e);
        if (!out)
            return e;
        ov = out->addStream(pic->streams[0], false, &e);
        if (!ov)
            return e;
        oa = nullptr;
        if (withSound && audio >= 0) {
            const AVCodecID id = src->streams[audio]->codecpar->codec_id;
            if (avformat_query_codec(out->format(), id, FF_COMPLIANCE_NORMAL) == 1
                && !(oa = out->addStream(src->streams[audio], true, &e)))
                return e;
        }
        if (!(e = out->begin(true)))
            break;
        if (!oa)
            return e;
    }
    const QString unreadable = QStringLiteral("Cannot read the source");
    ff::FileSource picSource(pic.get(), out->context(), {ov->index}, unreadable);
    std::vector<ff::PacketSource*> sources{&picSource};
    std::unique_ptr<ff::FileSource> soundSource;
    if (oa) {
        std::vector<int> map(src->nb_streams, -1);
        map[size_t(audio)] = oa->index;
        std::vector<int64_t> zeros(src->nb_streams, 0);
        zeros[size_t(audio)] = av_rescale_q(zero, tb, src->streams[audio]->time_base);
        soundSource = std::make_unique<ff::FileSource>(src.get(), out->context(), std::move(map), unreadable, std::move(zeros));
        sources.push_back(soundSource.get());
    }
    if ((e = ff::copyPackets(*out, sources, seconds, token, {})))
        return e;
    if ((e = out->end()) || (e = out->publish()))
        return e;
    return nullptr;
}

} // namespace

int OverlayExport::Layer::pictureFor(int64_t i) const
{
    const int64_t count = int64_t(pictures.size());
    if (count <= 0)
        return 0;
    const int64_t c = std::max<int64_t>(1, int64_t(framesPerPicture) * count);
    const int64_t pos = ((i % c) + c) % c;
    return int(std::clamp<int64_t>(int64_t(std::trunc(double(pos) / double(framesPerPicture))), 0, count - 1));
}

fnd::ErrorRef OverlayExport::run(const AssetRef& asset, const Layer& layer, const QString& output, const Options& options,
                                 fnd::JobContext& ctx)
{
    if (!asset->isReadable())
        return asset->error() ? asset->error() : ff::makeError(ErrorFailedToLoadMedia, asset->path());
    const AssetTrack track = asset->firstTrack(MediaType::Video);
    if (track.isNull())
        return ff::makeError(ErrorNoDataCaptured, QStringLiteral("%1: no picture").arg(asset->path()));
    ff::VideoDecoder decoder;
    fnd::ErrorRef e;
    if (!decoder.open(asset->path(), track.streamIndex(), options.decoderThreads, &e))
        return e;
    const AVStream* vst = decoder.stream();
    const int64_t zero = vst->start_time != AV_NOPTS_VALUE ? vst->start_time : 0;

    // The picture is encoded once into a silent scratch movie beside the output; the
    // output then takes its packets and the source's sound as stored.
    auto silent = fnd::ScratchFile::create(QFileInfo(output).absolutePath(), QStringLiteral("mp4"), &e);
    if (!silent)
        return e;
    if ((e = encodePicture(asset, track, decoder, zero, layer, silent->path(), options, ctx)))
        return e;
    if (ctx.isCancelled())
        return ff::cancelledError();
    return joinSound(silent->path(), asset->path(), zero, vst->time_base, asset->duration().seconds(), output,
                     ctx.token());
}

} // namespace media
