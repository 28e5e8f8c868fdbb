#pragma once
#include "files/AbstractFileDataSource.h"
#include "shell/HUDTableViewController.h"

#include <memory>

class AbstractCloudUploadFile;

// "Select file to upload": browses the local store (Documents); each row's upload button
// sends the file, or every file under the folder, into the current folder of the cloud
// store (dataSourceUpload). Every file goes on its own copy of the cloud store through the
// upload queue (a bounded number at once) and is announced to the "Task" list with
// "CLOUD_UPLOAD_EVENT". Done closes the picker from any level.
class SelectFileToUploadViewController : public HUDTableViewController {
    Q_OBJECT
public:
    static constexpr int kUploadButtonSize = 40;

    SelectFileToUploadViewController();

    AbstractFileDataSource* dataSource() const { return dataSource_.get(); }
    void setDataSource(std::unique_ptr<AbstractFileDataSource> ds) { dataSource_ = std::move(ds); }
    void setDataSource(std::shared_ptr<AbstractFileDataSource> ds) { dataSource_ = std::move(ds); }
    AbstractFileDataSource* dataSourceUpload() const { return dataSourceUpload_.get(); }
    void setDataSourceUpload(std::unique_ptr<AbstractFileDataSource> ds) { dataSourceUpload_ = std::move(ds); }
    void setDataSourceUpload(std::shared_ptr<AbstractFileDataSource> ds) { dataSourceUpload_ = std::move(ds); }

    void loadView() override;
    void viewDidLoad() override;
    void getListFiles();
    void actionDone();

    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip) override;
    void tableView_didSelectRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip) override;

    // The row's upload button: the file, or every file under the folder.
    void uploadFile(int row);
    // Every file under `folder` (at any depth, files of a folder before its sub-folders)
    // goes into the one destination folder; `local` is the local store it lies in. The
    // folder may be a link (the chosen row stands for what it leads to); links below it
    // are neither entered nor sent.
    void uploadContentFolder_from(const std::shared_ptr<AbstractFileDataSource>& local, const QString& folder);
    // One local file: starts (or queues) its upload and posts "CLOUD_UPLOAD_EVENT".
    void uploadLocalFile(const QString& localPath);
    // The same into a given destination store's current folder.
    static void startUpload(const std::shared_ptr<AbstractFileDataSource>& destination, const QString& localPath);

private:
    std::shared_ptr<AbstractFileDataSource> dataSource_;
    std::shared_ptr<AbstractFileDataSource> dataSourceUpload_;
};
