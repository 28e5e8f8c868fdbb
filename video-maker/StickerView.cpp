/*
 * Shows a sticker drawn turned and scaled over its superview. The widget itself covers the whole
 * superview, while the sticker's geometry lives in center_, size_ and transform_; painting and
 * hit-testing both map through these. The content is kept as a hidden child and painted by
 * paintEvent, together with the border and resize handle while editing. Touches come in through
 * beginTouch, moveTouch and endTouch: a drag that starts on the handle resizes and turns the
 * sticker through resizeTranslate, and any other drag moves its centre within the superview. The
 * delegate hears when editing begins and gets the final centre, content bounds and transform.
 */
#include "video-maker/StickerView.h"

#include "platform/foundation/Resources.h"
#include "video-maker/AnimatedGifView.h"
#include "video-maker/BorderView.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

StickerView* StickerView::initWithFrame(const QRectF& frame, QWidget* superview)
{
    auto* v = new StickerView(superview);
    v->setupDefaultAttributes(frame);
    return v;
}

StickerView::StickerView(QWidget* superview) : ui::View(superview)
{
    // The border and the handle are painted turned with the sticker; these two views keep
    // their looks (the handle's image) and stay hidden themselves.
    borderView_ = new BorderView(this);
    borderView_->hide();
    resizingControl_ = new ui::ImageView(fnd::resourceImage(QStringLiteral("btnRotate.png")), this);
    resizingControl_->hide();
    if (superview) {
        // Watching the superview's resizes keeps this widget as large as the superview, so the
        // turned sticker can be painted and hit anywhere within it.
        superview->installEventFilter(this);
        followSuperview();
    }
}

void StickerView::setupDefaultAttributes(const QRectF& frame)
{
    delta_ = 10;
    setStickerFrame(frame);
    const double w = frame.width(), h = frame.height();
    // The minimum size is half the initial frame but never under 48 wide, in which case the height
    // keeps the frame's aspect; 80x60 gives 48x36 and 200x100 gives 100x50.
    if (w * 0.5 < 48) {
        minWidth_ = 48;
        minHeight_ = w > 0 ? h * 48 / w : 48;
    } else {
        minWidth_ = w * 0.5;
        minHeight_ = h * 0.5;
    }
    // This is the angle from the centre to the lower-right corner, where the handle sits, and
    // resizeTranslate subtracts it; a square frame gives π/4.
    deltaAngle_ = float(std::atan2(frame.y() + frame.height() - center_.y(), frame.x() + frame.width() - center_.x()));
}

void StickerView::followSuperview()
{
    if (QWidget* s = parentWidget())
        setGeometry(s->rect());
}

bool StickerView::eventFilter(QObject* o, QEvent* e)
{
    if (o == parentWidget() && e->type() == QEvent::Resize)
        followSuperview();
    return ui::View::eventFilter(o, e);
}

void StickerView::setContentView(ui::View* content)
{
    // Setting the same view again keeps it, while a replaced view is unparented and deleted later.
    if (contentView_ && contentView_ != content) {
        disconnect(contentView_, nullptr, this, nullptr);
        contentView_->setParent(nullptr);
        contentView_->deleteLater();
    }
    contentView_ = content;
    if (content) {
        // Kept as a hidden child: the sticker paints it turned.
        content->setParent(this);
        content->hide();
        content->setGeometry(contentBounds().toRect());
        content->setAutoresizingMask(0);
        // A hidden GIF view does not paint itself, so each of its frame changes repaints the
        // sticker.
        if (auto* gif = qobject_cast<AnimatedGifView*>(content))
            connect(gif, &AnimatedGifView::frameChanged, this, qOverload<>(&QWidget::update));
    }
    update();
}

void StickerView::showEditingHandles()
{
    handlesShown_ = true;
    update();
}

void StickerView::hideEditingHandles()
{
    handlesShown_ = false;
    update();
}

bool StickerView::isEditingHandlesHidden() const { return !handlesShown_; }

