/*
 * Chooses a destination folder and copies or moves the given files and folders into it. Each
 * chooser lists only the folders of its store's current folder and hides the folders being moved.
 * Picking a row pushes a new chooser whose duplicated store points at the picked folder. Copy and
 * Move issue one store call per entry, all at once, and count completions on the HUD. The last
 * completion, or a failed file copy, closes the whole stack. After that, disMiss marks every
 * chooser closed so that completions arriving later are ignored.
 */
#include "files/MoveFileViewController.h"

#include "files/FileTableViewCell.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/NavigationController.h"
#include "shell/FileUtils.h"
#include "shell/Utils.h"

#include <cerrno>

// The root argument is not used. The chooser has no store until setDataSource is called, and
// viewDidAppear dereferences that store.
MoveFileViewController* MoveFileViewController::initWithRoot_lsFiles_lsFolders(const QString&,
                                                                              const QList<FileItem>& files,
                                                                              const QVariantList& folders)
{
    auto* vc = new MoveFileViewController;
    vc->lsFiles_ = files;
    vc->lsFolders_ = folders;
    return vc;
}

void MoveFileViewController::loadView()
{
    HUDTableViewController::loadView();
    auto* copy = ui::BarButtonItem::initWithTitle_style_target_action(
        fnd::L(QStringLiteral("Copy")), ui::BarButtonItemStyle::Bordered, this, [this](ui::BarButtonItem*) { doCopyFile(); });
    auto* move = ui::BarButtonItem::initWithTitle_style_target_action(
        fnd::L(QStringLiteral("Move")), ui::BarButtonItemStyle::Bordered, this, [this](ui::BarButtonItem*) { doMoveFile(); });
    navigationItem()->setRightBarButtonItems({copy, move});
}

void MoveFileViewController::viewDidLoad()
{
    HUDTableViewController::viewDidLoad();
    // Only a chooser that shows its store's root gets a Cancel button; choosers pushed for
    // sub-folders do not.
    if (dataSource_ && dataSource_->root() == dataSource_->currDir()) {
        navigationItem()->setLeftBarButtonItem(ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
            ui::BarButtonSystemItem::Cancel, this, [this](ui::BarButtonItem*) { disMiss(); }));
    }
}

void MoveFileViewController::viewDidAppear(bool animated)
{
    HUDTableViewController::viewDidAppear(animated);
    // Every appearance, including a return from a pushed chooser, asks the store for folders only
    // and lists again.
    dataSource_->setIsLoadOnlyDir(true);
    getListFiles();
}

void MoveFileViewController::getListFiles()
{
    QPointer<MoveFileViewController> self(this);
    // Each request takes a fresh number, and the completion compares it with listingsAsked_. A
    // result from an earlier listing therefore cannot overwrite a newer one, and the QPointer
    // drops results that arrive after the chooser is gone.
    const quint64 listing = ++listingsAsked_;
    dataSource_->doListFile([self, listing](const QVariantList& records, fnd::ErrorRef error) {
        if (!self || listing != self->listingsAsked_)
            return;
        // A folder that cannot be read is said, not shown as one with no folders in it, and its cause
        // stays in place of the rows once the alert is gone.
        const QString reason = error && error->code != ECANCELED ? error->description : QString();
        if (!reason.isEmpty())
            self->showMessage(reason);
        Utils::showReasonInPlaceOfRows(self->tableView(), reason);
        QVariantList rows;
        for (const QVariant& v : records) {
            const QVariantMap r = v.toMap();
            // A record equal to an entry of lsFolders_ (compared as whole records) is left out, so
            // a folder being moved is never offered as its own destination.
            if (r.value(FileRecord::isdir).toBool() && !self->lsFolders_.contains(r))
                rows << r;
        }
        self->setArrTable(rows);
        // Clears a selection left over from before the reload.
        const ui::IndexPath sel = self->tableView()->indexPathForSelectedRow();
        if (sel.isValid())
            self->tableView()->deselectRowAtIndexPath_animated(sel, false);
        self->tableView()->reloadData();
    });
}

ui::TableViewCell* MoveFileViewController::tableView_cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip)
{
    const QVariantMap r = arrTable().value(ip.row).toMap();
    auto* cell = new FileTableViewCell;
    cell->disableSelect();
    const QString name = r.value(FileRecord::name).toString();
    cell->fillWithRecord(r, r.value(FileRecord::isdir).toBool()
                                ? fnd::resourceImage(QStringLiteral("filetypes.bundle/file-folder2"))
                                : FileUtils::getLogoFile(name));
    cell->setSelectionStyle(ui::CellSelectionStyle::None);
    cell->setAccessoryType(ui::AccessoryType::DisclosureIndicator);
    return cell;
}

