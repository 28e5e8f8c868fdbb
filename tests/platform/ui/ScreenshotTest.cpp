// Builds a screen of the layer the way the program's screens are built (tabs, a
// navigation bar, a table of files, the progress indicator and an alert), grabs the
// window and checks that it painted. With REELBOX_SCREENSHOT_OUT set, the picture is
// also written there (run under Xvfb with QT_QPA_PLATFORM=xcb for the real thing).
#include <gtest/gtest.h>

#include "platform/ui/AlertView.h"
#include "platform/ui/Controls.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Window.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QSet>

using namespace ui;

namespace {

// A table screen that is its own data source and delegate, giving the test rows with icons,
// subtitles, disclosure indicators and swipe actions to paint.
class FilesScreen : public ViewController, public TableViewDataSource, public TableViewDelegate {
public:
    struct Row {
        QString name, icon, detail;
    };
    // Each icon names an image resource, and a name ending in folder also gets a disclosure
    // indicator.
    QList<Row> rows = {
        {"Video", "filetypes.bundle/file-folder", "2026-12-01 09:12"},
        {"Record", "filetypes.bundle/file-folder", "2026-12-01 09:12"},
        {"Export.mp4", "filetypes.bundle/file-movie", "12.4 MB  2026-12-10 18:40"},
        {"Holiday.zip", "filetypes.bundle/file-zip", "88.1 MB  2026-12-09 11:02"},
        {"VoiceRecorded_1209.m4a", "filetypes.bundle/file-music", "1.2 MB  2026-12-09 08:15"},
        {"Manual.pdf", "filetypes.bundle/file-pdf", "640 KB  2026-11-30 16:20"},
        {"Screen-1201.mp4", "filetypes.bundle/file-movie", "3.8 MB  2026-12-01 10:01"},
        {"Photo.png", "filetypes.bundle/file-image", "2.1 MB  2026-11-28 14:44"},
        {"Comics.rar", "filetypes.bundle/file-rar", "20.0 MB  2026-11-20 19:33"},
    };
    // Set in loadView, and null until the view has been loaded.
    TableView* table = nullptr;

    void loadView() override
    {
        auto* v = new View;
        // Matches the 375×667 size that the screenshot is checked against.
        v->resize(375, 667);
        v->setBackgroundColor(Qt::white);
        table = new TableView(TableViewStyle::Plain, v);
        table->setGeometry(v->rect());
        // The table follows the view's size when the view is resized.
        table->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        table->setRowHeight(56);
        table->setDataSource(this);
        table->setDelegate(this);
        setView(v);
        setTitle("Documents");
        // The Edit button has a null action, so it only paints.
        navigationItem()->setRightBarButtonItem(
            BarButtonItem::initWithBarButtonSystemItem_target_action(BarButtonSystemItem::Edit, this, nullptr));
    }
    int tableView_numberOfRowsInSection(TableView*, int) override { return int(rows.size()); }
    TableViewCell* tableView_cellForRowAtIndexPath(TableView* t, const IndexPath& ip) override
    {
        // Reuses a cell with the identifier File when the table has one; otherwise it makes a
        // subtitle cell to hold the detail line.
        TableViewCell* c = t->dequeueReusableCellWithIdentifier("File");
        if (!c)
            c = new TableViewCell(CellStyle::Subtitle, "File");
        const Row& r = rows[ip.row];
        c->textLabel()->setText(r.name);
        c->detailTextLabel()->setText(r.detail);
        c->detailTextLabel()->setTextColor(QColor(128, 128, 128));
        QImage icon = fnd::resourceImage(r.icon);
        // Icons are drawn at 40×40 with their aspect ratio kept.
        c->imageView()->setImage(icon.scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        c->setAccessoryType(r.icon.endsWith("folder") ? AccessoryType::DisclosureIndicator : AccessoryType::None);
        // Lays the cell out before returning, so its labels and image are already placed when it
        // paints.
        c->layoutSubviews();
        return c;
    }
    // Every row can be edited, which lets the swipe in the test open a row.
    bool tableView_canEditRowAtIndexPath(TableView*, const IndexPath&) override { return true; }
    QList<TableViewRowAction> tableView_editActionsForRowAtIndexPath(TableView*, const IndexPath&) override
    {
        // Three actions with no handlers; Delete is destructive and is given a default-constructed
        // QColor.
        return {{RowActionStyle::Normal, "More", QColor(199, 199, 204), nullptr},
                {RowActionStyle::Normal, "Share", QColor(255, 149, 0), nullptr},
                {RowActionStyle::Destructive, "Delete", QColor(), nullptr}};
    }
};

} // namespace

TEST(Screenshot, NavigationTableHudAndAlertPaint)
{
    Window w;
    auto* tab = new TabBarController;
    QList<ViewController*> navs;
    auto* files = new FilesScreen;
    const QStringList titles{"Start", "Upload", "Task", "Setting"};
    const QStringList icons{"714-camera", "732-cloud-upload", "776-recycle", "740-gear"};
    // Four tabs, each a navigation controller; only the first holds the file screen, and the
    // others hold empty controllers.
    for (int i = 0; i < 4; ++i) {
        ViewController* root = i == 0 ? files : new ViewController;
        auto* nav = new NavigationController(root);
        nav->tabBarItem()->setTitle(titles[i]);
        nav->tabBarItem()->setImage(fnd::resourceImage("tabbar.bundle/" + icons[i]));
        nav->tabBarItem()->setSelectedImage(fnd::resourceImage("tabbar.bundle/" + icons[i] + "-selected"));
        navs << nav;
    }
    // A badge on the third tab puts badge drawing into the picture too.
    navs[2]->tabBarItem()->setBadgeValue("2");
    tab->setViewControllers(navs);
    w.setRootViewController(tab);
    w.makeKeyAndVisible();
    // table is set by loadView, so it is reached only after the window has been shown.
    files->table->reloadData();
    files->table->swipeRowAtIndexPath({0, 3});
    // Added without animation, so it is visible at once for the check and the grab below.
    ProgressHUD* hud = ProgressHUD::showHUDAddedTo_animated(files->view(), false);
    hud->setLabelText("Copying");
    hud->setDetailsLabelText("2 of 5 files");
    hud->setFrame(QRect(37, -40, 300, 300));   // clear of the alert
    AlertView* alert = AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        "Alert", "The file already exists. Replace it?", nullptr, "Cancel", {"Keep Both"});
    alert->show();
    // Runs the event loop for 100 ms so that everything shown is laid out and painted before the
    // grab.
    testsupport::spin(std::chrono::milliseconds(100));

