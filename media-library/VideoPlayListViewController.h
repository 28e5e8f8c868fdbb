#pragma once
#include "platform/ui/AlertView.h"
#include "platform/ui/Popover.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include <QPointer>

// The playlists screen shown in a popover: "Now Playing..." (the hub's list, the playing
// item in blue) and every stored playlist, all reachable however many there are; "+"
// creates a playlist, a swipe deletes one, a tap plays or opens it. Every row is read
// from the hub or the store when the table asks. Main thread.
class VideoPlayListViewController : public ui::ViewController,
                                    public ui::TableViewDataSource,
                                    public ui::TableViewDelegate,
                                    public ui::AlertViewDelegate {
    Q_OBJECT
public:
    explicit VideoPlayListViewController(QObject* parent = nullptr);
    void setPopover(ui::Popover* popover) { popover_ = popover; }
    ui::Popover* popover() const { return popover_; }

    // Shows a new playlists screen in a popover from `sender`, replacing (and releasing)
    // the one held in `slot`; the popover is owned by `owner`.
    static void showInPopover(QObject* owner, QPointer<ui::Popover>& slot, ui::BarButtonItem* sender);

    QSize contentSizeForViewInPopover() const { return QSize(320, 400); }
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void addPlaylist();
    void alertView_clickedButtonAtIndex(ui::AlertView* alert, int index) override;
    void closeWindow();

    int numberOfSectionsInTableView(ui::TableView*) override { return 2; }
    int tableView_numberOfRowsInSection(ui::TableView*, int section) override;
    QString tableView_titleForHeaderInSection(ui::TableView*, int section) override;
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;
    double tableView_heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override { return 40; }
    bool tableView_canEditRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip) override { return ip.section == 1; }
    void tableView_commitEditingStyle_forRowAtIndexPath(ui::TableView* tableView, ui::EditingStyle style,
                                                        const ui::IndexPath& ip) override;
    void tableView_didSelectRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;

    ui::TableView* myTableView() const { return table_; }

private:
    QPointer<ui::Popover> popover_;
    QPointer<ui::TableView> table_;
};

// The items of one playlist: play from a row, delete, and reorder in editing mode; each
// change is stored at once. Main thread.
class VideoPlaylistDetailViewController : public ui::ViewController,
                                          public ui::TableViewDataSource,
                                          public ui::TableViewDelegate {
    Q_OBJECT
public:
    explicit VideoPlaylistDetailViewController(QObject* parent = nullptr);
    void setPopover(ui::Popover* popover) { popover_ = popover; }
    ui::Popover* popover() const { return popover_; }
    void setPlaylist(const QString& title);
    QString playlist() const { return playlist_; }

    QSize contentSizeForViewInPopover() const { return QSize(320, 400); }
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void willEdit();
    void didEdit();

    int tableView_numberOfRowsInSection(ui::TableView*, int) override;
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;
    double tableView_heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override { return 60; }
    bool tableView_canEditRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override { return true; }
    bool tableView_canMoveRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override { return true; }
    void tableView_commitEditingStyle_forRowAtIndexPath(ui::TableView* tableView, ui::EditingStyle style,
                                                        const ui::IndexPath& ip) override;
    void tableView_moveRowAtIndexPath_toIndexPath(ui::TableView*, const ui::IndexPath& from, const ui::IndexPath& to) override;
    void tableView_didSelectRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;

    ui::TableView* myTableView() const { return table_; }

private:
    QPointer<ui::Popover> popover_;
    QPointer<ui::TableView> table_;
    QString playlist_;
};
