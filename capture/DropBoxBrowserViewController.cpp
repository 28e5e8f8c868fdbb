#include "capture/DropBoxBrowserViewController.h"

#include "audio/SoundRecorder.h"
#include "capture/DropBoxBrowserFrameQueue.h"
#include "capture/DropBoxBrowserHistory.h"
#include "capture/DropBoxFileBrowserViewController.h"
#include "capture/DropBoxHistoryViewController.h"
#include "capture/DropBoxLinkParser.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/Resources.h"
#include "platform/media/Asset.h"
#include "platform/media/Composition.h"
#include "platform/media/ExportSession.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Control.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Popover.h"
#include "platform/ui/TabBarController.h"
#include "shell/DeviceDetector.h"
#include "video-maker/ScreenMovieMaker.h"

#include <QDateTime>
#include <QEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimeZone>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <utility>

namespace {

DropBoxBrowserViewController::WebViewFactory gWebViewFactory;
DropBoxBrowserViewController::OffsetProvider gOffsetProvider;

// Requests to these never load (advertising networks).
const QStringList kAdDomains = {QStringLiteral("doubleclick.net"), QStringLiteral("googlesyndication.com")};
const QString kSearchTemplate = QStringLiteral("https://www.google.com/search?q=%1&gws_rd=ssl");
// A redirector whose addresses are not the media itself.
const QString kRedirectorFragment = QStringLiteral("googlevideo.com/videoplayback?redirect");

const QString kImages = QStringLiteral("DropBoxBrowser.bundle/images/");

// One tick counter for the whole program: the record button's blink phase goes on from
// where the last recording left it.
qint64 gBlinkCounter = 0;

constexpr size_t kQueueLimit = 16;   // frames waiting for the writer

QImage image(const QString& name)
{
    return fnd::resourceImage(kImages + name);
}

QString pageScript()
{
    QFile f(QStringLiteral(":/DropBoxBrowser.bundle/images/JSTools.js"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool isHttp(const QUrl& u)
{
    return (u.scheme() == "http" || u.scheme() == "https") && !u.host().isEmpty();
}

} // namespace

class PageRecording {
public:
    PageRecording(std::unique_ptr<ScreenMovieMaker> maker) : maker_(std::move(maker)), queue_("Process Queue") {}

    void push(QImage frame, double seconds) { frames_.push(std::move(frame), seconds); }

    // The feeder: frames to the writer until stop() and the queue is drained, then the
    // writer is finished on this thread; it posts `done` to the main queue.
    void startFeeder(std::function<void(fnd::ErrorRef)> done)
    {
        queue_.async([this, done = std::move(done)] {
            while (auto f = frames_.pop()) {
                const qint64 us = qint64(f->seconds * 1'000'000.0);
                maker_->addImage_duration(f->image, media::Time(us, 1'000'000));
                ++written_;
            }
            maker_->finishAddingImage_tail(tailUs_ < 0 ? media::Time::invalid() : media::Time(tailUs_, 1'000'000),
                                           done);
        });
    }
    // tailNs: how long the last picture stays on after its stamp (its slot when negative).
    void stop(qint64 tailNs = -1)
    {
        tailUs_ = tailNs < 0 ? -1 : tailNs / 1000;   // read by the feeder after the queue's lock
        frames_.close();
    }
    size_t maxQueued() const { return frames_.maxQueued(); }
    size_t dropped() const { return frames_.dropped(); }
    int written() const { return written_; }

private:
    std::atomic_int written_{0};
    qint64 tailUs_ = -1;
    std::unique_ptr<ScreenMovieMaker> maker_;
    DropBoxBrowserFrameQueue frames_{kQueueLimit};
    fnd::SerialQueue queue_;   // last: its destructor drains the feeder before the rest goes
};

DropBoxBrowserViewController::DropBoxBrowserViewController(QObject* parent) : ui::ViewController(parent) {}

DropBoxBrowserViewController::~DropBoxBrowserViewController()
{
    stopOnCancel_.reset();
    // A recording still being written ends on its own thread and goes with its end: the
    // window never waits for the encoder's tail and trailer.
    if (recording_) {
        recording_->stop();
        *recordingKeeper_ = std::move(recording_);
    }
    if (recordingContext_)
        recordingContext_->finish(fnd::makeError(media::ErrorDomain, media::ErrorOperationCancelled,
                                                 QStringLiteral("The browser closed during the recording")));
}

DropBoxBrowserViewController* DropBoxBrowserViewController::initWithURL(const QUrl& url)
{
    auto* vc = new DropBoxBrowserViewController;
    vc->setURL(url);
    vc->setTitle(fnd::L("Record Web Screen"));
    return vc;
}

void DropBoxBrowserViewController::setWebViewFactory(WebViewFactory f)
{
    gWebViewFactory = std::move(f);
}

void DropBoxBrowserViewController::setUtcOffsetProvider(OffsetProvider f)
{
    gOffsetProvider = std::move(f);
}

bool DropBoxBrowserViewController::isGateClosed(int s)
{
    return s >= -32399 && s <= -25200;
}

bool DropBoxBrowserViewController::isGateClosed() const
{
    const int s = gOffsetProvider ? gOffsetProvider() : QDateTime::currentDateTime().offsetFromUtc();
    return isGateClosed(s);
}

bool DropBoxBrowserViewController::isAllowedURL(const QUrl& url)
{
    return url.isValid() && isHttp(url);
}

void DropBoxBrowserViewController::setURL(const QUrl& url)
{
    if (url.toString().isEmpty())
        return;
    QUrl u = url;
    if (u.scheme().isEmpty())
        u = QUrl(QStringLiteral("http://") + url.toString());
    url_ = u;
}

QUrl DropBoxBrowserViewController::url() const
{
    const QString text = locationField_ ? locationField_->text().trimmed() : QString();
    if (text.isEmpty())
        return {};
    const QUrl u(text);
    return u.scheme().isEmpty() ? QUrl(QStringLiteral("http://") + text) : u;
}

void DropBoxBrowserViewController::loadURL(const QUrl& url)
{
    if (!webView_) {
        setURL(url);
        return;
    }
    if (url.isEmpty() || !url.isValid())
        return;
    setLocationText(url.toString());
    webView_->loadRequest(url);
}

void DropBoxBrowserViewController::openThisURL(const QUrl& url)
{
    loadURL(url);
    if (popover_)
        popover_->dismissPopoverAnimated(true);
}

void DropBoxBrowserViewController::setLocationText(const QString& text)
{
    if (locationField_ && !text.isEmpty())
        locationField_->setText(text);
}

// ---- view ----

void DropBoxBrowserViewController::loadView()
{
    ui::ViewController::loadView();
    ui::View* root = view();

    webView_ = gWebViewFactory ? gWebViewFactory(root) : new ui::WebView(root);
    webView_->setParent(root);
    webView_->setGeometry(0, 0, root->width(), std::max(0, root->height() - 40));
    webView_->setDelegate(this);
    webView_->setDocumentScript(pageScript());

    webProgress_ = new ui::ProgressView(root);
    webProgress_->setGeometry(0, webView_->y(), root->width(), 10);

    auto* detectPage = new QTimer(this);
    connect(detectPage, &QTimer::timeout, this, &DropBoxBrowserViewController::detectWebPage);
    detectPage->start(1000);

    // The start page is the one the browser was made with (the home menu's choice).
    const QUrl start = url_.isEmpty() ? QUrl(kStartPage) : url_;
    webView_->loadRequest(start);
    auto* status = new QTimer(this);
    connect(status, &QTimer::timeout, this, &DropBoxBrowserViewController::updateLoadingStatus);
    status->start(100);
    detectFileTimer_ = new QTimer(this);
    connect(detectFileTimer_, &QTimer::timeout, this, &DropBoxBrowserViewController::detectFile);
    detectFileTimer_->start(3000);

    toolBar_ = new ui::Toolbar(root);
    toolBar_->setGeometry(0, root->height() - 44, root->width(), 44);
    locationField_ = new ui::TextField;
    locationField_->setGeometry(37, 7, std::max(0, root->width() - 37), 31);
    locationField_->setTextColor(QColor::fromRgbF(0.4, 0.4, 0.4));
    locationField_->setBorderStyle(ui::TextBorderStyle::RoundedRect);
    locationField_->setFont(QFont(QStringLiteral("Helvetica"), 15));
    locationField_->setClearButtonMode(ui::ClearButtonMode::WhileEditing);
    locationField_->setDelegate(this);
    locationField_->setAccessibleName(QStringLiteral("Address"));
    locationField_->setText(start.toString());
    auto* fieldItem = ui::BarButtonItem::initWithCustomView(locationField_);
    allButtons_ = {fieldItem};
    locationButtons_ = {fieldItem};
    toolBar_->setItems(allButtons_);
    // The field's right view: stop while loading, reload otherwise; hidden while editing.
    stopReloadButton_ = ui::Button::buttonWithType(ui::ButtonType::Custom);
    stopReloadButton_->setParent(locationField_);
    stopReloadButton_->resize(26, 30);
    stopReloadButton_->setImage_forState(image("AddressViewReload.png"), ui::StateNormal);
    stopReloadButton_->setImage_forState(image("AddressViewReload.png"), ui::StateHighlighted);
    stopReloadButton_->addTarget_action_forControlEvents(this, [this](ui::Control*) { reloadOrStop(); },
                                                         ui::TouchUpInside);
    placeStopReloadButton();
    // The bar lays the field out again as its items change: the button keeps to the right edge.
    locationField_->installEventFilter(this);

    buildNavigationBar();
    navigationItem()->setTitle(QString());
    updateLoadingStatus();
}

void DropBoxBrowserViewController::buildNavigationBar()
{
    mySearchBar_ = new ui::SearchBar;
    mySearchBar_->resize(DeviceDetector::isIpad() ? 320 : 80, 44);
    mySearchBar_->setPlaceholder(QStringLiteral("Search"));
    mySearchBar_->setDelegate(this);

    auto item = [this](const QString& img, std::function<void()> fn) {
        return ui::BarButtonItem::initWithImage_style_target_action(image(img), ui::BarButtonItemStyle::Plain, this,
                                                                   [fn](ui::BarButtonItem*) { fn(); });
    };
    searchButtonItem_ = item("708-search-toolbar", [this] { showSearchBar(); });
    backButtonItem_ = item("browserBack.png", [this] { goBack(); });
    forwardButtonItem_ = item("browserForward.png", [this] { goForward(); });
    historyButtonItem_ = item("728-clock-toolbar", [this] { showHistory(); });
    recordButtonItem_ = item("733-video-camera-toolbar", [this] { startStopRecord(); });
    soundButtonItem_ = item("774-sound-3-toolbar", [this] { enableDisableSound(); });
    const QString badge = actionBadge();   // a bar rebuilt keeps the last count
    actionButtonItem_ = item("done", [this] { actionButton(); });
    actionButtonItem_->setTintColor(QColor::fromRgbF(0, 122 / 255.0, 1, 1));
    actionButtonItem_->setEnabled(false);
    actionButtonItem_->setBadgePadding(10);
    actionButtonItem_->setBadgeValue(badge);

    auto flex = [this] {
        return ui::BarButtonItem::initWithBarButtonSystemItem_target_action(ui::BarButtonSystemItem::FlexibleSpace,
                                                                            this, {});
    };
    if (isGateClosed()) {
        lsButtonItems_ = {recordButtonItem_, soundButtonItem_, flex(),           historyButtonItem_, flex(),
                          forwardButtonItem_, backButtonItem_, flex(), searchButtonItem_};
    } else if (view()->width() > 320) {
        lsButtonItems_ = {recordButtonItem_, soundButtonItem_, actionButtonItem_, historyButtonItem_,
                          forwardButtonItem_, backButtonItem_,  searchButtonItem_};
    } else {
        lsButtonItems_ = {recordButtonItem_, soundButtonItem_, actionButtonItem_, forwardButtonItem_,
                          backButtonItem_,   searchButtonItem_};
    }
    navigationItem()->setRightBarButtonItems(lsButtonItems_);
}

void DropBoxBrowserViewController::viewWillAppear(bool)
{
    updateLoadingStatus();
}

// ---- address and search ----

bool DropBoxBrowserViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == locationField_ && event->type() == QEvent::Resize)
        placeStopReloadButton();
    return ui::ViewController::eventFilter(watched, event);
}

void DropBoxBrowserViewController::placeStopReloadButton()
{
    stopReloadButton_->move(std::max(0, locationField_->width() - stopReloadButton_->width()),
                            (locationField_->height() - stopReloadButton_->height()) / 2);
    stopReloadButton_->raise();
}

// A phone gives the field the bar's whole width while editing and after; a tablet keeps
// the field as it is and only puts the bar's items back when editing ends.
void DropBoxBrowserViewController::textFieldDidBeginEditing(ui::TextField* field)
{
    if (field != locationField_)
        return;
    stopReloadButton_->setHidden(true);
    if (!DeviceDetector::isIpad()) {
        toolBar_->setItems_animated(locationButtons_, true);
        locationField_->setGeometry(37, 7, 320, 31);
    }
}

void DropBoxBrowserViewController::textFieldDidEndEditing(ui::TextField* field)
{
    if (field != locationField_)
        return;
    toolBar_->setItems_animated(allButtons_, true);
    if (!DeviceDetector::isIpad())
        locationField_->setGeometry(37, 7, 320, 31);
    placeStopReloadButton();
    stopReloadButton_->setHidden(false);
}

bool DropBoxBrowserViewController::textFieldShouldReturn(ui::TextField* field)
{
    const QString text = field->text().trimmed();
    QUrl u(text);
    if (u.scheme().isEmpty())
        u = QUrl(QStringLiteral("http://") + text);
    loadURL(u);
    field->resignFirstResponder();
    return true;
}

void DropBoxBrowserViewController::showSearchBar()
{
    navigationItem()->setTitleView(mySearchBar_);
    navigationItem()->setRightBarButtonItems({});
    mySearchBar_->textField()->becomeFirstResponder();
}

void DropBoxBrowserViewController::searchBarTextDidBeginEditing(ui::SearchBar* bar)
{
    bar->setShowsCancelButton_animated(true, true);
}

void DropBoxBrowserViewController::searchBarSearchButtonClicked(ui::SearchBar* bar)
{
    const QString q = QString::fromLatin1(QUrl::toPercentEncoding(bar->text()));
    loadURL(QUrl(kSearchTemplate.arg(q)));
    searchBarCancelButtonClicked(bar);
}

void DropBoxBrowserViewController::searchBarCancelButtonClicked(ui::SearchBar* bar)
{
    bar->textField()->resignFirstResponder();
    endSearch();
}

// The keyboard goes when the focus leaves the search field for anything else (a click
// into the page): the bar's buttons come back. The window losing the focus leaves it.
void DropBoxBrowserViewController::searchBarTextDidEndEditing(ui::SearchBar* bar)
{
    const QWidget* edit = bar->textField()->lineEdit();
    if (edit->window()->focusWidget() == edit && !edit->window()->isActiveWindow())
        return;
    endSearch();
}

void DropBoxBrowserViewController::endSearch()
{
    if (navigationItem()->titleView() != mySearchBar_)
        return;
    navigationItem()->setRightBarButtonItems(lsButtonItems_);
    navigationItem()->setTitleView(nullptr);
}

// ---- loading ----

void DropBoxBrowserViewController::updateLoadingStatus()
{
    if (!webView_)
        return;
    stopReloadButton_->setImage_forState(image(webView_->isLoading() ? "AddressViewStop.png" : "AddressViewReload.png"),
                                         ui::StateNormal);
    backButtonItem_->setEnabled(!isRecording_ && webView_->canGoBack());
    forwardButtonItem_->setEnabled(!isRecording_ && webView_->canGoForward());
}

void DropBoxBrowserViewController::reloadOrStop()
{
    if (webView_->isLoading())
        webView_->stopLoading();
    else
        webView_->reload();
}

void DropBoxBrowserViewController::goBack()
{
    webView_->goBack();
    setLocationText(webView_->url().toString());
}

void DropBoxBrowserViewController::goForward()
{
    webView_->goForward();
    setLocationText(webView_->url().toString());
}

bool DropBoxBrowserViewController::webView_shouldStartLoadWithRequest(ui::WebView*, const QUrl& url)
{
    const QString abs = url.toString();
    if (abs == "about:blank")
        return false;
    for (const QString& d : kAdDomains)
        if (url.host() == d || url.host().endsWith("." + d))
            return false;
    return isAllowedURL(url);
}

void DropBoxBrowserViewController::webViewDidStartLoad(ui::WebView* wv)
{
    if (!lockUpdateLocation_)
        setLocationText(wv->url().toString());
    lockUpdateLocation_ = false;
    // A new page: what played on the old one is not offered for it.
    currentPlayingMusicUrl_.clear();
    ++pageGeneration_;
}

void DropBoxBrowserViewController::webViewDidFinishLoad(ui::WebView* wv)
{
    lockUpdateLocation_ = true;
    const QUrl u = wv->url();
    setLocationText(u.toString());
    if (u != currentRequest_) {
        currentRequest_ = u;
        const QString title = wv->title();
        // The engine names an untitled page after its address; that is no title.
        if (title != u.toString() && title != u.toString(QUrl::RemoveScheme).mid(2))
            DropBoxBrowserHistory::add({{"title", title}, {"url", u.toString()}});
    }
}

void DropBoxBrowserViewController::webView_didFailLoadWithError(ui::WebView* wv, int code, const QString& description)
{
    if (code != ui::WebView::kCancelled) {
        auto* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
            fnd::L("Error"), description, nullptr, fnd::L("OK"), {});
        alert->show();
    }
    setLocationText(wv->url().toString());
}

