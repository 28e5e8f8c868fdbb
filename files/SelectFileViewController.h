#pragma once
#include "files/AbstractFileDataSource.h"
#include "files/SelectFileViewControllerDelegate.h"

#include "platform/ui/WeakRef.h"
#include "shell/HUDTableViewController.h"

#include <QSet>

#include <memory>

// "Local files": a folder of a store with a check button per row. Folders open further
// pickers on the same stack; Done hands the marked entries' paths to the delegate and
// returns to its screen.
class SelectFileViewController : public HUDTableViewController {
    Q_OBJECT
public:
    SelectFileViewController() = default;

    SelectFileViewControllerDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(SelectFileViewControllerDelegate* d) { delegate_ = d; }
    AbstractFileDataSource* dataSource() const { return dataSource_.get(); }
    void setDataSource(std::unique_ptr<AbstractFileDataSource> ds) { dataSource_ = std::move(ds); }
    const QStringList& arrDontShow() const { return arrDontShow_; }
    void setArrDontShow(const QStringList& paths) { arrDontShow_ = paths; }

    void loadView() override;
    void viewDidLoad() override;
    void getListFiles();
    void resetMarkArray() { marks_.clear(); }
    bool isMarked(int row) const { return marks_.contains(row); }
    // The check button of a row.
    void tapCheck(int row);
    void actionDone();

    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip) override;
    void tableView_didSelectRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip) override;

private:
    ui::WeakRef<SelectFileViewControllerDelegate> delegate_;
    std::shared_ptr<AbstractFileDataSource> dataSource_;
    QStringList arrDontShow_;
    QSet<int> marks_;
    quint64 listingsAsked_ = 0;   // a result of an older listing is dropped
};
