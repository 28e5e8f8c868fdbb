/*
 * Tests for the music picker screen. It lists audio files under Documents with their tags,
 * followed by songs from the folder named by REELBOX_MUSIC_DIR, and hands the rows the user ticked
 * to its delegate on Done. The fixture builds a window with a navigation stack and pushes a fresh
 * picker per test through open(). open() waits for the picker's background listing before the test
 * reads arrTable(). Songs are made on the fly with ffmpeg, so their tags really sit in the files.
 * TearDown dismisses any alerts left over, so the next test starts with none.
 */
#include "audio/MusicPickerButton.h"
#include "audio/MusicPickerTableViewCell.h"
#include "audio/MusicPickerViewController.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Window.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace testsupport;

namespace {

// Records each list of items it is handed, one entry per call, so a test can count the Done
// presses that reached the delegate.
struct Picks : MusicPickerViewControllerDelegate {
    QList<QVariantList> calls;
    void musicPicker_didPickMediaItems(MusicPickerViewController*, const QVariantList& items) override { calls << items; }
};

// A short song; tags given as key=value pairs are written with ffmpeg -metadata.
void song(const QString& path, const QStringList& tags = {})
{
    // Makes the parent folder first, so songs can go into subfolders such as sub/ or .secret/ that
    // do not exist yet.
    QDir().mkpath(QFileInfo(path).path());
    // A half-second 440 Hz sine from the lavfi generator. -map_metadata -1 drops the input's
    // metadata, so only the tags passed here end up in the file and an untagged song really has
    // none.
    QStringList args{"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", "-map_metadata", "-1"};
    for (const QString& t : tags)
        args << "-metadata" << t;
    const QString suffix = QFileInfo(path).suffix().toLower();
    // The encoder follows the extension, compared lowercased, so "Song.M4A" also gets aac.
    args << "-c:a" << (suffix == "mp3" ? "libmp3lame" : "aac");
    if (suffix == "m4a")
        args << "-f" << "ipod";
    args << path;
    // An ASSERT inside a void helper only returns from the helper; the calling test goes on with
    // the failure recorded.
    ASSERT_TRUE(ffmpeg(args).ok()) << path.toStdString();
}

class MusicPickerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fnd::ensureContainer();
        ui::setAnimationsEnabled(false);
        music_ = makeTempDir("Music");
        // The library songs come from this folder, so each test starts with its own empty library.
        qputenv("REELBOX_MUSIC_DIR", music_.toLocal8Bit());
        window_ = std::make_unique<ui::Window>();
        nav_ = ui::NavigationController::initWithRootViewController(new ui::ViewController);
        window_->setRootViewController(nav_);
        window_->makeKeyAndVisible();
    }
    void TearDown() override
    {
        for (auto* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex_animated(0, false);
        window_.reset();
        qunsetenv("REELBOX_MUSIC_DIR");
        settle();
        ui::setAnimationsEnabled(true);
    }
    // Checks the picker's asynchronous contract: the view is loaded when the push returns but the
    // listing is not. Only after runUntil sees isLoaded can arrTable be read.
    MusicPickerViewController* open()
    {
        auto* p = new MusicPickerViewController;
        p->setDelegate(&picks_);
        nav_->pushViewController_animated(p, false);
        // The walk runs off the GUI thread: the screen is up before the list is.
        EXPECT_TRUE(p->isViewLoaded());
        EXPECT_FALSE(p->isLoaded());
        // If the listing never finishes, this expectation fails but the picker is still returned.
        EXPECT_TRUE(runUntil([p] { return p->isLoaded(); }));
        return p;
    }
    QStringList titles(MusicPickerViewController* p)
    {
        QStringList t;
        for (const QVariant& v : p->arrTable())
            t << v.toMap()["title"].toString();
        return t;
    }
    // Returns null, with a failed expectation naming the row, when section 0 has no
    // MusicPickerTableViewCell at that row.
    MusicPickerButton* tick(MusicPickerViewController* p, int row)
    {
        auto* cell = qobject_cast<MusicPickerTableViewCell*>(p->tableView()->cellForRowAtIndexPath({0, row}));
        EXPECT_TRUE(cell) << row;
        return cell ? cell->btnSelected() : nullptr;
    }

    QString music_;
    std::unique_ptr<ui::Window> window_;
    ui::NavigationController* nav_ = nullptr;
    Picks picks_;
};

} // namespace