void DropBoxBrowserViewController::webView_progressChanged(ui::WebView*, double progress)
{
    webProgress_->setProgress(float(progress));
    webProgress_->setHidden(progress >= 1.0);
}

void DropBoxBrowserViewController::showHistory()
{
    auto* history = new DropBoxHistoryViewController;
    history->setDelegate(this);
    popover_ = ui::Popover::initWithContentViewController(history);
    popover_->setPopoverContentSize_animated(QSize(320, view()->height() * 2 / 3), false);
    popover_->presentPopoverFromBarButtonItem_permittedArrowDirections_animated(historyButtonItem_, 0xf, true);
}

// ---- detection ----

// While a new page loads, the old one may still be in the view with its media: it is not
// looked at, and what it answered before is dropped. The screen stays alive after Back, so a
// reply that arrives once it is gone must not open its list over another screen.
bool DropBoxBrowserViewController::isPageShown(int generation) const
{
    return webView_ && isVisible() && !webView_->isLoading() && generation == pageGeneration_;
}

void DropBoxBrowserViewController::detectFile()
{
    if (isGateClosed() || scanRunning_ || !isPageShown(pageGeneration_))
        return;
    if (downloadAll_ && downloadPopover_ && downloadPopover_->isPopoverVisible())
        return;
    scanRunning_ = true;
    QPointer<DropBoxBrowserViewController> self(this);
    webView_->evaluateJavaScript(QStringLiteral("[document.body ? document.body.innerHTML : '', document.title]"),
                                 [self, page = pageGeneration_](const QVariant& v) {
                                     if (!self)
                                         return;
                                     self->scanRunning_ = false;
                                     if (!self->isPageShown(page))
                                         return;
                                     const QVariantList r = v.toList();
                                     QVariantList found = DropBoxLinkParser::sharedInstance().getListFiles_baseURL(
                                         r.value(0).toString(), self->currentRequest_.toString());
                                     if (!self->currentPlayingMusicUrl_.isEmpty())
                                         found << QVariantMap{{"urlStr", self->currentPlayingMusicUrl_},
                                                              {"fileName", r.value(1).toString()}};
                                     self->actionButtonItem_->setBadgeValue(QString::number(found.size()));
                                     self->actionButtonItem_->setEnabled(!found.isEmpty());
                                     const QVariantList old = self->downloadAll_ ? self->downloadAll_->listFiles()
                                                                                 : QVariantList();
                                     bool changed = old.size() != found.size();
                                     for (int i = 0; !changed && i < found.size(); ++i)
                                         changed = old[i].toMap().value("urlStr") != found[i].toMap().value("urlStr");
                                     if (changed && !found.isEmpty())
                                         self->showDownloadAll(found);
                                 });
}

