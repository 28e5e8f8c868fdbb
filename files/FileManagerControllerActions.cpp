// The file manager's actions: new folder, rename, move or copy, delete, cloud downloads
// and uploads, and the play lists.
#include "files/CreateFolderViewController.h"
#include "files/FileManagerController.h"
#include "files/FileManagerNotifications.h"
#include "files/LocalFileDataSource.h"
#include "files/MoveFileViewController.h"
#include "files/RenameFileViewController.h"

#include "files/CloudEntry.h"
#include "files/PlaybackEntry.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/SafeName.h"
#include "platform/net/DownloadCredentials.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Popover.h"

#include <QUrl>

namespace N = FileManagerNotifications;

namespace {

constexpr int kDeleteAlertTag = 500;

QString selectOneText() { return fnd::L(QStringLiteral("Please select at least one file")); }

void postDownload(const QString& fileName, const QString& url, const QString& destination)
{
    fnd::NotificationCenter::defaultCenter().post(
        N::singleFileEvent, {}, {{N::keyFileName, fileName}, {N::keyUrlStr, url}, {N::keyDestination, destination}});
}

// A cloud file: the request's address goes into the link record, its authorisation
// headers stay in memory for the downloader.
void postDownload(const QString& fileName, const QNetworkRequest& request, const QString& destination,
                  QString url = {})
{
    if (url.isEmpty())
        url = request.url().toString(QUrl::FullyEncoded);
    FileManagerController::keepCredentials(url, request);
    postDownload(fileName, url, destination);
}

// Where a downloaded cloud folder lands below Documents. A store that names entries by
// path (the folder's handle is "/Photos/Trip" for a folder named "Trip") keeps that
// path, so a folder taken from a sub-folder lands beside its parents' names; a store of
// opaque handles gives only the folder's own name. Empty when the name is unusable.
QString folderDestination(const QVariantMap& record)
{
    const QString name = record.value(FileRecord::name).toString();
    if (!fnd::isSafeName(name))
        return {};
    const QString handle = record.value(FileRecord::cloudpath).toString();
    if (handle.startsWith(QLatin1Char('/')) && handle.endsWith(QLatin1Char('/') + name)) {
        const QString relative = handle.mid(1);
        if (fnd::isSafeRelativePath(relative))
            return QLatin1Char('/') + relative;
    }
    return QLatin1Char('/') + name;
}

} // namespace

void FileManagerController::showNewFolderView()
{
    auto* form = new CreateFolderViewController;
    form->setDelegate(this);
    auto copy = dataSource_->duplicateDataSource();
    copy->setCurrDir(dataSource_->currDir());
    form->setDataSource(std::move(copy));
    if (auto* nav = navigationController())
        nav->pushViewController_animated(form, true);
}

void FileManagerController::showRenameView(int row)
{
    if (row < 0 || row >= items_.size())
        return;
    const QVariantMap record = items_.at(row).toMap();
    auto* form = RenameFileViewController::initWithPath(record);
    form->setDelegate(this);
    auto copy = dataSource_->duplicateDataSource();
    copy->setCurrDir(record.value(FileRecord::cloudpath).toString());
    form->setDataSource(std::move(copy));
    if (auto* nav = navigationController())
        nav->pushViewController_animated(form, true);
}

void FileManagerController::showMoveView()
{
    QVariantList files, folders;
    buildListItemsToMove([&](const QVariantList& f, const QVariantList& d) {
        files = f;
        folders = d;
    });
    if (files.isEmpty() && folders.isEmpty()) {
        showMessage(selectOneText());
        return;
    }
    QList<FileItem> items;
    for (const QVariant& v : files)
        items << FileItem::fromRecord(v.toMap());
    auto* chooser = MoveFileViewController::initWithRoot_lsFiles_lsFolders(dataSource_->root(), items, folders);
    chooser->setDelegate(this);
    chooser->setDataSource(dataSource_->duplicateDataSource());
    auto* nav = ui::NavigationController::initWithRootViewController(chooser);
    presentViewController_animated_completion(nav, true);
}

void FileManagerController::showDeleteView()
{
    if (!isMarkArray()) {
        showMessage(selectOneText());
        return;
    }
    // "OK" is index 0 as the question has always numbered it, but it is not the alert's
    // cancel button: closing the alert any other way (Escape, a tap outside) answers
    // "Cancel" and deletes nothing.
    auto* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        fnd::L(QStringLiteral("Delete")), fnd::L(QStringLiteral("Do you want to delete files?")), nullptr, QString(),
        {fnd::L(QStringLiteral("OK")), fnd::L(QStringLiteral("Cancel"))});
    alert->setTag(kDeleteAlertTag);
    alert->setCancelButtonIndex(1);
    QPointer<FileManagerController> self(this);
    alert->setDismissHandler([self](ui::AlertView* a, int index) {
        if (self && a->tag() == kDeleteAlertTag)
            self->deleteAlertAnswered(index);
    });
    deleteAlert_ = alert;
    alert->show();
}

void FileManagerController::deleteAlertAnswered(int buttonIndex)
{
    if (buttonIndex == 0) {
        deleteMarked();
        return;
    }
    resetMarkArray();
    tableView_->reloadData();
}

