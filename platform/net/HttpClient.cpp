/*
 * Runs HTTP(S) transfers through libcurl's multi interface on one worker thread. start, cancel and
 * resume push requests into mutex-guarded queues and wake the thread's poll; the worker then
 * begins, ends or unpauses transfers and drives curl. Curl's header, body and upload callbacks
 * fill a per-transfer record. Every result, progress report and notice reaches the owner as a
 * main-thread task that first checks a shared alive flag. A full disk pauses a transfer until
 * resume(), and file uploads check that the file did not change while it was sent.
 */
#include "platform/net/HttpClient.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/ReadableFile.h"

#include <curl/curl.h>

#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <linux/magic.h>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace net {

// Returns the first header whose name matches without case, or an empty array; a present header
// with an empty value looks the same as a missing one.
QByteArray HttpHop::value(const QByteArray& name) const
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

bool HttpHop::has(const QByteArray& name) const
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Keeps only scheme, host and port, so the path, query, fragment and user info never reach a log
// line.
QString HttpClient::loggable(const QUrl& url)
{
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString();
}

namespace {

// Least time between two progress reports of one transfer; also the longest the worker waits in
// curl's poll on each pass.
constexpr int kProgressMs = 50;

// One transfer's state. The worker owns it from begin() until finish() erases it from live, and
// curl reaches it through the user pointers set in begin().
struct Transfer {
    HttpClient::Id id = 0;
    HttpClientRequest req;
    HttpCallbacks cb;
    // Main-thread flag: cleared by cancel(), read only by the queued callbacks.
    std::shared_ptr<bool> alive;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    int outFd = -1;
    int inFd = -1;
    qint64 uploadPos = 0;
    qint64 uploadLeft = -1;    // bytes of the file slice still to send (-1: to the end)
    HttpResult result;
    HttpHop hop;               // being read
    bool hopOpen = false;
    bool refused = false;      // acceptResponse said no
    bool overLimit = false;
    bool headersDone = false;
    bool truncated = false;
    int writeErrno = 0;
    bool sourceChanged = false; // the file being sent is not the one its length was taken of
    struct stat inStat {};     // the file being sent, when its length was taken
    bool pausedFull = false;   // by a full disk, until resume()
    bool fullToTell = false;   // the owner hears of it after the progress so far
    // Bytes at the head of the paused chunk that were written: curl delivers the chunk
    // again on resume.
    size_t writtenOfPaused = 0;
    // Body bytes received but not yet reported by flushProgress().
    qint64 pendingProgress = 0;
    std::chrono::steady_clock::time_point lastProgress;
    // Upload bytes handed to curl so far; uploadDirty says some were added since the last report.
    qint64 uploadSent = 0;
    bool uploadDirty = false;
    std::chrono::steady_clock::time_point lastUploadProgress;
    char errbuf[CURL_ERROR_SIZE] = {0};
};

} // namespace

// m guards the three request queues and stop; nextId and running are atomic. live belongs to the
// worker alone and aliveById to the main thread alone.
struct HttpClient::Impl {
    std::mutex m;
    std::deque<std::unique_ptr<Transfer>> toStart;
    std::deque<Id> toCancel;
    std::deque<Id> toResume;
    std::atomic<Id> nextId{1};
    std::atomic<int> running{0};
    bool stop = false;
    CURLM* multi = nullptr;
    std::map<Id, std::unique_ptr<Transfer>> live;   // transfer thread only
    std::thread thread;
    std::map<Id, std::shared_ptr<bool>> aliveById;  // main thread only

    void loop();
    void begin(std::unique_ptr<Transfer> t);
    void finish(Transfer* t, CURLcode code);
    void flushProgress(Transfer* t, bool force);
    void flushUploadProgress(Transfer* t);
    void postHop(Transfer* t);
};

