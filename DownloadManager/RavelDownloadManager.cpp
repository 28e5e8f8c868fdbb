#include "DownloadManager/RavelDownloadManager.h"
#include "DownloadManager/DownloadRoom.h"
#include "DownloadManager/SegmentPlacer.h"
#include "DownloadManager/SpeedCalculator.h"
#include "platform/net/DownloadCredentials.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NameLength.h"
#include "platform/foundation/Publish.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/SafeName.h"
#include "platform/foundation/ScratchFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qint64 kMiB = 1048576;
const QString kDomain = QStringLiteral("RavelDownloadManager");

fnd::ErrorRef err(int code, const QString& text) { return fnd::makeError(kDomain, code, text); }
fnd::ErrorRef cancelledError() { return err(ECANCELED, QStringLiteral("The download was cancelled")); }

// A folder the file cannot be written into, by its name (its path means nothing to the
// user): null when it can be, or when the reason is another one, which the write will say.
fnd::ErrorRef unwritable(const QString& folder, int code)
{
    if (code != EROFS && code != EACCES && code != EPERM)
        return nullptr;
    return err(code, QStringLiteral("The folder “%1” cannot be written: %2")
                         .arg(QFileInfo(folder).fileName(), code == EROFS ? QStringLiteral("its disk is read-only")
                                                                          : QStringLiteral("you may not write there")));
}

bool parseKey(const QString& key, qint64* first, qint64* last)
{
    const int dash = key.indexOf('-');
    bool ok1 = false, ok2 = false;
    *first = key.left(dash).toLongLong(&ok1);
    *last = key.mid(dash + 1).toLongLong(&ok2);
    return dash > 0 && ok1 && ok2;
}

// Ledger writes leave the main thread but keep their order; whatever reads or removes a
// ledger goes through the same queue first, so it never sees an older one.
fnd::SerialQueue& ledgerQueue()
{
    static fnd::SerialQueue q(QStringLiteral("download.ledger"));
    return q;
}

void onLedgerQueue(std::function<void()> fn) { ledgerQueue().async(std::move(fn)); }

// A step that reads or writes the folder the file goes to (on a stick, maybe) blocks as
// long as a slow or stalled disk takes: a thread of its own, so no other download and no
// pool worker waits for that disk.
void onThreadOfItsOwn(std::function<void()> fn) { std::thread(std::move(fn)).detach(); }

} // namespace

RavelDownloadManager::RavelDownloadManager(const QUrl& url, QObject* parent)
    : QObject(parent), url_(url), originalUrl_(url.toString())
{
    QPointer<RavelDownloadManager> self(this);
    job_ = fnd::Job::createEventDriven(QStringLiteral("bytes"), [self](fnd::JobContext& ctx) {
        if (self)
            self->begin(ctx);
        else
            ctx.finish(cancelledError());
    });
}

RavelDownloadManager::~RavelDownloadManager()
{
    // A cancel on another thread is over once the registration is gone.
    onCancel_.reset();
    cancelRequests();
    DownloadRoom::hold(destinationPath_, -1);
    letPlacingGo();
    if (stage_)
        stage_->cancel();
    if (ctx_ && placing_) {
        // The move into place ends the download's job as it ended, with no manager left.
        stage_->onEnd(nullptr, [ctx = ctx_](const fnd::Job& stage) { endAsMoveEnded(*ctx, stage); });
        ctx_ = nullptr;
        return;
    }
    endJob(cancelledError());
}

void RavelDownloadManager::setFreeSpaceReading(FreeSpaceReading reading)
{
    DownloadRoom::setFreeSpaceReading(std::move(reading));
}

void RavelDownloadManager::setDownloadDestinationPath(const QString& p)
{
    const QString old = destinationPath_;
    destinationPath_ = p;
    holdWorkDir(old);
}

void RavelDownloadManager::holdWorkDir(const QString& oldDestination)
{
    if (DownloadRoom::workFolderOf(oldDestination) == DownloadRoom::workFolderOf(destinationPath_))
        return;
    DownloadRoom::hold(oldDestination, -1);
    DownloadRoom::hold(destinationPath_, +1);
}

QString RavelDownloadManager::workingFolderFor(const QString& urlStr, const QString& fileName)
{
    const QByteArray id = QCryptographicHash::hash((urlStr + QLatin1Char('\n') + fileName).toUtf8(),
                                                   QCryptographicHash::Sha1)
                              .toHex()
                              .left(20);
    return DownloadRoom::downloadsRoot() + QLatin1Char('/') + QString::fromLatin1(id);
}

QStringList RavelDownloadManager::splitKeys(qint64 total, int chunks, bool ranged)
{
    if (total <= 0)
        return {QStringLiteral("0-0")};
    if (!ranged)
        return {QStringLiteral("0-%1").arg(total - 1)};
    // Parts of about 1 MiB, but never more than kMaxParts of them.
    constexpr qint64 kMaxParts = 10000;
    const qint64 n = chunks > 0 ? chunks : std::min<qint64>(total / kMiB + 1, kMaxParts);
    // A size below the part count still advances one byte per part.
    const qint64 c = std::max<qint64>(1, total / n);
    QStringList keys;
    qint64 o = 0, last = -1;
    do {
        // o + c may not fit: compare with what is left instead.
        last = total - 1 - o <= c ? total - 1 : o + c;
        const qint64 first = o == 0 ? 0 : o + 1;
        keys << QStringLiteral("%1-%2").arg(first).arg(last);
        o = last;
    } while (last < total - 1);
    return keys;
}

QString RavelDownloadManager::safeFileName(const QString& raw)
{
    QString name = raw;
    const int cut = std::max(name.lastIndexOf('/'), name.lastIndexOf('\\'));
    if (cut >= 0)
        name = name.mid(cut + 1);
    QString out;
    for (QChar ch : name)
        if (ch.unicode() >= 0x20 && ch.unicode() != 0x7f)
            out += ch;
    out = out.trimmed();
    if (out == "." || out == "..")
        return QString();
    return fnd::ScratchFile::unlikeScratch(fnd::fitName(out));
}

QString RavelDownloadManager::fileNameFromHeader(const QByteArray& cd)
{
    if (cd.isEmpty())
        return {};
    QString plain, extended;
    for (QByteArray param : cd.split(';')) {
        param = param.trimmed();
        const int eq = param.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = param.left(eq).trimmed().toLower();
        QByteArray value = param.mid(eq + 1).trimmed();
        if (key == "filename*") {
            const int q = value.indexOf("''");
            if (q >= 0)
                value = value.mid(q + 2);
            extended = QString::fromUtf8(QByteArray::fromPercentEncoding(value));
        } else if (key == "filename") {
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            plain = QString::fromUtf8(value);
        }
    }
    return safeFileName(extended.isEmpty() ? plain : extended);
}

