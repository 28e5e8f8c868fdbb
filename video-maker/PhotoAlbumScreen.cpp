/*
 * Shows the chosen screenshots as a three-column grid with a toolbar to add, duplicate, edit and
 * delete them, and turns them into an H.264 slideshow when Continue is tapped. The list starts as
 * imageChoosenArray_ and is reordered, grown and shrunk in section 0 of imageArray(), while
 * selectIndex_ tracks the checked item that the toolbar acts on. Each file task runs as an
 * fnd::Job off the main thread, raising busy_ first and lowering it in onEnd, where the list and
 * grid are also updated. The export runs from doContinue through makeScreenVideo and
 * writeSlideshow on a pool worker to exportEnded, whose success alert sends the user back to the
 * root screen.
 */
#include "video-maker/PhotoAlbumScreen.h"

#include "video-maker/PhotoCell.h"
#include "video-maker/ScreenVideoMaker.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Job.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/OrderedParallel.h"
#include "platform/foundation/Publish.h"
#include "platform/foundation/ReadableFile.h"
#include "platform/foundation/ScratchFile.h"
#include "platform/foundation/Resources.h"
#include "platform/foundation/WorkPool.h"
#include "platform/library/PhotoLibrary.h"
#include "platform/library/ThumbnailService.h"
#include "platform/ui/Bars.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressHUD.h"

#include <QBuffer>
#include <QDateTime>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cerrno>

namespace {

// The three columns and the 6-pixel gap are used together in the flow layout and in
// collectionView_layout_sizeForItemAtIndexPath, so changing one changes the item size too.
constexpr int kColumns = 3;
constexpr int kSpacing = 6;

// Copies src into the folder as "screen_add_<n>.<ext>" with the first n from *next whose
// name is free, and leaves *next after it. Empty (and the reason logged) when the copy
// fails or is not a picture. Never replaces a file.
QString copyToFreshName(const QString& src, const QString& folder, const QString& ext, int* next)
{
    // Nothing is copied when the folder cannot be made, and *next is left as it was.
    if (auto err = fnd::files::createDirectory(folder, true)) {
        fnd::log(QStringLiteral("screenshots folder not made: %1").arg(err->description));
        return {};
    }
    // Each try uses up a number whether or not it succeeds. For example, with *next at 3 and
    // screen_add_3.png already present, the copy goes to screen_add_4.png and *next ends at 5.
    for (;;) {
        const QString name = ext.isEmpty() ? QStringLiteral("screen_add_%1").arg(*next)
                                           : QStringLiteral("screen_add_%1.%2").arg(*next).arg(ext);
        const QString dst = folder + QLatin1Char('/') + name;
        ++*next;
        if (fnd::files::exists(dst))
            continue;
        // The exists check and the copy are separate steps, so a name can be taken in between;
        // EEXIST then moves on to the next number instead of failing.
        if (auto err = fnd::files::copyFile(src, dst)) {
            if (err->code == EEXIST)
                continue;   // taken meanwhile
            fnd::log(QStringLiteral("screenshot %1 not copied: %2").arg(src, err->description));
            return {};
        }
        // The readability check happens after the copy, so a file that is not a picture is removed
        // again, and its number stays used.
        if (!fnd::files::PictureFile(dst).reader.canRead()) {
            fnd::log(QStringLiteral("%1 is not a picture; skipped").arg(src));
            fnd::files::removeItem(dst);
            return {};
        }
        return dst;
    }
}

// Returns a null image on failure, after logging the file's open error if there is one or else the
// reader's error. editPhoto turns a null image into an alert, while the slideshow passes it on and
// gets a black frame.
QImage loadImage(const QString& path)
{
    fnd::files::PictureFile picture(path);
    QImage img = picture.reader.read();
    if (img.isNull())
        fnd::log(QStringLiteral("screenshot %1 not loaded: %2")
                     .arg(path, picture.error ? picture.error->description : picture.reader.errorString()));
    return img;
}

// Root view: the grid over the toolbar.
class AlbumView : public ui::View {
public:
    QWidget* grid = nullptr;
    QWidget* bar = nullptr;
    // The grid gets everything above the toolbar. The max keeps its height at zero rather than
    // negative when the view is shorter than the bar.
    void layoutSubviews() override
    {
        const int h = ui::Toolbar::kHeight;
        if (grid)
            grid->setGeometry(0, 0, width(), std::max(0, height() - h));
        if (bar)
            bar->setGeometry(0, height() - h, width(), h);
    }
};

} // namespace

