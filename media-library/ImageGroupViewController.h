#pragma once
#include "media-library/AccessDeniedView.h"

#include "platform/foundation/Job.h"
#include "platform/library/PhotoLibrary.h"
#include "shell/HUDTableViewController.h"

#include <QPointer>
#include <memory>

// The library's albums that hold at least one item under the filter (videos by default),
// each with its poster, name and count, in the order of the kinds saved photos, photo
// stream, albums, events, faces; a tap opens the album's assets. With access refused the
// list gives way to the denied view. The library is read by a scan job, stopped when the
// screen goes. Main thread.
class ImageGroupViewController : public HUDTableViewController {
    Q_OBJECT
public:
    explicit ImageGroupViewController(QObject* parent = nullptr);
    ~ImageGroupViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    double tableView_heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override { return 60; }
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;
    void tableView_didSelectRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;

    // 0 all assets, 1 photos, 2 videos.
    qint64 filterType() const { return filterType_; }
    void setFilterType(qint64 f) { filterType_ = f; }
    // Handed on to the album's assets screen.
    bool fullScreenLayoutEnabled() const { return fullScreenLayout_; }
    void setFullScreenLayoutEnabled(bool on) { fullScreenLayout_ = on; }
    bool allowsMultipleSelection() const { return multiple_; }
    void setAllowsMultipleSelection(bool on) { multiple_ = on; }
    bool limitsMinimumNumberOfSelection() const { return limitsMinimum_; }
    void setLimitsMinimumNumberOfSelection(bool on) { limitsMinimum_ = on; }
    bool limitsMaximumNumberOfSelection() const { return limitsMaximum_; }
    void setLimitsMaximumNumberOfSelection(bool on) { limitsMaximum_ = on; }
    quint64 minimumNumberOfSelection() const { return minimum_; }
    void setMinimumNumberOfSelection(quint64 n) { minimum_ = n; }
    quint64 maximumNumberOfSelection() const { return maximum_; }
    void setMaximumNumberOfSelection(quint64 n) { maximum_ = n; }
    const std::vector<lib::PhotoAlbum>& groups() const { return groups_; }
    const std::vector<int>& counts() const { return counts_; }
    AccessDeniedView* deniedView() const { return deniedView_; }
    bool isLoading() const { return loading_; }

private:
    lib::AssetFilter filter() const;
    qint64 filterType_ = 2;
    bool fullScreenLayout_ = true;
    bool multiple_ = true;
    bool limitsMinimum_ = false;
    bool limitsMaximum_ = false;
    quint64 minimum_ = 0;
    quint64 maximum_ = 0;
    std::vector<lib::PhotoAlbum> groups_;
    std::vector<int> counts_;
    std::vector<QString> posters_;
    QPointer<AccessDeniedView> deniedView_;
    bool loading_ = false;
    std::shared_ptr<fnd::Job> scan_;
};
