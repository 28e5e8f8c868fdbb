#pragma once
#include "platform/library/PhotoLibrary.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include <QPointer>

class KelpImagePickerController;

// The screenshots of one album (PNG pictures), to be chosen in any number up to the
// picker's maximum; "Done" hands them back in the order they were chosen.
class KelpAssetTablePicker : public ui::ViewController,
                             public ui::TableViewDataSource,
                             public ui::TableViewDelegate {
    Q_OBJECT
public:
    explicit KelpAssetTablePicker(const lib::PhotoAlbum& album, QObject* parent = nullptr);
    void setParentPicker(KelpImagePickerController* p) { parent_ = p; }

    // The album's pictures that count as screenshots.
    static std::vector<lib::PhotoAsset> screenshotsOf(const lib::PhotoAlbum& album);

    void loadView() override;
    int tableView_numberOfRowsInSection(ui::TableView*, int) override { return int(assets_.size()); }
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;
    double tableView_heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override { return 80; }
    std::optional<ui::IndexPath> tableView_willSelectRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip) override;
    void tableView_didSelectRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip) override;
    void tableView_didDeselectRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip) override;

    const std::vector<lib::PhotoAsset>& assets() const { return assets_; }
    bool isLoading() const { return loading_; }
    // The rows chosen so far, in the order chosen.
    const QList<int>& chosenRows() const { return chosen_; }
    void doneAction();
    ui::TableView* tableView() const { return table_; }

private:
    void load();
    lib::PhotoAlbum album_;
    QPointer<KelpImagePickerController> parent_;
    QPointer<ui::TableView> table_;
    std::vector<lib::PhotoAsset> assets_;
    QList<int> chosen_;
    bool loading_ = false;
};
