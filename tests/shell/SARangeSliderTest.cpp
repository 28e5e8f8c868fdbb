/*
 * Tests the range slider's model and widget. The model tests check the sizes derived from window
 * width, seconds per page and minimum selection, the conversion between stored points and reported
 * seconds, a table of drag rules, and the layout rectangles. The widget tests pin the device to a
 * phone at scale 2 and build sliders in 375-point windows. They drive them with touch calls, mouse
 * events and wheel events, and record what the delegate hears. Other checks cover the styles,
 * restoring from reported values, the play indicator and painting.
 */
#include "shell/SARangeSlider.h"
#include "shell/SARangeSliderModel.h"

#include "platform/foundation/Device.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <memory>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------
// Model: derived values and units

struct DerivedCase {
    // Inputs first (window width, seconds per page, minimum selection), then the values the model
    // is expected to derive from them.
    float width, durationPerPage, minimumSelect;
    float widthPerSecond, thumbWidth, delta, minimumRange;
    int minimumMinute;
};

// In every row, minimumRange is widthPerSecond times minimumMinute: 12.5 × 2 = 25, 37.5 × 3 =
// 112.5, 76.8 × 2 = 153.6.
TEST(SARangeSliderModel, DerivedValues)
{
    // widthPerSecond is width over seconds per page: 375 / 30 = 12.5 and 768 / 10 = 76.8.
    // minimumMinute drops the fraction, so 2.9 s gives 2.
    const DerivedCase cases[] = {
        // phone, audio rows: 30 s per page
        {375, 30, 2, 12.5f, 12.5f, 1, 25, 2},
        // phone, video rows and the GIF screen: 10 s per page
        {375, 10, 2, 37.5f, 37.5f, 3, 75, 2},
        // a minimum of 2.9 s counts as 2 s
        {375, 30, 2.9f, 12.5f, 12.5f, 1, 25, 2},
        // tablet
        {768, 10, 2, 76.8f, 76.8f, 5, 153.6f, 2},
        {375, 10, 3, 37.5f, 75, 3, 112.5f, 3},
    };
    for (const DerivedCase& c : cases) {
        // Names the inputs in any failure message, so the failing row can be found.
        SCOPED_TRACE(testing::Message() << c.width << " " << c.durationPerPage << " " << c.minimumSelect);
        SARangeSliderModel m(c.width, c.durationPerPage, c.minimumSelect);
        EXPECT_FLOAT_EQ(m.frameWidth(), c.width);
        // The height is 100 whatever the inputs.
        EXPECT_FLOAT_EQ(m.frameHeight(), 100);
        EXPECT_FLOAT_EQ(m.widthPerSecond(), c.widthPerSecond);
        EXPECT_FLOAT_EQ(m.thumbWidth(), c.thumbWidth);
        EXPECT_FLOAT_EQ(m.singleThumbWidth(), c.thumbWidth);
        EXPECT_FLOAT_EQ(m.deltaThumb(), c.delta);
        EXPECT_FLOAT_EQ(m.minimumRange(), c.minimumRange);
        EXPECT_EQ(m.minimumMinute(), c.minimumMinute);
    }
}

TEST(SARangeSliderModel, MarkersReadInSecondsAndSelectionsCountTheOffsetInWholeSeconds)
{
    SARangeSliderModel m(375, 30, 2);
    // A 60 s clip at 12.5 points per second makes a 750-point strip.
    m.configWithAssetLength(60);
    EXPECT_FLOAT_EQ(m.contentWidth(), 750);

    // Configured in seconds, stored as points, read back in seconds.
    m.configMarkers(4, 8, 6, 3, 9);
    // Stored as points: 4 s × 12.5 = 50.
    EXPECT_FLOAT_EQ(m.leftPoints(), 50);
    EXPECT_FLOAT_EQ(m.leftX(), 4);
    EXPECT_FLOAT_EQ(m.rightX(), 8);
    EXPECT_FLOAT_EQ(m.singleX(), 6);
    EXPECT_FLOAT_EQ(m.startX(), 3);
    EXPECT_FLOAT_EQ(m.endX(), 9);
    // A marker written directly is taken as points.
    m.setLeftX(4);
    // 4 points / 12.5 = 0.32 s, because the setter took its argument as points, not seconds.
    EXPECT_FLOAT_EQ(m.leftX(), 0.32f);

    // A window scrolled by 10 points (0.8 s) counts as 1 s for the markers over it; the
    // extra range measures from the strip's start and ignores the window.
    m.configMarkers(0, 8, 6, 3, 9);
    // Each row is a window offset in points and the selections then expected, in seconds.
    struct {
        double offset;
        float left, right, single, start, end;
    } rows[] = {
        {0, 0, 8, 6, 3, 9},
        {10, 1, 9, 7, 3, 9},
        {12.5, 1, 9, 7, 3, 9},
        {13, 2, 10, 8, 3, 9},
        {375, 30, 38, 36, 3, 9},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.offset);
        // The left, right and single selections add the offset rounded up to whole seconds: 10 /
        // 12.5 = 0.8 → 1, 13 / 12.5 = 1.04 → 2, 375 / 12.5 = 30. Start and end stay at 3 and 9 in
        // every row.
        m.setOffset(r.offset);
        EXPECT_FLOAT_EQ(m.leftSelect(), r.left);
        EXPECT_FLOAT_EQ(m.rightSelect(), r.right);
        EXPECT_FLOAT_EQ(m.singleSelect(), r.single);
        EXPECT_FLOAT_EQ(m.startSelect(), r.start);
        EXPECT_FLOAT_EQ(m.endSelect(), r.end);
    }
}

