/*
 * Runs the transfers screen: a table of downloads, Wi-Fi uploads, the Wi-Fi sharing address and
 * cloud uploads, in sections 0 to 3. Notifications registered in initWithTitle carry requests into
 * the request methods. Those build a RavelDownloadManager in makeDownloader, wrap it in a
 * DownloadInfo kept in fetchGroup_, and start it. The downloader's progress and end reports come
 * back through downloadProgressed and downloadEnded, which find the record by request pointer.
 * Each change redraws the table at once or through the shared reload timer, and recounts the badge
 * and the idle hold from the three lists. Wi-Fi upload reports arrive on the server's thread and
 * are queued to the main thread before they touch the lists.
 */
#include "DownloadManager/DownloadViewController.h"
#include "platform/net/DownloadCredentials.h"

#include "DownloadManager/TransferServer.h"

#include "DownloadManager/TransferNotifications.h"
#include "cloud/CloudUploadQueue.h"
#include "files/PlaybackEntry.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Resources.h"
#include "platform/system/IdleInhibitor.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Control.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "shell/FileUtils.h"
#include "shell/SoundManager.h"

#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

namespace {
// Set by initWithTitle and read by shared(); the QPointer turns null once the screen is destroyed,
// so fetchingList then finds nothing.
QPointer<DownloadViewController> g_instance;

// The tag carries the table row, which the tap handlers read back to find their record.
ui::Button* rowButton(const QString& image, int tag)
{
    auto* b = ui::Button::buttonWithType(ui::ButtonType::Custom);
    b->setGeometry(0, 0, 30, 30);
    b->setImage_forState(fnd::resourceImage(image), ui::StateNormal);
    b->setTag(tag);
    return b;
}

void showAlert(const QString& title, const QString& message)
{
    ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(title, message, nullptr,
                                                                                      QStringLiteral("OK"), {})
        ->show();
}

// A folder relative to Documents from outside: each component reduced to a safe one,
// "." and ".." dropped. "/" (or nothing left) is Documents itself.
QString cleanRelativeDir(const QString& dir)
{
    QStringList out;
    for (const QString& c : dir.split('/', Qt::SkipEmptyParts)) {
        const QString s = RavelDownloadManager::safeFileName(c);
        if (!s.isEmpty())
            out << s;
    }
    return out.join('/');
}
} // namespace

DownloadViewController* DownloadViewController::shared() { return g_instance.data(); }

DownloadViewController::DownloadViewController(QObject* parent) : ui::ViewController(parent) {}

// Stopping the server here is what lets uploadProgress rely on this object outliving every queued
// report.
DownloadViewController::~DownloadViewController()
{
    sys::IdleInhibitor::shared().release(this);
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
    if (server_)
        server_->stop();
}

// Observers and button actions capture the raw pointer; the destructor removes the observers
// before the object goes.
DownloadViewController* DownloadViewController::initWithTitle(const QString& title)
{
    auto* vc = new DownloadViewController;
    vc->setTitle(title);
    // Makes this the instance that shared() and the static fetchingList report on; a later call
    // replaces it.
    g_instance = vc;
    vc->clearButton_ = ui::BarButtonItem::initWithTitle_style_target_action(
        QStringLiteral("Clear"), ui::BarButtonItemStyle::Plain, vc, [vc](ui::BarButtonItem*) { vc->clearHistory(); });
    vc->navigationItem()->setRightBarButtonItem(vc->clearButton_);
    vc->wifiButton_ = ui::BarButtonItem::initWithImage_style_target_action(
        fnd::resourceImage(QStringLiteral("resource-dl.bundle/937-wifi-signal")), ui::BarButtonItemStyle::Bordered, vc,
        [vc](ui::BarButtonItem*) { vc->enableDisableWIFI(); });
    vc->navigationItem()->setLeftBarButtonItem(vc->wifiButton_);

    auto& nc = fnd::NotificationCenter::defaultCenter();
    nc.addObserver(vc, transfer::singleFileEvent,
                   [vc](const fnd::Notification& n) { vc->requestStartSingleDownloading(n.userInfo); });
    nc.addObserver(vc, transfer::groupFileEvent,
                   [vc](const fnd::Notification& n) { vc->requestStartGroupDownloading(n.userInfo); });
    nc.addObserver(vc, transfer::wifiFileEvent, [vc](const fnd::Notification&) { vc->requestWIFISharing(); });
    nc.addObserver(vc, transfer::cloudUploadEvent,
                   [vc](const fnd::Notification& n) { vc->requestCloudUpload(n.object); });
    nc.addObserver(vc, transfer::fileUpload, [vc](const fnd::Notification& n) { vc->uploadProgress(n.userInfo); });
    // Created stopped; enableServer starts it only when the Wi-Fi button is switched on.
    vc->setWifiServer(std::make_unique<TransferServer>());
    // Going to the background leaves the server running: a minimised window is not a
    // reason to cut off a browser that is transferring.
    return vc;
}

