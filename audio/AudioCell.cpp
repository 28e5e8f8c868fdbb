#include "audio/AudioCell.h"

#include "platform/foundation/Device.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Control.h"
#include "platform/ui/Controls.h"
#include "platform/ui/View.h"
#include "shell/SARangeSlider.h"
#include "shell/Utils.h"

namespace {

constexpr int kHeaderHeight = 30;
constexpr int kSliderHeight = 100;
constexpr int kTimesHeight = 20;
constexpr int kVolumeHeight = 30;
constexpr int kBarHeight = 40;

ui::Label* timeLabel(ui::View* parent, int x, int width)
{
    auto* l = new ui::Label(parent);
    l->setGeometry(x, 0, width, kTimesHeight);
    l->setTextAlignment(ui::TextAlignment::Center);
    QFont f = l->font();
    f.setPointSize(11);
    l->setFont(f);
    return l;
}

} // namespace

AudioCell::AudioCell(const QString& reuseIdentifier, QWidget* parent)
    : ui::TableViewCell(ui::CellStyle::Default, reuseIdentifier, parent)
{
    // The row's layout: header, slider, times, volume, tools.
    const int w = int(fnd::Device::screenSize().width());
    resize(w, height());
    ui::View* content = contentView();
    controlView_ = new ui::View(content);
    controlView_->setGeometry(0, 0, w, kHeaderHeight);
    btnPlay_ = new ui::Button(ui::ButtonType::Custom, controlView_);
    btnPlay_->setGeometry(4, 0, kHeaderHeight, kHeaderHeight);
    btnPlay_->setImage_forState(fnd::resourceImage(QStringLiteral("AudioCell.bundle/play")), ui::StateNormal);
    btnRemove_ = new ui::Button(ui::ButtonType::Custom, controlView_);
    btnRemove_->setGeometry(w - kHeaderHeight - 4, 0, kHeaderHeight, kHeaderHeight);
    btnRemove_->setImage_forState(fnd::resourceImage(QStringLiteral("AudioCell.bundle/remove")), ui::StateNormal);

    rangeSliderView_ = new ui::View(content);
    rangeSliderView_->setGeometry(0, kHeaderHeight, w, kSliderHeight);

    const int timesY = kHeaderHeight + kSliderHeight;
    const int third = w / 3;
    auto makeTimes = [&](ui::View*& holder) {
        holder = new ui::View(content);
        holder->setGeometry(0, timesY, w, kTimesHeight);
        holder->setBackgroundColor(Qt::white);
    };
    makeTimes(vRangeTime_);
    lblStart_ = timeLabel(vRangeTime_, 0, third);
    lblLength_ = timeLabel(vRangeTime_, third, third);
    lblEnd_ = timeLabel(vRangeTime_, 2 * third, w - 2 * third);
    makeTimes(vExtraRangeTime_);
    lblExtraStart_ = timeLabel(vExtraRangeTime_, 0, third);
    lblExtraLength_ = timeLabel(vExtraRangeTime_, third, third);
    lblExtraEnd_ = timeLabel(vExtraRangeTime_, 2 * third, w - 2 * third);
    makeTimes(vSingleTime_);
    lblSingle_ = timeLabel(vSingleTime_, 0, w);

    volumeAndEffectView_ = new ui::View(content);
    volumeAndEffectView_->setGeometry(0, timesY + kTimesHeight, w, kVolumeHeight);
    auto* down = new ui::ImageView(fnd::resourceImage(QStringLiteral("imgVolumeDown.png")), volumeAndEffectView_);
    down->setContentMode(ui::ContentMode::ScaleAspectFit);
    down->setGeometry(6, 5, 20, 20);
    auto* up = new ui::ImageView(fnd::resourceImage(QStringLiteral("imgVolumeUp.png")), volumeAndEffectView_);
    up->setContentMode(ui::ContentMode::ScaleAspectFit);
    up->setGeometry(w - 26, 5, 20, 20);
    volumeSlider_ = new ui::Slider(volumeAndEffectView_);
    volumeSlider_->setGeometry(32, 0, w - 64, kVolumeHeight);

    controlBar_ = new ui::Toolbar(content);
    controlBar_->setGeometry(0, timesY + kTimesHeight + kVolumeHeight, w, kBarHeight);

    awakeFromNib();
}

