#pragma once
#include "DownloadManager/DownloadRoom.h"
#include "DownloadManager/SegmentPlacer.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Job.h"
#include "platform/foundation/Publish.h"
#include "platform/net/DownloadCredentials.h"
#include "platform/net/HttpClient.h"

#include <QHash>
#include <QSet>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

// Downloads one file as byte ranges fetched in parallel. The ranges are written in place
// into one data file of the download's working folder (the destination path only names
// the file: nothing is written under that name there), and a ledger of finished ranges
// (with the server's validator) is saved beside it after each range, so a pause, a crash
// or a restart loses at most the ranges in flight. When every range is in, the file is
// moved into Documents (or a folder of it) under a free name, never over an existing file;
// a download with no folder or no free name there fails before its first range.
//
// The download is one event-driven job (job()): progress in bytes (total 0 while the size
// is unknown), its end on the main queue, the final path as its result. Its blocking steps
// (reading the ledger, making room, moving the file into place) are jobs of their own under
// its cancel, whose ends drive the next step on the main thread. A cancel stops the
// transfers and keeps what is saved for a resume, the ranges under way cut where their
// bytes end; a cancel while the file is copied onto another disk stops the copy and keeps
// the whole file for a resume, while a rename into place is done at once and the job ends
// as the move did. A pause (pause()) is a cancel until the move into place begins; from
// then on the move goes on, however long its disk takes, and ends the job as it ends. A copy onto another disk first keeps its room there from the other
// copies onto that disk (DownloadRoom::keepRoomToPlace), so two that finish together onto
// a disk with room for one never both copy: the second, short of room, fails saying so
// with its file kept. Nothing else waits for another download's move: a cancel while the
// move still waits for its room ends the job at once. The folder is held open from its
// check on, and checked again after that wait: the file goes into the folder that was
// checked, or, when its path was renamed, removed or turned elsewhere meanwhile, nowhere,
// the download saying so. The folder is marked in the working folder before the file is
// written there, so a retry after a kill during the write-out takes a file of the same bytes
// under its name for its own instead of writing a second copy.
//
// Room (DownloadRoom): a download of known size claims room for the whole file before its first range,
// beside what the other running downloads still have to write, and gives it back when its
// file is whole or it ends. Short of room, it first removes the working folders that no
// manager of this run holds (left by an earlier run, or by a dropped download), oldest
// first and only as many as it needs; when even all of them would not make room, none is
// removed and it fails saying so. A write that finds the disk full (a size not known
// beforehand, or a disk something else filled) waits while the oldest of those folders
// goes, then writes on; with none left the download fails saying so.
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
    void setDownloadDestinationPath(const QString& p);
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
    // Documents/saveToDir as "segment_0.ts", "segment_1.ts", ... in list order (SegmentPlacer).
    // A missing folder or a taken name fails before the first segment is fetched; a list
    // that cannot be placed whole fails saying why, and what is not placed stays for a retry.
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
    // The user's pause: a cancel, but once the move into place has begun that goes on and
    // ends the job (false then, nothing stopped).
    bool pause();
    // Whether the move into place has begun and not ended: the file is being written into
    // its folder. Main thread.
    bool isFinishing() const;
    // Cancels and removes the working folder with what it holds (a failed or dropped
    // download gives its space back), and a segment list's "placed" folders.
    void removeWorkingFiles();

    // The working folder of a download of urlStr named fileName: under the caches folder,
    // on the file system of Documents, one per download.
    static QString workingFolderFor(const QString& urlStr, const QString& fileName);
    // Bytes free for a new file on the file system of folder, or -1 when it cannot tell.
    // Tests give a disk of their own; null restores the real reading. Any thread.
    using FreeSpaceReading = DownloadRoom::FreeSpaceReading;
    static void setFreeSpaceReading(FreeSpaceReading reading);
    // Range keys "first-last" of a size split in `chunks` parts (-1: about 1 MiB each);
    // "0-0" alone when the size is unknown.
    static QStringList splitKeys(qint64 totalBytes, int chunks, bool ranged);
    // One safe file-name component from an outside name: no separators, NUL, control
    // characters, "." or "..", cut to 255 bytes as fnd::fitName cuts; empty when nothing is left.
    static QString safeFileName(const QString& name);
    // The name a "Content-Disposition" value gives (filename* preferred), safe, or empty.
    static QString fileNameFromHeader(const QByteArray& contentDisposition);
    // The last path component of a URL, decoded and safe; "%@.unknown" without a ".".
    static QString fileNameFromUrl(const QString& urlStr);
    // The first free name in folder: name, else "stem-1.ext", "stem-2.ext", ...; a name
    // without "." is kept as it is.
    static QString adaptFileName(const QString& folder, const QString& name);
    // Documents, or its folder `sub`, where a download's file goes; an error when that is
    // outside Documents or missing (it is not made).
    static fnd::ErrorRef placementFolder(const QString& docs, const QString& sub, QString* folder);
    // An error that says why nothing can be written into folder (a read-only disk, no
    // permission), or null.
    static fnd::ErrorRef unwritableFolder(const QString& folder);
    // placementFolder, held open for the move (fnd::files::HeldFolder) where it was checked.
    static fnd::ErrorRef holdPlacementFolder(const QString& docs, const QString& sub, fnd::files::HeldFolder* held);
    // After a wait: null when the held folder is still the one its path leads to, inside
    // Documents; else an error that says, by the folder's name, that it was renamed, removed
    // or turned elsewhere while `what` waited.
    static fnd::ErrorRef heldFolderStillThere(const fnd::files::HeldFolder& held, const QString& docs,
                                              const QString& what);

