#include "DownloadManager/DAHTTPConnection.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ScratchFile.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QVariantMap>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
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

QByteArray realPath(const QByteArray& p)
{
    char buf[PATH_MAX];
    if (!::realpath(p.constData(), buf))
        return {};
    return QByteArray(buf);
}

bool isUnder(const QByteArray& real, const QByteArray& root, bool allowRoot)
{
    if (real.isEmpty())
        return false;
    if (real == root)
        return allowRoot;
    return real.startsWith(root.endsWith('/') ? root : root + '/');
}

// The real path of root/segs[0]/segs[1]/..., walking component by component: a link met
// on the way is resolved and must stay under root. Empty when missing or leading out.
QByteArray resolveUnder(const QByteArray& root, const QList<QByteArray>& segs)
{
    QByteArray p = root;
    for (const QByteArray& seg : segs) {
        p += '/';
        p += seg;
        struct stat st;
        if (::lstat(p.constData(), &st) != 0)
            return {};
        if (S_ISLNK(st.st_mode)) {
            p = realPath(p);
            if (!isUnder(p, root, true))
                return {};
        }
    }
    return p;
}

// Removes a file, a link or a folder tree without following links.
bool removeTree(const QByteArray& path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(path.constData()) == 0;
    DIR* d = ::opendir(path.constData());
    if (!d)
        return false;
    bool ok = true;
    while (dirent* e = ::readdir(d)) {
        const QByteArray n(e->d_name);
        if (n == "." || n == "..")
            continue;
        ok = removeTree(path + '/' + n) && ok;
    }
    ::closedir(d);
    return ::rmdir(path.constData()) == 0 && ok;
}

// Connections run on a few server threads; their reports reach observers one at a time,
// as from one serial queue, so a receiver's list needs no lock against itself.
std::mutex& reportLock()
{
    static std::mutex m;
    return m;
}

