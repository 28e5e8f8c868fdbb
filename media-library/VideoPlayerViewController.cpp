/*
 * Runs a full-screen media player over a list of video items. loadView builds the widgets
 * (picture, music picture, Done, a gradient bottom panel with scrubber, time labels and seven
 * buttons), and viewDidLoad makes the player, timers and observers once, then starts the first
 * item. startPlaying resolves videoLs_[startIndex_] to a location and either loads it through
 * loadAssetFromURL or drops the previous item and explains why. The player's status signal clears
 * loading_, hides the progress indicator and calls syncUI, which starts playback once the item is
 * ready. Next, previous and end of item move startIndex_ according to playmode_. isPlaying_,
 * loading_ and playingVideoURL_ are shared by all these paths; playingVideoURL_ decides whether a
 * load is needed at all.
 */
#include "media-library/VideoPlayerViewController.h"

#include "media-library/MyPlayerView.h"
#include "media-library/VideoItem.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/Job.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Resources.h"
#include "platform/media/Asset.h"
#include "platform/media/ImageGenerator.h"
#include "platform/media/Player.h"
#include "platform/media/UrlHeaders.h"
#include "platform/net/DownloadCredentials.h"
#include "platform/system/IdleInhibitor.h"
#include "platform/system/RemoteControl.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Control.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/Window.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>

using media::Time;

namespace {

// Names of the notifications posted, with this controller as sender, when the player takes or
// gives up the screen.
const QString kWillEnterFullScreen = QStringLiteral("willEnterFullScreen");
const QString kWillExitFullScreen = QStringLiteral("willExitFullScreen");

// Pictures are looked up under the player bundle folder of the resources.
QImage playerImage(const QString& name) { return fnd::resourceImage(QStringLiteral("player.bundle/") + name); }

// The "imageName" property records which picture the button shows, so that the current one, such
// as play or pause, can be read back by name.
void setButtonImage(ui::Button* b, const QString& name)
{
    b->setImage_forState(playerImage(name), ui::StateNormal);
    b->setProperty("imageName", name);
}

// Only the ending counts, in any case: "Track.MP3" becomes "track.mp3" and matches; "clip.mp4"
// does not. There is no dot check, so any id ending in "mp3" or "m4a" matches.
bool isMusicName(const QString& videoId)
{
    const QString l = videoId.toLower();
    return l.endsWith(QLatin1String("mp3")) || l.endsWith(QLatin1String("m4a"));
}

// The bottom panel: translucent white to black from top to bottom, rounded, with a thin
// dark border.
class GradientPanel : public ui::View {
public:
    using ui::View::View;

protected:
    // Every stop is at 40% opacity and everything past 0.9 stays black. The half-pixel inset puts
    // the 1-pixel border on pixel centres, so it is drawn sharp.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0.0, QColor::fromRgbF(1, 1, 1, 0.4));
        g.setColorAt(0.1, QColor::fromRgbF(0.667, 0.667, 0.667, 0.4));
        g.setColorAt(0.5, QColor::fromRgbF(0.333, 0.333, 0.333, 0.4));
        g.setColorAt(0.9, QColor::fromRgbF(0, 0, 0, 0.4));
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        p.fillPath(path, g);
        p.setPen(QPen(QColor(85, 85, 85), 1));
        p.drawPath(path);
    }
};


// One fixed file: each new now-playing picture replaces the last.
QString nowPlayingArtworkPath() { return fnd::cachesPath() + QStringLiteral("/NowPlaying/artwork.png"); }

} // namespace

// The view is not built here; startIndex_ is not checked either, and startPlaying ignores an index
// out of range. Repeat-all needs at least two items: a one-item list starts in NoRepeat even when
// repeatAll is true.
VideoPlayerViewController* VideoPlayerViewController::initWithVideoList_startIndex_repeatAll(const QVariantList& list,
                                                                                             qint64 index,
                                                                                             bool repeatAll)
{
    auto* vc = new VideoPlayerViewController;
    vc->videoLs_ = list;
    vc->startIndex_ = index;
    vc->isServerStarted_ = false;
    if (repeatAll && list.size() >= 2)
        vc->playmode_ = RepeatAll;
    return vc;
}

// alive_ is cleared first so that pool jobs holding the shared flag stop before writing. The idle
// timer is re-enabled only when this controller's state could have disabled it.
VideoPlayerViewController::~VideoPlayerViewController()
{
    *alive_ = false;
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
    if (isPlaying_ || isHiddenHUD_)
        sys::IdleInhibitor::shared().setIdleTimerDisabled(false);
}