PhotoAlbumScreen::PhotoAlbumScreen(QObject* parent) : ui::ViewController(parent) {}

// Pending thumbnail requests are cancelled for every cell still in the grid, so none is delivered
// after the screen is gone.
PhotoAlbumScreen::~PhotoAlbumScreen()
{
    if (photoCollection_)
        for (auto* c : photoCollection_->findChildren<PhotoCell*>())
            lib::ThumbnailService::shared().cancelPending(c);
    // The copied pictures were this slideshow's alone (each one starts from a fresh copy),
    // so with the screen they are no one's. Not while a copy, an edit or the export still
    // uses them (the application's end): the next start removes them then.
    if (!isBusy())
        fnd::discardFolders({screenshotsFolder()});
}

// Both addScreenshots and duplicatePhoto copy into this folder, under names from copyToFreshName.
QString PhotoAlbumScreen::screenshotsFolder() { return fnd::tmpPath() + QStringLiteral("/Screenshots"); }

// Made on first use as a single section holding a copy of imageChoosenArray_. Later changes to
// imageChoosenArray_ are not seen, and every edit here works on section 0.
QList<QStringList>& PhotoAlbumScreen::imageArray()
{
    if (!imageArray_)
        imageArray_ = std::make_unique<QList<QStringList>>(QList<QStringList>{imageChoosenArray_});
    return *imageArray_;
}

// Made once and then reused. Its action pops this screen from the navigation stack.
ui::BarButtonItem* PhotoAlbumScreen::backBtn()
{
    if (!backBtn_) {
        backBtn_ = ui::BarButtonItem::initWithTitle_style_target_action(fnd::L("Back"), ui::BarButtonItemStyle::Plain,
                                                                        this, [this](ui::BarButtonItem*) { back(); });
        backBtn_->setTintColor(Qt::black);
    }
    return backBtn_;
}

// Made once and then reused. Its action starts the export through doContinue.
ui::BarButtonItem* PhotoAlbumScreen::makeBtn()
{
    if (!makeBtn_) {
        makeBtn_ = ui::BarButtonItem::initWithTitle_style_target_action(
            fnd::L("Continue"), ui::BarButtonItemStyle::Plain, this, [this](ui::BarButtonItem*) { doContinue(); });
        makeBtn_->setTintColor(Qt::black);
    }
    return makeBtn_;
}

// Positions count the flexible spaces too, because items() holds them. value() gives null for a
// position out of range, and so does a missing bar.
ui::BarButtonItem* PhotoAlbumScreen::toolbarButton(int position) const
{
    return controlBar_ ? controlBar_->items().value(position) : nullptr;
}

// AlbumView lays out the grid and toolbar that are made here as its children; setupUI and
// viewDidLoad need both to exist.
void PhotoAlbumScreen::loadView()
{
    auto* v = new AlbumView;
    v->setBackgroundColor(Qt::white);
    ui::FlowLayout layout;
    layout.minimumInteritemSpacing = kSpacing;
    layout.minimumLineSpacing = kSpacing;
    layout.sectionInset = ui::EdgeInsets{kSpacing, kSpacing, kSpacing, kSpacing};
    photoCollection_ = new ui::CollectionView(layout, v);
    photoCollection_->setBackgroundColor(Qt::white);
    controlBar_ = new ui::Toolbar(v);
    v->grid = photoCollection_;
    v->bar = controlBar_;
    setView(v);
}

void PhotoAlbumScreen::viewDidLoad()
{
    setupUI();
    using ui::BarButtonItem;
    auto flexible = [this] {
        return BarButtonItem::initWithBarButtonSystemItem_target_action(ui::BarButtonSystemItem::FlexibleSpace, this, {});
    };
    auto button = [this](const QString& image, std::function<void()> action) {
        auto* b = BarButtonItem::initWithImage_style_target_action(fnd::resourceImage(image), ui::BarButtonItemStyle::Plain,
                                                                   this, [action](BarButtonItem*) { action(); });
        buttons_ << b;
        return b;
    };
    // Buttons and spacers alternate, so the four buttons sit at item positions 0, 2, 4 and 6; the
    // kToolbar constants refer to these positions.
    controlBar_->setItems({button(QStringLiteral("addPhoto"), [this] { addPhoto(); }), flexible(),
                           button(QStringLiteral("duplicatePhoto"), [this] { duplicatePhoto(); }), flexible(),
                           button(QStringLiteral("editPhoto"), [this] { editPhoto(); }), flexible(),
                           button(QStringLiteral("deletePhoto"), [this] { deletePhoto(); })});
    // Must come after setItems, because toolbarButton reads the bar's items; the screen therefore
    // starts with no choice and only Add enabled.
    disableEdit();
}