QString RavelDownloadManager::fileNameFromUrl(const QString& urlStr)
{
    const QUrl u(urlStr);
    QString last = u.path(QUrl::FullyDecoded);
    last = last.mid(last.lastIndexOf('/') + 1);
    QString name = safeFileName(last);
    if (name.isEmpty())
        name = QStringLiteral("download");
    if (!name.contains('.'))
        name += QStringLiteral(".unknown");
    return name;
}

QString RavelDownloadManager::adaptFileName(const QString& folder, const QString& name)
{
    const QString free = fnd::firstFreeName(folder, fnd::dashNumbered(name, false));
    return free.isEmpty() ? name : free;
}

QString RavelDownloadManager::workDir() const { return QFileInfo(destinationPath_).path(); }
QString RavelDownloadManager::dataPath() const { return workDir() + QStringLiteral("/data.part"); }
QString RavelDownloadManager::ledgerPath() const { return workDir() + QStringLiteral("/ledger.json"); }
QString RavelDownloadManager::markPath() const { return workDir() + QStringLiteral("/placing"); }

QByteArray RavelDownloadManager::ifRangeValue() const
{
    // If-Range takes a strong validator only.
    if (!etag_.isEmpty() && !etag_.startsWith("W/"))
        return etag_;
    return lastModified_;
}

void RavelDownloadManager::saveLedger()
{
    QJsonObject o;
    o["url"] = url_.toString();
    o["totalBytes"] = QString::number(totalBytes_);
    o["ranged"] = ranged_;
    o["etag"] = QString::fromLatin1(etag_);
    o["lastModified"] = QString::fromLatin1(lastModified_);
    QJsonArray d;
    for (const QString& k : parts_)
        if (done_.contains(k))
            d.append(k);
    o["done"] = d;
    o["parts"] = QJsonArray::fromStringList(parts_);
    const QByteArray bytes = QJsonDocument(o).toJson(QJsonDocument::Compact);
    const QString path = ledgerPath();
    const auto state = ledger_;
    const quint64 mine = ++state->generation;
    onLedgerQueue([path, bytes, state, mine] {
        std::lock_guard lk(state->m);
        if (state->generation.load() == mine)
            fnd::files::writeFileReplacing(path, bytes, 0600);
    });
}

void RavelDownloadManager::removeLedger()
{
    ++ledger_->generation;
    const QByteArray path = QFile::encodeName(ledgerPath());
    onLedgerQueue([path] { ::unlink(path.constData()); });
}

RavelDownloadManager::SavedLedger RavelDownloadManager::loadLedger(const QString& path)
{
    SavedLedger saved;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return saved;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    if (o.isEmpty())
        return saved;
    saved.total = o["totalBytes"].toString().toLongLong();
    saved.ranged = o["ranged"].toBool(true);
    saved.etag = o["etag"].toString().toLatin1();
    saved.lastModified = o["lastModified"].toString().toLatin1();
    for (const auto& v : o["done"].toArray())
        saved.done << v.toString();
    for (const auto& v : o["parts"].toArray())
        saved.parts << v.toString();
    return saved;
}

void RavelDownloadManager::startAsynchronous()
{
    if (started_)
        return;
    started_ = true;
    job_->setName(QStringLiteral("the download of %1").arg(QFileInfo(destinationPath_.isEmpty()
                                                                          ? fileNameFromUrl(originalUrl_)
                                                                          : destinationPath_).fileName()));
    job_->start();
}

void RavelDownloadManager::begin(fnd::JobContext& ctx)
{
    ctx_ = &ctx;
    // The token may be cancelled on any thread (the application's end among them); the
    // transfers are stopped on the main thread, where they are driven.
    onCancel_ = ctx.token().onCancel([this] { QMetaObject::invokeMethod(this, [this] { stopForCancel(); }); });
    if (!ctx_)
        return;   // cancelled at once
    if (destinationPath_.isEmpty())
        setDownloadDestinationPath(workingFolderFor(originalUrl_, fileNameFromUrl(originalUrl_)) + '/' +
                                   fileNameFromUrl(originalUrl_));
    if (auto e = fnd::files::createDirectory(workDir(), true)) {
        failWith(e);
        return;
    }
    readLedger();
}

void RavelDownloadManager::runStage(const QString& name, fnd::Job::Work work, StageEnd then,
                                    const std::function<void(std::function<void()>)>& runner)
{
    if (!ctx_)
        return;
    stage_ = fnd::Job::create(QStringLiteral("download step"), std::move(work), ctx_->token().child());
    stage_->setName(QStringLiteral("%1 (%2)").arg(name, QFileInfo(destinationPath_).fileName()));
    stage_->onEnd(this, [this, then](const fnd::Job& stage) {
        if (stage_.get() != &stage)
            return;
        auto keep = std::move(stage_);
        (this->*then)(stage);
    });
    if (runner)
        stage_->start(runner);
    else
        stage_->start();
}

void RavelDownloadManager::readLedger()
{
    // On the ledger's queue: a ledger an earlier manager of this file is still writing
    // lands first.
    const QString path = ledgerPath();
    const bool wanted = lsUrl_.isEmpty() && allowResume_;
    runStage(
        QStringLiteral("reading the saved ranges"),
        [path, wanted](fnd::JobContext& c) -> fnd::ErrorRef {
            c.setResult(wanted ? loadLedger(path) : SavedLedger());
            return nullptr;
        },
        &RavelDownloadManager::ledgerRead, onLedgerQueue);
}

void RavelDownloadManager::ledgerRead(const fnd::Job& stage)
{
    // A cancel from another thread may still be on its way: it ends the job.
    if (cancelled_ || failed_ || !ctx_ || stage.state() == fnd::Job::State::Cancelled)
        return;
    saved_ = stage.resultOr<SavedLedger>();
    continueStart();
}

void RavelDownloadManager::continueStart()
{
    if (!lsUrl_.isEmpty()) {
        startSegments();
        return;
    }
    probe();
}

void RavelDownloadManager::moveTo(const QUrl& next)
{
    // A cloud file's authorisation is for its own service: the parts fetched from
    // another host after a redirect go without it.
    if (!net::DownloadCredentials::sameOrigin(url_, next))
        headers_ = net::DownloadCredentials::withoutCredentials(headers_);
    url_ = next;
}

void RavelDownloadManager::probe()
{
    fnd::log(QStringLiteral("discovering file size.... %1").arg(net::HttpClient::loggable(url_)));
    net::HttpClientRequest req;
    req.url = url_;
    req.headers = headers_;
    req.headersOnly = true;
    req.lowSpeedSeconds = 30;
    QPointer<RavelDownloadManager> self(this);
    net::HttpCallbacks cb;
    cb.finished = [self](const net::HttpResult& r) {
        if (self)
            self->probeFinished(r);
    };
    probeId_ = net::HttpClient::shared().start(std::move(req), std::move(cb));
}

