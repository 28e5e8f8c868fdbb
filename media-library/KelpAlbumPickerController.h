// KelpAlbumPickerController is the screenshot picker's album list.
#pragma once
#include "platform/foundation/Job.h"
#include "platform/library/PhotoLibrary.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include <QPointer>

#include <memory>

class KelpAssetPickerFilterDelegate;

class KelpImagePickerController;

// The picker's album list: "Camera Roll" and one row per album folder, each with the
// number of its screenshots, read by a scan job that the screen stops when it goes.
class KelpAlbumPickerController : public ui::ViewController,
                                  public ui::TableViewDataSource,
                                  public ui::TableViewDelegate {
    Q_OBJECT
public:
    explicit KelpAlbumPickerController(QObject* parent = nullptr);
    ~KelpAlbumPickerController() override;
    void setParentPicker(KelpImagePickerController* p) { parent_ = p; }
    // Passed on to each grid (held weakly).
    void setAssetPickerFilterDelegate(const std::shared_ptr<KelpAssetPickerFilterDelegate>& f) { assetPickerFilterDelegate_ = f; }

    void loadView() override;
    void viewWillAppear(bool animated) override;
    int tableView_numberOfRowsInSection(ui::TableView*, int) override { return int(albums_.size()); }
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;
    double tableView_heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override { return 57; }
    void tableView_didSelectRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;

    const std::vector<lib::PhotoAlbum>& albums() const { return albums_; }
    ui::TableView* tableView() const { return table_; }
    bool isLoading() const { return loading_ > 0; }

private:
    void reload();
    QPointer<KelpImagePickerController> parent_;
    QPointer<ui::TableView> table_;
    std::vector<lib::PhotoAlbum> albums_;
    std::vector<int> counts_;
    int loading_ = 0;
    std::shared_ptr<fnd::Job> scan_;
    std::weak_ptr<KelpAssetPickerFilterDelegate> assetPickerFilterDelegate_;
};
