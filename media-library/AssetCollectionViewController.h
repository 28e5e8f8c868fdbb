#pragma once
#include "media-library/AssetTableViewCell.h"

#include "files/CreateArchiveViewControllerDelegate.h"
#include "files/FileItem.h"
#include "files/FileManagerControllerDelegate.h"
#include "platform/library/PhotoLibrary.h"
#include "shell/HUDTableViewController.h"
#include "shell/MLPPopupMenu.h"

#include <QPointer>

// One album as rows of 100-point thumbnails; several can be chosen (kept in the order of
// choice) and "Copy" hands them to the file-move screen to copy into a folder of
// Documents. Sections: 0 a select-all header row, 1 a separator line, 2 the assets; the
// first two show only when the header button is asked for and any number may be chosen.
// Main thread.
class AssetCollectionViewController : public HUDTableViewController,
                                      public AssetTableViewCellDelegate,
                                      public MLPPopupMenuDelegate,
                                      public FileManagerControllerDelegate,
                                      public CreateArchiveViewControllerDelegate {
    Q_OBJECT
public:
    explicit AssetCollectionViewController(QObject* parent = nullptr);

    const lib::PhotoAlbum& assetsGroup() const { return album_; }
    void setAssetsGroup(const lib::PhotoAlbum& album) { album_ = album; }
    qint64 filterType() const { return filterType_; }
    void setFilterType(qint64 f) { filterType_ = f; }
    bool fullScreenLayoutEnabled() const { return fullScreenLayout_; }
    void setFullScreenLayoutEnabled(bool on) { fullScreenLayout_ = on; }
    bool showsHeaderButton() const { return showsHeaderButton_; }
    void setShowsHeaderButton(bool s) { showsHeaderButton_ = s; }
    bool showsFooterDescription() const { return showsFooterDescription_; }
    void setShowsFooterDescription(bool s) { showsFooterDescription_ = s; }
    bool allowsMultipleSelection() const { return multiple_; }
    void setAllowsMultipleSelection(bool m) { multiple_ = m; }
    bool limitsMinimumNumberOfSelection() const { return limitsMinimum_; }
    void setLimitsMinimumNumberOfSelection(bool on) { limitsMinimum_ = on; }
    bool limitsMaximumNumberOfSelection() const { return limitsMaximum_; }
    void setLimitsMaximumNumberOfSelection(bool on) { limitsMaximum_ = on; }
    quint64 minimumNumberOfSelection() const { return minimum_; }
    void setMinimumNumberOfSelection(quint64 n) { minimum_ = n; }
    quint64 maximumNumberOfSelection() const { return maximum_; }
    void setMaximumNumberOfSelection(quint64 n) { maximum_ = n; }
    QSizeF imageSize() const { return imageSize_; }
    void setImageSize(const QSizeF& s) { imageSize_ = s; }
    // Never made by this screen; kept so the menu actions have something to act on.
    MLPPopupMenu* menuDown() const { return menuDown_; }
    void setMenuDown(MLPPopupMenu* m) { menuDown_ = m; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    void reloadData();

    int numberOfSectionsInTableView(ui::TableView*) override { return 3; }
    int tableView_numberOfRowsInSection(ui::TableView*, int section) override;
    double tableView_heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip) override;
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;
    void tableView_didSelectRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;
    // The plain list has no section footers.
    QWidget* tableView_viewForFooterInSection(ui::TableView*, int) override { return nullptr; }
    double tableView_heightForFooterInSection(ui::TableView*, int) override { return 0; }
    double tableView_heightForHeaderInSection(ui::TableView*, int) override { return 0; }

    bool assetCell_canSelectAssetAtIndex(AssetTableViewCell* cell, int index) override;
    void assetCell_didChangeAssetSelectionState_atIndex(AssetTableViewCell* cell, bool selected, int index) override;

    void showCopyAction();
    void makeSomethingDidFinishReloadData() override;
    bool answersMakeSomethingDidFinishReloadData() const override { return true; }
    // Zips the chosen items into Documents (no button leads here).
    void showArchiveAction();
    void createArchiveSuccess(const QString& fileName) override;
    // The drop-down menu under the bar button: shown or hidden in turn.
    void showMoreAction(ui::BarButtonItem* sender);
    void MLPPopupMenuDidSelected(int index) override;

    // Thumbnails per row and the margin between them for the view's width.
    int assetsPerRow() const;
    double margin() const;
    const std::vector<lib::PhotoAsset>& assets() const { return assets_; }
    const std::vector<lib::PhotoAsset>& arrSelected() const { return selected_; }
    // Whether every item of the album is chosen (none in an empty album).
    bool isSelectionComplete() const;

private:
    bool isChosen(const lib::PhotoAsset& a) const;
    QList<FileItem> chosenItems() const;

    lib::PhotoAlbum album_;
    qint64 filterType_ = 2;
    bool fullScreenLayout_ = false;
    bool showsHeaderButton_ = false;
    bool showsFooterDescription_ = false;
    bool multiple_ = false;
    bool limitsMinimum_ = false;
    bool limitsMaximum_ = false;
    quint64 minimum_ = 0;
    quint64 maximum_ = 0;
    QSizeF imageSize_{100, 100};
    std::vector<lib::PhotoAsset> assets_;
    std::vector<lib::PhotoAsset> selected_;
    QPointer<MLPPopupMenu> menuDown_;
    // Set while the file-move screen is up: only its closing returns to the root.
    bool copying_ = false;
};
