// Time arithmetic, transforms and the timeline model (no media files).
#include "platform/media/AffineTransform.h"
#include "platform/media/AudioMixInputParameters.h"
#include "platform/media/Composition.h"
#include "platform/media/Time.h"
#include "platform/media/TimeRange.h"
#include "platform/media/VideoComposition.h"

#include <gtest/gtest.h>
#include <cmath>

using namespace media;

// Each case checks that seconds times timescale is rounded half away from zero: 2.5 at timescale 1
// gives 3 and -2.5 gives -3, 10.6 at 600 gives 6360, and 1/3 at 600 gives 200 even though the
// double is inexact.
TEST(Time, FromSecondsRoundsToNearest)
{
    // One conversion and the integer value expected at that timescale.
    struct Case {
        double seconds;
        int32_t timescale;
        int64_t value;
    } cases[] = {
        {2.7, 1, 3}, {2.4, 1, 2}, {2.5, 1, 3}, {-2.5, 1, -3}, {10.6, 600, 6360}, {1.0 / 3, 600, 200},
        {0.25, 1000000, 250000}, {0.0, 600, 0}, {1.0 / 30, 30, 1},
    };
    // The requested timescale is kept as given: 0.25 s at 1000000 must stay 250000/1000000 rather
    // than being reduced to 1/4.
    for (auto& c : cases) {
        Time t = Time::fromSeconds(c.seconds, c.timescale);
        EXPECT_EQ(t.value(), c.value) << c.seconds << " @ " << c.timescale;
        EXPECT_EQ(t.timescale(), c.timescale);
        EXPECT_TRUE(t.isNumeric());
    }
    // NaN yields an invalid time and infinity yields the positive-infinity value, so non-finite
    // input never becomes a numeric time.
    EXPECT_FALSE(Time::fromSeconds(NAN, 600).isValid());
    EXPECT_TRUE(Time::fromSeconds(INFINITY, 600).isPositiveInfinity());
}

// Sums must be exact even across unrelated timescales. In the last case 15360 × 2940 = 44100 ×
// 1024 = 45158400, so 7/15360 + 3/44100 is 20580 + 3072 = 23652 ticks at that scale.
TEST(Time, ArithmeticAndComparisonAreExactAcrossTimescales)
{
    // Two operands, their exact sum, and the expected result of compare(a, b).
    struct Case {
        Time a, b;
        Time sum;   // compared with ==, which is exact
        int cmp;    // sign of a - b
    } cases[] = {
        {Time(1, 3), Time(1, 6), Time(1, 2), 1},
        {Time(1, 30), Time(20, 600), Time(40, 600), 0},
        {Time(3, 1), Time(-1800, 600), Time(0, 1), 1},
        {Time(44100, 44100), Time(1, 1), Time(2, 1), 0},
        {Time(1001, 30000), Time(1, 30), Time(2001, 30000), 1},
        {Time(7, 15360), Time(3, 44100), Time(7 * 2940 + 3 * 1024, 15360 * 2940), 1},
    };
    // Equality compares values rather than representations: 1/30 + 20/600 equals 40/600, and 3 s
    // plus -1800/600 equals Time(0, 1). Subtracting b must give back a, so addition and
    // subtraction round-trip without rounding.
    for (auto& c : cases) {
        Time s = c.a + c.b;
        EXPECT_EQ(s, c.sum) << c.a.description().toStdString() << " + " << c.b.description().toStdString();
        EXPECT_FALSE(s.hasBeenRounded());
        EXPECT_EQ(Time::compare(c.a, c.b), c.cmp);
        EXPECT_EQ(s - c.b, c.a);
    }
    // 1/3 s is not 0.333 s.
    EXPECT_NE(Time(1, 3), Time(333, 1000));
    // 333/1000 compares below 1/3 because the comparison is exact, not done on rounded seconds.
    EXPECT_LT(Time(333, 1000), Time(1, 3));
    // Half of 5 s is 5/2 s, and the result must carry no rounding flag.
    EXPECT_EQ(Time(5, 1).multiplyByRatio(1, 2), Time(5, 2));
    EXPECT_FALSE(Time(5, 1).multiplyByRatio(1, 2).hasBeenRounded());
    // 45/30 s equals 3/2 s by value, so an unreduced result still compares equal.
    EXPECT_EQ(Time(1, 30) * 45, Time(3, 2));
    // 7/3 s at timescale 600 is 7 × 200 = 1400 ticks.
    EXPECT_EQ(Time(7, 3).convertScale(600), Time(1400, 600));
    // minimum returns the earlier time, 1.5 s rather than 2 s.
    EXPECT_EQ(Time::minimum(Time(3, 2), Time(2, 1)), Time(3, 2));
}

