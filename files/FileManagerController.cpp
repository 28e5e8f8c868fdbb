/*
 * Shows one folder of a store as a table and routes each row. Folders push a new screen on a copy
 * of the store. Archives, PDFs and texts open their viewers, music and video go to the player, and
 * other files are posted as a notification. Every appearance clears the marks and relists. The
 * listing fills originalDataTable_, and items_, the rows shown, is that list filtered by the
 * search text, possibly re-sorted by the header segments. A header bar with search and sort sits
 * in the table's top inset and slides away while scrolling. Swipe and context actions mark one row
 * and open the move, rename or delete forms.
 */
#include "files/FileManagerController.h"

#include "files/ArchiveDataSource.h"
#include "files/ArchiveViewController.h"
#include "files/CreateFolderViewController.h"
#include "files/FileHeaderSectionView.h"
#include "files/FileManagerNotifications.h"
#include "files/FileTableViewCell.h"
#include "files/LocalFileDataSource.h"
#include "files/MoveFileViewController.h"
#include "files/RenameFileViewController.h"
#include "files/TextViewerController.h"

#include "files/PlaybackEntry.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Resources.h"
#include "platform/foundation/SafeName.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Popover.h"
#include "shell/ButtonHit.h"
#include "shell/FileUtils.h"
#include "shell/NSString.h"
#include "shell/Utils.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>

namespace N = FileManagerNotifications;

namespace {

// Height of the header bar and of the search bar. It is also added to the table's top inset so the
// first row starts below the header.
constexpr int kHeaderHeight = 44;
constexpr int kRowHeight = 60;

// A missing key gives an empty string or false.
QString recordName(const QVariantMap& r) { return r.value(FileRecord::name).toString(); }
QString recordPath(const QVariantMap& r) { return r.value(FileRecord::cloudpath).toString(); }
bool recordIsDir(const QVariantMap& r) { return r.value(FileRecord::isdir).toBool(); }

} // namespace

// Takes ownership of the store; the view is built later, in loadView.
FileManagerController* FileManagerController::initWithDataSource(std::unique_ptr<AbstractFileDataSource> dataSource)
{
    auto* vc = new FileManagerController;
    vc->dataSource_ = std::move(dataSource);
    return vc;
}

