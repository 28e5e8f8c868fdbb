#pragma once
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>

// HTTP over libcurl's multi interface. Every transfer runs on the one transfer thread of
// the client; bodies stream to and from files there, and what the caller sees (headers of
// each hop, progress, the result) is queued to the main thread. Only http and https are
// spoken, redirects included: a redirect to any other scheme fails the request.
namespace net {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One response of a request: every redirect is a hop, the last one is the final answer.
struct HttpHop {
    QString url;            // the URL this response answered
    long status = 0;
    HeaderList headers;
    // First value of a header, the name compared case-insensitively; empty when absent.
    QByteArray value(const QByteArray& name) const;
    bool has(const QByteArray& name) const;
};

// Which file, in which state, a request body is read from: a file sent in several requests
// is held to the one it was when the first went, so one changed between them (rewritten,
// replaced, grown) fails instead of reaching the server as neither its old nor its new self.
//
// FAT and exFAT disks (kernel drivers or FUSE) have no inode numbers: the kernel numbers a
// file anew each time it loads it, so after memory pressure the same untouched file comes
// back under another number. There the version is the disk, the size and the modification
// time, which is all the disk keeps; and as those times are whole seconds (two on FAT), a
// rewrite or a replacement of the same size within that second is not seen.
struct FileVersion {
    quint64 device = 0, inode = 0;
    qint64 size = -1, modifiedNs = 0;
    bool inodeKept = true;      // false where inode numbers do not outlast the kernel's cache
    bool isSet() const { return size >= 0; }
    bool sameAs(const FileVersion& o) const
    {
        return device == o.device && size == o.size && modifiedNs == o.modifiedNs &&
               (!inodeKept || !o.inodeKept || inode == o.inode);
    }
    // What a path leads to now; unset when nothing can be read there.
    static FileVersion of(const QString& path);
    // What an open file is.
    static FileVersion ofOpen(int fd);
};

struct HttpClientRequest {
    QByteArray method = "GET";
    QUrl url;
    // Extra request headers (tokens, Range, If-Range). Kept in memory only, never logged.
    HeaderList headers;
    // Response body: streamed into this file when set, else kept in HttpResult::body
    // (small answers only). With outputOffset >= 0 the file is opened without truncation
    // and the body is written from that offset on; otherwise the file is truncated.
    QString outputPath;
    qint64 outputOffset = -1;
    // A body longer than this fails the request (0: no limit); guards ranged writes.
    qint64 maxBodyBytes = 0;
    // When set, the body is cut at this many bytes and the request ends as a success
    // (HttpResult::truncated); the owner may lower it while the request runs.
    std::shared_ptr<std::atomic<qint64>> stopAfterBytes;
    // Request body: from this file, else from `body`. uploadOffset/uploadLength send one
    // slice of the file (length -1: to its end), so a chunk never passes through memory.
    QString uploadPath;
    qint64 uploadOffset = 0;
    qint64 uploadLength = -1;
    // When set, the file opened for the body must still be that version.
    FileVersion uploadVersion;
    QByteArray body;
    bool followRedirects = true;
    int maxRedirects = 10;
    bool noBody = false;        // HEAD-like: no body is read
    // Ends the request once the final hop's headers are in (a probe); counts as success.
    bool headersOnly = false;
    // Called on the transfer thread with the final hop's headers before any body byte is
    // written; answering false ends the request with the error "unexpected response".
    std::function<bool(const HttpHop&)> acceptResponse;
    int connectTimeoutMs = 30000;
    // Fails a transfer that stays below lowSpeedBytes per second for lowSpeedSeconds.
    long lowSpeedBytes = 1;
    long lowSpeedSeconds = 60;
};

struct HttpResult {
    QList<HttpHop> hops;
    long status = 0;            // of the final hop (0 when nothing was answered)
    QString effectiveUrl;       // after redirects
    qint64 bodyBytes = 0;       // body bytes received (written to the file or kept)
    QByteArray body;            // when no outputPath was given
    fnd::ErrorRef error;        // null on success (any status counts as success)
    bool cancelled = false;
    bool refused = false;       // acceptResponse turned the final hop down
    bool truncated = false;     // ended by stopAfterBytes
    const HttpHop* finalHop() const { return hops.isEmpty() ? nullptr : &hops.last(); }
};

// Callbacks run on the main thread, never after cancel() returned.
struct HttpCallbacks {
    std::function<void(const HttpHop&)> headers;           // each hop, redirects included
    std::function<void(qint64 delta, qint64 bodyBytes)> progress;  // coalesced
    std::function<void(qint64 sentBytes)> uploadProgress;  // request body bytes sent so far; coalesced
    std::function<void(const HttpResult&)> finished;       // exactly once unless cancelled
    // When set, a body write that finds the disk full pauses the transfer instead of
    // failing it: what was received is kept, this is called, and resume() writes on.
    std::function<void()> diskFull;
};

class HttpClient {
public:
    using Id = quint64;
    static HttpClient& shared();
    ~HttpClient();

    Id start(HttpClientRequest request, HttpCallbacks callbacks);
    // Main thread. Stops the transfer; none of its callbacks runs afterwards.
    void cancel(Id id);
    // Main thread. Writes on a transfer that diskFull paused (nothing for any other).
    void resume(Id id);
    int runningCount() const;

    // The URL as it may be written to the console: scheme, host and port only, since
    // paths and queries can carry tokens.
    static QString loggable(const QUrl& url);

    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

private:
    HttpClient();
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace net
