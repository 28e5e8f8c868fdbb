/*
 * Gives QWidget the view behaviour used across the UI and adds two painted views on top of it.
 * Each child's autoresizing mask is kept as a dynamic property; on every resize the view moves its
 * masked children against `layoutSize_` and then calls `layoutSubviews`. A press that Qt passes up
 * unaccepted is offered to the children through `hitTest_withEvent`, so a child whose hit area
 * reaches past its geometry can claim it. `tracking_` then sends the moves and the release to that
 * child as `touchMoved`/`touchEnded`. Alpha and user interaction share
 * `WA_TransparentForMouseEvents`. `Label` and `ImageView` paint through the helpers `wrapLines`,
 * `imageRect` and `drawImage`.
 */
#include "platform/ui/View.h"

#include "platform/foundation/Resources.h"

#include <QChildEvent>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QTimer>

#include <cmath>
#include <optional>

namespace ui {

// A dynamic property lets any QWidget carry a mask, not only a View; a widget without one reads as
// 0, which `applyAutoresizing` skips.
static const char* kMask = "ui_autoresizing";

void setAutoresizingMask(QWidget* w, int mask) { w->setProperty(kMask, mask); }
int autoresizingMask(const QWidget* w) { return w->property(kMask).toInt(); }

// Spreads a size change over the flexible parts of one axis, as UIKit does: in
// proportion to the current size of each flexible part.
static void spread(int delta, bool flexA, bool flexSize, bool flexB, int a, int size, int b, int* outA, int* outSize)
{
    *outA = a;
    *outSize = size;
    // The flexible parts' current sizes, with negative margins counted as 0. Example: delta 30,
    // all three flexible, a 10, size 50, b 0: parts is 60, a grows by 5 and size by 25, and the
    // far margin takes what is left, since only a and size are written out.
    int parts = (flexA ? std::max(a, 0) : 0) + (flexSize ? std::max(size, 0) : 0) + (flexB ? std::max(b, 0) : 0);
    int n = int(flexA) + int(flexSize) + int(flexB);
    if (n == 0)
        return;
    auto share = [&](bool f, int v) -> double {
        if (!f)
            return 0;
        // When every flexible part is 0, each takes an equal share. Example: delta 30 with only a
        // and size flexible, both 0: each grows by 15. Each share is rounded on its own, so the
        // remainder of the rounding lands in the far margin.
        return parts > 0 ? double(std::max(v, 0)) / parts : 1.0 / n;
    };
    *outA = a + int(std::lround(delta * share(flexA, a)));
    *outSize = size + int(std::lround(delta * share(flexSize, size)));
}

void applyAutoresizing(QWidget* parent, const QSize& oldSize)
{
    // An invalid old size gives no baseline to spread from, so the children stay where they were
    // placed.
    if (!oldSize.isValid())
        return;
    const QSize now = parent->size();
    const int dw = now.width() - oldSize.width();
    const int dh = now.height() - oldSize.height();
    if (dw == 0 && dh == 0)
        return;
    // Only direct children are moved. A child that is a window of its own is skipped, because Qt
    // keeps its geometry in screen coordinates.
    for (QObject* o : parent->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w->isWindow())
            continue;
        int m = autoresizingMask(w);
        if (m == 0)
            continue;
        QRect g = w->geometry();
        int x, width, y, height;
        // The far margin comes from the old size because QRect::right() is x + width - 1. Example:
        // old width 320, child at x 20 and width 100: right() is 119, so the margin is 200.
        spread(dw, m & FlexibleLeftMargin, m & FlexibleWidth, m & FlexibleRightMargin, g.x(), g.width(),
               oldSize.width() - g.right() - 1, &x, &width);
        spread(dh, m & FlexibleTopMargin, m & FlexibleHeight, m & FlexibleBottomMargin, g.y(), g.height(),
               oldSize.height() - g.bottom() - 1, &y, &height);
        // A large shrink can push the computed size below zero, so it is clamped to 0.
        w->setGeometry(x, y, std::max(0, width), std::max(0, height));
    }
}

// The size the view has at construction is the first baseline for autoresizing.
View::View(QWidget* parent) : QWidget(parent), layoutSize_(size()) {}

void View::setBackgroundColor(const QColor& c)
{
    background_ = c;
    update();
}

static constexpr double kClearAlpha = 0.01;

// While the view is visible enough, the mouse attribute is the interaction flag itself
// (subclasses may set it directly); a clear view keeps the flag aside and takes no input.
bool View::isUserInteractionEnabled() const
{
    // Below kClearAlpha the attribute is forced on, so the stored `interaction_` is the answer;
    // above it, the attribute itself is.
    return alpha_ < kClearAlpha ? interaction_ : !testAttribute(Qt::WA_TransparentForMouseEvents);
}