QString VideoPlayerViewController::locationOfItem(const QVariantMap& item) { return VideoItem::location(item); }

QString VideoPlayerViewController::modeImageName(int mode)
{
    switch (mode) {
    case RepeatOne:
        return QStringLiteral("repeat-once");
    case RepeatAll:
        return QStringLiteral("repeat-highlighted");
    case Shuffle:
        return QStringLiteral("shuffle-highlighted");
    default:
        return QStringLiteral("repeat");
    }
}

// Negative input shows as zero. For example, 75 gives m=1, sec=15 and "01:15"; 3725 gives h=1,
// m=2, sec=5 and "1:02:05". Hours are not padded.
QString VideoPlayerViewController::timeText(qint64 s)
{
    if (s < 0)
        s = 0;
    const qint64 h = s / 3600, m = (s % 3600) / 60, sec = s % 60;
    if (s < 3600)
        return QStringLiteral("%1:%2").arg(m, 2, 10, QLatin1Char('0')).arg(sec, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(sec, 2, 10, QLatin1Char('0'));
}

// A NaN or infinite time, such as an unknown position, lands at 0. The time is truncated first:
// 95.9 becomes 95 and gives 65, while 12 gives 0 rather than -18.
qint64 VideoPlayerViewController::back30Target(double seconds)
{
    if (!std::isfinite(seconds))
        return 0;
    return std::max<qint64>(qint64(seconds) - 30, 0);
}

// Widgets are laid out in screen-size coordinates, and the autoresizing masks keep them placed
// when showOver later resizes the root to its host. The root is filtered for Escape and the player
// view for taps.
void VideoPlayerViewController::loadView()
{
    const QSize screen = fnd::Device::screenSize().toSize();
    const int w = screen.width(), h = screen.height();
    auto* root = new ui::View;
    root->resize(screen);
    root->setBackgroundColor(Qt::black);
    setView(root);

    playerView_ = new MyPlayerView(root);
    playerView_->setGeometry(root->rect());
    playerView_->setContentMode(ui::ContentMode::ScaleAspectFit);
    playerView_->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    playerView_->installEventFilter(this);
    root->installEventFilter(this);
    isFullScreenMode_ = false;

    // The music picture, over the empty video area of a song.
    musicIcon_ = new ui::ImageView(playerImage(QStringLiteral("music_icon")), root);
    musicIcon_->setGeometry(root->rect());
    musicIcon_->setContentMode(ui::ContentMode::Center);
    musicIcon_->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    // Takes no touches, so taps on a song's picture fall to the player view under it.
    musicIcon_->setUserInteractionEnabled(false);
    musicIcon_->hide();

    doneButton_ = new ui::Button(ui::ButtonType::Custom, root);
    doneButton_->setGeometry(0, 4, 80, 30);
    doneButton_->setTitle_forState(fnd::L(QStringLiteral("Done")), ui::StateNormal);
    doneButton_->setTitleColor_forState(Qt::white, ui::StateNormal);
    QFont f = doneButton_->titleFont();
    f.setPixelSize(16);
    doneButton_->setTitleFont(f);
    doneButton_->addTarget_action_forControlEvents(this, [this](ui::Control*) { doneDidTouch(); }, ui::TouchUpInside);

    // The bottom panel.
    const bool tablet = fnd::Device::isTablet();
    // The panel sits 90 pixels above the bottom and is 85 tall. On a tablet it keeps 143 pixels on
    // each side, on a phone 15. For example, a 1024-wide tablet gets a panel 738 wide starting at
    // x=143.
    const QRect panelRect = tablet ? QRect(143, h - 90, w - 286, 85) : QRect(15, h - 90, w - 30, 85);
    panel_ = new GradientPanel(root);
    panel_->setGeometry(panelRect);
    panel_->setAutoresizingMask(ui::FlexibleLeftMargin | ui::FlexibleRightMargin | ui::FlexibleTopMargin);
    // Panel width; every child below is placed relative to it.
    const int p = panelRect.width();

    QFont small;
    small.setPixelSize(12);
    currentTimeLabel_ = new ui::Label(panel_);
    currentTimeLabel_->setGeometry(38, 5, 50, 20);
    currentTimeLabel_->setTextAlignment(ui::TextAlignment::Right);
    currentTimeLabel_->setTextColor(Qt::white);
    currentTimeLabel_->setFont(small);
    currentTimeLabel_->setText(QStringLiteral("00:00"));

    auto* scrubber = new ui::Slider(panel_);
    // Spans from x=90 to p-72, between the elapsed label (38 to 88) and the total label (p-70 to
    // p-10). Touch-down pauses, value changes update the elapsed text, and touch-up seeks.
    scrubber->setGeometry(90, 4, p - 162, 20);
    scrubber->setAutoresizingMask(ui::FlexibleWidth);
    scrubber->setContinuous(false);
    scrubber->setThumbImage_forState(playerImage(QStringLiteral("sliderthumb2")), ui::StateNormal);
    scrubber->addTarget_action_forControlEvents(this, [this](ui::Control*) { beginScrubbing(); }, ui::TouchDown);
    scrubber->addTarget_action_forControlEvents(this, [this](ui::Control*) { endScrubbing(); }, ui::TouchUpInside);
    scrubber->addTarget_action_forControlEvents(this, [this](ui::Control*) { scrub(); }, ui::ValueChanged);
    progress_ = scrubber;

    totalTimeLabel_ = new ui::Label(panel_);
    totalTimeLabel_->setGeometry(p - 70, 5, 60, 20);
    totalTimeLabel_->setAutoresizingMask(ui::FlexibleLeftMargin);
    totalTimeLabel_->setTextAlignment(ui::TextAlignment::Left);
    totalTimeLabel_->setTextColor(Qt::white);
    totalTimeLabel_->setFont(small);
    totalTimeLabel_->setText(QStringLiteral("00:00"));

    bufferedLabel_ = new ui::Label(panel_);
    bufferedLabel_->setText(QStringLiteral("0%"));
    bufferedLabel_->hide();

    // offset is the button's left edge measured from the panel centre. With p=738, play sits at
    // 369-20=349 and, being 40 wide, is centred on 369.
    struct Spec {
        int offset;
        const char* image;
        void (VideoPlayerViewController::*action)();
    };
    const Spec specs[] = {
        {-145, "01-refresh", &VideoPlayerViewController::back30sDidTouch},
        {-105, "repeat", &VideoPlayerViewController::modeDidTouch},
        {-65, "playback_prev", &VideoPlayerViewController::rewindDidTouch},
        {-20, "playback_play", &VideoPlayerViewController::playDidTouch},
        {25, "playback_next", &VideoPlayerViewController::forwardDidTouch},
        {65, "212-action2", &VideoPlayerViewController::actionDidTouch},
        {105, "10-arrows-in", &VideoPlayerViewController::hideDidTouch},
    };
    for (const Spec& s : specs) {
        auto* b = new ui::Button(ui::ButtonType::Custom, panel_);
        b->setGeometry(p / 2 + s.offset, 50, 40, 40);
        b->setAutoresizingMask(ui::FlexibleLeftMargin | ui::FlexibleRightMargin);
        setButtonImage(b, QString::fromLatin1(s.image));
        // The member pointer is copied out because s is a reference into the loop's table.
        auto action = s.action;
        b->addTarget_action_forControlEvents(this, [this, action](ui::Control*) { (this->*action)(); },
                                             ui::TouchUpInside);
        panelButtons_ << b;
    }
    // These indexes follow the order of specs, so reordering the table changes which button is
    // mode, play or full screen. Index 6 is the hide entry, whose touch runs hideDidTouch.
    modeButton_ = panelButtons_[1];
    playButton_ = panelButtons_[3];
    fullScreenButton_ = panelButtons_[6];
}

// first is true only while no player exists; a rebuilt view skips the one-time setup and reuses
// the kept player.
void VideoPlayerViewController::viewDidLoad()
{
    // The view can be made again after its host went away: the player and its state stay.
    const bool first = !player_;
    if (first) {
        // The image writers are set up here, once, so that the pool never does it first.
        QBuffer warm;
        warm.open(QIODevice::WriteOnly);
        QImage(1, 1, QImage::Format_ARGB32).save(&warm, "PNG");

        singleTap_ = new QTimer(this);
        singleTap_->setSingleShot(true);
        // A release waits one double-click interval before counting as a single tap; a double
        // click in that time stops the timer in eventFilter.
        singleTap_->setInterval(QApplication::doubleClickInterval());
        connect(singleTap_, &QTimer::timeout, this, [this] { handleTap(1); });

        // No interval is set here: directPlay starts it at 200 ms and endScrubbing at 1000 ms.
        timer_ = new QTimer(this);
        connect(timer_, &QTimer::timeout, this, [this] { updateTime(); });

        player_ = new media::Player(this);
        // Failure and readiness are acted on only while loading_, so one load reports once. Every
        // status change, including those after dropItem, ends in syncUI, which starts playback as
        // soon as the item is ready.
        connect(player_, &media::Player::statusChanged, this, [this](media::Player::Status status) {
            if (status == media::Player::Status::Failed && loading_) {
                loading_ = false;
                fnd::log(QStringLiteral("The asset's tracks were not loaded:\n%1")
                             .arg(player_->error() ? player_->error()->description : QString()));
                ui::ProgressHUD::hideHUDForView_animated(view(), true);
                // A later start of the same item tries again.
                playingVideoURL_.clear();
                // Documents out of reach is said as such: the file is not to blame.
                if (const fnd::ErrorRef away = fnd::documentsUnreachable(videoUrl_))
                    tellNotPlayed(away->description.chopped(away->description.endsWith(QLatin1Char('.')) ? 1 : 0));
                else
                    tellNotPlayed(QStringLiteral("it is damaged, not a media file, or out of reach"));
            } else if (status == media::Player::Status::ReadyToPlay && loading_) {
                loading_ = false;
                ui::ProgressHUD::hideHUDForView_animated(view(), true);
                updateLockScreen();
            }
            syncUI();
        });
        // Only this player's end: other players of the program post the same notification.
        connect(player_, &media::Player::didPlayToEndTime, this, [this] { playerItemDidReachEnd(); });

        // Removed by removeObserver(this) in the destructor.
        fnd::NotificationCenter::defaultCenter().addObserver(this, ui::kApplicationDidEnterBackgroundNotification,
                                                             [this](const fnd::Notification&) {
                                                                 applicationDidEnterBackground();
                                                             });
    }
    // Runs on every load: the new player view gets the kept player, and the controls take their
    // visibility and alpha from the kept state.
    playerView_->setPlayer(player_);
    musicIcon_->setVisible(isMusicName(videoName_));
    playButton_->setEnabled(player_->status() == media::Player::Status::ReadyToPlay);
    panel_->setAlpha(isHiddenHUD_ ? 0 : 1);
    doneButton_->setAlpha(isHiddenHUD_ ? 0 : 1);
    updateButtonState();
    // A rebuilt view keeps the current item instead of starting it again.
    if (first)
        startPlaying();
}

// An index out of range gives an empty map rather than a failed lookup.
QVariantMap VideoPlayerViewController::currentItem() const
{
    return startIndex_ >= 0 && startIndex_ < videoLs_.size() ? videoLs_.at(int(startIndex_)).toMap() : QVariantMap();
}

// Called again from viewDidLoad on the first load. Returning after view() in that case stops the
// item from being started twice; when a player already existed, the view was only rebuilt and the
// start continues.
void VideoPlayerViewController::startPlaying()
{
    if (videoLs_.isEmpty())
        return;
    if (!isViewLoaded()) {
        // The controls exist before anything plays; a first load starts the item itself.
        const bool fresh = !player_;
        view();
        if (fresh)
            return;
    }
    if (startIndex_ < 0 || startIndex_ >= videoLs_.size())
        return;
    const QVariantMap item = currentItem();
    videoName_ = VideoItem::videoId(item);
    auto& center = fnd::NotificationCenter::defaultCenter();
    // Both notifications go out before the item is known to be playable.
    center.post(QStringLiteral("show_suggest"), QVariant::fromValue<QObject*>(this), item);
    center.post(QStringLiteral("show_hud"), QVariant::fromValue<QObject*>(this));
    const QString location = VideoItem::location(item);
    // The alert appears only when VideoItem::isDefinedSrc accepts the item's src; otherwise the
    // item is skipped silently, with nothing loaded.
    if (location.isEmpty()) {
        // What played before is not this item: neither its picture nor Play may stay for it.
        dropItem();
        isPlaying_ = false;
        syncUI();
        updateTime();
        if (VideoItem::isDefinedSrc(VideoItem::src(item))) {
            fnd::log(QStringLiteral("not played: %1 lies outside Documents or is no address").arg(videoName_));
            tellNotPlayed(QStringLiteral("it lies outside Documents"));
        }
        return;
    }
    // Set before directPlay, which compares it with playingVideoURL_ to decide whether a load is
    // needed.
    videoUrl_ = location;
    directPlay();
}

// Produces a message of the form “name” cannot be played: why. It has no delegate and a single OK
// button.
void VideoPlayerViewController::tellNotPlayed(const QString& why)
{
    auto* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        QString(), QStringLiteral("\u201C%1\u201D cannot be played: %2.").arg(videoName_, why), nullptr,
        QStringLiteral("OK"), {});
    alert->show();
}

