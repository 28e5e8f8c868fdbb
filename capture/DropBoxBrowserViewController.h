// DropBoxBrowserViewController is the web browser screen that records the page it shows.
#pragma once
#include "capture/DropBoxFileBrowserViewController.h"
#include "capture/DropBoxViewBookmarkDelegate.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Popover.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WebView.h"

#include <QPointer>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <memory>

class DropBoxFileBrowserViewController;
class DropBoxAutoCompleteViewController;
class PageRecording;
class QTimer;
namespace ui {
class Button;
class Popover;
class Toolbar;
}

// The in-app web browser behind "Record Web Screen": loads http(s) pages only, keeps the
// history, finds media and file links for download, and records what the page shows,
// with the microphone's sound, into Documents. Main thread only.
class DropBoxBrowserViewController : public ui::ViewController,
                                     public ui::WebViewDelegate,
                                     public ui::TextFieldDelegate,
                                     public ui::SearchBarDelegate,
                                     public ui::AlertViewDelegate,
                                     public ui::ActionSheetDelegate,
                                     public DropBoxViewBookmarkDelegate {
    Q_OBJECT
public:
    static DropBoxBrowserViewController* initWithURL(const QUrl& url);
    ~DropBoxBrowserViewController() override;

    // Seams: the web view the screen makes, and the device's offset from UTC in seconds.
    using WebViewFactory = std::function<ui::WebView*(QWidget* parent)>;
    static void setWebViewFactory(WebViewFactory f);
    using OffsetProvider = std::function<int()>;
    static void setUtcOffsetProvider(OffsetProvider f);
    static bool isGateClosed(int utcOffsetSeconds);
    bool isGateClosed() const;

    static inline const QString kStartPage = QStringLiteral("https://www.google.com/");
    // Only http and https load in the main frame (typed, bookmarked, from history, linked).
    static bool isAllowedURL(const QUrl& url);

    QUrl startURL() const { return url_; }
    void setURL(const QUrl& url);
    QUrl url() const;   // from the address field
    void loadURL(const QUrl& url);
    void openThisURL(const QUrl& url) override;

    // Bar actions.
    void showSearchBar();
    void goBack();
    void goForward();
    void showHistory();
    void startStopRecord();
    void enableDisableSound();
    void actionButton();
    void reloadOrStop();
    void updateLoadingStatus();

    // Detection.
    void detectFile();
    void detectWebPage();
    void offerPlayingMedia(const QString& candidate);
    void longPressAtPagePoint(const QPoint& viewPoint);
    void showActionSheetWithTitle(const QString& title);
    void showDownloadAll(const QVariantList& list);

    // Recording.
    bool isRecording() const;
    bool isDisabledSound() const { return isDisabledSound_; }
    QString recordingPath() const;
    // Told when a recording's file is final (path, with sound or not); tests hook here.
    std::function<void(const QString& path, bool withSound)> onRecordSaved;
    int framesQueuedMax() const;
    // Told of each picture a recording takes: its 1/32 s slot and how far the capture
    // moment was from the slot's start (ns, negative when a little early).
    std::function<void(qint64 slot, qint64 offsetNs)> onFrameCaptured;
    int framesDropped() const;
    // Of the last finished recording: how long it ran on its own clock (from the first
    // snapshot to the one taken at the stop), and how many pictures went to the writer.
    double recordedSeconds() const;
    int framesRecorded() const;

    ui::WebView* webView() const { return webView_; }
    ui::TextField* locationField() const { return locationField_; }
    ui::Toolbar* toolBar() const { return toolBar_; }
    ui::Button* stopReloadButton() const { return stopReloadButton_; }
    ui::SearchBar* searchBar() const { return mySearchBar_; }
    ui::ProgressView* webProgress() const { return webProgress_; }
    QList<ui::BarButtonItem*> lsButtonItems() const { return lsButtonItems_; }
    ui::BarButtonItem* actionButtonItem() const { return actionButtonItem_; }
    ui::BarButtonItem* recordButtonItem() const { return recordButtonItem_; }
    ui::BarButtonItem* soundButtonItem() const { return soundButtonItem_; }
    ui::BarButtonItem* backButtonItem() const { return backButtonItem_; }
    ui::BarButtonItem* forwardButtonItem() const { return forwardButtonItem_; }
    QString actionBadge() const { return actionButtonItem_ ? actionButtonItem_->badgeValue() : QString(); }
    DropBoxFileBrowserViewController* downloadAll() const { return downloadAll_; }
    QString currentPlayingMusicUrl() const { return currentPlayingMusicUrl_; }
    QUrl currentRequest() const { return currentRequest_; }
    ui::ActionSheet* longPressActionSheet() const { return longPressActionSheet_; }
    ui::Popover* popover() const { return popover_; }
    ui::Popover* downloadPopover() const { return downloadPopover_; }

    void loadView() override;
    void viewWillAppear(bool animated) override;

    // Web view.
    bool webView_shouldStartLoadWithRequest(ui::WebView*, const QUrl& url) override;
    void webViewDidStartLoad(ui::WebView*) override;
    void webViewDidFinishLoad(ui::WebView*) override;
    void webView_didFailLoadWithError(ui::WebView*, int code, const QString& description) override;
    void webView_progressChanged(ui::WebView*, double progress) override;
    void webView_longPressAtPoint(ui::WebView*, const QPoint& p) override;
    void webView_downloadRequested(ui::WebView*, const QUrl& url) override;
    // Address field and search.
    bool textFieldShouldReturn(ui::TextField*) override;
    void textFieldDidBeginEditing(ui::TextField*) override;
    void textFieldDidEndEditing(ui::TextField*) override;
    void searchBarSearchButtonClicked(ui::SearchBar*) override;
    void searchBarCancelButtonClicked(ui::SearchBar*) override;
    void searchBarTextDidBeginEditing(ui::SearchBar*) override;
    void searchBarTextDidEndEditing(ui::SearchBar*) override;
    void alertView_clickedButtonAtIndex(ui::AlertView*, int) override;

    // The right-hand items for the view's width and the gate (rebuilt after a resize).
    void buildNavigationBar();

private:
    explicit DropBoxBrowserViewController(QObject* parent = nullptr);
    void setLocationText(const QString& text);
    void endSearch();
    bool isPageShown(int generation) const;
    void offerAddress(const QUrl& address, const QPoint* at);
    // The user is typing an address or a search: nothing comes up over the field.
    bool isTyping() const;
    void offerHeldAddress();
    void showAddressOfPage(const QString& text);
    void showSavedAlert();
    void setRecordingLocks(bool on);

    QUrl url_;
    ui::WebView* webView_ = nullptr;
    ui::ProgressView* webProgress_ = nullptr;
    ui::Toolbar* toolBar_ = nullptr;
    ui::TextField* locationField_ = nullptr;
    ui::Button* stopReloadButton_ = nullptr;
    QList<ui::BarButtonItem*> allButtons_, locationButtons_;   // the toolbar's items: the address field
    ui::SearchBar* mySearchBar_ = nullptr;
    ui::BarButtonItem *searchButtonItem_ = nullptr, *backButtonItem_ = nullptr, *forwardButtonItem_ = nullptr,
                      *historyButtonItem_ = nullptr, *recordButtonItem_ = nullptr, *soundButtonItem_ = nullptr,
                      *actionButtonItem_ = nullptr;
    QList<ui::BarButtonItem*> lsButtonItems_;
    QUrl currentRequest_;
    bool lockUpdateLocation_ = false;
    QPointer<ui::Popover> popover_;
    QPointer<ui::Popover> downloadPopover_;
    QTimer* detectFileTimer_ = nullptr;
    QPointer<DropBoxFileBrowserViewController> downloadAll_;
    QString currentPlayingMusicUrl_;
    QUrl urlToHandle_;
    QPointer<ui::ActionSheet> longPressActionSheet_;
    // A file the user asked for that came while they typed: offered once the typing ends,
    // dropped when they load another address.
    QUrl heldOffer_;
    QPointer<ui::AlertView> downloadAlert_;
    bool scanRunning_ = false;
    // Counts the main-frame loads started: a page's answer that comes after the next load
    // started is not the shown page's.
    int pageGeneration_ = 0;

    // Recording: the last one is kept for what it tells after its end.
    bool isDisabledSound_ = false;
    std::unique_ptr<PageRecording> recording_;
};