void View::setUserInteractionEnabled(bool v)
{
    interaction_ = v;
    setAttribute(Qt::WA_TransparentForMouseEvents, !v || alpha_ < kClearAlpha);
}

void View::setAlpha(double a)
{
    a = std::clamp(a, 0.0, 1.0);
    if (a == alpha_)
        return;
    // Read before alpha changes, so the flag survives crossing kClearAlpha: going clear parks it
    // in `interaction_`, and coming back writes it into the attribute again.
    const bool enabled = isUserInteractionEnabled();
    alpha_ = a;
    setUserInteractionEnabled(enabled);
    // The subtree is faded as one picture.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
    // At full alpha the effect is removed altogether, so the subtree is no longer drawn through an
    // offscreen picture.
    if (alpha_ >= 1.0) {
        if (effect)
            setGraphicsEffect(nullptr);
    } else {
        if (!effect) {
            effect = new QGraphicsOpacityEffect(this);
            setGraphicsEffect(effect);
        }
        effect->setOpacity(alpha_);
    }
    update();
}

void View::setHidden(bool hidden)
{
    // For a parentless view that is not visible, QWidget::setHidden(false) would open it as a
    // top-level window. Clearing the explicit flag instead makes `isHidden()` read false and
    // leaves the showing to a later parent.
    if (!hidden && !parentWidget() && !isVisible()) {
        // No longer explicitly hidden: a later parent's show() shows it too.
        setAttribute(Qt::WA_WState_ExplicitShowHide, false);
        return;
    }
    QWidget::setHidden(hidden);
}

void View::addSubview(QWidget* w)
{
    // raise() puts the new subview last among its siblings, which is on top. `hitTest_withEvent`
    // asks the children from last to first, so the newest subview is asked first.
    w->setParent(this);
    w->show();
    w->raise();
}

void View::setNeedsLayout()
{
    // Calls made in the same event-loop turn collapse into one `layoutSubviews` on the next pass.
    // The timer is bound to `this`, so it does not fire after the view is destroyed.
    if (layoutPending_)
        return;
    layoutPending_ = true;
    QTimer::singleShot(0, this, [this] {
        layoutPending_ = false;
        layoutSubviews();
    });
}

bool View::pointInside_withEvent(const QPoint& p, QEvent*) const { return rect().contains(p); }

View* View::hitTest_withEvent(const QPoint& p, QEvent* event)
{
    // A hidden, non-interactive or clear view answers nothing for its whole subtree. Children are
    // only asked when the point lies inside this view.
    if (isHidden() || !isUserInteractionEnabled() || alpha_ < kClearAlpha || !pointInside_withEvent(p, event))
        return nullptr;
    const auto kids = children();
    // From the last child to the first: the last child is on top, so the frontmost subview under
    // the point wins.
    for (auto it = kids.crbegin(); it != kids.crend(); ++it) {
        auto* v = qobject_cast<View*>(*it);
        if (!v || v->isWindow())
            continue;
        if (View* hit = v->hitTest_withEvent(v->mapFromParent(p), event))
            return hit;
    }
    return this;
}

void View::paintBackground(QPainter& p)
{
    if (background_.alpha() > 0)
        p.fillRect(rect(), background_);
}

void View::paintEvent(QPaintEvent*)
{
    // A fully transparent background paints nothing at all, so whatever is beneath shows through.
    if (background_.alpha() == 0)
        return;
    QPainter p(this);
    paintBackground(p);
}

void View::resizeEvent(QResizeEvent* e)
{
    // `layoutSize_` normally holds the size before a change that happened while hidden. The
    // event's old size is used only when it is invalid.
    const QSize old = layoutSize_.isValid() ? layoutSize_ : e->oldSize();
    layoutSize_ = size();
    if (autoresizesSubviews_)
        applyAutoresizing(this, old);
    layoutSubviews();
}

void View::childEvent(QChildEvent* e)
{
    // A subview is placed against the size the view has now.
    if (e->type() == QEvent::ChildAdded && e->child()->isWidgetType())
        layoutSize_ = size();
    QWidget::childEvent(e);
}