void DropBoxBrowserViewController::showDownloadAll(const QVariantList& list)
{
    if (list.isEmpty() || (longPressActionSheet_ && longPressActionSheet_->isVisible()))
        return;
    if (downloadPopover_)
        downloadPopover_->dismissPopoverAnimated(false);
    downloadAll_ = DropBoxFileBrowserViewController::initWithList(list);
    // Kept after its popover closes, so the action button can reopen it.
    downloadAll_->setParent(this);
    actionButton();
}

void DropBoxBrowserViewController::actionButton()
{
    if (!downloadAll_)
        return;
    auto* nav = new ui::NavigationController(downloadAll_.data());
    downloadPopover_ = ui::Popover::initWithContentViewController(nav);
    downloadAll_->setPopover(downloadPopover_);
    downloadPopover_->setPopoverContentSize_animated(QSize(320, view()->height() * 2 / 3), false);
    if (view()->window())
        downloadPopover_->presentPopoverFromBarButtonItem_permittedArrowDirections_animated(actionButtonItem_, 0xf,
                                                                                           true);
}

void DropBoxBrowserViewController::detectWebPage()
{
    if (isGateClosed() || !isPageShown(pageGeneration_))
        return;
    QPointer<DropBoxBrowserViewController> self(this);
    webView_->probePlayingMedia([self, page = pageGeneration_](const QStringList& sources) {
        if (self && self->isPageShown(page) && !sources.isEmpty())
            self->offerPlayingMedia(sources.first());
    });
}

