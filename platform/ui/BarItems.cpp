/*
 * Implements bar buttons, navigation items and tab items, along with the red badge they share. A
 * BarButtonItem keeps a title, picture or custom view and realises it through makeView() as a
 * Button. refreshView() and refreshBadge() then carry later changes onto that view. trigger() runs
 * the action only while the item is enabled and any given target still lives. NavigationItem and
 * TabBarItem store values and emit changed() from their setters.
 */
#include "platform/ui/BarItems.h"

#include "platform/foundation/Resources.h"

#include <QEvent>
#include <QPainter>

namespace ui {

QFont badgeFont()
{
    QFont f;
    f.setPixelSize(12);
    return f;
}

QSize badgeSize(const QFont& font, const QString& text, int padding)
{
    // The width is at least 18, so short texts give a circle; a text 7 pixels wide with padding 10
    // gives 17, which is raised to 18.
    return {std::max(18, QFontMetrics(font).horizontalAdvance(text) + padding), 18};
}

void paintBadge(QPainter& p, const QRect& r, const QString& text, const QFont& font)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 59, 48));
    // A radius of half the height gives a pill shape, or a circle when the rect is square.
    p.drawRoundedRect(r, r.height() / 2.0, r.height() / 2.0);
    p.setPen(Qt::white);
    p.setFont(font);
    p.drawText(r, Qt::AlignCenter, text);
    p.restore();
}

namespace {

// Drawn over the top right corner of a bar button; the button keeps every press.
class BarBadge : public QWidget {
public:
    explicit BarBadge(QWidget* button) : QWidget(button)
    {
        setObjectName(QStringLiteral("badge"));
        // Clicks pass through to the button underneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Watches the button so the badge can follow its resizes.
        button->installEventFilter(this);
    }
    QString text() const { return text_; }
    void setText(const QString& t, int padding)
    {
        text_ = t;
        padding_ = padding;
        setAccessibleDescription(t);
        place();
        update();
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o == parent() && e->type() == QEvent::Resize)
            place();
        return QWidget::eventFilter(o, e);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintBadge(p, rect(), text_, badgeFont());
    }

private:
    void place()
    {
        // The size is bounded by the button, so a badge never grows past it.
        const QSize s = badgeSize(badgeFont(), text_, padding_);
        const int w = parentWidget()->width();
        // Over the picture's top right corner, inside the button.
        resize(s.boundedTo(parentWidget()->size()));
        // The badge aims at w/2 + 4 but is kept inside the button; for a 60-wide button and an
        // 18-wide badge, min(42, 34) gives 34.
        move(std::max(0, std::min(w - width(), w / 2 + 4)), 2);
        raise();
    }
    QString text_;
    int padding_ = 10;
};

} // namespace

static QString systemTitle(BarButtonSystemItem s)
{
    switch (s) {
    case BarButtonSystemItem::Done: return QStringLiteral("Done");
    case BarButtonSystemItem::Cancel: return QStringLiteral("Cancel");
    case BarButtonSystemItem::Edit: return QStringLiteral("Edit");
    case BarButtonSystemItem::Save: return QStringLiteral("Save");
    case BarButtonSystemItem::Add: return QStringLiteral("+");
    case BarButtonSystemItem::Compose: return QStringLiteral("✎");
    case BarButtonSystemItem::Reply: return QStringLiteral("↩");
    case BarButtonSystemItem::Action: return QStringLiteral("⇪");
    case BarButtonSystemItem::Organize: return QStringLiteral("▤");
    case BarButtonSystemItem::Bookmarks: return QStringLiteral("☰");
    case BarButtonSystemItem::Search: return QStringLiteral("⌕");
    case BarButtonSystemItem::Refresh: return QStringLiteral("↻");
    case BarButtonSystemItem::Stop: return QStringLiteral("✕");
    case BarButtonSystemItem::Camera: return QStringLiteral("◉");
    case BarButtonSystemItem::Play: return QStringLiteral("▶");
    case BarButtonSystemItem::Pause: return QStringLiteral("❚❚");
    case BarButtonSystemItem::Rewind: return QStringLiteral("◀◀");
    case BarButtonSystemItem::FastForward: return QStringLiteral("▶▶");
    case BarButtonSystemItem::Undo: return QStringLiteral("Undo");
    case BarButtonSystemItem::Redo: return QStringLiteral("Redo");
    // Spaces and Trash reach this default and get no title.
    default: return {};
    }
}

namespace {

// A system item the installed fonts have no glyph for is drawn with a picture of ours, and
// is known by its name to assistive tools (and to tests that click like a user).
struct SystemPicture {
    QString name, image;
};

SystemPicture systemPicture(BarButtonSystemItem s)
{
    switch (s) {
    case BarButtonSystemItem::Trash: return {QStringLiteral("Trash"), QStringLiteral("SystemItems.bundle/trash")};
    // Only Trash has a picture; the empty image path of every other item sends callers to
    // systemTitle().
    default: return {};
    }
}

} // namespace