void postUpload(const QString& path, qint64 upload, qint64 length)
{
    std::lock_guard lock(reportLock());
    fnd::NotificationCenter::defaultCenter().post(
        QStringLiteral("FILE_UPLOAD"), {},
        QVariantMap{{QStringLiteral("filePath"), path},
                    {QStringLiteral("upload"), QVariant::fromValue<qint64>(upload)},
                    {QStringLiteral("length"), QVariant::fromValue<qint64>(length)}});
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

DAHTTPConnection::DAHTTPConnection(const HTTPConfig& config) : config_(config)
{
    rootReal_ = realPath(QFile::encodeName(config_.documentRoot));
}

DAHTTPConnection::~DAHTTPConnection()
{
    dropUpload();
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
    const QByteArray queryKey = request.queryValue("key");
    const bool keyOk = !config_.accessKey.isEmpty() &&
                       (queryKey == config_.accessKey || request.cookie(kCookie) == config_.accessKey);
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
    if (upload) {
        if (!expectsRequestBodyFromMethod_atPath(request.method, request.path)) {
            ex->refusal_ = net::HttpResponse::text(400, "Expected a multipart/form-data body\n");
            return ex;
        }
        struct statvfs vfs;
        if (request.contentLength > 0 && ::statvfs(rootReal_.constData(), &vfs) == 0 &&
            qint64(vfs.f_bavail) * qint64(vfs.f_frsize) < request.contentLength) {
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
    // At most 255 bytes, cut at a character boundary and keeping the extension.
    if (clean.toUtf8().size() > 255) {
        int dot = clean.lastIndexOf('.');
        QString ext = dot > 0 && clean.size() - dot <= 16 ? clean.mid(dot) : QString();
        QString stem = clean.left(clean.size() - ext.size());
        while (!stem.isEmpty() && (stem + ext).toUtf8().size() > 255)
            stem.chop(stem.size() >= 2 && stem.at(stem.size() - 1).isLowSurrogate() ? 2 : 1);
        clean = stem + ext;
    }
    return clean;
}

QString DAHTTPConnection::adaptFileName(const QString& name) const
{
    const QString root = config_.documentRoot;
    if (!QFileInfo::exists(root + "/" + name) && !QFileInfo(root + "/" + name).isSymLink())
        return name;
    const int dot = name.lastIndexOf('.');
    if (dot < 0)
        return {};
    const QString stem = name.left(dot), tail = name.mid(dot);
    for (int n = 1; n < 100000; ++n) {
        const QString candidate = QStringLiteral("%1-%2%3").arg(stem).arg(n).arg(tail);
        if (candidate.toUtf8().size() > 255)
            return {};
        const QString full = root + "/" + candidate;
        if (!QFileInfo::exists(full) && !QFileInfo(full).isSymLink())
            return candidate;
    }
    return {};
}

void DAHTTPConnection::processStartOfPartWithHeader(const net::MultipartParser::Headers& header)
{
    finishPart();   // a part left open (never happens with a well-formed body)
    bool found = false;
    const QByteArray raw =
        net::MultipartParser::headerParameter(header.value("content-disposition"), "filename", &found);
    if (!found || raw.isEmpty())
        return;
    const QString safe = safeUploadName(raw);
    if (safe.isEmpty())
        return;
    // Uploads land in Documents itself, whatever folder the page shows.
    const QString root = config_.documentRoot;
    if (!QFileInfo(root).isDir())
        QDir().mkpath(root);
    const QString name = adaptFileName(safe);
    if (name.isEmpty())
        return;
    fnd::ErrorRef err;
    const int dot = name.lastIndexOf('.');
    storeFile_ = fnd::ScratchFile::create(root, dot > 0 ? name.mid(dot + 1) : QString(), &err);
    uploadPath_ = root + "/" + name;
    bytesWritten_ = 0;
    fileOffset_ = 0;
    flushedOffset_ = 0;
    writeFailed_ = false;
    if (storeFile_) {
        storeFd_ = ::open(QFile::encodeName(storeFile_->path()).constData(), O_WRONLY | O_CLOEXEC);
        if (storeFd_ < 0)
            storeFile_.reset();
    }
    if (!storeFile_)
        writeFailed_ = true;
    postUpload(uploadPath_, 0, bodyLength_ >= 0 ? bodyLength_ : 0);
}

// Writes to the part's file; every few MiB the kernel is asked to start writing back, so
// the disk works while the body still arrives and the page cache stays small.
bool DAHTTPConnection::writeOut(const char* p, size_t left)
{
    while (left > 0) {
        ssize_t w = ::write(storeFd_, p, left);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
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
    if (storeFd_ >= 0 && !writeFailed_) {
        if (writeBuffer_.isEmpty() && len >= kWriteBuffer / 4) {
            writeFailed_ = !writeOut(data, len);   // large pieces go straight to the file
        } else {
            writeBuffer_.append(data, qsizetype(len));
            if (size_t(writeBuffer_.size()) >= kWriteBuffer) {
                writeFailed_ = !writeOut(writeBuffer_.constData(), size_t(writeBuffer_.size()));
                writeBuffer_.clear();
            }
        }
    }
    bytesWritten_ += qint64(len);
    postUpload(uploadPath_, bytesWritten_, bodyLength_ >= 0 ? bodyLength_ : bodyReceived_);
}

// Writes what is buffered, closes the file and publishes it at a free name.
bool DAHTTPConnection::finishPart()
{
    if (uploadPath_.isEmpty())
        return false;
    bool ok = storeFd_ >= 0 && !writeFailed_;
    if (ok && !writeBuffer_.isEmpty())
        ok = writeOut(writeBuffer_.constData(), size_t(writeBuffer_.size()));
    writeBuffer_.clear();
    if (storeFd_ >= 0) {
        if (::close(storeFd_) != 0)
            ok = false;
        storeFd_ = -1;
    }
    if (ok && storeFile_) {
        // Another writer may have taken the name since the part started: next free one.
        QString target = uploadPath_;
        fnd::ErrorRef err = storeFile_->publish(target);
        for (int tries = 0; err && err->code == EEXIST && tries < 100; ++tries) {
            const QString name = adaptFileName(QFileInfo(uploadPath_).fileName());
            if (name.isEmpty())
                break;
            target = config_.documentRoot + "/" + name;
            err = storeFile_->publish(target);
        }
        ok = !err;
        if (err)
            fnd::log(QStringLiteral("Wi-Fi upload not stored: %1").arg(err->description));
    }
    storeFile_.reset();   // removes the file unless published
    return ok;
}

void DAHTTPConnection::processEndOfPartWithHeader()
{
    if (uploadPath_.isEmpty())
        return;
    const QString path = uploadPath_;
    const bool ok = finishPart();
    uploadPath_.clear();
    if (ok) {
        const qint64 len = bodyLength_ >= 0 ? bodyLength_ : bodyReceived_;
        postUpload(path, len, len);
    }
}

void DAHTTPConnection::dropUpload()
{
    writeBuffer_.clear();
    if (storeFd_ >= 0) {
        ::close(storeFd_);
        storeFd_ = -1;
    }
    storeFile_.reset();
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
    if (!splitPath(folder, false, &segs))
        return out;
    const QByteArray rel = segs.join('/');
    const QByteArray real = resolveUnder(rootReal_, segs);
    DIR* d = real.isEmpty() ? nullptr : ::opendir(real.constData());
    if (!d)
        return out;
    while (dirent* e = ::readdir(d)) {
        const QByteArray n(e->d_name);
        if (n == "." || n == ".." || n == ".DS_Store" || fnd::ScratchFile::isScratchName(QString::fromUtf8(n)))
            continue;
        struct stat st;
        const bool isFolder = ::fstatat(::dirfd(d), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        out.append({rel.isEmpty() ? n : rel + "/" + n, n, isFolder});
    }
    ::closedir(d);
    return out;
}

bool DAHTTPConnection::isDirectory(const QByteArray& relativePath) const
{
    QList<QByteArray> segs;
    if (!splitPath(relativePath, false, &segs))
        return false;
    const QByteArray real = resolveUnder(rootReal_, segs);
    struct stat st;
    return !real.isEmpty() && ::stat(real.constData(), &st) == 0 && S_ISDIR(st.st_mode);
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
    if (found && splitPath(name, false, &segs) && !segs.isEmpty()) {
        const QByteArray last = segs.takeLast();
        const QByteArray parent = resolveUnder(rootReal_, segs);
        // The parent must lie inside Documents (a link may not lead out); the item itself
        // is removed without following it, so Documents itself is never the target.
        if (!parent.isEmpty() && isUnder(parent, rootReal_, true)) {
            const QByteArray target = parent + "/" + last;
            struct stat st;
            if (::lstat(target.constData(), &st) == 0 && !removeTree(target))
                fnd::log(QStringLiteral("Wi-Fi delete incomplete: %1").arg(QString::fromUtf8(last)));
        }
    }
    notifyChange();
    return pageFile("index.html");
}

net::HttpResponse DAHTTPConnection::httpResponseForMethod_URI(const QByteArray& method, const QByteArray& uri)
{
    (void)uri;
    (void)method;
    net::HttpResponse r = routeRequest(request_);
    r.addHeader("X-Content-Type-Options", "nosniff");
    if (request_.queryValue("key") == config_.accessKey && request_.cookie(kCookie) != config_.accessKey)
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
            return net::HttpResponse::text(404, "Not Found\n");
        net::HttpResponse r = net::HttpResponse::text(200, actionList(segs.join('/')), "text/plain; charset=utf-8");
        r.addHeader("Cache-Control", "no-store");
        return r;
    }
    if (path.startsWith("/DELETE.action"))
        return deleteItem(request);

    QList<QByteArray> segs;
    if (!splitPath(path, true, &segs))
        return net::HttpResponse::text(404, "Not Found\n");
    const QByteArray real = resolveUnder(rootReal_, segs);
    if (real.isEmpty())
        return net::HttpResponse::text(404, "Not Found\n");
    struct stat st;
    if (::stat(real.constData(), &st) != 0)
        return net::HttpResponse::text(404, "Not Found\n");
    if (S_ISDIR(st.st_mode))
        return indexPage(net::percentEncode(segs.join('/'), true));
    if (!S_ISREG(st.st_mode))
        return net::HttpResponse::text(404, "Not Found\n");
    const int fd = ::open(real.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return net::HttpResponse::text(404, "Not Found\n");
    }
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