// ---------------------------------------------------------------------------------------
// Model: drag rules. All on a 375-point window. At 30 s per page: 12.5 points per second,
// delta 1, minimum range 25. At 10 s per page: 37.5, delta 3, minimum range 75.

enum class Handler { Single, Left, Right, Center, Start, End, QuickPoint };

// A full marker state; the five marker fields are in points and the offset is the window's scroll
// in points.
struct State {
    float left, right, single, start, end;   // points
    double offset;
};

// One drag scenario: the clip setup, the state before, the handle dragged, the translations
// applied in order, and the state expected after.
struct DragCase {
    const char* name;
    float durationPerPage;
    float length;
    State before;
    Handler handler;
    std::vector<float> steps;
    State after;
};

// Each single midpoint in the left and right rows is half of left plus right. For "left pushes
// right", 25 + 90 = 115; right must be at least 115 + 25, so it becomes 140, and single becomes
// 127.5. In the quick-point rows, the marker brought into view lands half a window past the
// offset: 500 + 187.5 = 687.5. For "end pushing start", end goes 385 → 375, start is pushed to
// 300, and the window moves 20, twice the step.
const DragCase kDragCases[] = {
    // Left marker (30 s per page, 60 s clip: strip 750)
    {"left snaps to the window edge within delta", 30, 60, {25, 125, 75, 0, 0, 0}, Handler::Left, {-24.5f},
     {0, 125, 62.5f, 0, 0, 0}},
    {"left outside delta does not snap", 30, 60, {25, 125, 75, 0, 0, 0}, Handler::Left, {-23}, {2, 125, 63.5f, 0, 0, 0}},
    {"left pushes right to keep the minimum range", 30, 60, {25, 125, 75, 0, 0, 0}, Handler::Left, {90},
     {115, 140, 127.5f, 0, 0, 0}},
    {"left pushes right up to the window edge, then stops there minus g", 30, 60, {300, 360, 330, 0, 0, 0},
     Handler::Left, {50, 20}, {350, 375, 362.5f, 0, 0, 0}},
    {"left pushes right up to the strip end of a short clip", 30, 10, {0, 125, 62.5f, 0, 0, 0}, Handler::Left, {110},
     {100, 125, 112.5f, 0, 0, 0}},
    // Was: the left marker went to -15 points (a selection before the clip's start).
    {"left on a strip shorter than g keeps the range from 0 to g", 30, 1.6f, {0, 20, 10, 0, 0, 0}, Handler::Left, {5},
     {0, 25, 12.5f, 0, 0, 0}},

    // Right marker
    {"right snaps to the window edge within delta", 30, 60, {0, 125, 62.5f, 0, 0, 0}, Handler::Right, {249},
     {0, 375, 187.5f, 0, 0, 0}},
    {"right snaps to the strip end of a short clip", 30, 10, {0, 100, 50, 0, 0, 0}, Handler::Right, {24.5f},
     {0, 125, 62.5f, 0, 0, 0}},
    {"right pushes left", 30, 60, {100, 200, 150, 0, 0, 0}, Handler::Right, {-90}, {85, 110, 97.5f, 0, 0, 0}},
    {"right pushes left to 0 and keeps g", 30, 60, {10, 60, 35, 0, 0, 0}, Handler::Right, {-40}, {0, 25, 12.5f, 0, 0, 0}},
    {"right on a strip shorter than g leaves 0 to g", 30, 1.6f, {0, 20, 10, 0, 0, 0}, Handler::Right, {5},
     {0, 25, 12.5f, 0, 0, 0}},

    // Range band
    {"band moves the range", 30, 60, {100, 200, 150, 0, 0, 0}, Handler::Center, {50}, {150, 250, 200, 0, 0, 0}},
    {"band step past the window's right edge is undone", 30, 60, {300, 370, 335, 0, 0, 0}, Handler::Center, {10},
     {300, 370, 335, 0, 0, 0}},
    {"band step before the window's left edge is undone", 30, 60, {5, 100, 52.5f, 0, 0, 0}, Handler::Center, {-10},
     {5, 100, 52.5f, 0, 0, 0}},
    {"band step past the strip end is undone", 30, 10, {50, 100, 75, 0, 0, 0}, Handler::Center, {30},
     {50, 100, 75, 0, 0, 0}},
    {"band snaps its left end within delta", 30, 60, {10.5f, 60, 35.25f, 0, 0, 0}, Handler::Center, {-10},
     {0, 50, 25, 0, 0, 0}},
    {"band snaps its right end within delta", 30, 60, {300, 370, 335, 0, 0, 0}, Handler::Center, {4.5f},
     {304.5f, 375, 339.75f, 0, 0, 0}},

    // Single marker
    {"single at delta does not snap", 30, 60, {0, 0, 5, 0, 0, 0}, Handler::Single, {-4}, {0, 0, 1, 0, 0, 0}},
    {"single below delta snaps to 0", 30, 60, {0, 0, 5, 0, 0, 0}, Handler::Single, {-4.5f}, {0, 0, 0, 0, 0, 0}},
    {"single snaps to the window edge", 30, 60, {0, 0, 370, 0, 0, 0}, Handler::Single, {4.5f}, {0, 0, 375, 0, 0, 0}},
    {"single stops at the strip end", 30, 10, {0, 0, 100, 0, 0, 0}, Handler::Single, {24.5f, 100},
     {0, 0, 125, 0, 0, 0}},

    // Start marker (10 s per page, 30 s clip: content 1125, largest offset 750)
    {"start moves left inside the window", 10, 30, {0, 0, 0, 150, 300, 0}, Handler::Start, {-20},
     {0, 0, 0, 130, 300, 0}},
    {"start at the window's left edge drags the window", 10, 30, {0, 0, 0, 380, 600, 300}, Handler::Start, {-10},
     {0, 0, 0, 370, 600, 290}},
    {"start's window stops at 0 within delta", 10, 30, {0, 0, 0, 50, 300, 2}, Handler::Start, {-5},
     {0, 0, 0, 45, 300, 0}},
    {"start snaps to 0 within delta", 10, 30, {0, 0, 0, 4, 300, 0}, Handler::Start, {-2}, {0, 0, 0, 0, 300, 0}},
    {"start pushes end", 10, 30, {0, 0, 0, 100, 200, 0}, Handler::Start, {30}, {0, 0, 0, 130, 205, 0}},
    {"start at the window's right edge drags the window", 10, 30, {0, 0, 0, 290, 600, 0}, Handler::Start, {10},
     {0, 0, 0, 300, 600, 10}},
    {"start on the last page takes the window to the end", 10, 30, {0, 0, 0, 1040, 1125, 749}, Handler::Start, {10},
     {0, 0, 0, 1050, 1125, 750}},
    {"start's rightward window stops at the largest offset", 10, 30, {0, 0, 0, 1040, 1125, 740}, Handler::Start, {8},
     {0, 0, 0, 1050, 1125, 750}},
    {"start on a clip shorter than a page never scrolls", 10, 9, {0, 0, 0, 290, 337.5f, 0}, Handler::Start, {10},
     {0, 0, 0, 262.5f, 337.5f, 0}},
    // Was: the start marker went to -15 points.
    {"start on a strip shorter than g keeps the range from 0 to g", 10, 1.6f, {0, 0, 0, 0, 60, 0}, Handler::Start,
     {5}, {0, 0, 0, 0, 75, 0}},

    // End marker
    {"end moves right inside the window", 10, 30, {0, 0, 0, 0, 200, 0}, Handler::End, {20}, {0, 0, 0, 0, 220, 0}},
    {"end at the window's right edge drags the window", 10, 30, {0, 0, 0, 0, 290, 0}, Handler::End, {10},
     {0, 0, 0, 0, 300, 10}},
    {"end snaps to the strip end", 10, 30, {0, 0, 0, 0, 1120, 750}, Handler::End, {4}, {0, 0, 0, 0, 1125, 750}},
    {"end at the window's left edge drags the window", 10, 30, {0, 0, 0, 0, 390, 300}, Handler::End, {-20},
     {0, 0, 0, 0, 370, 280}},
    {"end pushing start moves the window twice as far", 10, 30, {0, 0, 0, 310, 385, 300}, Handler::End, {-10},
     {0, 0, 0, 300, 375, 280}},
    {"end pushes start to 0 and keeps g", 10, 30, {0, 0, 0, 10, 80, 0}, Handler::End, {-6}, {0, 0, 0, 0, 75, 0}},

    // Quick point
    {"quick point brings an extra range left of the window into view", 10, 30, {0, 0, 0, 100, 200, 500},
     Handler::QuickPoint, {}, {0, 0, 0, 100, 687.5f, 500}},
    {"quick point brings an extra range right of the window into view", 10, 30, {0, 0, 0, 500, 600, 0},
     Handler::QuickPoint, {}, {0, 0, 0, 187.5f, 600, 0}},
    {"quick point leaves an extra range in view alone", 10, 30, {0, 0, 0, 100, 200, 0}, Handler::QuickPoint, {},
     {0, 0, 0, 100, 200, 0}},
};

