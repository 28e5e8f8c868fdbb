/*
 * Shows one folder level of an archive as a checkable table and runs extract and append jobs on it
 * through the data source. The data source lists the level at its currPath asynchronously; each
 * row is a record map, and marks_ holds the checked row indexes that become the extract selection
 * as archive paths. Opening a folder pushes a new controller with a duplicated data source one
 * level deeper. Each async call raises working_ before it starts and its callback lowers it, and
 * every callback goes through a QPointer so a closed screen ignores late results.
 */
#include "files/ArchiveViewController.h"

#include "files/ArchiveTableViewCell.h"
#include "files/LocalFileDataSource.h"
#include "files/SelectFileViewController.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/NavigationController.h"
#include "shell/ButtonHit.h"
#include "shell/FileUtils.h"
#include "shell/NSString.h"

#include <QFileInfo>

#include <algorithm>

namespace {

// The action bar's height; the table is moved down 50 under it in viewDidLoad.
constexpr int kBarHeight = 49;

QString joinPath(const QString& base, const QString& name)
{
    // An empty base is the archive's top level, so "a" stays "a" there and becomes "dir/a" inside
    // "dir".
    return base.isEmpty() ? name : base + QLatin1Char('/') + name;
}

} // namespace

ArchiveViewController::~ArchiveViewController() = default;

void ArchiveViewController::loadView()
{
    if (auto* nav = navigationController())
        nav->navigationBar()->setTranslucent(false);
    HUDTableViewController::loadView();
    tableView()->setBackgroundColor(QColor::fromRgbF(0.922, 0.922, 0.922));
}

void ArchiveViewController::viewDidLoad()
{
    HUDTableViewController::viewDidLoad();
    auto* extract = ui::TabBarItem::initWithTitle_image_selectedImage(
        fnd::L(QStringLiteral("Extract")), fnd::resourceImage(QStringLiteral("archive.bundle/extract")), QImage());
    extract->setTag(0);
    extract->setParent(this);
    auto* append = ui::TabBarItem::initWithTitle_image_selectedImage(
        fnd::L(QStringLiteral("Append")), fnd::resourceImage(QStringLiteral("archive.bundle/append")), QImage());
    append->setTag(1);
    append->setParent(this);
    menuAction_ = new ui::TabBar(view());
    menuAction_->setGeometry(0, 0, view()->width(), kBarHeight);
    // Append is offered only at the top level of a zip archive; other archives and nested levels
    // get Extract alone.
    const bool zipTop = NSString::isZip(dataSource_->root()) && dataSource_->currPath().isEmpty();
    barItems_ = zipTop ? QList<ui::TabBarItem*>{extract, append} : QList<ui::TabBarItem*>{extract};
    menuAction_->setItems(barItems_);
    connect(menuAction_, &ui::TabBar::itemTapped, this, [this](int i) {
        // Clearing the selection lets the same item be tapped again; value() gives null for an
        // unknown index, which tabBar_didSelectItem ignores.
        menuAction_->setSelectedIndex(-1);
        tabBar_didSelectItem(barItems_.value(i));
    });
    menuAction_->show();

    QRect r = tableView()->geometry();
    r.translate(0, 50);
    tableView()->setGeometry(r);

    setTitle(QFileInfo(dataSource_->root()).fileName());
    navigationItem()->setLeftBarButtonItem(ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
        ui::BarButtonSystemItem::Cancel, this, [this](ui::BarButtonItem*) { dismissView(); }));
    reloadData();
}

void ArchiveViewController::viewDidLayoutSubviews()
{
    if (menuAction_)
        menuAction_->setGeometry(0, 0, view()->width(), kBarHeight);
}

QWidget* ArchiveViewController::tableView_viewForHeaderInSection(ui::TableView* tv, int)
{
    // A blank transparent spacer; its height is the one given by
    // tableView_heightForHeaderInSection.
    auto* v = new ui::View;
    v->resize(tv->width(), 50);
    v->setBackgroundColor(Qt::transparent);
    return v;
}

