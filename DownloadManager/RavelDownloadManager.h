#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/Job.h"
#include "platform/net/DownloadCredentials.h"
#include "platform/net/HttpClient.h"

#include <QHash>
#include <QSet>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <deque>

// Downloads one file as byte ranges fetched in parallel. The ranges are written in place
// into one data file of the download's working folder (the destination path only names
// the file: nothing is written under that name there), and a ledger of finished ranges
// (with the server's validator) is saved beside it after each range, so a pause, a crash
// or a restart loses at most the ranges in flight. When every range is in, the file is
// moved into Documents (or a folder of it) under a free name, never over an existing file.
//
// The download is one event-driven job (job()): progress in bytes (total 0 while the size
// is unknown), its end on the main queue, the final path as its result. A cancel stops
// the transfers and keeps what is saved for a resume; once the file is being moved into
// place the move finishes (a rename, or a copy that takes the name only when whole) and
// the job ends as the move did.
class RavelDownloadManager : public QObject {
    Q_OBJECT
public:
    explicit RavelDownloadManager(const QUrl& url, QObject* parent = nullptr);
    ~RavelDownloadManager() override;
    static RavelDownloadManager* initWithURL(const QUrl& url) { return new RavelDownloadManager(url); }

    // Configuration, before start.
    QUrl url() const { return url_; }
    QString urlString() const { return originalUrl_; }
    // Observers are added on the main thread, before or after the start.
    const std::shared_ptr<fnd::Job>& job() const { return job_; }
    // Full path of the joined file inside the working folder; its last component is the
    // file name (changed by a redirect or a server's name).
    QString downloadDestinationPath() const { return destinationPath_; }
    void setDownloadDestinationPath(const QString& p) { destinationPath_ = p; }
    bool allowResumeForFileDownloads() const { return allowResume_; }
    void setAllowResumeForFileDownloads(bool a) { allowResume_ = a; }
    int numberOfWorkers() const { return workers_; }
    void setNumberOfWorkers(int n) { workers_ = std::max(1, n); }
    int totalChunk() const { return totalChunk_; }
    void setTotalChunk(int n) { totalChunk_ = n; }
    QString saveToDir() const { return saveToDir_; }
    void setSaveToDir(const QString& d) { saveToDir_ = d; }
    // Failure budget shared by every range of the download, and the first back-off delay
    // (doubled per failed attempt of a range, at most 8 s).
    int retryCount() const { return retryCount_; }
    void setRetryCount(int n) { retryCount_ = n; }
    void setRetryDelayMs(int ms) { retryDelayMs_ = ms; }
    // A range that stays below 1 byte per second this long is dropped and asked again.
    void setLowSpeedTimeout(int seconds) { lowSpeedSeconds_ = seconds; }
    // A segment list: each URL is fetched whole as one part, and the parts end up in
    // Documents/saveToDir as "segment_0.ts", "segment_1.ts", ... in list order.
    QList<QUrl> lsUrl() const { return lsUrl_; }
    void setLsUrl(const QList<QUrl>& urls) { lsUrl_ = urls; }
    // Extra request headers (authorisation of a cloud file); kept in memory only.
    void setRequestHeaders(const net::HeaderList& h) { headers_ = h; }
    const net::HeaderList& requestHeaders() const { return headers_; }
    // Asked once for fresh headers when the server refuses the first ones with a 401.
    void setHeaderRenewal(net::DownloadCredentials::Renewal r) { renewal_ = std::move(r); }

    qint64 totalBytes() const { return totalBytes_; }
    qint64 totalReceived() const { return totalReceived_; }
    QString finalFilePath() const { return finalFilePath_; }
    bool isFinished() const { return finished_; }
    bool isFailed() const { return failed_; }
    fnd::ErrorRef error() const { return error_; }
    // How many range requests were sent (the probe not counted).
    int requestsSent() const { return requestsSent_; }

    // Starts the job.
    void startAsynchronous();
    // A download never blocks its caller: the synchronous start does nothing.
    void startSynchronous() {}
    // Cancels the job (see above); what is saved stays for a resume.
    void cancel();
    // Cancels and removes the working folder with what it holds (a failed or dropped
    // download gives its space back).
    void removeWorkingFiles();

