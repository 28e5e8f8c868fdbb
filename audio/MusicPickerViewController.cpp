/*
 * Lists the user's songs in a background job and then lets the user tick rows. viewDidLoad starts
 * a job that walks Documents, reads each file's tags and adds the library's songs to a shared
 * list. When the job ends, its handler installs that list, reloads the table and emits listLoaded.
 * Each tick box carries its row as tag, tapCheck toggles that row's record in arrSelected_, and
 * showCopyAction hands those records to the delegate.
 */
#include "audio/MusicPickerViewController.h"

#include "audio/MusicPickerButton.h"
#include "audio/MusicPickerTableViewCell.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Resources.h"
#include "platform/library/MusicLibrary.h"
#include "platform/media/Asset.h"
#include "platform/ui/BarItems.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <dirent.h>
#include <mutex>

namespace {

// Documents that is there (a link to another disk included) but cannot be opened: without
// this the list would just be empty. A Documents not made yet has no songs.
fnd::ErrorRef unlistable(const QString& folder)
{
    // A Documents folder that does not exist gives no error, only an empty list.
    if (!fnd::files::exists(folder))
        return nullptr;
    // The folder is opened and closed only to test that it can be read. errno is read straight
    // after the failure, before any other call can change it.
    DIR* d = ::opendir(QFile::encodeName(folder).constData());
    if (!d)
        return fnd::posixError(errno, QFileInfo(folder).fileName());
    ::closedir(d);
    return nullptr;
}

} // namespace

MusicPickerViewController::MusicPickerViewController(QObject* parent) : HUDTableViewController(parent) {}

MusicPickerViewController::~MusicPickerViewController()
{
    // The end handler returns early on a cancelled job, so the table is not touched once the
    // picker is gone.
    if (listing_)
        listing_->cancel();
}

void MusicPickerViewController::loadView()
{
    HUDTableViewController::loadView();
    setTitle(QStringLiteral("Music Library"));
    navigationItem()->setRightBarButtonItem(ui::BarButtonItem::initWithTitle_style_target_action(
        fnd::L(QStringLiteral("Done")), ui::BarButtonItemStyle::Done, this, [this](ui::BarButtonItem*) { showCopyAction(); }));
}

QStringList MusicPickerViewController::songFilesUnder(const QString& root, const fnd::CancelToken& token)
{
    QStringList found;
    // Returning false skips the entry, and for a folder everything under it. After a cancel every
    // remaining entry is skipped, so the walk ends quickly.
    fnd::files::walk(root, [&](const QString& path, const struct stat& st) {
        if (token.isCancelled())
            return false;
        if (QFileInfo(path).fileName().startsWith(QLatin1Char('.')))
            return false;   // hidden (scratch files included), and nothing inside
        if (S_ISLNK(st.st_mode))
            return false;   // a link is neither listed nor entered
        if (S_ISREG(st.st_mode)) {
            // The test runs on the lower-cased file URL, so "Song.MP3" matches as ".../song.mp3".
            const QString lower = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded).toLower();
            if (lower.endsWith(QLatin1String(".mp3")) || lower.endsWith(QLatin1String(".m4a")))
                found << path;
        }
        return true;
    });
    // Directory order means nothing to a reader: a stable, path-ordered list.
    found.sort();
    return found;
}

QVariantMap MusicPickerViewController::metaForMp3File(const QString& path)
{
    QVariantMap song;
    const auto asset = media::Asset::open(path);
    // Empty tag values are left out, so the defaults below fill them in.
    for (const char* key : {"title", "artist", "album"}) {
        const QString value = asset->metadataValue(QLatin1String(key));
        if (!value.isEmpty())
            song.insert(QLatin1String(key), value);
    }
    // A song with no title tag takes its file name, such as "take.m4a". A missing artist or album
    // becomes "Unknown".
    if (!song.contains(QStringLiteral("title")))
        song.insert(QStringLiteral("title"), QFileInfo(path).fileName());
    for (const char* key : {"artist", "album"})
        if (!song.contains(QLatin1String(key)))
            song.insert(QLatin1String(key), QStringLiteral("Unknown"));
    song.insert(QStringLiteral("url"), QUrl::fromLocalFile(path));
    return song;
}

