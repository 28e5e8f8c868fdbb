/*
 * Builds a table row for editing a clip: a header with play and remove, a range slider, three time
 * strips (single, range, extra range) and a toolbar of five tools. The row's selection data lives
 * in the object that marks() returns. The cell is the slider's delegate: each slider move stores
 * the six positions there and rewrites the time labels. That object's select style chooses which
 * time strip shows and which tools are enabled, and the style button switches between single and
 * extra range.
 */
#include "shell/ClipCell.h"

#include "platform/foundation/Device.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Control.h"
#include "platform/ui/Controls.h"
#include "platform/ui/View.h"
#include "shell/SARangeSlider.h"
#include "shell/TimelineMarks.h"
#include "shell/Utils.h"

namespace {

// The rows stack from the top: header at 0, slider at 30, times at 130; the middle part starts at
// 150.
constexpr int kHeaderHeight = 30;
constexpr int kSliderHeight = 100;
constexpr int kTimesHeight = 20;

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

ui::Button* toolButton(ClipCell* cell, const char* image, std::function<void()> action)
{
    return Utils::createBarButton_position_target_selector(QLatin1String(image), ui::HorizontalAlignment::Center, cell,
                                                           std::move(action));
}

} // namespace

ClipCell::ClipCell(const Layout& layout, const QString& reuseIdentifier, QWidget* parent)
    : ui::TableViewCell(ui::CellStyle::Default, reuseIdentifier, parent), layout_(layout)
{
    // The row's layout: play and remove, the strip under the slider, times, the row's own
    // controls, tools.
    const int w = int(fnd::Device::screenSize().width());
    resize(w, layout_.height);
    ui::View* content = contentView();
    controlView_ = new ui::View(content);
    controlView_->setGeometry(0, 0, w, kHeaderHeight);
    btnPlay_ = new ui::Button(ui::ButtonType::Custom, controlView_);
    btnPlay_->setGeometry(4, 0, kHeaderHeight, kHeaderHeight);
    btnPlay_->setImage_forState(fnd::resourceImage(layout_.bundle + QStringLiteral("/play")), ui::StateNormal);
    btnRemove_ = new ui::Button(ui::ButtonType::Custom, controlView_);
    btnRemove_->setGeometry(w - kHeaderHeight - 4, 0, kHeaderHeight, kHeaderHeight);
    btnRemove_->setImage_forState(fnd::resourceImage(layout_.bundle + QStringLiteral("/remove")), ui::StateNormal);

    rangeSliderView_ = new ui::View(content);
    rangeSliderView_->setGeometry(0, kHeaderHeight, w, kSliderHeight);

    const int timesY = kHeaderHeight + kSliderHeight;
    // The last label takes the remainder: at width 376 the third is 125, the labels start at 0,
    // 125 and 250, and the last one is 126 wide.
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
    // The toolbar sits below the middle part, at 150 plus the layout's middle height.
    controlBar_->setGeometry(0, middleY() + layout_.middleHeight, w, layout_.barHeight);

    setSelectionStyle(ui::CellSelectionStyle::None);

    controlView_->setBackgroundColor(Utils::colorWithRGBHex(0x7f7f7f));
    btnPlay_->addTarget_action_forControlEvents(this, [this](ui::Control*) { touchPlay(); }, ui::TouchUpInside);
    btnRemove_->addTarget_action_forControlEvents(this, [this](ui::Control*) { touchRemove(); }, ui::TouchUpInside);

    controlBar_->setBarTintColor(Utils::colorWithRGBHex(0x7f7f7f));
    auto item = [](ui::Button* b) { return ui::BarButtonItem::initWithCustomView(b); };
    auto space = [] {
        return ui::BarButtonItem::initWithBarButtonSystemItem_target_action(ui::BarButtonSystemItem::FlexibleSpace, nullptr, {});
    };
    // The getters create the tool buttons here. The select methods later get these same buttons to
    // enable them or change their images.
    controlBar_->setItems({item(btnPaste()), space(), item(btnCopy()), space(), item(btnCut()), space(),
                           item(btnAddPointer()), space(), item(btnSelectStyle())});

    trimControl_ = new SARangeSlider(QRectF(0, 0, w, kSliderHeight), layout_.secondsPerWidth, 2, rangeSliderView_);
    // The slider reports moves to this cell through leftX_rightX_startX_endX_singleX_offset.
    trimControl_->setDelegate(this);
    rangeSliderView_->setBackgroundColor(layout_.sliderBackground);
}

