#include "DownloadManager/RavelDownloadManager.h"
#include "platform/net/DownloadCredentials.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/WorkPool.h"
#include "platform/foundation/SafeName.h"
#include "platform/foundation/ScratchFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {
constexpr qint64 kMiB = 1048576;
const QString kDomain = QStringLiteral("RavelDownloadManager");

fnd::ErrorRef err(int code, const QString& text) { return fnd::makeError(kDomain, code, text); }
fnd::ErrorRef cancelledError() { return err(ECANCELED, QStringLiteral("The download was cancelled")); }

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
    cancelRequests();
    endJob(cancelledError());
}

QString RavelDownloadManager::workingFolderFor(const QString& urlStr, const QString& fileName)
{
    const QByteArray id = QCryptographicHash::hash((urlStr + QLatin1Char('\n') + fileName).toUtf8(),
                                                   QCryptographicHash::Sha1)
                              .toHex()
                              .left(20);
    return fnd::cachesPath() + QStringLiteral("/Downloads/") + QString::fromLatin1(id);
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
    while (out.toUtf8().size() > 255) {
        // Keep the extension when cutting a long name.
        const int dot = out.lastIndexOf('.');
        if (dot > 0 && out.size() - dot <= 16)
            out.remove(dot - 1, 1);
        else
            out.chop(1);
    }
    // A name of the program's scratch files would be hidden and swept away.
    if (fnd::ScratchFile::isScratchName(out))
        out.prepend(QLatin1Char('_'));
    return out;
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
    if (!fnd::files::exists(folder + '/' + name))
        return name;
    const int dot = name.lastIndexOf('.');
    if (dot < 0)
        return name;
    const QString stem = name.left(dot), ext = name.mid(dot);
    for (int i = 1;; ++i) {
        const QString cand = QStringLiteral("%1-%2%3").arg(stem).arg(i).arg(ext);
        if (!fnd::files::exists(folder + '/' + cand))
            return cand;
    }
}

QString RavelDownloadManager::workDir() const { return QFileInfo(destinationPath_).path(); }
QString RavelDownloadManager::dataPath() const { return workDir() + QStringLiteral("/data.part"); }
QString RavelDownloadManager::ledgerPath() const { return workDir() + QStringLiteral("/ledger.json"); }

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
    const auto generation = ledgerGeneration_;
    const quint64 mine = ++*generation;
    ledgerQueue().async([path, bytes, generation, mine] {
        if (generation->load() == mine)
            fnd::files::writeFileReplacing(path, bytes, 0600);
    });
}

void RavelDownloadManager::removeLedger()
{
    ++*ledgerGeneration_;
    const QByteArray path = QFile::encodeName(ledgerPath());
    ledgerQueue().async([path] { ::unlink(path.constData()); });
}

bool RavelDownloadManager::loadLedger()
{
    QFile f(ledgerPath());
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    if (o.isEmpty())
        return false;
    savedTotal_ = o["totalBytes"].toString().toLongLong();
    savedRanged_ = o["ranged"].toBool(true);
    savedEtag_ = o["etag"].toString().toLatin1();
    savedLastModified_ = o["lastModified"].toString().toLatin1();
    savedDone_.clear();
    for (const auto& v : o["done"].toArray())
        savedDone_ << v.toString();
    savedParts_.clear();
    for (const auto& v : o["parts"].toArray())
        savedParts_ << v.toString();
    return true;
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
    QPointer<RavelDownloadManager> self(this);
    onCancel_ = ctx.token().onCancel([self] {
        if (fnd::isMainThread()) {
            if (self)
                self->stopForCancel();
            return;
        }
        fnd::mainAsync([self] {
            if (self)
                self->stopForCancel();
        });
    });
    if (!ctx_)
        return;   // cancelled at once
    if (destinationPath_.isEmpty())
        destinationPath_ = workingFolderFor(originalUrl_, fileNameFromUrl(originalUrl_)) + '/' +
                           fileNameFromUrl(originalUrl_);
    if (auto e = fnd::files::createDirectory(workDir(), true)) {
        failWith(e);
        return;
    }
    // A ledger an earlier manager of this file is still writing lands first.
    ledgerQueue().async([self] {
        fnd::mainAsync([self] {
            if (self && !self->cancelled_)
                self->continueStart();
        });
    });
}

