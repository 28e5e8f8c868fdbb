#include "tests/support/TestSupport.h"
#include "video-maker/StickerView.h"

#include <gtest/gtest.h>

#include <QTransform>

#include <cmath>
#include <memory>

namespace {

struct Recorder : StickerViewDelegate {
    int began = 0;
    int changed = 0;
    QPointF center;
    QRectF bounds;
    QTransform transform;
    void stickerViewDidBeginEditing(StickerView*) override { ++began; }
    void didChangeCenter_bounds_transform(const QPointF& c, const QRectF& b, const QTransform& t) override
    {
        ++changed;
        center = c;
        bounds = b;
        transform = t;
    }
};

double angleOf(const QTransform& t) { return std::atan2(t.m12(), t.m11()); }

struct Stage {
    std::unique_ptr<ui::View> superview = std::make_unique<ui::View>();
    StickerView* sticker = nullptr;
    Recorder rec;
    Stage(const QRectF& frame, QSize size = QSize(320, 320))
    {
        superview->resize(size);
        sticker = StickerView::initWithFrame(frame, superview.get());
        sticker->setDelegate(&rec);
        sticker->showEditingHandles();
    }
    // A handle drag from the handle's centre to `to`, in steps, in superview points.
    void dragHandle(const QPointF& to, int steps = 10)
    {
        const QPointF from = sticker->convertFromSticker(sticker->resizingControlFrame().center());
        sticker->resizeTranslate(StickerView::GestureState::Began, from);
        for (int i = 1; i <= steps; ++i)
            sticker->resizeTranslate(StickerView::GestureState::Changed, from + (to - from) * (double(i) / steps));
        sticker->resizeTranslate(StickerView::GestureState::Ended, to);
    }
};

} // namespace

TEST(StickerView, MinimumSizeFromTheSizeAtCreation)
{
    struct Case {
        QSizeF size;
        double minWidth, minHeight;
    };
    for (const Case& c : {Case{{80, 60}, 48, 36}, Case{{200, 100}, 100, 50}, Case{{96, 96}, 48, 48}, Case{{60, 120}, 48, 96}}) {
        Stage s(QRectF(QPointF(10, 10), c.size));
        EXPECT_DOUBLE_EQ(s.sticker->minWidth(), c.minWidth) << c.size.width() << "x" << c.size.height();
        EXPECT_DOUBLE_EQ(s.sticker->minHeight(), c.minHeight) << c.size.width() << "x" << c.size.height();
    }
}

// The centre stays where the unturned bounds pass each edge by at most 10 points,
// whatever the rotation: a 100-point sticker in 320 points keeps x within [40, 280].
TEST(StickerView, MoveClampsTheCentre)
{
    struct Case {
        double degrees;
        QPointF drag;
        QPointF want;
    };
    for (const Case& c : {Case{0, {1000, 0}, {280, 160}}, Case{0, {-1000, -1000}, {40, 40}}, Case{45, {1000, 1000}, {280, 280}},
                          Case{90, {-30, -25}, {130, 135}}}) {
        Stage s(QRectF(110, 110, 100, 100));
        QTransform t;
        t.rotate(c.degrees);
        s.sticker->setTransform(t);
        s.sticker->beginTouch(QPointF(160, 160));
        s.sticker->moveTouch(QPointF(160, 160) + c.drag);
        s.sticker->endTouch(QPointF(160, 160) + c.drag, false);
        EXPECT_EQ(s.sticker->center(), c.want) << c.degrees << " degrees";
        EXPECT_EQ(s.rec.changed, 1);
        EXPECT_EQ(s.rec.center, c.want);
        EXPECT_EQ(s.rec.bounds, QRectF(0, 0, 80, 80));   // the content: less 10 on each side
    }
}

TEST(StickerView, HiddenHandlesDoNotMoveButTheEndStillReports)
{
    Stage s(QRectF(110, 110, 100, 100));
    s.sticker->hideEditingHandles();
    s.sticker->beginTouch(QPointF(160, 160));
    s.sticker->moveTouch(QPointF(200, 200));
    s.sticker->endTouch(QPointF(200, 200), false);
    EXPECT_EQ(s.sticker->center(), QPointF(160, 160));
    EXPECT_EQ(s.rec.began, 0);
    EXPECT_EQ(s.rec.changed, 1);
}

