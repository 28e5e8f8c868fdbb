/*
 * Implements the concrete controls built on Control (switch, slider, segmented control, page
 * control), two display-only views (activity spinner, progress bar), a text field wrapping a
 * QLineEdit, and a search bar made of a TextField and a Button. Each Control subclass turns
 * touches or taps into ValueChanged or editing events sent through Control's action list.
 * TextField relays its line edit's signals and focus events as editing events and delegate calls,
 * and SearchBar subscribes to those events and to its cancel button and forwards them to its own
 * delegate. Drawing uses fixed pixel metrics sized to each control's default size.
 */
#include "platform/ui/Controls.h"

#include "platform/ui/Animation.h"

#include <QFocusEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QShortcut>
#include <QTimer>
#include <QtMath>

namespace ui {

// ---- Switch

Switch::Switch(QWidget* parent) : Control(parent) { resize(51, 31); }

void Switch::setOn_animated(bool on, bool animated)
{
    // on_ changes at once while knob_ is interpolated from its current position, not from 0 or 1,
    // so reversing mid-animation continues from where the knob is.
    on_ = on;
    const double from = knob_, to = on ? 1.0 : 0.0;
    animate(this, animated ? 0.2 : 0.0, [this, from, to](double t) {
        knob_ = from + (to - from) * t;
        update();
    });
}

void Switch::setOnTintColor(const QColor& c)
{
    onTint_ = c;
    update();
}

void Switch::tapped()
{
    setOn_animated(!on_, true);
    // Runs inside Control::tap, so ValueChanged is sent after TouchDown and before TouchUpInside.
    sendActionsForControlEvents(ValueChanged);
}

void Switch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.5);
    QRectF r(0.5, 0.5, 50, 30);
    QColor off(229, 229, 234);
    // Blends each channel linearly from light grey to the on tint by knob_: at 0.5 the track is
    // halfway between them.
    QColor c = QColor::fromRgbF(off.redF() + (onTint_.redF() - off.redF()) * knob_,
                                off.greenF() + (onTint_.greenF() - off.greenF()) * knob_,
                                off.blueF() + (onTint_.blueF() - off.blueF()) * knob_);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(r, 15, 15);
    p.setBrush(Qt::white);
    p.setPen(QColor(0, 0, 0, 40));
    // The knob's left edge moves from x 2 to x 22 as knob_ goes from 0 to 1, within the 50 px
    // track.
    p.drawEllipse(QRectF(2 + knob_ * 20, 2, 27, 27));
}

// ---- Slider

Slider::Slider(QWidget* parent) : Control(parent) { resize(118, 31); }

void Slider::setValue_animated(float v, bool)
{
    // The animated flag is ignored; the value is always clamped into [min, max] and sends no
    // event.
    value_ = std::clamp(v, min_, max_);
    update();
}

void Slider::setMinimumValue(float v)
{
    min_ = v;
    // Raising the minimum above the maximum drags the maximum up with it. Example: range 0..1 with
    // setMinimumValue(5) becomes 5..5 and the value is clamped to 5.
    max_ = std::max(max_, v);
    setValue(value_);
}

void Slider::setMaximumValue(float v)
{
    max_ = v;
    min_ = std::min(min_, v);
    setValue(value_);
}

void Slider::setThumbImage_forState(const QImage& img, unsigned)
{
    thumb_ = img;
    update();
}

void Slider::slideTo(float v)
{
    if (!isEnabled())
        return;
    float old = value_;
    setValue(v);
    // ValueChanged is sent only when clamping leaves an actual change, so dragging past an end
    // sends nothing more.
    if (value_ != old)
        sendActionsForControlEvents(ValueChanged);
}

float Slider::valueAt(int x) const
{
    // The track leaves 14 px at each side for the thumb. Example: width 118 gives a track of 90,
    // so x = 59 gives f = 0.5. Any x below 14 maps to the minimum.
    const int track = std::max(1, width() - 28);
    double f = std::clamp((x - 14) / double(track), 0.0, 1.0);
    return float(min_ + (max_ - min_) * f);
}