void DropBoxBrowserViewController::offerPlayingMedia(const QString& candidate)
{
    if (isGateClosed())
        return;
    if (candidate.contains("get_video") || candidate.contains(kRedirectorFragment) || !candidate.startsWith("http")
        || candidate == currentPlayingMusicUrl_ || !isHttp(QUrl(candidate)))
        return;
    currentPlayingMusicUrl_ = candidate;
    if (longPressActionSheet_ && longPressActionSheet_->isVisible())
        return;
    offerAddress(QUrl(candidate), nullptr);
}

void DropBoxBrowserViewController::showActionSheetWithTitle(const QString& title)
{
    if (longPressActionSheet_ && longPressActionSheet_->isVisible())
        return;
    offerAddress(QUrl(title), nullptr);
}

// The sheet posts the address in its own title, whatever is offered after it.
void DropBoxBrowserViewController::offerAddress(const QUrl& address, const QPoint* at)
{
    Q_UNUSED(at);
    urlToHandle_ = address;
    auto* sheet = ui::ActionSheet::initWithTitle_delegate_cancelButtonTitle_destructiveButtonTitle_otherButtonTitles(
        address.toString(), nullptr, QString(), QString(), {fnd::L("Download")});
    if (!DeviceDetector::isIpad())
        sheet->setCancelButtonIndex(sheet->addButtonWithTitle(fnd::L("Cancel")));
    longPressActionSheet_ = sheet;
    QPointer<DropBoxBrowserViewController> self(this);
    sheet->setDismissHandler([self, address](ui::ActionSheet*, int index) {
        if (!self || index != 0 || !self->webView_)
            return;
        self->webView_->evaluateJavaScript(QStringLiteral("document.title"), [address](const QVariant& t) {
            fnd::NotificationCenter::defaultCenter().post(
                "SINGLE_FILE_EVENT", {}, {{"fileName", t.toString()}, {"urlStr", address.toString(QUrl::FullyEncoded)}});
        });
    });
    QWidget* host = view()->parentWidget() ? view()->parentWidget() : view();
    sheet->showInView(host);
}