    EXPECT_TRUE(hud->isVisible());
    const QImage shot = w.grab().toImage();
    // Dividing by the device pixel ratio compares the logical size, so screens with a higher pixel
    // density pass too.
    ASSERT_EQ(shot.size() / shot.devicePixelRatio(), QSize(375, 667));
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 3)
        for (int x = 0; x < shot.width(); x += 3)
            colours.insert(shot.pixel(x, y) & 0xF0F0F0);
    EXPECT_GT(colours.size(), 25);
    // The dimmed alert box is in the middle, the bars at the edges.
    EXPECT_NE(shot.pixel(shot.width() / 2, shot.height() / 2), shot.pixel(2, shot.height() / 2));

    const QString out = qEnvironmentVariable("REELBOX_SCREENSHOT_OUT");
    // Without the variable, the picture is still saved, under the test home directory.
    const QString path = out.isEmpty() ? testsupport::home() + "/ui-layer.png" : out;
    // Creates the directory first so the save does not fail for a missing folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    EXPECT_TRUE(shot.save(path));
}

// A name with emoji draws them in colour from the installed emoji font, on this platform
// too (offscreen, and xcb under Xvfb): neither an empty box nor a missing glyph.
TEST(Screenshot, EmojiInNamesDrawInColour)
{
    Window w;
    w.makeKeyAndVisible();
    // Built from UTF-8 bytes so the emoji reach QString unchanged, whatever the source file's
    // encoding.
    const QString name = QString::fromUtf8("\xF0\x9F\x8D\x95 Pizza \xF0\x9F\x8E\x89");
    auto* label = new Label(&w);
    label->setText(name);
    label->setGeometry(10, 10, 300, 30);
    auto* field = new TextField(&w);
    field->setText(name);
    field->setGeometry(10, 60, 300, 30);
    label->show();
    field->show();
    testsupport::settle();
    const QImage shot = w.grab().toImage();
    const qreal dpr = shot.devicePixelRatio();
    // Counts pixels in r whose strongest and weakest channels differ by more than 60, which grey
    // or black text does not reach. r is in logical units, so it is scaled by the device pixel
    // ratio, and bottom()+1 and right()+1 are used because a QRect's edges are inclusive.
    auto colourful = [&](const QRect& r) {
        int n = 0;
        for (int y = int(r.top() * dpr); y < int((r.bottom() + 1) * dpr); ++y)
            for (int x = int(r.left() * dpr); x < int((r.right() + 1) * dpr); ++x) {
                const QColor c = shot.pixelColor(x, y);
                n += std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 60;
            }
        return n;
    };
    // More than 20 such pixels in each widget shows coloured glyphs rather than monochrome boxes.
    EXPECT_GT(colourful(label->geometry()), 20);
    EXPECT_GT(colourful(field->geometry()), 20);
}
