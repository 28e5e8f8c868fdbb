#pragma once
#include "files/AbstractFileDataSource.h"
#include "shell/HUDTableViewController.h"

#include <memory>

// "Select file to upload": browses the local store; chosen files go into the current
// folder of the cloud store (dataSourceUpload). Done closes it.
//
// The least form the file manager needs: browsing and Done; the upload buttons come
// with the cloud stores.
class SelectFileToUploadViewController : public HUDTableViewController {
    Q_OBJECT
public:
    SelectFileToUploadViewController();

    AbstractFileDataSource* dataSource() const { return dataSource_.get(); }
    void setDataSource(std::unique_ptr<AbstractFileDataSource> ds) { dataSource_ = std::move(ds); }
    AbstractFileDataSource* dataSourceUpload() const { return dataSourceUpload_.get(); }
    void setDataSourceUpload(std::unique_ptr<AbstractFileDataSource> ds) { dataSourceUpload_ = std::move(ds); }

    void loadView() override;
    void viewDidLoad() override;
    void getListFiles();
    void actionDone();

    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip) override;
    void tableView_didSelectRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip) override;

private:
    std::shared_ptr<AbstractFileDataSource> dataSource_;
    std::shared_ptr<AbstractFileDataSource> dataSourceUpload_;
};
