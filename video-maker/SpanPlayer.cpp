/*
 * Builds the span player panel and drives its playback. showSpan lays the clip's thumbnail strip
 * into the scroll view, puts black covers over what lies outside the span and stores the URL and
 * span bounds in videoPlayInfo_. playVideoWithInfo then makes a fresh player, seeks it to the
 * start, sets a boundary observer at the end and starts the follow timer, whose followClock keeps
 * the current time under the centred play head. resetPlayer stops at the span's end but keeps the
 * player, while closePlayback tears the player down; closePlayback runs before each new play, on
 * cancel, at the file's end and in the destructor.
 */
#include "video-maker/SpanPlayer.h"

#include "platform/foundation/Device.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/Control.h"
#include "platform/ui/ScrollView.h"
#include "shell/Utils.h"
#include "shell/VideoPlayerView.h"

#include <QUrl>

#include <cmath>

using media::Time;

namespace {
// Timescale for converting the span's float seconds to media time; it is used for both the seek
// and the boundary time.
constexpr int kTimescale = 1000000000;
constexpr int kDisplayIntervalMs = 16;   // about the display's rate
}

SpanPlayer::SpanPlayer(float side, QWidget* parent) : ui::View(parent), side_(side)
{
    // The strip spends a tenth of the screen width per second of clip, so ten seconds fill one
    // screen width; for example, a 375-point screen gives 37.5 points per second.
    pointsPerSecond_ = fnd::Device::screenSize().width() / 10.0;
    const int s = int(side);
    // A 5-point margin surrounds a column made of the s-by-s movie surface, a 130-point strip area
    // and a 30-point Cancel button, which gives s + 160 inside and s + 170 outside.
    resize(s + 10, s + 170);
    setBackgroundColor(Qt::transparent);
    auto* container = new ui::View(this);
    container->setGeometry(5, 5, s, s + 160);
    avPlayerView_ = new VideoPlayerView(container);
    avPlayerView_->setGeometry(0, 0, s, s);
    avPlayerView_->setBackgroundColor(Qt::black);
    auto* stripArea = new ui::View(container);
    stripArea->setGeometry(0, s, s, 130);
    btnCancel_ = new ui::Button(ui::ButtonType::Custom, container);
    btnCancel_->setGeometry(0, s + 130, s, 30);
    btnCancel_->setTitle_forState(QStringLiteral("Cancel"), ui::StateNormal);
    QFont f(QStringLiteral("HelveticaNeue-Medium"));
    f.setPixelSize(14);
    btnCancel_->setTitleFont(f);
    btnCancel_->setTitleColor_forState(Qt::white, ui::StateNormal);
    btnCancel_->setTitleColor_forState(Qt::gray, ui::StateHighlighted);
    btnCancel_->addTarget_action_forControlEvents(this, [this](ui::Control*) { cancelPlayer(); }, ui::TouchUpInside);

    btnPlayVideo_ = new ui::Button(ui::ButtonType::Custom, container);
    btnPlayVideo_->setGeometry(s / 2 - 20, s / 2 - 20, 40, 40);
    btnPlayVideo_->setImageContentMode(ui::ContentMode::ScaleAspectFit);
    btnPlayVideo_->setImage_forState(fnd::resourceImage(QStringLiteral("btnPlayVideo.png")), ui::StateNormal);
    btnPlayVideo_->setImage_forState(Utils::tranlucentImageName_withAlpha(QStringLiteral("btnPlayVideo.png"), 0.6),
                                     ui::StateHighlighted);
    btnPlayVideo_->addTarget_action_forControlEvents(this, [this](ui::Control*) { touchPlayVideo(); }, ui::TouchUpInside);

    progressHolder_ = new ui::ScrollView(stripArea);
    progressHolder_->setGeometry(0, 15, s, 100);
    progressHolder_->setUserInteractionEnabled(false);
    // Only code scrolls the strip, since interaction is off, and the large fixed content width
    // lets offsets far to the right be set without resizing the content per clip.
    progressHolder_->setContentSize(QSize(32767, 0));
    const qreal scale = fnd::Device::screenScale();
    // The play head is 2 points wide at scale 1 or below and otherwise as wide as the scale
    // factor; it is centred at s/2, where the strip's left edge sits at offset zero.
    const int headWidth = scale <= 1 ? 2 : int(scale);
    playHead_ = new ui::View(stripArea);
    playHead_->setBackgroundColor(Qt::red);
    playHead_->setGeometry(s / 2 - headWidth / 2, 5, headWidth, 120);

    follow_.setTimerType(Qt::PreciseTimer);
    follow_.setInterval(kDisplayIntervalMs);
    connect(&follow_, &QTimer::timeout, this, [this] { followClock(); });
}

SpanPlayer::~SpanPlayer() { closePlayback(); }

void SpanPlayer::setStripOffset(double x)
{
    stripOffset_ = x;
    // The offset is kept unrounded in stripOffset_, but the scroll view takes whole points; for
    // example, 37.5 becomes 38.
    progressHolder_->setContentOffset(QPoint(int(std::lround(x)), 0));
}