// The same URL as the last load keeps the current item and its position, as when the screen is
// reopened after Hide. Done clears playingVideoURL_, so a reopen after Done loads afresh.
void VideoPlayerViewController::directPlay()
{
    musicIcon_->setVisible(isMusicName(videoName_));
    if (videoUrl_ != playingVideoURL_)
        loadAssetFromURL(videoUrl_);
    startClock(200);
    fnd::NotificationCenter::defaultCenter().post(kWillEnterFullScreen, QVariant::fromValue<QObject*>(this));
    isFullScreenMode_ = true;
    updateIdle();
}

// The header is stored before replaceCurrentItem so that it is in place when the engine opens the
// URL. playingVideoURL_ is set when the load starts and cleared by the failure handler, so a retry
// loads again. All indicators are hidden before one is shown, so exactly one remains.
void VideoPlayerViewController::loadAssetFromURL(const QString& url)
{
    // A cloud address that needs the account's header (Drive's) has it kept in memory by
    // the store that signed it, as for the downloader; the engine sends it with the URL.
    if (VideoItem::isHttp(url))
        media::UrlHeaders::put(url, net::DownloadCredentials::lookup(url));
    playingVideoURL_ = url;
    loading_ = true;
    ui::ProgressHUD::hideAllHUDsForView_animated(view(), false);
    ui::ProgressHUD::showHUDAddedTo_animated(view(), true);
    // Done stays within reach above the indicator: a file that takes long to open can be
    // given up.
    doneButton_->raise();
    player_->replaceCurrentItem(media::PlayerItem::withURL(url));
}