void Slider::touchBegan(const QPoint& p)
{
    // The base call sets the highlight; it does nothing when the slider is disabled.
    Control::touchBegan(p);
    if (!isEnabled())
        return;
    // A drag's start, before the first value it sends; its end is TouchUpInside.
    QPointer<Slider> self(this);
    sendActionsForControlEvents(TouchDown);
    // A TouchDown action may delete the slider, hence the pointer check.
    if (self && continuous_)
        slideTo(valueAt(p.x()));
}

void Slider::touchMoved(const QPoint& p)
{
    if (!isEnabled())
        return;
    if (continuous_)
        slideTo(valueAt(p.x()));
    else
        setValue(valueAt(p.x()));
}

void Slider::touchEnded(const QPoint& p, bool)
{
    setHighlighted(false);
    if (!isEnabled())
        return;
    float old = value_;
    setValue(valueAt(p.x()));
    // Non-continuous sliders always report ValueChanged on release, even when unchanged.
    // Continuous ones report only if the final position changed the value.
    if (!continuous_ || value_ != old)
        sendActionsForControlEvents(ValueChanged);
    // TouchUpInside is sent whether or not the release was inside, since the inside flag is
    // ignored.
    sendActionsForControlEvents(TouchUpInside);
}

void Slider::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.5);
    // Guards the division when min equals max, drawing the thumb at the start.
    const double f = max_ > min_ ? (value_ - min_) / (max_ - min_) : 0;
    const double track = std::max(1, width() - 28);
    const double cx = 14 + f * track, cy = height() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(maxTint_);
    p.drawRoundedRect(QRectF(14, cy - 1, track, 2), 1, 1);
    p.setBrush(minTint_);
    p.drawRoundedRect(QRectF(14, cy - 1, cx - 14, 2), 1, 1);
    if (!thumb_.isNull()) {
        QSizeF s = QSizeF(thumb_.size()) / std::max(1.0, thumb_.devicePixelRatio());
        p.drawImage(QRectF(cx - s.width() / 2, cy - s.height() / 2, s.width(), s.height()), thumb_);
    } else {
        p.setBrush(Qt::white);
        p.setPen(QColor(0, 0, 0, 50));
        p.drawEllipse(QPointF(cx, cy), 13, 13);
    }
}

// ---- SegmentedControl

SegmentedControl::SegmentedControl(const QVariantList& items, QWidget* parent) : Control(parent), items_(items)
{
    QFont f = font();
    f.setPixelSize(13);
    setFont(f);
    // The initial size is based on the 13 px font set just above.
    resize(sizeHint());
}

void SegmentedControl::insertSegmentWithTitle_atIndex_animated(const QString& t, int index, bool)
{
    // Out-of-range indexes are clamped, so they insert at the start or the end.
    items_.insert(std::clamp(index, 0, int(items_.size())), t);
    update();
}

void SegmentedControl::insertSegmentWithImage_atIndex_animated(const QImage& img, int index, bool)
{
    items_.insert(std::clamp(index, 0, int(items_.size())), img);
    update();
}

void SegmentedControl::removeAllSegments()
{
    items_.clear();
    // Clearing the segments also clears the selection, so no index is left pointing past the end.
    selected_ = -1;
    update();
}

QString SegmentedControl::titleForSegmentAtIndex(int i) const
{
    // Returns a null string for image segments and for any index out of range.
    return i >= 0 && i < items_.size() && items_[i].typeId() == QMetaType::QString ? items_[i].toString() : QString();
}

void SegmentedControl::setTitle_forSegmentAtIndex(const QString& t, int i)
{
    if (i >= 0 && i < items_.size())
        items_[i] = t;
    update();
}

void SegmentedControl::setSelectedSegmentIndex(int i)
{
    // The count lets tapSegment notice when one of its actions selected a segment itself.
    ++selectionsMade_;
    // Any out-of-range index, including -1, means no selection.
    selected_ = (i >= 0 && i < items_.size()) ? i : -1;
    update();
}

void SegmentedControl::setTintColor(const QColor& c)
{
    tint_ = c;
    update();
}