FileManagerController::~FileManagerController()
{
    // loadView registered lambdas that capture this, so they must be dropped before the screen
    // dies.
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

bool FileManagerController::isSearchMode() const
{
    return searchMode_;
}

// ---------------------------------------------------------------- view

void FileManagerController::loadView()
{
    ui::ViewController::loadView();
    ui::View* root = view();
    root->setBackgroundColor(Qt::white);
    root->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);

    tableView_ = new ui::TableView(ui::TableViewStyle::Plain);
    tableView_->setGeometry(0, 0, root->width(), root->height());
    tableView_->setSeparatorStyle(ui::SeparatorStyle::SingleLine);
    tableView_->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    tableView_->setRowHeight(kRowHeight);
    tableView_->setDelegate(this);
    tableView_->setDataSource(this);
    tableView_->setBackgroundColor(Qt::white);
    root->addSubview(tableView_);

    auto* nav = navigationController();
    // Under a translucent navigation bar the header is pushed down by 64 so it sits below the bar
    // rather than under it.
    headerOffset_ = (nav && nav->navigationBar()->isTranslucent()) ? 64 : 0;
    sectionView_ = FileHeaderSectionView::initWithFrame(
        QRect(0, headerOffset_ + tableView_->y(), tableView_->width(), kHeaderHeight));
    sectionView_->setBackgroundColor(tableView_->backgroundColor());
    sectionView_->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleLeftMargin | ui::FlexibleRightMargin);
    root->addSubview(sectionView_);
    // Raised so the header stays above the table rows that scroll under it.
    sectionView_->raise();
    sectionView_->searchBtn()->addTarget_action_forControlEvents(this, [this](ui::Control*) { searchBtnTouch(); },
                                                                 ui::TouchUpInside);
    sectionView_->segmentControl()->addTarget_action_forControlEvents(
        this,
        [this](ui::Control* c) { segmentSelected(static_cast<ui::SegmentedControl*>(c)->selectedSegmentIndex()); },
        ui::ValueChanged);
    // Top inset equals the header's bottom edge, so rows start just below it.
    tableView_->setContentInset({headerOffset_ + kHeaderHeight, 0, 0, 0});

    // The search bar is a child of the header and covers it while search mode is on; it stays
    // hidden until searchBtnTouch.
    searchBar_ = new ui::SearchBar(sectionView_);
    searchBar_->setPlaceholder(fnd::L(QStringLiteral("Enter file name")));
    searchBar_->setShowsCancelButton_animated(true, false);
    searchBar_->setDelegate(this);
    searchBar_->setGeometry(0, 0, sectionView_->width(), kHeaderHeight);
    searchBar_->setAutoresizingMask(ui::FlexibleWidth);
    searchBar_->hide();

    auto& nc = fnd::NotificationCenter::defaultCenter();
    nc.addObserver(this, N::willEnterFullScreen, [this](const fnd::Notification&) { enterFullScreen(); });
    nc.addObserver(this, N::willExitFullScreen, [this](const fnd::Notification&) { exitFullScreen(); });

    auto* playlist = ui::BarButtonItem::initWithImage_style_target_action(
        fnd::resourceImage(QStringLiteral("841-music-playlist")), ui::BarButtonItemStyle::Plain, this,
        [this](ui::BarButtonItem* b) { showPlaylist(b); });
    auto* add = ui::BarButtonItem::initWithImage_style_target_action(
        fnd::resourceImage(QStringLiteral("filemanager.bundle/add")), ui::BarButtonItemStyle::Plain, this,
        [this](ui::BarButtonItem*) { showNewFolderView(); });
    QList<ui::BarButtonItem*> items{playlist, add};
    // Only stores other than the local one get the upload button.
    if (!dynamic_cast<LocalFileDataSource*>(dataSource_.get())) {
        items << ui::BarButtonItem::initWithImage_style_target_action(
            fnd::resourceImage(QStringLiteral("filemanager.bundle/upload")), ui::BarButtonItemStyle::Plain, this,
            [this](ui::BarButtonItem*) { showSelectFileUploadView(); });
    }
    navigationItem()->setRightBarButtonItems(items);
}

void FileManagerController::viewDidLoad()
{
    // navigateToPath sets this when the parent's navigation bar was hidden, that is, in search
    // mode, so the pushed screen opens in search mode too.
    if (isSearchBarVisible_)
        searchBtnTouch();
}

void FileManagerController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    // Runs on every appearance, so coming back from a pushed screen or a form shows a fresh
    // listing with no marks.
    resetMarkArray();
    getListFiles();
}

QList<ui::BarButtonItem*> FileManagerController::rightBarItems() const
{
    // navigationItem is not const, hence the cast.
    return const_cast<FileManagerController*>(this)->navigationItem()->rightBarButtonItems();
}

// ---------------------------------------------------------------- listing

void FileManagerController::makeSomethingDidFinishReloadData()
{
    // Called by the forms after a change, so the list shows the result.
    resetMarkArray();
    getListFiles();
}

void FileManagerController::resetMarkArray()
{
    marks_.clear();
}

