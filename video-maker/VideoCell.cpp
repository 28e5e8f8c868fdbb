#include "video-maker/VideoCell.h"

#include "platform/foundation/Device.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Control.h"
#include "platform/ui/View.h"
#include "shell/SARangeSlider.h"
#include "shell/Utils.h"

namespace {

constexpr int kHeaderHeight = 30;
constexpr int kSliderHeight = 100;
constexpr int kTimesHeight = 20;
constexpr int kBarHeight = 31;   // 30 + 100 + 20 + 31 = 181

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

ui::Button* toolButton(VideoCell* cell, const char* image, std::function<void()> action)
{
    return Utils::createBarButton_position_target_selector(QLatin1String(image), ui::HorizontalAlignment::Center, cell,
                                                           std::move(action));
}

} // namespace

VideoCell::VideoCell(const QString& reuseIdentifier, QWidget* parent)
    : ui::TableViewCell(ui::CellStyle::Default, reuseIdentifier, parent)
{
    // The row's layout: play and remove, the strip under the slider, times, tools.
    const int w = int(fnd::Device::screenSize().width());
    resize(w, int(height()));
    ui::View* content = contentView();
    controlView_ = new ui::View(content);
    controlView_->setGeometry(0, 0, w, kHeaderHeight);
    btnPlay_ = new ui::Button(ui::ButtonType::Custom, controlView_);
    btnPlay_->setGeometry(4, 0, kHeaderHeight, kHeaderHeight);
    btnPlay_->setImage_forState(fnd::resourceImage(QStringLiteral("VideoCell.bundle/play")), ui::StateNormal);
    btnRemove_ = new ui::Button(ui::ButtonType::Custom, controlView_);
    btnRemove_->setGeometry(w - kHeaderHeight - 4, 0, kHeaderHeight, kHeaderHeight);
    btnRemove_->setImage_forState(fnd::resourceImage(QStringLiteral("VideoCell.bundle/remove")), ui::StateNormal);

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

    controlBar_ = new ui::Toolbar(content);
    controlBar_->setGeometry(0, timesY + kTimesHeight, w, kBarHeight);

    awakeFromNib();
}

VideoCell::~VideoCell()
{
    if (trimControl_)
        trimControl_->setDelegate(nullptr);
}

void VideoCell::awakeFromNib()
{
    setSelectionStyle(ui::CellSelectionStyle::None);
    setupControlView();
    setupControlBar();
    setupRangeSlider();
}

void VideoCell::setupControlView()
{
    controlView_->setBackgroundColor(Utils::colorWithRGBHex(0x7f7f7f));
    btnPlay_->addTarget_action_forControlEvents(this, [this](ui::Control*) { touchPlay(); }, ui::TouchUpInside);
    btnRemove_->addTarget_action_forControlEvents(this, [this](ui::Control*) { touchRemove(); }, ui::TouchUpInside);
}

void VideoCell::setupControlBar()
{
    controlBar_->setBarTintColor(Utils::colorWithRGBHex(0x7f7f7f));
    auto item = [](ui::Button* b) { return ui::BarButtonItem::initWithCustomView(b); };
    auto space = [] {
        return ui::BarButtonItem::initWithBarButtonSystemItem_target_action(ui::BarButtonSystemItem::FlexibleSpace, nullptr, {});
    };
    controlBar_->setItems({item(btnPaste()), space(), item(btnCopy()), space(), item(btnCut()), space(),
                           item(btnAddPointer()), space(), item(btnSelectStyle())});
}

void VideoCell::setupRangeSlider()
{
    // Ten seconds per screen width, as the film strip is drawn.
    const float w = float(fnd::Device::screenSize().width());
    trimControl_ = new SARangeSlider(QRectF(0, 0, w, 100), 10, 2, rangeSliderView_);
    trimControl_->setDelegate(this);
    rangeSliderView_->setBackgroundColor(Qt::black);
}

ui::Button* VideoCell::btnCopy()
{
    if (!btnCopy_)
        btnCopy_ = toolButton(this, "btnCopy.png", [this] { touchCopy(); });
    return btnCopy_;
}

ui::Button* VideoCell::btnPaste()
{
    if (!btnPaste_)
        btnPaste_ = toolButton(this, "btnPaste.png", [this] { touchPaste(); });
    return btnPaste_;
}

ui::Button* VideoCell::btnCut()
{
    if (!btnCut_)
        btnCut_ = toolButton(this, "btnCut.png", [this] { touchCut(); });
    return btnCut_;
}

ui::Button* VideoCell::btnAddPointer()
{
    if (!btnAddPointer_)
        btnAddPointer_ = toolButton(this, "btnAddPointer.png", [this] { touchAddPoint(); });
    return btnAddPointer_;
}

ui::Button* VideoCell::btnSelectStyle()
{
    if (!btnSelectStyle_)
        btnSelectStyle_ = toolButton(this, "btnRangeSelect.png", [this] { touchSelectStyle(); });
    return btnSelectStyle_;
}

void VideoCell::configWithVideo(const VideoObjectRef& video)
{
    currentVideo_ = video;
    if (!video)
        return;
    configWithDuration(video->duration());
    setThumbnailImage(video->imgVideoThumb());
    controlView_->setBackgroundColor(video->colorVideo());
    trimControl_->configWithLeft_right_single_start_end_offset(video->leftX(), video->rightX(), video->singleX(),
                                                               video->startX(), video->endX(), video->offsetX());
    setupSelectStyle();
}