void SegmentedControl::tapSegment(int i)
{
    if (!isEnabled() || i < 0 || i >= items_.size())
        return;
    bool changed = i != selected_;
    selected_ = i;
    update();
    const unsigned chosenBefore = selectionsMade_;
    // Momentary controls report every tap; others only report a change of segment.
    if (changed || momentary_)
        sendActionsForControlEvents(ValueChanged);
    // A momentary tap leaves no segment selected, unless an action chose one itself.
    if (momentary_ && selectionsMade_ == chosenBefore) {
        selected_ = -1;
        update();
    }
}

void SegmentedControl::touchEnded(const QPoint& p, bool inside)
{
    setHighlighted(false);
    if (inside && !items_.isEmpty())
        tapSegment(std::clamp(p.x() * int(items_.size()) / std::max(1, width()), 0, int(items_.size()) - 1));
}

QSize SegmentedControl::sizeHint() const
{
    QFontMetrics fm(font());
    int w = 0;
    for (const QVariant& v : items_)
        w = std::max(w, v.typeId() == QMetaType::QString ? fm.horizontalAdvance(v.toString()) + 20 : 40);
    // At least 60 px wide, always 29 px tall.
    return {std::max(60, w * int(items_.size())), 29};
}

void SegmentedControl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.5);
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath clip;
    clip.addRoundedRect(r, 4, 4);
    p.setClipPath(clip);
    const int n = int(items_.size());
    for (int i = 0; i < n; ++i) {
        // Segment i spans the ith equal slice; from the second segment on, a tint line marks its
        // left border.
        QRectF s(r.x() + r.width() * i / n, r.y(), r.width() / n, r.height());
        bool sel = i == selected_;
        p.fillRect(s, sel ? tint_ : QColor(Qt::transparent));
        if (i > 0) {
            p.setPen(tint_);
            p.drawLine(s.topLeft(), s.bottomLeft());
        }
        if (items_[i].typeId() == QMetaType::QImage) {
            drawImage(p, s.toRect().adjusted(4, 4, -4, -4), items_[i].value<QImage>(), ContentMode::ScaleAspectFit);
        } else {
            p.setPen(sel ? Qt::white : tint_);
            p.setFont(font());
            p.drawText(s, Qt::AlignCenter, items_[i].toString());
        }
    }
    p.setClipping(false);
    p.setPen(tint_);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, 4, 4);
}

// ---- PageControl

PageControl::PageControl(QWidget* parent) : Control(parent) {}

void PageControl::setNumberOfPages(int n)
{
    // Clamps the current page to 0..pages-1, giving 0 when there are no pages. With hidesSingle_
    // set, 0 or 1 page hides the control.
    pages_ = std::max(0, n);
    current_ = std::clamp(current_, 0, std::max(0, pages_ - 1));
    setVisible(!(hidesSingle_ && pages_ <= 1));
    update();
}

void PageControl::setCurrentPage(int p)
{
    current_ = std::clamp(p, 0, std::max(0, pages_ - 1));
    update();
}

void PageControl::setHidesForSinglePage(bool h)
{
    hidesSingle_ = h;
    // Re-runs setNumberOfPages so the visibility rule applies to the current page count at once.
    setNumberOfPages(pages_);
}

void PageControl::touchEnded(const QPoint& p, bool inside)
{
    setHighlighted(false);
    if (!inside || !isEnabled())
        return;
    int old = current_;
    // A tap on the left half goes back one page and on the right half forward one. At either end
    // the clamp leaves the page unchanged and no event is sent.
    setCurrentPage(p.x() < width() / 2 ? current_ - 1 : current_ + 1);
    if (current_ != old)
        sendActionsForControlEvents(ValueChanged);
}

void PageControl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintBackground(p);
    const double gap = 16;
    // Dots are 16 px apart and centred. Example: width 100 with 3 pages starts at 34, giving dots
    // at 34, 50 and 66.
    double x = width() / 2.0 - (pages_ - 1) * gap / 2;
    p.setPen(Qt::NoPen);
    for (int i = 0; i < pages_; ++i) {
        p.setBrush(i == current_ ? currentDot_ : dot_);
        p.drawEllipse(QPointF(x + i * gap, height() / 2.0), 3.5, 3.5);
    }
}