// The indicator is hidden only while a load is under way; otherwise none was shown by
// loadAssetFromURL.
void VideoPlayerViewController::dropItem()
{
    if (loading_) {
        loading_ = false;
        ui::ProgressHUD::hideAllHUDsForView_animated(view(), false);
    }
    if (player_)
        player_->replaceCurrentItem(media::PlayerItem());
    playingVideoURL_.clear();
}

// isPlaying_ follows readiness, so any status other than ReadyToPlay leaves the play state off.
// play() is called only on the change from not playing to playing.
void VideoPlayerViewController::syncUI()
{
    const bool ready = player_ && player_->status() == media::Player::Status::ReadyToPlay;
    playButton_->setEnabled(ready);
    if (ready && !isPlaying_)
        player_->play();
    isPlaying_ = ready;
    updateButtonState();
    updateIdle();
}

void VideoPlayerViewController::updateButtonState()
{
    // Null until loadView has run.
    if (!playButton_)
        return;
    setButtonImage(playButton_, isPlaying_ ? QStringLiteral("playback_pause") : QStringLiteral("playback_play"));
    setButtonImage(modeButton_, modeImageName(playmode_));
}

// From pause, play starts only on a ready item; otherwise isPlaying_ stays false and the button
// keeps its play picture.
void VideoPlayerViewController::playDidTouch()
{
    if (!player_)
        return;
    if (isPlaying_) {
        player_->pause();
        isPlaying_ = false;
    } else if (player_->status() == media::Player::Status::ReadyToPlay) {
        player_->play();
        isPlaying_ = true;
    }
    updateButtonState();
    updateIdle();
}

