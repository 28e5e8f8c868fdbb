#pragma once
#include "platform/ui/Geometry.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QWidget>

class QEvent;

namespace ui {

void setAutoresizingMask(QWidget* w, int mask);
int autoresizingMask(const QWidget* w);
// Moves and sizes the children of `parent` that carry an autoresizing mask after the
// parent changed from oldSize to its current size.
void applyAutoresizing(QWidget* parent, const QSize& oldSize);

// The base view: a QWidget with a background colour, autoresizing children, a layout
// hook and UIKit's hit test (which lets a view take touches outside its own bounds).
class View : public QWidget {
    Q_OBJECT
public:
    explicit View(QWidget* parent = nullptr);

    QRect frame() const { return geometry(); }
    void setFrame(const QRect& r) { setGeometry(r); }
    QRect bounds() const { return rect(); }

    QColor backgroundColor() const { return background_; }
    void setBackgroundColor(const QColor& c);
    void setAutoresizingMask(int mask) { ui::setAutoresizingMask(this, mask); }
    int autoresizingMask() const { return ui::autoresizingMask(this); }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool v) { autoresizesSubviews_ = v; }
    bool isUserInteractionEnabled() const;
    void setUserInteractionEnabled(bool v);
    // UIKit's hidden flag: unhiding a view that has no superview never makes it a window
    // of its own; it shows with the superview it is given later.
    void setHidden(bool hidden);
    bool isHidden() const
    {
        return QWidget::isHidden() && (parentWidget() || testAttribute(Qt::WA_WState_ExplicitShowHide));
    }
    // As on the phone, alpha fades the view with its whole subtree, and a view at (almost)
    // no alpha takes no touches, nor does anything inside it.
    double alpha() const { return alpha_; }
    void setAlpha(double a);
    int tag() const { return tag_; }
    void setTag(int t) { tag_ = t; }

    void addSubview(QWidget* w);
    void setNeedsLayout();
    // Lays out the subviews; runs after every size change.
    virtual void layoutSubviews() {}

    // Whether a point (in this view's coordinates) lies in the view; the view answers
    // the deepest view under the point that takes touches, or nothing.
    virtual bool pointInside_withEvent(const QPoint& p, QEvent* event) const;
    virtual View* hitTest_withEvent(const QPoint& p, QEvent* event);

    // Touch entry points (a mouse press and release reach them; tests call them).
    virtual void touchBegan(const QPoint&) {}
    virtual void touchMoved(const QPoint&) {}
    virtual void touchEnded(const QPoint&, bool inside) { Q_UNUSED(inside); }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void childEvent(QChildEvent* e) override;
    void paintBackground(class QPainter& p);
    // Whether this view handles touches itself (controls do).
    virtual bool takesTouches() const { return false; }

private:
    QColor background_ = Qt::transparent;
    double alpha_ = 1.0;
    bool interaction_ = true;   // the flag while a clear alpha holds the input off
    int tag_ = 0;
    bool autoresizesSubviews_ = true;
    bool layoutPending_ = false;
    // The size the subviews were last placed against. A view resized while hidden gets
    // its resize event only when shown, without the old size; this keeps it.
    QSize layoutSize_;
    QPointer<View> tracking_;   // the view a press was routed to
};

// A character that no installed font has draws as an empty box: it is noted as missing,
// as a picture that is not there would be.
void noteMissingGlyphs(const QString& text, const QFont& font);

enum class TextAlignment { Left, Center, Right };

// A painted text label.
class Label : public View {
    Q_OBJECT
public:
    explicit Label(QWidget* parent = nullptr);
    QString text() const { return text_; }
    void setText(const QString& t);
    QFont font() const { return QWidget::font(); }
    void setFont(const QFont& f);
    QColor textColor() const { return color_; }
    void setTextColor(const QColor& c);
    TextAlignment textAlignment() const { return align_; }
    void setTextAlignment(TextAlignment a);
    int numberOfLines() const { return lines_; }   // 0: as many as needed
    void setNumberOfLines(int n);
    QSize sizeThatFits(const QSize& size) const;
    void sizeToFit();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QString text_;
    QColor color_ = Qt::black;
    TextAlignment align_ = TextAlignment::Left;
    int lines_ = 1;
};

enum class ContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill, Center };

// A painted image.
class ImageView : public View {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);
    explicit ImageView(const QImage& image, QWidget* parent = nullptr);
    QImage image() const { return image_; }
    void setImage(const QImage& img);
    QImage highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(const QImage& img);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool h);
    ContentMode contentMode() const { return mode_; }
    void setContentMode(ContentMode m);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QImage image_, highlightedImage_;
    bool highlighted_ = false;
    ContentMode mode_ = ContentMode::ScaleToFill;
};

// An icon in one colour, keeping its shape (its alpha).
QImage tintedImage(const QImage& src, const QColor& c);

// Where an image goes in a rectangle with a content mode (it may reach outside it).
QRectF imageRect(const QRect& r, const QImage& img, ContentMode mode);
// Draws an image into a rectangle with a content mode.
void drawImage(class QPainter& p, const QRect& r, const QImage& img, ContentMode mode);

} // namespace ui