// Replays every row of the drag table on a fresh model, so no case inherits state from another.
TEST(SARangeSliderModel, DragRules)
{
    for (const DragCase& c : kDragCases) {
        SCOPED_TRACE(c.name);
        // Always a 375-point window with a 2 s minimum; only seconds per page and clip length vary
        // by row.
        SARangeSliderModel m(375, c.durationPerPage, 2);
        m.configWithAssetLength(c.length);
        // The markers are set in points, then the offset, matching the units of State.
        m.setLeftX(c.before.left);
        m.setRightX(c.before.right);
        m.setSingleX(c.before.single);
        m.setStartX(c.before.start);
        m.setEndX(c.before.end);
        m.setOffset(c.before.offset);
        // Quick point runs once before the step loop; its rows have no steps.
        if (c.handler == Handler::QuickPoint)
            m.addQuickPoint();
        // Each step moves from where the previous step left the marker. In "left pushes right up
        // to the window edge", +50 takes left to 350 and pushes right to 375. The following +20
        // cannot move it further.
        for (float tx : c.steps) {
            switch (c.handler) {
            case Handler::Single: m.dragSingle(tx); break;
            case Handler::Left: m.dragLeft(tx); break;
            case Handler::Right: m.dragRight(tx); break;
            case Handler::Center: m.dragCenter(tx); break;
            case Handler::Start: m.dragStart(tx); break;
            case Handler::End: m.dragEnd(tx); break;
            case Handler::QuickPoint: break;
            }
        }
        // Checked against stored points with a small tolerance, since fractional values such as
        // 62.5 and 339.75 come out of float arithmetic.
        EXPECT_NEAR(m.leftPoints(), c.after.left, 1e-3);
        EXPECT_NEAR(m.rightPoints(), c.after.right, 1e-3);
        EXPECT_NEAR(m.singlePoints(), c.after.single, 1e-3);
        EXPECT_NEAR(m.startPoints(), c.after.start, 1e-3);
        EXPECT_NEAR(m.endPoints(), c.after.end, 1e-3);
        EXPECT_NEAR(m.offset(), c.after.offset, 1e-3);
    }
}

