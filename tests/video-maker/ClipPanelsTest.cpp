/*
 * Exercises the clip-editing panels through their public accessors: a row cell with a range slider
 * over one clip, the bar of make-video buttons, and the list view that holds the clips, draws a
 * timeline scaled by duration with markers at the junctions, and opens a transition picker. Small
 * delegate stubs add each forwarded call to a log as one word, so each test compares that log with
 * the expected calls in order. Clips come from a helper that sets a local file URL and a duration,
 * and only the duration matters here. The device profile is global, so the last test sets the
 * tablet flag and sets it back to phone afterwards.
 */
#include "platform/foundation/Device.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/Control.h"
#include "platform/ui/View.h"
#include "shell/SARangeSlider.h"
#include "tests/support/TestSupport.h"
#include "video-maker/MakeView.h"
#include "video-maker/SpanPlayer.h"
#include "video-maker/Marker.h"
#include "video-maker/TransitionPicker.h"
#include "video-maker/VideoCell.h"
#include "video-maker/VideoView.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Records each cell delegate call by name, in call order, so one comparison checks both which
// buttons forwarded and in what order.
struct CellCalls : VideoCellDelegate {
    QStringList log;
    void playVideo(VideoCell*) override { log << "play"; }
    void removeVideo(VideoCell*) override { log << "remove"; }
    void copyVideo(VideoCell*) override { log << "copy"; }
    void cutVideo(VideoCell*) override { log << "cut"; }
    void pasteVideo(VideoCell*) override { log << "paste"; }
};

// Every clip shares one path that is never opened here; only the duration differs between clips.
VideoObjectRef clip(float seconds)
{
    return VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile("/nowhere/clip.mp4"), seconds);
}

// Collects label texts in argument order, so several labels are checked in one comparison.
QStringList texts(std::initializer_list<ui::Label*> labels)
{
    QStringList t;
    for (auto* l : labels)
        t << l->text();
    return t;
}

} // namespace

// A new clip shows the extra range with its default marks; the style button alternates
// between the single point (copy, cut and add point off) and the extra range.
TEST(VideoCell, NewClipsAndTheStyleButton)
{
    VideoCell cell;
    EXPECT_DOUBLE_EQ(VideoCell::height(), 181.0);
    EXPECT_EQ(cell.reuseIdentifier(), "VideoCellId");
    EXPECT_EQ(cell.trimControl()->durationPerPage(), 10);
    EXPECT_EQ(cell.trimControl()->minimumMinute(), 2);
    struct Case {
        float seconds;
        QStringList labels;
    };
    // A 30 s clip shows a default extra range of 0 to 5 s. A 6 s clip shows 0 to 6 s. In both
    // cases the end equals the length, so the range starts at 0.
    for (const Case& c : {Case{30, {"00:00.00", "00:05.00", "00:05.00"}}, Case{6, {"00:00.00", "00:06.00", "00:06.00"}}}) {
        auto v = clip(c.seconds);
        cell.configWithVideo(v);
        ASSERT_EQ(cell.currentVideo(), v);
        EXPECT_TRUE(cell.trimControl()->isShowExtraRangeSelect());
        EXPECT_EQ(cell.trimControl()->length(), c.seconds);
        EXPECT_EQ(cell.controlView()->backgroundColor(), v->colorVideo());
        EXPECT_EQ(texts({cell.lblExtraStart(), cell.lblExtraEnd(), cell.lblExtraLength()}), c.labels);
        EXPECT_FALSE(cell.vExtraRangeTime()->isHidden());
        EXPECT_TRUE(cell.btnCopy()->isEnabled() && cell.btnCut()->isEnabled() && cell.btnAddPointer()->isEnabled());
    }
    auto v = clip(30);
    cell.configWithVideo(v);
    // The first tap stores style 0 on the clip itself, not on the cell. The single point is then
    // shown and the range-only buttons are disabled, while paste stays enabled.
    cell.btnSelectStyle()->tap();
    EXPECT_EQ(v->iSelectStyle(), 0);
    EXPECT_TRUE(cell.trimControl()->isShowSingleSelect());
    EXPECT_FALSE(cell.vSingleTime()->isHidden());
    EXPECT_TRUE(cell.vExtraRangeTime()->isHidden());
    EXPECT_EQ(cell.lblSingle()->text(), "00:02.50");
    EXPECT_FALSE(cell.btnCopy()->isEnabled() || cell.btnCut()->isEnabled() || cell.btnAddPointer()->isEnabled());
    EXPECT_TRUE(cell.btnPaste()->isEnabled());
    EXPECT_EQ(cell.btnSelectStyle()->imageForState(ui::StateNormal), fnd::resourceImage("btnSingleSelect.png"));
    // The second tap stores 2, not 1, so the style values are not consecutive.
    cell.btnSelectStyle()->tap();
    EXPECT_EQ(v->iSelectStyle(), 2);
    EXPECT_TRUE(cell.trimControl()->isShowExtraRangeSelect());
}

