#pragma once
#include "DownloadManager/SpeedCalculator.h"

#include <QString>
#include <memory>

class RavelDownloadManager;

// One row of the "Task" list's downloads: the file, its URL, the downloader now fetching
// it (a resume replaces it), its state and its texts.
class DownloadInfo {
public:
    enum State : qint64 { Paused = 0, Downloading = 1, Finished = 2 };

    DownloadInfo();
    ~DownloadInfo();

    QString fileName() const { return fileName_; }
    void setFileName(const QString& n) { fileName_ = n; }
    QString urlStr() const { return urlStr_; }
    void setUrlStr(const QString& u) { urlStr_ = u; }
    RavelDownloadManager* request() const { return request_.get(); }
    // Takes the downloader; the one it replaces is cancelled; its job reports no more.
    void setRequest(RavelDownloadManager* r);
    qint64 state() const { return state_; }
    void setState(qint64 s) { state_ = s; }
    QString myProgress() const { return myProgress_; }
    void setMyProgress(const QString& p) { myProgress_ = p; }
    QString lastTextStatus() const { return lastTextStatus_; }
    void setLastTextStatus(const QString& t) { lastTextStatus_ = t; }
    SpeedCalculator& speedCalculator() { return speedCalculator_; }
    const SpeedCalculator& speedCalculator() const { return speedCalculator_; }
    // The failure shown on the row until a resume; empty while all is well.
    QString errorText() const { return errorText_; }
    void setErrorText(const QString& t) { errorText_ = t; }
    // A pause asked while the file was being written into its folder, which it waits for.
    bool pauseWaits() const { return pauseWaits_; }
    void setPauseWaits(bool w) { pauseWaits_ = w; }

    // Size text of the speed estimate, but "" for 0.
    static QString formattedFileSize(quint64 bytes);
    QString speedInfo() const;
    // Empty without a downloader; the speed alone when the size is known, else the
    // received size and the speed.
    QString textStatus() const;

private:
    struct Deleter {
        void operator()(RavelDownloadManager* r) const;
    };
    QString fileName_;
    QString urlStr_;
    std::unique_ptr<RavelDownloadManager, Deleter> request_;
    qint64 state_ = Downloading;
    QString myProgress_ = QStringLiteral("0.00%");
    QString lastTextStatus_;
    SpeedCalculator speedCalculator_;
    QString errorText_;
    bool pauseWaits_ = false;
};

// A smaller record of the subsystem: a URL and a file name.
struct DownloadItem {
    QString urlStr;
    QString fileName;
};