void RavelDownloadManager::continueStart()
{
    if (!lsUrl_.isEmpty()) {
        startSegments();
        return;
    }
    if (!allowResume_ || !loadLedger()) {
        savedTotal_ = -1;
        savedDone_.clear();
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
    const net::HttpHop* hop = r.finalHop();
    if (hop && hop->status == 401 && renewal_ && !renewed_ && !headers_.isEmpty()) {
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
        return;
    }
    if (!hop || hop->status < 200 || hop->status >= 300) {
        failWith(err(hop ? int(hop->status) : 0, QStringLiteral("The server answered %1").arg(hop ? hop->status : 0)));
        return;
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
    // A size the disk cannot hold is refused before anything is split or allocated.
    if (auto e = checkFreeSpace(totalBytes_)) {
        failWith(e);
        return;
    }

    // What an earlier run saved counts only for the same file: same size and validator.
    const bool sameFile = savedTotal_ == totalBytes_ && totalBytes_ > 0 && savedRanged_ == ranged_ &&
                          !ifRangeValue().isEmpty() && savedEtag_ == etag_ && savedLastModified_ == lastModified_;
    if (!sameFile) {
        if (savedTotal_ >= 0)
            fnd::log(QStringLiteral("The file changed on the server; fetching it again"));
        savedDone_.clear();
        ::unlink(QFile::encodeName(dataPath()).constData());
        removeLedger();
    }
    startDownload();
}

fnd::ErrorRef RavelDownloadManager::checkFreeSpace(qint64 bytes) const
{
    if (bytes <= 0)
        return nullptr;
    // What an earlier run already wrote into the data file needs no new room.
    struct stat st;
    qint64 have = 0;
    if (::stat(QFile::encodeName(dataPath()).constData(), &st) == 0)
        have = qint64(st.st_blocks) * 512;
    auto roomFor = [](const QString& folder, qint64 need, dev_t* dev) -> bool {
        struct statvfs vfs;
        struct stat fst;
        const QByteArray f = QFile::encodeName(folder);
        if (::statvfs(f.constData(), &vfs) != 0 || ::stat(f.constData(), &fst) != 0)
            return true;   // cannot tell: the writes will say
        *dev = fst.st_dev;
        const quint64 unit = vfs.f_frsize ? vfs.f_frsize : 1;
        // In blocks, rounded up, so nothing overflows whatever the size announced.
        return quint64(need) / unit + (quint64(need) % unit ? 1 : 0) <= quint64(vfs.f_bavail);
    };
    dev_t workDev = 0, docsDev = 0;
    bool ok = roomFor(workDir(), std::max<qint64>(0, bytes - have), &workDev);
    // Documents on another file system receives a copy: it needs the room too.
    if (ok && !roomFor(fnd::documentsPath(), bytes, &docsDev) && docsDev != workDev)
        ok = false;
    if (ok)
        return nullptr;
    return fnd::makeError(kDomain, ENOSPC,
                          QStringLiteral("Not enough free space for %1 (%2 bytes)")
                              .arg(QFileInfo(destinationPath_).fileName())
                              .arg(bytes));
}

void RavelDownloadManager::startDownload()
{
    fnd::log(QStringLiteral("StartDownload [%1]").arg(QFileInfo(destinationPath_).fileName()));
    partsAvailable_.clear();
    done_.clear();
    totalReceived_ = 0;
    const bool keep = allowResume_ && totalBytes_ > 0 && QFileInfo(dataPath()).size() == totalBytes_;
    parts_ = splitKeys(totalBytes_, totalChunk_, ranged_);
    if (keep && !savedParts_.isEmpty()) {
        // Ranges split while the earlier run went on: kept when they still cover the file.
        qint64 next = 0;
        for (const QString& k : savedParts_) {
            qint64 f, l;
            if (!parseKey(k, &f, &l) || f != next || l < f)
                break;
            next = l + 1;
        }
        if (next == totalBytes_)
            parts_ = savedParts_;
    }
    for (const QString& k : parts_) {
        qint64 f, l;
        parseKey(k, &f, &l);
        if (keep && savedDone_.contains(k)) {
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

void RavelDownloadManager::fireKey(const QString& key)
{
    qint64 first, last;
    parseKey(key, &first, &last);
    if (!lsUrl_.isEmpty()) {
        // Segment k has the key "2k+1-2k+2" and is fetched whole, without a range.
        const QUrl segment = lsUrl_.value(int(last / 2) - 1);
        fnd::log(QStringLiteral("M3U8[%1]").arg(net::HttpClient::loggable(segment)));
        net::HttpClientRequest req;
        req.url = segment;
        req.headers = headers_;
        req.outputPath = segmentPath(key) + QLatin1Char('~');
        req.lowSpeedSeconds = lowSpeedSeconds_;
        startPart(key, std::move(req), true);
        return;
    }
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
        const bool changed = validatorDiffers(*hop);
        if (changed && reprobes_ >= 3) {
            failWith(err(5, QStringLiteral("The file kept changing on the server during the download")));
            return;
        }
        if (changed) {
            // The file changed under the download: what was fetched is of the old one.
            fnd::log(QStringLiteral("The file changed on the server; fetching it again"));
            ++reprobes_;
            cancelRequests();
            partsAvailable_.clear();
            savedTotal_ = -1;
            savedDone_.clear();
            totalReceived_ = 0;
            probe();
            return;
        }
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
    if (more)
        return;
    if (requests_.isEmpty() && waitingRetries_ == 0) {
        if (verifyAllPart()) {
            fnd::log(QStringLiteral("Verify Part OK..."));
            combineAndMoveFile();
        } else {
            fnd::log(QStringLiteral("Verify Part Fail, retry to download..."));
            savedDone_ = QStringList(done_.begin(), done_.end());
            startDownload();
        }
    }
}

QString RavelDownloadManager::segmentPath(const QString& key) const
{
    return workDir() + QStringLiteral("/segment-") + key + QStringLiteral(".part");
}

void RavelDownloadManager::startSegments()
{
    fnd::log(QStringLiteral("StartDownload [%1]").arg(QFileInfo(destinationPath_).fileName()));
    parts_.clear();
    partsAvailable_.clear();
    done_.clear();
    totalReceived_ = 0;
    for (int k = 0; k < lsUrl_.size(); ++k) {
        const QString key = QStringLiteral("%1-%2").arg(2 * k + 1).arg(2 * k + 2);
        parts_ << key;
        // A segment a paused run finished is kept (it is renamed into place only when whole).
        const QFileInfo whole(segmentPath(key));
        if (allowResume_ && whole.isFile()) {
            done_.insert(key);
            totalReceived_ += whole.size();
        } else {
            partsAvailable_.push_back(key);
        }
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
    if (!e && ::rename(QFile::encodeName(segmentPath(key) + QLatin1Char('~')).constData(),
                       QFile::encodeName(segmentPath(key)).constData()) != 0)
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
    joining_ = true;
    QStringList sources;
    for (const QString& k : parts_)
        sources << segmentPath(k);
    const QString docs = fnd::documentsPath(), sub = saveToDir_, work = workDir();
    QPointer<RavelDownloadManager> self(this);
    fnd::JobContext* ctx = handOverJob();
    fnd::WorkPool::shared().async([=] {
        if (!sub.isEmpty()) {
            QString rel = sub;
            while (rel.startsWith('/'))
                rel.remove(0, 1);
            const QString folder = rel.isEmpty() ? docs : docs + '/' + rel;
            // The folder is not made here, and never lies outside Documents.
            const bool inside = rel.isEmpty() || (fnd::isSafeRelativePath(rel) && fnd::files::isWithin(folder, docs));
            for (int i = 0; i < sources.size(); ++i) {
                const QString to = folder + QStringLiteral("/segment_%1.ts").arg(i);
                if (!inside || fnd::files::renameNoReplace(sources[i], to))
                    fnd::log(QStringLiteral("Cannot move :%1 to :%2").arg(QFileInfo(sources[i]).fileName(), folder));
            }
        }
        fnd::mainAsync([self] {
            if (!self)
                return;
            self->joining_ = false;
            self->finished_ = true;
        });
        // After the manager heard it: the end comes on the main queue behind that.
        if (ctx)
            ctx->finish();
    });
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
    QPointer<RavelDownloadManager> self(this);
    fnd::mainAfter(delay, [self, key] {
        if (!self)
            return;
        --self->waitingRetries_;
        if (self->cancelled_ || self->failed_)
            return;
        self->partsAvailable_.push_front(key);
        self->downloadAvailableChunk();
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
    savedDone_.clear();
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
    joining_ = true;
    const QString data = dataPath(), dest = destinationPath_, ledger = ledgerPath(), work = workDir();
    const QString docs = fnd::documentsPath();
    const QString sub = saveToDir_;
    QPointer<RavelDownloadManager> self(this);
    fnd::JobContext* ctx = handOverJob();
    ++*ledgerGeneration_;
    // The data file is already the whole file: it moves into Documents under the
    // download's name, with one rename on one file system, else a copy that appears under
    // its name only when whole; off the main thread, after the ledger writes still queued.
    ledgerQueue().async([=] { fnd::WorkPool::shared().async([=] {
        fnd::ErrorRef e;
        QString finalPath;
        QString folder = docs;
        if (!sub.isEmpty() && sub != "/") {
            QString rel = sub;
            while (rel.startsWith('/'))
                rel.remove(0, 1);
            folder = docs + '/' + rel;
            if (!fnd::isSafeRelativePath(rel) || !fnd::files::isWithin(folder, docs))
                e = err(3, QStringLiteral("The folder is outside Documents"));
            else if (!fnd::files::isDirectory(folder))
                e = err(4, QStringLiteral("The folder %1 does not exist").arg(rel));
        }
        if (!e) {
            const QString name = QFileInfo(dest).fileName();
            for (int i = 0; i < 10000; ++i) {
                const QString cand = adaptFileName(folder, name);
                e = fnd::files::moveItem(data, folder + '/' + cand);
                if (!e) {
                    finalPath = folder + '/' + cand;
                    break;
                }
                if (e->code != EEXIST || !cand.contains('.'))
                    break;  // failed for another reason than a taken name
            }
            if (e)
                fnd::log(QStringLiteral("Cannot move :%1 to :%2").arg(QFileInfo(dest).fileName(), folder));
        }
        if (!e) {
            ::unlink(QFile::encodeName(ledger).constData());
            QDir().rmdir(work);
        }
        fnd::mainAsync([self, e, finalPath] {
            if (!self)
                return;
            self->joining_ = false;
            if (e) {
                self->failWith(e);
                return;
            }
            self->finalFilePath_ = finalPath;
            self->finished_ = true;
        });
        if (ctx) {
            if (!e)
                ctx->setResult(finalPath);
            ctx->finish(e);
        }
    }); });
}

void RavelDownloadManager::removeWorkingFiles()
{
    cancel();
    const QString work = workDir();
    // Only a working folder of the downloader's own, under the caches folder.
    if (!fnd::files::isWithin(work, fnd::cachesPath() + QStringLiteral("/Downloads")) ||
        QFileInfo(work).fileName() == QLatin1String("Downloads"))
        return;
    ++*ledgerGeneration_;
    ledgerQueue().async([work] { fnd::files::removeItem(work); });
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
}

void RavelDownloadManager::cancel()
{
    job_->cancel();
    stopForCancel();
}

void RavelDownloadManager::stopForCancel()
{
    // The move into place is not cut short: it ends the job itself, soon.
    if (cancelled_ || joining_)
        return;
    cancelled_ = true;
    cancelRequests();
    endJob(cancelledError());
}

void RavelDownloadManager::reportProgress()
{
    if (!ctx_)
        return;
    ctx_->setTotal(totalBytes_);
    ctx_->setDone(std::max<qint64>(0, totalReceived_));
}

void RavelDownloadManager::endJob(const fnd::ErrorRef& e)
{
    if (fnd::JobContext* ctx = handOverJob())
        ctx->finish(e);
}

fnd::JobContext* RavelDownloadManager::handOverJob()
{
    fnd::JobContext* ctx = ctx_;
    if (!ctx)
        return nullptr;
    reportProgress();
    ctx_ = nullptr;
    onCancel_.reset();
    return ctx;
}