void PhotoAlbumScreen::setupUI()
{
    photoCollection_->registerClass_forCellWithReuseIdentifier(
        [](const QString& id) { return new PhotoCell(id); }, PhotoCell::reuseIdentifier);
    photoCollection_->setDataSource(this);
    photoCollection_->setDelegate(this);
    // The filter lets eventFilter see presses on empty parts of the grid.
    photoCollection_->installEventFilter(this);
    navigationItem()->setLeftBarButtonItem(backBtn());
    navigationItem()->setRightBarButtonItem(makeBtn());
    // The first title says screenshots, and setPhotosTitle replaces it with a photos count after
    // each change to the list.
    setTitle(fnd::L("%1 screenshots").arg(photos().size()));
}

void PhotoAlbumScreen::setPhotosTitle() { setTitle(fnd::L("%1 photos").arg(photos().size())); }

// Only visible cells can have their checks hidden here. Cells that scroll back into view take
// their check from selectIndex_, which is set to -1 below.
void PhotoAlbumScreen::disableEdit()
{
    for (int pos : {kToolbarDuplicate, kToolbarEdit, kToolbarDelete})
        if (auto* b = toolbarButton(pos))
            b->setEnabled(false);
    selectIndex_ = -1;
    if (photoCollection_)
        for (auto* c : photoCollection_->visibleCells())
            if (auto* cell = qobject_cast<PhotoCell*>(c))
                cell->check()->hide();
}

void PhotoAlbumScreen::enableEdit()
{
    for (int pos : {kToolbarDuplicate, kToolbarEdit, kToolbarDelete})
        if (auto* b = toolbarButton(pos))
            b->setEnabled(true);
}

// ---- grid

int PhotoAlbumScreen::numberOfSectionsInCollectionView(ui::CollectionView*) { return int(imageArray().size()); }

int PhotoAlbumScreen::collectionView_numberOfItemsInSection(ui::CollectionView*, int section)
{
    // value() returns an empty list for a section that does not exist, so such a section has no
    // items.
    const int n = int(imageArray().value(section).size());
    fnd::log(QStringLiteral("NumItemInSection:%1").arg(n));
    return n;
}

ui::CollectionViewCell* PhotoAlbumScreen::collectionView_cellForItemAtIndexPath(ui::CollectionView* cv,
                                                                               const ui::IndexPath& ip)
{
    // A dequeued cell that is not a PhotoCell is replaced by a new PhotoCell.
    auto* cell = qobject_cast<PhotoCell*>(cv->dequeueReusableCellWithReuseIdentifier_forIndexPath(PhotoCell::reuseIdentifier, ip));
    if (!cell)
        cell = new PhotoCell;
    cell->configWithPath(imageArray().value(ip.section).value(ip.row));
    // The chosen screenshot keeps its check when its cell comes back into sight.
    cell->check()->setVisible(ip.section == 0 && ip.row == selectIndex_);
    // Through the guard, a drop that arrives after the screen is destroyed does nothing.
    QPointer<PhotoAlbumScreen> self(this);
    cell->setDropHandler([self](PhotoCell* c, const QPoint& at) {
        if (self)
            self->dropCell(c, at);
    });
    return cell;
}

QSize PhotoAlbumScreen::collectionView_layout_sizeForItemAtIndexPath(ui::CollectionView* cv, const ui::IndexPath&)
{
    // For example, a 360-pixel-wide grid leaves 360 - 12 - 12 = 336 pixels, which gives 112-pixel
    // squares. The sides never go below 40 pixels, even when the grid is too narrow for three
    // columns.
    const int avail = cv->width() - 2 * kSpacing - (kColumns - 1) * kSpacing;
    const int side = std::max(40, avail / kColumns);
    return QSize(side, side);
}