signals:
    // The move into place has begun (see isFinishing()). Main thread.
    void finishing();

private:
    // What an earlier run saved of this download, checked against the probe.
    struct SavedLedger {
        qint64 total = -1;
        bool ranged = true;
        QByteArray etag, lastModified;
        QStringList done, parts;
    };
    // A move into place waits for its room until its rename or copy begins; a cancel
    // before that lets it go (it then moves nothing), a cancel after it waits for it.
    struct PlaceTurn {
        enum { Waiting, Moving, LetGo };
        std::atomic<int> state{Waiting};
        std::function<void()> began;   // on the move's thread, once it begins
        // On the move's thread: false when the move was let go.
        bool begin()
        {
            int waiting = Waiting;
            if (!state.compare_exchange_strong(waiting, Moving))
                return false;
            if (began)
                began();
            return true;
        }
    };
    // Ledger writes leave the main thread in order; the move into place takes the lock to
    // retire the ledger, so no write is under way then and none lands after.
    struct LedgerState {
        std::mutex m;
        std::atomic<quint64> generation{0};
    };
    // Where the finished file goes and what is cleared once it is there.
    struct Placement {
        QString data, name, docs, sub, ledger, work, mark;
        std::shared_ptr<LedgerState> ledgerState;
        std::shared_ptr<PlaceTurn> turn;
    };
    using StageEnd = void (RavelDownloadManager::*)(const fnd::Job&);

    void begin(fnd::JobContext& ctx);
    void stopForCancel();
    void reportProgress();
    void reportProgress(fnd::JobContext& ctx);
    // Ends the job once; the manager reports nothing after it.
    void endJob(const fnd::ErrorRef& e);
    // Runs a blocking step as a job under the download's cancel (on `runner`, the pool when
    // null); its end calls `then` on the main thread while the manager lives.
    void runStage(const QString& name, fnd::Job::Work work, StageEnd then,
                  const std::function<void(std::function<void()>)>& runner = nullptr);
    void readLedger();
    void ledgerRead(const fnd::Job& stage);
    void continueStart();
    void probe();
    void probeFinished(const net::HttpResult& r);
    bool takeProbeAnswer(const net::HttpResult& r);
    bool renewHeaders(const net::HttpHop& hop);
    void applyHop(const net::HttpHop& hop, bool final);
    void makeRoom(qint64 bytes);
    void roomMade(const fnd::Job& stage);
    // Whether the download goes on after a step: false when it was stopped meanwhile, or
    // when the step failed, which fails the download.
    bool stageSucceeded(const fnd::Job& stage);
    void outOfRoom(net::HttpClient::Id id);
    void roomFreed(const fnd::Job& stage);
    void startFromProbe();
    void startDownload();
    void downloadAvailableChunk();
    void fireKey(const QString& key);
    void fireSegment(const QString& key);
    void startPart(const QString& key, net::HttpClientRequest req, bool segment);
    void partFinished(net::HttpClient::Id id, const net::HttpResult& r);
    bool rangeChangedOnServer(const net::HttpHop& hop);
    void allPartsIn();
    void partFailed(const QString& key, const fnd::ErrorRef& e);
    void fallBackToOneStream();
    bool splitRunningPart();
    bool verifyAllPart() const;
    void combineAndMoveFile();
    // The names the finished file may take there, in turn.
    static fnd::NameList finalNames(const QString& name);
    void checkPlace();
    void placeChecked(const fnd::Job& stage);
    static fnd::ErrorRef moveFileToDocument(const Placement& p, fnd::JobContext& ctx);
    // The copy an earlier run of this download left under one of its names in `folder` (a
    // kill while it was written out): empty when there is none.
    static fnd::ErrorRef ownCopyIn(const Placement& p, const fnd::files::HeldFolder& folder,
                                   const fnd::CancelToken& token, QString* own);
    // Once the file is in place: its ledger, its mark and its working folder go.
    static void retire(const Placement& p);
    std::shared_ptr<PlaceTurn> newTurn();
    void moved(const fnd::Job& stage);
    // Runs the move into place on a thread of its own, which a stalled disk may hold.
    void runPlacing(const QString& name, fnd::Job::Work work);
    // True when the move still waited for its room: it is let go and moves nothing.
    bool letPlacingGo();
    void keepPartialRanges();
    static void endAsMoveEnded(fnd::JobContext& ctx, const fnd::Job& stage);
    void startSegments();
    void segmentsSurveyed(const fnd::Job& stage);
    void segmentFinished(net::HttpClient::Id id, const net::HttpResult& r);
    void moveAllFilesToM3U8Folder();
    SegmentPlacer segments() const;
    void failWith(const fnd::ErrorRef& e);
    // Null when Documents can take the file; an ENOSPC error when it lies on another file
    // system without room for the copy.
    fnd::ErrorRef checkDocumentsRoom(qint64 bytes) const;
    bool validatorDiffers(const net::HttpHop& hop) const;
    void saveLedger();
    void removeLedger();
    static SavedLedger loadLedger(const QString& path);
    void cancelRequests();
    void holdWorkDir(const QString& oldDestination);
    QString workDir() const;
    QString dataPath() const;
    QString ledgerPath() const;
    QString markPath() const;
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
    fnd::JobContext* ctx_ = nullptr;   // the job's, main thread only, until the job ends
    fnd::CancelToken::Registration onCancel_;
    std::shared_ptr<fnd::Job> stage_;  // the blocking step under way, if any
    bool placing_ = false;             // the move into place ends the job
    std::shared_ptr<PlaceTurn> turn_;  // that move's turn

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
    QSet<net::HttpClient::Id> full_;   // transfers paused by a full disk
    std::shared_ptr<DownloadRoom::Claim> claim_;   // the room this download has claimed
    QHash<QString, int> attempts_;
    int waitingRetries_ = 0;
    net::HttpClient::Id probeId_ = 0;
    int requestsSent_ = 0;
    int reprobes_ = 0;
    bool started_ = false, cancelled_ = false, finished_ = false, failed_ = false;
    fnd::ErrorRef error_;
    QString finalFilePath_;
    SavedLedger saved_;
    std::shared_ptr<LedgerState> ledger_ = std::make_shared<LedgerState>();
};