// Infinity absorbs finite addition, infinity plus negative infinity is invalid, and invalid
// spreads through addition. Invalid sorts below negative infinity and compares equal to invalid;
// timescale 0 is invalid.
TEST(Time, SpecialValues)
{
    Time inf = Time::positiveInfinity(), ninf = Time::negativeInfinity(), bad = Time::invalid();
    EXPECT_TRUE((inf + Time(5, 1)).isPositiveInfinity());
    EXPECT_FALSE((inf + ninf).isValid());
    EXPECT_FALSE((bad + Time(1, 1)).isValid());
    EXPECT_LT(ninf, Time(-1000000, 1));
    EXPECT_GT(inf, Time(1000000, 1));
    EXPECT_LT(bad, ninf);
    EXPECT_EQ(bad, Time::invalid());
    // Indefinite has no numeric seconds, so seconds() returns NaN.
    EXPECT_TRUE(std::isnan(Time::indefinite().seconds()));
    EXPECT_FALSE(Time(5, 0).isValid());
}

// A range is a start and a duration, and containment is half-open: the start is inside, the end is
// outside.
TEST(TimeRange, HalfOpenAndIntersections)
{
    TimeRange r(Time(2, 1), Time(3, 1));   // [2, 5)
    EXPECT_TRUE(r.containsTime(Time(2, 1)));
    EXPECT_TRUE(r.containsTime(Time(4999, 1000)));
    EXPECT_FALSE(r.containsTime(Time(5, 1)));
    EXPECT_FALSE(r.containsTime(Time(1999, 1000)));
    EXPECT_EQ(r.end(), Time(5, 1));
    // [2, 5) meets [4, 14) in [4, 5), which is written as start 4 with duration 1.
    EXPECT_EQ(r.intersection(TimeRange(Time(4, 1), Time(10, 1))), TimeRange(Time(4, 1), Time(1, 1)));
    // [6, 7) starts after [2, 5) ends, so the intersection is empty.
    EXPECT_TRUE(r.intersection(TimeRange(Time(6, 1), Time(1, 1))).isEmpty());
    // The union runs from the earliest start to the latest end, so [0, 1) with [2, 5) gives [0,
    // 5), gap included.
    EXPECT_EQ(r.unionWith(TimeRange(Time(0, 1), Time(1, 1))), TimeRange(Time(0, 1), Time(5, 1)));
    // fromTimeToTime takes an end rather than a duration: equal ends give an empty range, and an
    // end before the start gives an invalid one.
    EXPECT_TRUE(TimeRange::fromTimeToTime(Time(1, 1), Time(1, 1)).isEmpty());
    EXPECT_FALSE(TimeRange::fromTimeToTime(Time(2, 1), Time(1, 1)).isValid());
}

TEST(AffineTransform, PlatformConventionAndComposition)
{
    const double w = 720, h = 720;
    // scale 0.1 then translate by 0.45 (w, h): the shrink-to-centre end state.
    AffineTransform t1 = AffineTransform::scale(0.1, 0.1).concat(AffineTransform::translation(0.45 * w, 0.45 * h));
    // The translation is applied after the scale, so it stays unscaled: 0.45 × 720 = 324 on both
    // axes.
    EXPECT_TRUE(t1.fuzzyEquals({0.1, 0, 0, 0.1, 324, 324}));
    // 0.5 × 0.999 × 720 = 359.64 keeps the 0.001-high strip centred vertically.
    AffineTransform t16 = AffineTransform::scale(1, 0.001).concat(AffineTransform::translation(0, 0.5 * 0.999 * h));
    EXPECT_TRUE(t16.fuzzyEquals({1, 0, 0, 0.001, 0, 359.64}));
    // (x, y) -> (a x + c y + tx, b x + d y + ty)
    AffineTransform m{1, 2, 3, 4, 5, 6};
    // (1, 1) maps to (1 + 3 + 5, 2 + 4 + 6) = (9, 12), and the QTransform conversion must agree.
    EXPECT_EQ(m.map({1, 1}), QPointF(9, 12));
    EXPECT_EQ(m.toQTransform().map(QPointF(1, 1)), QPointF(9, 12));
    // a·d − b·c = 4 − 6 = −2; being nonzero, m has an inverse, and m times its inverse must be
    // identity.
    EXPECT_EQ(m.determinant(), -2);
    EXPECT_TRUE(m.concat(m.inverted()).fuzzyEquals(AffineTransform::identity()));
    // Quarter turns are exact.
    EXPECT_EQ(AffineTransform::rotation(M_PI / 2), AffineTransform(0, 1, -1, 0, 0, 0));
    EXPECT_EQ(AffineTransform::rotation(M_PI), AffineTransform(-1, 0, 0, -1, 0, 0));
    // Translate-then-rotate, as the platform's rotate of a translated transform does.
    AffineTransform tr = AffineTransform::translation(10, 0).rotated(M_PI / 2);
    EXPECT_EQ(tr.map({0, 0}), QPointF(10, 0));
    EXPECT_EQ(tr.map({1, 0}), QPointF(10, 1));
    // Each field is interpolated linearly: at 0.25 the scale goes 1 → 0.75, tx 0 → 25 and ty 0 →
    // −12.5.
    EXPECT_TRUE(AffineTransform::lerp(AffineTransform::identity(), {0, 0, 0, 0, 100, -50}, 0.25)
                    .fuzzyEquals({0.75, 0, 0, 0.75, 25, -12.5}));
}

