// The UI half of Utils: bar buttons, the navigation bar style and view snapshots.
#include "shell/Utils.h"

#include "platform/ui/Bars.h"
#include "platform/ui/Control.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/Resources.h"

#include <QPainter>

// Builds the medium-weight font used for bar titles (14 px) and the navigation title (18 px). The
// family list gives later names as fallbacks when an earlier one is not installed. The size is set
// in pixels, not points.
static QFont mediumFont(int pixels)
{
    QFont f(QStringLiteral("HelveticaNeue-Medium"));
    f.setFamilies({QStringLiteral("HelveticaNeue-Medium"), QStringLiteral("Helvetica Neue"), QStringLiteral("Helvetica")});
    f.setWeight(QFont::Medium);
    f.setPixelSize(pixels);
    return f;
}

// Shared setup for both bar-button factories: the action runs only on TouchUpInside, and the
// button takes no other touch at the same moment.
static void configure(ui::Button* b, ui::HorizontalAlignment position, QObject* target, std::function<void()> action)
{
    // The lambda checks the std::function before calling it, so a button made with an empty action
    // can be tapped without effect.
    b->addTarget_action_forControlEvents(target, [action](ui::Control*) {
        if (action)
            action();
    }, ui::TouchUpInside);
    b->setContentHorizontalAlignment(position);
    b->setMultipleTouchEnabled(false);
    b->setExclusiveTouch(true);
}

ui::Button* Utils::createBarButton_position_target_selector(const QString& imageName, ui::HorizontalAlignment position,
                                                            QObject* target, std::function<void()> selector)
{
    auto* b = new ui::Button(ui::ButtonType::Custom);
    // Image buttons are 35 by 35; title buttons are 50 wide to fit a short word.
    b->setGeometry(0, 0, 35, 35);
    configure(b, position, target, std::move(selector));
    const QImage img = fnd::resourceImage(imageName);
    // One faded copy at alpha 0.6 serves both the highlighted and the disabled state.
    const QImage faded = tranlucentImage_withAlpha(img, 0.6);
    b->setImage_forState(img, ui::StateNormal);
    b->setImage_forState(faded, ui::StateHighlighted);
    b->setImage_forState(faded, ui::StateDisabled);
    return b;
}

ui::Button* Utils::createBarButtonWithTitle_textColor_position_target_action(const QString& title, quint32 textColor,
                                                                             ui::HorizontalAlignment position,
                                                                             QObject* target, std::function<void()> action)
{
    auto* b = new ui::Button(ui::ButtonType::Custom);
    b->setGeometry(0, 0, 50, 35);
    configure(b, position, target, std::move(action));
    b->setTitle_forState(title, ui::StateNormal);
    b->setTitleFont(mediumFont(14));
    b->setTitleColor_forState(colorWithRGBHex(textColor), ui::StateNormal);
    // Pressed and disabled titles use the same colour at 40 percent alpha.
    b->setTitleColor_forState(colorWithRGBHex_andAlpha(textColor, 0.4f), ui::StateHighlighted);
    b->setTitleColor_forState(colorWithRGBHex_andAlpha(textColor, 0.4f), ui::StateDisabled);
    return b;
}

void Utils::configNavigationBar()
{
    // This writes into the shared appearance object returned by reference, so it changes the title
    // style of navigation bars that read that appearance.
    ui::NavigationBarAppearance& a = ui::NavigationBar::appearance();
    a.titleColor = Qt::black;
    a.titleFont = mediumFont(18);
    a.titleShadowColor = Qt::transparent;
}

QImage Utils::imageWithView(QWidget* view)
{
    // A null view gives a null QImage rather than an empty picture.
    if (!view)
        return {};
    auto* v = qobject_cast<ui::View*>(view);
    // A ui::View counts as opaque only when its background alpha is 255. Any other widget counts
    // as opaque when it fills its own background.
    const bool opaque = v ? v->backgroundColor().alpha() == 255 : view->autoFillBackground();
    const qreal scale = fnd::Device::screenScale();
    // The pixel size is the widget size times the screen scale, and the device pixel ratio keeps
    // rendering in widget coordinates. For example, a 100 by 50 view at scale 2 gives a 200 by 100
    // image.
    QImage img(view->size() * scale, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(scale);
    img.fill(opaque ? Qt::white : Qt::transparent);
    // With only DrawChildren, render skips the widget's window background, so the white or
    // transparent fill above shows wherever nothing is painted.
    view->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

void Utils::showReasonInPlaceOfRows(ui::TableView* table, const QString& reason)
{
    // Marking the box by object name lets an empty reason remove only a header made here, never
    // another header the table carries.
    static const char* const kReason = "reasonInPlaceOfRows";
    if (reason.isEmpty()) {
        if (table->tableHeaderView() && table->tableHeaderView()->objectName() == QLatin1String(kReason))
            table->setTableHeaderView(nullptr);
        return;
    }
    // The table gives its header view its width and keeps the view's height; a wider list
    // only needs fewer lines.
    constexpr int kMargin = 16;
    auto* label = new ui::Label;
    label->setText(reason);
    label->setNumberOfLines(0);
    label->setTextAlignment(ui::TextAlignment::Center);
    label->setTextColor(Qt::darkGray);
    // The label is measured at the table width less both margins. For a 320-wide table, the label
    // is 288 wide and the box is 320 by the label height plus 32.
    const int width = table->width() - 2 * kMargin;
    const int height = label->sizeThatFits(QSize(width, 0)).height();
    auto* box = new ui::View;
    box->setObjectName(QLatin1String(kReason));
    box->resize(table->width(), height + 2 * kMargin);
    label->setParent(box);
    label->setGeometry(kMargin, kMargin, width, height);
    // The label follows the box's width when the table resizes its header.
    label->setAutoresizingMask(ui::FlexibleWidth);
    table->setTableHeaderView(box);
}