BarButtonItem* BarButtonItem::initWithTitle_style_target_action(const QString& title, BarButtonItemStyle style,
                                                                QObject* target, Action action)
{
    auto* b = new BarButtonItem;
    b->title_ = title;
    b->style_ = style;
    b->setAction(target, std::move(action));
    return b;
}

BarButtonItem* BarButtonItem::initWithImage_style_target_action(const QImage& image, BarButtonItemStyle style,
                                                                QObject* target, Action action)
{
    auto* b = new BarButtonItem;
    b->image_ = image;
    b->style_ = style;
    b->setAction(target, std::move(action));
    return b;
}

BarButtonItem* BarButtonItem::initWithBarButtonSystemItem_target_action(BarButtonSystemItem item, QObject* target,
                                                                        Action action)
{
    auto* b = new BarButtonItem;
    b->system_ = true;
    b->systemItem_ = item;
    if (const SystemPicture picture = systemPicture(item); !picture.image.isEmpty())
        b->image_ = fnd::resourceImage(picture.image);
    else
        b->title_ = systemTitle(item);
    // Done and Save get the bold Done style; all others are Plain.
    b->style_ = (item == BarButtonSystemItem::Done || item == BarButtonSystemItem::Save) ? BarButtonItemStyle::Done
                                                                                         : BarButtonItemStyle::Plain;
    b->setAction(target, std::move(action));
    return b;
}

BarButtonItem* BarButtonItem::initWithCustomView(QWidget* view)
{
    auto* b = new BarButtonItem;
    b->custom_ = view;
    // The width is read once here, so later resizes of the view leave width_ unchanged.
    if (view)
        b->width_ = view->width();
    return b;
}

void BarButtonItem::setAction(QObject* target, Action action)
{
    target_ = target;
    // Remembers that a target was given, so trigger() can tell a target that was destroyed (null
    // pointer) from no target at all.
    hasTarget_ = target != nullptr;
    action_ = std::move(action);
}

void BarButtonItem::setTitle(const QString& t)
{
    title_ = t;
    refreshView();
    emit changed();
}

void BarButtonItem::setImage(const QImage& i)
{
    image_ = i;
    refreshView();
    emit changed();
}

void BarButtonItem::setStyle(BarButtonItemStyle s)
{
    style_ = s;
    // Only restyles an existing view; no changed() is emitted.
    refreshView();
}

void BarButtonItem::setWidth(int w)
{
    width_ = w;
    emit changed();
}

void BarButtonItem::setEnabled(bool e)
{
    enabled_ = e;
    // Applied straight to the realised view, which needs no rebuild.
    if (view_)
        view_->setEnabled(e);
}

void BarButtonItem::setTintColor(const QColor& c)
{
    tint_ = c;
    refreshView();
}

void BarButtonItem::setCustomView(QWidget* v)
{
    custom_ = v;
    emit changed();
}

void BarButtonItem::setBadgeValue(const QString& b)
{
    badge_ = b;
    refreshBadge();
}

void BarButtonItem::setBadgePadding(int p)
{
    badgePadding_ = p;
    refreshBadge();
}

QWidget* BarButtonItem::badgeView() const
{
    // The badge is found by its object name among direct children; a hidden badge counts as none.
    auto* b = view_ ? view_->findChild<QWidget*>(QStringLiteral("badge"), Qt::FindDirectChildrenOnly) : nullptr;
    return b && !b->isHidden() ? b : nullptr;
}

void BarButtonItem::refreshBadge()
{
    if (!view_)
        return;
    // A direct child named "badge" is taken to be the BarBadge created below.
    auto* badge = static_cast<BarBadge*>(view_->findChild<QWidget*>(QStringLiteral("badge"), Qt::FindDirectChildrenOnly));
    // Only the exact text "0" hides like the empty value.
    const bool shows = !badge_.isEmpty() && badge_ != QLatin1String("0");
    if (!shows) {
        if (badge)
            badge->hide();
        return;
    }
    if (!badge)
        badge = new BarBadge(view_);
    badge->setText(badge_, badgePadding_);
    badge->show();
}

void BarButtonItem::trigger()
{
    // A disabled item, a destroyed target or a missing action makes the tap do nothing.
    if (!enabled_ || (hasTarget_ && !target_) || !action_)
        return;
    action_(this);
}

