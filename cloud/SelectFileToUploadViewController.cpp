#include "cloud/SelectFileToUploadViewController.h"

#include "files/FileTableViewCell.h"

#include "platform/foundation/Localization.h"
#include "platform/ui/NavigationController.h"
#include "shell/FileUtils.h"

SelectFileToUploadViewController::SelectFileToUploadViewController()
{
    setTitle(fnd::L(QStringLiteral("Select file to upload")));
}

void SelectFileToUploadViewController::loadView()
{
    HUDTableViewController::loadView();
    navigationItem()->setRightBarButtonItem(ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
        ui::BarButtonSystemItem::Done, this, [this](ui::BarButtonItem*) { actionDone(); }));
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
    cell->fillWithRecord(r, dir ? FileUtils::getLogoDir() : FileUtils::getLogoFile(r.value(FileRecord::name).toString()));
    if (dir)
        cell->setAccessoryType(ui::AccessoryType::DisclosureIndicator);
    return cell;
}

void SelectFileToUploadViewController::tableView_didSelectRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip)
{
    tv->deselectRowAtIndexPath_animated(ip, false);
    const QVariantMap r = arrTable().value(ip.row).toMap();
    if (!r.value(FileRecord::isdir).toBool())
        return;
    auto* next = new SelectFileToUploadViewController;
    auto local = dataSource_->duplicateDataSource();
    local->setCurrDir(r.value(FileRecord::cloudpath).toString());
    next->setDataSource(std::move(local));
    auto upload = dataSourceUpload_->duplicateDataSource();
    upload->setCurrDir(dataSourceUpload_->currDir());
    next->setDataSourceUpload(std::move(upload));
    if (auto* nav = navigationController())
        nav->pushViewController_animated(next, true);
}

void SelectFileToUploadViewController::actionDone()
{
    dismissViewControllerAnimated_completion(true);
}
