#include "DownloadManager/DAHTTPConnection.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NameLength.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Publish.h"
#include "platform/foundation/ScratchFile.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QVariantMap>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

const QByteArray kCookie = "rbkey";
constexpr size_t kWriteBuffer = 1 << 20;

// The page folder, read once from the compiled-in resources.
const QHash<QByteArray, QByteArray>& pageFiles()
{
    static const QHash<QByteArray, QByteArray> files = [] {
        QHash<QByteArray, QByteArray> h;
        QDir dir(QStringLiteral(":/resource-dl.bundle/docroot"));
        for (const QString& name : dir.entryList(QDir::Files)) {
            QFile f(dir.filePath(name));
            if (f.open(QIODevice::ReadOnly))
                h.insert(name.toUtf8(), f.readAll());
        }
        return h;
    }();
    return files;
}

QByteArray contentTypeOf(const QByteArray& name)
{
    if (name.endsWith(".html"))
        return "text/html; charset=utf-8";
    if (name.endsWith(".js"))
        return "text/javascript; charset=utf-8";
    if (name.endsWith(".css"))
        return "text/css; charset=utf-8";
    if (name.endsWith(".png"))
        return "image/png";
    if (name.endsWith(".svg"))
        return "image/svg+xml";
    return "application/octet-stream";
}

net::HttpResponse pageFile(const QByteArray& name)
{
    const auto& files = pageFiles();
    auto it = files.constFind(name);
    if (it == files.constEnd())
        return net::HttpResponse::text(404, "Not Found\n");
    net::HttpResponse r;
    r.persistentBody = &it.value();   // lives for the whole run
    r.addHeader("Content-Type", contentTypeOf(name));
    r.addHeader("Cache-Control", "max-age=3600");
    return r;
}

// Overlong UTF-8 forms (a second spelling of ASCII such as "." or "/").
bool hasOverlong(const QByteArray& s)
{
    for (int i = 0; i < s.size(); ++i) {
        unsigned char c = uchar(s[i]);
        unsigned char n = i + 1 < s.size() ? uchar(s[i + 1]) : 0;
        if (c == 0xC0 || c == 0xC1 || (c == 0xE0 && n < 0xA0) || (c == 0xF0 && n < 0x90))
            return true;
    }
    return false;
}

bool safeSegment(const QByteArray& seg)
{
    return !seg.isEmpty() && seg != "." && seg != ".." && !seg.contains('\0') && !seg.contains('/') &&
           !seg.contains('\\') && !hasOverlong(seg);
}

// Splits a path into its components, percent-decoding each once when `encoded`. Empty
// components are skipped; a ".", "..", NUL, backslash, overlong form or bad escape refuses
// the whole path.
bool splitPath(const QByteArray& path, bool encoded, QList<QByteArray>* out)
{
    out->clear();
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty())
            continue;
        QByteArray seg = part;
        if (encoded && !net::percentDecode(part, &seg))
            return false;
        if (!safeSegment(seg))
            return false;
        out->append(seg);
    }
    return true;
}

// An open descriptor, closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept { if (this != &o) { reset(); fd_ = o.release(); } return *this; }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int release() { const int f = fd_; fd_ = -1; return f; }
    void reset() { if (fd_ >= 0) ::close(fd_); fd_ = -1; }

private:
    int fd_;
};

