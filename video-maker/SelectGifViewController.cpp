/*
 * Lists the GIF stickers of the sticker folder as a grid of square cells and reports the confirmed
 * one to the delegate. On first appearance, load runs a background job that unpacks the bundled
 * archive into the folder when fewer than two stickers exist, then reads each sticker into an
 * item. The job's end callback shows the list, selects the first cell and starts the visible
 * animations. iSelectIndex_ holds the single choice across cell reuse, and scrolling pauses
 * visible cells until the grid comes to rest.
 */
#include "video-maker/SelectGifViewController.h"

#include "files/ArchiveExtractor.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Job.h"
#include "platform/foundation/Publish.h"
#include "platform/foundation/Resources.h"
#include "platform/foundation/ScratchFile.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Control.h"
#include "platform/ui/Controls.h"
#include "shell/Utils.h"
#include "video-maker/GifCell.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cmath>

namespace {

const QString kArchive = QStringLiteral("GIFs.zip");

// Extracts the sticker archive of the resources through the archive engine into a
// private folder, then moves each sticker into Documents/GIFs under its own name unless
// that name is taken (a user's file is never replaced).
fnd::ErrorRef fillFromArchive(fnd::JobContext& ctx)
{
    // An empty archive counts as missing and fails with code 1 before anything is written.
    const QByteArray zip = fnd::resourceData(kArchive);
    if (zip.isEmpty())
        return fnd::makeError(QStringLiteral("ReelboxErrorDomain"), 1, QStringLiteral("The sticker archive is missing."));
    // As a QTemporaryDir, the work folder and everything extracted into it are removed when this
    // function returns.
    QTemporaryDir work(QDir(fnd::tmpPath()).filePath(QStringLiteral("gifs-XXXXXX")));
    if (!work.isValid())
        return fnd::posixError(EIO, fnd::tmpPath());
    const QString archive = QDir(work.path()).filePath(kArchive);
    if (auto e = fnd::files::writeFileReplacing(archive, zip))
        return e;
    const QString into = QDir(work.path()).filePath(QStringLiteral("out"));
    if (auto e = fnd::files::createDirectory(into, true))
        return e;
    if (auto e = ArchiveExtractor::extractZip(archive, into, {}, ctx))
        return e;
    const QString target = Utils::gifDataPath();
    const QDir gifs(QDir(into).filePath(QStringLiteral("GIFs")));
    for (const QString& name : gifs.entryList(QDir::Files)) {
        // A name already taken yields EEXIST; that sticker is skipped and the loop goes on. Any
        // other error ends the fill, and stickers already moved stay in place.
        const fnd::ErrorRef e = fnd::publishFile(gifs.filePath(name), target, fnd::onlyName(name), ctx.token());
        if (e && e->code != EEXIST)
            return e;
    }
    return nullptr;
}

// Ordinal comparison in which runs of digits compare by their value: "2.gif" before "10.gif".
int numericCompare(const QString& a, const QString& b)
{
    int i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            int ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            // Leading zeros are dropped down to one digit, so "007" and "7" both become "7" and
            // "000" becomes "0".
            QStringView da = QStringView(a).mid(i, ei - i), db = QStringView(b).mid(j, ej - j);
            while (da.size() > 1 && da.front() == u'0')
                da = da.mid(1);
            while (db.size() > 1 && db.front() == u'0')
                db = db.mid(1);
            // Without leading zeros, a longer run is a larger number: "10" against "2" is 2 digits
            // against 1, so "2.gif" sorts first. Runs of equal length fall back to an ordinal
            // compare of their digits.
            if (da.size() != db.size())
                return da.size() < db.size() ? -1 : 1;
            if (const int c = da.compare(db))
                return c;
            i = ei;
            j = ej;
            continue;
        }
        // Outside digit runs, characters compare by code unit, so case matters: "B" sorts before
        // "a".
        if (a[i] != b[j])
            return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    // Once one string runs out, the one with fewer characters left sorts first, so "a" comes
    // before "ab". Names that differ only in leading zeros, such as "007.gif" and "7.gif", return
    // 0.
    return (a.size() - i) < (b.size() - j) ? -1 : (a.size() - i) > (b.size() - j) ? 1 : 0;
}

} // namespace

SelectGifViewController::SelectGifViewController(QObject* parent) : ui::ViewController(parent) {}

SelectGifViewController::~SelectGifViewController()
{
    // A job still running is cancelled when the screen goes away.
    if (job_)
        job_->cancel();
}

int SelectGifViewController::cellSideFor(double screenWidth, int columns)
{
    // Columns plus one gaps of kSpace are taken from the width, and the rest is split evenly and
    // rounded down. A 375-wide phone with 4 columns gets floor((375 - 40) / 4) = 83; a 768-wide
    // tablet with 7 columns gets floor((768 - 64) / 7) = 100.
    return int(std::floor((screenWidth - (columns + 1) * kSpace) / columns));
}