void VideoPlayerViewController::modeDidTouch()
{
    // Cycles NoRepeat, RepeatOne, RepeatAll, Shuffle and back to NoRepeat, whatever the list size.
    playmode_ = (playmode_ + 1) % 4;
    updateButtonState();
}

void VideoPlayerViewController::playerItemDidReachEnd()
{
    if (!player_)
        return;
    // Rewinds in every mode. In RepeatOne this is what lets play() start the item over; in the
    // other modes it leaves the finished item at 0.
    player_->seekToTime(Time::zero());
    switch (playmode_) {
    case NoRepeat:
        isPlaying_ = false;
        // The play state ends and the controls come back, so the user can start again.
        showHUD(true);
        break;
    case RepeatOne:
        player_->play();
        break;
    default:
        playNext();
        break;
    }
    updateButtonState();
    updateIdle();
}

// Any generator value is folded into [0, count): with count 5, r=-7 gives -7%5=-2, then -2+5=3,
// then 3%5=3. The callers ensure count is above 0.
qint64 VideoPlayerViewController::randomIndex(qint64 count)
{
    const qint64 r = shuffle_ ? shuffle_(count) : qint64(QRandomGenerator::global()->bounded(quint64(count)));
    return ((r % count) + count) % count;
}

void VideoPlayerViewController::forwardDidTouch() { playNext(); }
void VideoPlayerViewController::rewindDidTouch() { playPrevious(); }

