/*
 * Builds the video maker's export page from two buttons of its own type, whose titles wrap onto
 * centred lines. The constructor creates both buttons and wires each tap to a handler that calls
 * the delegate, if one is still set; setupUI gives the page and the buttons their colours and
 * font. layoutSubviews stacks the two buttons vertically and centres the pair in the view.
 */
#include "video-maker/MakeView.h"

#include "platform/ui/Control.h"
#include "shell/Utils.h"

#include <QPainter>

namespace {

// A button whose title wraps onto as many centred lines as it needs.
class WrappingButton : public ui::Button {
public:
    // Custom button type; the title is drawn by paintEvent below, not by the base button.
    explicit WrappingButton(QWidget* parent) : ui::Button(ui::ButtonType::Custom, parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintBackground(p);
        p.setFont(titleFont());
        p.setPen(currentTitleColor());
        // The title is inset by 4 pixels on each side, so wrapped lines keep clear of the edges.
        p.drawText(rect().adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap, currentTitle());
    }
};

} // namespace

MakeView::MakeView(QWidget* parent) : ui::View(parent)
{
    // The layout's two buttons, one above the other.
    btnMakeVideo_ = new WrappingButton(this);
    btnMakeVideoAndAddGif_ = new WrappingButton(this);
    btnMakeVideo_->addTarget_action_forControlEvents(this, [this](ui::Control*) { touchMakeVideo(btnMakeVideo_); },
                                                     ui::TouchUpInside);
    btnMakeVideoAndAddGif_->addTarget_action_forControlEvents(
        this, [this](ui::Control*) { touchMakeVideoAndAddGif(btnMakeVideoAndAddGif_); }, ui::TouchUpInside);
    // Runs only after both buttons exist, because configButton_withTitle silently skips a null
    // button.
    awakeFromNib();
}

void MakeView::awakeFromNib() { setupUI(); }

void MakeView::setupUI()
{
    backgroundColor_ = Utils::colorWithRGBHex(0xecf0f1);
    setBackgroundColor(backgroundColor_);
    configButton_withTitle(btnMakeVideo_, QStringLiteral("CREATE VIDEO"));
    configButton_withTitle(btnMakeVideoAndAddGif_, QStringLiteral("CREATE VIDEO & ADD GIF"));
}

void MakeView::configButton_withTitle(ui::Button* button, const QString& title)
{
    if (!button)
        return;
    button->setTitle_forState(title, ui::StateNormal);
    QFont f(QStringLiteral("HelveticaNeue-Medium"));
    f.setPixelSize(20);
    f.setWeight(QFont::Medium);
    button->setTitleFont(f);
    button->setTitleColor_forState(Utils::colorWithRGBHex(0xd64541), ui::StateNormal);
    button->setTitleColor_forState(Utils::colorWithRGBHex_andAlpha(0xd64541, 0.4f), ui::StateHighlighted);
}

void MakeView::touchMakeVideo(ui::Button*)
{
    // delegate_ is a weak reference, so if the delegate is gone, a tap does nothing.
    if (auto* d = delegate_.get())
        d->makeVideo();
}

void MakeView::touchMakeVideoAndAddGif(ui::Button*)
{
    if (auto* d = delegate_.get())
        d->makeVideoAndAddGif();
}

void MakeView::layoutSubviews()
{
    const int margin = 20, gap = 20;
    // For a height of 300: h = (300 - 40 - 20) / 2 = 120, buttonH = 80, top = max(20, (300 - 160 -
    // 20) / 2) = 60, and the second button starts at 160.
    const int h = std::max(0, (height() - 2 * margin - gap) / 2);
    const int buttonH = std::min(h, 80);
    // top never goes above the margin, even when the view is too short for two full buttons.
    const int top = std::max(margin, (height() - 2 * buttonH - gap) / 2);
    btnMakeVideo_->setGeometry(margin, top, std::max(0, width() - 2 * margin), buttonH);
    btnMakeVideoAndAddGif_->setGeometry(margin, top + buttonH + gap, std::max(0, width() - 2 * margin), buttonH);
}
