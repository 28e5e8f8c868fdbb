#include "cloud/SelectFileToUploadViewController.h"

#include "cloud/AbstractCloudUploadFile.h"
#include "cloud/CloudNotifications.h"
#include "cloud/CloudUploadQueue.h"
#include "files/FileTableViewCell.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/NavigationController.h"
#include "shell/ButtonHit.h"
#include "shell/FileUtils.h"

#include <QPointer>

SelectFileToUploadViewController::SelectFileToUploadViewController()
{
    setTitle(fnd::L(QStringLiteral("Select file to upload")));
}

void SelectFileToUploadViewController::loadView()
{
    navigationItem()->setRightBarButtonItem(ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
        ui::BarButtonSystemItem::Done, this, [this](ui::BarButtonItem*) { actionDone(); }));
    HUDTableViewController::loadView();
}

void SelectFileToUploadViewController::viewDidLoad()
{
    HUDTableViewController::viewDidLoad();
    getListFiles();
}

void SelectFileToUploadViewController::getListFiles()
{
    if (!dataSource_)
        return;
    QPointer<SelectFileToUploadViewController> self(this);
    auto store = dataSource_;
    store->doListFile([self, store](const QVariantList& records, fnd::ErrorRef) {
        if (!self)
            return;
        self->setArrTable(records);
        const ui::IndexPath selected = self->tableView()->indexPathForSelectedRow();
        if (selected.row >= 0)
            self->tableView()->deselectRowAtIndexPath_animated(selected, false);
        self->tableView()->reloadData();
    });
}

ui::TableViewCell* SelectFileToUploadViewController::tableView_cellForRowAtIndexPath(ui::TableView*,
                                                                                    const ui::IndexPath& ip)
{
    const QVariantMap r = arrTable().value(ip.row).toMap();
    auto* cell = new FileTableViewCell;
    cell->disableSelect();
    const bool dir = r.value(FileRecord::isdir).toBool();
    cell->fillWithRecord(r, dir ? fnd::resourceImage(QStringLiteral("filetypes.bundle/file-folder2"))
                                : FileUtils::getLogoFile(r.value(FileRecord::name).toString()));
    auto* button = ButtonHit::initWithFrame(QRect(0, 0, kUploadButtonSize, kUploadButtonSize));
    button->setImage_forState(fnd::resourceImage(QStringLiteral("filemanager.bundle/upload")), ui::StateNormal);
    button->setTag(ip.row);
    button->setAccessibleName(fnd::L(QStringLiteral("Upload")));
    button->addTarget_action_forControlEvents(
        this,
        [this](ui::Control* c) {
            c->setHidden(true);
            uploadFile(c->tag());
        },
        ui::TouchUpInside);
    cell->setAccessoryView(button);
    return cell;
}

void SelectFileToUploadViewController::tableView_didSelectRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip)
{
    tv->deselectRowAtIndexPath_animated(ip, false);
    const QVariantMap r = arrTable().value(ip.row).toMap();
    if (!dataSource_)
        return;
    auto* next = new SelectFileToUploadViewController;
    auto local = dataSource_->duplicateDataSource();
    local->setCurrDir(r.value(FileRecord::cloudpath).toString());
    next->setDataSource(std::move(local));
    next->setDataSourceUpload(dataSourceUpload_);
    if (auto* nav = navigationController())
        nav->pushViewController_animated(next, true);
}

void SelectFileToUploadViewController::actionDone()
{
    dismissViewControllerAnimated_completion(true);
}

void SelectFileToUploadViewController::uploadFile(int row)
{
    const QVariantMap r = arrTable().value(row).toMap();
    if (r.isEmpty())
        return;
    const QString path = r.value(FileRecord::cloudpath).toString();
    if (r.value(FileRecord::isdir).toBool())
        uploadContentFolder_from(dataSource_, path);
    else
        uploadLocalFile(path);
}

void SelectFileToUploadViewController::uploadLocalFile(const QString& localPath)
{
    startUpload(dataSourceUpload_, localPath);
}

void SelectFileToUploadViewController::startUpload(const std::shared_ptr<AbstractFileDataSource>& destination,
                                                   const QString& localPath)
{
    if (!destination)
        return;
    std::shared_ptr<AbstractFileDataSource> copy = destination->duplicateDataSource();
    copy->setCurrDir(destination->currDir());
    auto* sender = dynamic_cast<AbstractCloudUploadFile*>(copy.get());
    if (!sender) {
        fnd::log(QStringLiteral("upload: this store takes no uploads"));
        return;
    }
    // The upload side shares the copy's ownership.
    std::shared_ptr<AbstractCloudUploadFile> store(copy, sender);
    std::shared_ptr<fnd::Job> upload = CloudUploadQueue::shared().enqueue(store, localPath);
    fnd::NotificationCenter::defaultCenter().post(
        cloud::cloudUploadEvent,
        QVariantMap{{QStringLiteral("job"), QVariant::fromValue(upload)},
                    {QStringLiteral("localFile"), localPath}});
}

namespace {

// Walks a local folder tree one listing at a time, so the uploads start in the order of
// the tree: a folder's files, then each of its sub-folders in turn. The walk keeps itself
// alive through its listing, so closing the picker does not stop it.
struct FolderWalk : std::enable_shared_from_this<FolderWalk> {
    std::shared_ptr<AbstractFileDataSource> local;
    std::shared_ptr<AbstractFileDataSource> destination;
    QStringList pending;   // folders still to list; the next is at the back
    std::shared_ptr<AbstractFileDataSource> lister;

    void next()
    {
        lister.reset();   // its listing has ended
        if (pending.isEmpty())
            return;
        const QString folder = pending.takeLast();
        lister = local->duplicateDataSource();
        lister->setCurrDir(folder);
        auto self = shared_from_this();
        lister->doListFile([self, folder](const QVariantList& records, fnd::ErrorRef) {
            QStringList subFolders;
            for (const QVariant& v : records) {
                const QVariantMap r = v.toMap();
                const QString name = r.value(FileRecord::name).toString();
                if (r.value(FileRecord::isdir).toBool())
                    subFolders << folder + QLatin1Char('/') + name;
                else
                    SelectFileToUploadViewController::startUpload(self->destination,
                                                                  r.value(FileRecord::cloudpath).toString());
            }
            for (auto it = subFolders.crbegin(); it != subFolders.crend(); ++it)
                self->pending << *it;
            // The next listing starts on a later turn, once this store has let its own go.
            fnd::mainAsync([self] { self->next(); });
        });
    }
};

} // namespace

void SelectFileToUploadViewController::uploadContentFolder_from(const std::shared_ptr<AbstractFileDataSource>& local,
                                                                const QString& folder)
{
    if (!local)
        return;
    auto walk = std::make_shared<FolderWalk>();
    walk->local = local;
    walk->destination = dataSourceUpload_;
    walk->pending << folder;
    walk->next();
}