TEST(LayerInstruction, RampsHoldTheirEndsAndDefaults)
{
    VideoCompositionLayerInstruction l(3);
    TimeRange r(Time(17, 2), Time(3, 2));   // 8.5 s to 10 s
    l.setOpacityRamp(1, 0, r);
    l.setTransformRamp(AffineTransform::identity(), AffineTransform::translation(-720, 0), r);
    // Before the ramp (0 s) and at its start (8.5 s) the values are 1 and 0; at 9.25 s, halfway
    // through the 1.5 s ramp, they are 0.5 and −360; at the end and long after, the final 0 and
    // −720 hold.
    struct Case {
        Time t;
        float opacity;
        double tx;
    } cases[] = {
        {Time(0, 1), 1, 0}, {Time(17, 2), 1, 0}, {Time(37, 4), 0.5f, -360}, {Time(10, 1), 0, -720}, {Time(50, 1), 0, -720},
    };
    for (auto& c : cases) {
        EXPECT_FLOAT_EQ(l.opacityAt(c.t), c.opacity) << c.t.seconds();
        EXPECT_DOUBLE_EQ(l.transformAt(c.t).tx, c.tx) << c.t.seconds();
    }
    // A step at 12 s: at 11 s the ramp's held end value of 0 still applies, and from 12 s on the
    // value is 0.25.
    l.setOpacity(0.25f, Time(12, 1));
    EXPECT_FLOAT_EQ(l.opacityAt(Time(11, 1)), 0);
    EXPECT_FLOAT_EQ(l.opacityAt(Time(12, 1)), 0.25f);
}

TEST(AudioMixInputParameters, RampsMayStartBeforeZero)
{
    AudioMixInputParameters p(1);
    // Ducking under a commentary from 0 to 18 s: down over [-0.5, 0), up over [18, 18.5).
    p.setVolumeRamp(1.0f, 0.2f, TimeRange(Time(-1, 2), Time(1, 2)));
    p.setVolumeRamp(0.2f, 1.0f, TimeRange(Time(18, 1), Time(1, 2)));
    // At −0.25 s, halfway down the first ramp, 1 → 0.2 gives 0.6; between the ramps 0.2 holds, and
    // at 18.25 s the way up is halfway again.
    struct Case {
        double t;
        float v;
    } cases[] = {{-1, 1.0f}, {-0.25, 0.6f}, {0, 0.2f}, {9, 0.2f}, {18.25, 0.6f}, {18.5, 1.0f}, {30, 1.0f}};
    for (auto& c : cases)
        EXPECT_NEAR(p.volumeAtSeconds(c.t), c.v, 1e-6) << c.t;
    // A fresh parameter set reports volume 1 everywhere; a step set at 3 s takes effect exactly at
    // 3 s and not before.
    AudioMixInputParameters q(2);
    EXPECT_FLOAT_EQ(q.volumeAtSeconds(5), 1.0f);
    q.setVolume(0.4f, Time(3, 1));
    EXPECT_FLOAT_EQ(q.volumeAtSeconds(2.9), 1.0f);
    EXPECT_FLOAT_EQ(q.volumeAtSeconds(3), 0.4f);
}