// Curl calls this once per header line of every response, redirects and interim answers included.
// A status line opens a fresh hop, header lines are added while it is open, and the blank line
// closes it.
static size_t onHeader(char* data, size_t size, size_t n, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    QByteArray line(data, int(len));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    // For "HTTP/1.1 302 Found" the status is 302. The hop's URL is the one curl is on when that
    // status arrives.
    if (line.startsWith("HTTP/")) {
        t->hop = HttpHop();
        t->hopOpen = true;
        const QList<QByteArray> parts = line.split(' ');
        t->hop.status = parts.size() > 1 ? parts[1].toLong() : 0;
        char* url = nullptr;
        curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
        t->hop.url = url ? QString::fromUtf8(url) : t->req.url.toString();
        return len;
    }
    // Lines before any status line, or after a hop was closed, are ignored.
    if (!t->hopOpen)
        return len;
    if (line.isEmpty()) {
        t->hopOpen = false;
        if (t->hop.status >= 100 && t->hop.status < 200)
            return len;  // interim answers are not hops
        t->result.hops.append(t->hop);
        // Queued here so the caller sees each hop before its body.
        auto alive = t->alive;
        auto cb = t->cb.headers;
        if (cb) {
            HttpHop hop = t->hop;
            fnd::mainAsync([alive, cb, hop] {
                if (*alive)
                    cb(hop);
            });
        }
        return len;
    }
    // colon > 0 drops lines with no name. The value keeps any later colons: "Host: a:8080" gives
    // "Host" and "a:8080".
    const int colon = line.indexOf(':');
    if (colon > 0)
        t->hop.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    return len;
}

// Only these statuses make a response's body skippable while redirects are followed.
static bool isRedirect(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// Curl calls this with each body chunk. Returning len accepts the chunk; returning less makes curl
// end with a write error, which finish() turns back into success for a planned stop.
// CURL_WRITEFUNC_PAUSE makes curl keep the chunk and deliver it again after unpausing.
static size_t onWrite(char* data, size_t size, size_t n, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    // The redelivered chunk's first writtenOfPaused bytes already reached the file and are
    // skipped. For example, with 400 of 1000 bytes written, 400 are skipped and 600 take the
    // normal path; if that pauses again, the 400 are added back so the next redelivery skips them
    // too.
    if (t->writtenOfPaused > 0) {
        const size_t skip = std::min(t->writtenOfPaused, len);
        t->writtenOfPaused -= skip;
        if (skip == len)
            return len;
        const size_t rest = onWrite(data + skip, 1, len - skip, user);
        if (rest == CURL_WRITEFUNC_PAUSE)
            t->writtenOfPaused += skip;
        // A full write of the rest counts as the whole chunk; a pause or stop passes through
        // unchanged.
        return rest == len - skip ? len : rest;
    }
    // Checked only before any body byte is counted, so just the body of a redirect being followed
    // is dropped.
    if (t->result.bodyBytes == 0 && len > 0 && !t->result.hops.isEmpty()) {
        const HttpHop& last = t->result.hops.last();
        if (t->req.followRedirects && isRedirect(last.status) && last.has("Location"))
            return len;  // body of a redirect being followed
    }
    // Returning 0 stops curl at the first body byte; headersDone makes finish() report success.
    if (t->req.headersOnly) {
        t->headersDone = true;
        return 0;
    }
    // acceptResponse sees the last hop once, at the first body byte. A refusal stops this chunk
    // and every later one.
    if (t->result.bodyBytes == 0 && t->req.acceptResponse && !t->refused) {
        if (t->result.hops.isEmpty() || !t->req.acceptResponse(t->result.hops.last())) {
            t->refused = true;
            return 0;
        }
    }
    if (t->refused)
        return 0;
    size_t keep = len;
    // The cut-off is loaded afresh for each chunk, so another thread may move it during the
    // transfer. With a stop of 1000, 900 counted and a 300-byte chunk, 100 are kept and the
    // transfer then ends as truncated.
    if (t->req.stopAfterBytes) {
        const qint64 stop = t->req.stopAfterBytes->load();
        if (t->result.bodyBytes >= stop) {
            t->truncated = true;
            return 0;
        }
        keep = size_t(std::min<qint64>(qint64(len), stop - t->result.bodyBytes));
    }
    // The limit is checked against the whole chunk before any byte of it is written.
    if (t->req.maxBodyBytes > 0 && t->result.bodyBytes + qint64(len) > t->req.maxBodyBytes) {
        t->overLimit = true;
        return 0;
    }
    if (t->outFd >= 0) {
        size_t done = 0;
        while (done < keep) {
            ssize_t w;
            // With an offset, each write lands at the offset plus the bytes counted so far,
            // independent of the descriptor's position; otherwise writes follow one another from
            // the start of the truncated file.
            if (t->req.outputOffset >= 0)
                w = ::pwrite(t->outFd, data + done, keep - done, t->req.outputOffset + t->result.bodyBytes + qint64(done));
            else
                w = ::write(t->outFd, data + done, keep - done);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                // ENOSPC pauses only when the owner gave a diskFull callback; otherwise it ends
                // the transfer like any other write error.
                if (errno == ENOSPC && t->cb.diskFull) {
                    // The owner may make room: keep what is written and wait for resume().
                    t->result.bodyBytes += qint64(done);
                    t->pendingProgress += qint64(done);
                    t->writtenOfPaused = done;
                    t->pausedFull = t->fullToTell = true;
                    return CURL_WRITEFUNC_PAUSE;
                }
                t->writeErrno = errno;
                return 0;
            }
            done += size_t(w);
        }
    } else if (t->req.outputPath.isEmpty()) {
        t->result.body.append(data, qsizetype(keep));
    }
    t->result.bodyBytes += qint64(keep);
    t->pendingProgress += qint64(keep);
    // Fewer bytes kept than delivered means the stopAfterBytes cut-off fell inside this chunk.
    if (keep < len) {
        t->truncated = true;
        return 0;
    }
    return len;
}