// Opens dir/segs[0]/segs[1]/... one component at a time, never following a link, so a
// folder swapped for a link between a check and its use leads nowhere. The last component
// is opened with `lastFlags` (O_DIRECTORY for a folder); the result is -1 with errno set.
int openUnder(int dirFd, const QList<QByteArray>& segs, int lastFlags)
{
    if (segs.isEmpty())
        return ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    Fd cur(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
    for (int i = 0; cur.ok() && i < segs.size(); ++i) {
        const bool last = i == segs.size() - 1;
        const int flags = (last ? lastFlags : O_RDONLY | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC;
        Fd next(::openat(cur.get(), segs[i].constData(), flags));
        if (!next.ok())
            return -1;
        cur = std::move(next);
    }
    return cur.release();
}

// Out of descriptors or memory: the server is busy, the file is not missing.
bool outOfResources(int err) { return err == EMFILE || err == ENFILE || err == ENOMEM || err == ENOBUFS; }

net::HttpResponse notFoundOrBusy(int err)
{
    if (outOfResources(err)) {
        net::HttpResponse r = net::HttpResponse::text(503, "The server is busy; try again\n");
        r.addHeader("Retry-After", "1");
        return r;
    }
    return net::HttpResponse::text(404, "Not Found\n");
}

// Removes what `name` names inside the open folder, without following links: a folder
// with everything below it, through descriptors only. Returns 0, or the error of the first
// item that stayed, whose path from `name` on goes to `failed`.
int removeAt(int dirFd, const QByteArray& name, QByteArray* failed)
{
    // Gone meanwhile (another delete of the same folder) is gone as asked.
    if (::unlinkat(dirFd, name.constData(), 0) == 0 || errno == ENOENT)
        return 0;
    int err = errno;
    *failed = name;
    if (err != EISDIR)
        return err;
    Fd sub(::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const int walkFd = sub.ok() ? ::fcntl(sub.get(), F_DUPFD_CLOEXEC, 0) : -1;
    DIR* d = walkFd >= 0 ? ::fdopendir(walkFd) : nullptr;
    if (!d) {
        err = errno;
        if (walkFd >= 0)
            ::close(walkFd);
        return err == ENOENT ? 0 : err;
    }
    int first = 0;
    QByteArray inner;
    while (dirent* e = ::readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        const int r = removeAt(sub.get(), QByteArray(e->d_name), &inner);
        if (r && !first) {
            first = r;
            *failed = name + '/' + inner;
        }
    }
    ::closedir(d);
    if (::unlinkat(dirFd, name.constData(), AT_REMOVEDIR) == 0 || (errno == ENOENT && !first))
        return 0;
    err = errno;
    if (first)
        return first;
    *failed = name;
    return err;
}

// A name from a request as it may be shown: text, without control characters.
QString shownName(const QByteArray& raw)
{
    QString shown;
    for (QChar ch : QString::fromUtf8(raw))
        if (ch.unicode() >= 0x20 && ch.unicode() != 0x7F)
            shown.append(ch);
    return shown;
}

// Full paths of files that uploads are writing now, so two uploads of one name (from two
// browsers, or two parts of one form) never pick the same free name.
std::mutex& reservedLock()
{
    static std::mutex m;
    return m;
}
QSet<QString>& reservedNames()
{
    static QSet<QString> s;
    return s;
}

// Connections run on a few server threads; their reports reach observers one at a time,
// as from one serial queue, so a receiver's list needs no lock against itself.
std::mutex& reportLock()
{
    static std::mutex m;
    return m;
}

// `error`: the file was not stored (why); `storedPath`: the file was stored under another
// name than the one the earlier reports gave.
void postUpload(const QString& path, qint64 upload, qint64 length, const QString& error = QString(),
                const QString& storedPath = QString())
{
    QVariantMap info{{QStringLiteral("filePath"), path},
                     {QStringLiteral("upload"), QVariant::fromValue<qint64>(upload)},
                     {QStringLiteral("length"), QVariant::fromValue<qint64>(length)}};
    if (!error.isEmpty())
        info.insert(QStringLiteral("error"), error);
    if (!storedPath.isEmpty() && storedPath != path)
        info.insert(QStringLiteral("storedPath"), storedPath);
    std::lock_guard lock(reportLock());
    fnd::NotificationCenter::defaultCenter().post(QStringLiteral("FILE_UPLOAD"), {}, info);
}

} // namespace

// ---------------------------------------------------------------- exchange

class DAHTTPConnection::Exchange : public net::HttpExchange {
public:
    Exchange(DAHTTPConnection* c, bool upload) : c_(c), upload_(upload) {}
    ~Exchange() override
    {
        if (upload_ && !done_)
            c_->dropUpload();
    }
    bool refuse(net::HttpResponse* out) override
    {
        if (refusal_.status == 200)
            return false;
        *out = std::move(refusal_);
        return true;
    }
    bool body(const char* data, size_t len) override
    {
        return upload_ ? c_->processBodyData(data, len) : true;
    }
    net::HttpResponse finish() override
    {
        done_ = true;
        return c_->httpResponseForMethod_URI(c_->request_.method, c_->request_.uri);
    }
    void aborted() override
    {
        if (upload_)
            c_->dropUpload();
    }
    net::HttpResponse refusal_;   // status 200: no refusal

private:
    DAHTTPConnection* c_;
    bool upload_;
    bool done_ = false;
};

// ---------------------------------------------------------------- connection

std::unique_ptr<net::HttpConnection> DAHTTPConnection::create(const HTTPConfig& config)
{
    return std::make_unique<DAHTTPConnection>(config);
}

DAHTTPConnection::DAHTTPConnection(const HTTPConfig& config) : config_(config) {}

DAHTTPConnection::~DAHTTPConnection()
{
    dropUpload();
    closeRoot();
}

void DAHTTPConnection::closeRoot()
{
    if (rootFd_ >= 0)
        ::close(rootFd_);
    rootFd_ = -1;
}

int DAHTTPConnection::openRoot(bool create)
{
    closeRoot();
    const QByteArray root = QFile::encodeName(config_.documentRoot);
    if (root.isEmpty()) {
        errno = ENOENT;
        return errno;
    }
    // Documents itself may be a link (to another disk); nothing below it is followed.
    rootFd_ = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd_ < 0 && errno == ENOENT && create) {
        QDir().mkpath(config_.documentRoot);
        rootFd_ = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    return rootFd_ >= 0 ? 0 : errno;
}

bool DAHTTPConnection::keyMatches(const QByteArray& given, const QByteArray& key)
{
    // Constant time over the key, so the answer's timing tells nothing of how much matched.
    if (key.isEmpty())
        return false;
    unsigned char diff = given.size() == key.size() ? 0 : 1;
    for (int i = 0; i < key.size(); ++i)
        diff |= uchar(key[i]) ^ uchar(i < given.size() ? given[i] : 0);
    return diff == 0;
}

void DAHTTPConnection::notifyChange()
{
    std::lock_guard lock(reportLock());
    fnd::NotificationCenter::defaultCenter().post(QStringLiteral("filechanged"));
}

bool DAHTTPConnection::supportsMethod_atPath(const QByteArray& method, const QByteArray& path) const
{
    if (method == "GET" || method == "HEAD")
        return true;
    return method == "POST" && (path == "/UPLOAD.action" || path == "/DELETE.action");
}

bool DAHTTPConnection::expectsRequestBodyFromMethod_atPath(const QByteArray& method, const QByteArray& path)
{
    if (method == "POST" && path == "/UPLOAD.action")
        return !net::MultipartParser::boundaryFromContentType(request_.header("content-type")).isEmpty();
    return false;
}

std::unique_ptr<net::HttpExchange> DAHTTPConnection::begin(const net::HttpRequest& request)
{
    request_ = request;
    notifyChange();
    const bool upload = request.method == "POST" && request.path == "/UPLOAD.action";
    auto ex = std::make_unique<Exchange>(this, upload);

    // Documents is open to whoever has the key of this run: from the address shown, then
    // from the cookie the page keeps.
    const bool keyOk = keyMatches(request.queryValue("key"), config_.accessKey) ||
                       keyMatches(request.cookie(kCookie), config_.accessKey);
    if (!keyOk) {
        ex->refusal_ = net::HttpResponse::text(
            403, "Forbidden: open the address shown on the Task screen, with its key.\n");
        return ex;
    }
    if (!supportsMethod_atPath(request.method, request.path) ||
        (request.path.startsWith("/DELETE.action") && request.method != "POST")) {
        ex->refusal_ = net::HttpResponse::text(405, "Method Not Allowed\n");
        ex->refusal_.addHeader("Allow", request.path.startsWith("/DELETE.action") ? "POST" : "GET, HEAD");
        return ex;
    }
    // Every answer is made under the Documents folder opened now: without one (renamed
    // away, unreadable, a file in its place) nothing is served at all.
    if (const int e = openRoot(upload)) {
        fnd::log(QStringLiteral("Wi-Fi transfer: Documents is not available: %1").arg(QString::fromLocal8Bit(strerror(e))));
        // Said as the file manager says it, so the sender reads why.
        const fnd::ErrorRef why = fnd::documentsUnreachable(config_.documentRoot);
        ex->refusal_ = outOfResources(e) ? notFoundOrBusy(e)
                       : why             ? net::HttpResponse::text(503, why->description.toUtf8() + '\n')
                                         : net::HttpResponse::text(503, "The Documents folder is not available\n");
        return ex;
    }
    if (upload) {
        if (!expectsRequestBodyFromMethod_atPath(request.method, request.path)) {
            ex->refusal_ = net::HttpResponse::text(400, "Expected a multipart/form-data body\n");
            return ex;
        }
        struct statvfs vfs;
        if (request.contentLength > 0 && ::fstatvfs(rootFd_, &vfs) == 0 &&
            qint64(vfs.f_bavail) < request.contentLength / qint64(vfs.f_frsize ? vfs.f_frsize : 1)) {
            ex->refusal_ = net::HttpResponse::text(507, "Not enough free space for this upload\n");
            return ex;
        }
        prepareForBodyWithSize(request.contentLength);
    }
    return ex;
}

void DAHTTPConnection::prepareForBodyWithSize(qint64 size)
{
    dropUpload();
    const QByteArray boundary = net::MultipartParser::boundaryFromContentType(request_.header("content-type"));
    net::MultipartParser::Delegate d;
    d.partStart = [this](const net::MultipartParser::Headers& h) { processStartOfPartWithHeader(h); };
    d.partContent = [this](const char* p, size_t n) { processContent_WithHeader(p, n); };
    d.partEnd = [this] { processEndOfPartWithHeader(); };
    parser_ = std::make_unique<net::MultipartParser>(boundary, std::move(d));
    bodyLength_ = size;
    bodyReceived_ = 0;
    bytesWritten_ = 0;
    uploadBroken_ = false;
    notStored_.clear();
    failStatus_ = 0;
}

bool DAHTTPConnection::processBodyData(const char* data, size_t len)
{
    if (!parser_)
        return false;
    bodyReceived_ += qint64(len);
    if (!parser_->feed(data, len)) {
        uploadBroken_ = true;
        dropUpload();
        return false;
    }
    return true;
}

QString DAHTTPConnection::safeUploadName(const QByteArray& rawFilename)
{
    // Browsers on other systems may send a whole path, with either separator.
    QByteArray last = rawFilename;
    int cut = qMax(last.lastIndexOf('/'), last.lastIndexOf('\\'));
    if (cut >= 0)
        last = last.mid(cut + 1);
    QString name = QString::fromUtf8(last);
    QString clean;
    for (QChar ch : name)
        if (ch.unicode() >= 0x20 && ch.unicode() != 0x7F)
            clean.append(ch);
    clean = clean.trimmed();
    if (clean.isEmpty() || clean == "." || clean == ".." || hasOverlong(clean.toUtf8()))
        return {};
    return fnd::ScratchFile::unlikeScratch(fnd::fitName(clean));
}

bool DAHTTPConnection::nameTaken(const QString& name) const
{
    const QString full = config_.documentRoot + "/" + name;
    if (reservedNames().contains(full))
        return true;
    struct stat st;
    const QByteArray n = QFile::encodeName(name);
    if (rootFd_ >= 0)
        return ::fstatat(rootFd_, n.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
    return ::lstat(QFile::encodeName(full).constData(), &st) == 0 || errno != ENOENT;
}

QString DAHTTPConnection::adaptFileName(const QString& name) const
{
    std::lock_guard lock(reservedLock());
    return freeName(name);
}

QString DAHTTPConnection::freeName(const QString& name) const
{
    // The rule of downloads: a name without a "." is numbered at its end ("README-1").
    const fnd::NameList names = fnd::dashNumbered(name);
    for (int n = 0; n < fnd::kMaxNameTries; ++n) {
        const QString candidate = names(n);
        if (candidate.isEmpty())
            return {};
        if (!nameTaken(candidate))
            return candidate;
    }
    return {};
}

QString DAHTTPConnection::reserveFreeName(const QString& name)
{
    std::lock_guard lock(reservedLock());
    const QString free = freeName(name);
    if (!free.isEmpty())
        reservedNames().insert(config_.documentRoot + "/" + free);
    return free;
}

void DAHTTPConnection::releaseName(const QString& fullPath)
{
    std::lock_guard lock(reservedLock());
    reservedNames().remove(fullPath);
}

void DAHTTPConnection::processStartOfPartWithHeader(const net::MultipartParser::Headers& header)
{
    if (!uploadPath_.isEmpty())
        processEndOfPartWithHeader();   // a part left open (never happens with a well-formed body)
    bool found = false;
    const QByteArray raw =
        net::MultipartParser::headerParameter(header.value("content-disposition"), "filename", &found);
    if (!found || raw.isEmpty())
        return;
    const QString safe = safeUploadName(raw);
    if (safe.isEmpty()) {
        // A file was sent but its name leaves nothing to store it under: the request fails
        // naming it, as one not stored whole does, rather than succeed with nothing stored.
        notStored_ << QStringLiteral("“%1” (its name cannot be a file name)").arg(shownName(raw));
        failStatus_ = std::max(failStatus_, 400);
        fnd::log(QStringLiteral("Wi-Fi upload not stored: a file without a usable name"));
        return;
    }
    // Uploads land in Documents itself, whatever folder the page shows.
    const QString root = config_.documentRoot;
    bytesWritten_ = 0;
    fileOffset_ = 0;
    flushedOffset_ = 0;
    writeErrno_ = 0;
    documentsAway_.clear();
    const QString name = reserveFreeName(safe);
    if (name.isEmpty()) {
        uploadPath_ = root + "/" + safe;
        writeErrno_ = EEXIST;
        postUpload(uploadPath_, 0, bodyLength_ >= 0 ? bodyLength_ : 0);
        return;
    }
    fnd::ErrorRef err;
    const int dot = name.lastIndexOf('.');
    // Held before the scratch file is made, so a Documents moved away at any moment after
    // leaves the file in a folder we can still remove it from.
    storeDirFd_ = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    storeFile_ = fnd::ScratchFile::create(root, dot > 0 ? name.mid(dot + 1) : QString(), &err);
    uploadPath_ = root + "/" + name;
    if (storeFile_) {
        holdStoreFolder();
        if (storeFd_ < 0) {
            writeErrno_ = errno;
            releaseStoreFolder(false);
            storeFile_.reset();
        }
    } else {
        releaseStoreFolder(false);
        writeErrno_ = err && err->code ? int(err->code) : EIO;
        if (const fnd::ErrorRef away = fnd::documentsUnreachable(root))
            documentsAway_ = away->description;
    }
    postUpload(uploadPath_, 0, bodyLength_ >= 0 ? bodyLength_ : 0);
}

// The folder the part's scratch file was made in, held open: the file is published only
// while Documents still leads there, and is removed from there whatever Documents became.
void DAHTTPConnection::holdStoreFolder()
{
    storeName_ = QFile::encodeName(QFileInfo(storeFile_->path()).fileName());
    if (storeDirFd_ >= 0)
        storeFd_ = ::openat(storeDirFd_, storeName_.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (storeFd_ >= 0)
        return;
    // Documents led elsewhere when the file was made: it is removed by its path, and the
    // part fails saying so.
    const int why = storeDirFd_ >= 0 ? errno : ENOENT;
    storeName_.clear();
    documentsAway_ = documentsMoved(true);
    errno = why;
}

// Why the part cannot go into Documents: it cannot be reached, or it no longer leads to
// the folder the part's file lies in (`moved` says it does not); empty when it can.
QString DAHTTPConnection::documentsMoved(bool moved) const
{
    if (const fnd::ErrorRef away = fnd::documentsUnreachable(config_.documentRoot))
        return away->description;
    struct stat now, held;
    if (!moved && storeDirFd_ >= 0 && ::stat(QFile::encodeName(config_.documentRoot).constData(), &now) == 0 &&
        ::fstat(storeDirFd_, &held) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino)
        return {};
    return QStringLiteral("Documents was moved while the file was sent");
}

// The part's scratch file goes from the folder it lies in, even where Documents no longer
// leads (its own removal goes by Documents' path).
void DAHTTPConnection::releaseStoreFolder(bool published)
{
    if (storeDirFd_ >= 0 && !published && !storeName_.isEmpty())
        ::unlinkat(storeDirFd_, storeName_.constData(), 0);
    if (storeDirFd_ >= 0)
        ::close(storeDirFd_);
    storeDirFd_ = -1;
    storeName_.clear();
}

// Writes to the part's file; every few MiB the kernel is asked to start writing back, so
// the disk works while the body still arrives and the page cache stays small.
bool DAHTTPConnection::writeOut(const char* p, size_t left)
{
    while (left > 0) {
        ssize_t w = ::write(storeFd_, p, left);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            writeErrno_ = w < 0 ? errno : ENOSPC;
            return false;
        }
        p += w;
        left -= size_t(w);
        fileOffset_ += w;
    }
    constexpr qint64 kWriteback = 8 << 20;
    if (fileOffset_ - flushedOffset_ >= kWriteback) {
        ::sync_file_range(storeFd_, flushedOffset_, fileOffset_ - flushedOffset_, SYNC_FILE_RANGE_WRITE);
        flushedOffset_ = fileOffset_;
    }
    return true;
}

void DAHTTPConnection::processContent_WithHeader(const char* data, size_t len)
{
    if (uploadPath_.isEmpty())
        return;   // a part that is not stored
    if (storeFd_ >= 0 && !writeErrno_) {
        if (writeBuffer_.isEmpty() && len >= kWriteBuffer / 4) {
            writeOut(data, len);   // large pieces go straight to the file
        } else {
            writeBuffer_.append(data, qsizetype(len));
            if (size_t(writeBuffer_.size()) >= kWriteBuffer) {
                writeOut(writeBuffer_.constData(), size_t(writeBuffer_.size()));
                writeBuffer_.clear();
            }
        }
    }
    bytesWritten_ += qint64(len);
    postUpload(uploadPath_, bytesWritten_, bodyLength_ >= 0 ? bodyLength_ : bodyReceived_);
}

// Writes what is buffered, closes the file and publishes it at a free name; the stored
// path, or empty when the part was not stored whole (writeErrno_ tells why).
QString DAHTTPConnection::finishPart()
{
    if (storeFd_ >= 0 && !writeErrno_ && !writeBuffer_.isEmpty())
        writeOut(writeBuffer_.constData(), size_t(writeBuffer_.size()));
    writeBuffer_.clear();
    if (storeFd_ >= 0) {
        // A delayed allocation failure (a full disk) may only show at close.
        if (::close(storeFd_) != 0 && !writeErrno_)
            writeErrno_ = errno;
        storeFd_ = -1;
    }
    QString stored;
    // A Documents that went away (or now leads elsewhere) while the body came takes nothing.
    if (storeFile_ && documentsAway_.isEmpty())
        documentsAway_ = documentsMoved(false);
    if (!documentsAway_.isEmpty()) {
        writeErrno_ = writeErrno_ ? writeErrno_ : ENOENT;
    } else if (!writeErrno_ && storeFile_) {
        // Something other than an upload may have taken the name since the part started.
        const fnd::ErrorRef err =
            fnd::publishScratch(*storeFile_, fnd::dashNumbered(QFileInfo(uploadPath_).fileName()), &stored);
        if (err) {
            writeErrno_ = err->code ? int(err->code) : EIO;
            fnd::log(QStringLiteral("Wi-Fi upload not stored: %1").arg(err->description));
        }
    } else if (!writeErrno_) {
        writeErrno_ = EIO;
    }
    storeFile_.reset();   // removes the file unless published
    releaseStoreFolder(!stored.isEmpty());
    releaseName(uploadPath_);
    return stored;
}

void DAHTTPConnection::endPart(const QString& failure)
{
    const QString path = uploadPath_;
    const QString stored = failure.isEmpty() ? finishPart() : QString();
    if (!failure.isEmpty()) {
        writeErrno_ = writeErrno_ ? writeErrno_ : EIO;
        finishPartDropped();
    }
    uploadPath_.clear();
    const qint64 len = bodyLength_ >= 0 ? bodyLength_ : bodyReceived_;
    if (!stored.isEmpty()) {
        // Stored whole: the end report carries the file's own size (not the request's, which
        // holds every part of the form).
        postUpload(path, bytesWritten_, bytesWritten_, QString(), stored);
        return;
    }
    const QString why = !failure.isEmpty()         ? failure
                        : !documentsAway_.isEmpty() ? documentsAway_
                                                    : QString::fromLocal8Bit(strerror(writeErrno_));
    const QString name = QFileInfo(path).fileName();
    notStored_ << QStringLiteral("%1 (%2)").arg(name, why);
    const int status = failure.isEmpty() && !documentsAway_.isEmpty()                  ? 503
                       : writeErrno_ == ENOSPC || writeErrno_ == EDQUOT || writeErrno_ == EFBIG ? 507
                       : outOfResources(writeErrno_)                                       ? 503
                                                                                             : 500;
    failStatus_ = std::max(failStatus_, status);
    fnd::log(QStringLiteral("Wi-Fi upload not stored: %1: %2").arg(name, why));
    // The row of this file ends as a failure; its count stays below the length.
    postUpload(path, std::min(bytesWritten_, len > 0 ? len - 1 : 0), len, why);
}

void DAHTTPConnection::processEndOfPartWithHeader()
{
    if (uploadPath_.isEmpty())
        return;
    endPart(QString());
}

void DAHTTPConnection::finishPartDropped()
{
    writeBuffer_.clear();
    if (storeFd_ >= 0) {
        ::close(storeFd_);
        storeFd_ = -1;
    }
    storeFile_.reset();
    releaseStoreFolder(false);
    releaseName(uploadPath_);
}

void DAHTTPConnection::dropUpload()
{
    // A part still open here was cut off: the client went away or the body broke.
    if (!uploadPath_.isEmpty())
        endPart(QStringLiteral("the upload was interrupted"));
    finishPartDropped();
    uploadPath_.clear();
    parser_.reset();
}

QString DAHTTPConnection::getLogoFile(const QByteArray& name, bool isFolder)
{
    if (isFolder)
        return QStringLiteral("file-folder");
    const QByteArray n = name.toLower();
    auto ends = [&](std::initializer_list<const char*> list) {
        for (const char* e : list)
            if (n.endsWith(e))
                return true;
        return false;
    };
    if (ends({".zip"}))
        return QStringLiteral("file-zip");
    if (ends({".rar"}))
        return QStringLiteral("file-rar");
    if (ends({".html"}))
        return QStringLiteral("file-html");
    if (ends({".jpg", ".png", ".gif", ".jpeg", ".bmp", ".svg"}))
        return QStringLiteral("file-image");
    if (ends({".pdf"}))
        return QStringLiteral("file-pdf");
    if (ends({".ppt", ".pptx"}))
        return QStringLiteral("file-ppt");
    if (ends({".xls", ".xlsx"}))
        return QStringLiteral("file-xls");
    if (ends({".doc", ".docx"}))
        return QStringLiteral("file-doc");
    if (ends({".numbers"}))
        return QStringLiteral("file-numbers");
    if (ends({".pages"}))
        return QStringLiteral("file-pages");
    if (ends({".keynote"}))
        return QStringLiteral("file-keynote");
    return QStringLiteral("file-unknown");
}

QByteArray DAHTTPConnection::escapeForListing(const QByteArray& name)
{
    static const char* hex = "0123456789ABCDEF";
    auto u = [&](QByteArray& o, unsigned v) {
        o.append("\\u");
        o.append(hex[(v >> 12) & 15]);
        o.append(hex[(v >> 8) & 15]);
        o.append(hex[(v >> 4) & 15]);
        o.append(hex[v & 15]);
    };
    QByteArray o;
    o.reserve(name.size() + 8);
    const int n = name.size();
    for (int i = 0; i < n;) {
        const unsigned char c = uchar(name[i]);
        if (c < 0x80) {
            if (c == '\'' || c == '\\') {
                o.append('\\');
                o.append(char(c));
            } else if (c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == '&' || c == '"') {
                u(o, c);
            } else {
                o.append(char(c));
            }
            ++i;
            continue;
        }
        // A whole, shortest-form UTF-8 sequence passes as it is; any other byte is escaped
        // on its own as \uDC80-\uDCFF, which the page turns back into that byte.
        int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        bool valid = len > 0 && i + len <= n;
        unsigned cp = 0;
        if (valid) {
            cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
            for (int k = 1; k < len; ++k) {
                const unsigned char cc = uchar(name[i + k]);
                if ((cc & 0xC0) != 0x80) {
                    valid = false;
                    break;
                }
                cp = (cp << 6) | (cc & 0x3F);
            }
            if (valid && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                          (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
                valid = false;
        }
        if (!valid) {
            u(o, 0xDC00 + c);
            ++i;
            continue;
        }
        if (cp == 0x2028 || cp == 0x2029)
            u(o, cp);
        else
            o.append(name.constData() + i, len);
        i += len;
    }
    return o;
}

QList<DAHTTPConnection::Entry> DAHTTPConnection::loadFileList(const QByteArray& folder) const
{
    QList<Entry> out;
    QList<QByteArray> segs;
    if (rootFd_ < 0 || !splitPath(folder, false, &segs))
        return out;
    const QByteArray rel = segs.join('/');
    const int fd = openUnder(rootFd_, segs, O_RDONLY | O_DIRECTORY);
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0)
            ::close(fd);
        return out;
    }
    while (dirent* e = ::readdir(d)) {
        const QByteArray n(e->d_name);
        if (n == "." || n == ".." || n == ".DS_Store" || fnd::ScratchFile::isScratchName(QString::fromUtf8(n)))
            continue;
        struct stat st;
        const bool known = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        // No link is followed here (one may lead out of Documents), so none is offered.
        if (known && S_ISLNK(st.st_mode))
            continue;
        out.append({rel.isEmpty() ? n : rel + "/" + n, n, known && S_ISDIR(st.st_mode)});
    }
    ::closedir(d);
    return out;
}

bool DAHTTPConnection::isDirectory(const QByteArray& relativePath) const
{
    QList<QByteArray> segs;
    if (rootFd_ < 0 || !splitPath(relativePath, false, &segs))
        return false;
    Fd fd(openUnder(rootFd_, segs, O_RDONLY | O_DIRECTORY));
    return fd.ok();
}

QByteArray DAHTTPConnection::actionList(const QByteArray& folder)
{
    QByteArray out = "[";
    int id = 0;
    for (const Entry& e : loadFileList(folder))
        out += "{'path':'" + escapeForListing(e.path) + "','name':'" + escapeForListing(e.name) + "', 'id':" +
               QByteArray::number(id++) + ",'icon':'" + getLogoFile(e.name, e.isFolder).toLatin1() + ".png'},";
    if (out.endsWith(','))
        out[out.size() - 1] = ']';
    else
        out += ']';
    return out;
}

net::HttpResponse DAHTTPConnection::indexPage(const QByteArray& encodedDir) const
{
    const auto& files = pageFiles();
    QByteArray page = files.value("index.html");
    page.replace("%%dir%%", encodedDir);
    net::HttpResponse r = net::HttpResponse::text(200, page, "text/html; charset=utf-8");
    r.addHeader("Cache-Control", "no-store");
    r.addHeader("Content-Security-Policy",
                "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; object-src 'none'; "
                "frame-ancestors 'none'");
    return r;
}

net::HttpResponse DAHTTPConnection::deleteItem(const net::HttpRequest& request)
{
    bool found = false;
    const QByteArray name = request.queryValue("file", &found);
    QList<QByteArray> segs;
    if (rootFd_ < 0 || !found || !splitPath(name, false, &segs) || segs.isEmpty())
        return net::HttpResponse::text(400, "Nothing to delete: name an item inside Documents\n");
    const QByteArray last = segs.takeLast();
    // The parent is reached without following a link, and the item is removed inside it
    // by name, so Documents itself is never the target.
    Fd parent(openUnder(rootFd_, segs, O_RDONLY | O_DIRECTORY));
    struct stat st;
    int err = parent.ok() && ::fstatat(parent.get(), last.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    QByteArray failed = last;
    if (!err)
        err = removeAt(parent.get(), last, &failed);
    notifyChange();
    if (!err)
        return pageFile("index.html");
    // What stayed is said by its path from the item asked for: a folder that lost only
    // some of what it held names the first thing that stayed.
    // A link or a file on the way is, to the sender, no such item.
    const bool missing = err == ENOENT || err == ENOTDIR || err == ELOOP;
    const QString why = QString::fromLocal8Bit(strerror(missing ? ENOENT : err));
    fnd::log(QStringLiteral("Wi-Fi delete refused: %1: %2").arg(shownName(failed), why));
    if (outOfResources(err))
        return notFoundOrBusy(err);
    const int status = missing                                                          ? 404
                       : err == EACCES || err == EPERM || err == EROFS                  ? 403
                       : err == EBUSY || err == ENOTEMPTY || err == EEXIST              ? 409
                                                                                        : 500;
    return net::HttpResponse::text(
        status, QStringLiteral("Not deleted: “%1” (%2)\n").arg(shownName(failed), why).toUtf8());
}

net::HttpResponse DAHTTPConnection::httpResponseForMethod_URI(const QByteArray& method, const QByteArray& uri)
{
    (void)uri;
    (void)method;
    net::HttpResponse r = routeRequest(request_);
    r.addHeader("X-Content-Type-Options", "nosniff");
    if (keyMatches(request_.queryValue("key"), config_.accessKey) && !keyMatches(request_.cookie(kCookie), config_.accessKey))
        r.addHeader("Set-Cookie", kCookie + "=" + config_.accessKey + "; Path=/; HttpOnly; SameSite=Strict");
    return r;
}

net::HttpResponse DAHTTPConnection::routeRequest(const net::HttpRequest& request)
{
    const QByteArray& path = request.path;
    if (request.method == "POST" && path == "/UPLOAD.action") {
        const bool complete = parser_ && parser_->finished() && !uploadBroken_;
        dropUpload();
        if (!complete)
            return net::HttpResponse::text(400, "Malformed or incomplete upload\n");
        // Every file that is not stored whole fails the request, so the sender knows.
        if (!notStored_.isEmpty())
            return net::HttpResponse::text(failStatus_ ? failStatus_ : 500,
                                           "Not stored: " + notStored_.join(QStringLiteral(", ")).toUtf8() + "\n");
        return indexPage({});
    }
    if (path.startsWith("/file_icon")) {
        // Only a file of the page folder itself: one plain name after the prefix.
        const QByteArray rest = path.mid(10);
        QByteArray name;
        if (!rest.startsWith('/') || !net::percentDecode(rest.mid(1), &name) || !safeSegment(name))
            return net::HttpResponse::text(404, "Not Found\n");
        return pageFile(name);
    }
    if (path == "/")
        return indexPage({});
    static const QList<QByteArray> pieces{"/jquery.js", "/style.css", "/bg.png", "/threadbg.png",
                                          "/edit_delete.png", "/titlebg.png"};
    if (pieces.contains(path))
        return pageFile(path.mid(1));
    if (path.startsWith("/LIST.action")) {
        QList<QByteArray> segs;
        if (!splitPath(path.mid(12), true, &segs))
            return net::HttpResponse::text(404, "Not Found\n");
        if (!isDirectory(segs.join('/')))
            return notFoundOrBusy(errno);
        net::HttpResponse r = net::HttpResponse::text(200, actionList(segs.join('/')), "text/plain; charset=utf-8");
        r.addHeader("Cache-Control", "no-store");
        return r;
    }
    if (path.startsWith("/DELETE.action"))
        return deleteItem(request);

    QList<QByteArray> segs;
    if (!splitPath(path, true, &segs))
        return net::HttpResponse::text(404, "Not Found\n");
    // O_NONBLOCK: a pipe put in place of a file must not hold this thread in open().
    const int fd = openUnder(rootFd_, segs, O_RDONLY | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        const int e = errno;
        if (fd >= 0)
            ::close(fd);
        return notFoundOrBusy(fd < 0 ? e : ENOENT);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return indexPage(net::percentEncode(segs.join('/'), true));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // User files are attachments that the browser never interprets, so an uploaded page
    // cannot script this one.
    net::HttpResponse r = net::HttpResponse::file(request, fd, quint64(st.st_size), "application/octet-stream");
    const QByteArray base = segs.isEmpty() ? QByteArray() : segs.last();
    QByteArray ascii;
    for (char c : base)
        ascii.append((uchar(c) < 0x20 || uchar(c) >= 0x7F || c == '"' || c == '\\' || c == '%') ? '_' : c);
    r.addHeader("Content-Disposition",
                "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + net::percentEncode(base));
    return r;
}