void MusicPickerViewController::viewDidLoad()
{
    arrSelected_.clear();
    setArrTable({});
    // The walk and the tag reads take as long as the folders are big: they run on the
    // pool and the table fills when they are done.
    auto rows = std::make_shared<QVariantList>();
    const QString documents = fnd::documentsPath();
    listing_ = fnd::Job::create(QStringLiteral("files"), [rows, documents](fnd::JobContext& ctx) -> fnd::ErrorRef {
        // The library's songs are listed even when Documents cannot be; the failure is told.
        const fnd::ErrorRef documentsError = unlistable(documents);
        const QStringList files = songFilesUnder(documents, ctx.token());
        ctx.setTotal(files.size());
        for (const QString& path : files) {
            // A cancelled job stops here and never lists the library; its end handler ignores it.
            if (ctx.isCancelled())
                return nullptr;
            rows->append(metaForMp3File(path));
            ctx.addDone(1);
        }
        for (const lib::MusicItem& item : lib::MusicLibrary::items()) {
            // Library items with no asset URL are skipped, since each record needs a url.
            if (item.assetUrl.isEmpty())
                continue;
            rows->append(QVariantMap{{QStringLiteral("title"), item.title.isEmpty() ? QStringLiteral("Unknown") : item.title},
                                     {QStringLiteral("artist"), item.artist.isEmpty() ? QStringLiteral("Unknown") : item.artist},
                                     {QStringLiteral("url"), item.assetUrl}});
        }
        return documentsError;
    });
    listing_->onEnd(this, [this, rows](const fnd::Job& job) {
        if (job.state() == fnd::Job::State::Cancelled)
            return;
        setArrTable(*rows);
        loaded_ = true;
        tableView()->reloadData();
        // On failure the rows that were found are still shown, and the message adds the error's
        // description when there is one.
        if (job.state() == fnd::Job::State::Failed) {
            const fnd::ErrorRef error = job.error();
            showMessage(fnd::L(QStringLiteral("The songs in Documents could not be listed.")) +
                        (error ? QStringLiteral("\n") + error->description : QString()));
        }
        emit listLoaded();
    });
    listing_->start();
}

double MusicPickerViewController::tableView_heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath&) { return 50; }

ui::TableViewCell* MusicPickerViewController::tableView_cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip)
{
    // A row out of range gives an invalid value, so the map is empty and the labels are blank.
    const QVariantMap song = arrTable().value(ip.row).toMap();
    // A new cell is built for every row; cells are not reused.
    auto* cell = new MusicPickerTableViewCell;
    MusicPickerButton* button = cell->btnSelected();
    button->setTag(ip.row);
    button->addTarget_action_forControlEvents(
        this, [this, button](ui::Control*) { tapCheck(button); }, ui::TouchUpInside);
    // A record counts as ticked when an equal record is in arrSelected_.
    button->setSelected(arrSelected_.contains(song));
    cell->imageView()->setImage(fnd::resourceImage(QStringLiteral("filetypes.bundle/file-music")));
    cell->textLabel()->setText(song.value(QStringLiteral("title")).toString());
    cell->detailTextLabel()->setText(song.value(QStringLiteral("artist")).toString());
    return cell;
}

void MusicPickerViewController::tapCheck(MusicPickerButton* sender)
{
    // The tag is the row the cell was built for, so a stale row that is now past the list's end
    // does nothing.
    const QVariant song = arrTable().value(sender->tag());
    if (!song.isValid())
        return;
    sender->setSelected(!sender->isSelected());
    // Removing first keeps at most one copy. A new tick is appended at the end, which keeps
    // arrSelected_ in tick order.
    arrSelected_.removeAll(song);
    if (sender->isSelected())
        arrSelected_.append(song);
}

void MusicPickerViewController::showCopyAction()
{
    if (arrSelected_.isEmpty()) {
        showMessage(fnd::L(QStringLiteral("Please select at least one file")));
        return;
    }
    // The delegate is held weakly; once it has gone, Done does nothing.
    if (auto* d = delegate_.get())
        d->musicPicker_didPickMediaItems(this, arrSelected_);
}
