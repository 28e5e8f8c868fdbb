/*
 * Builds the audio clip row on ClipCell, with a volume strip at the layout's middle height. The
 * row keeps its current clip in step with the slider and with selection drags, and passes its
 * buttons to a weakly held delegate. Configuring is deferred to the main queue and guarded by a
 * generation counter that reuse also bumps, so only the latest request is applied.
 */
#include "audio/AudioCell.h"

#include "platform/foundation/Device.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/Controls.h"
#include "platform/ui/View.h"
#include "shell/Utils.h"

#include <QPointer>

namespace {

constexpr int kVolumeHeight = 30;

ClipCell::Layout audioLayout()
{
    ClipCell::Layout l;
    l.bundle = QStringLiteral("AudioCell.bundle");
    l.height = AudioCell::height();
    l.middleHeight = kVolumeHeight;
    l.barHeight = 40;   // 30 + 100 + 20 + 30 + 40 = 220
    l.secondsPerWidth = 30;
    l.sliderBackground = Utils::colorWithRGBHex(0xdadada);
    return l;
}

} // namespace

AudioCell::AudioCell(const QString& reuseIdentifier, QWidget* parent)
    : ClipCell(audioLayout(), reuseIdentifier, parent)
{
    // Widths come from the screen size here; fitRowControls later refits the same three controls
    // to the row's real width.
    const int w = int(fnd::Device::screenSize().width());
    volumeAndEffectView_ = new ui::View(contentView());
    volumeAndEffectView_->setGeometry(0, middleY(), w, kVolumeHeight);
    auto* down = new ui::ImageView(fnd::resourceImage(QStringLiteral("imgVolumeDown.png")), volumeAndEffectView_);
    down->setContentMode(ui::ContentMode::ScaleAspectFit);
    down->setGeometry(6, 5, 20, 20);
    auto* up = new ui::ImageView(fnd::resourceImage(QStringLiteral("imgVolumeUp.png")), volumeAndEffectView_);
    up->setContentMode(ui::ContentMode::ScaleAspectFit);
    // The up icon sits 26 from the right edge and the slider spans 32 to w - 32, leaving an icon
    // and a margin on each side; fitRowControls repeats these offsets.
    up->setGeometry(w - 26, 5, 20, 20);
    volumeUp_ = up;
    volumeSlider_ = new ui::Slider(volumeAndEffectView_);
    volumeSlider_->setGeometry(32, 0, w - 64, kVolumeHeight);

    volumeAndEffectView_->setBackgroundColor(Utils::colorWithRGBHex(0x7f7f7f));
    // The 0 to 1 range is written unchanged into the clip's volume by changeVolume.
    volumeSlider_->setMinimumValue(0);
    volumeSlider_->setMaximumValue(1);
    volumeSlider_->setThumbImage_forState(fnd::resourceImage(QStringLiteral("sliderHandle")), ui::StateNormal);
    volumeSlider_->setMinimumTrackTintColor(Qt::white);
    QColor desaturated(Qt::lightGray);
    desaturated.setAlphaF(0.8);
    volumeSlider_->setMaximumTrackTintColor(desaturated);
    volumeSlider_->addTarget_action_forControlEvents(this, [this](ui::Control*) { changeVolume(); }, ui::ValueChanged);
}

AudioCell::~AudioCell() = default;

void AudioCell::fitRowControls(int width)
{
    volumeAndEffectView_->resize(width, kVolumeHeight);
    volumeUp_->move(width - 26, 5);
    volumeSlider_->resize(width - 64, kVolumeHeight);
}

void AudioCell::configWithAudio(const AudioObjectRef& audio)
{
    // Example: a configure takes generation 1, then prepareForReuse bumps it to 2 before the loop
    // turns, so the queued task sees 2, not 1, and is dropped; the QPointer covers a deleted row.
    const quint64 generation = ++configGeneration_;
    QPointer<AudioCell> self(this);
    fnd::mainAsync([self, generation, audio] {
        // Dropped when the row is gone, reused, or configured again meanwhile.
        if (self && self->configGeneration_ == generation)
            self->applyConfig(audio);
    });
}

void AudioCell::applyConfig(const AudioObjectRef& audio)
{
    currentAudio_ = audio;
    // A null clip still replaces the current one, so the slider and selection stop writing to the
    // old clip, but the controls keep their old look.
    if (!audio)
        return;
    volumeSlider_->setValue(audio->volume());
    controlView()->setBackgroundColor(audio->colorAudio());
    configWithDuration(audio->duration());
    setThumbnailImage(audio->imgAudioThumb());
    showMarks(*audio);
}

void AudioCell::prepareForReuse()
{
    ClipCell::prepareForReuse();
    // This invalidates any configure still queued for the previous content.
    ++configGeneration_;
}

void AudioCell::touchPlay()
{
    // The delegate is held weakly; when none is set or it is gone, the tap does nothing.
    if (auto* d = delegate_.get())
        d->playAudio(this);
}

void AudioCell::touchRemove()
{
    if (auto* d = delegate_.get())
        d->removeAudio(this);
}

void AudioCell::touchCopy()
{
    if (auto* d = delegate_.get())
        d->copyAudio(this);
}

void AudioCell::touchCut()
{
    if (auto* d = delegate_.get())
        d->cutAudio(this);
}

void AudioCell::touchPaste()
{
    if (auto* d = delegate_.get())
        d->pasteAudio(this);
}

void AudioCell::changeVolume()
{
    if (currentAudio_)
        currentAudio_->setVolume(volumeSlider_->value());
}

void AudioCell::leftSelect_rightSelect_startSelect_endSelect_singleSelect(float, float, float startSelect,
                                                                          float endSelect, float singleSelect)
{
    // The leftSelect and rightSelect arguments are ignored; without a clip a drag changes nothing.
    if (!currentAudio_)
        return;
    // The range and the extra range are one selection in the clip: both take the extra
    // range's ends.
    currentAudio_->setLeftSelect(startSelect);
    currentAudio_->setStartSelect(startSelect);
    currentAudio_->setRightSelect(endSelect);
    currentAudio_->setEndSelect(endSelect);
    currentAudio_->setSingleSelect(singleSelect);
    setupTimeRange();
}
