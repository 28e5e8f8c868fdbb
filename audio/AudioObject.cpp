#include "audio/AudioObject.h"

#include "platform/foundation/Device.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "shell/TimeRulerView.h"
#include "shell/Utils.h"

#include <QPainter>
#include <QRandomGenerator>

#include <array>
#include <cmath>
#include <vector>

namespace {

// The flat palette the timeline colours are drawn from.
constexpr std::array<quint32, 14> kFlatPalette{
    0x1abc9c, 0x2ecc71, 0x3498db, 0x9b59b6, 0x34495e, 0x16a085, 0x27ae60,
    0x2980b9, 0x8e44ad, 0xf1c40f, 0xe67e22, 0xe74c3c, 0xd35400, 0xc0392b,
};

constexpr float kSilenceDb = -50.0f;
constexpr double kPageSeconds = 30.0;
constexpr double kStripHeight = 70.0;
constexpr double kRulerHeight = 30.0;
constexpr quint32 kStripBackground = 0xdadada;

// Level in dB of every 16-bit magnitude, clamped to [-50, 0]: the per-sample log10 is the
// costliest part of a strip otherwise.
const std::array<float, 32769>& levelTable()
{
    static const std::array<float, 32769> table = [] {
        std::array<float, 32769> t{};
        for (int i = 0; i <= 32768; ++i) {
            float level = 20.0f * std::log10(float(i) / 32767.0f);
            if (!(level > kSilenceDb))
                level = kSilenceDb;   // silence (minus infinity) included
            if (level >= 0.0f)
                level = 0.0f;
            t[size_t(i)] = level;
        }
        return t;
    }();
    return table;
}

// Sums of per-frame levels over blocks of frames. The total number of frames is only
// known once decoding ends, and the columns are cut from it then, so the strip is spread
// over the samples actually decoded whatever the container claims. Blocks double in size
// when there are too many, which bounds the memory for any length.
class LevelBlocks {
public:
    LevelBlocks(int64_t blockFrames, size_t cap) : block_(std::max<int64_t>(1, blockFrames)), cap_(cap & ~size_t(1)) {}

    void add(const int16_t* samples, int frames, int channels)
    {
        const auto& table = levelTable();
        int i = 0;
        while (i < frames) {
            const int n = int(std::min<int64_t>(frames - i, block_ - curCount_));
            double sum = 0;
            const int16_t* s = samples + size_t(i) * size_t(channels);
            for (int k = 0; k < n; ++k, s += channels)
                sum += table[size_t(std::abs(int(*s)))];
            cur_ += sum;
            curCount_ += n;
            i += n;
            if (curCount_ == block_) {
                sums_.push_back(cur_);
                cur_ = 0;
                curCount_ = 0;
                if (sums_.size() >= cap_)
                    coarsen();
            }
        }
        total_ += frames;
    }

    int64_t total() const { return total_; }

    // Sum of the levels of frames [0, x), interpolating inside a block.
    double prefix(int64_t x) const
    {
        const int64_t b = x / block_;
        if (b >= int64_t(sums_.size())) {
            const int64_t inTail = x - int64_t(sums_.size()) * block_;
            double s = prefixSums_.back();
            if (curCount_ > 0)
                s += cur_ * double(std::min<int64_t>(inTail, curCount_)) / double(curCount_);
            return s;
        }
        return prefixSums_[size_t(b)] + sums_[size_t(b)] * double(x - b * block_) / double(block_);
    }

    void finish()
    {
        prefixSums_.assign(sums_.size() + 1, 0.0);
        for (size_t i = 0; i < sums_.size(); ++i)
            prefixSums_[i + 1] = prefixSums_[i] + sums_[i];
    }

private:
    void coarsen()
    {
        for (size_t i = 0; i < sums_.size() / 2; ++i)
            sums_[i] = sums_[2 * i] + sums_[2 * i + 1];
        sums_.resize(sums_.size() / 2);
        block_ *= 2;
    }

    int64_t block_;
    size_t cap_;
    std::vector<double> sums_;
    std::vector<double> prefixSums_;
    double cur_ = 0;
    int64_t curCount_ = 0;
    int64_t total_ = 0;
};

void drawColumn(QPainter* p, int x, double h, float meanLevel)
{
    const double length = h * (meanLevel / 50.0 + 1.0);
    if (!(length > 0))
        return;
    p->drawLine(QPointF(x, h - length), QPointF(x, h + length));
}

} // namespace

std::shared_ptr<AudioObject> AudioObject::initAudioWithURL_duration(const QUrl& url, float duration)
{
    auto a = std::make_shared<AudioObject>();
    a->sAudioId_ = Utils::getTimestamp();
    a->sAudioAssertUrl_ = url;
    a->colorAudio_ = Utils::colorWithRGBHex(kFlatPalette[QRandomGenerator::global()->bounded(int(kFlatPalette.size()))]);
    a->volume_ = 1.0f;
    a->duration_ = duration;
    // A page holds 30 s; a longer clip starts with the first 15 s marked (as does a length
    // that is not a number).
    const float right = duration < 30.0f ? duration : 15.0f;
    a->leftSelect_ = a->startSelect_ = a->leftX_ = a->startX_ = 0.0f;
    a->rightSelect_ = a->endSelect_ = a->rightX_ = a->endX_ = right;
    a->singleSelect_ = a->singleX_ = right / 2.0f;
    a->iSelectStyle_ = 2;
    a->offsetX_ = 0.0f;
    return a;
}

