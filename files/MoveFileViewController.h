#pragma once
#include "files/AbstractFileDataSource.h"
#include "files/FileManagerControllerDelegate.h"

#include "platform/ui/WeakRef.h"
#include "shell/HUDTableViewController.h"

#include <memory>

// Chooses a destination folder of a store and copies or moves the given entries into
// it. Folders open further choosers on the same stack; "Copy" and "Move" act on the
// folder shown. The entries being moved never appear as destinations.
class MoveFileViewController : public HUDTableViewController {
    Q_OBJECT
public:
    static MoveFileViewController* initWithRoot_lsFiles_lsFolders(const QString& root, const QList<FileItem>& files,
                                                                  const QVariantList& folders);

    FileManagerControllerDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(FileManagerControllerDelegate* d) { delegate_ = d; }
    AbstractFileDataSource* dataSource() const { return dataSource_.get(); }
    void setDataSource(std::unique_ptr<AbstractFileDataSource> ds) { dataSource_ = std::move(ds); }
    const QList<FileItem>& lsFiles() const { return lsFiles_; }
    const QVariantList& lsFolders() const { return lsFolders_; }
    bool isClosed() const { return closed_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void getListFiles();
    void doCopyFile();
    void doMoveFile();
    // Tells the delegate and closes the chooser stack; only the first call does anything.
    void disMiss();
    // Escape is Cancel, except while a copy or move is under way.
    bool dismissWithEscape() override;

    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip) override;
    void tableView_didSelectRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip) override;

private:
    MoveFileViewController() = default;
    void run(bool move);

    ui::WeakRef<FileManagerControllerDelegate> delegate_;
    std::shared_ptr<AbstractFileDataSource> dataSource_;
    QList<FileItem> lsFiles_;
    QVariantList lsFolders_;
    bool closed_ = false;
    quint64 listingsAsked_ = 0;   // a result of an older listing is dropped
};
