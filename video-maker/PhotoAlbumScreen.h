#pragma once
#include "video-maker/PhotoEditorScreen.h"

#include "platform/foundation/Error.h"
#include "platform/media/Time.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Bars.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/ViewController.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class PhotoCell;
namespace fnd {
class Job;
}

// The slideshow screen of "Screenshot Video": the picked screenshots in a grid that the
// user adds to, duplicates, edits, deletes and reorders, then turns into a silent video
// in Documents, a quarter of a second per screenshot, in grid order.
//
// Every entry names a file of its own in the screenshots folder (copies made by Add and
// Duplicate get fresh numbers), so editing one entry never changes another; the folder is
// emptied when the screen goes. File work
// (copies, loading, saving an edit, the export) runs off the GUI thread; the grid's
// thumbnails come from the shared thumbnail cache. Main thread.
class PhotoAlbumScreen : public ui::ViewController,
                         public ui::CollectionViewDataSource,
                         public ui::CollectionViewDelegate,
                         public ui::AlertViewDelegate,
                         public PhotoEditorScreenDelegate {
    Q_OBJECT
public:
    // The picker of screenshots belongs to a later subsystem, so whoever creates this
    // screen says how to make one: a screen to present, choosing at most `maximum`
    // pictures and calling `finished` with their library references in the order of
    // choice (none when the user cancelled). The screen dismisses it.
    using PickerFinished = std::function<void(const QList<QUrl>& references)>;
    using ScreenshotPickerMaker = std::function<ui::ViewController*(int maximum, PickerFinished finished)>;

    static constexpr int kMaximumAdded = 10000;
    static constexpr int kToolbarAdd = 0, kToolbarDuplicate = 2, kToolbarEdit = 4, kToolbarDelete = 6;

    explicit PhotoAlbumScreen(QObject* parent = nullptr);
    static PhotoAlbumScreen* init() { return new PhotoAlbumScreen; }
    ~PhotoAlbumScreen() override;

    // The folder the screenshots are copied into (made when missing by those who write there).
    static QString screenshotsFolder();

    // Before the screen loads.
    void setImageChoosenArray(const QStringList& paths) { imageChoosenArray_ = paths; }
    QStringList imageChoosenArray() const { return imageChoosenArray_; }
    void setScreenshotPickerMaker(ScreenshotPickerMaker maker) { pickerMaker_ = std::move(maker); }

    // The grid's model: one section of paths, filled on first use from imageChoosenArray.
    QList<QStringList>& imageArray();
    QStringList photos() { return imageArray().value(0); }
    int selectIndex() const { return selectIndex_; }
    // Copying, loading, saving or exporting is under way (the screen takes no new work).
    bool isBusy() const { return busy_ > 0; }

    ui::CollectionView* photoCollection() const { return photoCollection_; }
    ui::Toolbar* controlBar() const { return controlBar_; }
    ui::BarButtonItem* backBtn();
    ui::BarButtonItem* makeBtn();
    ui::ProgressHUD* HUD() const { return hud_; }
    // The toolbar's button at a position (kToolbarAdd ...).
    ui::BarButtonItem* toolbarButton(int position) const;
    PhotoEditorScreen* photoEditor() const { return editor_; }

    void loadView() override;
    void viewDidLoad() override;
    void setupUI();
    void disableEdit();
    void enableEdit();

    // The buttons' entry points.
    void addPhoto();
    void duplicatePhoto();
    void editPhoto();
    void deletePhoto();
    void back();
    void doContinue();
    // The picker's answer (also the entry point for tests): copies the pictures behind
    // the references into the screenshots folder and appends them.
    void addScreenshots(const QList<QUrl>& references);
    // A tap on the grid outside every cell.
    void tapOnGrid();

    // Grid.
    int numberOfSectionsInCollectionView(ui::CollectionView*) override;
    int collectionView_numberOfItemsInSection(ui::CollectionView*, int section) override;
    ui::CollectionViewCell* collectionView_cellForItemAtIndexPath(ui::CollectionView*, const ui::IndexPath& ip) override;
    void collectionView_didSelectItemAtIndexPath(ui::CollectionView*, const ui::IndexPath& ip) override;
    void collectionView_didDeselectItemAtIndexPath(ui::CollectionView*, const ui::IndexPath& ip) override;
    QSize collectionView_layout_sizeForItemAtIndexPath(ui::CollectionView*, const ui::IndexPath&) override;
    bool collectionView_canMoveItemAtIndexPath(ui::CollectionView*, const ui::IndexPath&) { return true; }
    void collectionView_moveItemAtIndexPath_toIndexPath(ui::CollectionView*, const ui::IndexPath& from,
                                                        const ui::IndexPath& to);

    void photoEditor_finishedWithImage(PhotoEditorScreen* editor, const QImage& image) override;
    void photoEditorCanceled(PhotoEditorScreen* editor) override;
    void alertView_clickedButtonAtIndex(ui::AlertView* alert, int index) override;

    // The video size for a first screenshot: half of it, rounded down to a multiple of 16,
    // and never less than 16 (a 750x1334 screenshot gives 368x656).
    static QSize videoSizeForImageSize(const QSize& imageSize);
    // The image fitted into the size, aspect kept, centred on the axis it does not fill;
    // black where it does not reach (all black for a null image).
    static QImage scalingProportionallyImage_ToSize(const QImage& image, const QSize& size);
    // "MMdd-HH-mm-ss" of the local time.
    static QString fileNameFromTime(const QDateTime& time);
    static media::Time slotDuration() { return media::Time::make(250000, 1000000); }
    // Writes the slideshow of `paths` (the first readable one sets the size; one that
    // cannot be read gives a black slot) and publishes it in `folder` as
    // "Screen-<time>.mp4", or "Screen-<time>-<n>.mp4" when that is taken. The returned
    // job (started; its work on the global queue) reports images added and ends once the
    // file is whole and published: its result is the published path (a QString), its
    // error why there is none. Cancelled, it publishes nothing.
    static std::shared_ptr<fnd::Job> makeScreenVideo(const QStringList& paths, const QString& folder);

signals:
    void screenshotsAdded(const QStringList& paths);
    void photoDuplicated(const QString& copy);
    void photoSaved(const QString& path, bool ok);
    void editorShown();
    void slideshowFinished(const QString& path, const QString& error);

private:
    void setPhotosTitle();
    void showHUD(const QString& details);
    void hideHUD();
    void dropCell(PhotoCell* cell, const QPoint& contentPoint);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void exportEnded(const fnd::Job& job);
    bool validSelection() { return selectIndex_ >= 0 && selectIndex_ < photos().size(); }

    QStringList imageChoosenArray_;
    std::unique_ptr<QList<QStringList>> imageArray_;
    int selectIndex_ = -1;
    int busy_ = 0;
    int nextAddNumber_ = 0;   // the next number tried for "screen_add_%d"
    QPointer<ui::CollectionView> photoCollection_;
    QPointer<ui::Toolbar> controlBar_;
    ui::BarButtonItem* backBtn_ = nullptr;
    ui::BarButtonItem* makeBtn_ = nullptr;
    QList<ui::BarButtonItem*> buttons_;
    QPointer<ui::ProgressHUD> hud_;
    QPointer<PhotoEditorScreen> editor_;
    QString editingPath_;
    ScreenshotPickerMaker pickerMaker_;
    QPoint gridPressAt_;
    bool gridPressed_ = false;
};