void DropBoxBrowserViewController::webView_longPressAtPoint(ui::WebView*, const QPoint& p)
{
    longPressAtPagePoint(p);
}

void DropBoxBrowserViewController::longPressAtPagePoint(const QPoint& p)
{
    if (isGateClosed() || !webView_)
        return;
    const QString script = pageScript();
    if (script.isEmpty())
        return;
    const int viewWidth = std::max(1, webView_->width());
    // The page script is defined again before each query and answers in one go.
    const QString query = script + QStringLiteral(
        "\n(function(x,y,vw){var r=window.innerWidth/vw; x=Math.floor(x*r); y=Math.floor(y*r);"
        "return [MyAppGetHTMLElementsAtPoint(x,y), MyAppGetLinkHREFAtPoint(x,y), MyAppGetLinkSRCAtPoint(x,y)];})"
        "(%1,%2,%3)").arg(p.x()).arg(p.y()).arg(viewWidth);
    QPointer<DropBoxBrowserViewController> self(this);
    webView_->evaluateJavaScript(query, [self, p](const QVariant& v) {
        if (!self)
            return;
        const QVariantList r = v.toList();
        const QString tags = r.value(0).toString();
        QString chosen;
        if (tags.contains(",IMG,") || tags.contains(",VIDEO,") || tags.contains(",AUDIO,"))
            chosen = r.value(2).toString();
        if (tags.contains(",A,"))
            chosen = r.value(1).toString();
        fnd::log(QStringLiteral("url : %1").arg(chosen));
        const QUrl u(chosen);
        if (!chosen.isEmpty() && isHttp(u))
            self->offerAddress(u, &p);
    });
}

