#pragma once
#include "files/FileManagerControllerDelegate.h"

#include "platform/ui/Controls.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WeakRef.h"

// A stand-alone search over a given list of file records: the search bar sits in the
// navigation bar and the list shows the records whose name contains the text as typed.
class SearchFileViewController : public ui::ViewController,
                                 public ui::TableViewDataSource,
                                 public ui::TableViewDelegate,
                                 public ui::SearchBarDelegate {
    Q_OBJECT
public:
    SearchFileViewController() = default;

    const QVariantList& contentList() const { return contentList_; }
    void setContentList(const QVariantList& list) { contentList_ = list; }
    const QVariantList& filtered() const { return filtered_; }
    ui::TableView* myTableView() const { return myTableView_; }
    ui::SearchBar* searchBar() const { return searchBar_; }
    FileManagerControllerDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(FileManagerControllerDelegate* d) { delegate_ = d; }

    void loadView() override;
    // A check button's action: flips it.
    static void tapCheck(ui::Control* button);

    int tableView_numberOfRowsInSection(ui::TableView* tv, int section) override;
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip) override;
    double tableView_heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override { return 60; }
    void searchBar_textDidChange(ui::SearchBar* bar, const QString& text) override;
    void searchBarSearchButtonClicked(ui::SearchBar* bar) override;

private:
    void filter(const QString& text);
    QVariantList contentList_;
    QVariantList filtered_;
    ui::TableView* myTableView_ = nullptr;
    ui::SearchBar* searchBar_ = nullptr;
    ui::WeakRef<FileManagerControllerDelegate> delegate_;
};