void StickerView::setCenter(const QPointF& c)
{
    center_ = c;
    update();
}

void StickerView::setBounds(const QRectF& b)
{
    size_ = b.size();
    if (contentView_)
        contentView_->setGeometry(contentBounds().toRect());
    update();
}

void StickerView::setTransform(const QTransform& t)
{
    transform_ = t;
    update();
}

QRectF StickerView::contentBounds() const
{
    // The content area is the size less delta on each side, floored at zero; 100x60 with delta 10
    // gives 80x40, which paintEvent then offsets by delta.
    return QRectF(0, 0, std::max(0.0, size_.width() - 2 * delta_), std::max(0.0, size_.height() - 2 * delta_));
}

void StickerView::setStickerFrame(const QRectF& frame)
{
    center_ = frame.center();
    setBounds(QRectF(QPointF(0, 0), frame.size()));
}

QRectF StickerView::resizingControlFrame() const
{
    return QRectF(size_.width() - kHandleSide, size_.height() - kHandleSide, kHandleSide, kHandleSide);
}

// Undoes the paint mapping by subtracting the centre, turning back and moving the origin to the
// top-left; a non-invertible transform is skipped, so the point is only shifted.
QPointF StickerView::convertToSticker(const QPointF& superPoint) const
{
    bool invertible = false;
    const QTransform inv = transform_.inverted(&invertible);
    const QPointF d = superPoint - center_;
    const QPointF local = invertible ? inv.map(d) : d;
    return local + QPointF(size_.width() / 2, size_.height() / 2);
}

QPointF StickerView::convertFromSticker(const QPointF& stickerPoint) const
{
    return transform_.map(stickerPoint - QPointF(size_.width() / 2, size_.height() / 2)) + center_;
}

bool StickerView::containsPoint(const QPointF& superPoint) const
{
    return bounds().contains(convertToSticker(superPoint));
}

bool StickerView::pointInside_withEvent(const QPoint& p, QEvent*) const
{
    // The point is in this widget's coordinates while center_ is in the superview's, so the
    // widget's position is added.
    return containsPoint(QPointF(p) + QPointF(pos()));
}

void StickerView::mousePressEvent(QMouseEvent* e)
{
    // Only presses on the turned sticker are ours; the rest go to what lies beneath.
    if (!pointInside_withEvent(e->position().toPoint(), e)) {
        e->ignore();
        return;
    }
    ui::View::mousePressEvent(e);
}

void StickerView::beginTouch(const QPointF& p)
{
    // Whether a drag belongs to the handle is decided once, at touch start, and holds until the
    // touch ends.
    handleDrag_ = !isEditingHandlesHidden() && resizingControlFrame().contains(convertToSticker(p));
    if (handleDrag_) {
        resizeTranslate(GestureState::Began, p);
        return;
    }
    // While the handles are hidden, a plain drag neither moves the sticker nor notifies the
    // delegate.
    if (!isEditingHandlesHidden()) {
        startPoint_ = p;
        if (auto* d = delegate())
            d->stickerViewDidBeginEditing(this);
    }
}

void StickerView::moveTouch(const QPointF& p)
{
    if (handleDrag_) {
        resizeTranslate(GestureState::Changed, p);
        return;
    }
    if (isEditingHandlesHidden())
        return;
    // A touch inside the handle is the handle's.
    if (resizingControlFrame().contains(convertToSticker(p)))
        return;
    translateUsingTouchLocation(p);
    // Advancing the start point makes each move apply only the step since the last one.
    startPoint_ = p;
}

void StickerView::endTouch(const QPointF& p, bool cancelled)
{
    if (handleDrag_) {
        handleDrag_ = false;
        resizeTranslate(cancelled ? GestureState::Cancelled : GestureState::Ended, p);
        return;
    }
    // A plain drag reports its final state once, at touch end, whether or not the touch was
    // cancelled.
    reportChange();
}