void RavelDownloadManager::applyHop(const net::HttpHop& hop, bool final)
{
    const QString named = fileNameFromHeader(hop.value("Content-Disposition"));
    if (!final && hop.status >= 300 && hop.status < 400 && hop.has("Location")) {
        const QUrl next = QUrl(hop.url).resolved(QUrl::fromEncoded(hop.value("Location")));
        fnd::log(QStringLiteral("Redirect to:[%1]").arg(net::HttpClient::loggable(next)));
        moveTo(next);
        if (!named.isEmpty())
            destinationPath_ = workDir() + '/' + named;
        else if (destinationPath_.endsWith(QStringLiteral(".unknown")))
            destinationPath_ = workDir() + '/' + fileNameFromUrl(next.toString());
        return;
    }
    if (final && !named.isEmpty())
        destinationPath_ = workDir() + '/' + named;
}

void RavelDownloadManager::probeFinished(const net::HttpResult& r)
{
    probeId_ = 0;
    if (cancelled_)
        return;
    for (int i = 0; i < r.hops.size(); ++i)
        applyHop(r.hops[i], i == r.hops.size() - 1);
    if (r.error) {
        failWith(r.error);
        return;
    }
    if (!takeProbeAnswer(r))
        return;
    // A size the disk cannot hold is refused before anything is split or allocated.
    if (auto e = checkDocumentsRoom(totalBytes_)) {
        failWith(e);
        return;
    }
    checkPlace();
}

// A file that could not be placed is refused before its first range, not once it is whole.
void RavelDownloadManager::checkPlace()
{
    const QString docs = fnd::documentsPath(), sub = saveToDir_, name = QFileInfo(destinationPath_).fileName();
    runStage(
        QStringLiteral("choosing the name"),
        [docs, sub, name](fnd::JobContext&) -> fnd::ErrorRef {
            QString folder;
            if (fnd::ErrorRef e = placementFolder(docs, sub, &folder))
                return e;
            if (fnd::ErrorRef e = unwritableFolder(folder))
                return e;
            return fnd::findFreeName(folder, finalNames(name));
        },
        &RavelDownloadManager::placeChecked, onThreadOfItsOwn);
}

void RavelDownloadManager::placeChecked(const fnd::Job& stage)
{
    if (stageSucceeded(stage))
        makeRoom(totalBytes_);
}

bool RavelDownloadManager::renewHeaders(const net::HttpHop& hop)
{
    if (hop.status != 401 || !renewal_ || renewed_ || headers_.isEmpty())
        return false;
    // The token was refused (expired early or revoked): ask once for a fresh one.
    renewed_ = true;
    QPointer<RavelDownloadManager> self(this);
    renewal_([self](const net::HeaderList& fresh) {
        if (!self || self->cancelled_)
            return;
        if (fresh.isEmpty()) {
            self->failWith(err(401, QStringLiteral("The server answered 401")));
            return;
        }
        self->headers_ = net::DownloadCredentials::withoutCredentials(self->headers_) + fresh;
        self->url_ = QUrl(self->originalUrl_);
        self->probe();
    });
    return true;
}

// Takes the size, ranges and validator of a successful answer; false when the download
// went another way (a renewal, a failure).
bool RavelDownloadManager::takeProbeAnswer(const net::HttpResult& r)
{
    const net::HttpHop* hop = r.finalHop();
    if (hop && renewHeaders(*hop))
        return false;
    if (!hop || hop->status < 200 || hop->status >= 300) {
        failWith(err(hop ? int(hop->status) : 0, QStringLiteral("The server answered %1").arg(hop ? hop->status : 0)));
        return false;
    }
    if (!r.effectiveUrl.isEmpty())
        moveTo(QUrl(r.effectiveUrl));
    bool ok = false;
    totalBytes_ = hop->value("Content-Length").toLongLong(&ok);
    if (!ok || totalBytes_ < 0)
        totalBytes_ = 0;
    ranged_ = hop->value("Accept-Ranges").trimmed().compare("bytes", Qt::CaseInsensitive) == 0;
    if (!ranged_)
        fnd::log(QStringLiteral("Ko Ho tro Range"));
    etag_ = hop->value("ETag");
    lastModified_ = hop->value("Last-Modified");
    fnd::log(QStringLiteral("TotalBytes:%1").arg(totalBytes_));
    return true;
}

void RavelDownloadManager::makeRoom(qint64 bytes)
{
    claim_.reset();
    if (bytes <= 0) {
        startFromProbe();   // an unknown size makes room when a write finds the disk full
        return;
    }
    auto claim = std::make_shared<DownloadRoom::Claim>();
    claim->work = workDir();
    claim->data = dataPath();
    claim->bytes = bytes;
    claim_ = claim;
    // The step holds the claim only while the manager does.
    const std::weak_ptr<DownloadRoom::Claim> weak = claim;
    const QString name = QFileInfo(destinationPath_).fileName();
    runStage(
        QStringLiteral("making room"),
        [weak, name](fnd::JobContext&) -> fnd::ErrorRef {
            const auto c = weak.lock();
            return c ? DownloadRoom::claim(c, name) : nullptr;
        },
        &RavelDownloadManager::roomMade, onLedgerQueue);
}

void RavelDownloadManager::roomMade(const fnd::Job& stage)
{
    if (stageSucceeded(stage))
        startFromProbe();
}

bool RavelDownloadManager::stageSucceeded(const fnd::Job& stage)
{
    if (cancelled_ || failed_ || !ctx_ || stage.state() == fnd::Job::State::Cancelled)
        return false;
    if (stage.error()) {
        failWith(stage.error());
        return false;
    }
    return true;
}

// A write found the disk full: its transfer waits while the oldest working folder nobody
// holds goes, then writes on. A size that is not known cannot be claimed beforehand, and
// a known one may meet a disk that something else filled.
void RavelDownloadManager::outOfRoom(net::HttpClient::Id id)
{
    if (cancelled_ || failed_ || !requests_.contains(id))
        return;
    full_.insert(id);
    if (stage_)
        return;   // the removal under way resumes it too
    runStage(
        QStringLiteral("making room"),
        [](fnd::JobContext& c) -> fnd::ErrorRef {
            c.setResult(DownloadRoom::removeOldestLeftover());
            return nullptr;
        },
        &RavelDownloadManager::roomFreed, onLedgerQueue);
}

void RavelDownloadManager::roomFreed(const fnd::Job& stage)
{
    const QSet<net::HttpClient::Id> waiting = std::exchange(full_, {});
    if (cancelled_ || failed_ || !ctx_ || stage.state() == fnd::Job::State::Cancelled)
        return;
    if (!stage.resultOr<bool>(false)) {
        failWith(err(ENOSPC, QStringLiteral("Not enough free space for %1: the disk is full after %2, and no "
                                            "earlier download's working folder is left to remove")
                                 .arg(QFileInfo(destinationPath_).fileName(),
                                      SpeedCalculator::formattedFileSize(quint64(std::max<qint64>(0, totalReceived_))))));
        return;
    }
    for (net::HttpClient::Id id : waiting)
        if (requests_.contains(id))
            net::HttpClient::shared().resume(id);
}