void FileManagerController::getListFiles()
{
    // Forces the view to load, so tableView_ and searchBar_ exist before the callback uses them.
    view();
    dismissHUD();
    displayHUD();
    hiddenDownloadButtons_.clear();
    // The listing (folder sizes included) runs off the GUI thread while the indicator
    // paints. Its result is dropped when the screen is gone or when a newer listing, or
    // another folder, has replaced the one it was asked for. The store is not held here:
    // a screen that goes away ends its store, which cancels the walk.
    QPointer<FileManagerController> self(this);
    // Each request gets the next number. Example: listings 1 and 2 are asked; the reply for 1
    // arrives while 2 is awaited and is dropped.
    const quint64 listing = ++listingsAsked_;
    awaitedListing_ = listing;
    const QString folder = dataSource_->currDir();
    dataSource_->doListFile([self, listing, folder](const QVariantList& records, fnd::ErrorRef error) {
        if (!self || listing != self->awaitedListing_ || folder != self->dataSource_->currDir())
            return;
        // Cleared, so a repeated reply for the same listing no longer matches.
        self->awaitedListing_ = 0;
        self->dismissHUD();
        const bool local = dynamic_cast<LocalFileDataSource*>(self->dataSource_.get());
        // Clears any reason an earlier failed listing left in place of the rows.
        Utils::showReasonInPlaceOfRows(self->tableView_, QString());
        if (error) {
            // A local folder's failure (Documents out of reach, a folder that cannot be read)
            // is no sign-in matter: its cause is said as it is, and the screen stays for the
            // user to go back, with the cause in place of the rows, so that an empty list
            // is never read as an empty folder once the alert is gone.
            auto* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
                fnd::L(QStringLiteral("Error")), local ? error->description : fnd::L(QStringLiteral("Please try login again !")),
                nullptr, fnd::L(QStringLiteral("OK")), {});
            alert->show();
            // A failed remote listing leaves the screen, but only when this screen is on top, so
            // no other screen is popped.
            if (!local) {
                if (auto* nav = self->navigationController())
                    if (nav->topViewController() == self)
                        nav->popViewControllerAnimated(true);
                return;
            }
            Utils::showReasonInPlaceOfRows(self->tableView_, error->description);
        }
        // The full listing is kept and the current search text is reapplied, so a relist during
        // search keeps the filter.
        self->originalDataTable_ = records;
        self->filterWithText(self->searchBar_->text());
        const ui::IndexPath selected = self->tableView_->indexPathForSelectedRow();
        if (selected.isValid())
            self->tableView_->deselectRowAtIndexPath_animated(selected, false);
        self->tableView_->reloadData();
    });
}

// ---------------------------------------------------------------- rows

int FileManagerController::tableView_numberOfRowsInSection(ui::TableView*, int)
{
    // Rows come from items_, the filtered and sorted view; originalDataTable_ keeps the full
    // listing.
    return int(items_.size());
}

double FileManagerController::tableView_heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath&)
{
    return kRowHeight;
}

ui::TableViewCell* FileManagerController::tableView_cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip)
{
    // value() gives an empty map for a row out of range, so the cell is filled with an empty
    // record.
    const QVariantMap record = items_.value(ip.row).toMap();
    auto* cell = new FileTableViewCell;
    cell->fillWithRecord(record, recordIsDir(record) ? FileUtils::getLogoDir() : FileUtils::getLogoFile(recordName(record)));
    if (dynamic_cast<LocalFileDataSource*>(dataSource_.get())) {
        cell->setAccessoryType(ui::AccessoryType::DisclosureIndicator);
    } else {
        auto* download = new ButtonHit;
        download->resize(40, 40);
        download->setImage_forState(fnd::resourceImage(QStringLiteral("filemanager.bundle/download")), ui::StateNormal);
        // The tag carries the row, which downloadFile receives. hiddenDownloadButtons_ is cleared
        // at each listing, so rows that are hidden do not carry over to new rows.
        download->setTag(ip.row);
        download->addTarget_action_forControlEvents(
            this, [this](ui::Control* b) { downloadFile(static_cast<ui::View*>(b)->tag()); }, ui::TouchUpInside);
        cell->setAccessoryView(download);
        if (hiddenDownloadButtons_.contains(ip.row))
            download->hide();
    }
    return cell;
}

void FileManagerController::tableView_didSelectRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip)
{
    // Guards against a row that is gone after a relist or a filter change.
    if (ip.row < 0 || ip.row >= items_.size())
        return;
    openRecord(items_.at(ip.row).toMap());
}