// File systems whose inode numbers are made up when the kernel loads a file, and so change
// once it has forgotten it: FUSE (exFAT, NTFS and others through it), FAT, exFAT, and SMB
// shares mounted without the server's numbers.
static bool keepsInodeNumbers(const struct statfs& fs)
{
    // Any file system type not listed is taken to keep its inode numbers.
    switch (quint32(fs.f_type)) {
    case FUSE_SUPER_MAGIC:
    case MSDOS_SUPER_MAGIC:   // FAT (msdos, vfat)
    case EXFAT_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
        return false;
    default:
        return true;
    }
}

// Records device, inode, size and modification time. inodeKept is false when the file system type
// is unknown or is one of those listed above.
static FileVersion versionOf(const struct stat& st, const struct statfs* fs)
{
    FileVersion v;
    v.device = quint64(st.st_dev);
    v.inode = quint64(st.st_ino);
    v.size = qint64(st.st_size);
    // Seconds and nanoseconds merge into one count: 5 s and 20 ns give 5000000020.
    v.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // Unknown file system: trust nothing that may not last.
    v.inodeKept = fs && keepsInodeNumbers(*fs);
    return v;
}

// A path that cannot be stat'ed gives a default FileVersion.
FileVersion FileVersion::of(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    struct stat st;
    if (::stat(p.constData(), &st) != 0)
        return {};
    struct statfs fs;
    return versionOf(st, ::statfs(p.constData(), &fs) == 0 ? &fs : nullptr);
}

// Same as of(), but reads the already opened descriptor, so it describes that open file whatever
// its path now names.
FileVersion FileVersion::ofOpen(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return {};
    struct statfs fs;
    return versionOf(st, ::fstatfs(fd, &fs) == 0 ? &fs : nullptr);
}

static QString changedWhileSent(const QString& path)
{
    return QStringLiteral("%1 changed while it was sent").arg(QFileInfo(path).fileName());
}

