/*
 * Keeps the picture in three forms: the original, the original turned by turns_ quarter turns, and
 * a crop rectangle in the turned picture's pixels; editedImage cuts the turned picture to the
 * crop. CropArea draws the turned picture fitted into pictureRect and dims what lies outside the
 * crop. It also turns drags into new rectangles for setCropRect, which clamps them and emits
 * changed. EditorView stacks the two toolbars around the area, and turn carries the crop with the
 * picture so a rotation keeps the same part selected.
 */
#include "video-maker/PhotoEditorScreen.h"

#include "platform/foundation/Localization.h"
#include "platform/ui/Bars.h"

#include <QMouseEvent>
#include <QPainterPath>
#include <QPainter>
#include <QTransform>

#include <algorithm>

namespace {

// Manhattan distance, in view points, within which a press grabs a corner; pictureRect also insets
// the picture by this much so that corners on its edges stay reachable.
constexpr int kHandle = 14;   // points around a corner that grab it

// The editing area: the turned picture, the parts outside the crop dimmed, the crop's
// frame with its corners. Coordinates map to picture pixels through pictureRect().
class CropArea : public QWidget {
public:
    explicit CropArea(PhotoEditorScreen* editor, QWidget* parent) : QWidget(parent), editor_(editor)
    {
        // Every paint fills the whole rect with black first, so Qt need not clear the widget
        // behind it.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        if (!editor_)
            return;
        const QRect pic = editor_->pictureRect();
        const QImage img = editor_->turnedImage();
        if (img.isNull() || pic.isEmpty())
            return;
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(pic, img);
        const QRect c = toView(editor_->cropRect());
        QPainterPath outside;
        outside.addRect(pic);
        QPainterPath inside;
        inside.addRect(c);
        // The picture minus the crop is filled with translucent black, which dims everything
        // outside the crop.
        p.fillPath(outside.subtracted(inside), QColor(0, 0, 0, 150));
        p.setPen(QPen(Qt::white, 2));
        // Inset by one so that the 2-point pen lies inside the crop's view rectangle.
        p.drawRect(c.adjusted(1, 1, -1, -1));
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        for (const QPoint& corner : {c.topLeft(), c.topRight(), c.bottomLeft(), c.bottomRight()})
            p.drawRect(QRect(corner - QPoint(4, 4), QSize(9, 9)));
    }

    void mousePressEvent(QMouseEvent* e) override
    {
        if (!editor_)
            return;
        const QPoint at = e->position().toPoint();
        const QRect c = toView(editor_->cropRect());
        // The crop and the press point are kept as they were at the press, and each move
        // recomputes from them, so rounding does not pile up over a drag.
        start_ = editor_->cropRect();
        pressAt_ = at;
        grab_ = Grab::None;
        const QPoint corners[] = {c.topLeft(), c.topRight(), c.bottomLeft(), c.bottomRight()};
        // There is no break, so when several corners are in reach (a tiny crop) the last match
        // wins. Grab(int(TopLeft) + i) relies on the enum listing the corners in this array's
        // order.
        for (int i = 0; i < 4; ++i)
            if ((at - corners[i]).manhattanLength() <= kHandle)
                grab_ = Grab(int(Grab::TopLeft) + i);
        // Only a press inside the crop and away from its corners moves it; a press anywhere else
        // does nothing until release.
        if (grab_ == Grab::None && c.contains(at))
            grab_ = Grab::Move;
        e->accept();
    }

    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (!editor_ || grab_ == Grab::None)
            return;
        const QRect pic = editor_->pictureRect();
        if (pic.isEmpty())
            return;
        // Converts view points to picture pixels. Example: a 750-pixel-wide picture drawn 300
        // points wide gives 2.5, so a 10-point drag moves the crop 25 pixels.
        const double scale = double(editor_->turnedImage().width()) / pic.width();
        const QPoint d = ((e->position().toPoint() - pressAt_) * scale);
        QRect r = start_;
        const QSize bounds = editor_->turnedImage().size();
        switch (grab_) {
        // A move keeps the size and clamps the top-left, so the crop stays inside the picture.
        case Grab::Move:
            r.moveTo(std::clamp(r.x() + d.x(), 0, bounds.width() - r.width()),
                     std::clamp(r.y() + d.y(), 0, bounds.height() - r.height()));
            break;
        // A corner moves on its own and may pass beyond the picture here; setCropRect clamps the
        // result.
        case Grab::TopLeft: r.setTopLeft(r.topLeft() + d); break;
        case Grab::TopRight: r.setTopRight(r.topRight() + d); break;
        case Grab::BottomLeft: r.setBottomLeft(r.bottomLeft() + d); break;
        case Grab::BottomRight: r.setBottomRight(r.bottomRight() + d); break;
        case Grab::None: break;
        }
        // normalized() flips a crop that was dragged past its opposite corner.
        editor_->setCropRect(r.normalized());
        e->accept();
    }

