/*
 * Lays out and paints three bars: a navigation bar, a toolbar and a tab bar. NavigationBar throws
 * away and recreates its child views in rebuild() whenever its tint, title attributes, style or
 * top NavigationItem changes, or when that item emits changed. It then places them in
 * layoutSubviews() as a back button, then left items, then right items packed from the right edge,
 * then a title centred between the two sides. Toolbar recreates item views in setItems_animated
 * and shares leftover width among flexible spaces. TabBar draws its items itself in equal columns
 * and turns a mouse release into itemTapped.
 */
#include "platform/ui/Bars.h"

#include <QMouseEvent>
#include <QPainter>

namespace ui {

NavigationBarAppearance::NavigationBarAppearance()
{
    // Bars use this 17px demi-bold font for the title until setTitleTextAttributes gives them one
    // of their own.
    titleFont.setPixelSize(17);
    titleFont.setWeight(QFont::DemiBold);
}

NavigationBarAppearance& NavigationBar::appearance()
{
    // Built on the first call and then shared by every NavigationBar; barTintColor(), tintColor()
    // and titleColor() fall back to it whenever the bar's own value is invalid or unset.
    static NavigationBarAppearance a;
    return a;
}

NavigationBar::NavigationBar(QWidget* parent) : View(parent), back_(new Button(ButtonType::System, this)), title_(new Label(this))
{
    title_->setTextAlignment(TextAlignment::Center);
    back_->setContentHorizontalAlignment(HorizontalAlignment::Left);
    // A back-button tap only re-emits backTapped; the button stays hidden until rebuild() decides
    // the top item wants it.
    back_->addAction([this](Control*) { emit backTapped(); }, TouchUpInside);
    back_->setAccessibleName(QStringLiteral("Back"));
    back_->hide();
    resize(320, kHeight);
}

void NavigationBar::setBarTintColor(const QColor& c)
{
    barTint_ = c;
    // The bar tint is only painted, so a repaint is enough and no views are rebuilt.
    update();
}

void NavigationBar::setTintColor(const QColor& c)
{
    tint_ = c;
    // Item views are built with tintColor() passed to makeView, so a new tint means making them
    // again.
    rebuild();
}

void NavigationBar::setTitleTextAttributes(const QColor& color, const QFont& font)
{
    titleColor_ = color;
    titleFont_ = font;
    hasTitleAttrs_ = true;
    rebuild();
}

void NavigationBar::setBarStyle(BarStyle s)
{
    style_ = s;
    rebuild();
}

QColor NavigationBar::titleColor() const
{
    // Title attributes set on this bar win; otherwise the Default style takes the shared
    // appearance and both black styles draw white.
    if (hasTitleAttrs_)
        return titleColor_;
    return style_ == BarStyle::Default ? appearance().titleColor : QColor(Qt::white);
}

void NavigationBar::showItem(NavigationItem* top, bool showBack, const QString& backTitle)
{
    // Only a change of item touches connections, so calling again with the same item never adds a
    // second connection and a double rebuild on changed.
    if (top_ != top) {
        if (top_)
            disconnect(top_, nullptr, this, nullptr);
        top_ = top;
        if (top)
            connect(top, &NavigationItem::changed, this, &NavigationBar::rebuild);
    }
    showBack_ = showBack;
    backTitle_ = backTitle;
    // Rebuilds even for the same item so that a new showBack or backTitle takes effect.
    rebuild();
}

QString NavigationBar::titleText() const { return title_->text(); }

void NavigationBar::tapBack()
{
    // Taps whenever the button has not been hidden explicitly, so this still works while the bar
    // or an ancestor is off screen and isVisible() is false.
    if (back_->isVisible() || (!back_->isHidden()))
        back_->tap();
}

void NavigationBar::rebuild()
{
    // owned_ holds only views that makeView built; these are deleted. Custom views and the title
    // view belong to their items, so they are only hidden and may be shown again.
    for (auto& w : owned_)
        if (w)
            w->deleteLater();
    owned_.clear();
    for (QWidget* w : leftViews_ + rightViews_)
        if (w && w->parent() == this)
            w->hide();
    leftViews_.clear();
    rightViews_.clear();
    if (titleView_ && titleView_->parent() == this)
        titleView_->hide();
    titleView_ = nullptr;

    const NavigationBarAppearance& a = appearance();
    title_->setTextColor(titleColor());
    title_->setFont(hasTitleAttrs_ ? titleFont_ : a.titleFont);
    title_->setText(top_ ? top_->title() : QString());
    if (top_ && top_->titleView()) {
        titleView_ = top_->titleView();
        titleView_->setParent(this);
        titleView_->show();
        title_->hide();
    } else {
        title_->show();
    }
    // Makes a view for each non-null item in order. A view that is not the item's customView is
    // new and is recorded in owned_ for the next rebuild to delete.
    auto realise = [&](const QList<BarButtonItem*>& items, QList<QWidget*>* out) {
        for (BarButtonItem* item : items) {
            if (!item)
                continue;
            QWidget* v = item->makeView(this, tintColor());
            if (!v)
                continue;
            if (v != item->customView())
                owned_ << v;
            v->show();
            out->append(v);
        }
    };
    const bool hasLeft = top_ && !top_->leftBarButtonItems().isEmpty();
    // The back button shows only when asked for, when the item does not hide it, and when the item
    // has no left items or lets them sit beside the back button.
    const bool back = showBack_ && top_ && !top_->hidesBackButton() && (!hasLeft || top_->leftItemsSupplementBackButton());
    back_->setVisible(back);
    back_->setTintColor(tintColor());
    // With an empty backTitle the button reads "‹ Back".
    back_->setTitle_forState(QStringLiteral("‹ ") + (backTitle_.isEmpty() ? QStringLiteral("Back") : backTitle_), StateNormal);
    if (top_) {
        realise(top_->leftBarButtonItems(), &leftViews_);
        realise(top_->rightBarButtonItems(), &rightViews_);
    }
    layoutSubviews();
    update();
}

void NavigationBar::layoutSubviews()
{
    // Layout runs left to right from a 4px margin. x ends just past the last left-side view, and
    // the title's room is measured from there.
    int x = 4;
    if (!back_->isHidden()) {
        // The back button never takes more than a third of the bar's width.
        int w = std::min(back_->sizeHint().width() + 4, width() / 3);
        back_->setGeometry(x, 0, w, height());
        x += w;
    }
    for (QWidget* v : leftViews_) {
        // A left view keeps its own width, or its sizeHint if it has none, but never less than 30.
        // Its height is capped at the bar's and it is centred vertically.
        int w = std::max(v->width() > 0 ? v->width() : v->sizeHint().width(), 30);
        int h = std::min(v->height() > 0 ? v->height() : height(), height());
        v->setGeometry(x, (height() - h) / 2, w, h);
        x += w + 2;
    }
    QList<int> widths;
    int wanted = 0;
    for (QWidget* v : rightViews_) {
        // The width it asks for, not the narrower one an earlier layout left it with.
        if (v->property("ui_barAssigned").toInt() != v->width() || v->property("ui_barWanted").isNull())
            v->setProperty("ui_barWanted", std::max(v->width() > 0 ? v->width() : v->sizeHint().width(), 30));
        widths << v->property("ui_barWanted").toInt();
        wanted += widths.last() + 2;
    }
    // Items wider together than the room beside the back button and the left items give up
    // their padding alike, so that none covers another.
    const int gaps = 2 * int(widths.size()), free = width() - 4 - x;
    // Example: bar 320 wide and x = 4 give free = 312. Two right items wanting 200 each give
    // wanted = 404 and gaps = 4. Each becomes 200·308/400 = 154, unless 30 or its minimumSizeHint
    // is larger.
    if (wanted > free && wanted > gaps)
        for (int i = 0; i < widths.size(); ++i)
            widths[i] = std::max({30, rightViews_[i]->minimumSizeHint().width(),
                                  widths[i] * std::max(0, free - gaps) / (wanted - gaps)});
    // Right views are placed leftward from the right margin, so the first in the list sits
    // rightmost.
    int r = width() - 4;
    for (int i = 0; i < rightViews_.size(); ++i) {
        QWidget* v = rightViews_[i];
        const int w = widths[i];
        int h = std::min(v->height() > 0 ? v->height() : height(), height());
        r -= w;
        v->setGeometry(r, (height() - h) / 2, w, h);
        // Records the width it was given, so the next layout can tell this width from one set
        // elsewhere.
        v->setProperty("ui_barAssigned", w);
        r -= 2;
    }
    // The title is centred on the bar when it fits between the sides.
    const int side = std::max(x, width() - r);
    QRect tr(side, 0, std::max(0, width() - 2 * side), height());
    if (titleView_) {
        // The size its owner gave it, not the one a narrower bar left it with.
        const QSize given = titleView_->property("ui_barGiven").toSize();
        // The wanted size is recorded again only when something other than this layout has resized
        // the view since.
        if (!titleView_->property("ui_wanted").isValid() || titleView_->size() != given)
            titleView_->setProperty("ui_wanted", titleView_->size().isEmpty() ? titleView_->sizeHint() : titleView_->size());
        QSize s = titleView_->property("ui_wanted").toSize();
        QRect room = tr;
        // Too wide to be centred between the sides: it takes the room the items leave.
        if (s.width() > tr.width())
            room = QRect(x + 4, 0, std::max(0, r - x - 8), height());
        s = s.boundedTo(room.size());
        // Centres the view on the bar but keeps it inside the room. Example: room x 84, width 162,
        // s 162 wide: centre 160 − 81 = 79 is clamped to 84.
        const int tx = std::clamp(width() / 2 - s.width() / 2, room.x(), room.right() + 1 - s.width());
        titleView_->setGeometry(tx, (height() - s.height()) / 2, s.width(), s.height());
        titleView_->setProperty("ui_barGiven", titleView_->size());
    }
    // The label always gets the centred rect, even while a title view hides it.
    title_->setGeometry(tr);
}

void NavigationBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), barTintColor());
    // A translucent black hairline along the bottom edge.
    p.fillRect(QRect(0, height() - 1, width(), 1), QColor(0, 0, 0, 50));
}

