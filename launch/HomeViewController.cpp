/*
 * Runs the Start table: six rows keyed by fixed strings, each selection opening one feature. The
 * "Screenshot Video" row runs a chain of steps. makeVideoWithScreenshot shows the tour guide, and
 * its dismissal opens the picker. The picked items are copied by a job on the "files" queue into
 * the screenshots folder, emitting progress as it goes. The job's end hands the readable copies to
 * the slideshow screen, whose own picker answers through AddPickerRelay. processing_ is set once a
 * non-empty pick arrives and cleared in finishScreenshots, so only one copy runs at a time.
 */
#include "launch/HomeViewController.h"

#include "audio/RecorderView.h"
#include "capture/DropBoxBrowserViewController.h"
#include "files/FileManagerController.h"
#include "files/LocalFileDataSource.h"
#include "media-library/VideoPlayListViewController.h"
#include "video-maker/PhotoAlbumScreen.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Job.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/Resources.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/library/PhotoLibrary.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/Scenes.h"

#include <QFileInfo>
#include <QImageReader>

namespace {

// Hands the screenshot picker's answer to the slideshow screen's Add as references.
class AddPickerRelay : public QObject, public KelpImagePickerControllerDelegate {
public:
    // The picker is passed as parent, so the relay is deleted with the picker that uses it.
    AddPickerRelay(QObject* parent, PhotoAlbumScreen::PickerFinished finished)
        : QObject(parent), finished_(std::move(finished))
    {
    }
    // Each item's reference URL is taken in order; an item without one adds an empty QUrl.
    void kelpImagePickerController_didFinishPickingMediaWithInfo(KelpImagePickerController*,
                                                                const QVariantList& info) override
    {
        QList<QUrl> references;
        for (const QVariant& item : info)
            references << item.toMap().value(kPickerReferenceURL).toUrl();
        done(references);
    }
    void kelpImagePickerControllerDidCancel(KelpImagePickerController*) override { done({}); }

private:
    // std::exchange clears finished_ before the call, so the callback runs at most once even if
    // both finish and cancel arrive; cancel passes an empty list.
    void done(const QList<QUrl>& references)
    {
        if (auto f = std::exchange(finished_, nullptr))
            f(references);
    }
    PhotoAlbumScreen::PickerFinished finished_;
};

// User-defaults key for the browser's start page; unset or empty falls back to about:blank.
const QString kBrowserStartPageKey = QStringLiteral("BrowserStartPage");
const QString kDefaultStartPage = QStringLiteral("about:blank");
} // namespace

HomeViewController::HomeViewController(QObject* parent) : HUDTableViewController(parent) {}

HomeViewController::~HomeViewController()
{
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
    // A running copy is told to stop and ends on its worker; nothing waits for it here.
    if (copyJob_)
        copyJob_->cancel();
}

// Row indexes follow this list; the titles, icons and selection all look up by key, so a new row
// needs its key here and in rowIcon.
const QStringList& HomeViewController::rowKeys()
{
    static const QStringList keys = {"File",         "Record Web Screen", "Screenshot Video",
                                     "Record Video", "Video Editor",      "Record Audio"};
    return keys;
}

QString HomeViewController::rowIcon(const QString& key)
{
    static const QHash<QString, QString> icons = {
        {"File", "logocloud.bundle/local-file"},
        {"Record Web Screen", "logocloud.bundle/record-screen"},
        {"Screenshot Video", "logocloud.bundle/screenshot"},
        {"Record Video", "logocloud.bundle/record-vid"},
        {"Video Editor", "logocloud.bundle/video-editor"},
        {"Record Audio", "logocloud.bundle/record-voice"},
    };
    // An unknown key gives an empty name.
    return icons.value(key);
}

QString HomeViewController::screenshotsFolder() { return PhotoAlbumScreen::screenshotsFolder(); }

void HomeViewController::viewDidLoad()
{
    HUDTableViewController::viewDidLoad();
    // The titles are stored in row order so cellForRow can read the title at the same index as the
    // key.
    QVariantList titles;
    for (const QString& key : rowKeys())
        titles << fnd::L(key);
    setArrTable(titles);
    tableView()->reloadData();

    // Removed in the destructor so a later post cannot reach a deleted controller.
    fnd::NotificationCenter::defaultCenter().addObserver(this, QStringLiteral("show_intertial_ads"),
                                                         [this](const fnd::Notification&) { showIntertialAds(); });

    // A single playlist button, put on the navigation item each time the screen appears.
    lsButtonItems_ = {ui::BarButtonItem::initWithImage_style_target_action(
        fnd::resourceImage(QStringLiteral("841-music-playlist")), ui::BarButtonItemStyle::Plain, this,
        [this](ui::BarButtonItem* sender) { showPlaylist(sender); })};
}

