#pragma once
#include "files/AbstractFileDataSource.h"
#include "files/ArchiveViewControllerDelegate.h"
#include "files/FileManagerControllerDelegate.h"
#include "files/PdfViewerController.h"

#include "platform/ui/AlertView.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QSet>

#include <memory>

class FileHeaderSectionView;
class FileTableViewCell;
// One folder of one store as a list: opens folders, archives, PDFs, music and video;
// sorts, searches by name; row actions move, rename and delete; the bar adds folders,
// shows the play lists and (cloud stores) uploads.
class FileManagerController : public ui::ViewController,
                              public FileManagerControllerDelegate,
                              public ui::TableViewDataSource,
                              public ui::TableViewDelegate,
                              public ui::SearchBarDelegate,
                              public PdfViewerControllerDelegate,
                              public ArchiveViewControllerDelegate {
    Q_OBJECT
public:
    static FileManagerController* initWithDataSource(std::unique_ptr<AbstractFileDataSource> dataSource);
    ~FileManagerController() override;

    AbstractFileDataSource* dataSource() const { return dataSource_.get(); }
    const QVariantList& items() const { return items_; }
    const QVariantList& originalDataTable() const { return originalDataTable_; }
    ui::TableView* tableView() const { return tableView_; }
    ui::SearchBar* searchBar() const { return searchBar_; }
    FileHeaderSectionView* sectionView() const { return sectionView_; }
    ui::ProgressHUD* hud() const { return hud_; }
    unsigned currentProcess() const { return currentProcess_; }
    bool isSearchBarVisible() const { return isSearchBarVisible_; }
    void setIsSearchBarVisible(bool v) { isSearchBarVisible_ = v; }
    bool isAcesding() const { return isAcesding_; }
    bool isFullScreen() const { return fullScreen_; }
    bool isSearchMode() const;
    // A listing was asked for and its result has not been shown yet.
    bool isListing() const { return awaitedListing_ != 0; }
    int headerOffset() const { return headerOffset_; }
    ui::Popover* popover() const { return popover_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // ---- FileManagerControllerDelegate
    void makeSomethingDidFinishReloadData() override;
    bool answersMakeSomethingDidFinishReloadData() const override { return true; }
    void resetMarkArray() override;
    void getListFiles() override;
    void showRenameView(int row) override;
    void showEditTextView(const QString& path) override;
    void showNewFolderView() override;
    void showMoveView() override;
    void showDeleteView() override;
    void buildListItemsToMove(const std::function<void(const QVariantList&, const QVariantList&)>& block) override;

    // Marks: rows chosen for the next delete or move.
    bool isMarkArray() const { return !marks_.isEmpty(); }
    bool isMarked(int row) const { return marks_.contains(row); }
    void markRow(int row) { marks_.insert(row); }

    void navigateToPath(const QString& path);
    void displayHUD();
    void dismissHUD();
    void changeTextHUD(const QString& text);
    void showMessage(const QString& text);

    // The header's search button and sort segments (0 name, 1 size, 2 date).
    void searchBtnTouch();
    void segmentSelected(int segment);

    // Row actions in their order: "Move", "Rename", "Delete".
    QList<ui::TableViewRowAction> editActionsForRow(int row);
    void runRowAction(int row, const QString& title);

    // ---- actions
    void showPlaylist(ui::BarButtonItem* sender);
    void showSelectFileUploadView();
    void downloadFile(int row);
    // The delete question's answer; index 0 is its "OK".
    void deleteAlertAnswered(int buttonIndex);
    ui::AlertView* deleteAlert() const { return deleteAlert_; }
    QList<ui::BarButtonItem*> rightBarItems() const;

    void enterFullScreen();
    void exitFullScreen();

    // PdfViewerControllerDelegate
    void dismissPdfViewer(PdfViewerController* viewer) override;
    // ArchiveViewControllerDelegate: extraction ended; the next appearance lists again.
    void didFinishExtractArchiveFile(const QString& folder) override;
    bool answersDidFinishExtractArchiveFile() const override { return false; }

    // ---- table
    int tableView_numberOfRowsInSection(ui::TableView* tv, int section) override;
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip) override;
    double tableView_heightForRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip) override;
    bool tableView_canEditRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip) override;
    void tableView_didSelectRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip) override;
    QList<ui::TableViewRowAction> tableView_editActionsForRowAtIndexPath(ui::TableView* tv,
                                                                        const ui::IndexPath& ip) override;
    QList<ui::TableViewRowAction> tableView_contextMenuActionsForRowAtIndexPath(ui::TableView* tv,
                                                                               const ui::IndexPath& ip) override;
    void scrollViewWillBeginDragging(ui::ScrollView* sv) override;
    void scrollViewDidScroll(ui::ScrollView* sv) override;
    void scrollViewDidEndDragging_willDecelerate(ui::ScrollView* sv, bool decelerate) override;

    // ---- search bar
    void searchBar_textDidChange(ui::SearchBar* bar, const QString& text) override;
    void searchBarSearchButtonClicked(ui::SearchBar* bar) override;
    void searchBarCancelButtonClicked(ui::SearchBar* bar) override;

    // What a music or video tap hands the playback hub: the play list of the shown rows
    // and the start index.
    static QVariantList buildPlayList(const QVariantList& items, const QString& documents);
    static int startIndexFor(const QVariantList& playList, const QString& name);
    // Keeps the headers of a store's signed request in memory for `url`, which a download
    // or the player fetches; only when `url` lies on the request's own host.
    static void keepCredentials(const QString& url, const QNetworkRequest& request);

private:
    FileManagerController() = default;
    void filterWithText(const QString& text);
    void openRecord(const QVariantMap& record);
    void playRecord(const QVariantMap& record);
    void openArchive(const QVariantMap& record);
    void openPdf(const QVariantMap& record);
    void deleteMarked();
    void setHeaderHeight(int height);
    void downloadWithFile(const QVariantMap& record);
    static void downloadFolderContent_from(std::shared_ptr<AbstractFileDataSource> store, const QString& handle,
                                           const QString& destination);

    std::shared_ptr<AbstractFileDataSource> dataSource_;
    QVariantList items_;
    QVariantList originalDataTable_;
    ui::SearchBar* searchBar_ = nullptr;
    ui::TableView* tableView_ = nullptr;
    FileHeaderSectionView* sectionView_ = nullptr;
    QPointer<ui::ProgressHUD> hud_;
    unsigned currentProcess_ = 0;
    QPointer<ui::Popover> popover_;
    QPointer<ui::AlertView> deleteAlert_;
    bool isSearchBarVisible_ = false;
    bool isAcesding_ = false;
    bool fullScreen_ = false;
    bool searchMode_ = false;
    int headerOffset_ = 0;
    int dragStartY_ = 0;
    int headerTarget_ = 44;   // the height the header shows or is moving to
    unsigned headerAnimation_ = 0;   // the running change of the header's height
    QSet<int> marks_;
    QSet<int> hiddenDownloadButtons_;
    quint64 listingsAsked_ = 0;
    quint64 awaitedListing_ = 0;   // the listing whose result is shown next; 0 when none
};