void PhotoAlbumScreen::collectionView_didSelectItemAtIndexPath(ui::CollectionView* cv, const ui::IndexPath& ip)
{
    auto* cell = qobject_cast<PhotoCell*>(cv->cellForItemAtIndexPath(ip));
    // A visible cell decides from its check; an off-screen item is compared with selectIndex_
    // instead.
    const bool chosen = cell ? !cell->check()->isHidden() : ip.row == selectIndex_;
    if (!chosen) {
        if (cell)
            cell->check()->show();
        // With only section 0 in use this is just the row.
        selectIndex_ = ip.row + ip.section;
        enableEdit();
    } else {
        if (cell)
            cell->check()->hide();
        // A tap on the item that is already checked clears the choice instead of keeping it.
        cv->deselectItemAtIndexPath_animated(ip, false);
        disableEdit();
    }
}

void PhotoAlbumScreen::collectionView_didDeselectItemAtIndexPath(ui::CollectionView* cv, const ui::IndexPath& ip)
{
    if (auto* cell = qobject_cast<PhotoCell*>(cv->cellForItemAtIndexPath(ip)))
        cell->check()->hide();
}

void PhotoAlbumScreen::collectionView_moveItemAtIndexPath_toIndexPath(ui::CollectionView*, const ui::IndexPath& from,
                                                                     const ui::IndexPath& to)
{
    QStringList& section = imageArray()[0];
    const int n = int(section.size());
    // Moves that are out of range or that go nowhere leave the list and the choice unchanged.
    if (from.row < 0 || from.row >= n || to.row < 0 || to.row >= n || from.row == to.row)
        return;
    // The adjustments below keep the choice on the same screenshot. For example, with item 2
    // chosen, moving item 0 to 3 shifts the choice to 1, and moving item 4 to 1 shifts it to 3.
    // The >= 0 test keeps a -1 (no choice) from being raised.
    section.move(from.row, to.row);
    // The choice follows its screenshot, so the buttons act on the one that shows the check.
    if (selectIndex_ == from.row)
        selectIndex_ = to.row;
    else if (from.row < selectIndex_ && to.row >= selectIndex_)
        --selectIndex_;
    else if (from.row > selectIndex_ && to.row <= selectIndex_ && selectIndex_ >= 0)
        ++selectIndex_;
    if (photoCollection_)
        photoCollection_->reloadData();
}

void PhotoAlbumScreen::dropCell(PhotoCell* cell, const QPoint& at)
{
    if (!photoCollection_)
        return;
    const ui::IndexPath from = photoCollection_->indexPathForCell(cell);
    // If the dragged cell is no longer in the grid, or the list is empty, nothing moves.
    const int n = int(photos().size());
    if (from.row < 0 || n == 0)
        return;
    // The item whose frame is nearest to the drop point takes the dragged one's place.
    int best = from.row;
    // -1 means no distance yet. The distances are squared and kept in 64 bits, so large
    // coordinates cannot overflow, and on a tie the earlier item wins.
    qint64 bestDistance = -1;
    for (int i = 0; i < n; ++i) {
        const QPoint d = photoCollection_->frameForItemAtIndexPath({0, i}).center() - at;
        const qint64 dist = qint64(d.x()) * d.x() + qint64(d.y()) * d.y();
        if (bestDistance < 0 || dist < bestDistance) {
            bestDistance = dist;
            best = i;
        }
    }
    // When the nearest item is the dragged one itself, the move is a no-op.
    collectionView_moveItemAtIndexPath_toIndexPath(photoCollection_, from, {0, best});
}

bool PhotoAlbumScreen::eventFilter(QObject* watched, QEvent* event)
{
    // Presses on the grid that no cell took: a tap there (no scrolling) clears the choice.
    if (watched == photoCollection_) {
        if (event->type() == QEvent::MouseButtonPress) {
            // Only the press point is kept; a release that follows it decides whether this was a
            // tap.
            gridPressAt_ = static_cast<QMouseEvent*>(event)->position().toPoint();
            gridPressed_ = true;
        } else if (event->type() == QEvent::MouseButtonRelease && gridPressed_) {
            gridPressed_ = false;
            const QPoint d = static_cast<QMouseEvent*>(event)->position().toPoint() - gridPressAt_;
            // Movement under 8 pixels counts as a tap and anything more as a scroll. The
            // zero-delay timer runs tapOnGrid after the current event has been fully handled.
            if (d.manhattanLength() < 8)
                QTimer::singleShot(0, this, [this] { tapOnGrid(); });
        }
    }
    // The event is always passed on, so the grid still gets the press and the release.
    return ui::ViewController::eventFilter(watched, event);
}

