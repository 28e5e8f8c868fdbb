#include "capture/DropBoxBrowserViewController.h"

#include "capture/DropBoxBrowserHistory.h"
#include "capture/PageRecording.h"
#include "capture/DropBoxFileBrowserViewController.h"
#include "capture/DropBoxHistoryViewController.h"
#include "capture/DropBoxLinkParser.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Control.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Popover.h"
#include "platform/ui/TabBarController.h"
#include "shell/DeviceDetector.h"

#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QLineEdit>
#include <QTimer>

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

DropBoxBrowserViewController::DropBoxBrowserViewController(QObject* parent) : ui::ViewController(parent) {}

DropBoxBrowserViewController::~DropBoxBrowserViewController() = default;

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
    // The user has moved on from what was held back while they typed.
    heldOffer_.clear();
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

// What the page reports does not replace an address the user is typing.
void DropBoxBrowserViewController::showAddressOfPage(const QString& text)
{
    if (locationField_ && !locationField_->isFirstResponder())
        setLocationText(text);
}

bool DropBoxBrowserViewController::isTyping() const
{
    return (locationField_ && locationField_->isFirstResponder())
           || (mySearchBar_ && mySearchBar_->textField()->isFirstResponder());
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
    stopReloadButton_->resize(26, 30);
    stopReloadButton_->setImage_forState(image("AddressViewReload.png"), ui::StateNormal);
    stopReloadButton_->setImage_forState(image("AddressViewReload.png"), ui::StateHighlighted);
    stopReloadButton_->addTarget_action_forControlEvents(this, [this](ui::Control*) { reloadOrStop(); },
                                                         ui::TouchUpInside);
    // The field keeps it at its right edge, with the text and the clear button before it.
    locationField_->setRightView(stopReloadButton_);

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
    stopReloadButton_->setHidden(false);
    // Next turn: the focus may be on its way to the search field.
    QTimer::singleShot(0, this, &DropBoxBrowserViewController::offerHeldAddress);
}

bool DropBoxBrowserViewController::textFieldShouldReturn(ui::TextField* field)
{
    const QString text = field->text().trimmed();
    QUrl u(text);
    if (u.scheme().isEmpty())
        u = QUrl(QStringLiteral("http://") + text);
    if (!text.isEmpty() && !u.isValid()) {
        // The engine would drop such an address without a word (a host name too long);
        // the user is told, as for a page that failed.
        auto* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
            fnd::L("Error"), fnd::L("This is not a valid address: %1").arg(ui::WebView::shownAddress(text)), nullptr, fnd::L("OK"), {});
        alert->show();
    }
    loadURL(u);
    field->resignFirstResponder();
    return true;
}

void DropBoxBrowserViewController::showSearchBar()
{
    // On a phone the bar's 80 points leave its field no room beside Cancel: with the
    // right-hand items gone it takes the width the bar has (the bar keeps it clear of Back).
    if (!DeviceDetector::isIpad()) {
        auto* nav = navigationController();
        const int width = nav && nav->navigationBar() ? nav->navigationBar()->width() : view()->width();
        mySearchBar_->resize(std::max(80, width), mySearchBar_->height());
    }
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
    QTimer::singleShot(0, this, &DropBoxBrowserViewController::offerHeldAddress);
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
    backButtonItem_->setEnabled(!isRecording() && webView_->canGoBack());
    forwardButtonItem_->setEnabled(!isRecording() && webView_->canGoForward());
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
        showAddressOfPage(wv->url().toString());
    lockUpdateLocation_ = false;
    ++pageGeneration_;
}

void DropBoxBrowserViewController::webViewDidFinishLoad(ui::WebView* wv)
{
    lockUpdateLocation_ = true;
    // A load that ends in a page (its own or an error page) replaces the one shown: what
    // played there is forgotten. One that ends without a page (stopped, or a file sent for
    // download) leaves the page, whose media stays offered once.
    currentPlayingMusicUrl_.clear();
    const QUrl u = wv->url();
    showAddressOfPage(u.toString());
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
        currentPlayingMusicUrl_.clear();
        auto* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
            fnd::L("Error"), description, nullptr, fnd::L("OK"), {});
        alert->show();
    }
    showAddressOfPage(wv->url().toString());
}

// What the page cannot show is offered for download as a long press offers it; what the
// downloads cannot fetch, or what comes while offers are off, is told as a failed load is.
void DropBoxBrowserViewController::webView_downloadRequested(ui::WebView*, const QUrl& url)
{
    if (!webView_ || !isVisible())
        return;
    if (isHttp(url) && !isGateClosed()) {
        // The page cannot be clicked while a sheet is up: what comes then is the page's own.
        if ((longPressActionSheet_ && longPressActionSheet_->isVisible()) || heldOffer_ == url)
            return;
        offerAddress(url, nullptr);
        return;
    }
    if (downloadAlert_ && downloadAlert_->isVisible())
        return;
    const QString text = isHttp(url) ? fnd::L("This file cannot be shown in the browser: %1")
                                     : fnd::L("This file cannot be downloaded from the page: %1");
    downloadAlert_ = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        fnd::L("Error"), text.arg(ui::WebView::shownAddress(url.toDisplayString())), nullptr, fnd::L("OK"), {});
    downloadAlert_->show();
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
                                     // While the user types, the list waits for a later scan.
                                     if (changed && !found.isEmpty() && !self->isTyping())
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
    // A sheet takes the keyboard: while the user types, the media is offered by a later probe.
    if (isTyping())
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