// The hidden file, the hidden folder, notes.txt and both links are all made here, and none of them
// may show up in the list.
TEST_F(MusicPickerTest, ListsOwnSongsWithTheirTagsThenTheLibraryAndFollowsNoLink)
{
    const QString docs = fnd::documentsPath();
    song(docs + "/a-tagged.mp3", {"title=Morning", "artist=The Band", "album=First"});
    song(docs + "/b-untagged.mp3");
    song(docs + "/sub/Song.M4A", {"title=Evening", "artist=Solo"});
    writeFile(docs + "/notes.txt", "no song");
    song(docs + "/.hidden.mp3");
    song(docs + "/.secret/inside.mp3");
    // Links into a folder outside Documents, to a song and to a folder of songs.
    const QString outside = makeTempDir("outside");
    song(outside + "/private.mp3", {"title=Private"});
    song(outside + "/dir/deep.mp3", {"title=Deep"});
    ASSERT_TRUE(QFile::link(outside + "/private.mp3", docs + "/c-link.mp3"));
    ASSERT_TRUE(QFile::link(outside + "/dir", docs + "/d-linkdir"));
    song(music_ + "/lib.m4a", {"title=Library Song", "artist=Library Artist", "album=Lib"});

    MusicPickerViewController* p = open();
    EXPECT_EQ(p->title(), "Music Library");
    // Own songs come first, here in the order a-, b-, sub/, and the library song comes last. An
    // untagged file is titled by its file name.
    EXPECT_EQ(titles(p), (QStringList{"Morning", "b-untagged.mp3", "Evening", "Library Song"}));
    const QVariantMap tagged = p->arrTable()[0].toMap();
    EXPECT_EQ(tagged["artist"].toString(), "The Band");
    EXPECT_EQ(tagged["album"].toString(), "First");
    EXPECT_EQ(tagged["url"].toUrl(), QUrl::fromLocalFile(docs + "/a-tagged.mp3"));
    const QVariantMap bare = p->arrTable()[1].toMap();
    EXPECT_EQ(bare["artist"].toString(), "Unknown");
    EXPECT_EQ(bare["album"].toString(), "Unknown");
    // Evening has a title and an artist but no album tag, and as an own song it still gets
    // "Unknown".
    EXPECT_EQ(p->arrTable()[2].toMap()["album"].toString(), "Unknown");
    const QVariantMap lib = p->arrTable()[3].toMap();
    EXPECT_EQ(lib["artist"].toString(), "Library Artist");
    // The library song was written with album=Lib, yet its row has no album key: unlike own songs,
    // library rows carry no album, and a missing tag does not become Unknown.
    EXPECT_FALSE(lib.contains("album"));
    EXPECT_EQ(lib["url"].toUrl().scheme(), "musiclib");

    // Row 1 is the untagged song: its file name is the text, and "Unknown" is the detail.
    auto* cell = qobject_cast<MusicPickerTableViewCell*>(p->tableView()->cellForRowAtIndexPath({0, 1}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->textLabel()->text(), "b-untagged.mp3");
    EXPECT_EQ(cell->detailTextLabel()->text(), "Unknown");
    EXPECT_EQ(cell->imageView()->image(), fnd::resourceImage("filetypes.bundle/file-music"));
    EXPECT_EQ(cell->accessoryView(), cell->btnSelected());
    EXPECT_EQ(cell->btnSelected()->size(), QSize(24, 24));   // placed by the cell as its accessory
    EXPECT_EQ(cell->reuseIdentifier(), "MusicPickerTableViewCell");
}

TEST_F(MusicPickerTest, DoneHandsOverTheTicksInTickOrder)
{
    const QString docs = fnd::documentsPath();
    for (const char* name : {"1.mp3", "2.mp3", "3.mp3"})
        song(docs + "/" + name);
    MusicPickerViewController* p = open();
    ASSERT_EQ(p->arrTable().size(), 3);

    // Nothing ticked: only the message.
    p->navigationItem()->rightBarButtonItem()->trigger();
    ui::AlertView* alert = ui::AlertView::topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), "Please select at least one file");
    alert->tapButtonAtIndex(0);
    EXPECT_TRUE(picks_.calls.isEmpty());

    // Trace: row 2 ticked, row 0 ticked, row 1 ticked, row 0 unticked. This leaves rows 2 then 1,
    // and Done must hand them over in that order, not in row order.
    for (int row : {2, 0, 1, 0})
        tick(p, row)->tap();
    EXPECT_TRUE(tick(p, 2)->isSelected());
    EXPECT_FALSE(tick(p, 0)->isSelected());
    // Tapping the row itself changes nothing.
    p->tableView()->tapRowAtIndexPath({0, 0});
    p->navigationItem()->rightBarButtonItem()->trigger();
    ASSERT_EQ(picks_.calls.size(), 1);
    EXPECT_EQ(picks_.calls[0], (QVariantList{p->arrTable()[2], p->arrTable()[1]}));
    // The picker stays where it is: the delegate decides.
    EXPECT_EQ(nav_->topViewController(), p);

    // A reloaded row shows its tick again.
    p->tableView()->reloadData();
    EXPECT_TRUE(tick(p, 1)->isSelected());
    EXPECT_FALSE(tick(p, 0)->isSelected());
}