void PhotoAlbumScreen::tapOnGrid()
{
    // Reloading rebuilds the visible cells, and disableEdit then clears the choice and the edit
    // buttons.
    if (photoCollection_)
        photoCollection_->reloadData();
    disableEdit();
}

// ---- progress indicator

void PhotoAlbumScreen::showHUD(const QString& details)
{
    // Any HUD already shown is hidden first, so there is at most one at a time.
    hideHUD();
    // Placed over the navigation controller's view when there is one, so the navigation bar is
    // covered as well.
    QWidget* over = navigationController() ? navigationController()->view() : view();
    hud_ = ui::ProgressHUD::initWithView(over);
    hud_->setRemoveFromSuperViewOnHide(true);
    hud_->setMode(ui::HUDMode::Determinate);
    hud_->setProgress(0);
    hud_->setLabelText(fnd::L("Processing..."));
    hud_->setDetailsLabelText(details);
    hud_->showAnimated(true);
}

void PhotoAlbumScreen::hideHUD()
{
    if (hud_)
        hud_->hideAnimated(true);
    // Because removeFromSuperViewOnHide is set at creation, the HUD takes itself away after hiding
    // and the pointer is only dropped here.
    hud_ = nullptr;
}

// ---- toolbar

void PhotoAlbumScreen::addPhoto()
{
    // Nothing opens while a job is running or while something else is already presented.
    if (isBusy() || rootAncestor()->presentedViewController())
        return;
    if (!pickerMaker_) {
        fnd::log(QStringLiteral("no screenshot picker to add from"));
        return;
    }
    QPointer<PhotoAlbumScreen> self(this);
    // The callback dismisses the picker whatever was picked; an empty list adds nothing.
    ui::ViewController* picker = pickerMaker_(kMaximumAdded, [self](const QList<QUrl>& references) {
        if (!self)
            return;
        self->dismissViewControllerAnimated_completion(true);
        if (!references.isEmpty())
            self->addScreenshots(references);
    });
    if (picker)
        presentViewController_animated_completion(picker, true);
}

void PhotoAlbumScreen::addScreenshots(const QList<QUrl>& references)
{
    if (references.isEmpty() || isBusy())
        return;
    // busy_ stays raised until onEnd, which blocks the other toolbar actions and Continue in the
    // meantime.
    ++busy_;
    showHUD(QString());
    const QString folder = screenshotsFolder();
    auto added = std::make_shared<QStringList>();
    // The worker advances its own copy of the counter; onEnd keeps the larger value, so numbers
    // already tried are not tried again.
    auto next = std::make_shared<int>(nextAddNumber_);
    auto job = fnd::Job::create(QStringLiteral("files"), [references, folder, added, next](fnd::JobContext& ctx) {
        ctx.setTotal(references.size());
        for (const QUrl& url : references) {
            const lib::PhotoAsset asset = lib::PhotoLibrary::assetForUrl(url);
            // A reference that no longer resolves is skipped but still counted as done, so the
            // progress can reach 100%.
            if (asset.isNull()) {
                fnd::log(QStringLiteral("%1 is gone from the library; skipped").arg(url.toString()));
            } else {
                // The extension is the reference's, read from its text before the query.
                const QString ext = QFileInfo(url.toString().section(QLatin1Char('?'), 0, 0)).suffix();
                const QString dst = copyToFreshName(asset.filePath, folder, ext, next.get());
                if (!dst.isEmpty())
                    *added << dst;
            }
            ctx.addDone(1);
        }
        // The job always ends without an error: failed copies are only logged and left out of
        // added.
        return fnd::ErrorRef();
    });
    job->onProgress(this, [this](const fnd::JobProgress& p) {
        if (!hud_)
            return;
        hud_->setProgress(float(p.fraction()));
        hud_->setDetailsLabelText(QString::asprintf("%.0f%%", p.fraction() * 100.0));
    });
    job->onEnd(this, [this, added, next](const fnd::Job&) {
        nextAddNumber_ = std::max(nextAddNumber_, *next);
        // Added files go at the end, in the order they were picked.
        imageArray()[0] << *added;
        setPhotosTitle();
        hideHUD();
        --busy_;
        if (photoCollection_)
            photoCollection_->reloadData();
        disableEdit();
        // Only the copies that succeeded are sent, and the list may be empty.
        emit screenshotsAdded(*added);
    });
    job->start();
}