// ---- Toolbar

Toolbar::Toolbar(QWidget* parent) : View(parent) { resize(320, kHeight); }

void Toolbar::setItems_animated(const QList<BarButtonItem*>& items, bool)
{
    auto customIn = [](const QList<BarButtonItem*>& list, QWidget* v) {
        for (BarButtonItem* i : list)
            if (i && i->customView() == v)
                return true;
        return false;
    };
    // Clears the old views before making new ones. Views made by makeView are deleted, and custom
    // views of items that are dropped are only hidden.
    for (auto& v : views_)
        if (v && v->parent() == this) {
            // A custom view that stays is left shown: hiding it would take its keyboard focus.
            if (customIn(items, v))
                continue;
            if (customIn(items_, v))
                v->hide();
            else
                v->deleteLater();
        }
    views_.clear();
    items_ = items;
    for (BarButtonItem* i : items_) {
        if (i && !i->parent())
            i->setParent(this);
        // A null item still appends a null entry, so views_[i] stays paired with items_[i] for
        // layoutSubviews.
        QWidget* v = i ? i->makeView(this, tint_) : nullptr;
        if (v)
            v->show();
        views_ << v;
    }
    layoutSubviews();
}

void Toolbar::setBarTintColor(const QColor& c)
{
    barTint_ = c;
    update();
}

