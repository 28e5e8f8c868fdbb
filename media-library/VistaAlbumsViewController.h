// VistaAlbumsViewController is the video picker's album list.
#pragma once
#include "platform/foundation/Job.h"
#include "platform/library/PhotoLibrary.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include <QImage>
#include <QPointer>

class VistaImagePickerController;
namespace ui {
class BarButtonItem;
}

// The video picker's first screen: "Local Videos" (every .mov/.mp4 under Documents, with
// its count and the first one's frame) above the library's albums of the picker's kinds,
// each with up to three of its newest thumbnails and its count under the filter. Walks,
// counts and frames are made on the work pool; the list refreshes on library changes.
// With access refused only "Local Videos" is listed. Main thread.
class VistaAlbumsViewController : public ui::ViewController,
                                  public ui::TableViewDataSource,
                                  public ui::TableViewDelegate {
    Q_OBJECT
public:
    struct AlbumRow {
        lib::PhotoAlbum album;
        int count = 0;
        QStringList lastPaths;   // up to three, the newest last
    };

    explicit VistaAlbumsViewController(QObject* parent = nullptr);
    ~VistaAlbumsViewController() override;
    void setImagePickerController(VistaImagePickerController* p) { picker_ = p; }
    VistaImagePickerController* imagePickerController() const { return picker_; }

    void loadView() override;
    void viewWillAppear(bool animated) override;

    int numberOfSectionsInTableView(ui::TableView*) override { return 2; }
    int tableView_numberOfRowsInSection(ui::TableView*, int section) override;
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;
    double tableView_heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override { return 90; }
    void tableView_didSelectRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;

    void performSegueWithIdentifier_sender(const QString& identifier, QObject* sender);
    void cancel();
    void done();
    void updateSelectionInfo();
    // Done is enabled exactly when the minimum of chosen items is reached.
    void updateControlState();
    QString selectionInfo() const { return selectionInfo_; }
    ui::BarButtonItem* doneButton() const { return doneButton_; }
    ui::BarButtonItem* selectionInfoItem() const { return infoItem_; }

    const std::vector<AlbumRow>& assetsGroups() const { return groups_; }
    int localVideoCount() const { return localCount_; }
    QString firstLocalVideo() const { return firstLocal_; }
    bool isLoading() const { return pendingLoads_ > 0; }
    ui::TableView* tableView() const { return table_; }

signals:
    void reloaded();

private:
    void reload();
    QPointer<VistaImagePickerController> picker_;
    QPointer<ui::TableView> table_;
    std::vector<AlbumRow> groups_;
    int localCount_ = 0;
    QString firstLocal_;
    QString selectionInfo_;
    QPointer<ui::BarButtonItem> doneButton_;
    QPointer<ui::BarButtonItem> infoItem_;
    int pendingLoads_ = 0;
    int generation_ = 0;
    std::shared_ptr<fnd::Job> scan_;
    int selectedRow_ = -1;
};