void PhotoAlbumScreen::duplicatePhoto()
{
    if (isBusy() || !validSelection())
        return;
    // The selection is read before busy_ is raised, and busy_ keeps it from changing until onEnd
    // runs.
    const QString source = photos().at(selectIndex_);
    const int at = selectIndex_;
    ++busy_;
    const QString folder = screenshotsFolder();
    auto copy = std::make_shared<QString>();
    auto next = std::make_shared<int>(nextAddNumber_);
    // The duplicate is a file of its own, so editing either entry leaves the other as it was.
    auto job = fnd::Job::create(QString(), [source, folder, copy, next](fnd::JobContext&) {
        *copy = copyToFreshName(source, folder, QFileInfo(source).suffix(), next.get());
        return fnd::ErrorRef();
    });
    // No HUD is shown for this copy.
    job->onEnd(this, [this, source, at, copy, next](const fnd::Job&) {
        --busy_;
        nextAddNumber_ = std::max(nextAddNumber_, *next);
        if (!copy->isEmpty()) {
            QStringList& section = imageArray()[0];
            const int where = section.indexOf(source);
            // The copy goes right after the source's current position, or after the old index if
            // the source is gone, and never past the end. For example, [a, b, c] with b duplicated
            // becomes [a, b, copy, c].
            section.insert(std::min<qsizetype>((where >= 0 ? where : at) + 1, section.size()), *copy);
            setPhotosTitle();
        }
        if (photoCollection_)
            photoCollection_->reloadData();
        disableEdit();
        // Sent even when the copy failed, and then with an empty path.
        emit photoDuplicated(*copy);
    });
    job->start();
}

void PhotoAlbumScreen::editPhoto()
{
    if (isBusy() || !validSelection() || rootAncestor()->presentedViewController())
        return;
    const QString path = photos().at(selectIndex_);
    // Raised only while the picture loads; editing itself does not hold busy_.
    ++busy_;
    auto image = std::make_shared<QImage>();
    auto job = fnd::Job::create(QString(), [path, image](fnd::JobContext&) {
        *image = loadImage(path);
        return fnd::ErrorRef();
    });
    job->onEnd(this, [this, path, image](const fnd::Job&) {
        --busy_;
        if (image->isNull()) {
            ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
                QString(), fnd::L("The picture could not be opened."), nullptr, fnd::L("OK"), {})
                ->show();
            return;
        }
        // editingPath_ is the file that photoEditor_finishedWithImage writes the result back to.
        editingPath_ = path;
        editor_ = PhotoEditorScreen::initWithImage(*image);
        editor_->setDelegate(this);
        presentViewController_animated_completion(editor_, true);
        emit editorShown();
    });
    job->start();
}

void PhotoAlbumScreen::photoEditor_finishedWithImage(PhotoEditorScreen*, const QImage& image)
{
    // The path is cleared straight away, so a second finish or a cancel cannot write the same edit
    // again.
    const QString path = editingPath_;
    editingPath_.clear();
    QPointer<PhotoAlbumScreen> self(this);
    // The save starts only after the editor is dismissed. An empty path, meaning no edit was
    // pending, saves nothing.
    dismissViewControllerAnimated_completion(true, [self, path, image] {
        if (!self || path.isEmpty())
            return;
        ++self->busy_;
        auto ok = std::make_shared<bool>(false);
        auto job = fnd::Job::create(QString(), [path, image, ok](fnd::JobContext&) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            fnd::ErrorRef err;
            if (image.isNull() || !image.save(&buffer, "PNG"))
                err = fnd::makeError(QStringLiteral("PhotoAlbumScreen"), 1, QStringLiteral("The picture could not be encoded"));
            else
                err = fnd::files::writeFileReplacing(path, png);
            if (err)
                fnd::log(QStringLiteral("edited screenshot not saved: %1").arg(err->description));
            *ok = !err;
            // The outcome goes through ok rather than the job's error, and photoSaved reports it.
            return fnd::ErrorRef();
        });
        job->onEnd(self, [self, path, ok](const fnd::Job&) {
            --self->busy_;
            if (self->photoCollection_)
                self->photoCollection_->reloadData();
            emit self->photoSaved(path, *ok);
        });
        job->start();
    });
}

void PhotoAlbumScreen::photoEditorCanceled(PhotoEditorScreen*)
{
    // The file is left unchanged.
    editingPath_.clear();
    dismissViewControllerAnimated_completion(true);
}