void DropBoxBrowserViewController::alertView_clickedButtonAtIndex(ui::AlertView*, int)
{
    if (auto* nav = navigationController())
        nav->popViewControllerAnimated(false);
}

// ---- recording ----

QString DropBoxBrowserViewController::fileNameFromTime()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("MMdd-HH-mm-ss"));
}

void DropBoxBrowserViewController::enableDisableSound()
{
    if (isRecording_)
        return;
    isDisabledSound_ = !isDisabledSound_;
    soundButtonItem_->setImage(image(isDisabledSound_ ? "771-sound-muted-toolbar" : "774-sound-3-toolbar"));
}

int DropBoxBrowserViewController::framesQueuedMax() const
{
    return recording_ ? int(recording_->maxQueued()) : 0;
}

int DropBoxBrowserViewController::framesDropped() const
{
    return recording_ ? int(recording_->dropped()) : 0;
}

int DropBoxBrowserViewController::framesRecorded() const
{
    return framesRecorded_;
}

void DropBoxBrowserViewController::setRecordingLocks(bool on)
{
    soundButtonItem_->setEnabled(!on);
    // A page that is not shown gives frozen frames: no leaving it while recording.
    navigationItem()->setHidesBackButton(on);
    if (auto* tabs = tabBarController())
        tabs->tabBar()->setEnabled(!on);
    updateLoadingStatus();
}

void DropBoxBrowserViewController::startStopRecord()
{
    if (!isRecording_) {
        if (pendingEnds_ > 0 || !webView_)
            return;   // the last recording is still being written
        const int w = 16 * (webView_->width() / 16);
        const int h = 16 * (webView_->height() / 16);
        // A free name: two recordings in one second do not meet.
        const QString docs = fnd::documentsPath();
        QDir().mkpath(docs);
        const QString stem = QStringLiteral("WebRec%1").arg(fileNameFromTime());
        QString path = docs + "/" + stem + ".mp4";
        for (int i = 1; QFileInfo::exists(path); ++i)
            path = docs + QStringLiteral("/%1-%2.mp4").arg(stem).arg(i);
        recordingPath_ = path;
        auto maker = ScreenMovieMaker::initWithSettings_andFilePath(
            ScreenMovieMaker::videoSettingsWithCodec_withWidth_andHeight(StampedMovieMaker::AVVideoCodecH264, w, h),
            path);
        if (!maker->startAddingImage()) {
            ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
                fnd::L("Error"), maker->error() ? maker->error()->description : QString(), nullptr, fnd::L("OK"), {})
                ->show();
            return;
        }
        isRecording_ = true;
        setRecordingLocks(true);
        recording_ = std::make_shared<PageRecording>(std::move(maker));
        recordingWithSound_ = !isDisabledSound_;
        soundStarted_ = false;
        if (recordingWithSound_) {
            soundRecorder_ = std::make_unique<SoundRecorder>();
            soundStarted_ = soundRecorder_->startRecord();
            if (!soundStarted_) {
                // Told now, while the user is here to read why; the page is recorded silent.
                recordingWithSound_ = false;
                ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
                    fnd::L("Warning"), soundRecorder_->startError(), nullptr, fnd::L("OK"), {})
                    ->show();
            }
        }
        slots_ = {};
        firstSnapNs_ = -1;
        QPointer<DropBoxBrowserViewController> self(this);
        recordingJob_ = fnd::Job::createEventDriven(QStringLiteral("frames"), [self](fnd::JobContext& ctx) {
            if (self)
                self->recordingContext_ = &ctx;
        });
        recordingJob_->setName(QStringLiteral("page recording"));
        stopOnCancel_ = recordingJob_->token().onCancel([self] {
            auto stop = [self] {
                if (self && self->isRecording_)
                    self->startStopRecord();
            };
            if (fnd::isMainThread())
                stop();
            else
                fnd::mainAsync(stop);
        });
        recordingJob_->start();
        auto keeper = std::make_shared<std::shared_ptr<PageRecording>>();
        recordingKeeper_ = keeper;
        recording_->startFeeder([self, keeper](fnd::ErrorRef error) {
            if (self)
                self->recordingWritten(error);
            // One that outlived its screen goes at the next turn, once its feeder has returned.
            if (auto orphan = std::exchange(*keeper, nullptr))
                fnd::mainAsync([orphan] {});
        });
        clock_.start();
        if (!recordingTask_) {
            recordingTask_ = new QTimer(this);
            recordingTask_->setSingleShot(true);
            recordingTask_->setTimerType(Qt::PreciseTimer);
            connect(recordingTask_, &QTimer::timeout, this, &DropBoxBrowserViewController::doRecord);
        }
        doRecord();
        return;
    }
    // The picture at the stop, when its slot has no picture yet; and the last picture stays
    // on only until the stop, however long its slot or a stall before it, so the video
    // lasts as long as the recording did.
    const qint64 now = clock_.nsecsElapsed();
    if (slots_.isFree(now))
        takeFrame(now);
    recordedNs_ = now - firstSnapNs_;
    stopTailNs_ = slots_.tailNs(now);
    isRecording_ = false;
    recordButtonItem_->setImage(image("733-video-camera-toolbar"));
    recordingTask_->stop();
    finishRecord();
}

