/*
 * Lists one folder of a data source with a check button on each row and hands the marked entries'
 * paths to its delegate on Done. Listing answers are matched against a request counter so only the
 * latest one fills the table; marks are kept by row index in marks_ and shown by each cell's
 * button. Tapping a folder pushes a new picker for it with a duplicated data source, and Done pops
 * back to the delegate's screen before reporting.
 */
#include "files/SelectFileViewController.h"

#include "files/FileTableViewCell.h"

#include "platform/foundation/Resources.h"
#include "platform/ui/NavigationController.h"
#include "shell/ButtonHit.h"
#include "shell/FileUtils.h"
#include "shell/Utils.h"

#include <cerrno>

void SelectFileViewController::loadView()
{
    // The Done button is set before the base view is built; its action runs actionDone on this
    // picker.
    navigationItem()->setRightBarButtonItem(ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
        ui::BarButtonSystemItem::Done, this, [this](ui::BarButtonItem*) { actionDone(); }));
    // A title given before the view loads, as a pushed picker gets, is kept.
    if (title().isEmpty())
        setTitle(QStringLiteral("Local files"));
    HUDTableViewController::loadView();
}

void SelectFileViewController::viewDidLoad()
{
    HUDTableViewController::viewDidLoad();
    // Marks are cleared before listing so none refer to rows of an earlier listing.
    resetMarkArray();
    getListFiles();
}

void SelectFileViewController::getListFiles()
{
    QPointer<SelectFileViewController> self(this);
    // Each request gets a new number; an answer carrying 1 after a second request made the counter
    // 2 is dropped.
    const quint64 listing = ++listingsAsked_;
    dataSource_->doListFile([self, listing](const QVariantList& records, fnd::ErrorRef error) {
        if (!self || listing != self->listingsAsked_)
            return;
        // A folder that cannot be read is said, not shown as an empty one, and its cause
        // stays in place of the rows once the alert is gone.
        const QString reason = error && error->code != ECANCELED ? error->description : QString();
        if (!reason.isEmpty())
            self->showMessage(reason);
        // It is called on every answer, with an empty reason when there is none.
        Utils::showReasonInPlaceOfRows(self->tableView(), reason);
        QVariantList rows = records;
        // For each hidden path only the first record with that cloud path is removed.
        for (const QString& path : self->arrDontShow_) {
            for (int i = 0; i < rows.size(); ++i) {
                if (rows.at(i).toMap().value(FileRecord::cloudpath).toString() == path) {
                    rows.removeAt(i);
                    break;
                }
            }
        }
        self->setArrTable(rows);
        // A row left selected from before is cleared without animation before the new rows are
        // drawn.
        const ui::IndexPath sel = self->tableView()->indexPathForSelectedRow();
        if (sel.isValid())
            self->tableView()->deselectRowAtIndexPath_animated(sel, false);
        self->tableView()->reloadData();
    });
}

ui::TableViewCell* SelectFileViewController::tableView_cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip)
{
    const QVariantMap r = arrTable().value(ip.row).toMap();
    auto* cell = new FileTableViewCell;
    auto* check = new ButtonHit;
    check->setImageContentMode(ui::ContentMode::ScaleAspectFit);
    check->setImage_forState(fnd::resourceImage(QStringLiteral("filetypes.bundle/file-uncheck")), ui::StateNormal);
    check->setImage_forState(fnd::resourceImage(QStringLiteral("filetypes.bundle/file-check")), ui::StateSelected);
    // The row is kept in the button's tag so the action can find which row was tapped.
    check->setTag(ip.row);
    check->setSelected(marks_.contains(ip.row));
    check->addTarget_action_forControlEvents(
        this, [this](ui::Control* b) { tapCheck(static_cast<ui::View*>(b)->tag()); }, ui::TouchUpInside);
    cell->setBtnSelected(check);
    const QString name = r.value(FileRecord::name).toString();
    cell->fillWithRecord(r, r.value(FileRecord::isdir).toBool()
                                ? fnd::resourceImage(QStringLiteral("filetypes.bundle/file-folder"))
                                : FileUtils::getLogoFile(name));
    return cell;
}

void SelectFileViewController::tapCheck(int row)
{
    // The new state is the opposite of what marks_ holds, so repeated taps alternate.
    const bool marked = !marks_.contains(row);
    if (marked)
        marks_.insert(row);
    else
        marks_.remove(row);
    // Only a cell the table hands back for the row has its button updated; other rows pick up the
    // mark when their cell is built.
    if (auto* cell = qobject_cast<FileTableViewCell*>(tableView()->cellForRowAtIndexPath(ui::IndexPath::forRow_inSection(row, 0))))
        if (cell->btnSelected())
            cell->btnSelected()->setSelected(marked);
}

void SelectFileViewController::tableView_didSelectRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip)
{
    tv->deselectRowAtIndexPath_animated(ip, false);
    const QVariantMap r = arrTable().value(ip.row).toMap();
    // Tapping a file changes nothing; only the check button marks it.
    if (!r.value(FileRecord::isdir).toBool())
        return;
    // The new picker shares title, delegate and hidden paths, but starts with no marks of its own.
    auto* next = new SelectFileViewController;
    next->setTitle(title());
    next->setDelegate(delegate());
    next->setArrDontShow(arrDontShow_);
    // The copy is pointed at the tapped folder, so this picker's own data source keeps its folder.
    auto copy = dataSource_->duplicateDataSource();
    copy->setCurrDir(r.value(FileRecord::cloudpath).toString());
    next->setDataSource(std::move(copy));
    if (auto* nav = navigationController())
        nav->pushViewController_animated(next, true);
}

void SelectFileViewController::actionDone()
{
    // Rows are sorted so paths come in row order; rows past the end of the table are skipped.
    QList<int> rows = marks_.values();
    std::sort(rows.begin(), rows.end());
    QStringList paths;
    for (int row : rows)
        if (row >= 0 && row < arrTable().size())
            paths << arrTable().at(row).toMap().value(FileRecord::cloudpath).toString();
    auto* d = delegate();
    auto* nav = navigationController();
    // Back to the delegate's screen first, so that what it starts shows over it.
    if (nav) {
        if (auto* back = dynamic_cast<ui::ViewController*>(d))
            nav->popToViewController_animated(back, true);
        else
            nav->popViewControllerAnimated(true);
    }
    // The delegate hears the paths only after the stack has been popped.
    if (d)
        d->selectFileDidSelected(paths);
}