void FileManagerController::deleteMarked()
{
    QVariantList files, folders;
    buildListItemsToMove([&](const QVariantList& f, const QVariantList& d) {
        files = f;
        folders = d;
    });
    const unsigned n = unsigned(files.size() + folders.size());
    if (n == 0) {
        showMessage(selectOneText());
        return;
    }
    displayHUD();
    currentProcess_ = 0;
    changeTextHUD(QStringLiteral("Processed: %1 / %2").arg(0).arg(n));
    QPointer<FileManagerController> self(this);
    auto store = dataSource_;
    // One alert for the batch, with the first cause: a Documents out of reach fails them all.
    auto firstError = std::make_shared<fnd::ErrorRef>();
    for (const QVariant& v : files + folders) {
        store->removeFile_complete(FileItem::fromRecord(v.toMap()), [self, store, n, firstError](fnd::ErrorRef error) {
            if (!self)
                return;
            ++self->currentProcess_;
            self->changeTextHUD(QStringLiteral("Processed: %1 / %2").arg(self->currentProcess_).arg(n));
            if (error && !*firstError) {
                *firstError = error;
                self->showMessage(fnd::L(QStringLiteral("Error delete file")) + QLatin1Char('\n') + error->description);
            }
            if (self->currentProcess_ == n) {
                self->resetMarkArray();
                self->getListFiles();
            }
        });
    }
}

// ---------------------------------------------------------------- cloud downloads

void FileManagerController::downloadFile(int row)
{
    if (row < 0 || row >= items_.size() || !dataSource_->supportsDownloadURLRequest())
        return;
    const QVariantMap record = items_.at(row).toMap();
    if (record.value(FileRecord::isdir).toBool()) {
        const QString destination = folderDestination(record);
        if (destination.isEmpty()) {
            fnd::log(QStringLiteral("download: folder name refused"));
            return;
        }
        downloadFolderContent_from(dataSource_, record.value(FileRecord::cloudpath).toString(), destination);
    } else {
        downloadWithFile(record);
    }
    hiddenDownloadButtons_.insert(row);
    if (auto* cell = tableView_->cellForRowAtIndexPath(ui::IndexPath::forRow_inSection(row, 0)))
        if (cell->accessoryView())
            cell->accessoryView()->hide();
}

void FileManagerController::keepCredentials(const QString& url, const QNetworkRequest& request)
{
    // A pre-authenticated link on another host (Dropbox's temporary link, Graph's download
    // address) needs no header, and the account's must not go there.
    net::HeaderList headers;
    if (net::DownloadCredentials::sameOrigin(request.url(), QUrl(url)))
        for (const QByteArray& name : request.rawHeaderList())
            headers.append({name, request.rawHeader(name)});
    net::DownloadCredentials::put(url, headers);
}

void FileManagerController::downloadWithFile(const QVariantMap& record)
{
    // A title from the service becomes one file name in Documents.
    const QString name = fnd::safeLocalName(record.value(FileRecord::name).toString());
    auto store = dataSource_;
    const bool google = record.value(FileRecord::cloudtype).toString() == FileRecord::typeGoogleDrive;
    const QString what = record.value(google ? FileRecord::downloadurl : FileRecord::cloudpath).toString();
    // Other than Google Drive, the record's download link is fetched; the request authorises it.
    const QString url = google ? QString() : record.value(FileRecord::downloadurl).toString();
    store->makeDownloadURLRequest_complete(what, [store, name, url](const QNetworkRequest& request) {
        postDownload(name, request, QStringLiteral("/"), url);
    });
}

void FileManagerController::downloadFolderContent_from(std::shared_ptr<AbstractFileDataSource> from,
                                                       const QString& handle, const QString& destination)
{
    // Each folder is listed on a store of its own, so several listings may run at once.
    std::shared_ptr<AbstractFileDataSource> store = from->duplicateDataSource();
    store->setCurrDir(handle);
    store->doListFile([store, destination](const QVariantList& records, fnd::ErrorRef error) {
        if (error)
            return;
        for (const QVariant& v : records) {
            const QVariantMap r = v.toMap();
            const QString name = r.value(FileRecord::name).toString();
            // Names from the service become folder and file names below Documents.
            if (!fnd::isSafeName(name)) {
                fnd::log(QStringLiteral("download: an entry with an unusable name was skipped"));
                continue;
            }
            if (r.value(FileRecord::isdir).toBool()) {
                downloadFolderContent_from(store, r.value(FileRecord::cloudpath).toString(),
                                           destination + QLatin1Char('/') + name);
                continue;
            }
            const bool google = r.value(FileRecord::cloudtype).toString() == FileRecord::typeGoogleDrive;
            const QString what = r.value(google ? FileRecord::downloadurl : FileRecord::cloudpath).toString();
            store->makeDownloadURLRequest_complete(what, [store, name, destination](const QNetworkRequest& request) {
                postDownload(name, request, destination);
            });
        }
    });
}

// ---------------------------------------------------------------- upload and play lists

void FileManagerController::showSelectFileUploadView()
{
    auto* cloud = CloudEntry::registered();
    if (!cloud)
        return;
    auto upload = dataSource_->duplicateDataSource();
    upload->setCurrDir(dataSource_->currDir());
    auto* picker = cloud->makeUploadPicker(std::move(upload),
                                           LocalFileDataSource::initWithRoot_withOnlyDir(fnd::documentsPath(), false));
    presentViewController_animated_completion(ui::NavigationController::initWithRootViewController(picker), true);
}

void FileManagerController::showPlaylist(ui::BarButtonItem* sender)
{
    if (auto* playback = PlaybackEntry::registered())
        playback->showPlaylists(this, popover_, sender);
}
