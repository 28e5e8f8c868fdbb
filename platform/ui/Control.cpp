/*
 * Implements a target–action control and a button built on it. Control keeps an ordered list of
 * action entries, each with an event mask and an optional weakly held target.
 * sendActionsForControlEvents walks a copy of that list and stops if an action destroys the
 * control. The touch handlers keep the highlighted flag current and turn a release inside into
 * tap(), which sends TouchDown, runs the subclass hook tapped(), then sends TouchUpInside. Button
 * stores titles, images, backgrounds and title colours in maps keyed by combined state bits and
 * resolves every lookup through pick. paintEvent and sizeHint use those lookups to place the image
 * and the title side by side.
 */
#include "platform/ui/Control.h"

#include <QEvent>
#include <QPainter>

namespace ui {

Control::Control(QWidget* parent) : View(parent) {}

void Control::addTarget_action_forControlEvents(QObject* target, Action action, unsigned events)
{
    // hasTarget records whether a target was given at all. An entry added through addAction (null
    // target) keeps firing, while one whose QPointer target has since become null is skipped when
    // sending.
    actions_.push_back({target, target != nullptr, std::move(action), events});
}

void Control::removeTarget_forControlEvents(QObject* target, unsigned events)
{
    // Removes every entry for exactly this target whose mask shares any bit with events, even if
    // that entry also listens to other events. Passing nullptr removes the target-less entries
    // added with addAction.
    std::erase_if(actions_, [&](const Entry& e) { return e.target == target && (e.events & events); });
}

int Control::actionCount(unsigned events) const
{
    // Counts entries whose mask overlaps events, including ones whose target is already gone,
    // because those are only skipped at send time.
    return int(std::count_if(actions_.begin(), actions_.end(), [&](const Entry& e) { return e.events & events; }));
}

void Control::sendActionsForControlEvents(unsigned events)
{
    // An action may delete this control; the QPointer then reads null and the loop returns before
    // touching any member.
    QPointer<Control> self(this);
    // Iterating a copy keeps the loop valid when an action adds or removes entries. An entry
    // removed mid-send still runs in this pass if it comes later in the copy.
    const auto copy = actions_;
    for (const Entry& e : copy) {
        // Skips entries listening for none of these events, and entries bound to a target that has
        // since been destroyed.
        if (!(e.events & events) || (e.hasTarget && !e.target))
            continue;
        e.action(this);
        if (!self)
            return;
    }
}

void Control::setSelected(bool s)
{
    selected_ = s;
    update();
}

void Control::setHighlighted(bool h)
{
    highlighted_ = h;
    update();
}

unsigned Control::state() const
{
    // StateNormal is 0, so flags simply OR in: a highlighted, selected, enabled control yields 1 |
    // 4 = 5.
    unsigned s = StateNormal;
    if (highlighted_)
        s |= StateHighlighted;
    if (!isEnabled())
        s |= StateDisabled;
    if (selected_)
        s |= StateSelected;
    return s;
}

void Control::setContentHorizontalAlignment(HorizontalAlignment a)
{
    hAlign_ = a;
    update();
}

void Control::changeEvent(QEvent* e)
{
    // state() depends on isEnabled(), so the look must be repainted when enablement changes.
    if (e->type() == QEvent::EnabledChange)
        update();
    View::changeEvent(e);
}

void Control::tap()
{
    // WA_WState_ExplicitShowHide is set only after an explicit show() or hide(). A control hidden
    // with hide() ignores taps, while one that was simply never shown can still be tapped.
    if (!isEnabled() || (isHidden() && testAttribute(Qt::WA_WState_ExplicitShowHide)) || !isUserInteractionEnabled())
        return;
    QPointer<Control> self(this);
    // TouchDown actions run first and may delete the control, so the pointer is checked before
    // going on.
    sendActionsForControlEvents(TouchDown);
    if (!self)
        return;
    // The highlight is cleared before tapped() runs, so subclass code and TouchUpInside actions
    // see the unhighlighted state.
    setHighlighted(false);
    tapped();
    // tapped() may itself destroy the control, for example by sending actions in a subclass.
    if (self)
        sendActionsForControlEvents(TouchUpInside);
}

void Control::touchBegan(const QPoint&)
{
    if (!isEnabled())
        return;
    setHighlighted(true);
}

// While dragging, the highlight follows whether the point is still inside; a disabled control
// never highlights.
void Control::touchMoved(const QPoint& p) { setHighlighted(isEnabled() && pointInside_withEvent(p, nullptr)); }

void Control::touchEnded(const QPoint&, bool inside)
{
    // A release inside goes through tap(), which re-checks enabled, hidden and interaction. A
    // release outside sends TouchUpOutside only when the control is enabled.
    setHighlighted(false);
    if (inside)
        tap();
    else if (isEnabled())
        sendActionsForControlEvents(TouchUpOutside);
}

// ---- Button

Button::Button(ButtonType type, QWidget* parent) : Control(parent), type_(type)
{
    QFont f = font();
    // System buttons get a 17 px font and Custom buttons 15 px; setTitleFont can replace it later.
    f.setPixelSize(type == ButtonType::System ? 17 : 15);
    setFont(f);
    setCursor(Qt::PointingHandCursor);
}

template <class T>
T Button::pick(const QMap<unsigned, T>& m, unsigned state, bool (*empty)(const T&))
{
    // Exact state first, then the single flags in UIKit's order, then normal.
    for (unsigned s : {state, state & StateDisabled, state & StateSelected, state & StateHighlighted, 0u}) {
        auto it = m.find(s);
        // A stored value counts only if the empty predicate rejects it, so a null title or invalid
        // colour stored for a state does not hide the fallback.
        if (it != m.end() && !empty(*it))
            return *it;
        if (s == 0)
            break;
    }
    // When nothing usable was found, the normal entry is returned even if it is empty, or a
    // default-constructed T when there is no normal entry.
    auto it = m.find(0);
    return it != m.end() ? *it : T();
}

void Button::setTitle_forState(const QString& t, unsigned s)
{
    titles_[s] = t;
    // The title feeds sizeHint, so the layout is told the preferred size may have changed.
    updateGeometry();
    update();
}

QString Button::titleForState(unsigned s) const
{
    return pick<QString>(titles_, s, [](const QString& v) { return v.isNull(); });
}

void Button::setImage_forState(const QImage& img, unsigned s)
{
    // Keeps the name of the picture this state had before, so the code can tell whether the
    // current accessible name was copied from it.
    const QString was = images_.value(s).text(QStringLiteral("name"));
    images_[s] = img;
    // A button drawn only from a named picture is known to assistive tools (and to the
    // tests that click like a user) by that name, which follows its picture (record, then
    // stop) unless it was given a name of its own.
    const QString name = img.text(QStringLiteral("name"));
    // Only normal-state images rename the button. Example: image "play" sets the name "play"; a
    // later "stop" image replaces it because the name still equals "play"; an explicitly set name
    // stays.
    if (s == StateNormal && !name.isEmpty() && (accessibleName().isEmpty() || accessibleName() == was))
        setAccessibleName(name);
    updateGeometry();
    update();
}

QImage Button::imageForState(unsigned s) const
{
    return pick<QImage>(images_, s, [](const QImage& v) { return v.isNull(); });
}

void Button::setBackgroundImage_forState(const QImage& img, unsigned s)
{
    backgrounds_[s] = img;
    update();
}

QImage Button::backgroundImageForState(unsigned s) const
{
    return pick<QImage>(backgrounds_, s, [](const QImage& v) { return v.isNull(); });
}

void Button::setTitleColor_forState(const QColor& c, unsigned s)
{
    colors_[s] = c;
    update();
}

QColor Button::titleColorForState(unsigned s) const
{
    // An explicit colour wins. Otherwise System buttons derive the colour from the tint (grey when
    // disabled, 30% alpha when highlighted), and Custom buttons use white.
    QColor c = pick<QColor>(colors_, s, [](const QColor& v) { return !v.isValid(); });
    if (c.isValid())
        return c;
    if (type_ == ButtonType::System) {
        QColor t = tint_;
        if (s & StateDisabled)
            t = QColor(150, 150, 150);
        else if (s & StateHighlighted)
            t.setAlphaF(0.3);
        return t;
    }
    return Qt::white;
}

void Button::setTitleFont(const QFont& f)
{
    setFont(f);
    updateGeometry();
    update();
}

void Button::setTintColor(const QColor& c)
{
    tint_ = c;
    update();
}

void Button::setContentEdgeInsets(const EdgeInsets& e)
{
    insets_ = e;
    update();
}

void Button::setImageContentMode(ContentMode m)
{
    imageMode_ = m;
    update();
}

QSize Button::sizeHint() const
{
    QString t = titleForState(StateNormal);
    QImage img = imageForState(StateNormal);
    QFontMetrics fm(font());
    // Sizes are in device-independent pixels: a 20×20 image at ratio 2 counts as 10×10. Ratios
    // below 1 are treated as 1.
    QSizeF is = img.isNull() ? QSizeF() : QSizeF(img.size()) / std::max(1.0, img.devicePixelRatio());
    // A title with line breaks takes its longest line and all its lines.
    const QSize text = t.contains(QLatin1Char('\n'))
                           ? fm.boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignCenter, t).size()
                           : QSize(fm.horizontalAdvance(t), fm.height());
    // Example: 10 px image, 50×20 title: w = 10 + 50 + 4 gap = 64, h = 20. A System button adds 8,
    // giving 72 wide, and the height is raised to the 30 px minimum.
    int w = int(is.width()) + (t.isEmpty() ? 0 : text.width() + (img.isNull() ? 0 : 4));
    int h = std::max(int(is.height()), t.isEmpty() ? 0 : text.height());
    return {w + insets_.left + insets_.right + (type_ == ButtonType::System ? 8 : 0),
            std::max(h + insets_.top + insets_.bottom, 30)};
}