void FileManagerController::openRecord(const QVariantMap& record)
{
    const QString name = recordName(record);
    // A row listed before Documents went out of reach: said, instead of a viewer that opens
    // nothing or a player that blames the file.
    if (dynamic_cast<LocalFileDataSource*>(dataSource_.get())) {
        if (const fnd::ErrorRef away = fnd::documentsUnreachable(recordPath(record))) {
            showMessage(away->description);
            return;
        }
        // A file a link leads to out of Documents is listed but not opened, as the player
        // and the editors refuse it; a folder that leads out still lists (a disk linked in).
        if (!recordIsDir(record) && !fnd::files::isWithin(recordPath(record), fnd::documentsPath())) {
            showMessage(QStringLiteral("\u201C%1\u201D cannot be opened: it lies outside Documents.").arg(name));
            return;
        }
    }
    if (recordIsDir(record)) {
        // Push first, then leave search, so this screen shows all rows when the user comes back.
        navigateToPath(recordPath(record));
        if (searchMode_)
            searchBarCancelButtonClicked(searchBar_);
    } else if (NSString::isZip(name) || NSString::isRar(name)) {
        openArchive(record);
    } else if (NSString::isPdf(name)) {
        openPdf(record);
    } else if (NSString::isHtml(name) || NSString::isRtf(name)) {
        showEditTextView(recordPath(record));
    } else if (NSString::isMusic(name) || NSString::isVideo(name)) {
        playRecord(record);
    } else {
        // Any other file is announced with its path in N::keyFile.
        fnd::NotificationCenter::defaultCenter().post(N::openFile, {}, {{N::keyFile, recordPath(record)}});
    }
}

void FileManagerController::navigateToPath(const QString& path)
{
    // Each pushed screen owns a copy of the store set to the new folder, so this screen's folder
    // stays as it is.
    auto copy = dataSource_->duplicateDataSource();
    copy->setCurrDir(path);
    auto* next = FileManagerController::initWithDataSource(std::move(copy));
    auto* nav = navigationController();
    next->setIsSearchBarVisible(nav && nav->isNavigationBarHidden());
    if (nav)
        nav->pushViewController_animated(next, true);
}

void FileManagerController::openArchive(const QVariantMap& record)
{
    auto* archive = new ArchiveViewController;
    archive->setDelegate(this);
    // Opened in its own navigation controller and presented modally, with this screen as its
    // delegate.
    archive->setDataSource(ArchiveDataSource::initWithRoot_atLocal(recordPath(record), QString()));
    auto* nav = ui::NavigationController::initWithRootViewController(archive);
    presentViewController_animated_completion(nav, true);
}

void FileManagerController::openPdf(const QVariantMap& record)
{
    auto* viewer = PdfViewerController::initWithFile(recordPath(record));
    // initWithFile may return null, and then nothing is shown.
    if (!viewer)
        return;
    viewer->setDelegate(this);
    viewer->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
    presentViewController_animated_completion(viewer, true);
}

void FileManagerController::dismissPdfViewer(PdfViewerController*)
{
    dismissViewControllerAnimated_completion(true);
}

void FileManagerController::didFinishExtractArchiveFile(const QString&) {}

void FileManagerController::showEditTextView(const QString& path)
{
    // A cloud entry's handle is no local file; only the local store's texts are shown.
    if (!dynamic_cast<LocalFileDataSource*>(dataSource_.get()) || !QFileInfo(path).isFile())
        return;
    if (auto* nav = navigationController())
        nav->pushViewController_animated(TextViewerController::initWithFile(path), true);
}

// ---------------------------------------------------------------- playback

