#pragma once
#include "files/ArchiveDataSource.h"
#include "files/ArchiveViewControllerDelegate.h"
#include "files/SelectFileViewControllerDelegate.h"

#include "platform/ui/AlertView.h"
#include "platform/ui/Bars.h"
#include "platform/ui/WeakRef.h"
#include "shell/HUDTableViewController.h"

#include <QSet>

#include <memory>

// One level of a zip or RAR archive: mark entries, extract them (or everything) beside
// the archive, and append files from Documents to a zip archive. Listing, extraction
// and appending run as jobs under the progress indicator; errors show their cause.
class ArchiveViewController : public HUDTableViewController, public SelectFileViewControllerDelegate {
    Q_OBJECT
public:
    ArchiveViewController() = default;
    ~ArchiveViewController() override;

    ArchiveViewControllerDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(ArchiveViewControllerDelegate* d) { delegate_ = d; }
    ArchiveDataSource* dataSource() const { return dataSource_.get(); }
    void setDataSource(std::unique_ptr<ArchiveDataSource> ds) { dataSource_ = std::move(ds); }
    const QStringList& lsAppend() const { return lsAppend_; }
    ui::TabBar* menuAction() const { return menuAction_; }
    // Background work under way (listing, extraction or appending).
    bool isWorking() const { return working_ > 0; }
    ui::AlertView* extractAllAlert() const { return extractAllAlert_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews();

    void reloadData();
    void resetMarkArray() { marks_.clear(); }
    bool isMarked(int row) const { return marks_.contains(row); }
    void dismissView();
    // Escape is Cancel, except while the archive is read or extracted.
    bool dismissWithEscape() override;
    // The action bar: tag 0 extract, tag 1 append.
    void tabBar_didSelectItem(ui::TabBarItem* item);
    QStringList buildExtractFiles() const;
    void extractfiles(const QStringList& selection);
    void selectFileDidSelected(const QStringList& paths) override;
    // The check button of a row.
    void selectFileExtracts(int row);

    int tableView_numberOfRowsInSection(ui::TableView* tv, int section) override;
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip) override;
    void tableView_didSelectRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip) override;
    QWidget* tableView_viewForHeaderInSection(ui::TableView* tv, int section) override;
    double tableView_heightForHeaderInSection(ui::TableView* tv, int section) override;

private:
    void showAppendPicker();
    void showError(const fnd::ErrorRef& error);

    ui::WeakRef<ArchiveViewControllerDelegate> delegate_;
    std::unique_ptr<ArchiveDataSource> dataSource_;
    QStringList lsAppend_;
    ui::TabBar* menuAction_ = nullptr;
    QList<ui::TabBarItem*> barItems_;
    QSet<int> marks_;
    int working_ = 0;
    QPointer<ui::AlertView> extractAllAlert_;
};