AudioCell::~AudioCell()
{
    if (trimControl_)
        trimControl_->setDelegate(nullptr);
}

void AudioCell::awakeFromNib()
{
    setSelectionStyle(ui::CellSelectionStyle::None);
    setupHeader();
    setupControls();
    setupSlider();
}

void AudioCell::setupHeader()
{
    controlView_->setBackgroundColor(Utils::colorWithRGBHex(0x7f7f7f));
    btnPlay_->addTarget_action_forControlEvents(this, [this](ui::Control*) { touchPlay(); }, ui::TouchUpInside);
    btnRemove_->addTarget_action_forControlEvents(this, [this](ui::Control*) { touchRemove(); }, ui::TouchUpInside);
}

void AudioCell::setupControls()
{
    volumeAndEffectView_->setBackgroundColor(Utils::colorWithRGBHex(0x7f7f7f));
    volumeSlider_->setMinimumValue(0);
    volumeSlider_->setMaximumValue(1);
    volumeSlider_->setThumbImage_forState(fnd::resourceImage(QStringLiteral("sliderHandle")), ui::StateNormal);
    volumeSlider_->setMinimumTrackTintColor(Qt::white);
    QColor desaturated(Qt::lightGray);
    desaturated.setAlphaF(0.8);
    volumeSlider_->setMaximumTrackTintColor(desaturated);
    volumeSlider_->addTarget_action_forControlEvents(this, [this](ui::Control*) { changeVolume(); }, ui::ValueChanged);

    controlBar_->setBarTintColor(Utils::colorWithRGBHex(0x7f7f7f));
    auto item = [](ui::Button* b) { return ui::BarButtonItem::initWithCustomView(b); };
    auto space = [] {
        return ui::BarButtonItem::initWithBarButtonSystemItem_target_action(ui::BarButtonSystemItem::FlexibleSpace, nullptr, {});
    };
    controlBar_->setItems({item(btnPaste()), space(), item(btnCopy()), space(), item(btnCut()), space(),
                           item(btnAddPointer()), space(), item(btnSelectStyle())});
}

void AudioCell::setupSlider()
{
    const float w = float(fnd::Device::screenSize().width());
    trimControl_ = new SARangeSlider(QRectF(0, 0, w, 100), 30, 2, rangeSliderView_);
    trimControl_->setDelegate(this);
    rangeSliderView_->setBackgroundColor(Utils::colorWithRGBHex(0xdadada));
}

namespace {
ui::Button* toolButton(AudioCell* cell, const char* image, std::function<void()> action)
{
    return Utils::createBarButton_position_target_selector(QLatin1String(image), ui::HorizontalAlignment::Center, cell,
                                                           std::move(action));
}
} // namespace

ui::Button* AudioCell::btnCopy()
{
    if (!btnCopy_)
        btnCopy_ = toolButton(this, "btnCopy.png", [this] { touchCopy(); });
    return btnCopy_;
}

ui::Button* AudioCell::btnPaste()
{
    if (!btnPaste_)
        btnPaste_ = toolButton(this, "btnPaste.png", [this] { touchPaste(); });
    return btnPaste_;
}

ui::Button* AudioCell::btnCut()
{
    if (!btnCut_)
        btnCut_ = toolButton(this, "btnCut.png", [this] { touchCut(); });
    return btnCut_;
}

ui::Button* AudioCell::btnAddPointer()
{
    if (!btnAddPointer_)
        btnAddPointer_ = toolButton(this, "btnAddPointer.png", [this] { touchAddPoint(); });
    return btnAddPointer_;
}

ui::Button* AudioCell::btnSelectStyle()
{
    if (!btnSelectStyle_)
        btnSelectStyle_ = toolButton(this, "btnRangeSelect.png", [this] { touchSelectStyle(); });
    return btnSelectStyle_;
}

void AudioCell::configWithAudio(const AudioObjectRef& audio)
{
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
    if (!audio)
        return;
    volumeSlider_->setValue(audio->volume());
    controlView_->setBackgroundColor(audio->colorAudio());
    configWithDuration(audio->duration());
    setThumbnailImage(audio->imgAudioThumb());
    trimControl_->configWithLeft_right_single_start_end_offset(audio->leftX(), audio->rightX(), audio->singleX(),
                                                               audio->startX(), audio->endX(), audio->offsetX());
    setupSelectStyle();
}