// A press that no child took lands here: a child whose hit area reaches beyond its
// bounds (a small button with an enlarged touch area) may still claim it.
void View::mousePressEvent(QMouseEvent* e)
{
    // Cleared first, so a press that nothing claims does not send its moves to the target of an
    // earlier press.
    tracking_ = nullptr;
    const QPoint p = e->position().toPoint();
    const auto kids = children();
    for (auto it = kids.crbegin(); it != kids.crend(); ++it) {
        auto* v = qobject_cast<View*>(*it);
        // A child whose geometry holds the point already received the press from Qt and passed it
        // up. Only children whose hit area reaches outside their geometry are asked here.
        if (!v || v->isWindow() || v->geometry().contains(p))
            continue;
        View* hit = v->hitTest_withEvent(v->mapFromParent(p), e);
        // A hit view that does not take touches is passed over, and the next child is tried.
        if (hit && hit->takesTouches()) {
            tracking_ = hit;
            // The hit can be a grandchild, so the point is mapped from this view straight into the
            // hit view's coordinates.
            hit->touchBegan(hit->mapFrom(this, p));
            e->accept();
            return;
        }
    }
    if (takesTouches()) {
        touchBegan(p);
        e->accept();
        return;
    }
    // Ignoring the event lets Qt pass the press on to the parent widget.
    e->ignore();
}

void View::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    // `tracking_` is a QPointer: if the target is deleted mid-gesture, later moves fall through to
    // this view.
    if (tracking_) {
        tracking_->touchMoved(tracking_->mapFrom(this, p));
        return;
    }
    if (takesTouches())
        touchMoved(p);
    else
        e->ignore();
}

void View::mouseReleaseEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    if (tracking_) {
        View* t = tracking_;
        tracking_ = nullptr;
        QPoint q = t->mapFrom(this, p);
        // `inside` is judged at the release point with the target's own `pointInside_withEvent`,
        // so a control can tell a release inside it from one dragged out.
        t->touchEnded(q, t->pointInside_withEvent(q, e));
        return;
    }
    if (takesTouches())
        touchEnded(p, pointInside_withEvent(p, e));
    else
        e->ignore();
}

// ---- Label

void noteMissingGlyphs(const QString& text, const QFont& font)
{
    // The metrics are built only when the first character outside ASCII turns up; ASCII characters
    // and line separators are never checked.
    std::optional<QFontMetrics> fm;
    for (char32_t c : text.toUcs4()) {
        if (c < 0x80 || c == QChar::LineSeparator)
            continue;
        if (!fm)
            fm.emplace(font);
        if (!fm->inFontUcs4(c))
            fnd::noteMissingResource(QStringLiteral("glyph U+%1").arg(QString::number(uint(c), 16).toUpper()));
    }
}