void RavelDownloadManager::startFromProbe()
{
    // What an earlier run saved counts only for the same file: same size and validator.
    const bool sameFile = saved_.total == totalBytes_ && totalBytes_ > 0 && saved_.ranged == ranged_ &&
                          !ifRangeValue().isEmpty() && saved_.etag == etag_ && saved_.lastModified == lastModified_;
    if (!sameFile) {
        if (saved_.total >= 0)
            fnd::log(QStringLiteral("The file changed on the server; fetching it again"));
        saved_.done.clear();
        ::unlink(QFile::encodeName(dataPath()).constData());
        removeLedger();
    }
    startDownload();
}

fnd::ErrorRef RavelDownloadManager::checkDocumentsRoom(qint64 bytes) const
{
    return DownloadRoom::roomToPlace(workDir(), fnd::documentsPath(), bytes, QFileInfo(destinationPath_).fileName());
}

void RavelDownloadManager::startDownload()
{
    fnd::log(QStringLiteral("StartDownload [%1]").arg(QFileInfo(destinationPath_).fileName()));
    partsAvailable_.clear();
    done_.clear();
    totalReceived_ = 0;
    const bool keep = allowResume_ && totalBytes_ > 0 && QFileInfo(dataPath()).size() == totalBytes_;
    parts_ = splitKeys(totalBytes_, totalChunk_, ranged_);
    if (keep && !saved_.parts.isEmpty()) {
        // Ranges split while the earlier run went on: kept when they still cover the file.
        qint64 next = 0;
        for (const QString& k : saved_.parts) {
            qint64 f, l;
            if (!parseKey(k, &f, &l) || f != next || l < f)
                break;
            next = l + 1;
        }
        if (next == totalBytes_)
            parts_ = saved_.parts;
    }
    for (const QString& k : parts_) {
        qint64 f, l;
        parseKey(k, &f, &l);
        if (keep && saved_.done.contains(k)) {
            done_.insert(k);
            totalReceived_ += l - f + 1;
        } else {
            partsAvailable_.push_back(k);
        }
    }
    reportProgress();
    if (totalBytes_ > 0 && !keep) {
        // The data file holds every range at its offset.
        const int fd = ::open(QFile::encodeName(dataPath()).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::ftruncate(fd, totalBytes_) != 0) {
            const int e = errno;
            if (fd >= 0)
                ::close(fd);
            failWith(fnd::posixError(e, dataPath()));
            return;
        }
        ::close(fd);
    }
    saveLedger();
    if (!partsAvailable_.empty()) {
        for (int i = 0; i < workers_; ++i)
            downloadAvailableChunk();
    } else {
        fnd::log(QStringLiteral("End Download because all part are downloaded"));
        combineAndMoveFile();
    }
}

void RavelDownloadManager::downloadAvailableChunk()
{
    if (cancelled_ || failed_ || requests_.size() + waitingRetries_ >= workers_)
        return;
    if (partsAvailable_.empty() && !splitRunningPart())
        return;
    const QString key = partsAvailable_.front();
    partsAvailable_.pop_front();
    fireKey(key);
}

void RavelDownloadManager::fireSegment(const QString& key)
{
    // Segment k has the key "2k+1-2k+2" and is fetched whole, without a range.
    const int k = SegmentPlacer::index(key);
    const QUrl segment = lsUrl_.value(k);
    fnd::log(QStringLiteral("M3U8[%1]").arg(net::HttpClient::loggable(segment)));
    net::HttpClientRequest req;
    req.url = segment;
    req.headers = headers_;
    req.outputPath = segments().fetchPath(k);
    req.lowSpeedSeconds = lowSpeedSeconds_;
    startPart(key, std::move(req), true);
}

void RavelDownloadManager::fireKey(const QString& key)
{
    if (!lsUrl_.isEmpty()) {
        fireSegment(key);
        return;
    }
    qint64 first, last;
    parseKey(key, &first, &last);
    net::HttpClientRequest req;
    req.url = url_;
    req.headers = headers_;
    req.outputPath = dataPath();
    req.lowSpeedSeconds = lowSpeedSeconds_;
    const bool unknown = totalBytes_ == 0;
    if (!unknown) {
        req.outputOffset = first;
        req.stopAfterBytes = std::make_shared<std::atomic<qint64>>(last - first + 1);
        req.headers.append({"Range", QStringLiteral("bytes=%1-%2").arg(first).arg(last).toLatin1()});
        const QByteArray v = ifRangeValue();
        if (!v.isEmpty())
            req.headers.append({"If-Range", v});
        const qint64 total = totalBytes_;
        const QByteArray etag = etag_, lastModified = lastModified_;
        // A range is written at its offset only when the server answered exactly that range
        // (or, for the one stream from byte 0, the whole file), of the same version of the
        // file as the rest: a server that ignores If-Range must not stitch two versions.
        req.acceptResponse = [first, last, total, etag, lastModified](const net::HttpHop& hop) {
            if (!etag.isEmpty() ? hop.value("ETag") != etag
                                : !lastModified.isEmpty() && hop.value("Last-Modified") != lastModified)
                return false;
            if (hop.status == 206) {
                static const QRegularExpression re(QStringLiteral("^bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)$"));
                const auto m = re.match(QString::fromLatin1(hop.value("Content-Range").trimmed()));
                return m.hasMatch() && m.captured(1).toLongLong() == first && m.captured(2).toLongLong() == last &&
                       (m.captured(3) == "*" || m.captured(3).toLongLong() == total);
            }
            return hop.status == 200 && first == 0 && last == total - 1 &&
                   hop.value("Content-Length").toLongLong() == total;
        };
    } else {
        req.acceptResponse = [](const net::HttpHop& hop) { return hop.status == 200; };
    }
    startPart(key, std::move(req), false);
}