void SpanPlayer::showSpan(const VideoObject& clip, float start, float end)
{
    const double p = pointsPerSecond_;
    // Strips from an earlier span are deleted at the next event-loop pass, so for a moment they
    // sit beside the new one.
    for (QObject* child : progressHolder_->contentView()->children())
        if (auto* w = qobject_cast<QWidget*>(child))
            w->deleteLater();
    const int s = int(side_);
    const int width = int(std::lround(p * clip.duration()));
    auto* strip = new ui::ImageView(clip.imgVideoThumb(), progressHolder_->contentView());
    // Starting the strip at s/2 means an offset of p·t puts second t of the clip under the play
    // head.
    strip->setGeometry(s / 2, 0, width, 100);
    strip->show();
    // Black covers over what lies outside the span.
    auto* before = new ui::View(strip);
    before->setBackgroundColor(Qt::black);
    // With p 37.5, start 2, end 6 and duration 10, the strip is 375 wide and the covers span 0–75
    // and 225–375; they are 75 high, leaving the strip's lower part uncovered.
    before->setGeometry(0, 0, int(std::lround(p * start)), 75);
    before->show();
    auto* after = new ui::View(strip);
    after->setBackgroundColor(Qt::black);
    const int endX = int(std::lround(p * end));
    // Clamping to zero keeps the width valid when the end lies at or past the strip's width.
    after->setGeometry(endX, 0, std::max(0, width - endX), 75);
    after->show();
    // This offset puts the span's start under the play head, and resetPlayer returns to it.
    offsetXforProgress_ = float(p * start);
    setStripOffset(offsetXforProgress_);
    videoPlayInfo_ = {{QStringLiteral("url"), clip.sVideoAssertUrl()},
                      {QStringLiteral("startTime"), start},
                      {QStringLiteral("endTime"), end}};
}

void SpanPlayer::playVideoWithInfo()
{
    if (videoPlayInfo_.isEmpty())
        return;
    closePlayback();
    const QUrl url = videoPlayInfo_.value(QStringLiteral("url")).toUrl();
    const double start = videoPlayInfo_.value(QStringLiteral("startTime")).toDouble();
    endTime_ = videoPlayInfo_.value(QStringLiteral("endTime")).toDouble();
    // Local files are opened by path and other URLs by their string form.
    auto* player = new media::Player(media::PlayerItem::withURL(url.isLocalFile() ? url.toLocalFile() : url.toString()), this);
    avPlayer_ = player;
    connect(player, &media::Player::didPlayToEndTime, this, [this] { itemDidFinishPlaying(); });
    avPlayerView_->setPlayer(player);
    avPlayerView_->setVideoFillMode(QStringLiteral("AVLayerVideoGravityResizeAspect"));
    player->seekToTime(Time::fromSeconds(start, kTimescale));
    // A span that ends before the file does stops there; one that ends with the file
    // closes when the item ends.
    boundaryObserver_ = player->addBoundaryTimeObserverForTimes({Time::fromSeconds(endTime_, kTimescale)}, [this] {
        // Within a millisecond of the file's duration, the observer does nothing, leaving the
        // close to didPlayToEndTime.
        if (avPlayer_ && avPlayer_->duration().isNumeric() && endTime_ >= avPlayer_->duration().seconds() - 0.001)
            return;
        resetPlayer();
    });
    player->play();
    follow_.start();
    btnPlayVideo_->setHidden(true);
}

void SpanPlayer::followClock()
{
    if (!avPlayer_)
        return;
    const Time now = avPlayer_->currentTime();
    if (!now.isNumeric())
        return;
    const double t = now.seconds();
    // Past endTime_ the strip is held still, so it does not scroll beyond the span before the
    // boundary observer fires.
    if (t <= endTime_)
        setStripOffset(pointsPerSecond_ * t);
}

void SpanPlayer::resetPlayer()
{
    follow_.stop();
    setStripOffset(offsetXforProgress_);
    btnPlayVideo_->setHidden(false);
    if (avPlayer_)
        avPlayer_->pause();
}

void SpanPlayer::touchPlayVideo() { playVideoWithInfo(); }

void SpanPlayer::closePlayback()
{
    follow_.stop();
    if (!avPlayer_)
        return;
    media::Player* player = avPlayer_;
    // Disconnecting first means nothing the player emits during teardown reaches this panel.
    player->disconnect(this);
    player->pause();
    player->seekToTime(Time::zero());
    if (boundaryObserver_)
        player->removeTimeObserver(boundaryObserver_);
    boundaryObserver_ = 0;
    // An empty item releases the file, and the view drops the player before it is freed.
    player->replaceCurrentItem(media::PlayerItem());
    avPlayerView_->setPlayer(nullptr);
    avPlayer_ = nullptr;
    // The player is freed later because this can run from inside the player's own didPlayToEndTime
    // signal, through cancelPlayer.
    player->deleteLater();
}

void SpanPlayer::cancelPlayer()
{
    closePlayback();
    // The close handler is optional; without one, cancel only stops playback.
    if (onClose_)
        onClose_();
}

void SpanPlayer::itemDidFinishPlaying() { cancelPlayer(); }