// ---- ActivityIndicatorView

ActivityIndicatorView::ActivityIndicatorView(ActivityIndicatorStyle style, QWidget* parent)
    : View(parent), timer_(new QTimer(this)), style_(style),
      color_(style == ActivityIndicatorStyle::Gray ? QColor(100, 100, 100) : QColor(Qt::white))
{
    // Mouse events pass through to whatever lies beneath the spinner.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        // Twelve steps at 80 ms each make one full turn every 960 ms.
        phase_ = (phase_ + 1) % 12;
        update();
    });
    resize(sizeHint());
    // The spinner starts hidden; startAnimating shows it.
    setVisible(false);
}

QSize ActivityIndicatorView::sizeHint() const
{
    return style_ == ActivityIndicatorStyle::WhiteLarge ? QSize(37, 37) : QSize(20, 20);
}

void ActivityIndicatorView::startAnimating()
{
    setVisible(true);
    timer_->start();
}

void ActivityIndicatorView::stopAnimating()
{
    timer_->stop();
    // Stopping hides the spinner only when hidesWhenStopped_ is set; otherwise the last frame
    // stays visible.
    if (hidesWhenStopped_)
        setVisible(false);
}

bool ActivityIndicatorView::isAnimating() const { return timer_->isActive(); }

void ActivityIndicatorView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = std::min(width(), height()) / 2.0;
    p.translate(width() / 2.0, height() / 2.0);
    QPen pen(color_, std::max(2.0, r / 6), Qt::SolidLine, Qt::RoundCap);
    for (int i = 0; i < 12; ++i) {
        QColor c = color_;
        // Spoke opacity rises clockwise from 0.15 at the spoke equal to phase_ to 1.0 at the spoke
        // just before it. Each tick advances this pattern one spoke.
        c.setAlphaF(0.15 + 0.85 * (((i - phase_ + 12) % 12) / 11.0));
        pen.setColor(c);
        p.setPen(pen);
        p.save();
        p.rotate(i * 30);
        p.drawLine(QPointF(0, -r * 0.5), QPointF(0, -r * 0.9));
        p.restore();
    }
}

// ---- ProgressView

ProgressView::ProgressView(QWidget* parent) : View(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void ProgressView::setProgress(float p)
{
    // Values outside 0..1 are clamped, so the bar never overfills or goes negative.
    progress_ = std::clamp(p, 0.0f, 1.0f);
    update();
}

void ProgressView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), track_);
    p.fillRect(QRectF(0, 0, width() * progress_, height()), tint_);
}

// ---- TextField

TextField::TextField(QWidget* parent) : Control(parent), edit_(new QLineEdit(this))
{
    edit_->setFrame(false);
    edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The inner edit draws no frame or background, so this control's own paintEvent supplies the
    // border.
    edit_->setStyleSheet("background: transparent;");
    QFont f = edit_->font();
    f.setPixelSize(17);
    edit_->setFont(f);
    // The filter lets this control see the edit's focus and show events (see eventFilter).
    edit_->installEventFilter(this);
    // textEdited fires for typing and insert() but not for setText, so setting text from code
    // sends no EditingChanged.
    connect(edit_, &QLineEdit::textEdited, this, [this] { sendActionsForControlEvents(EditingChanged); });
    connect(edit_, &QLineEdit::textChanged, this, [this](const QString& t) {
        // The glyph check runs only on text shown as typed, never on password text.
        if (edit_->echoMode() == QLineEdit::Normal)
            noteMissingGlyphs(t, edit_->font());
    });
    connect(edit_, &QLineEdit::returnPressed, this, [this] { pressReturn(); });
    resize(200, 30);
}

