/*
 * Tests RecordButton's geometry, colours and press handling, and the Blink dot. The fixture sizes
 * the button to 70×70, gives it fake timers and then a delegate. Presses, moves and releases reach
 * the button as real mouse events. Holding and the time limit are simulated by firing the fake
 * timers of 100 ms and of one hour. Each check reads the delegate's call log, whether the timeout
 * is armed, and whether the disc shows the selected colour.
 */
#include "capture/Blink.h"
#include "capture/RecordButton.h"
#include "tests/capture/FakeRecordTimers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>

namespace {

struct Delegate : RecordButtonDelegate {
    QStringList calls;
    bool answersBegin = true;
    void didBeginRecord() override { calls << "begin"; }
    void didCancelRecord() override { calls << "cancel"; }
    void didEndRecord() override { calls << "end"; }
    bool respondsToDidBeginRecord() const override { return answersBegin; }
};

// A move reports no changed button but LeftButton still held, as in a drag. A release reports
// LeftButton as the changed button with none left held.
void mouse(QWidget* w, QEvent::Type type, QPointF at)
{
    QMouseEvent e(type, at, w->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

class RecordButtonFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        button.resize(70, 70);
        // The fake timer factory is set before awakeFromNib and the delegate after it.
        button.setTimerFactory(timers.factory());
        button.awakeFromNib();
        button.setDelegate(&delegate);
    }
    void press() { mouse(&button, QEvent::MouseButtonPress, {35, 35}); }
    void move(QPointF p) { mouse(&button, QEvent::MouseMove, p); }
    void release(QPointF p = {35, 35}) { mouse(&button, QEvent::MouseButtonRelease, p); }
    // fire takes a timer length in milliseconds; hold uses 100 ms and timeout uses 3,600,000 ms
    // (one hour). StateTable asserts on the returned bool, which says whether a timer fired.
    bool hold() { return timers.fire(100); }
    bool timeout() { return timers.fire(3600 * 1000); }
    FakeRecordTimers timers;
    Delegate delegate;
    RecordButton button;
};

} // namespace

TEST_F(RecordButtonFixture, RingAndDiscGeometryAndColours)
{
    EXPECT_FLOAT_EQ(button.circleSize(), 70.0f);
    EXPECT_FLOAT_EQ(button.roundSize(), 53.0f);
    // A 53-pixel disc inside the 70-pixel circle is inset by (70 − 53) / 2 = 8.5 on each side.
    EXPECT_EQ(button.roundRect(), QRectF(8.5, 8.5, 53, 53));
    EXPECT_EQ(button.normalColor(), QColor::fromRgbF(1, 0, 0));
    EXPECT_NEAR(button.selectedColor().redF(), 0.7, 1e-3);
    EXPECT_EQ(button.roundFillColor(), button.normalColor());
}

TEST_F(RecordButtonFixture, StateTable)
{
    struct Step { const char* what; std::function<void()> act; QStringList calls; bool armed; bool dark; };
    // Each step's calls list is the full history since its script began, not only what that step
    // adds. In the third script, (75, 30) lies past the right edge of the 70-wide button.
    const std::vector<std::vector<Step>> scripts = {
        // press held, lifted
        {{"press", [&] { press(); }, {}, false, false},
         {"hold 0.1 s", [&] { ASSERT_TRUE(hold()); }, {"begin"}, true, true},
         {"lift", [&] { release(); }, {"begin", "end"}, false, false}},
        // a tap shorter than 0.1 s starts nothing
        {{"press", [&] { press(); }, {}, false, false},
         {"lift early", [&] { release(); }, {}, false, false},
         {"late hold timer", [&] { hold(); }, {}, false, false}},
        // sliding out ends at once; back in and lifting sends nothing more
        {{"press+hold", [&] { press(); hold(); }, {"begin"}, true, true},
         {"move inside", [&] { move({60, 60}); }, {"begin"}, true, true},
         {"slide out", [&] { move({75, 30}); }, {"begin", "end"}, false, false},
         {"back in", [&] { move({30, 30}); }, {"begin", "end"}, false, false},
         {"lift", [&] { release(); }, {"begin", "end"}, false, false}},
        // an hour ends the take; lifting afterwards sends nothing more
        {{"press+hold", [&] { press(); hold(); }, {"begin"}, true, true},
         {"timeout", [&] { ASSERT_TRUE(timeout()); }, {"begin", "end"}, false, false},
         {"lift", [&] { release(); }, {"begin", "end"}, false, false},
         {"new press", [&] { press(); hold(); }, {"begin", "end", "begin"}, true, true}},
    };
    for (size_t s = 0; s < scripts.size(); ++s) {
        delegate.calls.clear();
        // Resets the button between scripts without any delegate call, so each script starts
        // unpressed with an empty log.
        button.releaseWithoutNotice();
        for (const Step& step : scripts[s]) {
            step.act();
            EXPECT_EQ(delegate.calls, step.calls) << "script " << s << ": " << step.what;
            EXPECT_EQ(button.isTimeoutArmed(), step.armed) << "script " << s << ": " << step.what;
            // A step is dark exactly when the fill colour equals the selected colour.
            EXPECT_EQ(button.roundFillColor() == button.selectedColor(), step.dark) << "script " << s << ": " << step.what;
        }
    }
}

TEST_F(RecordButtonFixture, ADelegateThatDoesNotAnswerBeginGetsNoTimeout)
{
    // With respondsToDidBeginRecord answering false, the hold still darkens the disc but sends no
    // begin and arms no timeout.
    delegate.answersBegin = false;
    press();
    hold();
    EXPECT_TRUE(delegate.calls.isEmpty());
    EXPECT_EQ(button.roundFillColor(), button.selectedColor());
    EXPECT_FALSE(button.isTimeoutArmed());
}

TEST(Blink, BlinksEveryHalfSecondAndStopsHidden)
{
    Blink blink;
    blink.resize(20, 20);
    blink.awakeFromNib();
    EXPECT_TRUE(blink.isDotHidden());
    // A 7×7 dot in the 20×20 widget, at x = (20 − 7) / 2 = 6.5.
    EXPECT_EQ(blink.dotRect(), QRectF(6.5, 7.5, 7, 7));
    blink.starBlink();
    EXPECT_TRUE(blink.isBlinking());
    // One blink after starting makes the hidden dot visible; stopBlink hides it again.
    blink.blink();
    EXPECT_FALSE(blink.isDotHidden());
    blink.stopBlink();
    EXPECT_TRUE(blink.isDotHidden());
    EXPECT_FALSE(blink.isBlinking());
}