// Moving the extra range's end updates the clip's marks and labels at once; a row
// configured again with the clip shows the thumbs and the scroll where they were.
TEST(VideoCell, MarksLiveInTheClip)
{
    VideoCell cell;
    auto v = clip(8);
    cell.configWithVideo(v);
    SARangeSlider* s = cell.trimControl();
    // Slider positions are seconds times widthPerSecond. With a 375-point screen that is 37.5
    // points per second, so 10 s fill the screen width.
    const float wps = s->widthPerSecond();
    EXPECT_FLOAT_EQ(wps, float(fnd::Device::screenSize().width() / 10));
    // The touch starts 2 points inside the end of the 8 s range: 8 × 37.5 − 2 = 298. That hits the
    // End thumb rather than the track.
    ASSERT_EQ(s->partAt(QPointF(8 * wps - 2, 50)), SARangeSlider::Part::End);
    s->touchBegan(QPointF(8 * wps - 2, 50));
    s->touchMoved(QPointF(5 * wps - 2, 50));
    s->touchEnded(QPointF(5 * wps - 2, 50));
    // The finger stops 2 points short of 5 s, yet the end lands on 5 s within 0.01. The thumb
    // therefore moves by the finger's displacement, 3 s × wps, and not to the touch point.
    EXPECT_NEAR(v->endSelect(), 5, 0.01);
    EXPECT_NEAR(v->endX(), 5, 0.01);
    EXPECT_EQ(cell.lblExtraEnd()->text(), "00:05.00");

    auto longer = clip(60);
    longer->setISelectStyle(0);
    cell.configWithVideo(longer);
    // Scrolling writes the offset into the clip, which is why a second cell configured with the
    // same clip starts scrolled to 40.
    s->setContentOffset(40);
    EXPECT_FLOAT_EQ(longer->offsetX(), 40);
    VideoCell other;
    other.configWithVideo(longer);
    EXPECT_DOUBLE_EQ(other.trimControl()->contentOffset(), 40);
    // Reconfiguring with the first clip brings back its 5 s end. The marks live in the clip, and a
    // reused cell keeps none of its own.
    other.configWithVideo(v);
    EXPECT_NEAR(other.trimControl()->endX(), 5, 0.01);
}

// Each button reaches its delegate operation; without a delegate nothing happens.
TEST(VideoCell, ButtonsReachTheDelegate)
{
    VideoCell cell;
    cell.configWithVideo(clip(8));
    // With no delegate set, these taps must do nothing and must not fail.
    for (ui::Button* b : {cell.btnPlay(), cell.btnRemove(), cell.btnCopy(), cell.btnCut(), cell.btnPaste()})
        b->tap();   // no delegate: nothing
    CellCalls calls;
    cell.setDelegate(&calls);
    for (ui::Button* b : {cell.btnPlay(), cell.btnRemove(), cell.btnCopy(), cell.btnCut(), cell.btnPaste()})
        b->tap();
    EXPECT_EQ(calls.log, (QStringList{"play", "remove", "copy", "cut", "paste"}));
    // After disableAction, tapping paste adds nothing, and the log stays at the five earlier
    // entries.
    cell.disableAction();
    cell.btnPaste()->tap();
    EXPECT_EQ(calls.log.size(), 5);
}

