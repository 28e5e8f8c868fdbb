#pragma once
#include "shell/HUDTableViewController.h"
#include "shell/TourGuideViewController.h"

#include "capture/DropBoxBrowserViewController.h"
#include "media-library/KelpImagePickerController.h"
#include "platform/ui/Popover.h"

#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace fnd {
class Job;
}

// The "Start" tab: six features and the playlists button. "Screenshot Video" runs its
// own small pipeline: help pages, the screenshot picker, a copy of the chosen pictures
// into tmp/Screenshots with a progress indicator, then the slideshow screen.
class HomeViewController : public HUDTableViewController,
                           public TourGuideViewControllerDelegate,
                           public KelpImagePickerControllerDelegate {
    Q_OBJECT
public:
    explicit HomeViewController(QObject* parent = nullptr);
    ~HomeViewController() override;

    // The rows' keys in order; the titles are their translations.
    static const QStringList& rowKeys();
    static QString rowIcon(const QString& key);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;
    double tableView_heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override { return 80; }
    void tableView_didSelectRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;

    void showPlaylist(ui::BarButtonItem* sender);
    void makeVideoWithScreenshot();
    void pickScreenshot();
    // Runs the copy for the picked items (on the "Process Image Queue").
    void addImageWithImageInfo(const QVariantList& info);
    void dismissTourGuideViewController() override;
    void kelpImagePickerController_didFinishPickingMediaWithInfo(KelpImagePickerController* picker,
                                                                const QVariantList& info) override;
    void kelpImagePickerControllerDidCancel(KelpImagePickerController* picker) override;
    void showVideoEditor();
    void showIntertialAds() {}

    QList<ui::BarButtonItem*> lsButtonItems() const { return lsButtonItems_; }
    ui::Popover* popover() const { return popover_; }
    DropBoxBrowserViewController* dropbox() const { return dropbox_; }
    bool isProcessingScreenshots() const { return processing_; }
    // Where the picked pictures are copied.
    static QString screenshotsFolder();

signals:
    // The screenshot copy's progress as the indicator shows it: its text ("50%") and value.
    void screenshotProgress(const QString& text, float progress);
    // The copy ended; `paths` went to the slideshow (none: nothing was shown).
    void screenshotsCopied(const QStringList& paths);

private:
    void finishScreenshots(const QStringList& paths);

    QList<ui::BarButtonItem*> lsButtonItems_;
    QPointer<ui::Popover> popover_;
    QPointer<DropBoxBrowserViewController> dropbox_;
    // The copy of the picked screenshots; cancelled when the screen goes.
    std::shared_ptr<fnd::Job> copyJob_;
    bool processing_ = false;
};
