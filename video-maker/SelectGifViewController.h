#pragma once
#include "platform/foundation/Error.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WeakRef.h"
#include "video-maker/GifItem.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

namespace fnd {
class Job;
}
namespace ui {
class BarButtonItem;
class Button;
}

class SelectGifViewControllerDelegate {
public:
    virtual ~SelectGifViewControllerDelegate() = default;
    // The absolute path of the sticker the user confirmed.
    virtual void selectedGif(const QString& path) = 0;
};

// The sticker chooser, scene "SelectGifViewController" of the video maker's storyboards:
// the GIF stickers of Documents/GIFs as a grid of thumbnails, the first time filled from
// the archive of stickers among the resources.
class SelectGifViewController : public ui::ViewController,
                                public ui::CollectionViewDataSource,
                                public ui::CollectionViewDelegate {
    Q_OBJECT
public:
    static constexpr int kSpace = 8;

    explicit SelectGifViewController(QObject* parent = nullptr);
    ~SelectGifViewController() override;
    void setDelegate(SelectGifViewControllerDelegate* delegate) { delegate_ = delegate; }
    SelectGifViewControllerDelegate* delegate() const { return delegate_.get(); }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    ui::CollectionView* collectionView() const { return collectionView_; }
    ui::ActivityIndicatorView* loadingView() const { return loadingView_; }
    ui::BarButtonItem* barBtnCancel();
    ui::BarButtonItem* barBtnDone();
    const QList<GifItemRef>& arrListGif() const { return arrListGif_; }
    int iSelectIndex() const { return iSelectIndex_; }
    int cellSize() const { return cellSize_; }
    // The load's failure (shown in an alert), if any.
    fnd::ErrorRef loadError() const { return loadError_; }
    bool isLoading() const { return job_ != nullptr; }

    void touchCancel();
    void touchDone();
    bool dismissWithEscape() override
    {
        touchCancel();
        return true;
    }

    // The sticker file names of Documents/GIFs ("gif" in lower case), in numeric order.
    static QStringList getGifs();
    // Columns of the grid and the side of a cell for a screen of that width.
    static int columnsFor(bool tablet) { return tablet ? 7 : 4; }
    static int cellSideFor(double screenWidth, int columns);

    // Data source and delegate of the grid.
    int collectionView_numberOfItemsInSection(ui::CollectionView*, int section) override;
    ui::CollectionViewCell* collectionView_cellForItemAtIndexPath(ui::CollectionView*, const ui::IndexPath& ip) override;
    void collectionView_didSelectItemAtIndexPath(ui::CollectionView*, const ui::IndexPath& ip) override;
    void collectionView_didDeselectItemAtIndexPath(ui::CollectionView*, const ui::IndexPath& ip) override;
    QSize collectionView_layout_sizeForItemAtIndexPath(ui::CollectionView*, const ui::IndexPath&) override;
    void scrollViewWillBeginDragging(ui::ScrollView*) override;
    void scrollViewDidEndDragging_willDecelerate(ui::ScrollView*, bool decelerate) override;
    void scrollViewDidEndDecelerating(ui::ScrollView*) override;

private:
    void load();
    void showLoading();
    void hideLoading();
    void playVisible(bool play);

    ui::WeakRef<SelectGifViewControllerDelegate> delegate_;
    QPointer<ui::CollectionView> collectionView_;
    QPointer<ui::ActivityIndicatorView> loadingView_;
    ui::BarButtonItem* barBtnCancel_ = nullptr;
    ui::BarButtonItem* barBtnDone_ = nullptr;
    QList<GifItemRef> arrListGif_;
    int cellSize_ = 0;
    int iSelectIndex_ = 0;
    fnd::ErrorRef loadError_;
    std::shared_ptr<fnd::Job> job_;
};