QVariantList FileManagerController::buildPlayList(const QVariantList& items, const QString& documents)
{
    // Keeps only music and video. Records that have a downloadurl key become remote entries. The
    // others keep their path, made relative to Documents when it lies inside. Example: documents
    // "/d" and path "/d/a/b.mp3" give "/a/b.mp3"; a path outside Documents stays whole.
    QVariantList list;
    for (const QVariant& v : items) {
        const QVariantMap r = v.toMap();
        const QString name = recordName(r);
        if (!NSString::isMusic(name) && !NSString::isVideo(name))
            continue;
        const QString downloadUrl = r.value(FileRecord::downloadurl).toString();
        if (r.contains(FileRecord::downloadurl)) {
            list << QVariantMap{{N::keyVideoId, name}, {N::keySrc, N::srcRemote}, {N::keyUrl, downloadUrl}};
        } else {
            QString url = recordPath(r);
            // The path below Documents, starting with "/".
            if (!documents.isEmpty() && url.startsWith(documents + QLatin1Char('/')))
                url = url.mid(documents.size());
            list << QVariantMap{{N::keyVideoId, name}, {N::keySrc, N::srcDocuments}, {N::keyUrl, url}};
        }
    }
    return list;
}

int FileManagerController::startIndexFor(const QVariantList& playList, const QString& name)
{
    // Searches from the end, so among equal names the last one wins. Example: "a.mp3" at 1 and 4
    // gives 4. No match gives 0.
    for (int i = int(playList.size()) - 1; i >= 0; --i)
        if (playList.at(i).toMap().value(N::keyVideoId).toString() == name)
            return i;
    return 0;
}

void FileManagerController::playRecord(const QVariantMap& record)
{
    // Built from items_, so the playlist holds only the rows shown under the current filter, in
    // their current order.
    const QVariantList list = buildPlayList(items_, fnd::documentsPath());
    const int index = startIndexFor(list, recordName(record));
    auto play = [list, index] {
        if (auto* playback = PlaybackEntry::registered())
            playback->playVideo_inList_repeatAll(index, list, false);
    };
    // Drive's addresses need the account's header: the store signs each one first, and the
    // player takes the headers from memory, as the downloader does. The other stores list
    // addresses that download alone.
    QStringList toSign;
    if (dataSource_->supportsDownloadURLRequest())
        for (const QVariant& v : items_) {
            const QVariantMap r = v.toMap();
            const QString name = recordName(r);
            if (r.value(FileRecord::cloudtype).toString() == FileRecord::typeGoogleDrive
                && r.contains(FileRecord::downloadurl) && (NSString::isMusic(name) || NSString::isVideo(name)))
                toSign << r.value(FileRecord::downloadurl).toString();
        }
    if (toSign.isEmpty()) {
        play();
        return;
    }
    // Every URL to sign decrements the shared count, and only the last completion starts play. The
    // list is therefore played once, after all headers are kept.
    auto left = std::make_shared<qsizetype>(toSign.size());
    auto store = dataSource_;
    for (const QString& url : toSign)
        store->makeDownloadURLRequest_complete(url, [url, left, play](const QNetworkRequest& request) {
            keepCredentials(url, request);
            if (--*left == 0)
                play();
        });
}

// ---------------------------------------------------------------- sorting and search

void FileManagerController::segmentSelected(int segment)
{
    QString key;
    switch (segment) {
    case 0: key = FileRecord::name; break;
    case 1: key = FileRecord::size; break;
    case 2: key = FileRecord::createdate; break;
    default: return;
    }
    // Each tap sorts in the direction held, then flips it. Tapping the same or another segment
    // therefore alternates the direction. Only items_ is sorted, so the next filter or listing
    // brings back the listing's order.
    const bool ascending = isAcesding_;
    // Only size compares as a number; dates are compared as strings.
    const bool numeric = segment == 1;
    std::stable_sort(items_.begin(), items_.end(), [&](const QVariant& a, const QVariant& b) {
        const QVariantMap ma = a.toMap(), mb = b.toMap();
        int c;
        if (numeric) {
            const qint64 x = ma.value(key).toLongLong(), y = mb.value(key).toLongLong();
            c = x < y ? -1 : (x > y ? 1 : 0);
        } else {
            // Case-sensitive: ascending puts "Zeta" before "alpha".
            c = QString::compare(ma.value(key).toString(), mb.value(key).toString(), Qt::CaseSensitive);
        }
        return ascending ? c < 0 : c > 0;
    });
    isAcesding_ = !isAcesding_;
    tableView_->reloadData();
}

