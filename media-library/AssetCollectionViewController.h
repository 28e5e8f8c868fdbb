#pragma once
#include "media-library/AssetTableViewCell.h"

#include "files/FileManagerControllerDelegate.h"
#include "platform/library/PhotoLibrary.h"
#include "shell/HUDTableViewController.h"

#include <QPointer>

// One album as rows of 100-point thumbnails; several can be chosen (kept in the order of
// choice) and "Copy" hands them to the file-move screen to copy into a folder of
// Documents. Main thread.
class AssetCollectionViewController : public HUDTableViewController,
                                      public AssetTableViewCellDelegate,
                                      public FileManagerControllerDelegate {
    Q_OBJECT
public:
    explicit AssetCollectionViewController(QObject* parent = nullptr);

    void setAssetsGroup(const lib::PhotoAlbum& album) { album_ = album; }
    void setFilterType(int f) { filterType_ = f; }
    void setAllowsMultipleSelection(bool m) { multiple_ = m; }
    void setShowsHeaderButton(bool s) { showsHeaderButton_ = s; }
    void setMaximumNumberOfSelection(int n, bool limits) { maximum_ = n; limitsMaximum_ = limits; }

    void loadView() override;
    void viewDidLoad() override;
    void reloadData();

    int numberOfSectionsInTableView(ui::TableView*) override { return 3; }
    int tableView_numberOfRowsInSection(ui::TableView*, int section) override;
    double tableView_heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip) override;
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;
    void tableView_didSelectRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;

    bool assetCell_canSelectAssetAtIndex(AssetTableViewCell* cell, int index) override;
    void assetCell_didChangeAssetSelectionState_atIndex(AssetTableViewCell* cell, bool selected, int index) override;

    void showCopyAction();
    void makeSomethingDidFinishReloadData() override;
    bool answersMakeSomethingDidFinishReloadData() const override { return true; }

    // Thumbnails per row and the margin between them for the view's width.
    int assetsPerRow() const;
    double margin() const;
    const std::vector<lib::PhotoAsset>& assets() const { return assets_; }
    const std::vector<lib::PhotoAsset>& arrSelected() const { return selected_; }

private:
    lib::PhotoAlbum album_;
    int filterType_ = 2;
    bool multiple_ = true;
    bool showsHeaderButton_ = false;
    int maximum_ = 0;
    bool limitsMaximum_ = false;
    QSizeF imageSize_{100, 100};
    std::vector<lib::PhotoAsset> assets_;
    std::vector<lib::PhotoAsset> selected_;
};