namespace {
// Logs the two make actions, in the order they are forwarded.
struct MakeCalls : MakeViewDelegate {
    QStringList log;
    void makeVideo() override { log << "make"; }
    void makeVideoAndAddGif() override { log << "gif"; }
};
} // namespace

// Checks the titles and colours: the highlighted title has alpha 0.4. It also checks that a tap
// made before a delegate is set is dropped rather than recorded later.
TEST(MakeView, ButtonsForwardToTheDelegate)
{
    MakeView view;
    view.resize(320, 400);
    EXPECT_EQ(view.btnMakeVideo()->titleForState(ui::StateNormal), "CREATE VIDEO");
    EXPECT_EQ(view.btnMakeVideoAndAddGif()->titleForState(ui::StateNormal), "CREATE VIDEO & ADD GIF");
    EXPECT_EQ(view.btnMakeVideo()->titleColorForState(ui::StateNormal), QColor(0xd6, 0x45, 0x41));
    EXPECT_EQ(view.btnMakeVideo()->titleColorForState(ui::StateHighlighted).alphaF(), 0.4f);
    EXPECT_EQ(view.backgroundColor(), QColor(0xec, 0xf0, 0xf1));
    view.btnMakeVideo()->tap();   // no delegate
    MakeCalls calls;
    view.setDelegate(&calls);
    view.btnMakeVideo()->tap();
    view.btnMakeVideoAndAddGif()->tap();
    EXPECT_EQ(calls.log, (QStringList{"make", "gif"}));
}

namespace {
// Logs import requests, each added clip and the emptying of the list.
struct PanelCalls : VideoViewDelegate {
    QStringList log;
    void doImportVideo() override { log << "import"; }
    void addNewVideo() override { log << "added"; }
    void removeAllVideo() override { log << "empty"; }
};
} // namespace