void Button::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintBackground(p);
    const unsigned s = state();
    QImage bg = backgroundImageForState(s);
    if (!bg.isNull())
        drawImage(p, rect(), bg, ContentMode::ScaleToFill);
    QRect content = rect().adjusted(insets_.left, insets_.top, -insets_.right, -insets_.bottom);
    QImage img = imageForState(s);
    QString title = titleForState(s);
    QSizeF is;
    if (!img.isNull()) {
        is = QSizeF(img.size()) / std::max(1.0, img.devicePixelRatio());
        is = is.boundedTo(content.size());
        if (imageMode_ != ContentMode::Center && title.isEmpty())
            is = content.size();
    }
    QFontMetrics fm(font());
    // A multi-line title without an image takes its own path and skips the side-by-side layout
    // below.
    if (img.isNull() && title.contains(QLatin1Char('\n'))) {
        // A title with line breaks is set on several lines, each centred, wrapped at words.
        p.setPen(titleColorForState(s));
        p.setFont(font());
        p.drawText(content, Qt::AlignCenter | Qt::TextWordWrap, title);
        // Custom buttons with no background and no images darken the whole button while
        // highlighted, as their only press feedback.
        if (type_ == ButtonType::Custom && isHighlighted() && bg.isNull() && images_.isEmpty())
            p.fillRect(rect(), QColor(0, 0, 0, 40));
        return;
    }
    const int imageW = img.isNull() ? 0 : int(is.width());
    // Title space is what remains after the image and a 4 px gap, never negative.
    const int availText = std::max(0, content.width() - imageW - (img.isNull() ? 0 : 4));
    // Two extra pixels of slack, capped at the available width.
    int tw = title.isEmpty() ? 0 : std::min(fm.horizontalAdvance(title) + 2, availText);
    int total = imageW + tw + (!img.isNull() && tw ? 4 : 0);
    // Centred by default, e.g. content x 0, width 100, image 20 + gap 4 + title 50 = 74 gives x =
    // 13. Left and Right override this; Fill stays centred.
    int x = content.x() + (content.width() - total) / 2;
    if (contentHorizontalAlignment() == HorizontalAlignment::Left)
        x = content.x();
    else if (contentHorizontalAlignment() == HorizontalAlignment::Right)
        x = content.right() + 1 - total;
    if (!img.isNull()) {
        QRect ir(x, content.y() + int((content.height() - is.height()) / 2), int(is.width()), int(is.height()));
        // Beside a title, the image always aspect-fits its box. Alone, it uses the button's
        // content mode unless that mode is Center.
        drawImage(p, ir, img, title.isEmpty() && imageMode_ != ContentMode::Center ? imageMode_ : ContentMode::ScaleAspectFit);
        x += int(is.width()) + (tw ? 4 : 0);
    }
    if (tw > 0) {
        p.setPen(titleColorForState(s));
        p.setFont(font());
        // The title is shortened with an ellipsis only when its full advance exceeds the available
        // width.
        p.drawText(QRect(x, content.y(), tw, content.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   fm.horizontalAdvance(title) <= availText ? title : fm.elidedText(title, Qt::ElideRight, availText));
    }
    if (type_ == ButtonType::Custom && isHighlighted() && img.isNull() && bg.isNull() && images_.isEmpty())
        p.fillRect(rect(), QColor(0, 0, 0, 40));
}

} // namespace ui