// Checks the rectangles the widget draws from: marker frames, lines, shades, bands, indicator and
// strip, for range 50..150 and extra range 400..500.
TEST(SARangeSliderModel, LayoutShadesExactlyFromLineToLine)
{
    SARangeSliderModel m(375, 30, 2, 2);
    m.configWithAssetLength(60);
    m.setLeftX(50);
    m.setRightX(150);
    m.setStartX(400);
    m.setEndX(500);
    const auto l = m.layout();
    // The left frame is one thumb wide (12.5) and centred on the marker: 50 − 6.25 = 43.75.
    EXPECT_EQ(l.left.frame, QRectF(43.75, 0, 12.5, 100));
    // The 2-point line is centred on the marker at 50.
    EXPECT_EQ(l.left.line, QRectF(49, 0, 2, 100));
    // left shade + band + right shade = [leftX, rightX]
    EXPECT_DOUBLE_EQ(l.left.shade.left(), 50);
    // Each shade meets the band exactly, so the three pieces tile the range with no gap or
    // overlap.
    EXPECT_DOUBLE_EQ(l.left.shade.right(), l.center.left());
    EXPECT_DOUBLE_EQ(l.center.right(), l.right.shade.left());
    EXPECT_DOUBLE_EQ(l.right.shade.right(), 150);
    // The extra range tiles the same way, using the band named midle.
    EXPECT_DOUBLE_EQ(l.start.shade.left(), 400);
    EXPECT_DOUBLE_EQ(l.start.shade.right(), l.midle.left());
    EXPECT_DOUBLE_EQ(l.midle.right(), l.end.shade.left());
    EXPECT_DOUBLE_EQ(l.end.shade.right(), 500);
    // The play indicator runs from the left marker's left edge to the right marker's right edge.
    EXPECT_EQ(l.indicator, QRectF(43.75, 0, 112.5, 100));
    // The strip rectangle spans the whole 750-point content, not just the window.
    EXPECT_EQ(l.strip, QRectF(0, 0, 750, 100));
}

// ---------------------------------------------------------------------------------------
// Widget

struct Reports : QObject, SARangeSliderDelegate {
    // The first report's values, in seconds as the selections read.
    struct Selects {
        float left, right, start, end, single;
    };
    // The second report's values: marker positions in seconds, then the window offset in points.
    struct Positions {
        float left, right, start, end, single, offset;
    };
    std::vector<Selects> selects;
    std::vector<Positions> positions;

    // Appends one entry per report, so the size of selects counts the reports.
    void leftSelect_rightSelect_startSelect_endSelect_singleSelect(float l, float r, float st, float e,
                                                                   float s) override
    {
        selects.push_back({l, r, st, e, s});
    }
    // Appends one entry per report, so the size of positions counts these reports.
    void leftX_rightX_startX_endX_singleX_offset(float l, float r, float st, float e, float s, float off) override
    {
        positions.push_back({l, r, st, e, s, off});
    }
};

// Answers only the first report, as the GIF sticker screen does.
struct SelectsOnly : QObject, SARangeSliderDelegate {
    // Counts the selection reports received.
    int calls = 0;
    void leftSelect_rightSelect_startSelect_endSelect_singleSelect(float, float, float, float, float) override
    {
        ++calls;
    }
};

// Saves the device's screen size and scale, then forces a phone at scale 2. Frame widths then come
// out at 375 in every test.
class SARangeSliderWidget : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved so TearDown can put back whatever the suite started with.
        savedSize_ = fnd::Device::screenSize();
        savedScale_ = fnd::Device::screenScale();
        fnd::Device::setTablet(false);
        fnd::Device::setScreenScale(2);
    }
    void TearDown() override
    {
        // Tests may switch to tablet, so each test ends back on phone with the saved screen
        // values.
        fnd::Device::setTablet(false);
        fnd::Device::setScreenSize(savedSize_);
        fnd::Device::setScreenScale(savedScale_);
    }

    // A row's slider: 30 s per page, 60 s clip, range 2..10 s, single 6 s, extra 0..20 s.
    std::unique_ptr<SARangeSlider> audioSlider(Reports* reports)
    {
        // A 375 × 100 frame, 30 s per page and a 2 s minimum; every value passed to configure is
        // in seconds.
        auto s = SARangeSlider::initWithFrame_durationPerPage_minimumSelect(QRectF(0, 0, 375, 100), 30, 2);
        s->configWithAssetLength(60);
        s->configWithLeft_right_single_start_end_offset(2, 10, 6, 0, 20, 0);
        // The delegate is set after the configuration calls, so the recorder sees only what the
        // test itself does.
        s->setDelegate(reports);
        return s;
    }

    // Runs one full touch drag: press, each move, then release at the last move's point, or at the
    // press point if there are no moves.
    static void drag(SARangeSlider& s, QPointF from, const std::vector<QPointF>& moves)
    {
        s.touchBegan(from);
        for (QPointF p : moves)
            s.touchMoved(p);
        s.touchEnded(moves.empty() ? from : moves.back());
    }

    QSizeF savedSize_;
    // Defaults to 2 until SetUp stores the real scale.
    qreal savedScale_ = 2;
};