// Gives curl the next upload bytes, either from the opened file, bounded by the slice still owed,
// or from the in-memory body from uploadPos on. Returning 0 ends the upload; CURL_READFUNC_ABORT
// fails it.
static size_t onRead(char* buf, size_t size, size_t n, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t want = size * n;
    if (t->inFd >= 0) {
        // With 100 bytes left and curl asking for 16384, at most 100 are read.
        const size_t ask = t->uploadLeft >= 0 ? size_t(std::min<qint64>(t->uploadLeft, qint64(want))) : want;
        if (ask == 0)
            return 0;
        for (;;) {
            ssize_t r = ::read(t->inFd, buf, ask);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                return CURL_READFUNC_ABORT;
            // The length was announced: a file that ends before it was cut while it was
            // sent, and the server would only wait for the rest.
            if (r == 0 && t->uploadLeft > 0) {
                t->sourceChanged = true;
                return CURL_READFUNC_ABORT;
            }
            if (t->uploadLeft >= 0)
                t->uploadLeft -= r;
            // Before its last bytes go: a file written to meanwhile (grown, or rewritten in
            // place) would reach the server as neither its old nor its new self.
            struct stat now;
            // Checked only on the read that completes the slice, against the size and modification
            // time taken in begin().
            if (t->uploadLeft == 0 && r > 0 &&
                (::fstat(t->inFd, &now) != 0 || now.st_size != t->inStat.st_size ||
                 now.st_mtim.tv_sec != t->inStat.st_mtim.tv_sec || now.st_mtim.tv_nsec != t->inStat.st_mtim.tv_nsec)) {
                t->sourceChanged = true;
                return CURL_READFUNC_ABORT;
            }
            t->uploadSent += r;
            t->uploadDirty |= r > 0;
            return size_t(r);
        }
    }
    // Once uploadPos reaches the body's size this returns 0, which ends the upload.
    const qint64 left = t->req.body.size() - t->uploadPos;
    const size_t k = size_t(std::min<qint64>(left, qint64(want)));
    memcpy(buf, t->req.body.constData() + t->uploadPos, k);
    t->uploadPos += qint64(k);
    t->uploadSent += qint64(k);
    t->uploadDirty |= k > 0;
    return k;
}

HttpClient& HttpClient::shared()
{
    static HttpClient* client = new HttpClient;  // lives for the whole run
    return *client;
}

// The multi handle exists before the worker starts, since loop() uses it at once. Curl may open at
// most 16 connections per host.
HttpClient::HttpClient() : d(std::make_unique<Impl>())
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    d->multi = curl_multi_init();
    curl_multi_setopt(d->multi, CURLMOPT_MAX_HOST_CONNECTIONS, 16L);
    d->thread = std::thread([this] { d->loop(); });
}

// stop is set under the lock so the next pass of loop() sees it, and the wakeup cuts the poll
// short so the join does not wait out its timeout. Transfers still live are torn down without
// finished callbacks.
HttpClient::~HttpClient()
{
    {
        std::lock_guard<std::mutex> lk(d->m);
        d->stop = true;
    }
    curl_multi_wakeup(d->multi);
    d->thread.join();
    curl_multi_cleanup(d->multi);
}

int HttpClient::runningCount() const { return d->running.load(); }

// Callable from any thread, but only a call on the main thread registers the alive flag. For
// transfers started elsewhere, cancel() still ends the transfer, yet their callbacks still run.
HttpClient::Id HttpClient::start(HttpClientRequest request, HttpCallbacks callbacks)
{
    auto t = std::make_unique<Transfer>();
    t->id = d->nextId++;
    t->req = std::move(request);
    t->cb = std::move(callbacks);
    t->alive = std::make_shared<bool>(true);
    const Id id = t->id;
    if (fnd::isMainThread())
        d->aliveById[id] = t->alive;
    d->running++;
    {
        std::lock_guard<std::mutex> lk(d->m);
        d->toStart.push_back(std::move(t));
    }
    curl_multi_wakeup(d->multi);
    return id;
}

// The flag is cleared at once, so tasks already posted for this transfer are dropped even before
// the worker ends it. An id no longer live is ignored by the worker.
void HttpClient::cancel(Id id)
{
    auto it = d->aliveById.find(id);
    if (it != d->aliveById.end()) {
        *it->second = false;
        d->aliveById.erase(it);
    }
    {
        std::lock_guard<std::mutex> lk(d->m);
        d->toCancel.push_back(id);
    }
    curl_multi_wakeup(d->multi);
}