ui::BarButtonItem* SelectGifViewController::barBtnCancel()
{
    if (!barBtnCancel_) {
        auto* b = Utils::createBarButtonWithTitle_textColor_position_target_action(
            QStringLiteral("Cancel"), 0x000000, ui::HorizontalAlignment::Left, this, [this] { touchCancel(); });
        barBtnCancel_ = ui::BarButtonItem::initWithCustomView(b);
        barBtnCancel_->setParent(this);
    }
    return barBtnCancel_;
}

ui::BarButtonItem* SelectGifViewController::barBtnDone()
{
    if (!barBtnDone_) {
        auto* b = Utils::createBarButtonWithTitle_textColor_position_target_action(
            QStringLiteral("Done"), 0x000000, ui::HorizontalAlignment::Right, this, [this] { touchDone(); });
        barBtnDone_ = ui::BarButtonItem::initWithCustomView(b);
        barBtnDone_->setParent(this);
    }
    return barBtnDone_;
}

void SelectGifViewController::viewDidLoad()
{
    setTitle(QStringLiteral("Select Gif"));
    navigationItem()->setTitle(QStringLiteral("Select Gif"));
    navigationItem()->setLeftBarButtonItem(barBtnCancel());
    navigationItem()->setRightBarButtonItem(barBtnDone());

    const QColor bg = Utils::colorWithRGBHex(0xecf0f1);
    // The side comes from the device's screen width, not this view's, and is not recomputed later.
    cellSize_ = cellSideFor(fnd::Device::screenSize().width(), columnsFor(fnd::Device::isTablet()));
    ui::FlowLayout layout;
    layout.itemSize = QSize(cellSize_, cellSize_);
    layout.minimumInteritemSpacing = kSpace;
    layout.minimumLineSpacing = kSpace;
    layout.sectionInset = ui::EdgeInsets{kSpace, kSpace, kSpace, kSpace};
    collectionView_ = new ui::CollectionView(layout, view());
    collectionView_->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    collectionView_->setGeometry(view()->rect());
    collectionView_->setBackgroundColor(bg);
    collectionView_->setBounces(true);
    collectionView_->registerClass_forCellWithReuseIdentifier(
        [](const QString& id) { return new GifCell(id); }, GifCell::kReuseIdentifier);
    collectionView_->setDataSource(this);
    collectionView_->setDelegate(this);
    collectionView_->setAllowsMultipleSelection(false);
    view()->setBackgroundColor(bg);

    loadingView_ = new ui::ActivityIndicatorView(ui::ActivityIndicatorStyle::Gray, view());
    loadingView_->setBackgroundColor(bg);
    // The indicator stays visible while stopped, so it is hidden here and shown only through
    // showLoading.
    loadingView_->setHidesWhenStopped(false);
    loadingView_->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    loadingView_->setGeometry(view()->rect());
    loadingView_->hide();
}

void SelectGifViewController::viewDidAppear(bool)
{
    // A load runs only when nothing is listed and no job is running. An empty or failed load is
    // therefore tried again on each appearance, while a loaded list is kept.
    if (arrListGif_.isEmpty() && !job_)
        load();
}

QStringList SelectGifViewController::getGifs()
{
    QDir dir(Utils::gifDataPath());
    QStringList names;
    for (const QString& name : dir.entryList(QDir::Files | QDir::NoDotAndDotDot)) {
        // Only the lower-case extension, as the listing predicate compares exactly.
        if (QFileInfo(name).suffix() == QLatin1String("gif") && !fnd::ScratchFile::isScratchName(name))
            names << name;
    }
    // Plain string order would put "10.gif" before "2.gif"; numericCompare, used as a less-than
    // predicate, reverses that.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return numericCompare(a, b) < 0; });
    return names;
}

void SelectGifViewController::showLoading()
{
    if (!loadingView_)
        return;
    loadingView_->show();
    loadingView_->raise();
    loadingView_->startAnimating();
}

void SelectGifViewController::hideLoading()
{
    if (!loadingView_)
        return;
    loadingView_->hide();
    loadingView_->lower();
    loadingView_->stopAnimating();
}