void FileManagerController::filterWithText(const QString& text)
{
    if (text.isEmpty()) {
        items_ = originalDataTable_;
    } else {
        // Both sides are lowercased, so the match is a case-insensitive substring. Example: "ZIP"
        // matches "backup.zip".
        const QString needle = text.toLower();
        QVariantList out;
        for (const QVariant& v : originalDataTable_)
            if (recordName(v.toMap()).toLower().contains(needle))
                out << v;
        items_ = out;
    }
}

void FileManagerController::searchBtnTouch()
{
    view();
    searchMode_ = true;
    // The header is set to full height at once. Bumping headerAnimation_ makes any running slide
    // stop applying its steps.
    headerTarget_ = kHeaderHeight;
    ++headerAnimation_;
    // The navigation bar hides here, so the header moves to the top edge.
    sectionView_->setGeometry(0, 0, view()->width(), kHeaderHeight);
    searchBar_->setText(QString());
    filterWithText(QString());
    tableView_->reloadData();
    searchBar_->show();
    searchBar_->raise();
    if (auto* nav = navigationController())
        nav->setNavigationBarHidden_animated(true, true);
    searchBar_->textField()->becomeFirstResponder();
}

void FileManagerController::searchBar_textDidChange(ui::SearchBar*, const QString& text)
{
    // Row numbers change with the filter, so the old marks would point at other rows.
    resetMarkArray();
    filterWithText(text);
    tableView_->reloadData();
}

void FileManagerController::searchBarSearchButtonClicked(ui::SearchBar*)
{
    searchBar_->textField()->resignFirstResponder();
}

void FileManagerController::searchBarCancelButtonClicked(ui::SearchBar*)
{
    searchMode_ = false;
    headerTarget_ = kHeaderHeight;
    ++headerAnimation_;
    // Restores the header below the navigation bar, along with the matching inset.
    sectionView_->setGeometry(0, headerOffset_, view()->width(), kHeaderHeight);
    tableView_->setContentInset({headerOffset_ + kHeaderHeight, 0, 0, 0});
    if (auto* nav = navigationController())
        nav->setNavigationBarHidden_animated(false, true);
    searchBar_->textField()->resignFirstResponder();
    searchBar_->hide();
    // Leaving search shows every row again; with the text cleared, later listings do
    // not filter either.
    searchBar_->setText(QString());
    resetMarkArray();
    filterWithText(QString());
    tableView_->reloadData();
}

// ---------------------------------------------------------------- header while scrolling

void FileManagerController::setHeaderHeight(int height)
{
    // Wheel turns come one after another: a running change towards the same height goes
    // on, a change the other way takes over from where the header stands.
    if (headerTarget_ == height)
        return;
    headerTarget_ = height;
    // Each change gets a token; steps of an older run see a different headerAnimation_ and do
    // nothing. Search mode bumps it too.
    const unsigned run = ++headerAnimation_;
    const int from = sectionView_->height();
    QPointer<FileManagerController> self(this);
    ui::animate(
        sectionView_, 0.3,
        [self, run, from, height](double t) {
            if (self && self->headerAnimation_ == run)
                self->sectionView_->resize(self->sectionView_->width(), int(from + (height - from) * t * t));
        },
        [self, run, height] {
            if (self && self->headerAnimation_ == run)
                self->tableView_->setContentInset({self->headerOffset_ + height, 0, 0, 0});
        });
}

void FileManagerController::scrollViewWillBeginDragging(ui::ScrollView* sv)
{
    dragStartY_ = sv->contentOffset().y();
}

void FileManagerController::scrollViewDidScroll(ui::ScrollView*) {}

void FileManagerController::scrollViewDidEndDragging_willDecelerate(ui::ScrollView* sv, bool)
{
    // In search mode the header holds the search bar and stays put.
    if (searchMode_ || !sectionView_)
        return;
    // The finger moved down when the offset went up the list.
    const int moved = dragStartY_ - sv->contentOffset().y();
    // Example: the drag starts at offset 100 and ends at 40, so moved is 60 and the header comes
    // back. A drag with no movement changes nothing.
    if (moved > 0)
        setHeaderHeight(kHeaderHeight);
    else if (moved < 0)
        setHeaderHeight(0);
}

