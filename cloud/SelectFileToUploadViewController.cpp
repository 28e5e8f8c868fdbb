/*
 * Lets the user pick local files or folders and hands each chosen file to the upload queue, bound
 * for the cloud store's current folder. The listing comes from dataSource_ through doListFile when
 * the view loads. Tapping a row pushes a new picker on a duplicate of the local store, set to that
 * row's path and carrying the same upload destination. A row's upload button hides itself and
 * passes its row index to uploadFile. A file goes straight to startUpload; a folder is first
 * walked on a background job, and its files then go one by one to startUpload, each on its own
 * duplicate of the destination store and announced with cloudUploadEvent.
 */
#include "cloud/SelectFileToUploadViewController.h"

#include "cloud/AbstractCloudUploadFile.h"
#include "cloud/CloudNotifications.h"
#include "cloud/CloudUploadQueue.h"
#include "files/FileTableViewCell.h"
#include "files/LocalFileDataSource.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/NavigationController.h"
#include "shell/ButtonHit.h"
#include "shell/FileUtils.h"

#include <QFileInfo>
#include <QPointer>

#include <cerrno>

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
    // Without a local store nothing is listed, and the table keeps whatever it held before.
    if (!dataSource_)
        return;
    // The listing answers later, so the guard lets a picker closed in the meantime drop the
    // answer; the captured store keeps the data source alive until the callback has run.
    QPointer<SelectFileToUploadViewController> self(this);
    auto store = dataSource_;
    store->doListFile([self, store](const QVariantList& records, fnd::ErrorRef error) {
        if (!self)
            return;
        // An empty list must not pass for an empty Documents that cannot be reached.
        if (error && error->code != ECANCELED)
            self->showMessage(error->description);
        // Whatever records came with an error are still shown; only a cancelled listing
        // (ECANCELED) shows no message.
        self->setArrTable(records);
        // The selection is cleared before the reload so that no old row index stays selected over
        // a different record.
        const ui::IndexPath selected = self->tableView()->indexPathForSelectedRow();
        if (selected.row >= 0)
            self->tableView()->deselectRowAtIndexPath_animated(selected, false);
        self->tableView()->reloadData();
    });
}

ui::TableViewCell* SelectFileToUploadViewController::tableView_cellForRowAtIndexPath(ui::TableView*,
                                                                                    const ui::IndexPath& ip)
{
    // value() gives an empty map for a row out of range, so a cell is still built, with empty
    // fields.
    const QVariantMap r = arrTable().value(ip.row).toMap();
    auto* cell = new FileTableViewCell;
    cell->disableSelect();
    const bool dir = r.value(FileRecord::isdir).toBool();
    cell->fillWithRecord(r, dir ? fnd::resourceImage(QStringLiteral("filetypes.bundle/file-folder2"))
                                : FileUtils::getLogoFile(r.value(FileRecord::name).toString()));
    // The tag carries the row index that uploadFile reads back; it is fixed when the cell is made,
    // so it refers to the list as of this reload.
    auto* button = ButtonHit::initWithFrame(QRect(0, 0, kUploadButtonSize, kUploadButtonSize));
    button->setImage_forState(fnd::resourceImage(QStringLiteral("filemanager.bundle/upload")), ui::StateNormal);
    button->setTag(ip.row);
    button->setAccessibleName(fnd::L(QStringLiteral("Upload")));
    button->addTarget_action_forControlEvents(
        this,
        [this](ui::Control* c) {
            // Hiding the button keeps repeated taps from sending one row twice; the button shows
            // again only when a new cell is built for the row.
            c->setHidden(true);
            uploadFile(c->tag());
        },
        ui::TouchUpInside);
    cell->setAccessoryView(button);
    return cell;
}