ClipCell::~ClipCell()
{
    // The slider is a child, so it outlives this destructor body; clearing the delegate stops it
    // from calling back into a cell that is being destroyed.
    if (trimControl_)
        trimControl_->setDelegate(nullptr);
}

int ClipCell::middleY() const
{
    return kHeaderHeight + kSliderHeight + kTimesHeight;
}

void ClipCell::layoutSubviews()
{
    ui::TableViewCell::layoutSubviews();
    const int w = contentView()->width();
    // A cell not yet laid out (width 0 or less) keeps its construction geometry.
    if (w <= 0)
        return;
    controlView_->resize(w, kHeaderHeight);
    btnRemove_->move(w - kHeaderHeight - 4, 0);
    // The strip keeps its scale (seconds per screen width); only its window narrows.
    rangeSliderView_->resize(w, kSliderHeight);
    const int third = w / 3;
    for (ui::View* holder : {vRangeTime_, vExtraRangeTime_}) {
        holder->resize(w, kTimesHeight);
        // The labels are taken in child order, which matches the creation order start, length,
        // end, so index 2 is the end label and takes the remainder.
        const QList<ui::Label*> labels = holder->findChildren<ui::Label*>(Qt::FindDirectChildrenOnly);
        for (int i = 0; i < labels.size() && i < 3; ++i)
            labels[i]->setGeometry(i * third, 0, i == 2 ? w - 2 * third : third, kTimesHeight);
    }
    vSingleTime_->resize(w, kTimesHeight);
    lblSingle_->resize(w, kTimesHeight);
    controlBar_->resize(w, layout_.barHeight);
    fitRowControls(w);
}

ui::Button* ClipCell::btnCopy()
{
    // Each tool button is made once, on first request, and the same one is returned after that.
    if (!btnCopy_)
        btnCopy_ = toolButton(this, "btnCopy.png", [this] { touchCopy(); });
    return btnCopy_;
}

ui::Button* ClipCell::btnPaste()
{
    if (!btnPaste_)
        btnPaste_ = toolButton(this, "btnPaste.png", [this] { touchPaste(); });
    return btnPaste_;
}

ui::Button* ClipCell::btnCut()
{
    if (!btnCut_)
        btnCut_ = toolButton(this, "btnCut.png", [this] { touchCut(); });
    return btnCut_;
}

ui::Button* ClipCell::btnAddPointer()
{
    if (!btnAddPointer_)
        btnAddPointer_ = toolButton(this, "btnAddPointer.png", [this] { touchAddPoint(); });
    return btnAddPointer_;
}

ui::Button* ClipCell::btnSelectStyle()
{
    if (!btnSelectStyle_)
        btnSelectStyle_ = toolButton(this, "btnRangeSelect.png", [this] { touchSelectStyle(); });
    return btnSelectStyle_;
}

void ClipCell::showMarks(const TimelineMarks& m)
{
    // The slider gets the stored positions first, then the select style chooses which handles,
    // tools and times show.
    trimControl_->configWithLeft_right_single_start_end_offset(m.leftX(), m.rightX(), m.singleX(), m.startX(),
                                                               m.endX(), m.offsetX());
    setupSelectStyle();
}

void ClipCell::configWithDuration(float duration)
{
    trimControl_->configWithAssetLength(duration);
    // The time labels are refilled after the slider takes the new length.
    setupTimeRange();
}

void ClipCell::setThumbnailImage(const QImage& image) { trimControl_->setThumbImage(image); }