    void mouseReleaseEvent(QMouseEvent* e) override
    {
        grab_ = Grab::None;
        e->accept();
    }

private:
    enum class Grab { None, TopLeft, TopRight, BottomLeft, BottomRight, Move };
    QRect toView(const QRect& r) const
    {
        const QRect pic = editor_->pictureRect();
        const QSize s = editor_->turnedImage().size();
        // A null picture gives an empty rect, so painting and grabbing see no crop.
        if (s.isEmpty())
            return {};
        // k is the inverse of mouseMoveEvent's scale. The right and bottom edges come from x+width
        // and y+height, minus one for QRect's inclusive corner.
        const double k = double(pic.width()) / s.width();
        return QRect(QPoint(pic.x() + int(r.x() * k), pic.y() + int(r.y() * k)),
                     QPoint(pic.x() + int((r.x() + r.width()) * k) - 1, pic.y() + int((r.y() + r.height()) * k) - 1));
    }

    QPointer<PhotoEditorScreen> editor_;
    Grab grab_ = Grab::None;
    QPoint pressAt_;
    QRect start_;
};

// Bars at the top and bottom, the editing area between them.
class EditorView : public ui::View {
public:
    QWidget* area = nullptr;
    ui::Toolbar* top = nullptr;
    ui::Toolbar* bottom = nullptr;
    void layoutSubviews() override
    {
        // Each toolbar takes kHeight and the area gets the rest, never a negative height.
        const int h = ui::Toolbar::kHeight;
        if (top)
            top->setGeometry(0, 0, width(), h);
        if (bottom)
            bottom->setGeometry(0, height() - h, width(), h);
        if (area)
            area->setGeometry(0, h, width(), std::max(0, height() - 2 * h));
    }
};

} // namespace

PhotoEditorScreen::PhotoEditorScreen(const QImage& image) : original_(image), turned_(image)
{
    setTitle(fnd::L("Edit"));
    // The crop starts as the whole picture; for a null image it stays empty.
    resetCrop();
}

PhotoEditorScreen* PhotoEditorScreen::initWithImage(const QImage& image)
{
    return new PhotoEditorScreen(image);
}

void PhotoEditorScreen::loadView()
{
    auto* v = new EditorView;
    v->setBackgroundColor(Qt::black);
    v->top = new ui::Toolbar(v);
    v->bottom = new ui::Toolbar(v);
    v->area = new CropArea(this, v);
    area_ = v->area;
    top_ = v->top;
    bottom_ = v->bottom;
    setView(v);
}

void PhotoEditorScreen::viewDidLoad()
{
    using ui::BarButtonItem;
    // Flexible spaces push Cancel and Done to the ends of the top bar and spread out the three
    // bottom buttons.
    auto flexible = [this] {
        return BarButtonItem::initWithBarButtonSystemItem_target_action(ui::BarButtonSystemItem::FlexibleSpace, this, {});
    };
    top_->setItems({BarButtonItem::initWithTitle_style_target_action(fnd::L("Cancel"), ui::BarButtonItemStyle::Plain,
                                                                     this, [this](BarButtonItem*) { cancel(); }),
                    flexible(),
                    BarButtonItem::initWithTitle_style_target_action(fnd::L("Done"), ui::BarButtonItemStyle::Done,
                                                                     this, [this](BarButtonItem*) { done(); })});
    bottom_->setItems({BarButtonItem::initWithTitle_style_target_action(fnd::L("Rotate Left"),
                                                                        ui::BarButtonItemStyle::Plain, this,
                                                                        [this](BarButtonItem*) { rotateLeft(); }),
                       flexible(),
                       BarButtonItem::initWithTitle_style_target_action(fnd::L("Reset"), ui::BarButtonItemStyle::Plain,
                                                                        this, [this](BarButtonItem*) { resetCrop(); }),
                       flexible(),
                       BarButtonItem::initWithTitle_style_target_action(fnd::L("Rotate Right"),
                                                                        ui::BarButtonItemStyle::Plain, this,
                                                                        [this](BarButtonItem*) { rotateRight(); })});
}