// Dragging the handle outward along the diagonal grows the sticker without turning it; a
// quarter turn round the centre turns it a quarter; a jump of more than 50 points in one
// step changes nothing but the last point seen.
TEST(StickerView, HandleScalesAndTurns)
{
    {
        Stage s(QRectF(110, 110, 100, 100));
        s.dragHandle(QPointF(240, 240));
        EXPECT_NEAR(angleOf(s.sticker->transform()), 0, 1e-6);
        EXPECT_GT(s.sticker->bounds().width(), 140);
        EXPECT_DOUBLE_EQ(s.sticker->bounds().width(), s.sticker->bounds().height());   // aspect kept
        EXPECT_EQ(s.rec.changed, 1);
        EXPECT_GE(s.rec.began, 11);   // the start and every step
        EXPECT_EQ(s.rec.transform, s.sticker->transform());
    }
    {
        Stage s(QRectF(110, 110, 100, 100));
        // The handle's corner lies at 45 degrees from the centre; a point at 135 degrees is
        // a quarter turn further.
        const QPointF c = s.sticker->center();
        const double r = std::hypot(32, 32);
        const QPointF start = s.sticker->convertFromSticker(s.sticker->resizingControlFrame().center());
        s.sticker->resizeTranslate(StickerView::GestureState::Began, start);
        for (int i = 1; i <= 18; ++i) {
            const double a = M_PI / 4 + (M_PI / 2) * i / 18;
            s.sticker->resizeTranslate(StickerView::GestureState::Changed, c + QPointF(r * std::cos(a), r * std::sin(a)));
        }
        EXPECT_NEAR(angleOf(s.sticker->transform()), M_PI / 2, 1e-3);
    }
    {
        Stage s(QRectF(110, 110, 100, 100));
        const QPointF start = s.sticker->convertFromSticker(s.sticker->resizingControlFrame().center());
        s.sticker->resizeTranslate(StickerView::GestureState::Began, start);
        const QTransform before = s.sticker->transform();
        const int beganBefore = s.rec.began;
        s.sticker->resizeTranslate(StickerView::GestureState::Changed, start + QPointF(60, 60));
        EXPECT_EQ(s.sticker->bounds(), QRectF(0, 0, 100, 100));
        EXPECT_EQ(s.sticker->transform(), before);
        EXPECT_EQ(s.rec.began, beganBefore);   // no report for the skipped step
        EXPECT_EQ(s.sticker->prevPoint(), s.sticker->convertToSticker(start + QPointF(60, 60)));
    }
}

// Below the minimum, the next step sets the size to the minimum plus one.
TEST(StickerView, ShrinkStopsAtTheMinimum)
{
    Stage s(QRectF(100, 100, 120, 120));   // minimum 60 x 60
    s.sticker->setBounds(QRectF(0, 0, 50, 50));
    const QPointF start = s.sticker->convertFromSticker(s.sticker->resizingControlFrame().center());
    s.sticker->resizeTranslate(StickerView::GestureState::Began, start);
    s.sticker->resizeTranslate(StickerView::GestureState::Changed, start - QPointF(5, 5));
    EXPECT_EQ(s.sticker->bounds(), QRectF(0, 0, 61, 61));
}

// Touches reach the sticker through the inverse of its transform: a long thin sticker
// turned a quarter takes a touch above its centre and refuses one beside it.
TEST(StickerView, HitTestingFollowsTheTurn)
{
    Stage s(QRectF(100, 150, 120, 20));   // centre (160, 160)
    EXPECT_TRUE(s.sticker->containsPoint(QPointF(210, 160)));
    EXPECT_FALSE(s.sticker->containsPoint(QPointF(160, 200)));
    QTransform quarter;
    quarter.rotate(90);
    s.sticker->setTransform(quarter);
    EXPECT_FALSE(s.sticker->containsPoint(QPointF(210, 160)));
    EXPECT_TRUE(s.sticker->containsPoint(QPointF(160, 210)));
    // A move started on the turned part moves it.
    s.sticker->beginTouch(QPointF(160, 130));
    s.sticker->moveTouch(QPointF(170, 130));
    EXPECT_EQ(s.sticker->center(), QPointF(170, 160));
}