void DownloadViewController::loadView()
{
    auto* table = new ui::TableView(ui::TableViewStyle::Plain);
    table->setSeparatorStyle(ui::SeparatorStyle::SingleLine);
    table->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    table->setDataSource(this);
    table->setDelegate(this);
    myTableView_ = table;
    setView(table);
}

// Replaces any earlier server without stopping it here.
void DownloadViewController::setWifiServer(std::unique_ptr<WifiShareServer> server) { server_ = std::move(server); }

// When the screen sits inside a navigation controller, that controller is the tab bar's child, so
// it is the one to select and badge.
ui::ViewController* DownloadViewController::tabOwner()
{
    if (auto* nav = navigationController())
        return nav;
    return this;
}

// Clearing the flag first makes a reload timer that is already queued do nothing when it fires, so
// an immediate redraw absorbs a pending one.
void DownloadViewController::reloadNow()
{
    reloadPending_ = false;
    ++reloadCount_;
    if (myTableView_)
        myTableView_->reloadData();
}

// Coalesces redraws: however many reports arrive within kReloadMs, only one timer is queued and
// the table reloads once.
void DownloadViewController::scheduleReload()
{
    if (reloadPending_)
        return;
    reloadPending_ = true;
    QTimer::singleShot(kReloadMs, this, [this] {
        if (reloadPending_)
            reloadNow();
    });
}

void DownloadViewController::playCompleteSound()
{
    SoundManager::sharedManager().playSound_looping(QStringLiteral("complete.wav"), false);
}

void DownloadViewController::playErrorSound()
{
    SoundManager::sharedManager().playSound_looping(QStringLiteral("error.wav"), false);
}

// ---- requests ----------------------------------------------------------------------

bool DownloadViewController::urlIsBeingDownload(const QString& url) const
{
    for (const auto& info : fetchGroup_)
        if (info->urlStr() == url && (info->state() == DownloadInfo::Paused || info->state() == DownloadInfo::Downloading))
            return true;
    return false;
}

// True means an alert was shown and the caller must not start the download.
bool DownloadViewController::promtDuplicateDownload(const QString& url)
{
    if (!urlIsBeingDownload(url))
        return false;
    showAlert(QStringLiteral("Infor"), fnd::L("Url is being downloaded"));
    return true;
}

// With a "destination" key the file goes into that folder under Documents, or into Documents
// itself when the cleaned folder is empty.
void DownloadViewController::requestStartSingleDownloading(const QVariantMap& userInfo)
{
    const QString url = userInfo.value(QStringLiteral("urlStr")).toString();
    if (promtDuplicateDownload(url))
        return;
    const QString fileName = userInfo.value(QStringLiteral("fileName")).toString();
    if (userInfo.contains(QStringLiteral("destination"))) {
        const QString dir = cleanRelativeDir(userInfo.value(QStringLiteral("destination")).toString());
        if (!dir.isEmpty())
            fnd::files::createDirectory(fnd::documentsPath() + '/' + dir, true);
        startDownloading_toDir_withFileName(url, dir, fileName);
    } else {
        // The requested name is passed as the title, so fileNameFromUrl_withTitle combines it with
        // the name taken from the URL.
        startDownloading_withFileName_withOriginTitle(url, QString(), fileName);
    }
    reloadNow();
    setUpBadgeValue();
}

// Every file of the group goes into one new folder named after the current time, each named from
// its URL alone.
void DownloadViewController::requestStartGroupDownloading(const QVariantMap& userInfo)
{
    const QVariantList files = userInfo.value(QStringLiteral("lsFiles")).toList();
    const QString folder = generateFolderName();
    fnd::files::createDirectory(fnd::documentsPath() + '/' + folder, true);
    for (const QVariant& v : files) {
        const QString url = v.toMap().value(QStringLiteral("urlStr")).toString();
        // A URL that is already downloading stops the loop, so the files after it are not started.
        if (promtDuplicateDownload(url))
            return;
        startDownloading_toDir_withFileName(url, folder, fileNameFromUrl_withTitle(url, QString()));
    }
    reloadNow();
    setUpBadgeValue();
}

// A usable fileName is kept as given; only when safeFileName leaves nothing does the name come
// from the URL and title.
void DownloadViewController::startDownloading_withFileName_withOriginTitle(const QString& url, const QString& fileName,
                                                                          const QString& title)
{
    QString name = RavelDownloadManager::safeFileName(fileName);
    if (name.isEmpty())
        name = fileNameFromUrl_withTitle(url, title);
    startDownload(url, name, QString());
}

void DownloadViewController::startDownloading_toDir_withFileName(const QString& url, const QString& dir,
                                                                 const QString& fileName)
{
    QString name = RavelDownloadManager::safeFileName(fileName);
    if (name.isEmpty())
        name = fileNameFromUrl_withTitle(url, QString());
    startDownload(url, name, cleanRelativeDir(dir));
}