void HomeViewController::viewWillAppear(bool animated)
{
    HUDTableViewController::viewWillAppear(animated);
    navigationItem()->setRightBarButtonItems(lsButtonItems_);
    setTitle(QString());
}

ui::TableViewCell* HomeViewController::tableView_cellForRowAtIndexPath(ui::TableView* tableView,
                                                                      const ui::IndexPath& ip)
{
    auto* cell = tableView->dequeueReusableCellWithIdentifier(QStringLiteral("Cell"));
    if (!cell)
        cell = new ui::TableViewCell(ui::CellStyle::Default, QStringLiteral("Cell"));
    cell->setAccessoryType(ui::AccessoryType::DisclosureIndicator);
    // A row past the list gives an empty key, so an empty icon name; the title comes from the list
    // built in viewDidLoad.
    const QString key = rowKeys().value(ip.row);
    cell->imageView()->setImage(fnd::resourceImage(rowIcon(key)));
    cell->textLabel()->setText(arrTable().value(ip.row).toString());
    return cell;
}

void HomeViewController::tableView_didSelectRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip)
{
    // An empty or unknown key matches no branch and the tap does nothing.
    const QString key = rowKeys().value(ip.row);
    ui::NavigationController* nav = navigationController();
    if (key == "File") {
        // A new file manager rooted at Documents on each tap.
        auto source = LocalFileDataSource::initWithRoot_withOnlyDir(fnd::homePath() + "/Documents", false);
        auto* files = FileManagerController::initWithDataSource(std::move(source));
        if (nav)
            nav->pushViewController_animated(files, true);
    } else if (key == "Record Web Screen") {
        // The browser is made once and reused, starting at the stored page.
        if (!dropbox_) {
            QString start = fnd::UserDefaults::standard().stringForKey(kBrowserStartPageKey);
            if (start.isEmpty())
                start = kDefaultStartPage;
            dropbox_ = DropBoxBrowserViewController::initWithURL(QUrl(start));
            // Kept for the whole run: a parent of its own keeps the stack from deleting it.
            dropbox_->setParent(this);
        }
        // Pushed only when not already on the stack, so a second tap cannot stack it twice.
        if (nav && !nav->viewControllers().contains(dropbox_.data()))
            nav->pushViewController_animated(dropbox_, true);
    } else if (key == "Record Video") {
        if (auto* vc = ui::Scenes::instantiateInitialViewController(QStringLiteral("SCamera")))
            presentViewController_animated_completion(vc, true);
    } else if (key == "Record Audio") {
        if (nav)
            nav->pushViewController_animated(new RecorderView, true);
    } else if (key == "Screenshot Video") {
        makeVideoWithScreenshot();
    } else if (key == "Video Editor") {
        showVideoEditor();
    }
}

void HomeViewController::showVideoEditor()
{
    if (auto* vc = ui::Scenes::instantiateInitialViewController(QStringLiteral("VideoEditor")))
        presentViewController_animated_completion(vc, true);
}

void HomeViewController::showPlaylist(ui::BarButtonItem* sender)
{
    VideoPlayListViewController::showInPopover(this, popover_, sender);
}

// processing_ turns on only after a non-empty pick, so this blocks a new run only while a copy is
// in progress.
void HomeViewController::makeVideoWithScreenshot()
{
    // One copy at a time: a second would write the same names into the same folder.
    if (processing_)
        return;
    auto* help = new TourGuideViewController;
    help->setDelegate(this);
    presentViewController_animated_completion(ui::NavigationController::initWithRootViewController(help), true);
}

// The help pages come first; their dismissal is what opens the picker.
void HomeViewController::dismissTourGuideViewController() { pickScreenshot(); }

void HomeViewController::pickScreenshot()
{
    auto* picker = KelpImagePickerController::picker();
    // Up to 1000 pictures, images only; this controller answers as the delegate.
    picker->setMaximumImagesCount(1000);
    picker->setOnlyImages(true);
    picker->setImagePickerDelegate(this);
    presentViewController_animated_completion(picker, true);
}

void HomeViewController::kelpImagePickerControllerDidCancel(KelpImagePickerController*)
{
    dismissViewControllerAnimated_completion(true);
}