Label::Label(QWidget* parent) : View(parent)
{
    QFont f = QWidget::font();
    // Labels start at a 17-pixel font.
    f.setPixelSize(17);
    QWidget::setFont(f);
    // A label takes no mouse input, so presses reach the view beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Label::setText(const QString& t)
{
    if (t == text_)
        return;
    text_ = t;
    noteMissingGlyphs(text_, font());
    // The size hint depends on the text, so layouts are told that it changed.
    updateGeometry();
    update();
}

void Label::setFont(const QFont& f)
{
    QWidget::setFont(f);
    noteMissingGlyphs(text_, font());
    update();
}

void Label::setTextColor(const QColor& c)
{
    color_ = c;
    update();
}

void Label::setTextAlignment(TextAlignment a)
{
    align_ = a;
    update();
}

void Label::setNumberOfLines(int n)
{
    lines_ = n;
    update();
}

static int qtAlign(TextAlignment a)
{
    switch (a) {
    case TextAlignment::Center: return Qt::AlignHCenter;
    case TextAlignment::Right: return Qt::AlignRight;
    default: return Qt::AlignLeft;
    }
}

// Lines of at most `width`: breaks at word boundaries, and inside a word only where the
// word alone is wider than a line (a file name with no space), so no text runs past the
// edges. `maxLines` 0 keeps every line.
static void wrapLines(QTextLayout& layout, int width, int maxLines, Qt::Alignment align)
{
    QTextOption o(align);
    o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(o);
    layout.beginLayout();
    qreal y = 0;
    // With maxLines 0 the loop ends only when createLine() returns an invalid line, which happens
    // once the text is used up.
    for (int n = 0; maxLines == 0 || n < maxLines; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // A fixed width per line. With WrapAtWordBoundaryOrAnywhere a word breaks inside only when
        // it is wider than the whole line.
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
}

static QString withLineSeparators(QString t)
{
    // QTextLayout starts a new line only at QChar::LineSeparator, so the newlines of the text are
    // turned into that character first.
    return t.replace(QLatin1Char('\n'), QChar::LineSeparator);
}

QSize Label::sizeThatFits(const QSize& size) const
{
    QFontMetrics fm(font());
    // A single line is never wrapped: its natural width plus one pixel, whatever width is offered.
    if (lines_ == 1)
        return {fm.horizontalAdvance(text_) + 1, fm.height()};
    QTextLayout layout(withLineSeparators(text_), font());
    // A width of 0 or less means no limit, taken here as 10000.
    wrapLines(layout, size.width() > 0 ? size.width() : 10000, lines_, Qt::Alignment(qtAlign(align_)));
    qreal w = 0;
    for (int i = 0; i < layout.lineCount(); ++i)
        w = std::max(w, layout.lineAt(i).naturalTextWidth());
    // Rounded up, with the same extra pixel of width as the single-line case.
    return {int(std::ceil(w)) + 1, int(std::ceil(layout.boundingRect().height()))};
}

void Label::sizeToFit() { resize(sizeThatFits(QSize(width(), 0))); }

QSize Label::sizeHint() const { return sizeThatFits(QSize(width(), 0)); }

void Label::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintBackground(p);
    if (text_.isEmpty())
        return;
    p.setPen(color_);
    p.setFont(font());
    if (lines_ == 1) {
        // A single line too wide for the label is cut at the right with an ellipsis.
        QString t = p.fontMetrics().elidedText(text_, Qt::ElideRight, width());
        p.drawText(rect(), qtAlign(align_) | Qt::AlignVCenter, t);
    } else {
        QTextLayout layout(withLineSeparators(text_), font());
        wrapLines(layout, width(), lines_, Qt::Alignment(qtAlign(align_)));
        // Centred; text taller than the label keeps its first lines in sight.
        const qreal h = layout.boundingRect().height();
        p.setClipRect(rect());
        // Example: label height 60 with text 40 high draws from y 10; text 80 high draws from y 0
        // and its last lines are clipped.
        layout.draw(&p, QPointF(0, std::max(0.0, (height() - h) / 2)));
    }
}

// ---- ImageView

ImageView::ImageView(QWidget* parent) : View(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

ImageView::ImageView(const QImage& image, QWidget* parent) : ImageView(parent)
{
    image_ = image;
    if (!image.isNull())
        resize(image.size() / std::max(1.0, image.devicePixelRatio()));
}

void ImageView::setImage(const QImage& img)
{
    image_ = img;
    update();
}

void ImageView::setHighlightedImage(const QImage& img)
{
    highlightedImage_ = img;
    update();
}

void ImageView::setHighlighted(bool h)
{
    highlighted_ = h;
    update();
}

void ImageView::setContentMode(ContentMode m)
{
    mode_ = m;
    update();
}

QSize ImageView::sizeHint() const { return image_.isNull() ? QSize(0, 0) : image_.size(); }

QImage tintedImage(const QImage& src, const QColor& c)
{
    // SourceIn keeps each pixel's alpha and replaces its colour with c, so opaque pixels become c
    // and transparent ones stay transparent. Compositing modes need the premultiplied format.
    QImage img = src.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(img.rect(), c);
    return img;
}

QRectF imageRect(const QRect& r, const QImage& img, ContentMode mode)
{
    // The image size in points, the same rule as in the ImageView constructor.
    QSizeF is = QSizeF(img.size()) / std::max(1.0, img.devicePixelRatio());
    switch (mode) {
    case ContentMode::ScaleToFill: break;
    case ContentMode::ScaleAspectFit:
    case ContentMode::ScaleAspectFill: {
        // Example: in a 320×240 rect a 640×360 image fits at 320×180 with y offset 30, or fills at
        // about 426.7×240 with x offset about −53.3, reaching outside the rect.
        QSizeF s = is.scaled(r.size(), mode == ContentMode::ScaleAspectFit ? Qt::KeepAspectRatio
                                                                            : Qt::KeepAspectRatioByExpanding);
        return QRectF(r.x() + (r.width() - s.width()) / 2, r.y() + (r.height() - s.height()) / 2, s.width(), s.height());
    }
    case ContentMode::Center:
        // Center keeps the image's own point size, centred, and the image may reach past the rect.
        return QRectF(r.x() + (r.width() - is.width()) / 2, r.y() + (r.height() - is.height()) / 2, is.width(), is.height());
    }
    // ScaleToFill stretches the image to the rect itself.
    return r;
}

void drawImage(QPainter& p, const QRect& r, const QImage& img, ContentMode mode)
{
    if (img.isNull() || r.isEmpty())
        return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.save();
    // The clip keeps Fill and Center images that overflow inside the rect. It is undone by
    // restore(); the render hint, set before save(), stays on the painter.
    p.setClipRect(r);
    p.drawImage(imageRect(r, img, mode), img);
    p.restore();
}

void ImageView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintBackground(p);
    // The highlighted image is used only when one is set; otherwise the plain image shows
    // highlighted too.
    drawImage(p, rect(), (highlighted_ && !highlightedImage_.isNull()) ? highlightedImage_ : image_, mode_);
}

} // namespace ui