void DropBoxBrowserViewController::offerHeldAddress()
{
    if (isTyping())
        return;
    // Typing that ended in leaving the browser leaves the offer behind too.
    const QUrl held = std::exchange(heldOffer_, QUrl());
    if (!held.isEmpty() && isVisible())
        offerAddress(held, nullptr);
}

// The sheet posts the address in its own title, whatever is offered after it. A sheet takes
// the keyboard: what the user asked for while typing is offered once the typing ends.
void DropBoxBrowserViewController::offerAddress(const QUrl& address, const QPoint* at)
{
    Q_UNUSED(at);
    if (isTyping()) {
        heldOffer_ = address;
        return;
    }
    urlToHandle_ = address;
    auto* sheet = ui::ActionSheet::initWithTitle_delegate_cancelButtonTitle_destructiveButtonTitle_otherButtonTitles(
        ui::WebView::shownAddress(address.toDisplayString()), nullptr, QString(), QString(), {fnd::L("Download")});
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

void DropBoxBrowserViewController::enableDisableSound()
{
    if (isRecording())
        return;
    isDisabledSound_ = !isDisabledSound_;
    soundButtonItem_->setImage(image(isDisabledSound_ ? "771-sound-muted-toolbar" : "774-sound-3-toolbar"));
}

bool DropBoxBrowserViewController::isRecording() const
{
    return recording_ && recording_->isRecording();
}

QString DropBoxBrowserViewController::recordingPath() const
{
    return recording_ ? recording_->path() : QString();
}

double DropBoxBrowserViewController::recordedSeconds() const
{
    return recording_ ? recording_->recordedSeconds() : 0;
}

int DropBoxBrowserViewController::framesRecorded() const
{
    return recording_ ? recording_->framesRecorded() : 0;
}

int DropBoxBrowserViewController::framesQueuedMax() const
{
    return recording_ ? recording_->framesQueuedMax() : 0;
}

int DropBoxBrowserViewController::framesDropped() const
{
    return recording_ ? recording_->framesDropped() : 0;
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
    if (isRecording()) {
        recording_->stop();
        return;
    }
    // The last recording is still being written, or its sound laid under it (a new one
    // would replace the sound file the mix reads).
    if ((recording_ && recording_->isBusy()) || !webView_)
        return;
    recording_ = std::make_unique<PageRecording>(webView_);
    recording_->onTick = [this] {
        ++gBlinkCounter;
        if (gBlinkCounter % 16 == 1)
            recordButtonItem_->setImage(image("733-video-camera-toolbar-selected"));
        else if (gBlinkCounter % 16 == 8)
            recordButtonItem_->setImage(image("733-video-camera-toolbar"));
    };
    recording_->onFrameCaptured = [this](qint64 slot, qint64 offsetNs) {
        if (onFrameCaptured)
            onFrameCaptured(slot, offsetNs);
    };
    recording_->onStopped = [this] {
        recordButtonItem_->setImage(image("733-video-camera-toolbar"));
        fnd::NotificationCenter::defaultCenter().post("show_intertial_ads");
    };
    recording_->onWritten = [this] { setRecordingLocks(false); };
    recording_->onSaved = [this](bool withSound, bool soundFailed) {
        if (onRecordSaved)
            onRecordSaved(recording_->path(), withSound);
        if (!soundFailed)
            return showSavedAlert();
        // The warning is read first: the saved alert's button leaves the browser, and a
        // warning left under it would be read with the page it speaks of gone.
        auto* warning = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
            fnd::L("Warning"), fnd::L("Failure to add sound to video"), nullptr, fnd::L("OK"), {});
        QPointer<DropBoxBrowserViewController> self(this);
        warning->setDismissHandler([self](ui::AlertView*, int) {
            if (self)
                self->showSavedAlert();
        });
        warning->show();
    };
    QString error;
    if (!recording_->start(!isDisabledSound_, &error)) {
        ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(fnd::L("Error"), error, nullptr,
                                                                                         fnd::L("OK"), {})
            ->show();
        return;
    }
    setRecordingLocks(true);
    // Told now, while the user is here to read why; the page is recorded silent.
    if (recording_->soundStartFailed())
        ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
            fnd::L("Warning"), recording_->soundStartError(), nullptr, fnd::L("OK"), {})
            ->show();
}

void DropBoxBrowserViewController::showSavedAlert()
{
    auto* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        QString(), fnd::L("Record is saved. Please go to Local File"), this, fnd::L("OK"), {});
    alert->show();
}