QString TextField::text() const { return edit_->text(); }
void TextField::setText(const QString& t) { edit_->setText(t); }
QString TextField::placeholder() const { return edit_->placeholderText(); }
void TextField::setPlaceholder(const QString& p) { edit_->setPlaceholderText(p); }
bool TextField::isSecureTextEntry() const { return edit_->echoMode() == QLineEdit::Password; }
void TextField::setSecureTextEntry(bool s) { edit_->setEchoMode(s ? QLineEdit::Password : QLineEdit::Normal); }
// Every mode other than Never enables the built-in clear button.
void TextField::setClearButtonMode(ClearButtonMode m) { edit_->setClearButtonEnabled(m != ClearButtonMode::Never); }

void TextField::setBorderStyle(TextBorderStyle s)
{
    border_ = s;
    // The border style changes the side padding, so the edit is laid out again.
    layoutSubviews();
    update();
}

void TextField::setTextColor(const QColor& c)
{
    QPalette pal = edit_->palette();
    pal.setColor(QPalette::Text, c);
    edit_->setPalette(pal);
}

void TextField::setFont(const QFont& f) { edit_->setFont(f); }

void TextField::setTextAlignment(TextAlignment a)
{
    edit_->setAlignment(a == TextAlignment::Center ? Qt::AlignCenter
                        : a == TextAlignment::Right ? Qt::AlignRight | Qt::AlignVCenter
                                                    : Qt::AlignLeft | Qt::AlignVCenter);
}

bool TextField::becomeFirstResponder()
{
    // A delegate that declines keeps the focus from moving and makes the call return false.
    if (auto* d = delegate_.get(); d && !d->textFieldShouldBeginEditing(this))
        return false;
    // A field asked while its row is still being built (not yet in a shown window, or
    // about to be moved into its table, which drops the focus) takes it once shown.
    focusWhenShown_ = !edit_->isVisible();
    edit_->setFocus(Qt::OtherFocusReason);
    return true;
}

bool TextField::resignFirstResponder()
{
    // Dropping the pending flag stops a later Show from pulling focus back into a field that was
    // told to resign.
    focusWhenShown_ = false;
    edit_->clearFocus();
    return true;
}

bool TextField::isFirstResponder() const { return edit_->hasFocus(); }

void TextField::insertText(const QString& t)
{
    edit_->insert(t);   // QLineEdit reports it as an edit (textEdited)
}

void TextField::pressReturn()
{
    QPointer<TextField> self(this);
    // A declining delegate suppresses EditingDidEndOnExit; the delegate may also delete the field,
    // hence the pointer check.
    if (auto* d = delegate_.get(); d && !d->textFieldShouldReturn(this))
        return;
    if (self)
        sendActionsForControlEvents(EditingDidEndOnExit);
}

void TextField::setRightView(QWidget* v)
{
    if (rightView_ == v)
        return;
    // The old view stops being watched but is neither deleted nor reparented here.
    if (rightView_)
        rightView_->removeEventFilter(this);
    rightView_ = v;
    if (v) {
        // The new view is reparented into the field and watched so its size and visibility drive
        // the layout.
        v->setParent(this);
        v->installEventFilter(this);
        v->show();
    }
    layoutSubviews();
}

bool TextField::eventFilter(QObject* o, QEvent* e)
{
    if (o == rightView_ && rightView_
        && (e->type() == QEvent::ShowToParent || e->type() == QEvent::HideToParent || e->type() == QEvent::Resize)) {
        layoutSubviews();
        return Control::eventFilter(o, e);
    }
    if (o == edit_) {
        // Completes a focus request made before the edit was visible.
        if (e->type() == QEvent::Show && focusWhenShown_) {
            focusWhenShown_ = false;
            edit_->setFocus(Qt::OtherFocusReason);
        } else if (e->type() == QEvent::FocusIn) {
            // Focus changes on the inner edit become EditingDidBegin or EditingDidEnd actions,
            // sent before the delegate is told.
            sendActionsForControlEvents(EditingDidBegin);
            if (auto* d = delegate_.get())
                d->textFieldDidBeginEditing(this);
        } else if (e->type() == QEvent::FocusOut) {
            sendActionsForControlEvents(EditingDidEnd);
            if (auto* d = delegate_.get())
                d->textFieldDidEndEditing(this);
        }
    }
    return Control::eventFilter(o, e);
}