void AudioCell::prepareForReuse()
{
    ui::TableViewCell::prepareForReuse();
    ++configGeneration_;
}

void AudioCell::configWithDuration(float duration)
{
    trimControl_->configWithAssetLength(duration);
    setupTimeRange();
}

void AudioCell::setThumbnailImage(const QImage& image) { trimControl_->setThumbImage(image); }

void AudioCell::setupSelectStyle()
{
    if (!currentAudio_)
        return;
    switch (currentAudio_->iSelectStyle()) {
    case 0:
        selectSingle();
        break;
    case 1:
        selectRange();
        break;
    case 2:
        selectExtraRange();
        break;
    default:
        break;
    }
}

void AudioCell::showTimes(ui::View* shown)
{
    for (ui::View* v : {vSingleTime_, vRangeTime_, vExtraRangeTime_}) {
        if (v == shown)
            v->raise();
        else
            v->lower();
    }
}

void AudioCell::selectSingle()
{
    trimControl_->showSelectSingle();
    btnCopy()->setEnabled(false);
    btnCut()->setEnabled(false);
    btnAddPointer()->setEnabled(false);
    showTimes(vSingleTime_);
    btnSelectStyle()->setImage_forState(fnd::resourceImage(QStringLiteral("btnSingleSelect.png")), ui::StateNormal);
}

void AudioCell::selectRange()
{
    trimControl_->showSelectRange();
    btnCopy()->setEnabled(true);
    btnCut()->setEnabled(true);
    btnAddPointer()->setEnabled(false);
    showTimes(vRangeTime_);
    btnSelectStyle()->setImage_forState(fnd::resourceImage(QStringLiteral("btnRangeSelect.png")), ui::StateNormal);
}

void AudioCell::selectExtraRange()
{
    trimControl_->showSelectExtraRange();
    btnCopy()->setEnabled(true);
    btnCut()->setEnabled(true);
    btnAddPointer()->setEnabled(true);
    showTimes(vExtraRangeTime_);
    btnSelectStyle()->setImage_forState(fnd::resourceImage(QStringLiteral("btnRangeSelect.png")), ui::StateNormal);
}

void AudioCell::setupTimeRange()
{
    if (!currentAudio_)
        return;
    const AudioObject& a = *currentAudio_;
    lblStart_->setText(Utils::timeFormatted(a.leftSelect()));
    lblEnd_->setText(Utils::timeFormatted(a.rightSelect()));
    lblLength_->setText(Utils::timeFormatted(a.rightSelect() - a.leftSelect()));
    lblExtraStart_->setText(Utils::timeFormatted(a.startSelect()));
    lblExtraEnd_->setText(Utils::timeFormatted(a.endSelect()));
    lblExtraLength_->setText(Utils::timeFormatted(a.endSelect() - a.startSelect()));
    lblSingle_->setText(Utils::timeFormatted(a.singleSelect()));
}

void AudioCell::touchPlay()
{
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

void AudioCell::touchAddPoint() { trimControl_->addQuickPoint(); }

void AudioCell::touchSelectStyle()
{
    if (!currentAudio_)
        return;
    switch (currentAudio_->iSelectStyle()) {
    case 1:
    case 2:
        currentAudio_->setISelectStyle(0);
        selectSingle();
        break;
    case 0:
        currentAudio_->setISelectStyle(2);
        selectExtraRange();
        break;
    default:
        break;
    }
}

void AudioCell::changeVolume()
{
    if (currentAudio_)
        currentAudio_->setVolume(volumeSlider_->value());
}

void AudioCell::leftSelect_rightSelect_startSelect_endSelect_singleSelect(float, float, float startSelect,
                                                                          float endSelect, float singleSelect)
{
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

void AudioCell::leftX_rightX_startX_endX_singleX_offset(float leftX, float rightX, float startX, float endX,
                                                        float singleX, float offset)
{
    if (!currentAudio_)
        return;
    currentAudio_->setLeftX(leftX);
    currentAudio_->setRightX(rightX);
    currentAudio_->setStartX(startX);
    currentAudio_->setEndX(endX);
    currentAudio_->setSingleX(singleX);
    currentAudio_->setOffsetX(offset);
    setupTimeRange();
}