// Both job callbacks hold the downloader pointer itself, so the handlers can find which record the
// report belongs to.
RavelDownloadManager* DownloadViewController::makeDownloader(const QString& url, const QString& destinationPath,
                                                             const QString& dir)
{
    auto* r = RavelDownloadManager::initWithURL(QUrl(url));
    r->setNumberOfWorkers(3);
    // Worker and chunk counts are fixed here for every download, including resumed ones.
    r->setTotalChunk(10);
    // Tied to the downloader: one that was replaced or dropped reports nothing more.
    QPointer<DownloadViewController> self(this);
    r->job()->onProgress(r, [self, r](const fnd::JobProgress& p) {
        if (self)
            self->downloadProgressed(r, p);
    });
    r->job()->onEnd(r, [self, r](const fnd::Job& job) {
        if (self)
            self->downloadEnded(r, job);
    });
    // The row says it is finishing with the next redraw once the file is being written into
    // its folder (a redraw of its own each would outrun the timed ones with many rows).
    QObject::connect(r, &RavelDownloadManager::finishing, this, [self] {
        if (self)
            self->scheduleReload();
    });
    // Resume is allowed so that a downloader rebuilt by resumeDownloading on the same destination
    // path can continue the partial file.
    r->setAllowResumeForFileDownloads(true);
    r->setDownloadDestinationPath(destinationPath);
    // A cloud file's authorisation, handed over in memory by the store that made the request.
    r->setRequestHeaders(net::DownloadCredentials::lookup(url));
    r->setHeaderRenewal(net::DownloadCredentials::renewal(url));
    if (!dir.isEmpty())
        r->setSaveToDir(dir);
    return r;
}

// Each name passed in has already been through safeFileName; dir has been through cleanRelativeDir
// or is empty.
void DownloadViewController::startDownload(const QString& url, const QString& name, const QString& dir)
{
    // One working folder per download, so two downloads of one name never share files.
    const QString path = RavelDownloadManager::workingFolderFor(url, name) + '/' + name;
    auto info = std::make_shared<DownloadInfo>();
    info->setRequest(makeDownloader(url, path, dir));
    info->setFileName(name);
    info->setUrlStr(url);
    // The record is appended before the start, so any report the downloader sends already finds
    // its record.
    fetchGroup_.append(info);
    info->request()->startAsynchronous();
}

// ---- names -------------------------------------------------------------------------

QString DownloadViewController::preprocessTitle(const QString& text)
{
    QString t = text;
    // "&amp;" comes before "&" in the list, so an encoded ampersand is removed whole rather than
    // leaving "amp;".
    for (const char* s : {":", "&amp;", "/", "\\", "{", "}", "&", ";", "!", "?", "*", "(", ")", "[", "]", "'", "\""})
        t.remove(QString::fromLatin1(s));
    // A malformed escape makes no text, as the platform's decoder does.
    static const QRegularExpression badEscape(QStringLiteral("%(?![0-9A-Fa-f]{2})"));
    // Example: "50%off" has a '%' not followed by two hex digits, so the whole title becomes
    // empty.
    if (badEscape.match(t).hasMatch())
        return QString();
    t = QUrl::fromPercentEncoding(t.toUtf8());
    int a = 0, b = int(t.size());
    while (a < b && (t[a] == ' ' || t[a] == '\t'))
        ++a;
    while (b > a && (t[b - 1] == ' ' || t[b - 1] == '\t'))
        --b;
    t = t.mid(a, b - a);
    const int bar = t.indexOf('|');
    return bar >= 0 ? t.left(bar) : t;
}

// Examples: title "Show" with URL name "video.mp4" gives "video-Show.mp4"; title "Show" with URL
// name "watch" gives "Show.mp4"; no title with "watch" gives "watch.unknown".
QString DownloadViewController::fileNameFromUrl_withTitle(const QString& url, const QString& title)
{
    QString t = preprocessTitle(title);
    // The encoded path is taken so that preprocessTitle does the decoding, with its check for
    // malformed escapes.
    QString path = QUrl(url).path(QUrl::FullyEncoded);
    if (path.isEmpty()) {
        path = url.section('?', 0, 0);
    }
    // With no '/' in the path, lastIndexOf returns -1 and the whole path is used.
    QString n = preprocessTitle(path.mid(path.lastIndexOf('/') + 1));
    if (!t.isEmpty() && n.contains('.')) {
        // A title that is already a file name (a found item's name) keeps the extension once,
        // and the URL's own name is not doubled.
        const QString ext = '.' + n.section('.', -1);
        // Example: title "clip.mp4" and URL name "clip.mp4": the title loses ".mp4", then equals
        // "clip", so it is cleared and the name stays "clip.mp4".
        if (t.endsWith(ext, Qt::CaseInsensitive))
            t.chop(ext.size());
        if (t == n.section('.', 0, 0) || t == n.left(n.lastIndexOf('.')))
            t.clear();
    }
    QString name;
    if (t.isEmpty())
        name = n.contains('.') ? n : n + QStringLiteral(".unknown");
    else if (!n.contains('.'))
        name = t + QStringLiteral(".mp4");
    else
        name = QStringLiteral("%1-%2.%3").arg(n.section('.', 0, 0), t, n.section('.', -1));
    // A decoded separator must not make a path of the name.
    name.replace('/', '-').replace('\\', '-');
    name = RavelDownloadManager::safeFileName(name);
    // A name left as ".mp4" becomes "download.mp4"; one left empty becomes "download.unknown".
    if (name.isEmpty() || name.startsWith('.'))
        name = QStringLiteral("download") + (name.isEmpty() ? QStringLiteral(".unknown") : name);
    return adaptFileName(name);
}