// The width comes from the screen, not the frame. A 200 × 40 frame still gives 375 × 100 on a
// phone, and a tablet gives 768, i.e. 76.8 points per second at 10 s per page.
TEST_F(SARangeSliderWidget, WindowIsTheMainScreenWidthWhateverTheFrame)
{
    auto phone = SARangeSlider::initWithFrame_durationPerPage_minimumSelect(QRectF(0, 0, 200, 40), 30, 2);
    EXPECT_FLOAT_EQ(phone->frameWidth(), 375);
    EXPECT_FLOAT_EQ(phone->frameHeight(), 100);
    EXPECT_FLOAT_EQ(phone->widthPerSecond(), 12.5f);

    // Left on for the rest of this test only; TearDown turns it off.
    fnd::Device::setTablet(true);
    auto tablet = SARangeSlider::initWithFrame_durationPerPage_minimumSelect(QRectF(0, 0, 375, 100), 10, 2);
    EXPECT_FLOAT_EQ(tablet->frameWidth(), 768);
    EXPECT_FLOAT_EQ(tablet->widthPerSecond(), 76.8f);
}

// A marker drag sends both reports once per move; the press and the release add none.
TEST_F(SARangeSliderWidget, MarkerDragReportsEveryStepButNotPressOrRelease)
{
    Reports r;
    auto s = audioSlider(&r);
    // Choosing a style alone reports nothing.
    s->showSelectRange();
    ASSERT_TRUE(r.selects.empty());   // nothing moved yet

    // The left marker at 2 s sits at 2 × 12.5 = 25 points.
    s->touchBegan(QPointF(25, 50));   // on the left marker's line
    EXPECT_EQ(s->activePart(), SARangeSlider::Part::Left);
    EXPECT_TRUE(r.selects.empty());
    // The first move sends exactly one report of each kind.
    s->touchMoved(QPointF(55, 50));
    ASSERT_EQ(r.selects.size(), 1u);
    ASSERT_EQ(r.positions.size(), 1u);
    s->touchMoved(QPointF(80, 60));
    // The release is at the last move's point and adds no third report.
    s->touchEnded(QPointF(80, 60));
    ASSERT_EQ(r.selects.size(), 2u);
    ASSERT_EQ(r.positions.size(), 2u);

    // Left at 80 points = 6.4 s, right unchanged at 10 s, single in the middle.
    const auto& sel = r.selects.back();
    // 80 / 12.5 = 6.4 s. Single is the middle of 6.4 and 10, which is 8.2.
    EXPECT_FLOAT_EQ(sel.left, 6.4f);
    EXPECT_FLOAT_EQ(sel.right, 10);
    EXPECT_FLOAT_EQ(sel.single, 8.2f);
    EXPECT_FLOAT_EQ(sel.start, 0);
    EXPECT_FLOAT_EQ(sel.end, 20);
    const auto& pos = r.positions.back();
    EXPECT_FLOAT_EQ(pos.left, 6.4f);
    EXPECT_FLOAT_EQ(pos.right, 10);
    EXPECT_FLOAT_EQ(pos.single, 8.2f);
    EXPECT_FLOAT_EQ(pos.offset, 0);

    // A new press starts a new drag: the translation does not carry over.
    drag(*s, QPointF(125, 50), {QPointF(135, 50)});
    EXPECT_FLOAT_EQ(s->rightX(), 10.8f);
    // After the release, no part stays active.
    EXPECT_EQ(s->activePart(), SARangeSlider::Part::None);
}