void PhotoAlbumScreen::deletePhoto()
{
    if (isBusy() || !validSelection())
        return;
    // Only the entry is removed; the copied file stays in the screenshots folder.
    imageArray()[0].removeAt(selectIndex_);
    setPhotosTitle();
    if (photoCollection_)
        photoCollection_->reloadData();
    disableEdit();
}

void PhotoAlbumScreen::back()
{
    if (auto* nav = navigationController())
        nav->popViewControllerAnimated(true);
}

// ---- export

QSize PhotoAlbumScreen::videoSizeForImageSize(const QSize& s)
{
    auto side = [](int v) { return std::max(1, int(std::trunc(double(v) * 0.03125))) * 16; };
    return QSize(side(s.width()), side(s.height()));
}

// Returns a black frame of exactly the given size for a null or empty image. When the image
// already has that size it is drawn unscaled; otherwise it is scaled to fit and centred on the
// black.
QImage PhotoAlbumScreen::scalingProportionallyImage_ToSize(const QImage& image, const QSize& size)
{
    QImage out(size, QImage::Format_RGB32);
    if (out.isNull()) {
        fnd::log(QStringLiteral("could not scale image"));
        return out;
    }
    out.fill(Qt::black);
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return out;
    if (image.size() == size) {
        QPainter p(&out);
        p.drawImage(QPoint(0, 0), image);
        return out;
    }
    const double fw = double(size.width()) / image.width();
    const double fh = double(size.height()) / image.height();
    // For example, 1170x2532 into 576x1264 gives fw ≈ 0.492 and fh ≈ 0.499. Width limits the
    // scale, so the picture is 576x1246.5, with about 8.7 pixels of black above and below.
    const double f = std::min(fw, fh);
    const QSizeF drawn(image.width() * f, image.height() * f);
    QPointF origin(0, 0);
    if (fw < fh)
        origin.setY((size.height() - drawn.height()) * 0.5);
    else if (fw > fh)
        origin.setX((size.width() - drawn.width()) * 0.5);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(origin, drawn), image);
    return out;
}

QString PhotoAlbumScreen::fileNameFromTime(const QDateTime& time)
{
    // The name has no year, so names can repeat, and the published file is given a numbered free
    // name when that happens.
    return time.toString(QStringLiteral("MMdd-HH-mm-ss"));
}

namespace {

// The slideshow's work, on a pool worker: screenshots loaded and fitted a few at once and
// added in grid order, then the writer's end (on the main queue) publishes the file under
// a free name and ends the job.
void writeSlideshow(const QStringList& paths, const QString& folder, const QString& name, fnd::JobContext* ctx)
{
    // The video size comes from the header of the first readable picture, without decoding it.
    // Every later frame is fitted to that size, whatever its own shape.
    const size_t n = size_t(paths.size());
    ctx->setTotal(qint64(n));
    QSize first;
    for (const QString& p : paths) {
        const QSize s = fnd::files::PictureFile(p).reader.size();
        if (s.isValid() && !s.isEmpty()) {
            first = s;
            break;
        }
    }
    // Every path below ends by calling ctx->finish exactly once, because the event-driven job
    // stays open until it is called.
    if (!first.isValid()) {
        ctx->finish(fnd::makeError(media::ErrorDomain, media::ErrorFailedToLoadMedia,
                                   fnd::L("None of the screenshots could be read.")));
        return;
    }
    const QSize size = PhotoAlbumScreen::videoSizeForImageSize(first);
    const QVariantMap settings = ScreenVideoMaker::videoSettingsWithCodec_withWidth_andHeight(
        StampedMovieMaker::AVVideoCodecH264, size.width(), size.height());
    // A hidden scratch file beside the slideshow, never shown in Documents while part-made.
    fnd::ErrorRef err;
    std::unique_ptr<fnd::ScratchFile> scratch = fnd::ScratchFile::create(folder, QStringLiteral("mp4"), &err);
    if (!scratch) {
        ctx->finish(err);
        return;
    }
    std::shared_ptr<ScreenVideoMaker> maker = ScreenVideoMaker::initWithSettings_andScratchFile(settings, std::move(scratch));
    // Must come before any addImage_duration call.
    maker->startAddingImage();

    // A few threads load and fit screenshots at once; the frames are added in grid order,
    // at most one per thread waiting in memory.
    const int width = std::min(8, fnd::WorkPool::shared().size() + 1);
    fnd::parallelMapInOrder<QImage>(
        n, [&](size_t i) { return PhotoAlbumScreen::scalingProportionallyImage_ToSize(loadImage(paths[int(i)]), size); },
        [&](size_t, QImage& frame) {
            // Each screenshot lasts one slot. A picture that fails to load still becomes a black
            // slot, because the scaling fills the frame with black.
            const bool added = maker->addImage_duration(frame, PhotoAlbumScreen::slotDuration());
            ctx->addDone(1);
            return added;   // a writer that failed takes no more
        },
        ctx->token(), width);
    if (ctx->isCancelled()) {
        maker.reset();   // the unfinished file goes with it
        ctx->finish(fnd::makeError(media::ErrorDomain, media::ErrorOperationCancelled,
                                   QStringLiteral("The slideshow was cancelled")));
        return;
    }
    // The callback holds its own reference to maker, so the writer lives until it runs, even after
    // this function returns.
    maker->finishAddingImage([maker, name, ctx](fnd::ErrorRef err) mutable {
        // Main queue: the file is whole (or failed); publish it under a free name.
        QString published;
        if (!err) {
            // The scratch file is published only when writing succeeded; published stays empty
            // otherwise.
            if (std::unique_ptr<fnd::ScratchFile> file = maker->takeFile())
                err = fnd::publishScratch(*file, fnd::dashNumbered(name + QStringLiteral(".mp4")), &published);
        }
        maker.reset();
        ctx->setResult(published);
        ctx->finish(err);
    });
}

} // namespace

