// The audio clip panel as a user sees it: each row's controls lie inside the room the row
// shows (the reorder handle takes the right edge), and no scroll bar runs down the rows.
#include "audio/AudioCell.h"
#include "audio/AudioObject.h"
#include "audio/AudioView.h"
#include "platform/foundation/Device.h"
#include "platform/ui/Control.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TableView.h"
#include "tests/support/TestSupport.h"

#include <QScrollBar>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

TEST(AudioPanelLayout, RowControlsStayInTheRowAndNoScrollBarCoversThem)
{
    fnd::Device::setScreenSize({375, 667});
    QWidget host;
    host.resize(375, 500);
    auto* panel = new AudioView(&host);
    panel->setGeometry(0, 0, 375, 500);
    host.show();
    // More rows than the panel holds: the list scrolls.
    for (int i = 0; i < 3; ++i)
        panel->addAudio(AudioObject::initAudioWithURL_duration(QUrl::fromLocalFile("/nowhere.m4a"), 10 + i));
    testsupport::settle();

    auto* cell = qobject_cast<AudioCell*>(panel->tblListView()->cellForRowAtIndexPath(ui::IndexPath::forRow_inSection(2, 0)));
    ASSERT_TRUE(cell);
    QWidget* content = cell->contentView();
    // The row's room: its content, less than the panel's width while the handle shows.
    const QRect room(content->mapTo(panel, QPoint(0, 0)), content->size());
    EXPECT_LE(room.right(), panel->rect().right());
    struct Piece {
        const char* what;
        QWidget* w;
    };
    const Piece pieces[] = {
        {"volume slider", cell->volumeSlider()},
        {"volume strip", cell->volumeAndEffectView()},
        {"remove button", cell->btnRemove()},
    };
    for (const Piece& p : pieces) {
        SCOPED_TRACE(p.what);
        const QRect r(p.w->mapTo(panel, QPoint(0, 0)), p.w->size());
        EXPECT_TRUE(room.contains(r)) << r.right() << " beyond " << room.right();
    }
    // The knob at full volume is drawn whole inside the room.
    cell->volumeSlider()->setValue(1);
    const QRect slider(cell->volumeSlider()->mapTo(panel, QPoint(0, 0)), cell->volumeSlider()->size());
    EXPECT_LE(slider.right(), room.right());

    for (QScrollBar* bar : panel->findChildren<QScrollBar*>())
        EXPECT_FALSE(bar->isVisible()) << (bar->orientation() == Qt::Vertical ? "vertical" : "horizontal");
}