void RavelDownloadManager::startPart(const QString& key, net::HttpClientRequest req, bool segment)
{
    QPointer<RavelDownloadManager> self(this);
    auto idHolder = std::make_shared<net::HttpClient::Id>(0);
    net::HttpCallbacks cb;
    if (segment)
        cb.headers = [self](const net::HttpHop& hop) {
            if (self && hop.status >= 200 && hop.status < 300)
                self->totalBytes_ += hop.value("Content-Length").toLongLong() + 1024;
        };
    cb.progress = [self, idHolder](qint64 delta, qint64) {
        if (!self)
            return;
        self->totalReceived_ += delta;
        self->requestBytes_[*idHolder] += delta;
        self->reportProgress();
    };
    cb.diskFull = [self, idHolder] {
        if (self)
            self->outOfRoom(*idHolder);
    };
    cb.finished = [self, idHolder, segment](const net::HttpResult& r) {
        if (!self)
            return;
        if (segment)
            self->segmentFinished(*idHolder, r);
        else
            self->partFinished(*idHolder, r);
    };
    auto limit = req.stopAfterBytes;
    ++requestsSent_;
    const auto id = net::HttpClient::shared().start(std::move(req), std::move(cb));
    *idHolder = id;
    requests_.insert(id, key);
    if (limit)
        limits_.insert(id, limit);
}

bool RavelDownloadManager::splitRunningPart()
{
    // A worker with nothing left to fetch takes the second half of the running range with
    // the most bytes still to come, so the download does not end on one connection.
    constexpr qint64 kMinHalf = 2 * kMiB;
    if (totalBytes_ <= 0 || !ranged_)
        return false;
    net::HttpClient::Id best = 0;
    qint64 bestLeft = 0;
    for (auto it = requests_.begin(); it != requests_.end(); ++it) {
        qint64 f, l;
        parseKey(it.value(), &f, &l);
        const qint64 left = (l - f + 1) - requestBytes_.value(it.key());
        if (limits_.contains(it.key()) && left > bestLeft) {
            best = it.key();
            bestLeft = left;
        }
    }
    if (!best || bestLeft / 2 < kMinHalf)
        return false;
    const QString key = requests_.value(best);
    qint64 f, l;
    parseKey(key, &f, &l);
    // The transfer runs ahead of what the main thread has heard; leave it a margin.
    const qint64 at = f + requestBytes_.value(best) + kMiB;
    const qint64 m = at + (l - at) / 2;
    if (m <= at || m >= l)
        return false;
    limits_.value(best)->store(m - f + 1);
    const QString head = QStringLiteral("%1-%2").arg(f).arg(m), tail = QStringLiteral("%1-%2").arg(m + 1).arg(l);
    const int pos = int(parts_.indexOf(key));
    if (pos >= 0) {
        parts_[pos] = head;
        parts_.insert(pos + 1, tail);
    }
    requests_[best] = head;
    partsAvailable_.push_back(tail);
    return true;
}

void RavelDownloadManager::partFinished(net::HttpClient::Id id, const net::HttpResult& r)
{
    const QString key = requests_.value(id);
    qint64 got = requestBytes_.take(id);
    requests_.remove(id);
    limits_.remove(id);
    if (key.isEmpty())
        return;
    if (cancelled_ || failed_)
        return;
    qint64 first, last;
    parseKey(key, &first, &last);
    const net::HttpHop* hop = r.finalHop();
    // A refused answer that is not a success (a 5xx with a body) is an ordinary failure,
    // retried like any other; a success with the wrong range means the server does not
    // serve ranges as asked.
    const bool wrongSuccess = r.refused && hop && hop->status >= 200 && hop->status < 300;
    if (wrongSuccess) {
        totalReceived_ -= got;
        if (!rangeChangedOnServer(*hop))
            fallBackToOneStream();
        return;
    }
    fnd::ErrorRef e = r.refused ? fnd::ErrorRef() : r.error;
    if (!e && (!hop || hop->status < 200 || hop->status >= 300))
        e = err(hop ? int(hop->status) : 0, QStringLiteral("The server answered %1").arg(hop ? hop->status : 0));
    // A range cut short by a split may have run past its new end: those bytes belong to
    // the next range, which is fetched anyway.
    const qint64 want = last - first + 1;
    if (!e && totalBytes_ > 0 && r.truncated && r.bodyBytes > want) {
        totalReceived_ -= r.bodyBytes - want;
        got = want;
    } else if (!e && totalBytes_ > 0 && r.bodyBytes != want) {
        e = err(1, QStringLiteral("The server sent %1 of %2 bytes").arg(r.bodyBytes).arg(want));
    }
    if (e) {
        totalReceived_ -= got;
        partFailed(key, e);
        return;
    }
    done_.insert(key);
    // The next range starts before the ledger is handed to its writer.
    const bool more = !partsAvailable_.empty();
    if (more)
        downloadAvailableChunk();
    if (totalBytes_ > 0)
        saveLedger();
    if (!more && requests_.isEmpty() && waitingRetries_ == 0)
        allPartsIn();
}

// A range answered with another version of the file: the download starts again from the
// probe (at most three times). False when the file did not change.
bool RavelDownloadManager::rangeChangedOnServer(const net::HttpHop& hop)
{
    if (!validatorDiffers(hop))
        return false;
    if (reprobes_ >= 3) {
        failWith(err(5, QStringLiteral("The file kept changing on the server during the download")));
        return true;
    }
    // What was fetched is of the old file.
    fnd::log(QStringLiteral("The file changed on the server; fetching it again"));
    ++reprobes_;
    cancelRequests();
    partsAvailable_.clear();
    saved_.total = -1;
    saved_.done.clear();
    totalReceived_ = 0;
    probe();
    return true;
}

// ---- the finish: verify, move or copy into Documents, end

void RavelDownloadManager::allPartsIn()
{
    if (verifyAllPart()) {
        fnd::log(QStringLiteral("Verify Part OK..."));
        combineAndMoveFile();
    } else {
        fnd::log(QStringLiteral("Verify Part Fail, retry to download..."));
        saved_.done = QStringList(done_.begin(), done_.end());
        startDownload();
    }
}

SegmentPlacer RavelDownloadManager::segments() const
{
    return SegmentPlacer(workDir(), fnd::documentsPath(), saveToDir_, int(lsUrl_.size()));
}

// The folder and the names are checked before the first segment is fetched, as a single
// download's name is.
void RavelDownloadManager::startSegments()
{
    fnd::log(QStringLiteral("StartDownload [%1]").arg(QFileInfo(destinationPath_).fileName()));
    const SegmentPlacer placer = segments();
    const bool resume = allowResume_;
    runStage(
        QStringLiteral("checking the segments' folder"),
        [placer, resume](fnd::JobContext& c) -> fnd::ErrorRef {
            std::vector<SegmentPlacer::Found> found;
            if (fnd::ErrorRef e = placer.survey(resume, &found))
                return e;
            c.setResult(found);
            return nullptr;
        },
        &RavelDownloadManager::segmentsSurveyed, onThreadOfItsOwn);
}