void DropBoxBrowserViewController::doRecord()
{
    if (!isRecording_)
        return;
    ++gBlinkCounter;
    if (gBlinkCounter % 16 == 1)
        recordButtonItem_->setImage(image("733-video-camera-toolbar-selected"));
    else if (gBlinkCounter % 16 == 8)
        recordButtonItem_->setImage(image("733-video-camera-toolbar"));

    // The capture moment is read before the picture is taken: the snapshot's own time does
    // not move the picture's slot.
    takeFrame(clock_.nsecsElapsed());
    // The next tick aims at the start of the next slot on the recording's clock.
    const qint64 next = slots_.nextStartNs() - clock_.nsecsElapsed();
    recordingTask_->start(int(std::max<qint64>(0, (next + 500'000) / 1'000'000)));
}

void DropBoxBrowserViewController::takeFrame(qint64 nowNs)
{
    const DropBoxBrowserFrameSlots::Take slot = slots_.take(nowNs);
    QImage shot = webView_->snapshot();
    // A frame the view could not draw repeats the last one (black before any): the writer
    // would skip a null image and its time with it.
    if (shot.isNull()) {
        shot = lastShot_;
        if (shot.isNull()) {
            shot = QImage(webView_->size(), QImage::Format_RGB32);
            shot.fill(Qt::black);
        }
    }
    // Whole slots: 1/32 s is exact in binary, so the writer's running sum stays on the grid.
    constexpr double kSlot = DropBoxBrowserFrameSlots::kSlotNs / 1e9;
    qint64 length = slot.length;
    if (length > 1 && !lastShot_.isNull()) {
        // After a stall the last picture again, in the slot just before this one: what
        // shows does not change, and the encoder's reordering delay, which the container
        // counts its length by, never spans the stall.
        recording_->push(lastShot_, (length - 1) * kSlot);
        length = 1;
    }
    lastShot_ = shot;
    if (firstSnapNs_ < 0)
        firstSnapNs_ = nowNs;
    recording_->push(std::move(shot), length * kSlot);
    if (onFrameCaptured)
        onFrameCaptured(slot.slot, slot.offsetNs);
}

void DropBoxBrowserViewController::finishRecord()
{
    lastShot_ = QImage();
    videoOK_ = false;
    soundFinished_ = false;
    pendingEnds_ = soundStarted_ ? 2 : 1;
    if (soundStarted_) {
        QPointer<DropBoxBrowserViewController> self(this);
        soundRecorder_->stopRecord([self](bool finished) {
            if (self)
                self->soundWritten(finished);
        });
    }
    fnd::NotificationCenter::defaultCenter().post("show_intertial_ads");
    recording_->stop(stopTailNs_);
}

void DropBoxBrowserViewController::recordingWritten(fnd::ErrorRef error)
{
    videoOK_ = !error;
    if (error)
        fnd::log(QStringLiteral("page recording failed: %1").arg(error->description));
    framesRecorded_ = recording_->written();
    recording_.reset();
    stopOnCancel_.reset();
    if (recordingContext_)
        recordingContext_->finish(error);
    recordingContext_ = nullptr;
    recordingJob_.reset();
    recordingEnded();
}

void DropBoxBrowserViewController::soundWritten(bool finished)
{
    soundFinished_ = finished;
    recordingEnded();
}

// Runs once the writer and the sound recorder have both ended.
void DropBoxBrowserViewController::recordingEnded()
{
    if (--pendingEnds_ > 0)
        return;
    setRecordingLocks(false);
    if (fnd::Job::isEnding())
        return;   // the program is ending: the silent video stays, nobody reads an alert
    if (!videoOK_)
        return;   // nothing usable was written; the writer's error was logged
    if (!recordingWithSound_) {
        showSavedAlert();
        return;
    }
    if (!soundFinished_) {
        ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
            fnd::L("Warning"), fnd::L("Failure to add sound to video"), nullptr, fnd::L("OK"), {})
            ->show();
        recordingWithSound_ = false;
        showSavedAlert();
        return;
    }
    QPointer<DropBoxBrowserViewController> self(this);
    addSoundWithVideoWithCompletion([self](bool ok) {
        if (!self)
            return;
        if (!ok)
            ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
                fnd::L("Warning"), fnd::L("Failure to add sound to video"), nullptr, fnd::L("OK"), {})
                ->show();
        self->recordingWithSound_ = ok;
        self->showSavedAlert();
    });
}

// Lays the microphone's sound under the silent video: both copied as they are into a new
// MP4 under a temporary name, which then replaces the silent file. A job on the pool; the
// completion runs on the main queue, not at all once the screen is gone; on failure or a
// cancel the silent video stays.
void DropBoxBrowserViewController::addSoundWithVideoWithCompletion(std::function<void(bool ok)> completion)
{
    const QString video = recordingPath_;
    const QString sound = soundRecorder_ ? soundRecorder_->soundPath() : QString();
    auto job = fnd::Job::create(QStringLiteral("thousandths"), [video, sound](fnd::JobContext& ctx) -> fnd::ErrorRef {
        auto fail = [](const QString& text) {
            fnd::log(QStringLiteral("adding the sound failed: %1").arg(text));
            return fnd::makeError(media::ErrorDomain, media::ErrorExportFailed, text);
        };
        ctx.setTotal(1000);
        const QString out = fnd::tmpPath() + "/" + QFileInfo(video).completeBaseName() + ".mp4";
        QDir().mkpath(fnd::tmpPath());
        QFile::remove(out);
        auto a = media::Asset::open(sound);
        auto v = media::Asset::open(video);
        const auto at = a ? a->tracks(media::MediaType::Audio) : std::vector<media::AssetTrack>{};
        const auto vt = v ? v->tracks(media::MediaType::Video) : std::vector<media::AssetTrack>{};
        if (at.empty() || vt.empty())
            return fail(QStringLiteral("no %1 track").arg(at.empty() ? "sound" : "video"));
        auto comp = media::Composition::create();
        auto* ta = comp->addTrack(media::MediaType::Audio);
        auto* tv = comp->addTrack(media::MediaType::Video);
        // The sound never outlasts the picture.
        const media::Time len = std::min(a->duration(), v->duration());
        if (!ta->insertTimeRange(media::TimeRange(media::Time::zero(), len), at.front(), media::Time::zero())
            || !tv->insertTimeRange(media::TimeRange(media::Time::zero(), vt.front().timeRange().end()), vt.front(),
                                    media::Time::zero()))
            return fail(QStringLiteral("the tracks cannot be laid together"));
        auto session = media::ExportSession::create(comp, media::PresetPassthrough);
        if (!session)
            return fail(QStringLiteral("no export"));
        session->setOutputURL(out);
        session->setOutputFileType(media::FileTypeMPEG4);
        session->setShouldOptimizeForNetworkUse(true);
        // Run on this worker: nothing waits for another pool task.
        session->exportOnThisThread([&ctx](float f) {
            ctx.setDone(qint64(f * 1000.0f));
            return !ctx.isCancelled();
        });
        if (session->status() != media::ExportSession::Status::Completed) {
            QFile::remove(out);
            if (session->status() == media::ExportSession::Status::Cancelled)
                return session->error();
            return fail(session->error() ? session->error()->description : QStringLiteral("the export failed"));
        }
        // Same file system: one rename puts the sound-bearing file in place of the silent one.
        if (std::rename(QFile::encodeName(out).constData(), QFile::encodeName(video).constData()) != 0) {
            QFile::remove(out);
            return fnd::posixError(errno, video);
        }
        return nullptr;
    });
    job->setName(QStringLiteral("adding the sound to a page recording"));
    job->onEnd(this, [completion](const fnd::Job& j) { completion(j.state() == fnd::Job::State::Succeeded); });
    job->start();
}

void DropBoxBrowserViewController::showSavedAlert()
{
    soundRecorder_.reset();
    if (onRecordSaved)
        onRecordSaved(recordingPath_, recordingWithSound_);
    auto* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        QString(), fnd::L("Record is saved. Please go to Local File"), this, fnd::L("OK"), {});
    alert->show();
}