void BarButtonItem::refreshView()
{
    auto* b = qobject_cast<Button*>(view_.data());
    // Nothing happens before makeView() or for a custom view; those keep their own look.
    if (!b || view_ == custom_)
        return;
    // A picture takes precedence, so the title is cleared while an image is set.
    b->setTitle_forState(image_.isNull() ? title_ : QString(), StateNormal);
    if (tint_.isValid())
        b->setTintColor(tint_);
    if (!image_.isNull()) {
        b->setImage_forState(image_, StateNormal);
        // Greyed as a disabled title is, whatever colours the picture has.
        b->setImage_forState(tintedImage(image_, b->titleColorForState(StateDisabled)), StateDisabled);
    }
    QFont f = b->font();
    f.setBold(style_ == BarButtonItemStyle::Done);
    b->setTitleFont(f);
    if (image_.isNull())
        noteMissingGlyphs(title_, f);
    // The button is at least 30 wide and always 44 high.
    b->resize(std::max(b->sizeHint().width(), 30), 44);
}

QWidget* BarButtonItem::makeView(QWidget* parent, const QColor& barTint)
{
    // Spaces have no view; the bar lays them out itself.
    if (isSpace())
        return nullptr;
    if (custom_) {
        // The custom view moves to the bar, while the item keeps only a guarded pointer to it.
        custom_->setParent(parent);
        view_ = custom_;
        refreshBadge();
        return custom_;
    }
    auto* b = new Button(ButtonType::System, parent);
    b->setTintColor(tint_.isValid() ? tint_ : barTint);
    b->setImageContentMode(ContentMode::ScaleAspectFit);
    b->setContentEdgeInsets({8, 4, 8, 4});
    QPointer<BarButtonItem> self(this);
    // The guarded pointer makes a tap after the item's deletion do nothing.
    b->addAction([self](Control*) {
        if (self)
            self->trigger();
    }, TouchUpInside);
    b->setEnabled(enabled_);
    // Picture-drawn system items take their name as their accessible name, since they have no
    // title text.
    if (system_)
        if (const QString name = systemPicture(systemItem_).name; !name.isEmpty())
            b->setAccessibleName(name);
    view_ = b;
    refreshView();
    if (!image_.isNull())
        b->resize(std::max(44, width_), 44);
    refreshBadge();
    return b;
}

// ---- NavigationItem

void NavigationItem::setTitle(const QString& t)
{
    title_ = t;
    emit changed();
}

void NavigationItem::setTitleView(QWidget* v)
{
    titleView_ = v;
    emit changed();
}

void NavigationItem::adopt(const QList<BarButtonItem*>& items)
{
    // Null items are skipped, and items that already have a parent keep it.
    for (BarButtonItem* i : items)
        if (i && !i->parent())
            i->setParent(this);
}

// The animated flag is not used; the change shows through changed().
void NavigationItem::setLeftBarButtonItems_animated(const QList<BarButtonItem*>& items, bool)
{
    adopt(items);
    left_ = items;
    emit changed();
}

void NavigationItem::setRightBarButtonItems_animated(const QList<BarButtonItem*>& items, bool)
{
    adopt(items);
    right_ = items;
    emit changed();
}

void NavigationItem::setLeftBarButtonItem(BarButtonItem* item)
{
    // A null item empties the list.
    setLeftBarButtonItems(item ? QList<BarButtonItem*>{item} : QList<BarButtonItem*>{});
}

void NavigationItem::setRightBarButtonItem(BarButtonItem* item)
{
    setRightBarButtonItems(item ? QList<BarButtonItem*>{item} : QList<BarButtonItem*>{});
}

void NavigationItem::setBackBarButtonItem(BarButtonItem* item)
{
    adopt({item});
    back_ = item;
    emit changed();
}

void NavigationItem::setHidesBackButton(bool h)
{
    hidesBack_ = h;
    emit changed();
}

void NavigationItem::setLeftItemsSupplementBackButton(bool s)
{
    supplement_ = s;
    emit changed();
}

// ---- TabBarItem

TabBarItem* TabBarItem::initWithTitle_image_selectedImage(const QString& t, const QImage& i, const QImage& s)
{
    // The item has no parent, so the caller owns it.
    auto* item = new TabBarItem;
    item->title_ = t;
    item->image_ = i;
    item->selected_ = s;
    return item;
}

void TabBarItem::setTitle(const QString& t)
{
    title_ = t;
    emit changed();
}

void TabBarItem::setImage(const QImage& i)
{
    image_ = i;
    emit changed();
}

void TabBarItem::setSelectedImage(const QImage& i)
{
    selected_ = i;
    emit changed();
}

void TabBarItem::setBadgeValue(const QString& b)
{
    badge_ = b;
    emit changed();
}

void TabBarItem::setEnabled(bool e)
{
    enabled_ = e;
    emit changed();
}

} // namespace ui