void RavelDownloadManager::segmentsSurveyed(const fnd::Job& stage)
{
    if (!stageSucceeded(stage))
        return;
    const auto found = stage.resultOr<std::vector<SegmentPlacer::Found>>();
    parts_.clear();
    partsAvailable_.clear();
    done_.clear();
    totalReceived_ = 0;
    for (int k = 0; k < int(found.size()); ++k) {
        const QString key = SegmentPlacer::key(k);
        parts_ << key;
        if (found[size_t(k)].state == SegmentPlacer::State::Missing) {
            partsAvailable_.push_back(key);
            continue;
        }
        done_.insert(key);
        totalReceived_ += found[size_t(k)].bytes;
    }
    reportProgress();
    if (partsAvailable_.empty()) {
        moveAllFilesToM3U8Folder();
        return;
    }
    for (int i = 0; i < workers_; ++i)
        downloadAvailableChunk();
}

void RavelDownloadManager::segmentFinished(net::HttpClient::Id id, const net::HttpResult& r)
{
    const QString key = requests_.take(id);
    const qint64 got = requestBytes_.take(id);
    if (key.isEmpty() || cancelled_ || failed_)
        return;
    const net::HttpHop* hop = r.finalHop();
    fnd::ErrorRef e = r.error;
    if (!e && (!hop || hop->status < 200 || hop->status >= 300))
        e = err(hop ? int(hop->status) : 0, QStringLiteral("The server answered %1").arg(hop ? hop->status : 0));
    const int k = SegmentPlacer::index(key);
    if (!e && ::rename(QFile::encodeName(segments().fetchPath(k)).constData(),
                       QFile::encodeName(segments().partPath(k)).constData()) != 0)
        e = err(errno, QString::fromLocal8Bit(strerror(errno)));
    if (e) {
        totalReceived_ -= got;
        partFailed(key, e);
        return;
    }
    done_.insert(key);
    if (!partsAvailable_.empty()) {
        downloadAvailableChunk();
        return;
    }
    if (requests_.isEmpty() && waitingRetries_ == 0 && done_.size() == parts_.size())
        moveAllFilesToM3U8Folder();
}

void RavelDownloadManager::moveAllFilesToM3U8Folder()
{
    const SegmentPlacer placer = segments();
    const QString what = QFileInfo(destinationPath_).fileName();
    turn_ = newTurn();
    runPlacing(QStringLiteral("moving the segments into place"), [placer, what, turn = turn_](fnd::JobContext& ctx) {
        return placer.place(ctx.token(), what, [turn] { return turn->begin(); });
    });
}

std::shared_ptr<RavelDownloadManager::PlaceTurn> RavelDownloadManager::newTurn()
{
    auto turn = std::make_shared<PlaceTurn>();
    turn->began = [self = QPointer<RavelDownloadManager>(this)] {
        fnd::mainAsync([self] {
            if (self)
                emit self->finishing();
        });
    };
    return turn;
}

bool RavelDownloadManager::isFinishing() const
{
    return placing_ && turn_ && turn_->state.load() == PlaceTurn::Moving;
}

void RavelDownloadManager::runPlacing(const QString& name, fnd::Job::Work work)
{
    placing_ = true;
    runStage(name, std::move(work), &RavelDownloadManager::moved, onThreadOfItsOwn);
}

bool RavelDownloadManager::letPlacingGo()
{
    if (!placing_ || !turn_)
        return false;
    int waiting = PlaceTurn::Waiting;
    if (!turn_->state.compare_exchange_strong(waiting, PlaceTurn::LetGo))
        return false;
    // It hears the cancel when its disk answers and moves nothing; its end is no one's.
    placing_ = false;
    if (stage_)
        stage_->cancel();
    stage_.reset();
    return true;
}

void RavelDownloadManager::partFailed(const QString& key, const fnd::ErrorRef& e)
{
    fnd::log(QStringLiteral("request failed:%1").arg(e->description));
    const int attempt = ++attempts_[key];
    if (--retryCount_ <= 0 || attempt > 6) {
        failWith(e);
        return;
    }
    // Back off before the range is asked again; its worker place waits with it.
    const int delay = std::min(8000, retryDelayMs_ << std::min(attempt - 1, 5));
    fnd::log(QStringLiteral("will retry chunk %1 in %2 ms").arg(key).arg(delay));
    ++waitingRetries_;
    QTimer::singleShot(delay, this, [this, key] {
        --waitingRetries_;
        if (cancelled_ || failed_)
            return;
        partsAvailable_.push_front(key);
        downloadAvailableChunk();
    });
}

void RavelDownloadManager::fallBackToOneStream()
{
    if (fellBack_ || !ranged_) {
        failWith(err(2, QStringLiteral("The server did not send the range asked for")));
        return;
    }
    fnd::log(QStringLiteral("The server does not serve ranges as asked; downloading in one stream"));
    fellBack_ = true;
    cancelRequests();
    ranged_ = false;
    saved_.done.clear();
    ::unlink(QFile::encodeName(dataPath()).constData());
    startDownload();
}

bool RavelDownloadManager::verifyAllPart() const
{
    fnd::log(QStringLiteral("Verify All Part..."));
    if (totalBytes_ == 0)
        return done_.contains(QStringLiteral("0-0"));
    for (const QString& k : parts_)
        if (!done_.contains(k))
            return false;
    return QFileInfo(dataPath()).size() == totalBytes_;
}

void RavelDownloadManager::combineAndMoveFile()
{
    // The data file is already the whole file: it only has to move into Documents.
    claim_.reset();
    Placement p;
    p.data = dataPath();
    p.name = QFileInfo(destinationPath_).fileName();
    p.docs = fnd::documentsPath();
    p.sub = saveToDir_;
    p.ledger = ledgerPath();
    p.work = workDir();
    p.mark = markPath();
    p.ledgerState = ledger_;
    p.turn = turn_ = newTurn();
    runPlacing(QStringLiteral("moving into Documents"), [p](fnd::JobContext& c) { return moveFileToDocument(p, c); });
}

fnd::ErrorRef RavelDownloadManager::placementFolder(const QString& docs, const QString& sub, QString* folder)
{
    *folder = docs;
    // Without its Documents every folder in it would look missing or outside.
    if (fnd::ErrorRef e = fnd::documentsUnreachable(docs))
        return e;
    QString rel = sub;
    while (rel.startsWith('/'))
        rel.remove(0, 1);
    if (rel.isEmpty())
        return nullptr;
    *folder = docs + '/' + rel;
    // The folder is not made here, and never lies outside Documents; a link to a folder of
    // Documents stands for that folder, as the file list shows it.
    if (!fnd::isSafeRelativePath(rel) || !fnd::files::isWithin(*folder, docs))
        return err(3, QStringLiteral("The folder is outside Documents"));
    if (!fnd::files::leadsToDirectory(*folder))
        return err(4, QStringLiteral("The folder %1 does not exist").arg(rel));
    return nullptr;
}

fnd::ErrorRef RavelDownloadManager::unwritableFolder(const QString& folder)
{
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0 ? nullptr : unwritable(folder, errno);
}