void StickerView::translateUsingTouchLocation(const QPointF& p)
{
    QPointF c = center_ + (p - startPoint_);
    const QPointF m(size_.width() / 2, size_.height() / 2);
    const QSizeF s = parentWidget() ? QSizeF(parentWidget()->size()) : QSizeF(size());
    // The sticker may pass each edge by delta, measured on its unturned bounds.
    c.setX(std::max(std::min(c.x(), s.width() - m.x() + delta_), m.x() - delta_));
    c.setY(std::max(std::min(c.y(), s.height() - m.y() + delta_), m.y() - delta_));
    setCenter(c);
}

void StickerView::resizeTranslate(GestureState state, const QPointF& touch)
{
    switch (state) {
    case GestureState::Began:
        prevPoint_ = convertToSticker(touch);
        update();
        if (auto* d = delegate())
            d->stickerViewDidBeginEditing(this);
        break;
    case GestureState::Changed: {
        // Below the minimum, the size jumps to one point above it and the reference point is
        // retaken, so the next step starts there.
        if (size_.width() < minWidth_ || size_.height() < minHeight_) {
            setBounds(QRectF(0, 0, minWidth_ + 1, minHeight_ + 1));
            prevPoint_ = convertToSticker(touch);
        } else {
            const QPointF local = convertToSticker(touch);
            const float dx = float(local.x() - prevPoint_.x());
            // A step of more than 50 points in either direction is dropped and only resets the
            // reference point.
            if (std::fabs(dx) > 50) {
                prevPoint_ = local;
                return;
            }
            // The height follows the width to keep the aspect; for example, 100x50 with dx 10
            // gives dy 5 and becomes 110x55.
            const float dy = float(size_.height() * (dx / size_.width()));
            if (std::fabs(dy) > 50) {
                prevPoint_ = local;
                return;
            }
            setBounds(QRectF(0, 0, size_.width() + dx, size_.height() + dy));
            prevPoint_ = convertToSticker(touch);
        }
        // The turn is the touch's angle round the centre minus the initial corner angle, so a
        // touch in the corner's starting direction gives no turn; the new transform holds the
        // rotation only.
        const float a = float(std::atan2(touch.y() - center_.y(), touch.x() - center_.x()));
        QTransform t;
        t.rotateRadians(a - deltaAngle_);
        setTransform(t);
        if (auto* d = delegate())
            d->stickerViewDidBeginEditing(this);
        break;
    }
    case GestureState::Ended:
        reportChange();
        prevPoint_ = convertToSticker(touch);
        update();
        break;
    case GestureState::Cancelled:
        break;
    }
}

void StickerView::reportChange()
{
    if (auto* d = delegate())
        d->didChangeCenter_bounds_transform(center_, contentBounds(), transform_);
}

void StickerView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    // Uses the same mapping as convertFromSticker, relative to this widget: move to the centre,
    // turn, then shift back by half the size, so later drawing uses unturned sticker coordinates.
    p.translate(center_ - QPointF(pos()));
    p.setTransform(transform_, true);
    p.translate(-size_.width() / 2, -size_.height() / 2);
    const QRectF content = contentBounds().translated(delta_, delta_);
    if (auto* gif = qobject_cast<AnimatedGifView*>(contentView_.data())) {
        const QImage frame = gif->currentFrame();
        if (!frame.isNull())
            ui::drawImage(p, content.toRect(), frame, gif->contentMode());
    } else if (contentView_) {
        p.save();
        p.translate(content.topLeft());
        // The hidden content view is rendered through the turned painter, which is why it never
        // shows on its own.
        contentView_->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
        p.restore();
    }
    if (!isEditingHandlesHidden()) {
        BorderView::drawRect(p, bounds());
        const QImage handle = resizingControl_->image();
        if (!handle.isNull())
            p.drawImage(resizingControlFrame(), handle);
        else {
            // Without a handle image, a translucent white circle inset by 6 points marks the
            // handle.
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 255, 255, 220));
            p.drawEllipse(resizingControlFrame().adjusted(6, 6, -6, -6));
        }
    }
}