void SelectGifViewController::load()
{
    showLoading();
    // Before the job starts, the choice goes back to the first sticker and any earlier error is
    // cleared.
    iSelectIndex_ = 0;
    loadError_.reset();
    auto items = std::make_shared<QList<GifItemRef>>();
    job_ = fnd::Job::create(QStringLiteral("files"), [items](fnd::JobContext& ctx) -> fnd::ErrorRef {
        // With fewer than two stickers on disk the archive fill runs first; getGifs is then called
        // again, so the stickers just added are listed.
        if (getGifs().size() < 2) {
            if (auto e = fillFromArchive(ctx))
                return e;
        }
        const QString folder = Utils::gifDataPath();
        for (const QString& name : getGifs()) {
            // A cancelled job stops reading and ends without error.
            if (ctx.isCancelled())
                return nullptr;
            items->append(GifItem::fromFile(QDir(folder).filePath(name)));
        }
        return nullptr;
    });
    job_->onEnd(this, [this, items](const fnd::Job& job) {
        // The job is dropped first, so isLoading turns false and a later viewDidAppear can start a
        // new load.
        job_.reset();
        hideLoading();
        // On failure arrListGif_ is left as it was, the error is kept in loadError_ and its
        // description is shown in an alert.
        if (job.error()) {
            loadError_ = job.error();
            auto* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
                QStringLiteral("Select Gif"),
                QStringLiteral("The stickers could not be unpacked: %1").arg(job.error()->description), nullptr,
                QStringLiteral("OK"), {});
            alert->show();
            return;
        }
        arrListGif_ = *items;
        collectionView_->reloadData();
        if (!arrListGif_.isEmpty()) {
            // Row iSelectIndex_ (0 after load) is selected and the grid is scrolled to its top.
            // The cell, if it already exists, also gets its check mark here.
            const ui::IndexPath first{0, iSelectIndex_};
            collectionView_->selectItemAtIndexPath_animated(first, true);
            collectionView_->setContentOffset(QPoint(0, 0));
            if (auto* cell = qobject_cast<GifCell*>(collectionView_->cellForItemAtIndexPath(first)))
                cell->check();
        }
        playVisible(true);
    });
    job_->start();
}

void SelectGifViewController::touchCancel() { dismissViewControllerAnimated_completion(true); }

void SelectGifViewController::touchDone()
{
    // Nothing listed (still loading, or the stickers could not be unpacked): nothing to report.
    if (iSelectIndex_ < 0 || iSelectIndex_ >= arrListGif_.size())
        return;
    // The path and the weak delegate are copied into the completion, which uses nothing else of
    // this controller.
    const QString path = arrListGif_.at(iSelectIndex_)->sFilePath();
    QPointer<SelectGifViewController> self(this);
    ui::WeakRef<SelectGifViewControllerDelegate> delegate = delegate_;
    dismissViewControllerAnimated_completion(true, [delegate, path] {
        // The delegate is looked up only when the completion runs; if it is gone by then, nothing
        // is reported.
        if (auto* d = delegate.get())
            d->selectedGif(path);
    });
}

int SelectGifViewController::collectionView_numberOfItemsInSection(ui::CollectionView*, int)
{
    return int(arrListGif_.size());
}

ui::CollectionViewCell* SelectGifViewController::collectionView_cellForItemAtIndexPath(ui::CollectionView* cv,
                                                                                       const ui::IndexPath& ip)
{
    auto* cell = static_cast<GifCell*>(cv->dequeueReusableCellWithReuseIdentifier_forIndexPath(GifCell::kReuseIdentifier, ip));
    if (ip.row >= 0 && ip.row < arrListGif_.size())
        cell->configWithFile(arrListGif_.at(ip.row));
    // Each dequeued cell is explicitly checked or unchecked, because a reused cell may still carry
    // the mark of the row it showed before.
    if (ip.row + ip.section == iSelectIndex_)
        cell->check();
    else
        cell->uncheck();
    return cell;
}

void SelectGifViewController::collectionView_didSelectItemAtIndexPath(ui::CollectionView* cv, const ui::IndexPath& ip)
{
    // One selection at a time: the cover leaves the former choice.
    if (iSelectIndex_ != ip.row)
        if (auto* old = qobject_cast<GifCell*>(cv->cellForItemAtIndexPath(ui::IndexPath{0, iSelectIndex_})))
            old->uncheck();
    if (auto* cell = qobject_cast<GifCell*>(cv->cellForItemAtIndexPath(ip)))
        cell->check();
    // touchDone reports this index, and new cells are checked against it, so cells off screen get
    // the right mark when they are configured.
    iSelectIndex_ = ip.row;
}

void SelectGifViewController::collectionView_didDeselectItemAtIndexPath(ui::CollectionView* cv, const ui::IndexPath& ip)
{
    // Only the mark is cleared; iSelectIndex_ keeps the row, so Done still reports it.
    if (auto* cell = qobject_cast<GifCell*>(cv->cellForItemAtIndexPath(ip)))
        cell->uncheck();
}

QSize SelectGifViewController::collectionView_layout_sizeForItemAtIndexPath(ui::CollectionView*, const ui::IndexPath&)
{
    return QSize(cellSize_, cellSize_);
}

void SelectGifViewController::playVisible(bool play)
{
    if (!collectionView_)
        return;
    for (auto* c : collectionView_->visibleCells())
        if (auto* cell = qobject_cast<GifCell*>(c))
            play ? cell->playGif() : cell->pauseGif();
}

// Visible stickers pause while the user drags. They resume when the drag ends with no glide, or
// when the glide stops.
void SelectGifViewController::scrollViewWillBeginDragging(ui::ScrollView*) { playVisible(false); }

void SelectGifViewController::scrollViewDidEndDragging_willDecelerate(ui::ScrollView*, bool decelerate)
{
    if (!decelerate)
        playVisible(true);
}

void SelectGifViewController::scrollViewDidEndDecelerating(ui::ScrollView*) { playVisible(true); }