// Bars sized by duration with markers centred on the junctions, alternating above and
// below; one clip has no marker and cannot be dragged; durations summing to 0 draw nothing.
TEST(VideoView, TimelineBarsAndMarkers)
{
    VideoView view;
    view.resize(375, 600);
    PanelCalls calls;
    view.setDelegate(&calls);
    // With no clips there are no rows and the add button is shown. Tapping it only asks the
    // delegate to import.
    EXPECT_EQ(view.tableView_numberOfRowsInSection(view.tblListView(), 0), 0);
    EXPECT_FALSE(view.btnAddVideo()->isHidden());
    view.btnAddVideo()->tap();
    EXPECT_EQ(calls.log, QStringList{"import"});

    auto a = clip(4), b = clip(2), c = clip(6);
    view.addVideo(a);
    EXPECT_EQ(view.bars().size(), 1);
    EXPECT_TRUE(view.markers().isEmpty());
    // A single clip cannot be reordered and has no junction, so it has no marker.
    EXPECT_FALSE(view.tableView_canMoveRowAtIndexPath(view.tblListView(), {0, 0}));
    EXPECT_EQ(view.tblListView()->tableHeaderView(), view.timelineView());
    view.addVideo(b);
    view.addVideo(c);
    // Each addVideo reports "added". With three clips the add button is hidden, and the end label
    // shows the 12 s total.
    EXPECT_EQ(calls.log, (QStringList{"import", "added", "added", "added"}));
    EXPECT_TRUE(view.btnAddVideo()->isHidden());
    EXPECT_EQ(view.lblEnd()->text(), "00:12");
    // k is points per second over the 12 s total: (375 − 10) / 12 ≈ 30.42. The junction of a and b
    // at 4 s falls near x 121.7, and the junction of b and c at 6 s near x 182.5.
    const double k = (375.0 - 10) / 12;
    const QList<Marker*> markers = view.markers();
    ASSERT_EQ(markers.size(), 2);
    EXPECT_EQ(markers[0]->video(), a);
    EXPECT_NEAR(markers[0]->geometry().center().x(), 4 * k, 1.0);
    // Markers alternate. The first sits at y 0 with the top image, the second at y 35 with the
    // bottom image.
    EXPECT_EQ(markers[0]->y(), 0);
    EXPECT_EQ(markers[0]->imageForState(ui::StateNormal), fnd::resourceImage("btnChangTransitionTop.png"));
    EXPECT_NEAR(markers[1]->geometry().center().x(), 6 * k, 1.0);
    EXPECT_EQ(markers[1]->y(), 35);
    EXPECT_EQ(markers[1]->imageForState(ui::StateNormal), fnd::resourceImage("btnChangTransitionBottom.png"));
    const QList<ui::View*> bars = view.bars();
    ASSERT_EQ(bars.size(), 3);
    // A bar's width is its clip's duration times k: the 6 s clip gives about 182.5 points.
    EXPECT_NEAR(bars[2]->width(), 6 * k, 1.0);
    EXPECT_EQ(bars[1]->backgroundColor(), b->colorVideo());

    // Two 0 s clips give a 0 s total. Both labels read 00:00, and neither bars nor markers are
    // made.
    VideoView empty;
    empty.addVideo(clip(0));
    empty.addVideo(clip(0));
    EXPECT_EQ(empty.lblEnd()->text(), "00:00");
    EXPECT_EQ(empty.lblStart()->text(), "00:00");
    EXPECT_TRUE(empty.bars().isEmpty() && empty.markers().isEmpty());
}

// Reordering moves the dragged clip (the others close up); an exchange would differ.
TEST(VideoView, ReorderingIsAMove)
{
    VideoView view;
    auto a = clip(3), b = clip(4), c = clip(5);
    for (auto& v : {a, b, c})
        view.addVideo(v);
    // Moving row 0 to row 2 takes a out and appends it: a,b,c becomes b,c,a, whereas a swap would
    // give c,b,a. Moving it back restores a,b,c, and marker 0 again belongs to a.
    view.tableView_moveRowAtIndexPath_toIndexPath(view.tblListView(), {0, 0}, {0, 2});
    EXPECT_EQ(view.arrVideoList(), (std::vector<VideoObjectRef>{b, c, a}));
    view.tableView_moveRowAtIndexPath_toIndexPath(view.tblListView(), {0, 2}, {0, 0});
    EXPECT_EQ(view.arrVideoList(), (std::vector<VideoObjectRef>{a, b, c}));
    EXPECT_EQ(view.markers()[0]->video(), a);
}

