/*
 * Reuses the bookmark screen's table, bars and delegate, replacing its data with the shared
 * history and adding a Trash action. The Done and Edit behaviour comes from the base class through
 * virtual calls.
 */
#pragma once
#include "capture/DropBoxViewBookmarkViewController.h"

// The visited pages, newest first. Swiping a row away changes the list in memory only;
// Trash empties and saves it.
class DropBoxHistoryViewController : public DropBoxViewBookmarkViewController {
    Q_OBJECT
public:
    explicit DropBoxHistoryViewController(QObject* parent = nullptr) : DropBoxViewBookmarkViewController(parent) {}

    void clearButtonAction();
    void moveFromOriginal_toNew(int from, int to);
    // Closes the list without the bookmark save that the base version does first.
    void doneButtonAction() override;

    void viewDidLoad() override;
    int tableView_numberOfRowsInSection(ui::TableView*, int) override;
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override;
    void tableView_didSelectRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override;
    // Every row can be edited and moved, since no "History" row heads this list.
    bool tableView_canEditRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override { return true; }
    bool tableView_canMoveRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override { return true; }
    void tableView_commitEditingStyle_forRowAtIndexPath(ui::TableView*, ui::EditingStyle, const ui::IndexPath&) override;
    void tableView_moveRowAtIndexPath_toIndexPath(ui::TableView*, const ui::IndexPath&, const ui::IndexPath&) override;
};