void VideoPlayerViewController::playNext()
{
    const qint64 n = videoLs_.size();
    if (n == 0)
        return;
    const QString before = playingVideoURL_;
    // Wraps around: index 4 of 5 goes to 0.
    startIndex_ = playmode_ == Shuffle ? randomIndex(n) : (startIndex_ + 1) % n;
    startPlaying();
    restartIfNotReloaded(before);
}

void VideoPlayerViewController::playPrevious()
{
    const qint64 n = videoLs_.size();
    if (n == 0)
        return;
    // Taken before startPlaying so restartIfNotReloaded can tell whether the same media stayed
    // loaded.
    const QString before = playingVideoURL_;
    if (playmode_ == Shuffle) {
        startIndex_ = randomIndex(n);
    } else {
        startIndex_ = startIndex_ - 1;
        // Wraps around: from 0 to the last item.
        if (startIndex_ < 0)
            startIndex_ = n - 1;
    }
    startPlaying();
    restartIfNotReloaded(before);
}

void VideoPlayerViewController::restartIfNotReloaded(const QString& before)
{
    // A restart happens only when no new load began and the same ready URL stayed loaded. For
    // example, next on a one-item list returns to index 0 with the same URL, directPlay loads
    // nothing, and the item is sought back to 0 here. An empty before, meaning nothing was loaded,
    // never restarts.
    if (loading_ || before.isEmpty() || playingVideoURL_ != before || videoUrl_ != before || !player_ ||
        player_->status() != media::Player::Status::ReadyToPlay)
        return;
    player_->seekToTime(Time::zero());
    player_->play();
    isPlaying_ = true;
    updateButtonState();
    updateIdle();
}

void VideoPlayerViewController::back30sDidTouch()
{
    if (!player_ || player_->currentItem().isNull())
        return;
    const qint64 t = back30Target(player_->currentTime().seconds());
    // Whole seconds in a nanosecond timescale: t=65 becomes Time(65000000000, 1000000000).
    player_->seekToTime(Time(t * 1000000000LL, 1000000000));
    updateTime();
}

// With no item, or with a duration that is not numeric or not finite, both texts show 00:00 and
// the slider's maximum is 0.
void VideoPlayerViewController::updateTime()
{
    qint64 total = 0, elapsed = 0;
    if (player_ && !player_->currentItem().isNull()) {
        const Time d = player_->duration();
        if (d.isNumeric() && std::isfinite(d.seconds()))
            total = std::max<qint64>(qint64(d.seconds()), 0);
        const double now = player_->currentTime().seconds();
        if (std::isfinite(now))
            elapsed = std::max<qint64>(qint64(now), 0);
    }
    totalTimeLabel_->setText(timeText(total));
    currentTimeLabel_->setText(timeText(elapsed));
    progress_->setMinimumValue(0);
    progress_->setMaximumValue(float(total));
    progress_->setValue(float(elapsed));
}

void VideoPlayerViewController::updateTimeLabel()
{
    // While dragging, shows the slider's value, truncated to whole seconds, instead of the
    // player's time.
    currentTimeLabel_->setText(timeText(qint64(progress_->value())));
}

void VideoPlayerViewController::startClock(int ms)
{
    timer_->start(ms);
}

void VideoPlayerViewController::stopClock() { timer_->stop(); }

int VideoPlayerViewController::clockInterval() const { return timer_ && timer_->isActive() ? timer_->interval() : 0; }

void VideoPlayerViewController::beginScrubbing()
{
    // Stopping the clock keeps updateTime from moving the slider under the finger. isPlaying_ is
    // left as it was so endScrubbing can resume playback.
    stopClock();
    if (player_)
        player_->pause();
}

void VideoPlayerViewController::scrub() { updateTimeLabel(); }

void VideoPlayerViewController::endScrubbing()
{
    if (!player_)
        return;
    const double s = std::max(0.0, double(progress_->value()));
    // The slider value is rounded to nanoseconds: 42.5 seeks to Time(42500000000, 1000000000).
    player_->seekToTime(Time(qint64(std::llround(s * 1e9)), 1000000000));
    // Restarts at 1000 ms rather than the 200 ms directPlay uses.
    startClock(1000);
    if (isPlaying_)
        player_->play();
}

void VideoPlayerViewController::actionDidTouch()
{
    // Sends the current item, or an empty map when the index is out of range.
    fnd::NotificationCenter::defaultCenter().post(QStringLiteral("show_action"), QVariant::fromValue<QObject*>(this),
                                                  currentItem());
}