void VideoCell::configWithDuration(float duration)
{
    trimControl_->configWithAssetLength(duration);
    setupTimeRange();
}

void VideoCell::setThumbnailImage(const QImage& image) { trimControl_->setThumbImage(image); }

void VideoCell::setupSelectStyle()
{
    if (!currentVideo_)
        return;
    switch (currentVideo_->iSelectStyle()) {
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

void VideoCell::showTimes(ui::View* shown)
{
    for (ui::View* v : {vSingleTime_, vRangeTime_, vExtraRangeTime_}) {
        v->setHidden(v != shown);
        if (v == shown)
            v->raise();
        else
            v->lower();
    }
}

void VideoCell::selectSingle()
{
    trimControl_->showSelectSingle();
    btnCopy()->setEnabled(false);
    btnCut()->setEnabled(false);
    btnAddPointer()->setEnabled(false);
    showTimes(vSingleTime_);
    btnSelectStyle()->setImage_forState(fnd::resourceImage(QStringLiteral("btnSingleSelect.png")), ui::StateNormal);
}

void VideoCell::selectRange()
{
    trimControl_->showSelectRange();
    btnCopy()->setEnabled(true);
    btnCut()->setEnabled(true);
    btnAddPointer()->setEnabled(false);
    showTimes(vRangeTime_);
    btnSelectStyle()->setImage_forState(fnd::resourceImage(QStringLiteral("btnRangeSelect.png")), ui::StateNormal);
}

void VideoCell::selectExtraRange()
{
    trimControl_->showSelectExtraRange();
    btnCopy()->setEnabled(true);
    btnCut()->setEnabled(true);
    btnAddPointer()->setEnabled(true);
    showTimes(vExtraRangeTime_);
    btnSelectStyle()->setImage_forState(fnd::resourceImage(QStringLiteral("btnRangeSelect.png")), ui::StateNormal);
}

void VideoCell::setupTimeRange()
{
    if (!currentVideo_)
        return;
    const VideoObject& v = *currentVideo_;
    lblStart_->setText(Utils::timeFormatted(v.leftSelect()));
    lblEnd_->setText(Utils::timeFormatted(v.rightSelect()));
    lblLength_->setText(Utils::timeFormatted(v.rightSelect() - v.leftSelect()));
    lblExtraStart_->setText(Utils::timeFormatted(v.startSelect()));
    lblExtraEnd_->setText(Utils::timeFormatted(v.endSelect()));
    lblExtraLength_->setText(Utils::timeFormatted(v.endSelect() - v.startSelect()));
    lblSingle_->setText(Utils::timeFormatted(v.singleSelect()));
}

void VideoCell::enableAction()
{
    for (ui::Button* b : {btnCopy(), btnPaste(), btnCut(), btnRemove_})
        b->setEnabled(true);
}

void VideoCell::disableAction()
{
    for (ui::Button* b : {btnCopy(), btnPaste(), btnCut(), btnRemove_})
        b->setEnabled(false);
}

void VideoCell::touchPlay()
{
    if (auto* d = delegate_.get())
        d->playVideo(this);
}

void VideoCell::touchRemove()
{
    if (auto* d = delegate_.get())
        d->removeVideo(this);
}

void VideoCell::touchCopy()
{
    if (auto* d = delegate_.get())
        d->copyVideo(this);
}

void VideoCell::touchCut()
{
    if (auto* d = delegate_.get())
        d->cutVideo(this);
}

void VideoCell::touchPaste()
{
    if (auto* d = delegate_.get())
        d->pasteVideo(this);
}

void VideoCell::touchAddPoint() { trimControl_->addQuickPoint(); }

void VideoCell::touchSelectStyle()
{
    if (!currentVideo_)
        return;
    switch (currentVideo_->iSelectStyle()) {
    case 1:
    case 2:
        currentVideo_->setISelectStyle(0);
        selectSingle();
        break;
    case 0:
        currentVideo_->setISelectStyle(2);
        selectExtraRange();
        break;
    default:
        break;
    }
}

void VideoCell::leftSelect_rightSelect_startSelect_endSelect_singleSelect(float leftSelect, float rightSelect,
                                                                          float startSelect, float endSelect,
                                                                          float singleSelect)
{
    if (!currentVideo_)
        return;
    currentVideo_->setLeftSelect(leftSelect);
    currentVideo_->setRightSelect(rightSelect);
    currentVideo_->setStartSelect(startSelect);
    currentVideo_->setEndSelect(endSelect);
    currentVideo_->setSingleSelect(singleSelect);
    setupTimeRange();
}

void VideoCell::leftX_rightX_startX_endX_singleX_offset(float leftX, float rightX, float startX, float endX,
                                                        float singleX, float offset)
{
    if (!currentVideo_)
        return;
    currentVideo_->setLeftX(leftX);
    currentVideo_->setRightX(rightX);
    currentVideo_->setStartX(startX);
    currentVideo_->setEndX(endX);
    currentVideo_->setSingleX(singleX);
    currentVideo_->setOffsetX(offset);
    setupTimeRange();
}
