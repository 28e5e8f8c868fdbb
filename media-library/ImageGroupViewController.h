#pragma once
#include "media-library/AccessDeniedView.h"

#include "platform/library/PhotoLibrary.h"
#include "shell/HUDTableViewController.h"

#include <QPointer>

// The library's albums that hold at least one item under the filter (videos by default),
// each with its poster, name and count, in the order of the kinds saved photos, photo
// stream, albums, events, faces; a tap opens the album's assets. With access refused the
// list gives way to the denied view. The library is read on the work pool. Main thread.
class ImageGroupViewController : public HUDTableViewController {
    Q_OBJECT
public:
    explicit ImageGroupViewController(QObject* parent = nullptr);

    void loadView() override;
    void viewDidLoad() override;
    double tableView_heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override { return 60; }
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;
    void tableView_didSelectRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;

    int filterType() const { return filterType_; }
    void setFilterType(int f) { filterType_ = f; }
    const std::vector<lib::PhotoAlbum>& groups() const { return groups_; }
    const std::vector<int>& counts() const { return counts_; }
    AccessDeniedView* deniedView() const { return deniedView_; }
    bool isLoading() const { return loading_; }

private:
    lib::AssetFilter filter() const;
    int filterType_ = 2;
    std::vector<lib::PhotoAlbum> groups_;
    std::vector<int> counts_;
    std::vector<QString> posters_;
    QPointer<AccessDeniedView> deniedView_;
    bool loading_ = false;
};