void SelectFileToUploadViewController::tableView_didSelectRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip)
{
    // Every tapped row, file or folder, pushes a new level whose current directory is that row's
    // cloudpath. The level lists through its own duplicate of the local store but shares the same
    // upload destination pointer.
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
    // A row out of range gives an empty map, and nothing is sent.
    const QVariantMap r = arrTable().value(row).toMap();
    if (r.isEmpty())
        return;
    const QString path = r.value(FileRecord::cloudpath).toString();
    // A folder is walked through dataSource_, which uploadContentFolder_from accepts only when it
    // is a LocalFileDataSource.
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
    // The destination never sends anything itself. Each upload gets a fresh duplicate pointed at
    // the destination's current directory, so several uploads do not share one store object.
    std::shared_ptr<AbstractFileDataSource> copy = destination->duplicateDataSource();
    copy->setCurrDir(destination->currDir());
    // A store that is not also an AbstractCloudUploadFile cannot take uploads, so the file is
    // logged and dropped.
    auto* sender = dynamic_cast<AbstractCloudUploadFile*>(copy.get());
    if (!sender) {
        fnd::log(QStringLiteral("upload: this store takes no uploads"));
        return;
    }
    // The upload side shares the copy's ownership.
    std::shared_ptr<AbstractCloudUploadFile> store(copy, sender);
    // The aliasing pointer addresses the upload base while keeping the whole duplicate alive for
    // as long as the queue holds it; the event carries the returned job and the local path.
    std::shared_ptr<fnd::Job> upload = CloudUploadQueue::shared().enqueue(store, localPath);
    fnd::NotificationCenter::defaultCenter().post(
        cloud::cloudUploadEvent,
        QVariantMap{{QStringLiteral("job"), QVariant::fromValue(upload)},
                    {QStringLiteral("localFile"), localPath}});
}

void SelectFileToUploadViewController::uploadContentFolder_from(const std::shared_ptr<AbstractFileDataSource>& local,
                                                                const QString& folder)
{
    // Only a local store is walked, because the walk reads the file system directly through
    // LocalFileDataSource::filesBelow; any other store makes this call do nothing.
    if (!dynamic_cast<LocalFileDataSource*>(local.get()))
        return;
    // The tree is walked on the pool; the uploads start in its order once it is known. A
    // link below the chosen folder is neither entered nor sent (links that lead back up
    // would never end, and others lead out of the folder, even off the machine). The job
    // keeps itself alive, so closing the picker does not stop it.
    // A folder gone since the listing (or a Documents out of reach) is said, not walked as
    // an empty one.
    auto files = std::make_shared<QStringList>();
    // The job body fills files on the pool and the end handler reads it afterwards; the shared
    // pointer keeps the list alive for both.
    auto job = fnd::Job::create(QStringLiteral("files"), [folder, files](fnd::JobContext& ctx) -> fnd::ErrorRef {
        // This is checked first, so an unreachable Documents gives its own error rather than the
        // missing-folder one.
        if (fnd::ErrorRef e = fnd::documentsUnreachable(folder))
            return e;
        if (!fnd::files::leadsToDirectory(folder))
            return fnd::makeError(QStringLiteral("NSPOSIXErrorDomain"), ENOENT,
                                  QStringLiteral("The folder “%1” is no longer there.").arg(QFileInfo(folder).fileName()));
        // The context's token is handed to the walk so that the job can stop it part way.
        return LocalFileDataSource::filesBelow(folder, ctx.token(), files.get());
    });
    job->setName(QStringLiteral("the files to upload from %1").arg(QFileInfo(folder).fileName()));
    QPointer<SelectFileToUploadViewController> self(this);
    // dataSourceUpload_ is captured by value, so the uploads still reach that destination after
    // the picker is gone; only the error message needs the picker.
    job->onEnd(nullptr, [self, files, destination = dataSourceUpload_](const fnd::Job& j) {
        if (j.state() == fnd::Job::State::Failed && self)
            self->showMessage(j.error()->description);
        // A walk that failed or was cancelled sends nothing, so a partial list never turns into a
        // partial upload.
        if (j.state() != fnd::Job::State::Succeeded)
            return;
        for (const QString& f : *files)
            startUpload(destination, f);
    });
    job->start();
}