void MoveFileViewController::tableView_didSelectRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip)
{
    const QVariantMap r = arrTable().value(ip.row).toMap();
    if (r.isEmpty())
        return;
    // The new chooser carries the same entries and delegate. Its store is a duplicate set to the
    // picked folder's cloudpath, so this chooser's store keeps its own current folder.
    auto* next = initWithRoot_lsFiles_lsFolders(QString(), lsFiles_, lsFolders_);
    next->setDelegate(delegate());
    auto copy = dataSource_->duplicateDataSource();
    copy->setCurrDir(r.value(FileRecord::cloudpath).toString());
    next->setDataSource(std::move(copy));
    if (auto* nav = navigationController())
        nav->pushViewController_animated(next, true);
}

void MoveFileViewController::doCopyFile()
{
    run(false);
}

void MoveFileViewController::doMoveFile()
{
    run(true);
}

void MoveFileViewController::run(bool move)
{
    // n counts every entry, and the stack closes when the processed count reaches it. For example,
    // 2 files and 1 folder give n = 3, so the third completion closes the stack.
    const qint64 n = lsFiles_.size() + lsFolders_.size();
    displayHUD();
    setCurrentProcess(0);
    changeTextHUD(move ? QStringLiteral("Processed: %1 /%2").arg(0).arg(n)
                       : QStringLiteral("Processed: %1 / %2").arg(0).arg(n));
    QPointer<MoveFileViewController> self(this);
    // The completion holds its own shared_ptr to the store, so the store stays alive until the
    // calls finish even if this chooser is destroyed.
    auto store = dataSource_;
    // Read once: every entry goes to the folder shown when Copy or Move was tapped.
    const QString target = store->currDir();
    auto completion = [self, store, n, move](bool folder, fnd::ErrorRef error) {
        // Once disMiss has set closed_, later completions are dropped without being counted.
        if (!self || self->closed_)
            return;
        self->setCurrentProcess(self->currentProcess() + 1);
        self->changeTextHUD(QStringLiteral("Processed: %1 / %2").arg(self->currentProcess()).arg(n));
        // Only a failed file copy shows domain, code and description and closes at once. Failures
        // of moves and folder copies show the description and still count toward n: if one of 3
        // moved entries fails, the stack still closes on the third completion.
        if (error) {
            if (!move && !folder) {
                // A failed file copy ends the whole operation at once.
                self->showMessage(QStringLiteral("%1 %2 (%3)").arg(error->domain).arg(error->code).arg(error->description));
                self->disMiss();
                return;
            }
            self->showMessage(error->description);
        }
        if (qint64(self->currentProcess()) == n)
            self->disMiss();
    };
    // Files are issued before folders, each with its own completion; the order in which they
    // finish is up to the store.
    for (const FileItem& item : lsFiles_) {
        auto done = [completion](fnd::ErrorRef e) { completion(false, e); };
        if (move)
            store->moveFile_toPath_complete(item, target, done);
        else
            store->copyFile_toPath_complete(item, target, done);
    }
    for (const QVariant& v : lsFolders_) {
        auto done = [completion](fnd::ErrorRef e) { completion(true, e); };
        // Folders are kept as records and turned into a FileItem for the store call.
        const FileItem item = FileItem::fromRecord(v.toMap());
        if (move)
            store->moveFolder_toPath_complete(item, target, done);
        else
            store->copyFolder_toPath_complete(item, target, done);
    }
}

bool MoveFileViewController::dismissWithEscape()
{
    // Returning false leaves Escape unhandled while the HUD is up.
    if (isShowingHUD())
        return false;
    disMiss();
    return true;
}

void MoveFileViewController::disMiss()
{
    if (closed_)
        return;
    closed_ = true;
    dismissHUD();
    // The delegate is asked to reload whether or not anything was changed.
    if (auto* d = delegate(); d && d->answersMakeSomethingDidFinishReloadData())
        d->makeSomethingDidFinishReloadData();
    // Every chooser of the stack stops acting on late completions.
    if (auto* nav = navigationController()) {
        for (ui::ViewController* vc : nav->viewControllers())
            if (auto* chooser = qobject_cast<MoveFileViewController*>(vc))
                chooser->closed_ = true;
        // Dismisses the whole navigation stack when there is one; otherwise only this controller.
        nav->dismissViewControllerAnimated_completion(true);
    } else {
        dismissViewControllerAnimated_completion(true);
    }
}
