#pragma once
#include "files/ArchiveDataSource.h"
#include "files/CreateArchiveViewControllerDelegate.h"
#include "files/FileItem.h"
#include "files/FileManagerControllerDelegate.h"

#include "platform/ui/Controls.h"
#include "shell/HUDTableViewController.h"

#include <QPointer>

#include <memory>

// "New Archive": one name field; Return zips the items into a new archive in `root`
// under the first free name, tells the delegate and goes back.
class CreateArchiveViewController : public HUDTableViewController, public ui::TextFieldDelegate {
    Q_OBJECT
public:
    static CreateArchiveViewController* initWithRootDir_withListFile(const QString& root, const QList<FileItem>& items);

    const QString& root() const { return root_; }
    void setRoot(const QString& r) { root_ = r; }
    // The delegate is a screen (a QObject) answering either interface or both.
    QObject* delegate() const { return delegate_; }
    void setDelegate(QObject* d) { delegate_ = d; }
    ArchiveDataSource* dataSource() const { return dataSource_.get(); }
    const QList<FileItem>& items() const { return items_; }
    ui::TextField* nameField() const { return field_; }
    bool isWorking() const { return working_; }

    // The archive's file name for what was typed ("" gives "Archive.zip").
    static QString archiveNameFor(const QString& typed);

    int tableView_numberOfRowsInSection(ui::TableView* tv, int section) override;
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip) override;
    bool textFieldShouldReturn(ui::TextField* field) override;

private:
    CreateArchiveViewController() = default;
    QString root_;
    QPointer<QObject> delegate_;
    std::shared_ptr<ArchiveDataSource> dataSource_;
    QList<FileItem> items_;
    QPointer<ui::TextField> field_;
    bool working_ = false;
};