// Acts only on a transfer paused by a full disk; for any other, the worker drops the request.
void HttpClient::resume(Id id)
{
    {
        std::lock_guard<std::mutex> lk(d->m);
        d->toResume.push_back(id);
    }
    curl_multi_wakeup(d->multi);
}

// Runs on the worker. It opens the output and upload files, configures the easy handle and adds it
// to the multi handle. On any early failure, fail() moves the transfer into live and finishes it
// with the error, so a failed start is reported like any other end.
void HttpClient::Impl::begin(std::unique_ptr<Transfer> tp)
{
    Transfer* t = tp.get();
    const HttpClientRequest& r = t->req;
    const QString scheme = r.url.scheme().toLower();
    auto fail = [&](fnd::ErrorRef e) {
        live[t->id] = std::move(tp);
        t->result.error = std::move(e);
        finish(t, CURLE_OK);
    };
    if (scheme != "http" && scheme != "https")
        return fail(fnd::makeError("net", 1, QStringLiteral("unsupported URL scheme")));
    if (!r.outputPath.isEmpty()) {
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
        // Without an offset the file is truncated and written from its start; with one, its
        // contents are kept and overwritten in place.
        if (r.outputOffset < 0)
            flags |= O_TRUNC;
        t->outFd = ::open(QFile::encodeName(r.outputPath).constData(), flags, 0644);
        if (t->outFd < 0)
            return fail(fnd::posixError(errno, r.outputPath));
    }
    if (!r.uploadPath.isEmpty()) {
        // Opened without waiting on a pipe: every transfer shares this thread.
        fnd::files::ReadableFile in = fnd::files::ReadableFile::open(r.uploadPath);
        if (!in)
            return fail(in.error());
        // The version is compared on the opened descriptor, the same one the reads will use.
        if (r.uploadVersion.isSet() && !FileVersion::ofOpen(in.fd()).sameAs(r.uploadVersion))
            return fail(fnd::makeError("net", CURLE_READ_ERROR, changedWhileSent(r.uploadPath)));
        t->inFd = in.release();
    }
    CURL* e = curl_easy_init();
    t->easy = e;
    const QByteArray url = r.url.toEncoded();
    curl_easy_setopt(e, CURLOPT_URL, url.constData());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, r.followRedirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, long(r.maxRedirects));
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(r.connectTimeoutMs));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, r.lowSpeedBytes);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, r.lowSpeedSeconds);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, nullptr);  // bytes as stored: ranges must add up
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
    curl_easy_setopt(e, CURLOPT_PRIVATE, t);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);
    if (r.noBody)
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    if (r.method == "POST" || r.method == "PUT" || !r.uploadPath.isEmpty() || !r.body.isEmpty()) {
        qint64 size = r.body.size();
        if (t->inFd >= 0) {
            struct stat& st = t->inStat;
            size = ::fstat(t->inFd, &st) == 0 ? st.st_size : 0;
            // An offset past the end is clamped to it. For example, offset 100 and length 50 on a
            // 1000-byte file send 50 bytes from 100; with length -1 they send 900.
            const qint64 from = std::clamp<qint64>(r.uploadOffset, 0, size);
            if (from > 0 && ::lseek(t->inFd, from, SEEK_SET) < 0)
                return fail(fnd::posixError(errno, r.uploadPath));
            // A slice past the file's end: the file shrank since its length was taken.
            if (r.uploadLength >= 0 && r.uploadOffset + r.uploadLength > size)
                return fail(fnd::makeError("net", CURLE_READ_ERROR, changedWhileSent(r.uploadPath)));
            size -= from;
            if (r.uploadLength >= 0 && r.uploadLength < size)
                size = r.uploadLength;
            t->uploadLeft = size;
        }
        // PUT uploads with a fixed length. Every other method with a body goes out as POST, with
        // its own name set through CUSTOMREQUEST when it is not POST.
        if (r.method == "PUT") {
            curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
        } else {
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(size));
            if (r.method != "POST")
                curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.constData());
        }
        curl_easy_setopt(e, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(e, CURLOPT_READDATA, t);
    } else if (r.method != "GET" && !r.noBody) {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.constData());
    }
    // Each header becomes one "Name: value" line; finish() frees the list.
    for (const auto& h : r.headers)
        t->headerList = curl_slist_append(t->headerList, (h.first + ": " + h.second).constData());
    if (t->headerList)
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);
    // Starting the clock here holds the first download report back by up to kProgressMs.
    // lastUploadProgress starts at the clock's epoch, so the first upload report is not held.
    t->lastProgress = std::chrono::steady_clock::now();
    // The transfer is in live before curl can call back with it.
    live[t->id] = std::move(tp);
    curl_multi_add_handle(multi, e);
}

