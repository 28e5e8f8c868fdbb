/*
 * Tests AudioCell through its public accessors. Each test builds a cell, gives it a clip with
 * configWithAudio and calls settle() before checking, because the clip only shows at the next
 * turn. The tests tap buttons and drag the trim and volume sliders, then read back the clip's
 * fields, the labels and which times view is in front. A delegate that logs each call checks how
 * buttons are routed. The last test checks that a pending configure is dropped after
 * prepareForReuse, replaced by a later configure, or abandoned when the cell is deleted.
 */
#include "audio/AudioCell.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/Controls.h"
#include "platform/ui/View.h"
#include "shell/SARangeSlider.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QPointer>

using namespace testsupport;

namespace {

// Appends each callback's name in call order, so one comparison checks both which delegate methods
// ran and their sequence.
struct Calls : AudioCellDelegate {
    QStringList log;
    void playAudio(AudioCell*) override { log << "play"; }
    void removeAudio(AudioCell*) override { log << "remove"; }
    void copyAudio(AudioCell*) override { log << "copy"; }
    void cutAudio(AudioCell*) override { log << "cut"; }
    void pasteAudio(AudioCell*) override { log << "paste"; }
};

// Every clip uses the same path, so tests differ only in the duration they pass.
AudioObjectRef clip(float seconds)
{
    return AudioObject::initAudioWithURL_duration(QUrl::fromLocalFile("/nowhere/clip.m4a"), seconds);
}

QStringList texts(std::initializer_list<ui::Label*> labels)
{
    QStringList t;
    for (auto* l : labels)
        t << l->text();
    return t;
}

// The times view in front of the other two.
ui::View* frontTimes(AudioCell& c)
{
    // Scans the shared parent's children from last to first and returns the first of the three
    // time views it meets, so the one ordered later counts as in front; yields null if none of
    // them is a child.
    const QObjectList kids = c.vRangeTime()->parentWidget()->children();
    for (int i = int(kids.size()) - 1; i >= 0; --i)
        for (ui::View* v : {c.vRangeTime(), c.vExtraRangeTime(), c.vSingleTime()})
            if (kids[i] == v)
                return v;
    return nullptr;
}

} // namespace

TEST(AudioCell, ShowsANewClipInTheExtraRangeAndTogglesToTheSinglePoint)
{
    AudioCell cell;
    EXPECT_EQ(AudioCell::height(), 220);
    EXPECT_EQ(cell.reuseIdentifier(), "AudioCellId");
    EXPECT_EQ(cell.trimControl()->durationPerPage(), 30);
    EXPECT_EQ(cell.trimControl()->minimumMinute(), 2);
    auto a = clip(20);
    cell.configWithAudio(a);
    EXPECT_FALSE(cell.currentAudio());   // shown at the next turn
    settle();
    ASSERT_EQ(cell.currentAudio(), a);

    EXPECT_TRUE(cell.trimControl()->isShowExtraRangeSelect());
    EXPECT_EQ(cell.trimControl()->length(), 20);
    EXPECT_EQ(cell.controlView()->backgroundColor(), a->colorAudio());
    EXPECT_FLOAT_EQ(cell.volumeSlider()->value(), 1.0f);
    EXPECT_EQ(texts({cell.lblExtraStart(), cell.lblExtraEnd(), cell.lblExtraLength()}),
              (QStringList{"00:00.00", "00:20.00", "00:20.00"}));
    EXPECT_EQ(frontTimes(cell), cell.vExtraRangeTime());
    EXPECT_TRUE(cell.btnCopy()->isEnabled());
    EXPECT_TRUE(cell.btnCut()->isEnabled());
    EXPECT_TRUE(cell.btnAddPointer()->isEnabled());

    cell.btnSelectStyle()->tap();
    // The first tap moves the clip from style 2 (extra range) to 0 (single point), whose label
    // reads 10 s, half of the 20 s clip.
    EXPECT_EQ(a->iSelectStyle(), 0);
    EXPECT_TRUE(cell.trimControl()->isShowSingleSelect());
    EXPECT_EQ(cell.lblSingle()->text(), "00:10.00");
    EXPECT_EQ(frontTimes(cell), cell.vSingleTime());
    EXPECT_FALSE(cell.btnCopy()->isEnabled());
    EXPECT_FALSE(cell.btnCut()->isEnabled());
    EXPECT_FALSE(cell.btnAddPointer()->isEnabled());
    EXPECT_TRUE(cell.btnPaste()->isEnabled());
    EXPECT_EQ(cell.btnSelectStyle()->imageForState(ui::StateNormal), fnd::resourceImage("btnSingleSelect.png"));

    cell.btnSelectStyle()->tap();
    // The second tap returns to 2, so from 2 the toggle alternates between 0 and 2.
    EXPECT_EQ(a->iSelectStyle(), 2);
    EXPECT_TRUE(cell.trimControl()->isShowExtraRangeSelect());
    EXPECT_EQ(cell.btnSelectStyle()->imageForState(ui::StateNormal), fnd::resourceImage("btnRangeSelect.png"));

    // A record already in the range style shows the range; the toggle never goes back to it.
    auto r = clip(20);
    r->setISelectStyle(1);
    cell.configWithAudio(r);
    settle();
    EXPECT_TRUE(cell.trimControl()->isShowRangeSelect());
    EXPECT_EQ(frontTimes(cell), cell.vRangeTime());
    EXPECT_FALSE(cell.btnAddPointer()->isEnabled());
    cell.btnSelectStyle()->tap();
    // Starting from style 1, two taps end at 2, not back at 1.
    cell.btnSelectStyle()->tap();
    EXPECT_EQ(r->iSelectStyle(), 2);
}