// The same press, move and release arrive here as Qt mouse events and are expected to end the same
// way as the touch calls.
TEST_F(SARangeSliderWidget, MouseEventsDriveTheSameDrag)
{
    Reports r;
    auto s = audioSlider(&r);
    s->showSelectRange();
    auto send = [&](QEvent::Type type, QPointF p, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent e(type, p, s->mapToGlobal(p), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(s.get(), &e);
    };
    // Press on the right marker at 125, then move to 100: 100 / 12.5 = 8 s. That is still 75
    // points from the left marker, above the 25-point minimum.
    send(QEvent::MouseButtonPress, QPointF(125, 50), Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, QPointF(100, 50), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, QPointF(100, 50), Qt::LeftButton, Qt::NoButton);
    EXPECT_FLOAT_EQ(s->rightX(), 8);
    // One move gives one report, as with touch.
    EXPECT_EQ(r.selects.size(), 1u);
}

TEST_F(SARangeSliderWidget, ScrollingIsReportedExceptInTheExtraRangeStyle)
{
    Reports r;
    auto s = audioSlider(&r);
    s->showSelectRange();

    // A drag away from the markers scrolls the strip: 10 points is 0.8 s, counted as 1 s
    // for the range and the single point; the extra range does not move.
    drag(*s, QPointF(250, 50), {QPointF(240, 50)});
    // A 10-point leftward drag scrolls the window 10 points to the right.
    EXPECT_DOUBLE_EQ(s->contentOffset(), 10);
    ASSERT_EQ(r.selects.size(), 1u);
    // 2 s plus the offset rounded up to 1 s gives 3.
    EXPECT_FLOAT_EQ(r.selects.back().left, 3);
    EXPECT_FLOAT_EQ(r.selects.back().right, 11);
    EXPECT_FLOAT_EQ(r.selects.back().single, 7);
    EXPECT_FLOAT_EQ(r.selects.back().start, 0);
    EXPECT_FLOAT_EQ(r.positions.back().offset, 10);
    // The position report keeps left at 2 s in window terms and carries the offset separately.
    EXPECT_FLOAT_EQ(r.positions.back().left, 2);

    // The hand scroll stops at the content's ends, and a scroll that moves nothing is silent.
    drag(*s, QPointF(250, 50), {QPointF(300, 50)});
    // A 50-point rightward drag from offset 10 would give −40; it is clamped to 0.
    EXPECT_DOUBLE_EQ(s->contentOffset(), 0);
    drag(*s, QPointF(250, 50), {QPointF(260, 50)});
    // The drag at offset 0 changes nothing and sends no report, so the count stays at 2.
    EXPECT_EQ(r.selects.size(), 2u);
    drag(*s, QPointF(300, 50), {QPointF(-200, 50)});
    // A 500-point leftward drag is clamped to the largest offset, 750 − 375 = 375.
    EXPECT_DOUBLE_EQ(s->contentOffset(), 375);

    // Extra range: scrolling is silent, dragging a marker is not.
    s->showSelectExtraRange();
    const size_t before = r.selects.size();
    drag(*s, QPointF(300, 50), {QPointF(350, 50)});
    // From 375, a 50-point rightward drag leaves 325; in this style no report follows.
    EXPECT_DOUBLE_EQ(s->contentOffset(), 325);
    EXPECT_EQ(r.selects.size(), before);
    // The end marker (20 s = 250 points of content) is at 250 - 325 < 0: scroll back to it.
    drag(*s, QPointF(300, 50), {QPointF(375, 50), QPointF(400, 50)});
    // The translation from the press totals 100, so the offset goes 325 → 225.
    EXPECT_DOUBLE_EQ(s->contentOffset(), 225);
    EXPECT_EQ(r.selects.size(), before);
    // The end marker's 250 content points now appear at 250 − 225 = 25 in the window.
    EXPECT_EQ(s->partAt(QPointF(25, 50)), SARangeSlider::Part::End);
    drag(*s, QPointF(25, 50), {QPointF(50, 50)});
    EXPECT_EQ(r.selects.size(), before + 1);
    // A +25 drag takes the end to 275 points, which is 22 s. The extra range counts from the
    // strip's start, so the offset is not added.
    EXPECT_FLOAT_EQ(r.selects.back().end, 22);
    EXPECT_FLOAT_EQ(r.selects.back().start, 0);
}

// The wheel: a sideways turn (a touchpad's, or the wheel with Shift) scrolls the strip; a
// plain turn is left to the list the strip lies in.
TEST_F(SARangeSliderWidget, OnlyASidewaysWheelScrollsTheStrip)
{
    // One wheel event: pixel and angle deltas, modifiers, whether the slider should accept it, and
    // the offset expected after it.
    struct Case {
        const char* what;
        QPoint pixels, angle;
        Qt::KeyboardModifiers mods;
        bool taken;
        double offset;
    };
    // Here a 120-unit angle step moves 30 points. Where a pixel delta is given, it is used
    // instead: −40 pixels moves 40 points. A negative delta scrolls the offset forward.
    const Case cases[] = {
        {"wheel down", {}, {0, -120}, Qt::NoModifier, false, 0},
        {"touchpad down", {0, -40}, {0, -120}, Qt::NoModifier, false, 0},
        {"wheel down with Shift", {}, {0, -120}, Qt::ShiftModifier, true, 30},
        {"touchpad sideways", {-40, 0}, {-120, 0}, Qt::NoModifier, true, 40},
        {"tilted wheel", {}, {-120, 0}, Qt::NoModifier, true, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reports r;
        auto s = audioSlider(&r);
        s->showSelectRange();
        const QPointF at(250, 50);
        // Sent at 250, away from the markers, each time on a fresh slider at offset 0.
        QWheelEvent e(at, s->mapToGlobal(at), c.pixels, c.angle, Qt::NoButton, c.mods, Qt::NoScrollPhase, false);
        // Cleared first, so isAccepted afterwards shows only whether the slider took the event.
        e.setAccepted(false);
        QApplication::sendEvent(s.get(), &e);
        EXPECT_EQ(e.isAccepted(), c.taken);
        EXPECT_DOUBLE_EQ(s->contentOffset(), c.offset);
    }
}

TEST_F(SARangeSliderWidget, StylesChooseWhatATouchTakes)
{
    // Built without a delegate; only part hit-testing and group visibility are checked.
    auto s = SARangeSlider::initWithFrame_durationPerPage_minimumSelect(QRectF(0, 0, 375, 100), 30, 2);
    s->configWithAssetLength(60);
    // range 2..10 s (25..125), single 8 s (100), extra range 16..24 s (200..300)
    s->configWithLeft_right_single_start_end_offset(2, 10, 8, 16, 24, 0);
    using P = SARangeSlider::Part;

    // No style yet: every group shows; the single marker lies over the range band.
    EXPECT_TRUE(s->isSingleGroupVisible() && s->isRangeGroupVisible() && s->isExtraRangeGroupVisible());
    // With every group shown, the single marker at 100 wins over the range band beneath it.
    EXPECT_EQ(s->partAt(QPointF(100, 50)), P::Single);

    // One style: the setter to call, which groups it shows, and the part expected at the single
    // marker (100), the left marker (25), the extra start (200) and inside the extra band (250).
    struct Row {
        void (SARangeSlider::*show)();
        bool single, range, extra;
        P atSingle, atLeft, atStart, atBandOfExtra;
    } rows[] = {
        {&SARangeSlider::showSelectSingle, true, false, false, P::Single, P::Strip, P::Strip, P::Strip},
        {&SARangeSlider::showSelectRange, false, true, false, P::Center, P::Left, P::Strip, P::Strip},
        {&SARangeSlider::showSelectExtraRange, false, false, true, P::Strip, P::Strip, P::Start, P::Strip},
    };
    // The styles run one after another on the same slider, so each row also checks that the
    // previous style is fully replaced.
    for (const Row& row : rows) {
        (s.get()->*row.show)();
        EXPECT_EQ(s->isShowSingleSelect(), row.single);
        EXPECT_EQ(s->isShowRangeSelect(), row.range);
        EXPECT_EQ(s->isShowExtraRangeSelect(), row.extra);
        EXPECT_EQ(s->isSingleGroupVisible(), row.single);
        EXPECT_EQ(s->isRangeGroupVisible(), row.range);
        EXPECT_EQ(s->isExtraRangeGroupVisible(), row.extra);
        // In range style the single marker is hidden, so 100 hits the range band; in extra-range
        // style it hits the strip.
        EXPECT_EQ(s->partAt(QPointF(100, 50)), row.atSingle);
        EXPECT_EQ(s->partAt(QPointF(25, 50)), row.atLeft);
        EXPECT_EQ(s->partAt(QPointF(200, 50)), row.atStart);
        EXPECT_EQ(s->partAt(QPointF(250, 50)), row.atBandOfExtra);   // the extra band scrolls the strip
    }
    // y = 150 is below the 100-point height, so no part is hit.
    EXPECT_EQ(s->partAt(QPointF(10, 150)), P::None);   // below the window
}

// Drives one slider through all three styles, then feeds its last reported positions into a fresh
// slider and expects the same stored points, offset and selections.
TEST_F(SARangeSliderWidget, ReportedValuesRestoreTheSlider)
{
    Reports r;
    auto s = audioSlider(&r);
    s->showSelectSingle();
    // Single at 6 s is 75 points; moving to 100 makes it 8 s.
    drag(*s, QPointF(75, 50), {QPointF(90, 50), QPointF(100, 50)});   // single 6 s -> 8 s
    drag(*s, QPointF(300, 50), {QPointF(250, 50)});                   // window to 50 points
    s->showSelectRange();
    // The range markers stay put in the window while the strip scrolls, so the right marker is
    // still at 125.
    drag(*s, QPointF(125, 50), {QPointF(150, 50)});                   // right 10 s -> 12 s
    s->showSelectExtraRange();
    drag(*s, QPointF(200, 50), {QPointF(210, 50)});                   // end 250 -> 260 points (window 50)
    ASSERT_FALSE(r.positions.empty());
    // Copied, not referenced, because the vectors keep growing in the later calls.
    const auto pos = r.positions.back();
    const auto sel = r.selects.back();
    EXPECT_FLOAT_EQ(pos.offset, 50);

    // A row reused for the clip hands the reported values back.
    Reports r2;
    auto restored = audioSlider(&r2);
    // Configured again before restoring, as a reused row would be.
    restored->configWithAssetLength(60);
    restored->configWithLeft_right_single_start_end_offset(pos.left, pos.right, pos.single, pos.start, pos.end,
                                                           pos.offset);
    restored->showSelectExtraRange();
    // Compared in stored points, not reported seconds, so rounding in the seconds cannot hide a
    // difference.
    const SARangeSliderModel& a = s->model();
    const SARangeSliderModel& b = restored->model();
    EXPECT_FLOAT_EQ(b.leftPoints(), a.leftPoints());
    EXPECT_FLOAT_EQ(b.rightPoints(), a.rightPoints());
    EXPECT_FLOAT_EQ(b.singlePoints(), a.singlePoints());
    EXPECT_FLOAT_EQ(b.startPoints(), a.startPoints());
    EXPECT_FLOAT_EQ(b.endPoints(), a.endPoints());
    EXPECT_DOUBLE_EQ(restored->contentOffset(), s->contentOffset());
    EXPECT_FLOAT_EQ(restored->leftSelect(), sel.left);
    EXPECT_FLOAT_EQ(restored->rightSelect(), sel.right);
    EXPECT_FLOAT_EQ(restored->startSelect(), sel.start);
    EXPECT_FLOAT_EQ(restored->endSelect(), sel.end);
    EXPECT_FLOAT_EQ(restored->singleSelect(), sel.single);
    // The right marker's drag centred the single point at 7 s; 50 points of window count as 4 s.
    EXPECT_FLOAT_EQ(restored->singleSelect(), 7 + 4);

    // Restoring reports the window move like a scroll while the extra range is not shown.
    ASSERT_EQ(r2.positions.size(), 1u);
    // The single report comes from the offset moving 0 → 50.
    EXPECT_FLOAT_EQ(r2.positions.back().offset, 50);
    Reports r3;
    auto silent = audioSlider(&r3);
    // The style is chosen before configuring, so the same restore sends no position report.
    silent->showSelectExtraRange();
    silent->configWithLeft_right_single_start_end_offset(pos.left, pos.right, pos.single, pos.start, pos.end,
                                                         pos.offset);
    EXPECT_TRUE(r3.positions.empty());
    // The offset is still restored even though nothing was reported.
    EXPECT_DOUBLE_EQ(silent->contentOffset(), 50);

    // Writing a marker takes points; reading gives seconds.
    restored->setLeftX(4);
    // 4 points / 12.5 = 0.32 s.
    EXPECT_FLOAT_EQ(restored->leftX(), 0.32f);
}

// Adding a quick point reports even when nothing moves. Otherwise it brings the extra range into
// view, with the moved marker half a window past the offset.
TEST_F(SARangeSliderWidget, QuickPointAlwaysReports)
{
    Reports r;
    auto s = audioSlider(&r);
    s->showSelectExtraRange();
    // At offset 0 the range 0..20 s is already in view, yet one report still follows.
    s->addQuickPoint();   // 0..20 s is in view: nothing moves
    ASSERT_EQ(r.selects.size(), 1u);
    EXPECT_FLOAT_EQ(r.selects.back().start, 0);
    EXPECT_FLOAT_EQ(r.selects.back().end, 20);

    // setOffsetScroll moves the window without reporting.
    s->setOffsetScroll(375);   // silent: the extra range is now left of the window
    EXPECT_EQ(r.selects.size(), 1u);
    s->addQuickPoint();
    ASSERT_EQ(r.selects.size(), 2u);
    EXPECT_FLOAT_EQ(r.selects.back().start, 0);
    // The end lands at 375 + 187.5 = 562.5 points, i.e. 45 s; the start stays at 0.
    EXPECT_FLOAT_EQ(r.selects.back().end, (375 + 187.5f) / 12.5f);
    EXPECT_FLOAT_EQ(r.positions.back().offset, 375);
}

// The slider is expected to see its delegate become null once the recorder object is destroyed,
// and to keep working with none.
TEST_F(SARangeSliderWidget, DelegateIsHeldWeaklyAndOptional)
{
    auto r = std::make_unique<Reports>();
    auto s = audioSlider(r.get());
    s->showSelectRange();
    EXPECT_EQ(s->delegate(), r.get());
    r.reset();
    EXPECT_EQ(s->delegate(), nullptr);
    drag(*s, QPointF(25, 50), {QPointF(45, 50)});   // no one to tell; no crash
    // The left marker goes from 25 to 45 points, which is 3.6 s.
    EXPECT_FLOAT_EQ(s->leftX(), 3.6f);

    SelectsOnly only;
    s->setDelegate(&only);
    // One move, one call; this delegate never receives the position report.
    drag(*s, QPointF(45, 50), {QPointF(50, 50)});
    EXPECT_EQ(only.calls, 1);
}

// The indicator starts hidden at 0. Its value is clamped to 1 (7 → 1), and stopping hides it but
// keeps the value.
TEST_F(SARangeSliderWidget, PlayIndicatorState)
{
    auto s = SARangeSlider::initWithFrame_durationPerPage_minimumSelect(QRectF(0, 0, 375, 100), 30, 2);
    EXPECT_TRUE(s->isIndicatorHidden());
    EXPECT_FLOAT_EQ(s->indicatorValue(), 0);
    s->startPlayIndicator();
    EXPECT_FALSE(s->isIndicatorHidden());
    s->setIndicatorValue(0.5f);
    EXPECT_FLOAT_EQ(s->indicatorValue(), 0.5f);
    s->setIndicatorValue(7);
    EXPECT_FLOAT_EQ(s->indicatorValue(), 1);
    s->stopPlayIndicator();
    EXPECT_TRUE(s->isIndicatorHidden());
    EXPECT_FLOAT_EQ(s->indicatorValue(), 1);
}

TEST_F(SARangeSliderWidget, PaintsStripMarkersAndBands)
{
    auto s = SARangeSlider::initWithFrame_durationPerPage_minimumSelect(QRectF(0, 0, 375, 100), 30, 2);
    s->configWithAssetLength(60);
    // A 750-point strip image, matching the 60 s content width, in one flat grey so unshaded
    // pixels are easy to recognise.
    QImage strip(750, 100, QImage::Format_ARGB32);
    strip.fill(QColor(0x40, 0x40, 0x40));
    s->setThumbImage(strip);
    s->configWithLeft_right_single_start_end_offset(2, 10, 6, 0, 20, 0);
    s->showSelectRange();

    QImage img(375, 100, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    s->render(&img);

    // At 300 the pixel is beyond the range 25..125 and away from any marker, so it shows the plain
    // strip.
    EXPECT_EQ(img.pixelColor(300, 50), QColor(0x40, 0x40, 0x40));   // plain strip
    EXPECT_EQ(img.pixelColor(25, 50), QColor(Qt::red));              // left marker's line
    EXPECT_EQ(img.pixelColor(125, 50), QColor(Qt::red));             // right marker's line
    // Inside the range band the shade tints the strip, leaving more blue than red.
    const QColor band = img.pixelColor(75, 50);                       // shaded range
    EXPECT_GT(band.blue(), band.red());
    // At 30, between the line and the band, the left shade has the same colour as the band.
    EXPECT_EQ(img.pixelColor(30, 50), band);                          // the left shade matches the band
    // At 20, inside the left marker's frame but left of its line, no shade is drawn.
    EXPECT_NE(img.pixelColor(20, 50), band);                          // left of the line: unshaded

    // No strip image and nothing shown beyond the window: transparent where nothing is drawn.
    auto bare = SARangeSlider::initWithFrame_durationPerPage_minimumSelect(QRectF(0, 0, 375, 100), 30, 2);
    bare->configWithAssetLength(60);
    bare->configWithLeft_right_single_start_end_offset(2, 10, 6, 0, 20, 0);
    bare->showSelectSingle();
    QImage img2(375, 100, QImage::Format_ARGB32);
    img2.fill(Qt::transparent);
    bare->render(&img2);
    // The single marker at 6 s (75 points) is drawn blue.
    EXPECT_EQ(img2.pixelColor(75, 50), QColor(Qt::blue));
    // With no strip image, pixels away from any drawn part stay fully transparent.
    EXPECT_EQ(img2.pixelColor(200, 50).alpha(), 0);
}

} // namespace