void HomeViewController::kelpImagePickerController_didFinishPickingMediaWithInfo(KelpImagePickerController*,
                                                                                const QVariantList& info)
{
    // The picker is dismissed in every case; an empty pick, or one arriving while a copy runs,
    // ends here.
    dismissViewControllerAnimated_completion(true);
    if (info.isEmpty() || processing_)
        return;
    processing_ = true;
    displayHUD();
    addImageWithImageInfo(info);
}

void HomeViewController::addImageWithImageInfo(const QVariantList& info)
{
    QList<QUrl> urls;
    for (const QVariant& item : info)
        urls << item.toMap().value(kPickerReferenceURL).toUrl();
    const QString folder = screenshotsFolder();
    // The job captures copies of urls and folder, so the worker never touches the controller.
    copyJob_ = fnd::Job::create(QStringLiteral("files"), [urls, folder](fnd::JobContext& ctx) -> fnd::ErrorRef {
        // The folder is private to the program and emptied first, so a run never
        // mixes its pictures with an earlier run's.
        fnd::files::removeItem(folder);
        fnd::files::createDirectory(folder, true);
        QStringList paths;
        const int count = int(urls.size());
        // The total is the item count and done counts every item handled, skipped ones included,
        // so progress reaches the total even when some fail.
        ctx.setTotal(count);
        for (int i = 0; i < count; ++i) {
            if (ctx.isCancelled()) {
                // The screen is gone: nothing of this run stays.
                fnd::files::removeItem(folder);
                return nullptr;
            }
            const QUrl& url = urls[i];
            const lib::PhotoAsset asset = lib::PhotoLibrary::assetForUrl(url);
            if (!asset.isNull()) {
                // The extension comes from the reference URL's text before its query.
                const QString ext = QFileInfo(url.toString().section('?', 0, 0)).suffix();
                // Names carry the item's index: item 3 becomes screen_3.png, so skipped items
                // leave gaps in the numbering.
                const QString dst = folder + QStringLiteral("/screen_%1.%2").arg(i).arg(ext);
                // A failed copy is logged and the loop goes on with the next item.
                if (auto err = fnd::files::copyFile(asset.filePath, dst)) {
                    fnd::log(QStringLiteral("screenshot %1 not copied: %2").arg(i).arg(err->description));
                } else if (!QImageReader(dst).canRead()) {
                    fnd::log(QStringLiteral("screenshot %1 is not a picture; skipped").arg(i));
                    fnd::files::removeItem(dst);
                } else {
                    paths << dst;
                }
            } else {
                fnd::log(QStringLiteral("screenshot %1 is gone from the library; skipped").arg(i));
            }
            ctx.setDone(i + 1);
        }
        // The readable copies, in the order they were picked.
        ctx.setResult(paths);
        return nullptr;
    });
    copyJob_->setName(QStringLiteral("copying the picked screenshots"));
    // The indicator follows the job only when one is shown.
    if (auto* h = hud())
        h->follow(copyJob_);
    copyJob_->onProgress(this, [this](const fnd::JobProgress& p) {
        // A step is shown once an item is copied; the job's first report (nothing done) is none.
        if (p.done <= 0)
            return;
        // For example 3 of 4 done gives 0.75, emitted with its percentage text.
        const float f = float(p.fraction());
        emit screenshotProgress(ui::ProgressHUD::percentText(f), f);
    });
    // Cancelled only with the screen, whose end observers no longer run.
    copyJob_->onEnd(this, [this](const fnd::Job& job) { finishScreenshots(job.resultOr<QStringList>()); });
    copyJob_->start();
}

void HomeViewController::finishScreenshots(const QStringList& paths)
{
    dismissHUD();
    // Cleared before anything else so a new pick can start once this one ends.
    processing_ = false;
    // An empty list opens no screen.
    if (!paths.isEmpty()) {
        auto* album = new PhotoAlbumScreen;
        album->setImageChoosenArray(paths);
        // Pictures added later on the slideshow screen come from a new picker, limited to the
        // maximum the screen asks for.
        album->setScreenshotPickerMaker([](int maximum, PhotoAlbumScreen::PickerFinished finished) {
            auto* picker = KelpImagePickerController::picker();
            picker->setMaximumImagesCount(maximum);
            picker->setOnlyImages(true);
            picker->setImagePickerDelegate(new AddPickerRelay(picker, std::move(finished)));
            return static_cast<ui::ViewController*>(picker);
        });
        if (auto* nav = navigationController())
            nav->pushViewController_animated(album, true);
        else
            delete album;
    }
    // Emitted in every case; an empty list means nothing was shown.
    emit screenshotsCopied(paths);
}