// ---------------------------------------------------------------- row actions

bool FileManagerController::tableView_canEditRowAtIndexPath(ui::TableView*, const ui::IndexPath&)
{
    // Every row offers the move, rename and delete actions.
    return true;
}

QList<ui::TableViewRowAction> FileManagerController::editActionsForRow(int row)
{
    struct Def {
        const char* title;
        QRgb colour;
    };
    static const Def defs[] = {{"Move", 0xA335D8}, {"Rename", 0x467EF3}, {"Delete", 0xEA1C44}};
    QList<ui::TableViewRowAction> out;
    QPointer<FileManagerController> self(this);
    for (const Def& d : defs) {
        const QString key = QString::fromLatin1(d.title);
        auto a = ui::TableViewRowAction::rowActionWithStyle_title_handler(
            ui::RowActionStyle::Default, fnd::L(key), [self, key, row](const ui::TableViewRowAction&, const ui::IndexPath&) {
                if (self)
                    self->runRowAction(row, key);
            });
        a.backgroundColor = QColor::fromRgb(d.colour);
        out << a;
    }
    return out;
}

QList<ui::TableViewRowAction> FileManagerController::tableView_editActionsForRowAtIndexPath(ui::TableView*,
                                                                                         const ui::IndexPath& ip)
{
    return editActionsForRow(ip.row);
}

QList<ui::TableViewRowAction> FileManagerController::tableView_contextMenuActionsForRowAtIndexPath(
    ui::TableView*, const ui::IndexPath& ip)
{
    return editActionsForRow(ip.row);
}

void FileManagerController::runRowAction(int row, const QString& key)
{
    if (row < 0 || row >= items_.size())
        return;
    if (tableView_)
        tableView_->hideSwipedRow();
    // Exactly one row is marked, and the forms then act on the marks.
    resetMarkArray();
    markRow(row);
    if (key == QLatin1String("Delete"))
        showDeleteView();
    else if (key == QLatin1String("Rename"))
        showRenameView(row);
    else if (key == QLatin1String("Move"))
        showMoveView();
}

void FileManagerController::buildListItemsToMove(
    const std::function<void(const QVariantList&, const QVariantList&)>& block)
{
    QVariantList files, folders;
    // Sorted so the lists follow the table's order. Rows no longer in items_ are skipped.
    QList<int> rows = marks_.values();
    std::sort(rows.begin(), rows.end());
    for (int row : rows) {
        if (row < 0 || row >= items_.size())
            continue;
        const QVariantMap r = items_.at(row).toMap();
        (recordIsDir(r) ? folders : files) << r;
    }
    block(files, folders);
}

// ---------------------------------------------------------------- HUD and messages

void FileManagerController::displayHUD()
{
    // A 300-by-300 indicator centred on the view.
    hud_ = ui::ProgressHUD::showHUDAddedTo_animated(view(), true);
    hud_->setFrame(QRect(view()->width() / 2 - 150, view()->height() / 2 - 150, 300, 300));
}

void FileManagerController::dismissHUD()
{
    // Checking isViewLoaded avoids loading the view only to hide an indicator.
    if (isViewLoaded())
        ui::ProgressHUD::hideAllHUDsForView_animated(view(), true);
    // hud_ is null once dismissed, so changeTextHUD then does nothing.
    hud_ = nullptr;
}

void FileManagerController::changeTextHUD(const QString& text)
{
    if (hud_)
        hud_->setLabelText(text);
}

void FileManagerController::showMessage(const QString& text)
{
    auto* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        fnd::L(QStringLiteral("Alert")), text, nullptr, QString(), {fnd::L(QStringLiteral("OK"))});
    alert->show();
}

void FileManagerController::enterFullScreen()
{
    // Set and cleared only through the full-screen notifications registered in loadView.
    fullScreen_ = true;
}

void FileManagerController::exitFullScreen()
{
    fullScreen_ = false;
}