// Where the held folder is now lies inside Documents.
static bool heldInside(const fnd::files::HeldFolder& held, const QString& docs)
{
    const QString where = held.whereNow();
    return !where.isEmpty() && fnd::files::isWithin(where, docs);
}

fnd::ErrorRef RavelDownloadManager::holdPlacementFolder(const QString& docs, const QString& sub,
                                                        fnd::files::HeldFolder* held)
{
    QString folder;
    if (fnd::ErrorRef e = placementFolder(docs, sub, &folder))
        return e;
    if (fnd::ErrorRef e = fnd::files::HeldFolder::open(folder, held))
        return err(int(e->code), QStringLiteral("The folder “%1” cannot be opened: %2")
                                     .arg(QFileInfo(folder).fileName(), QString::fromLocal8Bit(strerror(int(e->code)))
                                                                            .toLower()));
    // A link turned between the look and the open is caught here.
    if (!heldInside(*held, docs))
        return err(3, QStringLiteral("The folder is outside Documents"));
    return nullptr;
}

fnd::ErrorRef RavelDownloadManager::heldFolderStillThere(const fnd::files::HeldFolder& held, const QString& docs,
                                                         const QString& what)
{
    if (held.stillAtPath() && heldInside(held, docs))
        return nullptr;
    // Its path means nothing to the user: the folder is said by its name.
    const QString name = QFileInfo(held.path()).fileName();
    if (!fnd::files::leadsToDirectory(held.path()))
        return err(ENOENT, QStringLiteral("The folder “%1” was renamed or removed while “%2” waited for room on its disk")
                               .arg(name, what));
    if (!fnd::files::isWithin(held.path(), docs))
        return err(3, QStringLiteral("The folder “%1” now leads outside Documents: it changed while “%2” waited for "
                                     "room on its disk")
                          .arg(name, what));
    return err(ESTALE, QStringLiteral("The folder “%1” is another folder now: it was replaced while “%2” waited for "
                                      "room on its disk")
                           .arg(name, what));
}

// Whether the two open files hold the same bytes (of the same size, already compared);
// false once the token is cancelled.
static bool sameBytes(int a, int b, const fnd::CancelToken& token)
{
    std::vector<char> x(1 << 20), y(1 << 20);
    auto fill = [](int fd, std::vector<char>& buf) -> ssize_t {
        size_t got = 0;
        while (got < buf.size()) {
            const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            got += size_t(n);
        }
        return ssize_t(got);
    };
    for (;;) {
        if (token.isCancelled())
            return false;
        const ssize_t n = fill(a, x), m = fill(b, y);
        if (n < 0 || n != m || std::memcmp(x.data(), y.data(), size_t(n)) != 0)
            return false;
        if (n == 0)
            return true;
    }
}

