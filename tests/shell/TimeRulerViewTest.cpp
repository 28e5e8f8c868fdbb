#include "shell/TimeRulerView.h"

#include "platform/foundation/Device.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

TEST(TimeRulerView, LabelTexts)
{
    const struct {
        long second;
        const char* text;
    } rows[] = {{0, "00:00"}, {5, "00:05"}, {75, "01:15"}, {3600, "60:00"}, {6000, "100:00"}};
    for (const auto& r : rows)
        EXPECT_EQ(TimeRulerView::labelText(r.second), QString::fromLatin1(r.text)) << r.second;
}

TEST(TimeRulerView, TickLayoutTable)
{
    const struct {
        double width, widthPerSecond;
        size_t ticks;
        double lastX;
        std::vector<long> labelled;
    } rows[] = {
        {125, 12.5, 11, 125, {0, 5, 10}},
        {130, 12.5, 11, 125, {0, 5, 10}},
        {124.9, 12.5, 10, 112.5, {0, 5}},
        {375, 37.5, 11, 375, {0, 5, 10}},
        {0, 12.5, 1, 0, {0}},          // one tick at 0, outside the bounds
        {-1, 12.5, 0, 0, {}},          // nothing
        {100, 0, 0, 0, {}},            // a distance of 0 would never end: nothing
        {100, -3, 0, 0, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.width << " at " << r.widthPerSecond);
        const auto ticks = TimeRulerView::tickLayout(r.width, 30, r.widthPerSecond, 2);
        ASSERT_EQ(ticks.size(), r.ticks);
        std::vector<long> labelled;
        for (size_t i = 0; i < ticks.size(); ++i) {
            EXPECT_EQ(ticks[i].second, long(i));
            EXPECT_EQ(ticks[i].isLong, i % 5 == 0);
            EXPECT_EQ(ticks[i].label.isEmpty(), !ticks[i].isLong);
            if (ticks[i].isLong)
                labelled.push_back(ticks[i].second);
        }
        EXPECT_EQ(labelled, r.labelled);
        if (!ticks.empty()) {
            EXPECT_DOUBLE_EQ(ticks.back().x, r.lastX);
        }
    }
}

TEST(TimeRulerView, TickAndLabelGeometry)
{
    // The clip records' 30-point ruler, 125 points at 12.5 points per second, scale 2.
    const auto ticks = TimeRulerView::tickLayout(125, 30, 12.5, 2);
    ASSERT_EQ(ticks.size(), 11u);
    EXPECT_EQ(ticks[1].rect, QRectF(12, 25, 1, 5));      // short: 5 high, s/2 wide, centred
    EXPECT_EQ(ticks[5].rect, QRectF(61.5, 20, 2, 10));   // long: 10 high, s wide, centred
    EXPECT_EQ(ticks[0].rect, QRectF(-1, 20, 2, 10));

    EXPECT_EQ(ticks[0].label, "00:00");
    EXPECT_DOUBLE_EQ(ticks[0].labelRect.left(), 0);                 // first label starts at 0
    EXPECT_DOUBLE_EQ(ticks[5].labelRect.center().x(), 62.5);        // centred on its tick
    EXPECT_DOUBLE_EQ(ticks[10].labelRect.right(), 125);             // last label ends at the edge
    for (long i : {0, 5, 10}) {
        EXPECT_DOUBLE_EQ(ticks[size_t(i)].labelRect.top(), 7);
        EXPECT_GT(ticks[size_t(i)].labelRect.width(), 0);
    }

    // On a wider ruler the tick at 125 is within half a label of the edge at 130.
    const auto wider = TimeRulerView::tickLayout(130, 30, 12.5, 2);
    EXPECT_DOUBLE_EQ(wider[10].labelRect.right(), 130);

    // Tick widths follow the screen scale.
    const auto scale3 = TimeRulerView::tickLayout(125, 30, 12.5, 3);
    EXPECT_DOUBLE_EQ(scale3[1].rect.width(), 1.5);
    EXPECT_DOUBLE_EQ(scale3[5].rect.width(), 3);
    const auto scale1 = TimeRulerView::tickLayout(125, 30, 12.5, 1);
    EXPECT_DOUBLE_EQ(scale1[1].rect.width(), 0.5);
    EXPECT_DOUBLE_EQ(scale1[5].rect.width(), 1);

    // A ruler of width 0 still places the label of second 0 at 0.
    const auto empty = TimeRulerView::tickLayout(0, 30, 12.5, 2);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_DOUBLE_EQ(empty[0].labelRect.left(), 0);
}

TEST(TimeRulerView, PaintsWhatTheLayoutSays)
{
    const qreal savedScale = fnd::Device::screenScale();
    fnd::Device::setScreenScale(2);
    auto ruler = TimeRulerView::initWithFrame_widthPerSecond_themeColor_backgroundColor(QRectF(0, 70, 125, 30), 12.5,
                                                                                        Qt::white, Qt::black);
    EXPECT_EQ(ruler->geometry(), QRect(0, 70, 125, 30));
    QImage img(125, 30, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    ruler->render(&img);
    fnd::Device::setScreenScale(savedScale);

    const QColor white(Qt::white), black(Qt::black);
    // Every tick's column is in the theme colour at the bottom row.
    // (A tick edge on a pixel boundary may land on either neighbour: look at the columns
    // the tick's rectangle touches.)
    auto whiteIn = [&](const QRectF& r, int y) {
        for (int x = std::max(0, int(std::floor(r.left()))); x <= std::min(124, int(std::ceil(r.right())) - 1); ++x)
            if (img.pixelColor(x, y) == white)
                return true;
        return false;
    };
    for (const auto& t : ruler->ticks()) {
        EXPECT_TRUE(whiteIn(t.rect, 29)) << t.second;
        EXPECT_TRUE(whiteIn(t.rect, t.isLong ? 21 : 26)) << t.second;
        if (!t.isLong) {
            EXPECT_FALSE(whiteIn(t.rect, 23)) << t.second;   // short ticks stop 5 points up
        }
    }
    EXPECT_EQ(img.pixelColor(6, 29), black);   // between ticks
    EXPECT_EQ(img.pixelColor(40, 2), black);   // above the labels: background

    // Some label ink lies in the label band (7 up to the long ticks).
    int ink = 0;
    for (int y = 7; y < 20; ++y)
        for (int x = 0; x < 125; ++x)
            ink += img.pixelColor(x, y).lightness() > 128;
    EXPECT_GT(ink, 20);

    // Drawing without the widget gives the same picture.
    QImage direct(125, 30, QImage::Format_ARGB32);
    direct.fill(Qt::transparent);
    {
        QPainter p(&direct);
        TimeRulerView::drawRuler(p, QRectF(0, 0, 125, 30), QSizeF(125, 30), 12.5, Qt::white, Qt::black, 2);
    }
    EXPECT_EQ(direct, img);

    // The next drawing uses a changed colour.
    ruler->setBackgroundColor(Qt::red);
    EXPECT_EQ(ruler->backgroundColor(), QColor(Qt::red));
    ruler->render(&img);
    EXPECT_EQ(img.pixelColor(40, 2), QColor(Qt::red));
}

} // namespace
