#pragma once
#include "DownloadManager/DownloadInfo.h"
#include "DownloadManager/RavelDownloadManager.h"
#include "DownloadManager/WifiShareServer.h"
#include "platform/foundation/Error.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include <QDateTime>
#include <QList>
#include <QVariantMap>
#include <memory>

namespace ui {
class BarButtonItem;
}

// The "Task" tab: downloads, Wi-Fi uploads, the Wi-Fi server's address and cloud uploads,
// in four sections. Made once at launch; every transfer reaches it by notification.
class DownloadViewController : public ui::ViewController,
                               public ui::TableViewDataSource,
                               public ui::TableViewDelegate {
    Q_OBJECT
public:
    // A Wi-Fi upload row: the latest "FILE_UPLOAD" report of one file.
    struct WifiUploadRow {
        QString filePath;
        qint64 upload = 0;
        qint64 length = 0;
        SpeedCalculator speedCalculator;
        QString done;   // "", "NO" or "YES"
        QString error;  // why the file was not stored; the row has ended
        QDateTime lastSample;
    };
    // A cloud upload row: the upload's job and its progress.
    struct CloudUploadRow {
        std::shared_ptr<fnd::Job> job;
        QString localFile;
        SpeedCalculator speedCalculator;
        bool isDone = false;
        QDateTime lastSample;
    };

    static DownloadViewController* initWithTitle(const QString& title);
    ~DownloadViewController() override;
    void loadView() override;

    // Transfer requests (notification handlers).
    void requestStartSingleDownloading(const QVariantMap& userInfo);
    void requestStartGroupDownloading(const QVariantMap& userInfo);
    void requestCloudUpload(const QVariant& object);
    void requestWIFISharing();
    // Any thread: hands the report to the main thread.
    void uploadProgress(const QVariantMap& userInfo);
    void addFileProgress(const QVariantMap& report);

    // Buttons.
    void buyButtonTapped(int row);
    void cancelUpload(int row);
    void clearHistory();
    void enableDisableWIFI();
    void enableServer();
    void disableServer();

    void setUpBadgeValue();
    // Whether a download, a Wi-Fi upload or a cloud upload is under way; the idle
    // inhibitor is held exactly while one is.
    bool transfersRunning() const;
    void updateIdleHold();
    void setProgressStatus(RavelDownloadManager* request, const fnd::JobProgress& progress);
    std::shared_ptr<DownloadInfo> downloadInfoFromRavelDownloadManager(RavelDownloadManager* request) const;
    void resumeDownloading(const std::shared_ptr<DownloadInfo>& info);

    bool urlIsBeingDownload(const QString& url) const;
    bool promtDuplicateDownload(const QString& url);
    void startDownloading_withFileName_withOriginTitle(const QString& url, const QString& fileName, const QString& title);
    void startDownloading_toDir_withFileName(const QString& url, const QString& dir, const QString& fileName);

    static QString preprocessTitle(const QString& text);
    static QString fileNameFromUrl_withTitle(const QString& url, const QString& title);
    static QString adaptFileName(const QString& name);
    static QString generateFolderName(const QDateTime& now = QDateTime::currentDateTime());
    // File names of the downloads in state 1.
    static QStringList fetchingList();

    // Kept with the class for callers to come: whether a text begins with the name of a
    // running download; cancel every download; sizes of the list.
    static bool isDownloading(const QString& text);
    void stopDownloadGroup();
    bool isFinishDownloadGroup() const;
    qint64 downloadGroupTotalBytes() const;
    static QString generateFileName(const QDateTime& now = QDateTime::currentDateTime());

    // A download's job reports.
    void downloadProgressed(RavelDownloadManager* request, const fnd::JobProgress& progress);
    void downloadEnded(RavelDownloadManager* request, const fnd::Job& job);

    // Table.
    int numberOfSectionsInTableView(ui::TableView*) override { return 4; }
    int tableView_numberOfRowsInSection(ui::TableView* tableView, int section) override;
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;
    double tableView_heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override { return 80; }
    void tableView_didSelectRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;

    // State, for the screen's readers.
    ui::TableView* myTableView() const { return myTableView_; }
    const QList<std::shared_ptr<DownloadInfo>>& fetchGroup() const { return fetchGroup_; }
    const QList<std::shared_ptr<WifiUploadRow>>& lsFileUpload() const { return lsFileUpload_; }
    const QList<std::shared_ptr<CloudUploadRow>>& lsFileCloudUpload() const { return lsFileCloudUpload_; }
    bool enableWIFI() const { return enableWIFI_; }
    QString serverURL() const { return serverURL_; }
    QString serverError() const { return serverError_; }
    ui::BarButtonItem* wifiButton() const { return wifiButton_; }
    ui::BarButtonItem* clearButton() const { return clearButton_; }
    int reloadCount() const { return reloadCount_; }
    // The Wi-Fi server behind the switch (none: the switch only flips).
    void setWifiServer(std::unique_ptr<WifiShareServer> server);
    WifiShareServer* wifiServer() const { return server_.get(); }
    // The instance made at launch, or null.
    static DownloadViewController* shared();

    // How often the table is redrawn while transfers run, and the least time between two
    // speed samples of one row.
    static constexpr int kReloadMs = 250;
    static constexpr int kSampleMs = 250;

private:
    explicit DownloadViewController(QObject* parent = nullptr);
    void reloadNow();
    void scheduleReload();
    void playCompleteSound();
    void playErrorSound();
    void startDownload(const QString& url, const QString& name, const QString& dir);
    RavelDownloadManager* makeDownloader(const QString& url, const QString& destinationPath, const QString& dir);
    ViewController* tabOwner();

    ui::TableView* myTableView_ = nullptr;
    QList<std::shared_ptr<DownloadInfo>> fetchGroup_;
    QList<std::shared_ptr<WifiUploadRow>> lsFileUpload_;
    QList<std::shared_ptr<CloudUploadRow>> lsFileCloudUpload_;
    bool enableWIFI_ = false;
    QString serverURL_;
    QString serverError_;
    std::unique_ptr<WifiShareServer> server_;
    ui::BarButtonItem* wifiButton_ = nullptr;
    ui::BarButtonItem* clearButton_ = nullptr;
    bool reloadPending_ = false;
    int reloadCount_ = 0;
};