    // The working folder of a download of urlStr named fileName: under the caches folder,
    // on the file system of Documents, one per download.
    static QString workingFolderFor(const QString& urlStr, const QString& fileName);
    // Range keys "first-last" of a size split in `chunks` parts (-1: about 1 MiB each);
    // "0-0" alone when the size is unknown.
    static QStringList splitKeys(qint64 totalBytes, int chunks, bool ranged);
    // One safe file-name component from an outside name: no separators, NUL, control
    // characters, "." or "..", at most 255 bytes; empty when nothing is left.
    static QString safeFileName(const QString& name);
    // The name a "Content-Disposition" value gives (filename* preferred), safe, or empty.
    static QString fileNameFromHeader(const QByteArray& contentDisposition);
    // The last path component of a URL, decoded and safe; "%@.unknown" without a ".".
    static QString fileNameFromUrl(const QString& urlStr);
    // The first free name in folder: name, else "stem-1.ext", "stem-2.ext", ...; a name
    // without "." is kept as it is.
    static QString adaptFileName(const QString& folder, const QString& name);

private:
    struct Part {
        qint64 first = 0, last = -1;
        int attempts = 0;
    };
    void begin(fnd::JobContext& ctx);
    void stopForCancel();
    void reportProgress();
    // Ends the job once; the manager reports nothing after it.
    void endJob(const fnd::ErrorRef& e);
    // Hands the job's end to the move into place, which finishes it from its worker.
    fnd::JobContext* handOverJob();
    void probe();
    void probeFinished(const net::HttpResult& r);
    void applyHop(const net::HttpHop& hop, bool final);
    void startDownload();
    void downloadAvailableChunk();
    void fireKey(const QString& key);
    void startPart(const QString& key, net::HttpClientRequest req, bool segment);
    void partFinished(net::HttpClient::Id id, const net::HttpResult& r);
    void partFailed(const QString& key, const fnd::ErrorRef& e);
    void fallBackToOneStream();
    bool splitRunningPart();
    bool verifyAllPart() const;
    void combineAndMoveFile();
    void startSegments();
    void segmentFinished(net::HttpClient::Id id, const net::HttpResult& r);
    void moveAllFilesToM3U8Folder();
    QString segmentPath(const QString& key) const;
    void failWith(const fnd::ErrorRef& e);
    fnd::ErrorRef checkFreeSpace(qint64 bytes) const;
    bool validatorDiffers(const net::HttpHop& hop) const;
    void saveLedger();
    void removeLedger();
    bool loadLedger();
    void continueStart();
    void cancelRequests();
    QString workDir() const;
    QString dataPath() const;
    QString ledgerPath() const;
    QByteArray ifRangeValue() const;

    QUrl url_;
    QString originalUrl_;
    QString destinationPath_;
    QString saveToDir_;
    bool allowResume_ = true;
    int workers_ = 3;
    int totalChunk_ = 10;
    int retryCount_ = 100;
    int retryDelayMs_ = 500;
    int lowSpeedSeconds_ = 20;
    net::HeaderList headers_;
    net::DownloadCredentials::Renewal renewal_;
    bool renewed_ = false;
    QList<QUrl> lsUrl_;
    void moveTo(const QUrl& next);
    std::shared_ptr<fnd::Job> job_;
    fnd::JobContext* ctx_ = nullptr;   // until the job is ended or handed over
    fnd::CancelToken::Registration onCancel_;

    qint64 totalBytes_ = 0;
    qint64 totalReceived_ = 0;
    bool ranged_ = true;
    bool fellBack_ = false;
    QByteArray etag_, lastModified_;
    QStringList parts_;
    std::deque<QString> partsAvailable_;
    QSet<QString> done_;
    QHash<net::HttpClient::Id, QString> requests_;
    QHash<net::HttpClient::Id, qint64> requestBytes_;
    QHash<net::HttpClient::Id, std::shared_ptr<std::atomic<qint64>>> limits_;
    QStringList savedParts_;
    QHash<QString, int> attempts_;
    int waitingRetries_ = 0;
    net::HttpClient::Id probeId_ = 0;
    int requestsSent_ = 0;
    int reprobes_ = 0;
    bool started_ = false, cancelled_ = false, finished_ = false, failed_ = false, joining_ = false;
    fnd::ErrorRef error_;
    QString finalFilePath_;
    // Ledger loaded from an earlier run, checked against the probe.
    QByteArray savedEtag_, savedLastModified_;
    qint64 savedTotal_ = -1;
    QStringList savedDone_;
    bool savedRanged_ = true;
    // Bumped by every ledger change; a queued write that is no longer the newest is skipped.
    std::shared_ptr<std::atomic<quint64>> ledgerGeneration_ = std::make_shared<std::atomic<quint64>>(0);
};
