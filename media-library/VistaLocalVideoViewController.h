// VistaLocalVideoViewController is the video picker's grid of videos.
#pragma once
#include "platform/library/PhotoLibrary.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/ViewController.h"

#include "platform/foundation/Job.h"

#include <QPointer>
#include <QUrl>

#include <optional>

class VistaImagePickerController;
namespace ui {
class BarButtonItem;
class Label;
}

// The video picker's grid: the app's own videos (every .mov and .mp4 under Documents, in
// walk order) when given no album, else the album's assets under the picker's filter; square
// thumbnails with their durations, made by the thumbnail service, never on the GUI thread.
// In single selection a tap reports the item's URL to the picker's delegate. The listing
// runs on the work pool and lands on the main queue. Main thread.
class VistaLocalVideoViewController : public ui::ViewController,
                                      public ui::CollectionViewDataSource,
                                      public ui::CollectionViewDelegate {
    Q_OBJECT
public:
    explicit VistaLocalVideoViewController(QObject* parent = nullptr);
    ~VistaLocalVideoViewController() override;

    void setImagePickerController(VistaImagePickerController* p) { picker_ = p; }
    VistaImagePickerController* imagePickerController() const { return picker_; }
    // Lists the album's items (none: the local videos) and reloads.
    void setAssetsGroup(const std::optional<lib::PhotoAlbum>& album);
    const std::optional<lib::PhotoAlbum>& assetsGroup() const { return album_; }

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    int collectionView_numberOfItemsInSection(ui::CollectionView*, int) override { return int(assets_.size()); }
    ui::CollectionViewCell* collectionView_cellForItemAtIndexPath(ui::CollectionView* cv, const ui::IndexPath& ip) override;
    QSize collectionView_layout_sizeForItemAtIndexPath(ui::CollectionView*, const ui::IndexPath&) override;
    bool collectionView_shouldSelectItemAtIndexPath(ui::CollectionView*, const ui::IndexPath& ip) override;
    void collectionView_didSelectItemAtIndexPath(ui::CollectionView*, const ui::IndexPath& ip) override;
    void collectionView_didDeselectItemAtIndexPath(ui::CollectionView*, const ui::IndexPath& ip) override;

    // The footer's text, e.g. "3 Videos"; the footer under the grid shows it once listed.
    QString footerText() const;
    ui::Label* footerLabel() const { return footer_; }
    // Done (shown when several items may be chosen) and the toolbar's selection text.
    ui::BarButtonItem* doneButton() const { return doneButton_; }
    ui::BarButtonItem* selectionInfoItem() const { return infoItem_; }
    void done();
    void updateDoneButtonState();
    void updateSelectionInfo();
    bool isAutoDeselectEnabled() const;
    bool isMinimumSelectionLimitFulfilled() const;
    bool isMaximumSelectionLimitReached() const;

    // Every .mov/.mp4 file under `root` (any case), in walk order, hidden entries skipped and
    // links never followed. Any thread.
    static QStringList localVideoPaths(const QString& root);
    // "mm:ss", the seconds rounded up after the whole minutes are taken ("00:60" for 59.5 s).
    static QString durationText(double seconds);
    // The side of a square item: (width - 2 (columns + 1)) / columns.
    static double itemSide(double width, int columns);

    const QList<QUrl>& assets() const { return assets_; }
    bool isLoading() const { return loading_; }
    // Durations known so far, by item (-1 while unknown).
    double durationAt(int i) const { return i >= 0 && i < durations_.size() ? durations_[i] : -1; }
    QString durationTextAt(int i) const;
    ui::CollectionView* collectionView() const { return grid_; }
    // Visible items, and how many of them show their thumbnail already.
    int visibleItemCount() const;
    int visibleThumbnailsShown() const;
    bool isLandscape() const;

signals:
    void assetsListed();
    void durationsKnown();

private:
    void updateAssets();
    void scrollToBottomIfPushed();
    // The durations pass waits for the first screen of thumbnails (or a second at most), so
    // that it does not compete with them.
    void thumbnailArrived();
    void startDurations(int generation);
    bool durationsStarted_ = false;
    QPointer<VistaImagePickerController> picker_;
    QPointer<ui::CollectionView> grid_;
    QPointer<ui::Label> footer_;
    QPointer<ui::BarButtonItem> doneButton_;
    QPointer<ui::BarButtonItem> infoItem_;
    std::optional<lib::PhotoAlbum> album_;
    QList<QUrl> assets_;
    QStringList paths_;
    QList<double> durations_;
    std::optional<ui::IndexPath> lastSelected_;
    bool loading_ = false;
    bool disableScrollToBottom_ = false;
    bool scrolledOnce_ = false;
    int generation_ = 0;
    // Stops the listing and the durations pass of a grid that went away or relisted.
    fnd::CancelToken cancel_;
    std::shared_ptr<fnd::Job> listing_, durationsJob_;
};