void Toolbar::setTintColor(const QColor& c)
{
    tint_ = c;
    // Making the views again is what applies the new tint.
    setItems(items_);
}

void Toolbar::layoutSubviews()
{
    // First pass: sum the widths of fixed items and count flexible spaces (null items count as
    // flexible).
    int fixed = 0, flex = 0;
    QList<int> widths;
    for (int i = 0; i < items_.size(); ++i) {
        BarButtonItem* it = items_[i];
        int w = 0;
        if (!it || it->isFlexibleSpace())
            ++flex;
        else if (it->isSpace())
            w = it->width();
        else if (QWidget* v = views_.value(i))
            w = std::max({v->width() > 0 && it->customView() ? v->width() : 0, v->sizeHint().width(), 30});
        widths << w;
        fixed += w;
    }
    // Side margins of 8 apply only when no flexible space exists to absorb the slack.
    const int margin = flex ? 0 : 8;
    const int free = std::max(0, width() - fixed - 2 * margin);
    int x = margin;
    for (int i = 0; i < items_.size(); ++i) {
        BarButtonItem* it = items_[i];
        if (!it || it->isFlexibleSpace()) {
            // Example: width 320 with [40-wide button, flexible, 50-wide button] gives free 230.
            // The buttons land at x 0 and x 270.
            x += flex ? free / flex : 0;
            continue;
        }
        if (QWidget* v = views_.value(i)) {
            int h = std::min(it->customView() && v->height() > 0 ? v->height() : height(), height());
            v->setGeometry(x, (height() - h) / 2, widths[i], h);
        }
        x += widths[i];
    }
}