// Reports the running total sent, not a difference, at most once per kProgressMs; bytes sent in
// between are folded into the next report.
void HttpClient::Impl::flushUploadProgress(Transfer* t)
{
    if (!t->uploadDirty || !t->cb.uploadProgress)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - t->lastUploadProgress < std::chrono::milliseconds(kProgressMs))
        return;
    t->lastUploadProgress = now;
    t->uploadDirty = false;
    auto alive = t->alive;
    auto cb = t->cb.uploadProgress;
    const qint64 sent = t->uploadSent;
    fnd::mainAsync([alive, cb, sent] {
        if (*alive)
            cb(sent);
    });
}

// Reports the bytes since the last report together with the total. force skips the time limit; it
// is used at the end and before a disk-full notice.
void HttpClient::Impl::flushProgress(Transfer* t, bool force)
{
    if (t->pendingProgress == 0 || !t->cb.progress)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - t->lastProgress < std::chrono::milliseconds(kProgressMs))
        return;
    t->lastProgress = now;
    const qint64 delta = t->pendingProgress, total = t->result.bodyBytes;
    t->pendingProgress = 0;
    auto alive = t->alive;
    auto cb = t->cb.progress;
    fnd::mainAsync([alive, cb, delta, total] {
        if (*alive)
            cb(delta, total);
    });
}

// Ends a transfer on the worker. It records the final URL and status, turns curl's code into the
// result's error, closes files, sends the last progress, erases the record from live and posts the
// result to the main thread. The Transfer is freed here, so t must not be touched afterwards.
void HttpClient::Impl::finish(Transfer* t, CURLcode code)
{
    if (t->easy) {
        char* url = nullptr;
        curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
        t->result.effectiveUrl = url ? QString::fromUtf8(url) : QString();
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        t->result.status = status;
        // A body cut short on purpose (headers only or truncated) makes curl report a write error,
        // which counts as success here.
        if ((t->headersDone || t->truncated) && code == CURLE_WRITE_ERROR)
            code = CURLE_OK;
        // Ended while a full disk held its last bytes: they were never written.
        if (t->pausedFull && code == CURLE_OK && !t->result.error) {
            t->writeErrno = ENOSPC;
            code = CURLE_WRITE_ERROR;
        }
        t->result.truncated = t->truncated;
        t->result.refused = t->refused;
        // An error set earlier, from a failed start or a cancel, is kept. Otherwise the text is
        // picked from the flags in this order.
        if (!t->result.error && code != CURLE_OK) {
            QString text;
            if (t->refused)
                text = QStringLiteral("unexpected response");
            else if (t->overLimit)
                text = QStringLiteral("response longer than asked");
            else if (t->sourceChanged)
                text = changedWhileSent(t->req.uploadPath);
            else if (t->writeErrno)
                text = QStringLiteral("cannot write: %1").arg(QString::fromLocal8Bit(strerror(t->writeErrno)));
            else if (code == CURLE_UNSUPPORTED_PROTOCOL)
                text = QStringLiteral("redirect to a refused scheme");
            else
                text = QString::fromUtf8(t->errbuf[0] ? t->errbuf : curl_easy_strerror(code));
            t->result.error = fnd::makeError("net", int(code), text);
        }
        curl_multi_remove_handle(multi, t->easy);
        curl_easy_cleanup(t->easy);
        t->easy = nullptr;
    } else {
        t->result.effectiveUrl = t->req.url.toString();
    }
    if (t->headerList)
        curl_slist_free_all(t->headerList);
    t->headerList = nullptr;
    if (t->outFd >= 0)
        ::close(t->outFd);
    if (t->inFd >= 0)
        ::close(t->inFd);
    t->outFd = t->inFd = -1;
    flushProgress(t, true);
    if (t->result.error)
        fnd::log(QStringLiteral("http %1 %2: %3")
                     .arg(QString::fromLatin1(t->req.method), HttpClient::loggable(t->req.url),
                          t->result.error->description));
    auto alive = t->alive;
    auto cb = t->cb.finished;
    HttpResult res = std::move(t->result);
    const Id id = t->id;
    live.erase(id);
    // running drops before the finished callback runs on the main thread.
    running--;
    // aliveById is erased on the main thread, which owns it, whether or not the owner still
    // listens.
    fnd::mainAsync([this, alive, cb, res = std::move(res), id] {
        aliveById.erase(id);
        if (*alive && cb)
            cb(res);
    });
}