double ArchiveViewController::tableView_heightForHeaderInSection(ui::TableView*, int)
{
    return 50;
}

// Shows the domain alone when the description is empty or equal to it, else domain and description
// on two lines.
void ArchiveViewController::showError(const fnd::ErrorRef& error)
{
    // The domain the screens have always shown, then the cause in words.
    const QString message = error->description.isEmpty() || error->description == error->domain
                                ? error->domain
                                : error->domain + QLatin1Char('\n') + error->description;
    auto* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        fnd::L(QStringLiteral("Error")), message, nullptr, fnd::L(QStringLiteral("OK")), {});
    alert->show();
}

void ArchiveViewController::reloadData()
{
    // The HUD is dismissed then shown again so a reload restarts it, and marks are cleared because
    // they are row indexes into the list being replaced.
    dismissHUD();
    displayHUD();
    resetMarkArray();
    QPointer<ArchiveViewController> self(this);
    ++working_;
    dataSource_->doNavigateToPath_complete(dataSource_->currPath(), [self](const QVariantList& records, fnd::ErrorRef error) {
        if (!self)
            return;
        --self->working_;
        self->dismissHUD();
        if (error) {
            self->showError(error);
            return;
        }
        self->setArrTable(records);
        self->tableView()->reloadData();
    });
}

int ArchiveViewController::tableView_numberOfRowsInSection(ui::TableView*, int)
{
    return int(arrTable().size());
}

ui::TableViewCell* ArchiveViewController::tableView_cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip)
{
    // value() on an out-of-range row gives an empty map, so such a row shows blank.
    const QVariantMap r = arrTable().value(ip.row).toMap();
    auto* cell = new ArchiveTableViewCell;
    // The row travels in the button's tag so the shared handler knows which row was toggled; the
    // check state comes from marks_.
    cell->btnSelected()->setTag(ip.row);
    cell->btnSelected()->setSelected(marks_.contains(ip.row));
    cell->btnSelected()->addTarget_action_forControlEvents(
        this, [this](ui::Control* b) { selectFileExtracts(static_cast<ui::View*>(b)->tag()); }, ui::TouchUpInside);
    const QString name = r.value(FileRecord::name).toString();
    if (r.value(FileRecord::isdir).toBool()) {
        cell->iconView()->setImage(fnd::resourceImage(QStringLiteral("filetypes.bundle/file-folder2")));
        // For a folder the size field holds an item count, shown as, for example, "3 Items".
        cell->lbFileInfo()->setText(
            QStringLiteral("%1 %2").arg(r.value(FileRecord::size).toLongLong()).arg(fnd::L(QStringLiteral("Items"))));
    } else {
        cell->iconView()->setImage(FileUtils::getLogoFile(name));
        cell->lbFileInfo()->setText(FileUtils::fileSizeFormated(r.value(FileRecord::size).toLongLong()));
    }
    cell->lbFileName()->setText(name);
    return cell;
}

void ArchiveViewController::selectFileExtracts(int row)
{
    const bool marked = !marks_.contains(row);
    if (marked)
        marks_.insert(row);
    else
        marks_.remove(row);
    // cellForRowAtIndexPath yields no cell for a row off screen; then only marks_ changes, and the
    // next cell built for that row reads it.
    if (auto* cell = qobject_cast<ArchiveTableViewCell*>(tableView()->cellForRowAtIndexPath(ui::IndexPath::forRow_inSection(row, 0))))
        cell->btnSelected()->setSelected(marked);
}

void ArchiveViewController::tableView_didSelectRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip)
{
    tv->deselectRowAtIndexPath_animated(ip, false);
    const QVariantMap r = arrTable().value(ip.row).toMap();
    // Taps on files do nothing beyond the deselect.
    if (!r.value(FileRecord::isdir).toBool())
        return;
    auto* next = new ArchiveViewController;
    next->setDelegate(delegate());
    // The copy keeps this level's data source unchanged; with currPath "a" and folder "b" the new
    // level lists "a/b".
    auto ds = dataSource_->duplicateDataSource();
    ds->setCurrPath(joinPath(dataSource_->currPath(), r.value(FileRecord::name).toString()));
    next->setDataSource(std::move(ds));
    if (auto* nav = navigationController())
        nav->pushViewController_animated(next, true);
}