std::shared_ptr<fnd::Job> PhotoAlbumScreen::makeScreenVideo(const QStringList& paths, const QString& folder)
{
    // The name is fixed when the job is made, not when writing ends.
    const QString name = QStringLiteral("Screen-%1").arg(fileNameFromTime(QDateTime::currentDateTime()));
    auto job = fnd::Job::createEventDriven(QStringLiteral("images"), [paths, folder, name](fnd::JobContext& ctx) {
        // The job body only hands the work to a pool worker and returns at once. The context
        // pointer stays valid because the job does not end until writeSlideshow calls finish.
        fnd::WorkPool::shared().async([paths, folder, name, ctx = &ctx] { writeSlideshow(paths, folder, name, ctx); });
    });
    job->start();
    return job;
}

void PhotoAlbumScreen::doContinue()
{
    const QStringList paths = photos();
    // An empty list or a running job makes Continue do nothing.
    if (paths.isEmpty() || isBusy())
        return;
    ++busy_;
    showHUD(QStringLiteral("0/%1").arg(paths.size()));
    auto job = makeScreenVideo(paths, fnd::documentsPath());
    const int n = int(paths.size());
    job->onProgress(this, [this, n](const fnd::JobProgress& p) {
        if (!hud_)
            return;
        hud_->setProgress(float(p.fraction()));
        // The count is the number of screenshots already added as frames.
        hud_->setDetailsLabelText(QStringLiteral("%1/%2").arg(p.done).arg(n));
    });
    job->onEnd(this, [this](const fnd::Job& done) { exportEnded(done); });
}

void PhotoAlbumScreen::exportEnded(const fnd::Job& job)
{
    // path is empty when no file was published.
    const QString path = job.resultOr<QString>();
    const fnd::ErrorRef error = job.error();
    --busy_;
    hideHUD();
    // The job's state is checked before its error, so a cancelled export shows no alert even
    // though it carries an error.
    if (job.state() == fnd::Job::State::Cancelled) {
        // The application is ending: nothing to tell.
    } else if (error) {
        fnd::log(QStringLiteral("slideshow not made: %1").arg(error->description));
        ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
            fnd::L("The video could not be made."), error->description, nullptr, fnd::L("OK"), {})
            ->show();
    } else {
        // This alert names the screen as its delegate, so tapping OK leads to
        // alertView_clickedButtonAtIndex.
        ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
            QString(), fnd::L("Video is saved. Please go to Local File"), this, fnd::L("OK"), {})
            ->show();
    }
    // Always sent, with an empty error text on success.
    emit slideshowFinished(path, error ? error->description : QString());
}

void PhotoAlbumScreen::alertView_clickedButtonAtIndex(ui::AlertView*, int)
{
    // Whatever the button, the screen returns to the navigation root. The error alert has no
    // delegate, so it never gets here.
    if (auto* nav = navigationController())
        nav->popToRootViewControllerAnimated(true);
}
