// DAHTTPConnection is one connection of the Wi-Fi transfer server.
#pragma once
#include "DownloadManager/HTTPServer.h"
#include "platform/net/HttpServer.h"
#include "platform/net/MultipartParser.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace fnd {
class ScratchFile;
}

// One browser connection of the Wi-Fi transfer server: the transfer page and its pieces,
// folder listings, downloads (with Range), deletes and multipart uploads into Documents.
// Every path from the request goes through one confined join under Documents; every
// request must carry the server's access key (query "key" or the cookie the page keeps).
// "FILE_UPLOAD" and "filechanged" are posted on the server thread that runs this connection
// (not the main thread), one post at a time across all connections.
class DAHTTPConnection : public net::HttpConnection {
public:
    static std::unique_ptr<net::HttpConnection> create(const HTTPConfig& config);
    explicit DAHTTPConnection(const HTTPConfig& config);
    ~DAHTTPConnection() override;

    std::unique_ptr<net::HttpExchange> begin(const net::HttpRequest& request) override;

    bool supportsMethod_atPath(const QByteArray& method, const QByteArray& path) const;
    bool expectsRequestBodyFromMethod_atPath(const QByteArray& method, const QByteArray& path);
    net::HttpResponse httpResponseForMethod_URI(const QByteArray& method, const QByteArray& uri);
    void prepareForBodyWithSize(qint64 size);
    bool processBodyData(const char* data, size_t len);
    void processStartOfPartWithHeader(const net::MultipartParser::Headers& header);
    void processContent_WithHeader(const char* data, size_t len);
    void processEndOfPartWithHeader();
    // The client went away: the part being written is dropped.
    void dropUpload();

    static void notifyChange();
    // The icon of a relative path ("file-zip"); folders "file-folder".
    static QString getLogoFile(const QByteArray& name, bool isFolder);
    struct Entry {
        QByteArray path;   // relative to Documents
        QByteArray name;
        bool isFolder = false;
    };
    // The items of a folder (relative, '/'-separated, decoded bytes) in the order the file
    // system gives them, without ".DS_Store" and scratch files.
    QList<Entry> loadFileList(const QByteArray& folder) const;
    // True when the relative path names a folder inside Documents.
    bool isDirectory(const QByteArray& relativePath) const;
    // The listing text of a folder.
    QByteArray actionList(const QByteArray& folder);
    // A free name in Documents for an upload ("clip-1.mp4", "README-1"), also free of the
    // names other uploads are writing now; empty when none is left.
    QString adaptFileName(const QString& name) const;
    // The access key compared in constant time.
    static bool keyMatches(const QByteArray& given, const QByteArray& key);

    // Reduces a name from a request to one safe component (no '/', '\', NUL or control
    // characters, not "." or "..", cut to 255 bytes as fnd::fitName cuts); empty when
    // nothing is left.
    static QString safeUploadName(const QByteArray& rawFilename);
    // The single-quoted listing format's escaping: quotes, backslashes, control and
    // markup characters as escapes; bytes that are not UTF-8 as \uDCxx.
    static QByteArray escapeForListing(const QByteArray& name);

private:
    class Exchange;
    net::HttpResponse indexPage(const QByteArray& encodedDir) const;
    net::HttpResponse routeRequest(const net::HttpRequest& request);
    net::HttpResponse deleteItem(const net::HttpRequest& request);
    QString finishPart();
    void finishPartDropped();
    void endPart(const QString& failure);
    bool writeOut(const char* data, size_t len);
    void holdStoreFolder();
    QString documentsMoved(bool moved) const;
    void releaseStoreFolder(bool published);
    // Opens Documents for this request (made first when `create` and missing): 0, or the errno.
    int openRoot(bool create);
    void closeRoot();
    bool nameTaken(const QString& name) const;
    QString freeName(const QString& name) const;   // under the reservation lock
    QString reserveFreeName(const QString& name);
    void releaseName(const QString& fullPath);

    HTTPConfig config_;
    int rootFd_ = -1;                // Documents, opened for the request being answered
    net::HttpRequest request_;       // the request being answered
    // upload state
    std::unique_ptr<net::MultipartParser> parser_;
    std::unique_ptr<fnd::ScratchFile> storeFile_;
    int storeFd_ = -1;
    QByteArray writeBuffer_;
    qint64 fileOffset_ = 0;          // bytes of the part written to the file
    qint64 flushedOffset_ = 0;       // start of the range not yet handed to writeback
    int writeErrno_ = 0;             // why the part cannot be stored whole (0: it can)
    QString documentsAway_;          // or this: Documents cannot take it (empty: it can)
    int storeDirFd_ = -1;            // the folder the part's scratch file lies in
    QByteArray storeName_;           // the scratch file's name there
    QString uploadPath_;             // the free name reserved for the part being stored
    QStringList notStored_;          // files of this request that were not stored whole
    int failStatus_ = 0;
    qint64 bytesWritten_ = 0;
    qint64 bodyLength_ = 0;
    qint64 bodyReceived_ = 0;
    bool uploadBroken_ = false;
};