void TextField::layoutSubviews()
{
    const int pad = border_ == TextBorderStyle::None ? 0 : 6;
    int right = pad;
    if (rightView_) {
        const QSize s = rightView_->size();
        // The right view sits flush right and vertically centred. Only while visible does it
        // replace the right padding.
        rightView_->move(width() - s.width(), (height() - s.height()) / 2);
        rightView_->raise();
        if (!rightView_->isHidden())
            right = s.width();
    }
    // The edit spans the full height, inset by 6 px on the left when there is a border and by the
    // padding or the right view's width on the right.
    edit_->setGeometry(rect().adjusted(pad, 0, -right, 0));
}

void TextField::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintBackground(p);
    if (border_ == TextBorderStyle::None)
        return;
    p.setPen(QColor(200, 200, 200));
    p.setBrush(border_ == TextBorderStyle::RoundedRect ? QColor(Qt::white) : QColor(Qt::transparent));
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (border_ == TextBorderStyle::RoundedRect)
        p.drawRoundedRect(r, 5, 5);
    else
        p.drawRect(r);
}

// ---- SearchBar

SearchBar::SearchBar(QWidget* parent) : View(parent), field_(new TextField(this)), cancel_(new Button(ButtonType::System, this))
{
    setBackgroundColor(QColor(201, 201, 206));
    field_->setBorderStyle(TextBorderStyle::RoundedRect);
    field_->setPlaceholder(QStringLiteral("Search"));
    cancel_->setTitle_forState(QStringLiteral("Cancel"), StateNormal);
    cancel_->setVisible(false);
    // Every subscription uses the search bar as target, so the actions drop out once it is
    // destroyed.
    field_->addTarget_action_forControlEvents(this, [this](Control*) {
        if (auto* d = delegate_.get())
            d->searchBar_textDidChange(this, text());
    }, EditingChanged);
    field_->addTarget_action_forControlEvents(this, [this](Control*) {
        if (auto* d = delegate_.get())
            d->searchBarSearchButtonClicked(this);
    }, EditingDidEndOnExit);
    field_->addTarget_action_forControlEvents(this, [this](Control*) {
        if (auto* d = delegate_.get())
            d->searchBarTextDidBeginEditing(this);
    }, EditingDidBegin);
    field_->addTarget_action_forControlEvents(this, [this](Control*) {
        if (auto* d = delegate_.get())
            d->searchBarTextDidEndEditing(this);
    }, EditingDidEnd);
    cancel_->addTarget_action_forControlEvents(this, [this](Control*) {
        if (auto* d = delegate_.get())
            d->searchBarCancelButtonClicked(this);
    }, TouchUpInside);
    // Escape in the field is the Cancel button, when there is one.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), field_->lineEdit(), nullptr, nullptr, Qt::WidgetShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (showsCancel_ && cancel_->isEnabled())
            cancel_->tap();
    });
    resize(320, 44);
}

QString SearchBar::text() const { return field_->text(); }
void SearchBar::setText(const QString& t) { field_->setText(t); }
QString SearchBar::placeholder() const { return field_->placeholder(); }
void SearchBar::setPlaceholder(const QString& p) { field_->setPlaceholder(p); }

void SearchBar::setShowsCancelButton_animated(bool s, bool)
{
    showsCancel_ = s;
    cancel_->setVisible(s);
    // Showing or hiding the cancel button changes the field's width, so the layout is redone.
    layoutSubviews();
}

void SearchBar::typeText(const QString& t) { field_->insertText(t); }
void SearchBar::clickSearchButton() { field_->pressReturn(); }
void SearchBar::clickCancelButton() { cancel_->tap(); }

void SearchBar::layoutSubviews()
{
    int cw = showsCancel_ ? 64 : 0;
    // The cancel button takes 64 px when shown. Example: width 320 gives a field 240 wide at x 8,
    // and the button at x 252.
    field_->setGeometry(8, (height() - 28) / 2, width() - 16 - cw, 28);
    cancel_->setGeometry(width() - cw - 4, 0, cw, height());
}

} // namespace ui