void ArchiveViewController::tabBar_didSelectItem(ui::TabBarItem* item)
{
    if (!item)
        return;
    // Tag 1 is Append; any other tag is taken as Extract.
    if (item->tag() == 1) {
        showAppendPicker();
        return;
    }
    const QStringList selection = buildExtractFiles();
    // With nothing checked the user is asked first, and only the second button (index 1, OK)
    // extracts, passing an empty selection.
    if (!selection.isEmpty()) {
        extractfiles(selection);
        return;
    }
    auto* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        fnd::L(QStringLiteral("Extract")),
        fnd::L(QStringLiteral("You did not select any files. Would you like to extract all files?")), nullptr,
        fnd::L(QStringLiteral("Cancel")), {fnd::L(QStringLiteral("OK"))});
    QPointer<ArchiveViewController> self(this);
    alert->setDismissHandler([self](ui::AlertView*, int index) {
        if (self && index == 1)
            self->extractfiles({});
    });
    extractAllAlert_ = alert;
    alert->show();
}

QStringList ArchiveViewController::buildExtractFiles() const
{
    QList<int> rows = marks_.values();
    // Sorting makes paths follow row order; rows no longer inside the current table are skipped.
    std::sort(rows.begin(), rows.end());
    QStringList out;
    for (int row : rows)
        if (row >= 0 && row < arrTable().size())
            out << joinPath(dataSource_->currPath(), arrTable().at(row).toMap().value(FileRecord::name).toString());
    return out;
}

void ArchiveViewController::extractfiles(const QStringList& selection)
{
    displayHUD();
    QPointer<ArchiveViewController> self(this);
    ++working_;
    auto job = dataSource_->extractFiles(selection, [self](const QString& folder, fnd::ErrorRef error) {
        if (!self)
            return;
        --self->working_;
        // On error the screen stays and the HUD goes away; on success the delegate, if it answers,
        // receives the folder before the screen is dismissed.
        if (error) {
            // What could be extracted is there; say what went wrong and stay.
            self->dismissHUD();
            self->showError(error);
            return;
        }
        if (auto* d = self->delegate(); d && d->answersDidFinishExtractArchiveFile())
            d->didFinishExtractArchiveFile(folder);
        self->dismissView();
    });
    showJobProgress(job, this);
}

void ArchiveViewController::showAppendPicker()
{
    auto* picker = new SelectFileViewController;
    picker->setTitle(fnd::L(QStringLiteral("Append")));
    picker->setDelegate(this);
    // The picker lists the documents folder and hides the archive's own path.
    picker->setDataSource(LocalFileDataSource::initWithRoot_withOnlyDir(fnd::documentsPath(), false));
    picker->setArrDontShow({dataSource_->root()});
    if (auto* nav = navigationController())
        nav->pushViewController_animated(picker, true);
}

void ArchiveViewController::selectFileDidSelected(const QStringList& paths)
{
    displayHUD();
    lsAppend_ = paths;
    QPointer<ArchiveViewController> self(this);
    ++working_;
    auto job = dataSource_->doAppendFiles_complete(paths, [self](fnd::ErrorRef error) {
        if (!self)
            return;
        --self->working_;
        self->dismissHUD();
        if (error)
            self->showError(error);
        // The level is listed again even after an error, so the rows show what the archive holds
        // now.
        self->reloadData();
    });
    showJobProgress(job, this);
}

bool ArchiveViewController::dismissWithEscape()
{
    // Escape is refused while the HUD is up, returning false so the key is not treated as handled.
    if (isShowingHUD())
        return false;
    dismissView();
    return true;
}

void ArchiveViewController::dismissView()
{
    // The HUD goes first so it is not left over the screen once the dismissal starts.
    dismissHUD();
    dismissViewControllerAnimated_completion(true);
}