// Whether the mark holds exactly `want`. It is read only as a small regular file of its own,
// never through a link nor from a pipe or device put in its place (which would wait or never
// end).
static bool markSays(const QString& mark, const QByteArray& want)
{
    const int fd = ::open(QFile::encodeName(mark).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    QByteArray got(want.size(), 0);
    const bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == want.size() &&
                      ::pread(fd, got.data(), size_t(got.size()), 0) == got.size() && got == want;
    ::close(fd);
    return same;
}

fnd::ErrorRef RavelDownloadManager::ownCopyIn(const Placement& p, const fnd::files::HeldFolder& folder,
                                              const fnd::CancelToken& token, QString* own)
{
    own->clear();
    // Only a download that marked this folder before writing there can find its copy, and
    // only a file of exactly its bytes is taken for it: a file of another download, or the
    // user's, keeps its name and this one takes the next.
    if (!markSays(p.mark, folder.path().toUtf8()))
        return nullptr;
    const int data = ::open(QFile::encodeName(p.data).constData(), O_RDONLY | O_CLOEXEC);
    struct stat ds;
    if (data < 0 || ::fstat(data, &ds) != 0) {
        if (data >= 0)
            ::close(data);
        return nullptr;
    }
    const fnd::NameList names = finalNames(p.name);
    // The copy took the first name free then; nothing of it lies past the first free one now.
    for (int n = 0; n < fnd::kMaxNameTries && own->isEmpty(); ++n) {
        const QString name = names(n);
        struct stat st;
        if (name.isEmpty() || ::fstatat(folder.fd(), QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            break;
        if (!S_ISREG(st.st_mode) || st.st_size != ds.st_size)
            continue;
        const int there =
            ::openat(folder.fd(), QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (there < 0)
            continue;
        ::lseek(data, 0, SEEK_SET);
        if (sameBytes(data, there, token))
            *own = folder.path() + QLatin1Char('/') + name;
        ::close(there);
    }
    ::close(data);
    return token.isCancelled() ? cancelledError() : nullptr;
}

void RavelDownloadManager::retire(const Placement& p)
{
    {
        std::lock_guard lk(p.ledgerState->m);
        ++p.ledgerState->generation;
        ::unlink(QFile::encodeName(p.ledger).constData());
    }
    ::unlink(QFile::encodeName(p.data).constData());
    ::unlink(QFile::encodeName(p.mark).constData());
    QDir().rmdir(p.work);
}

fnd::NameList RavelDownloadManager::finalNames(const QString& name)
{
    return fnd::dashNumbered(name);
}

// Under the download's name in Documents (or a folder of it): one rename on one file
// system, else a copy that appears under its name only when whole and stops on a cancel.
// Once the file is in place its ledger and working folder go.
fnd::ErrorRef RavelDownloadManager::moveFileToDocument(const Placement& p, fnd::JobContext& ctx)
{
    fnd::log(QStringLiteral("moveFileToDocument"));
    fnd::files::HeldFolder folder;
    if (fnd::ErrorRef e = holdPlacementFolder(p.docs, p.sub, &folder))
        return e;
    struct stat data;
    if (!fnd::files::lstatPath(p.data, &data))
        return err(ENOENT, QStringLiteral("The downloaded data of “%1” is gone: download it again").arg(p.name));
    QString own;
    if (fnd::ErrorRef e = ownCopyIn(p, folder, ctx.token(), &own))
        return e;
    if (!own.isEmpty()) {
        if (!p.turn->begin())
            return cancelledError();
        fnd::log(QStringLiteral("Already in place: %1").arg(QFileInfo(own).fileName()));
        ctx.setResult(own);
        retire(p);
        return nullptr;
    }
    // Documents on another disk takes a copy: one that cannot fit is refused before it
    // starts, the whole file kept for a retry.
    std::shared_ptr<DownloadRoom::KeptRoom> kept;
    if (fnd::ErrorRef e =
            DownloadRoom::keepRoomToPlace(p.work, folder.path(), qint64(data.st_size), p.name, ctx.token(), &kept))
        return e;
    if (fnd::ErrorRef e = heldFolderStillThere(folder, p.docs, p.name))
        return e;
    if (!p.turn->begin())
        return cancelledError();
    if (fnd::ErrorRef e = fnd::files::writeFileReplacing(p.mark, folder.path().toUtf8(), 0600))
        fnd::log(QStringLiteral("The working folder of %1 could not be marked: %2").arg(p.name, e->description));
    // The name was free before the first range; a file that took it since moves this one on.
    QString published;
    fnd::ErrorRef e = fnd::publishFileInto(p.data, folder, finalNames(p.name), ctx.token(), &published,
                                           [](const QString&) { SegmentPlacer::reachStep("written", 0); });
    // The folder moved out of Documents or removed while the file was written into it: no
    // path is reported for the file, and the data is kept while it is still there.
    if ((!e || e->code != ECANCELED) && !folder.stillAtPath() && !heldInside(folder, p.docs)) {
        if (!fnd::files::exists(p.data))
            retire(p);
        return err(ENOENT, QStringLiteral("The folder “%1” was moved out of Documents or removed while “%2” was "
                                          "written into it")
                               .arg(QFileInfo(folder.path()).fileName(), p.name));
    }
    if (e) {
        if (e->code != ECANCELED)
            fnd::log(QStringLiteral("Cannot move :%1 to :%2 (%3)").arg(p.name, folder.path(), e->description));
        const fnd::ErrorRef said = unwritable(folder.path(), int(e->code));
        return said ? said : e;
    }
    SegmentPlacer::reachStep("moved", 0);
    ctx.setResult(published);
    retire(p);
    return nullptr;
}

void RavelDownloadManager::moved(const fnd::Job& stage)
{
    placing_ = false;
    if (stage.state() == fnd::Job::State::Succeeded) {
        finalFilePath_ = stage.resultOr<QString>();
        finished_ = true;
    } else if (stage.state() == fnd::Job::State::Failed && !cancelled_) {
        failed_ = true;
        error_ = stage.error();
        fnd::log(QStringLiteral("failing with error %1").arg(error_->description));
    }
    if (fnd::JobContext* ctx = std::exchange(ctx_, nullptr)) {
        onCancel_.reset();
        reportProgress(*ctx);
        endAsMoveEnded(*ctx, stage);
    }
}

void RavelDownloadManager::endAsMoveEnded(fnd::JobContext& ctx, const fnd::Job& stage)
{
    switch (stage.state()) {
    case fnd::Job::State::Succeeded:
        ctx.setResult(stage.resultOr<QString>());
        ctx.finish();
        return;
    case fnd::Job::State::Failed:
        ctx.finish(stage.error());
        return;
    default:   // the copy was stopped: the whole file stays for a resume
        ctx.finish(cancelledError());
        return;
    }
}

void RavelDownloadManager::removeWorkingFiles()
{
    cancel();
    const QString work = workDir();
    // Only a working folder of the downloader's own, under the caches folder.
    if (!fnd::files::isWithin(work, DownloadRoom::downloadsRoot()) || QFileInfo(work).fileName() == QLatin1String("Downloads"))
        return;
    ++ledger_->generation;
    // A list's "placed" folders only tell its retries which segments are its own: a list
    // dropped has no retry.
    const bool list = !lsUrl_.isEmpty();
    onLedgerQueue([work, list] {
        fnd::files::removeItem(work);
        if (list)
            for (const QString& placed : SegmentPlacer::placedFoldersOf(work))
                fnd::files::removeItem(placed);
    });
}

bool RavelDownloadManager::validatorDiffers(const net::HttpHop& hop) const
{
    // ETag when the server gives one, else Last-Modified; without either nothing tells.
    if (!etag_.isEmpty())
        return hop.value("ETag") != etag_;
    if (!lastModified_.isEmpty())
        return hop.value("Last-Modified") != lastModified_;
    return false;
}

void RavelDownloadManager::failWith(const fnd::ErrorRef& e)
{
    if (failed_ || cancelled_)
        return;
    fnd::log(QStringLiteral("failing with error %1").arg(e->description));
    failed_ = true;
    error_ = e;
    cancelRequests();
    endJob(e);
}

void RavelDownloadManager::cancelRequests()
{
    auto& client = net::HttpClient::shared();
    if (probeId_)
        client.cancel(probeId_);
    probeId_ = 0;
    for (auto it = requests_.begin(); it != requests_.end(); ++it)
        client.cancel(it.key());
    requests_.clear();
    requestBytes_.clear();
    limits_.clear();
    full_.clear();
}

bool RavelDownloadManager::pause()
{
    // A move that has begun cannot stop where it waits for its disk (a sync), and a resume
    // would then write the file a second time: it goes on and ends the job.
    if (placing_ && !letPlacingGo())
        return false;
    cancel();
    return true;
}

void RavelDownloadManager::cancel()
{
    job_->cancel();
    stopForCancel();
}

void RavelDownloadManager::stopForCancel()
{
    if (cancelled_)
        return;
    cancelled_ = true;
    keepPartialRanges();
    cancelRequests();
    // A move under way hears the cancel through its own token and ends the job itself.
    if (!placing_ || letPlacingGo())
        endJob(cancelledError());
}

// The ranges under way keep what reached the data file: each is cut where its bytes end,
// the head counted done and the tail left to fetch, so a resume goes on from there.
void RavelDownloadManager::keepPartialRanges()
{
    if (totalBytes_ <= 0 || !ranged_ || !lsUrl_.isEmpty() || requests_.isEmpty())
        return;
    bool kept = false;
    for (auto it = requests_.cbegin(); it != requests_.cend(); ++it) {
        qint64 f, l;
        const qsizetype pos = parts_.indexOf(it.value());
        if (pos < 0 || !parseKey(it.value(), &f, &l))
            continue;
        // Counted only once written at its offset.
        const qint64 got = std::min(requestBytes_.value(it.key()), l - f + 1);
        if (got <= 0)
            continue;
        QString head = it.value();
        if (got < l - f + 1) {
            head = QStringLiteral("%1-%2").arg(f).arg(f + got - 1);
            parts_[pos] = head;
            parts_.insert(pos + 1, QStringLiteral("%1-%2").arg(f + got).arg(l));
        }
        done_.insert(head);
        kept = true;
    }
    if (kept)
        saveLedger();
}

void RavelDownloadManager::reportProgress()
{
    if (ctx_)
        reportProgress(*ctx_);
}

void RavelDownloadManager::reportProgress(fnd::JobContext& ctx)
{
    ctx.setTotal(totalBytes_);
    ctx.setDone(std::max<qint64>(0, totalReceived_));
}

void RavelDownloadManager::endJob(const fnd::ErrorRef& e)
{
    claim_.reset();
    fnd::JobContext* ctx = std::exchange(ctx_, nullptr);
    if (!ctx)
        return;
    onCancel_.reset();
    reportProgress(*ctx);
    ctx->finish(e);
}