// The picker lists every transition in table order; "Done" stores the selected row's
// code ("None" is -1), "Cancel" and a press outside leave the code alone.
TEST(VideoView, TransitionChoice)
{
    ui::View host;
    host.resize(375, 667);
    VideoView view(&host);
    auto a = clip(4), b = clip(4);
    view.addVideo(a);
    view.addVideo(b);
    // 22 types: the first is named Random and the last has code -1. In this test the rows and the
    // stored codes agree for rows 7 and 19, and row 21 gives -1.
    ASSERT_EQ(view.arrTransitionType().size(), 22u);
    EXPECT_EQ(view.arrTransitionType().front().value("name").toString(), "Random");
    EXPECT_EQ(view.arrTransitionType().back().value("type").toInt(), -1);
    EXPECT_EQ(view.transitionPicker()->numberOfRows(), 22);
    EXPECT_EQ(view.transitionPicker()->titles().at(19), "Cross Fade");

    // The picker opens on the row matching the clip's current code, 7.
    a->setITransitionType(7);
    view.markers()[0]->tap();
    TransitionPickerSheet* sheet = view.transitionPickerSheet();
    ASSERT_TRUE(sheet->isShowing());
    EXPECT_EQ(sheet->titleLabel()->text(), "Choose Transition Type");
    EXPECT_EQ(view.transitionPicker()->selectedRow(), 7);
    view.transitionPicker()->selectRow_animated(3, false);
    // Cancel drops the row 3 selection and leaves the code at 7.
    sheet->cancelButton()->tap();
    EXPECT_FALSE(sheet->isShowing());
    EXPECT_EQ(a->iTransitionType(), 7);

    view.markers()[0]->tap();
    view.transitionPicker()->selectRow_animated(21, false);
    // A press outside the sheet also drops the choice of row 21.
    sheet->tapOutside();
    EXPECT_EQ(a->iTransitionType(), 7);

    view.markers()[0]->tap();
    view.transitionPicker()->selectRow_animated(21, false);
    // Done stores row 21's code, -1. Reopening the picker selects row 21 again, so -1 maps back to
    // the last row.
    sheet->doneButton()->tap();
    EXPECT_EQ(a->iTransitionType(), -1);
    view.markers()[0]->tap();
    EXPECT_EQ(view.transitionPicker()->selectedRow(), 21);
    view.transitionPicker()->selectRow_animated(19, false);
    // tapDone stores the choice just as the Done button does.
    sheet->tapDone();
    EXPECT_EQ(a->iTransitionType(), 19);
}

// Removing the last clip empties the header and tells the delegate; the next clip brings
// the timeline back.
TEST(VideoView, RemovingTheLastClip)
{
    VideoView view;
    PanelCalls calls;
    view.setDelegate(&calls);
    auto a = clip(4);
    view.addVideo(a);
    // reloadData makes the table build its cells, so row 0's cell and its remove button exist to
    // be tapped.
    view.tblListView()->reloadData();
    auto* cell = qobject_cast<VideoCell*>(view.tblListView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_NE(cell, nullptr);
    // Removing the only clip adds "empty" after the earlier "added". The header is still set, not
    // cleared to null.
    cell->btnRemove()->tap();
    EXPECT_TRUE(view.arrVideoList().empty());
    EXPECT_EQ(calls.log, (QStringList{"added", "empty"}));
    EXPECT_NE(view.tblListView()->tableHeaderView(), nullptr);
    // Letting pending UI work finish before and after adding shows that the timeline header comes
    // back once things settle.
    settle();
    view.addVideo(clip(5));
    settle();
    ASSERT_NE(view.timelineView(), nullptr);
    EXPECT_EQ(view.tblListView()->tableHeaderView(), view.timelineView());
    EXPECT_EQ(view.lblEnd()->text(), "00:05");
}

// "Screen width" is the device profile's logical window width: 10 s of clip per width on
// a phone (375) and on a tablet (768), in the row's slider and the span player's strip.
TEST(VideoView, TenSecondsPerScreenWidthOnBothProfiles)
{
    struct Case {
        bool tablet;
        float width, side;
    };
    // Phone: width 375 and preview side 375 − 70 = 305. Tablet: width 768 and side 500. The player
    // is side + 10 wide and side + 170 high, for example 315 × 475 on the phone.
    for (const Case& c : {Case{false, 375, 375 - 70}, Case{true, 768, 500}}) {
        // The profile is global and is set back to phone after the loop, so later tests see the
        // default.
        fnd::Device::setTablet(c.tablet);
        VideoCell cell;
        cell.configWithVideo(clip(30));
        EXPECT_FLOAT_EQ(cell.trimControl()->widthPerSecond(), c.width / 10);
        VideoView view;
        EXPECT_EQ(view.timelineView()->width(), int(c.width));
        EXPECT_FLOAT_EQ(view.videoPlayerView()->videoPreviewSize(), c.side);
        EXPECT_EQ(view.videoPlayerView()->size(), QSize(int(c.side) + 10, int(c.side) + 170));
    }
    fnd::Device::setTablet(false);
}
