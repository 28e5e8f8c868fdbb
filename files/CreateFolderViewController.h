/*
 * Declares the New Folder form; its owner sets the delegate and the store before pushing it.
 */
#pragma once
#include "files/AbstractFileDataSource.h"
#include "files/FileManagerControllerDelegate.h"

#include "platform/ui/Controls.h"
#include "platform/ui/WeakRef.h"
#include "shell/HUDTableViewController.h"

#include <memory>

// The "New Folder" form: one name field; Return creates the folder in the store's
// current folder and goes back.
class CreateFolderViewController : public HUDTableViewController, public ui::TextFieldDelegate {
    Q_OBJECT
public:
    CreateFolderViewController() = default;

    FileManagerControllerDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(FileManagerControllerDelegate* d) { delegate_ = d; }
    AbstractFileDataSource* dataSource() const { return dataSource_.get(); }
    // The owned store becomes shared, so a pending makePath callback can keep it after the screen
    // is gone.
    void setDataSource(std::unique_ptr<AbstractFileDataSource> ds) { dataSource_ = std::move(ds); }
    ui::TextField* nameField() const { return field_; }

    void viewDidLoad() override;
    int tableView_numberOfRowsInSection(ui::TableView* tv, int section) override;
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip) override;
    bool textFieldShouldReturn(ui::TextField* field) override;

private:
    // Held weakly; the screen does not own its delegate.
    ui::WeakRef<FileManagerControllerDelegate> delegate_;
    std::shared_ptr<AbstractFileDataSource> dataSource_;
    // Filled in by NameForm::nameFieldCell. Being a QPointer, it reads null once the field is
    // destroyed.
    QPointer<ui::TextField> field_;
};