// Each pass takes the pending requests under the lock and handles starts, then cancels, then
// resumes, so a transfer started and cancelled in one batch is begun before it is ended. Curl then
// runs, completed transfers finish, progress and disk-full notices go out, and the thread waits in
// curl's poll.
void HttpClient::Impl::loop()
{
    for (;;) {
        std::deque<std::unique_ptr<Transfer>> starts;
        std::deque<Id> cancels, resumes;
        {
            std::lock_guard<std::mutex> lk(m);
            if (stop)
                break;
            starts.swap(toStart);
            cancels.swap(toCancel);
            resumes.swap(toResume);
        }
        for (auto& t : starts)
            begin(std::move(t));
        for (Id id : cancels) {
            auto it = live.find(id);
            // A transfer that already finished, including one whose start failed, is no longer in
            // live.
            if (it == live.end())
                continue;
            Transfer* t = it->second.get();
            t->result.cancelled = true;
            t->result.error = fnd::makeError("net", -999, QStringLiteral("cancelled"));
            finish(t, CURLE_ABORTED_BY_CALLBACK);
        }
        for (Id id : resumes) {
            auto it = live.find(id);
            // Only a transfer paused by a full disk that still holds its handle is resumed.
            if (it == live.end() || !it->second->pausedFull || !it->second->easy)
                continue;
            Transfer* t = it->second.get();
            t->pausedFull = false;
            // The kept chunk is written from here; a write that fails ends the transfer.
            const CURLcode code = curl_easy_pause(t->easy, CURLPAUSE_CONT);
            if (code != CURLE_OK)
                finish(t, code);
        }
        int still = 0;
        curl_multi_perform(multi, &still);
        // t was stored through CURLOPT_PRIVATE in begin(), and msg->data.result is curl's outcome
        // for it.
        while (CURLMsg* msg = curl_multi_info_read(multi, &still)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
            if (t)
                finish(t, msg->data.result);
        }
        for (auto& [id, t] : live) {
            // A pending disk-full notice forces the progress out first, so the owner learns of the
            // bytes written before the pause.
            flushProgress(t.get(), t->fullToTell);
            flushUploadProgress(t.get());
            if (std::exchange(t->fullToTell, false)) {
                auto alive = t->alive;
                auto cb = t->cb.diskFull;
                fnd::mainAsync([alive, cb] {
                    if (*alive)
                        cb();
                });
            }
        }
        // The one wait here is curl's own poll on the sockets, which curl_multi_wakeup
        // interrupts: a foundation queue or token cannot wake it.
        curl_multi_poll(multi, nullptr, 0, kProgressMs, nullptr);
    }
    // At shutdown, transfers still live are torn down here without any finished callback.
    for (auto& [id, t] : live) {
        if (t->easy) {
            curl_multi_remove_handle(multi, t->easy);
            curl_easy_cleanup(t->easy);
        }
        if (t->outFd >= 0)
            ::close(t->outFd);
        if (t->inFd >= 0)
            ::close(t->inFd);
    }
    live.clear();
}

} // namespace net
