#pragma once
#include "platform/ui/View.h"
#include "platform/ui/WeakRef.h"

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QTransform>

class BorderView;
class StickerView;

class StickerViewDelegate {
public:
    virtual ~StickerViewDelegate() = default;
    // A touch or a handle drag began, and on every step of a handle drag.
    virtual void stickerViewDidBeginEditing(StickerView* sticker) { Q_UNUSED(sticker); }
    // A move or a handle drag ended: the centre in the superview, the content's bounds
    // (the sticker less the inset on each side, at the origin) and the rotation.
    virtual void didChangeCenter_bounds_transform(const QPointF& center, const QRectF& bounds,
                                                  const QTransform& transform)
    {
        Q_UNUSED(center);
        Q_UNUSED(bounds);
        Q_UNUSED(transform);
    }
};

// A sticker carried over a picture: moved with one finger, scaled and turned together by
// dragging the handle at its lower-right corner. A widget cannot be turned, so the view
// covers its superview and paints the sticker (content, border and handle) turned about
// its centre; touches reach it only inside the turned sticker, found through the inverse
// of its transform. Geometry follows the phone's views: a centre in the superview, bounds
// at the origin, and a transform about the centre.
class StickerView : public ui::View {
    Q_OBJECT
public:
    static constexpr double kHandleSide = 36;

    // `frame` in the coordinates of `superview`, which the view then fills.
    static StickerView* initWithFrame(const QRectF& frame, QWidget* superview);
    explicit StickerView(QWidget* superview = nullptr);

    // The content is painted turned with the sticker, inset by delta on every side; an
    // AnimatedGifView content repaints the sticker on each of its frames.
    void setContentView(ui::View* content);
    ui::View* contentView() const { return contentView_; }
    BorderView* borderView() const { return borderView_; }
    ui::ImageView* resizingControl() const { return resizingControl_; }

    void showEditingHandles();
    void hideEditingHandles();
    bool isEditingHandlesHidden() const;

    double minWidth() const { return minWidth_; }
    void setMinWidth(double w) { minWidth_ = w; }
    double minHeight() const { return minHeight_; }
    void setMinHeight(double h) { minHeight_ = h; }
    StickerViewDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(StickerViewDelegate* d) { delegate_ = d; }

    // Geometry, in the superview's points.
    QPointF center() const { return center_; }
    void setCenter(const QPointF& c);
    QRectF bounds() const { return QRectF(QPointF(0, 0), size_); }
    void setBounds(const QRectF& b);
    QTransform transform() const { return transform_; }
    void setTransform(const QTransform& t);
    // The content's bounds: the sticker's less delta on every side, at the origin.
    QRectF contentBounds() const;
    // Frame (unturned) given to the sticker; sets centre and bounds.
    void setStickerFrame(const QRectF& frame);
    float delta() const { return delta_; }
    float deltaAngle() const { return deltaAngle_; }
    QPointF prevPoint() const { return prevPoint_; }
    QPointF startPoint() const { return startPoint_; }
    QRectF resizingControlFrame() const;   // in the sticker's own coordinates

    // Between the superview and the sticker's own (unturned, origin top-left) coordinates.
    QPointF convertToSticker(const QPointF& superPoint) const;
    QPointF convertFromSticker(const QPointF& stickerPoint) const;
    bool pointInside_withEvent(const QPoint& p, QEvent* event) const override;
    bool containsPoint(const QPointF& superPoint) const;

    // Touch entry points, in the superview's coordinates. A touch that begins on the
    // handle drives the handle's drag (resizeTranslate), any other moves the sticker.
    void touchBegan(const QPoint& p) override { beginTouch(QPointF(p)); }
    void touchMoved(const QPoint& p) override { moveTouch(QPointF(p)); }
    void touchEnded(const QPoint& p, bool) override { endTouch(QPointF(p), false); }
    void beginTouch(const QPointF& p);
    void moveTouch(const QPointF& p);
    void endTouch(const QPointF& p, bool cancelled);

    enum class GestureState { Began, Changed, Ended, Cancelled };
    // The handle's pan, the touch in the superview's coordinates.
    void resizeTranslate(GestureState state, const QPointF& touch);
    void translateUsingTouchLocation(const QPointF& p);

protected:
    bool takesTouches() const override { return true; }
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    void setupDefaultAttributes(const QRectF& frame);
    void followSuperview();
    bool eventFilter(QObject* o, QEvent* e) override;
    void reportChange();

    float delta_ = 10;
    float deltaAngle_ = 0;
    QPointF prevPoint_;
    QPointF startPoint_;
    QPointer<ui::View> contentView_;
    double minWidth_ = 0, minHeight_ = 0;
    ui::WeakRef<StickerViewDelegate> delegate_;
    BorderView* borderView_ = nullptr;
    ui::ImageView* resizingControl_ = nullptr;
    QPointF center_;
    QSizeF size_;
    QTransform transform_;
    bool handleDrag_ = false;
    bool handlesShown_ = false;   // the border and the handle; hidden at creation
};