// The points are in the button's own coordinates, so its position 8,13 does not shift them. The
// hit area reaches about 20 points past each edge: 39 and -19 fall inside, 45 and -21 fall
// outside.
TEST_F(MusicPickerTest, TickBoxAnswersTwentyPointsAroundIt)
{
    MusicPickerButton b;
    b.setGeometry(8, 13, 24, 24);
    struct Case {
        QPoint p;
        bool inside;
    };
    for (const Case& c : {Case{{12, 12}, true}, Case{{24 + 15, 12}, true}, Case{{-19, -19}, true},
                          Case{{24 + 21, 12}, false}, Case{{12, -21}, false}})
        EXPECT_EQ(b.pointInside_withEvent(c.p, nullptr), c.inside) << c.p.x() << "," << c.p.y();
}

// Documents is a link to a disk that is not there: the library's songs are still listed,
// and a message says why no own song is, instead of a list that is silently short.
TEST_F(MusicPickerTest, DocumentsThatCannotBeReadIsToldNotShownAsNoSongs)
{
    const QString docs = fnd::documentsPath();
    const QString aside = docs + ".aside";
    // Moves the real Documents aside and puts a link to a path that does not exist in its place.
    ASSERT_TRUE(QDir().rename(docs, aside));
    struct Restore {
        QString docs, aside;
        // Runs even when an ASSERT below returns early. QFile::remove deletes the link itself, and
        // then the real folder goes back under its name.
        ~Restore()
        {
            QFile::remove(docs);
            QDir().rename(aside, docs);
        }
    } restore{docs, aside};
    ASSERT_TRUE(QFile::link(makeTempDir("disk") + "/unmounted", docs));
    song(music_ + "/lib.m4a", {"title=Library Song"});

    MusicPickerViewController* p = open();
    EXPECT_EQ(titles(p), QStringList{"Library Song"});
    ui::AlertView* alert = ui::AlertView::topAlert();
    ASSERT_TRUE(alert) << "an empty list without a word";
    EXPECT_TRUE(alert->message().startsWith("The songs in Documents could not be listed.")) << alert->message().toStdString();
    // The message carries the system's error text for the missing target.
    EXPECT_TRUE(alert->message().contains("No such file or directory")) << alert->message().toStdString();
}