void VideoPlayerViewController::doneDidTouch()
{
    if (player_)
        player_->pause();
    // An item still opening is given up: no one sees it, and the same file is opened afresh
    // next time, so its opening would only keep a core busy.
    if (loading_)
        dropItem();
    // Set by hand because pause() alone does not change the play state.
    isPlaying_ = false;
    updateButtonState();
    // The same file is loaded afresh next time.
    playingVideoURL_.clear();
    // updateIdle comes after leaveScreen, so the screen is already out of its host and a hidden
    // panel no longer keeps the display awake.
    fnd::NotificationCenter::defaultCenter().post(kWillExitFullScreen, QVariant::fromValue<QObject*>(this));
    isFullScreenMode_ = false;
    leaveScreen();
    stopClock();
    updateIdle();
}

// Unlike Done, this keeps playback, the clock and playingVideoURL_, so reopening the same URL goes
// on without a reload.
void VideoPlayerViewController::hideDidTouch()
{
    fnd::NotificationCenter::defaultCenter().post(kWillExitFullScreen, QVariant::fromValue<QObject*>(this));
    isFullScreenMode_ = false;
    leaveScreen();
    updateIdle();
}

void VideoPlayerViewController::showOver(ui::View* host)
{
    ui::View* v = view();
    // Read before reparenting, so a repeated call on a screen already showing does not record the
    // player's own widget as the earlier focus.
    const bool shown = v->parentWidget() == host && v->isVisible();
    v->setParent(host);
    v->setGeometry(host->rect());
    v->show();
    v->raise();
    // Keys go to the player that covers the screen, not to the list hidden under it.
    if (!shown) {
        QWidget* focus = host->window()->focusWidget();
        // Focus already inside the player is not kept, since it would leave nothing to go back to.
        focusBefore_ = focus && focus != v && !v->isAncestorOf(focus) ? focus : nullptr;
    }
    v->setFocus(Qt::OtherFocusReason);
}

void VideoPlayerViewController::leaveScreen()
{
    if (!isViewLoaded())
        return;
    ui::View* v = view();
    // Focus is given back only when it is inside the player; focus the user moved elsewhere is
    // left alone.
    if (QWidget* f = v->window()->focusWidget(); f && (f == v || v->isAncestorOf(f)))
        ui::Window::restoreFocus(focusBefore_, v);
    focusBefore_ = nullptr;
    v->hide();
    // With no parent, updateIdle stops counting a hidden panel as being watched.
    v->setParent(nullptr);
}

void VideoPlayerViewController::fullScreenDidTouch()
{
    // Posts the notification for the state being entered, then flips the flag.
    fnd::NotificationCenter::defaultCenter().post(isFullScreenMode_ ? kWillExitFullScreen : kWillEnterFullScreen,
                                                  QVariant::fromValue<QObject*>(this));
    isFullScreenMode_ = !isFullScreenMode_;
    updateButtonState();
}

void VideoPlayerViewController::showHUD(bool show)
{
    // Set before updateIdle so the new state counts.
    isHiddenHUD_ = !show;
    updateIdle();
    // Fades from the current alpha over 0.2 s: hiding from 0.4, at t=0.5 the alpha is 0.2. The
    // guarded pointers cover widgets destroyed during the fade.
    const double from = panel_->alpha(), to = show ? 1.0 : 0.0;
    QPointer<ui::View> panel = panel_;
    QPointer<ui::Button> done = doneButton_;
    ui::animate(this, 0.2, [panel, done, from, to](double t) {
        const double a = from + (to - from) * t;
        if (panel)
            panel->setAlpha(a);
        if (done)
            done->setAlpha(a);
    });
}

void VideoPlayerViewController::handleTap(int numberOfTaps)
{
    // Two taps switch between fit and fill and leave the controls as they are.
    if (numberOfTaps == 2) {
        playerView_->setContentMode(playerView_->contentMode() == ui::ContentMode::ScaleAspectFit
                                        ? ui::ContentMode::ScaleAspectFill
                                        : ui::ContentMode::ScaleAspectFit);
        return;
    }
    showHUD(isHiddenHUD_);
}