void ClipCell::setupSelectStyle()
{
    const TimelineMarks* m = marks();
    if (!m)
        return;
    // Styles 0, 1 and 2 mean single, range and extra range; any other value leaves the display as
    // it was.
    switch (m->iSelectStyle()) {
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

void ClipCell::showTimes(ui::View* shown)
{
    for (ui::View* v : {vSingleTime_, vRangeTime_, vExtraRangeTime_}) {
        // With hidesOtherTimes only the chosen strip is visible. Without it, all three stay
        // visible in the same place, and the chosen one is raised above the others.
        if (layout_.hidesOtherTimes)
            v->setHidden(v != shown);
        if (v == shown)
            v->raise();
        else
            v->lower();
    }
}

void ClipCell::selectSingle()
{
    trimControl_->showSelectSingle();
    // Single disables copy, cut and add point; range enables copy and cut only; extra range
    // enables all three. Paste is never changed.
    btnCopy()->setEnabled(false);
    btnCut()->setEnabled(false);
    btnAddPointer()->setEnabled(false);
    showTimes(vSingleTime_);
    btnSelectStyle()->setImage_forState(fnd::resourceImage(QStringLiteral("btnSingleSelect.png")), ui::StateNormal);
}

void ClipCell::selectRange()
{
    trimControl_->showSelectRange();
    btnCopy()->setEnabled(true);
    btnCut()->setEnabled(true);
    btnAddPointer()->setEnabled(false);
    showTimes(vRangeTime_);
    btnSelectStyle()->setImage_forState(fnd::resourceImage(QStringLiteral("btnRangeSelect.png")), ui::StateNormal);
}

void ClipCell::selectExtraRange()
{
    trimControl_->showSelectExtraRange();
    btnCopy()->setEnabled(true);
    btnCut()->setEnabled(true);
    btnAddPointer()->setEnabled(true);
    showTimes(vExtraRangeTime_);
    btnSelectStyle()->setImage_forState(fnd::resourceImage(QStringLiteral("btnRangeSelect.png")), ui::StateNormal);
}

void ClipCell::setupTimeRange()
{
    const TimelineMarks* m = marks();
    if (!m)
        return;
    lblStart_->setText(Utils::timeFormatted(m->leftSelect()));
    lblEnd_->setText(Utils::timeFormatted(m->rightSelect()));
    // The lengths are differences of the stored marks: a left of 12.5 and a right of 20 show a
    // length of 7.5.
    lblLength_->setText(Utils::timeFormatted(m->rightSelect() - m->leftSelect()));
    lblExtraStart_->setText(Utils::timeFormatted(m->startSelect()));
    lblExtraEnd_->setText(Utils::timeFormatted(m->endSelect()));
    lblExtraLength_->setText(Utils::timeFormatted(m->endSelect() - m->startSelect()));
    lblSingle_->setText(Utils::timeFormatted(m->singleSelect()));
}

void ClipCell::touchAddPoint() { trimControl_->addQuickPoint(); }

void ClipCell::touchSelectStyle()
{
    TimelineMarks* m = marks();
    if (!m)
        return;
    // The stored style changes before the display does. Range and extra range both go to single,
    // and single goes to extra range, so this button never leads to style 1.
    switch (m->iSelectStyle()) {
    case 1:
    case 2:
        m->setISelectStyle(0);
        selectSingle();
        break;
    case 0:
        m->setISelectStyle(2);
        selectExtraRange();
        break;
    default:
        break;
    }
}

void ClipCell::leftX_rightX_startX_endX_singleX_offset(float leftX, float rightX, float startX, float endX,
                                                       float singleX, float offset)
{
    // The slider calls this as it moves. Without marks the positions are dropped. Only the time
    // labels are refreshed here; the select style stays as it is.
    TimelineMarks* m = marks();
    if (!m)
        return;
    m->setLeftX(leftX);
    m->setRightX(rightX);
    m->setStartX(startX);
    m->setEndX(endX);
    m->setSingleX(singleX);
    m->setOffsetX(offset);
    setupTimeRange();
}