QRect PhotoEditorScreen::pictureRect() const
{
    if (!area_ || turned_.isNull())
        return {};
    const QRect box = area_->rect().adjusted(kHandle, kHandle, -kHandle, -kHandle);
    if (box.isEmpty())
        return {};
    // Example: a 750x1334 picture in a 300x500 box fits as 281x500 and sits 9 points in from the
    // box's left edge.
    const QSize fitted = turned_.size().scaled(box.size(), Qt::KeepAspectRatio);
    return QRect(box.x() + (box.width() - fitted.width()) / 2, box.y() + (box.height() - fitted.height()) / 2,
                 std::max(1, fitted.width()), std::max(1, fitted.height()));
}

void PhotoEditorScreen::setCropRect(const QRect& r)
{
    const QRect bounds(QPoint(0, 0), turned_.size());
    QRect c = r.normalized().intersected(bounds);
    // Example: in a 100x100 picture, a crop at (150, -20) lies wholly outside and becomes the
    // single pixel at (99, 0).
    if (c.isEmpty() && !bounds.isEmpty()) {
        // Nothing of it inside: keep one pixel at the nearest place.
        c = QRect(std::clamp(r.x(), 0, bounds.width() - 1), std::clamp(r.y(), 0, bounds.height() - 1), 1, 1);
    }
    // An unchanged crop neither repaints nor emits changed.
    if (c == crop_)
        return;
    crop_ = c;
    if (area_)
        area_->update();
    emit changed();
}

void PhotoEditorScreen::resetCrop()
{
    setCropRect(QRect(QPoint(0, 0), turned_.size()));
}

// Three clockwise quarter turns make one turn to the left.
void PhotoEditorScreen::rotateLeft() { turn(3); }

void PhotoEditorScreen::rotateRight() { turn(1); }

void PhotoEditorScreen::turn(int quarterTurnsClockwise)
{
    if (turned_.isNull())
        return;
    const int w = turned_.width(), h = turned_.height();
    QRect c = crop_;
    // The crop turns with the picture.
    for (int i = 0; i < quarterTurnsClockwise; ++i) {
        const int curH = (i % 2 == 0) ? h : w;
        // Each step turns the crop a quarter clockwise in a picture curH pixels tall: x becomes
        // curH minus the bottom, y becomes the old x, and the sides swap. curH alternates because
        // the picture's sides also swap. Example: in a 100x200 picture, crop (10,20,30,40) becomes
        // (140,10,40,30).
        c = QRect(curH - (c.y() + c.height()), c.x(), c.height(), c.width());
    }
    turns_ = (turns_ + quarterTurnsClockwise) % 4;
    // The turned picture is always rebuilt from the original, so repeated turns do not degrade it;
    // turns_ stays between 0 and 3.
    turned_ = original_.transformed(QTransform().rotate(90.0 * turns_));
    // Cleared so that setCropRect does not skip a crop equal to the old one and still repaints and
    // emits changed for the new picture.
    crop_ = QRect();
    setCropRect(c);
}

QImage PhotoEditorScreen::editedImage() const
{
    if (turned_.isNull())
        return {};
    // A crop covering the whole picture returns turned_ itself instead of a copy.
    return crop_ == QRect(QPoint(0, 0), turned_.size()) ? turned_ : turned_.copy(crop_);
}

void PhotoEditorScreen::done()
{
    // Nothing happens when no delegate remains.
    if (auto* d = delegate_.get())
        d->photoEditor_finishedWithImage(this, editedImage());
}

void PhotoEditorScreen::cancel()
{
    if (auto* d = delegate_.get())
        d->photoEditorCanceled(this);
}
