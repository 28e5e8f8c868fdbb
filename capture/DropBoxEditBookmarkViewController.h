/*
 * Declares the bookmark editor: a two-row table data source and text-field delegate that writes
 * the name and address typed into the bookmark it was handed.
 */
#pragma once
#include "capture/DropBoxBookmarkObject.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

// Edits one bookmark in place (the list's own object); the list saves it later.
class DropBoxEditBookmarkViewController : public ui::ViewController,
                                          public ui::TableViewDataSource,
                                          public ui::TextFieldDelegate {
    Q_OBJECT
public:
    explicit DropBoxEditBookmarkViewController(QObject* parent = nullptr) : ui::ViewController(parent) {}

    DropBoxBookmarkRef bookmark() const { return bookmark_; }
    // Must be set before the table builds its cells, or both fields stay empty and save does
    // nothing.
    void setBookmark(DropBoxBookmarkRef b) { bookmark_ = std::move(b); }
    ui::TextField* nameTextField() const { return nameTextField_; }
    ui::TextField* urlTextField() const { return urlTextField_; }
    void save();

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    // Row 0 is the name field, row 1 the address field.
    int tableView_numberOfRowsInSection(ui::TableView*, int) override { return 2; }
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override;
    bool textFieldShouldReturn(ui::TextField*) override;

private:
    DropBoxBookmarkRef bookmark_;
    ui::TableView* tableView_ = nullptr;
    ui::TextField* nameTextField_ = nullptr;
    ui::TextField* urlTextField_ = nullptr;
};