TEST(AudioCell, KeepsTheClipInStepWithTheSliderAndTheVolume)
{
    AudioCell cell;
    auto a = clip(20);
    cell.configWithAudio(a);
    settle();
    // Drag the extra range's end from 20 s to 12 s (12.5 points per second).
    SARangeSlider* s = cell.trimControl();
    // At 12.5 points per second the touch starts at 20*12.5-2 = 248, just inside the end handle,
    // and ends at 12*12.5-2 = 148.
    const float wps = s->widthPerSecond();
    ASSERT_EQ(s->partAt(QPointF(20 * wps - 2, 50)), SARangeSlider::Part::End);
    s->touchBegan(QPointF(20 * wps - 2, 50));
    s->touchMoved(QPointF(12 * wps - 2, 50));
    s->touchEnded(QPointF(12 * wps - 2, 50));
    // The drag writes endSelect, rightSelect and endX together; the length label matches the end
    // because the start stays at 0.
    EXPECT_NEAR(a->endSelect(), 12, 0.01);
    EXPECT_NEAR(a->rightSelect(), 12, 0.01);
    EXPECT_NEAR(a->endX(), 12, 0.01);
    EXPECT_EQ(cell.lblExtraEnd()->text(), "00:12.00");
    EXPECT_EQ(cell.lblExtraLength()->text(), "00:12.00");

    // A long clip in the single style: a scroll is reported and put back on a reused row.
    auto longer = clip(60);
    longer->setISelectStyle(0);
    cell.configWithAudio(longer);
    settle();
    // Scrolling stores the offset on the clip, and a second cell configured with that clip
    // restores it.
    cell.trimControl()->setContentOffset(10);
    EXPECT_FLOAT_EQ(longer->offsetX(), 10);
    AudioCell other;
    other.configWithAudio(longer);
    settle();
    EXPECT_DOUBLE_EQ(other.trimControl()->contentOffset(), 10);

    cell.volumeSlider()->slideTo(0.35f);
    EXPECT_NEAR(longer->volume(), 0.35, 1e-6);
}

TEST(AudioCell, ButtonsReachTheDelegate)
{
    AudioCell cell;
    Calls calls;
    cell.setDelegate(&calls);
    cell.configWithAudio(clip(20));
    settle();
    // In the extra-range style all five buttons are enabled, so each tap reaches the delegate in
    // order.
    for (ui::Button* b : {cell.btnPlay(), cell.btnRemove(), cell.btnCopy(), cell.btnCut(), cell.btnPaste()})
        b->tap();
    EXPECT_EQ(calls.log, (QStringList{"play", "remove", "copy", "cut", "paste"}));
    cell.btnSelectStyle()->tap();   // single point: copy and cut are off
    calls.log.clear();
    for (ui::Button* b : {cell.btnCopy(), cell.btnCut(), cell.btnPaste()})
        b->tap();
    // Copy and cut are disabled in the single style, so their taps never reach the delegate.
    EXPECT_EQ(calls.log, QStringList{"paste"});
    cell.setDelegate(nullptr);
    // With no delegate set, the tap must simply return.
    cell.btnPlay()->tap();   // nobody to tell
}

TEST(AudioCell, ADeferredConfigureIsDroppedWhenTheRowIsReusedOrGone)
{
    auto a = clip(20);
    auto b = clip(40);
    {
        AudioCell cell;
        cell.configWithAudio(a);
        // Reuse before the turn cancels the queued configure, so no clip is shown and the slider
        // length never becomes 20.
        cell.prepareForReuse();
        settle();
        EXPECT_FALSE(cell.currentAudio());
        EXPECT_NE(cell.trimControl()->length(), 20);

        // Only the latest of two configures shows.
        cell.configWithAudio(a);
        cell.configWithAudio(b);
        settle();
        EXPECT_EQ(cell.currentAudio(), b);
        EXPECT_EQ(cell.trimControl()->length(), 40);
    }
    auto* gone = new AudioCell;
    QPointer<AudioCell> watch(gone);
    gone->configWithAudio(a);
    delete gone;
    settle();   // the queued configure finds no row
    EXPECT_FALSE(watch);
    // A count of 1 means only the test still holds the clip after the deleted cell's queued
    // configure is gone.
    EXPECT_EQ(a.use_count(), 1);
}
