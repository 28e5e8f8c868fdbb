#pragma once
#include "files/AbstractFileDataSource.h"
#include "files/FileManagerControllerDelegate.h"

#include "platform/ui/Controls.h"
#include "platform/ui/WeakRef.h"
#include "shell/HUDTableViewController.h"

#include <QVariantMap>

#include <memory>

// The "Rename" form: a name field and, for files, an extension field. Each field's value
// is taken when Return is pressed in it; the entry is then renamed in its folder.
class RenameFileViewController : public HUDTableViewController, public ui::TextFieldDelegate {
    Q_OBJECT
public:
    static RenameFileViewController* initWithPath(const QVariantMap& record);

    const QVariantMap& oldFile() const { return oldFile_; }
    FileManagerControllerDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(FileManagerControllerDelegate* d) { delegate_ = d; }
    AbstractFileDataSource* dataSource() const { return dataSource_.get(); }
    void setDataSource(std::unique_ptr<AbstractFileDataSource> ds) { dataSource_ = std::move(ds); }
    QString name() const { return name_; }
    QString ext() const { return ext_; }
    ui::TextField* nameField() const { return nameField_; }
    ui::TextField* extField() const { return extField_; }
    bool isFolder() const;

    int tableView_numberOfRowsInSection(ui::TableView* tv, int section) override;
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip) override;
    bool textFieldShouldReturn(ui::TextField* field) override;
    // The name part comes up selected, so typing replaces it.
    void textFieldDidBeginEditing(ui::TextField* field) override;

    // The new name from the two parts (no trailing dot for an empty extension).
    static QString composeName(const QString& name, const QString& ext, bool folder);

private:
    RenameFileViewController() = default;
    QVariantMap oldFile_;
    ui::WeakRef<FileManagerControllerDelegate> delegate_;
    std::shared_ptr<AbstractFileDataSource> dataSource_;
    QString name_, ext_;
    QPointer<ui::TextField> nameField_, extField_;
    bool nameSelected_ = false;
};