QString DownloadViewController::adaptFileName(const QString& name)
{
    // The name is adapted against the Documents folder, whatever subfolder the file is later saved
    // into.
    return RavelDownloadManager::adaptFileName(fnd::documentsPath(), name);
}

QString DownloadViewController::generateFolderName(const QDateTime& now)
{
    return now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

// Static: reads the shared instance, and lists only rows currently Downloading, not paused ones.
QStringList DownloadViewController::fetchingList()
{
    QStringList names;
    if (auto* vc = shared())
        for (const auto& info : vc->fetchGroup_)
            if (info->state() == DownloadInfo::Downloading)
                names << info->fileName();
    return names;
}

// Matches by prefix, so a text that begins with a downloading file's name counts as well.
bool DownloadViewController::isDownloading(const QString& text)
{
    for (const QString& name : fetchingList())
        if (text.startsWith(name))
            return true;
    return false;
}

void DownloadViewController::stopDownloadGroup()
{
    for (const auto& info : fetchGroup_)
        if (info->request())
            info->request()->cancel();
}

// True when bytes received equal the bytes expected over all requests; an empty group gives 0 == 0
// and so true.
bool DownloadViewController::isFinishDownloadGroup() const
{
    qint64 size = 0, received = 0;
    for (const auto& info : fetchGroup_)
        if (info->request()) {
            size += info->request()->totalBytes();
            received += info->request()->totalReceived();
        }
    return size == received;
}

qint64 DownloadViewController::downloadGroupTotalBytes() const
{
    qint64 size = 0;
    for (const auto& info : fetchGroup_)
        if (info->request())
            size += info->request()->totalBytes();
    return size;
}

// Two-digit year, unlike generateFolderName's four-digit one.
QString DownloadViewController::generateFileName(const QDateTime& now)
{
    return now.toString(QStringLiteral("yyMMdd-HHmmss"));
}

// ---- downloader reports --------------------------------------------------------------

std::shared_ptr<DownloadInfo> DownloadViewController::downloadInfoFromRavelDownloadManager(RavelDownloadManager* r) const
{
    for (const auto& info : fetchGroup_)
        if (info->request() == r)
            return info;
    return nullptr;
}

void DownloadViewController::setProgressStatus(RavelDownloadManager* r, const fnd::JobProgress& p)
{
    auto info = downloadInfoFromRavelDownloadManager(r);
    if (!info)
        return;
    // Example: 512 of 2048 bytes shows "25.00%". Without a known total, the bytes received so far
    // are shown, with negative counts treated as zero.
    if (p.total > 0)
        info->setMyProgress(QString::asprintf("%.2f%%", double(float(double(p.done) * 100.0 / double(p.total)))));
    else  // unknown size: what has arrived
        info->setMyProgress(SpeedCalculator::formattedFileSize(quint64(std::max<qint64>(0, p.done))));
}

void DownloadViewController::downloadProgressed(RavelDownloadManager* instance, const fnd::JobProgress& p)
{
    setProgressStatus(instance, p);
    auto info = downloadInfoFromRavelDownloadManager(instance);
    if (!info)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    const auto& q = info->speedCalculator().queue();
    // Samples at most once per kSampleMs per row; the first report always adds one.
    if (q.isEmpty() || q.last().timeStamp.msecsTo(now) >= kSampleMs) {
        // The sample holds the bytes received by every download in fetchGroup_ together, not by
        // this row alone.
        qint64 sum = 0;
        for (const auto& i : fetchGroup_)
            if (i->request())
                sum += i->request()->totalReceived();
        info->speedCalculator().addSlot(SpeedSlot{now, sum});
    }
    // Progress only ever asks for a coalesced redraw; endings redraw at once.
    scheduleReload();
}

void DownloadViewController::downloadEnded(RavelDownloadManager* instance, const fnd::Job& job)
{
    switch (job.state()) {
    case fnd::Job::State::Succeeded: {
        auto info = downloadInfoFromRavelDownloadManager(instance);
        if (info)
            info->setState(DownloadInfo::Finished);
        // The badge is recounted because a Finished row no longer counts as running.
        reloadNow();
        setUpBadgeValue();
        playCompleteSound();
        return;
    }
    case fnd::Job::State::Failed:
        break;
    default:
        return;   // paused, dropped or the program ending: the row already says so
    }
    // A failure is shown on the row and in an alert; the description is empty when the job carries
    // no error.
    const fnd::ErrorRef error = job.error();
    playErrorSound();
    auto info = downloadInfoFromRavelDownloadManager(instance);
    const QString desc = error ? error->description : QString();
    if (info)
        info->setErrorText(desc);
    showAlert(QStringLiteral("Error"),
              QStringLiteral("Can not download file:%1,%2").arg(info ? info->fileName() : QString(), desc));
    // Only the idle hold is refreshed here, not the badge.
    updateIdleHold();
    reloadNow();
}

// ---- buttons ---------------------------------------------------------------------------

void DownloadViewController::buyButtonTapped(int row)
{
    if (row < 0 || row >= fetchGroup_.size())
        return;
    auto info = fetchGroup_[row];
    if (!info->request())
        return;
    if (info->state() == DownloadInfo::Downloading) {
        // pause() returning false means the downloader is finishing; the state stays Downloading.
        if (!info->request()->pause()) {
            // The file is being written into its folder: the pause waits for that, which
            // ends the row Finished, and the row says so.
            info->setPauseWaits(true);
            fnd::log(QStringLiteral("Finishing: the pause waits for the file to be written"));
            reloadNow();
            return;
        }
        info->setState(DownloadInfo::Paused);
        fnd::log(QStringLiteral("Cancelled Downloading"));
        reloadNow();
    } else if (info->state() == DownloadInfo::Paused) {
        // The state is set before the old request is cancelled, so a report from that cancel sees
        // the row as running again.
        info->setState(DownloadInfo::Downloading);
        info->request()->cancel();
        fnd::log(QStringLiteral("Resume Downloading"));
        // The record itself goes to the resume, so a second tap elsewhere cannot redirect it.
        resumeDownloading(info);
        reloadNow();
    }
    setUpBadgeValue();
}

// The new downloader reuses the old one's working folder, folder for saving and segment list, so
// the resume can find the parts already fetched.
void DownloadViewController::resumeDownloading(const std::shared_ptr<DownloadInfo>& info)
{
    RavelDownloadManager* old = info->request();
    if (!old)
        return;
    const QString folder = QFileInfo(old->downloadDestinationPath()).path();
    auto* r = makeDownloader(info->urlStr(), folder + '/' + info->fileName(), old->saveToDir());
    r->setLsUrl(old->lsUrl());
    info->setErrorText(QString());
    info->setPauseWaits(false);
    // Replacing the request makes the old downloader's reports match no record from now on.
    info->setRequest(r);
    r->startAsynchronous();
}

// The row leaves the list before the job is cancelled, so the job's end handler has no row left to
// mark.
void DownloadViewController::cancelUpload(int row)
{
    if (row < 0 || row >= lsFileCloudUpload_.size())
        return;
    auto cloud = lsFileCloudUpload_.takeAt(row);
    if (cloud->job)
        cloud->job->cancel();
    setUpBadgeValue();
    reloadNow();
}

// Cloud uploads that were sent are dropped; ones still running stay.
void DownloadViewController::clearHistory()
{
    QList<std::shared_ptr<CloudUploadRow>> clouds;
    for (const auto& c : lsFileCloudUpload_)
        if (!c->isDone)
            clouds << c;
    lsFileCloudUpload_ = clouds;
    // Wi-Fi uploads that ended (stored or failed) go; running ones stay.
    QList<std::shared_ptr<WifiUploadRow>> uploads;
    for (const auto& r : lsFileUpload_)
        if (r->done != QLatin1String("YES") && r->error.isEmpty())
            uploads << r;
    lsFileUpload_ = uploads;
    QList<std::shared_ptr<DownloadInfo>> keep;
    for (const auto& info : fetchGroup_) {
        RavelDownloadManager* r = info->request();
        const bool failed = r && r->isFailed();
        // Only running rows whose request has not failed survive; Finished, Paused and failed rows
        // leave the list.
        if (info->state() == DownloadInfo::Downloading && !failed) {
            keep << info;
            continue;
        }
        // A failed download is cleared with its partial data, which nothing would ever use
        // again; a paused one keeps its parts for a later request of the same file. No
        // request makes a segment list again: a list goes with all it kept.
        if (failed || (r && !r->lsUrl().isEmpty()))
            r->removeWorkingFiles();
        info->setRequest(nullptr);  // cancelled; its job reports no more
    }
    fetchGroup_ = keep;
    reloadNow();
    setUpBadgeValue();
}

// Switches the flag, the button image and the server together; section 2's single row follows the
// flag on the next reload.
void DownloadViewController::enableDisableWIFI()
{
    enableWIFI_ = !enableWIFI_;
    if (enableWIFI_) {
        wifiButton_->setImage(fnd::resourceImage(QStringLiteral("resource-dl.bundle/937-wifi-signal-selected")));
        enableServer();
    } else {
        wifiButton_->setImage(fnd::resourceImage(QStringLiteral("resource-dl.bundle/937-wifi-signal")));
        disableServer();
    }
    reloadNow();
}

// An old error is cleared first so that a successful start shows the address again.
void DownloadViewController::enableServer()
{
    serverError_.clear();
    if (!server_)
        return;
    QString message;
    // A server already running is not restarted; only its address is read again.
    if (!server_->isRunning() && !server_->start(&message)) {
        fnd::log(QStringLiteral("Error starting HTTP Server: %1").arg(message));
        serverError_ = message.isEmpty() ? QStringLiteral("The server could not start") : message;
        serverURL_.clear();
        return;
    }
    serverURL_ = server_->addressText();
}

void DownloadViewController::disableServer()
{
    if (server_)
        server_->stop();
}

// Brings this screen's tab forward, then switches Wi-Fi over, so a second request switches it off
// again.
void DownloadViewController::requestWIFISharing()
{
    if (auto* tabs = tabBarController())
        tabs->setSelectedViewController(tabOwner());
    enableDisableWIFI();
}

// Counts cloud uploads not yet sent plus downloads in the Downloading state; Wi-Fi uploads are not
// counted.
void DownloadViewController::setUpBadgeValue()
{
    long count = 0;
    for (const auto& c : lsFileCloudUpload_)
        if (!c->isDone)
            ++count;
    for (const auto& info : fetchGroup_)
        if (info->state() == DownloadInfo::Downloading)
            ++count;
    updateIdleHold();
    // At the next turn, as the list's own reports arrive.
    QTimer::singleShot(0, this, [this, count] {
        ui::ViewController* owner = tabOwner();
        if (auto* tabs = tabBarController())
            tabs->setSelectedViewController(owner);
        // A count of zero clears the badge rather than showing "0".
        owner->tabBarItem()->setBadgeValue(count < 1 ? QString() : QString::number(count));
    });
}

// ---- uploads -----------------------------------------------------------------------------

void DownloadViewController::requestCloudUpload(const QVariant& object)
{
    const QVariantMap m = object.toMap();
    auto row = std::make_shared<CloudUploadRow>();
    row->job = m.value(QStringLiteral("job")).value<std::shared_ptr<fnd::Job>>();
    row->localFile = m.value(QStringLiteral("localFile")).toString();
    row->speedCalculator.setTotalBytes(QFileInfo(row->localFile).size());
    lsFileCloudUpload_.append(row);
    setUpBadgeValue();
    reloadNow();
    if (!row->job)
        return;
    // Weak pointer: once the row leaves the list, later reports for it are ignored.
    std::weak_ptr<CloudUploadRow> weak = row;
    row->job->onProgress(this, [this, weak](const fnd::JobProgress& p) {
        auto r = weak.lock();
        if (!r || r->isDone)
            return;
        const QDateTime now = QDateTime::currentDateTime();
        // The final report is never throttled, so the row always reaches its full size.
        const bool whole = p.total > 0 && p.done >= p.total;
        if (r->lastSample.isValid() && r->lastSample.msecsTo(now) < kSampleMs && !whole)
            return;
        r->lastSample = now;
        r->speedCalculator.addSlot(SpeedSlot{now, p.done});
        r->speedCalculator.calculate();
        scheduleReload();
    });
    row->job->onEnd(this, [this, weak](const fnd::Job& job) {
        auto r = weak.lock();
        if (!r)
            return;
        // A failed or cancelled upload leaves the list; a sent one stays, checked.
        if (job.state() == fnd::Job::State::Succeeded)
            r->isDone = true;
        else
            lsFileCloudUpload_.removeAll(r);
        setUpBadgeValue();
        reloadNow();
    });
}

void DownloadViewController::uploadProgress(const QVariantMap& userInfo)
{
    // On the server's connection thread: only the hand-over to the main thread happens
    // here. The screen outlives every report, since it stops its server, which waits for
    // the connections, before it goes.
    QMetaObject::invokeMethod(this, [this, userInfo] { addFileProgress(userInfo); }, Qt::QueuedConnection);
}

// Matches the report to an open row by its path; the first report creates the row without a speed
// sample, later ones add samples at most once per kSampleMs.
void DownloadViewController::addFileProgress(const QVariantMap& report)
{
    const QString path = report.value(QStringLiteral("filePath")).toString();
    const qint64 upload = report.value(QStringLiteral("upload")).toLongLong();
    const qint64 length = report.value(QStringLiteral("length")).toLongLong();
    const QString error = report.value(QStringLiteral("error")).toString();
    const QString stored = report.value(QStringLiteral("storedPath")).toString();
    std::shared_ptr<WifiUploadRow> row;
    // An ended row is never reopened: the same name uploaded again is a new row.
    for (const auto& r : lsFileUpload_)
        if (r->filePath == path && r->done != QLatin1String("YES") && r->error.isEmpty())
            row = r;
    const QDateTime now = QDateTime::currentDateTime();
    // Complete means no error and every byte of the stated length received.
    const bool complete = error.isEmpty() && upload == length;
    if (!row) {
        row = std::make_shared<WifiUploadRow>();
        row->filePath = path;
        row->length = length;
        row->speedCalculator.setTotalBytes(length);
        lsFileUpload_.append(row);
    } else {
        row->done = QStringLiteral("NO");
        // The end report gives the file's own size; earlier ones only the whole request's.
        if (complete) {
            row->length = length;
            row->speedCalculator.setTotalBytes(length);
        }
        if (!row->lastSample.isValid() || row->lastSample.msecsTo(now) >= kSampleMs || complete) {
            row->lastSample = now;
            row->speedCalculator.addSlot(SpeedSlot{now, upload});
            row->speedCalculator.calculate();
        }
    }
    row->upload = upload;
    if (!stored.isEmpty())
        row->filePath = stored;   // the name the file was stored under in the end
    if (!error.isEmpty()) {
        // Not stored whole: the row ends as a failure.
        row->error = error;
        // An empty done with an error set marks the row failed; "YES" marks it stored, and "NO"
        // marks it in progress.
        row->done = QString();
        playErrorSound();
    } else if (complete) {
        playCompleteSound();
        row->done = QStringLiteral("YES");
    }
    updateIdleHold();
    // Rows that start, end or fail redraw at once; progress in between goes through the coalesced
    // timer.
    if (complete || !error.isEmpty() || row->upload == 0)
        reloadNow();
    else
        scheduleReload();
}

// A download counts only while Downloading and its request has neither failed nor finished.
bool DownloadViewController::transfersRunning() const
{
    for (const auto& info : fetchGroup_)
        if (info->state() == DownloadInfo::Downloading && info->request() && !info->request()->isFailed() &&
            !info->request()->isFinished())
            return true;
    for (const auto& r : lsFileUpload_)
        if (r->done != QLatin1String("YES") && r->error.isEmpty())
            return true;
    for (const auto& c : lsFileCloudUpload_)
        if (!c->isDone)
            return true;
    return false;
}

// Called after every change that can start or end a transfer; holding twice under the same owner
// is left to IdleInhibitor.
void DownloadViewController::updateIdleHold()
{
    // The machine stays awake while anything transfers (the phone's idle timer switched off).
    auto& idle = sys::IdleInhibitor::shared();
    if (transfersRunning())
        idle.hold(this, QStringLiteral("Transferring files"));
    else
        idle.release(this);
}

// ---- table -------------------------------------------------------------------------------

int DownloadViewController::tableView_numberOfRowsInSection(ui::TableView*, int section)
{
    switch (section) {
    case 0: return int(fetchGroup_.size());
    case 1: return int(lsFileUpload_.size());
    case 2: return enableWIFI_ ? 1 : 0;
    case 3: return int(lsFileCloudUpload_.size());
    }
    return 0;
}

ui::TableViewCell* DownloadViewController::tableView_cellForRowAtIndexPath(ui::TableView* tableView,
                                                                           const ui::IndexPath& ip)
{
    // One reuse identifier per section, so a cell is only reused within its own section.
    const QString id = QStringLiteral("_my_cell_%1").arg(ip.section);
    ui::TableViewCell* cell = tableView->dequeueReusableCellWithIdentifier(id);
    if (!cell)
        cell = new ui::TableViewCell(ui::CellStyle::Subtitle, id);
    // A reused cell keeps the previous row's accessory, image and detail, so they are reset before
    // this row fills them.
    cell->setAccessoryView(nullptr);
    cell->setAccessoryType(ui::AccessoryType::None);
    cell->imageView()->setImage(QImage());
    cell->detailTextLabel()->setText(QString());
    QString title, subtitle;
    if (ip.section == 0) {
        auto info = fetchGroup_.value(ip.row);
        if (!info)
            return cell;
        RavelDownloadManager* r = info->request();
        if (r)
            info->setFileName(QFileInfo(r->downloadDestinationPath()).fileName());
        cell->imageView()->setImage(FileUtils::getLogoFile(r ? r->downloadDestinationPath() : info->fileName()));
        // Long names are cut to 90 characters on a tablet and 30 elsewhere.
        title = info->fileName().left(fnd::Device::isTablet() ? 90 : 30);
        QFont f = cell->textLabel()->font();
        f.setPointSizeF(19);
        cell->textLabel()->setFont(f);
        subtitle = QStringLiteral("%1     %2").arg(info->myProgress(), info->textStatus());
        if (r && r->isFinishing())
            subtitle = QStringLiteral("%1     %2").arg(info->myProgress(),
                                                      info->pauseWaits()
                                                          ? QStringLiteral("Finishing: the pause waits for the write")
                                                          : QStringLiteral("Finishing: writing the file"));
        // An error text outranks the finishing text, which outranks the plain status.
        if (!info->errorText().isEmpty())
            subtitle = QStringLiteral("Failed: %1").arg(info->errorText());
        if (info->state() == DownloadInfo::Finished) {
            cell->setAccessoryType(ui::AccessoryType::Checkmark);
            if (r && !r->finalFilePath().isEmpty())
                title = QFileInfo(r->finalFilePath()).fileName();
        } else {
            auto* b = rowButton(info->state() == DownloadInfo::Paused ? QStringLiteral("resource-dl.bundle/download")
                                                                      : QStringLiteral("resource-dl.bundle/pause"),
                                ip.row);
            QPointer<DownloadViewController> self(this);
            b->addTarget_action_forControlEvents(this, [self](ui::Control* c) {
                if (self)
                    self->buyButtonTapped(c->tag());
            }, ui::TouchUpInside);
            cell->setAccessoryView(b);
        }
    } else if (ip.section == 1) {
        // Uploads are shown newest first: with three rows, table row 0 shows lsFileUpload_[2].
        auto row = lsFileUpload_.value(lsFileUpload_.size() - 1 - ip.row);
        if (!row)
            return cell;
        cell->imageView()->setImage(FileUtils::getLogoFile(row->filePath));
        title = QFileInfo(row->filePath).fileName();
        subtitle = row->error.isEmpty() ? row->speedCalculator.textStatus() : QStringLiteral("Failed: %1").arg(row->error);
        if (row->done == QLatin1String("YES"))
            cell->setAccessoryType(ui::AccessoryType::Checkmark);
    } else if (ip.section == 2) {
        title = QStringLiteral("Enter this url on Computer Browser");
        // Shows the server's error in place of the address when the last start failed.
        subtitle = serverError_.isEmpty() ? serverURL_ : serverError_;
        cell->imageView()->setImage(fnd::resourceImage(QStringLiteral("resource-dl.bundle/wifi-share")));
    } else if (ip.section == 3) {
        auto row = lsFileCloudUpload_.value(ip.row);
        if (!row)
            return cell;
        title = QFileInfo(row->localFile).fileName();
        if (row->isDone) {
            cell->setAccessoryType(ui::AccessoryType::Checkmark);
        } else {
            cell->imageView()->setImage(FileUtils::getLogoFile(row->localFile));
            subtitle = row->speedCalculator.textStatus();
            // The tag is the index into lsFileCloudUpload_, which section 3 shows in list order.
            auto* b = rowButton(QStringLiteral("resource-dl.bundle/pause"), ip.row);
            QPointer<DownloadViewController> self(this);
            b->addTarget_action_forControlEvents(this, [self](ui::Control* c) {
                if (self)
                    self->cancelUpload(c->tag());
            }, ui::TouchUpInside);
            cell->setAccessoryView(b);
        }
    }
    cell->textLabel()->setText(title);
    cell->textLabel()->setTextAlignment(ui::TextAlignment::Left);
    cell->detailTextLabel()->setText(subtitle);
    cell->setSelectionStyle(ui::CellSelectionStyle::None);
    return cell;
}

void DownloadViewController::tableView_didSelectRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip)
{
    QString path;
    // Only Finished downloads with a final path, and Wi-Fi upload rows, open in the player.
    if (ip.section == 0) {
        auto info = fetchGroup_.value(ip.row);
        if (!info || info->state() != DownloadInfo::Finished || !info->request() ||
            info->request()->finalFilePath().isEmpty())
            return;
        path = info->request()->finalFilePath();
    } else if (ip.section == 1) {
        auto row = lsFileUpload_.value(lsFileUpload_.size() - 1 - ip.row);
        if (!row)
            return;
        path = row->filePath;
    } else {
        return;
    }
    const QString docs = fnd::documentsPath();
    // Files outside Documents are not opened; the "url" passed on is the path after the Documents
    // folder, so "/D/a/b.mp4" with Documents at "/D" gives "/a/b.mp4".
    if (!path.startsWith(docs + '/'))
        return;
    QVariantMap item{{QStringLiteral("videoId"), QFileInfo(path).fileName()},
                     {QStringLiteral("url"), path.mid(docs.size())},
                     {QStringLiteral("src"), 99}};
    if (auto* hub = PlaybackEntry::registered())
        hub->playVideo_inList_repeatAll(0, {item}, false);
}