void Toolbar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), barTint_);
    // A hairline along the top edge, where the bar meets the content above.
    p.fillRect(QRect(0, 0, width(), 1), QColor(0, 0, 0, 50));
}

// ---- TabBar

TabBar::TabBar(QWidget* parent) : View(parent)
{
    QFont f = font();
    // Tab titles are drawn in the widget font at 10px.
    f.setPixelSize(10);
    setFont(f);
    resize(320, kHeight);
}

void TabBar::setItems(const QList<TabBarItem*>& items)
{
    // Old items are disconnected so that their changed signals no longer repaint this bar.
    for (auto& i : items_)
        if (i)
            disconnect(i, nullptr, this, nullptr);
    items_.clear();
    for (TabBarItem* i : items) {
        items_ << i;
        if (i)
            connect(i, &TabBarItem::changed, this, qOverload<>(&QWidget::update));
    }
    update();
}

QList<TabBarItem*> TabBar::items() const
{
    QList<TabBarItem*> out;
    for (auto& i : items_)
        out << i.data();
    return out;
}

void TabBar::setSelectedIndex(int i)
{
    selected_ = i;
    update();
}

void TabBar::setTintColor(const QColor& c)
{
    tint_ = c;
    update();
}

void TabBar::setBarTintColor(const QColor& c)
{
    barTint_ = c;
    update();
}

void TabBar::setTranslucent(bool t)
{
    translucent_ = t;
    // Only the signal is emitted; the paint does not depend on the flag.
    emit translucencyChanged();
}

QRect TabBar::itemRect(int i) const
{
    const int n = std::max(1, int(items_.size()));
    // Each edge is computed as width·i/n, so columns tile with no gap. Example: 320 wide, 3 items:
    // 0–106, 106–213, 213–320.
    return QRect(width() * i / n, 0, width() * (i + 1) / n - width() * i / n, height());
}

void TabBar::tapItemAtIndex(int i)
{
    // Out-of-range and disabled items are ignored; a slot whose item was destroyed still emits.
    if (i < 0 || i >= items_.size() || (items_[i] && !items_[i]->isEnabled()))
        return;
    emit itemTapped(i);
}

// Accepting the press is what makes the release come to this widget.
void TabBar::mousePressEvent(QMouseEvent* e) { e->accept(); }

void TabBar::mouseReleaseEvent(QMouseEvent* e)
{
    // Item rects do not overlap, so one release taps at most one item.
    for (int i = 0; i < items_.size(); ++i)
        if (itemRect(i).contains(e->position().toPoint()))
            tapItemAtIndex(i);
}

void TabBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), barTint_);
    p.fillRect(QRect(0, 0, width(), 1), QColor(0, 0, 0, 50));
    for (int i = 0; i < items_.size(); ++i) {
        TabBarItem* it = items_[i];
        if (!it)
            continue;
        const bool sel = i == selected_;
        const QRect r = itemRect(i);
        // The selected item takes the tint colour; the others are grey.
        const QColor c = sel ? tint_ : QColor(146, 146, 146);
        QImage img = sel && !it->selectedImage().isNull() ? it->selectedImage() : it->image();
        if (!img.isNull()) {
            // A selected image is drawn as given; any other image is tinted to the item's colour.
            if (!sel || it->selectedImage().isNull())
                img = tintedImage(img, c);
            drawImage(p, QRect(r.center().x() - 15, 4, 30, 30), img, ContentMode::ScaleAspectFit);
        }
        p.setPen(c);
        p.setFont(font());
        // The 30×30 icon sits at y 4 and the 13px title line below it at y 34.
        p.drawText(QRect(r.x(), 34, r.width(), 13), Qt::AlignCenter, it->title());
        if (!it->badgeValue().isEmpty()) {
            QFont bf = font();
            bf.setPixelSize(12);
            // The badge is sized from a 12px font and sits 8px right of the item's centre, near
            // the top.
            paintBadge(p, QRect(QPoint(r.center().x() + 8, 2), badgeSize(bf, it->badgeValue(), 10)), it->badgeValue(), bf);
        }
    }
}

} // namespace ui