bool VideoPlayerViewController::eventFilter(QObject* watched, QEvent* event)
{
    // Escape that nothing in the player took is Done, unless a screen, alert or sheet lies
    // over the player.
    if (isViewLoaded() && watched == view() && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Only Escape sent to the root counts, and only when the window reports that nothing
        // covers the player.
        if (ui::Window* w = ui::Window::windowFor(view()); w && w->escapeIsForRoot()) {
            doneDidTouch();
            return true;
        }
    }
    if (watched == playerView_) {
        // The order for a double click is press, release (timer started), double-click (timer
        // stopped, secondTap_ set), release (flag cleared), which leaves exactly one action: the
        // double tap.
        if (event->type() == QEvent::MouseButtonDblClick) {
            singleTap_->stop();
            secondTap_ = true;
            handleTap(2);
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            // A single tap waits to see that no second one follows; the release that ends
            // a double tap is no tap of its own.
            if (secondTap_)
                secondTap_ = false;
            else
                singleTap_->start();
            // Every release on the picture is consumed, including the one ending a double tap.
            return true;
        }
    }
    return ui::ViewController::eventFilter(watched, event);
}

void VideoPlayerViewController::applicationDidEnterBackground()
{
    // Playback goes on in the background as it was: a paused player stays paused.
    fnd::log(QStringLiteral("applicationDidEnterBackground"));
}

void VideoPlayerViewController::updateIdle()
{
    const bool shown = isViewLoaded() && view()->parentWidget() != nullptr;
    // The display stays awake while playing, or while the panel is hidden on a screen in a host. A
    // paused player with its panel hidden on screen keeps it awake; after Hide, a paused player
    // lets it sleep.
    sys::IdleInhibitor::shared().setIdleTimerDisabled(isPlaying_ || (isHiddenHUD_ && shown));
}

void VideoPlayerViewController::updateLockScreen()
{
    if (!player_)
        return;
    // Each call takes a new number. The end handler compares it, so a slower older job never
    // replaces the info of a newer item.
    const quint64 request = ++lockScreenRequest_;
    // Title, duration and URL are copied now, since the job and its end may run after they change.
    const QString title = videoName_;
    const double duration = player_->duration().isNumeric() ? player_->duration().seconds() : 0.0;
    const QString url = playingVideoURL_;
    const bool music = isMusicName(title);
    // The fallback picture is drawn here: resources are read on the GUI thread.
    const QImage fallback = playerImage(QStringLiteral("music_icon"));
    std::shared_ptr<std::atomic_bool> alive = alive_;
    // Counted until the job lets its work go, on its worker (also when it never ran).
    struct Busy {
        std::shared_ptr<std::atomic_int> n;
        explicit Busy(std::shared_ptr<std::atomic_int> count) : n(std::move(count)) { ++*n; }
        ~Busy() { --*n; }
    };
    // The job holds the only copy, so the count drops when the job's work is released, which
    // lockScreenJobs() reports.
    auto busy = std::make_shared<Busy>(lockScreenJobs_);
    // The picture is made and written off the GUI thread; its end gives the file written
    // (empty when none was), and only the newest request publishes.
    auto job = fnd::Job::create(QStringLiteral("files"), [alive, busy, url, music, fallback](fnd::JobContext& ctx) -> fnd::ErrorRef {
        // The flag is checked before the costly frame grab and again before the write, so work
        // left by a destroyed controller ends early.
        if (!*alive)
            return nullptr;
        QImage art;
        if (!music) {
            media::ImageGenerator gen(media::Asset::open(url));
            gen.setAppliesPreferredTrackTransform(true);
            gen.setMaximumSize(QSize(600, 600));
            // Takes the frame one second in. Music items skip the generator, and a null frame
            // falls back to the music picture.
            art = gen.copyImage(Time(1, 1));
        }
        if (art.isNull())
            art = fallback;
        if (!*alive)
            return nullptr;
        const QString path = nowPlayingArtworkPath();
        QDir().mkpath(QFileInfo(path).path());
        QString written;
        QSaveFile file(path);
        // QSaveFile writes to a temporary file and renames it on commit, so a reader never sees a
        // half-written picture. Any failed step leaves written empty.
        if (file.open(QIODevice::WriteOnly) && art.save(&file, "PNG") && file.commit())
            written = path;
        ctx.setResult(written);
        return nullptr;
    });
    job->onEnd(this, [this, request, title, duration](const fnd::Job& done) {
        // No result exists when the job returned early, because setResult was not reached, so
        // nothing is published.
        const QString* written = done.result<QString>();
        if (!written || lockScreenRequest_ != request)
            return;
        QVariantMap info{{QStringLiteral("title"), title}, {QStringLiteral("duration"), duration}};
        // An empty path publishes the title and duration without artwork.
        if (!written->isEmpty())
            info.insert(QStringLiteral("artwork"), *written);
        sys::RemoteControl::shared().setNowPlayingInfo(info);
    });
    job->start();
}