double AudioObject::widthPerSecond()
{
    return fnd::Device::screenSize().width() / kPageSeconds;
}

void AudioObject::makeImageAudioThumbWithBlock(const std::function<void(const QImage&)>& block) const
{
    const auto asset = media::Asset::open(sAudioAssertUrl_);
    double d = 0;
    if (asset && asset->isReadable()) {
        d = asset->duration().seconds();
        if (!std::isfinite(d) || d < 0)
            d = 0;
    }
    const double s = fnd::Device::screenScale();
    const double p = widthPerSecond();
    const double w = std::ceil(d * p);
    // Past the pixel cap the strip is drawn squeezed over the whole track (its viewers
    // stretch it back), so hours of sound make no image of gigabytes.
    const double drawn = TimeRulerView::stripDrawnWidth(w, s);
    const int pixelWidth = int(drawn * s);
    if (pixelWidth <= 0) {
        block(QImage());
        return;
    }

    // The strip: the waveform over a time ruler on the grey of the clip rows. The waveform
    // is drawn straight onto the grey (the same as laying a transparent waveform image
    // over it, without a second image of the strip's size).
    const QColor grey = Utils::colorWithRGBHex(kStripBackground);
    QImage strip(pixelWidth, int((kStripHeight + kRulerHeight) * s), QImage::Format_ARGB32_Premultiplied);
    strip.fill(grey);
    {
        QPainter painter(&strip);
        renderWaveformInContext_asset_withColor_andSize_antialiasingEnabled(&painter, asset, colorAudio_,
                                                                            QSizeF(drawn, kStripHeight), true);
        painter.scale(s, s);
        TimeRulerView::drawStripRuler(painter, QRectF(0, kStripHeight, drawn, kRulerHeight), w, p,
                                      Utils::colorWithRGBHex(0x000000), grey, s);
    }
    strip.setDevicePixelRatio(s);
    block(strip);
}

void AudioObject::renderWaveformInContext_asset_withColor_andSize_antialiasingEnabled(
    QPainter* context, const std::shared_ptr<const media::Asset>& asset, const QColor& color, const QSizeF& size,
    bool antialiasingEnabled)
{
    if (!context || !asset || !asset->isReadable())
        return;
    const double s = fnd::Device::screenScale();
    const int pixelWidth = int(size.width() * s);
    const double h = size.height() * s / 2.0;
    if (pixelWidth <= 0)
        return;

    const media::AssetTrack track = asset->firstTrack(media::MediaType::Audio);
    if (track.isNull() || track.channelCount() <= 0)
        return;
    auto reader = media::AssetReader::create(asset);
    if (!reader)
        return;
    media::AssetReaderTrackOutput* output = reader->addOutput(track, media::ReaderOutputSettings::pcm16());
    if (!output || !reader->startReading())
        return;

    // Blocks of about a sixteenth of a column, from the length the file claims.
    double claimed = asset->duration().seconds();
    if (!std::isfinite(claimed) || claimed < 0)
        claimed = 0;
    const int64_t estimatedFrames = int64_t(claimed * std::max(track.sampleRate(), 1));
    LevelBlocks blocks(estimatedFrames / (int64_t(pixelWidth) * 16), size_t(1) << 20);

    while (reader->status() == media::AssetReader::Status::Reading) {
        std::optional<media::SampleBuffer> buffer = output->copyNextSampleBuffer();
        if (!buffer)
            break;   // the end, an error or a cancel
        if (buffer->isFloat || buffer->channels <= 0 || buffer->frameCount <= 0)
            continue;
        const int frames = std::min<int>(buffer->frameCount,
                                         int(buffer->pcm.size() / (2 * qsizetype(buffer->channels))));
        blocks.add(buffer->int16Data(), frames, buffer->channels);
    }
    reader.reset();
    blocks.finish();

    context->save();
    context->setRenderHint(QPainter::Antialiasing, antialiasingEnabled);
    QPen pen(color);
    pen.setWidthF(s);
    pen.setCapStyle(Qt::FlatCap);
    context->setPen(pen);
    context->setBrush(color);

    const int64_t total = blocks.total();
    int64_t perColumn = total / pixelWidth;
    if (perColumn == 0)
        perColumn = 1;
    const int64_t fullColumns = total / perColumn;
    int x = 0;
    for (; x < fullColumns && x < pixelWidth; ++x) {
        const double sum = blocks.prefix((x + 1) * perColumn) - blocks.prefix(x * perColumn);
        drawColumn(context, x, h, float(sum / double(perColumn)));
    }
    // What is left after the last whole column fills the rest of the strip.
    const int64_t doneFrames = fullColumns * perColumn;
    const int64_t left = total - doneFrames;
    const float tail = left > 0 ? float((blocks.prefix(total) - blocks.prefix(doneFrames)) / double(left)) : kSilenceDb;
    for (; x < pixelWidth; ++x)
        drawColumn(context, x, h, tail);
    context->restore();
}
