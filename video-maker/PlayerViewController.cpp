/*
 * Plays the editor's composition, with the builder's synchronized effect layer drawn over the
 * fitted picture. A toolbar holds play/pause and a scrubber, a label shows the time, and a tap
 * fades these controls. viewDidLoad builds the player item, wires the player's rate, end and
 * status signals, and starts playback. A periodic time observer moves the scrubber, the label and
 * the effect layer; it is added when the view appears and while no scrubbing is under way.
 * Scrubbing pauses the player, drops the observer and seeks on each value change; touch-up
 * restores the rate and the observer.
 */
#include "video-maker/PlayerViewController.h"

#include "platform/foundation/Device.h"
#include "platform/ui/Animation.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Control.h"
#include "platform/ui/Controls.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/VideoSurface.h"
#include "shell/Utils.h"
#include "video-maker/ParticleEmitter.h"
#include "video-maker/SimpleEditor.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

using media::Time;

namespace {

constexpr int kToolbarHeight = ui::Toolbar::kHeight;
constexpr int kLabelWidth = 60;
constexpr int kLabelHeight = 20;

// The root view: the picture fills it; it reports each new size so the effect layer
// can follow the fitted picture.
class PlayerRootView : public ui::View {
public:
    using ui::View::View;
    // Called on each layout, so the toolbar, the label and the effect layer follow the root's
    // size.
    std::function<void()> onLayout;
    void layoutSubviews() override
    {
        if (onLayout)
            onLayout();
    }
};

// Holds the effect layer over the picture: draws the particles of the player's time in
// the composition's own coordinates, scaled by the container's factor.
class SyncContainer : public ui::View {
public:
    SyncContainer(QWidget* parent) : ui::View(parent) { setUserInteractionEnabled(false); }
    std::shared_ptr<ParticleEmitter> layer;
    QPointer<media::Player> player;
    double scale = 1;

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Nothing is drawn without a layer that has particles to draw or a player to give the
        // time.
        if (!layer || layer->drawsNothing() || !player)
            return;
        QPainter p(this);
        // The painter is scaled by the fit factor, so the emitter draws in the composition's
        // coordinates and is clipped to its natural size.
        p.scale(scale, scale);
        p.setClipRect(QRectF(QPointF(0, 0), layer->size()));
        layer->draw(p, player->currentTime().seconds());
    }
};


} // namespace

PlayerViewController::PlayerViewController(std::shared_ptr<SimpleEditor> editor) : editor_(std::move(editor)) {}

PlayerViewController* PlayerViewController::initWithEditor(std::shared_ptr<SimpleEditor> editor)
{
    return new PlayerViewController(std::move(editor));
}

PlayerViewController::~PlayerViewController()
{
    // Removes the observer, drops this controller's connections to the player and stops playback.
    removeTimeObserverFromPlayer();
    if (player_) {
        player_->disconnect(this);
        player_->pause();
    }
}

QString PlayerViewController::timeLabelText(double seconds)
{
    // Rounds to whole seconds (negatives become zero) and prints minutes and two-digit seconds:
    // 125.6 gives 2:06. Minutes are not capped, so 3700 seconds give 61:40.
    const long total = std::lround(std::max(seconds, 0.0));
    const long minutes = total / 60, rest = total % 60;
    return QStringLiteral("%1:%2%3").arg(minutes).arg(rest / 10).arg(rest % 10);
}

void PlayerViewController::loadView()
{
    auto* root = new PlayerRootView;
    root->resize(fnd::Device::screenSize().toSize());
    root->setBackgroundColor(Qt::black);
    surface_ = new ui::VideoSurface(root);
    surface_->setGeometry(root->rect());
    surface_->setAutoresizingMask(18);   // flexible width and height
    surface_->setUserInteractionEnabled(false);

    toolbar_ = new ui::Toolbar(root);
    auto* scrubber = new ui::Slider(toolbar_);
    // Touch-down pauses the player and drops the observer, each value change seeks, and touch-up
    // inside restores the rate.
    scrubber->addTarget_action_forControlEvents(this, [this](ui::Control*) { beginScrubbing(); }, ui::TouchDown);
    scrubber->addTarget_action_forControlEvents(this, [this](ui::Control*) { endScrubbing(); }, ui::TouchUpInside);
    scrubber->addTarget_action_forControlEvents(this, [this](ui::Control*) { scrub(); }, ui::ValueChanged);
    scrubber->setMinimumValue(0);
    scrubber->setMaximumValue(1);
    scrubber_ = scrubber;
    currentTimeLabel_ = new ui::Label(root);
    currentTimeLabel_->setTextColor(Qt::white);
    currentTimeLabel_->setTextAlignment(ui::TextAlignment::Right);
    root->onLayout = [this] { layoutControls(); };
    setView(root);
}

void PlayerViewController::layoutControls()
{
    ui::View* root = view();
    toolbar_->setGeometry(0, root->height() - kToolbarHeight, root->width(), kToolbarHeight);
    currentTimeLabel_->setGeometry(root->width() - kLabelWidth - 8, root->height() - kToolbarHeight - kLabelHeight - 4,
                                   kLabelWidth, kLabelHeight);
    if (scrubberItem_) {
        // The slider gets the view's width minus 100, but never less than 60; its bar item gets
        // the same width so the toolbar lays it out at that size.
        scrubber_->resize(std::max(60, root->width() - 100), 31);
        scrubberItem_->setWidth(scrubber_->width());
    }
    updateSyncLayerPositionAndTransform();
}

void PlayerViewController::viewDidLoad()
{
    setTitle(QStringLiteral("Preview Video"));
    auto* back = Utils::createBarButton_position_target_selector(QStringLiteral("btnBack.png"), ui::HorizontalAlignment::Left,
                                                                 this, [this] { onBack(); });
    navigationItem()->setLeftBarButtonItem(ui::BarButtonItem::initWithCustomView(back));
    // Mouse releases on the root view pass through eventFilter, which toggles the controls.
    view()->installEventFilter(this);

    player_ = new media::Player(this);
    connect(player_, &media::Player::rateChanged, this, [this](double rate) {
        // playing_ follows the player's actual rate, so the end of playback and any other rate
        // change show the right button.
        playing_ = rate != 0;
        updatePlayPauseButton();
    });
    connect(player_, &media::Player::didPlayToEndTime, this, [this] { syncScrubber(); });
    // The first frame of an item that is ready sizes the effect layer and the scrubber's pace.
    connect(player_, &media::Player::statusChanged, this, [this](media::Player::Status) {
        syncScrubber();
        syncTimeLabel();
        // An observer made before the duration was known used the 0.1-second default; remaking it
        // picks up the interval based on the duration.
        if (timeObserver_) {
            removeTimeObserverFromPlayer();
            addTimeObserverToPlayer();
        }
    });
    surface_->setPlayer(player_);

    // A commentary an earlier make left in the builder is not part of the preview: it is
    // set aside for this build and put back for the next export.
    const media::AssetRef kept = editor_ ? editor_->commentary() : nullptr;
    std::shared_ptr<media::PlayerItem> item;
    if (editor_) {
        editor_->setCommentary(nullptr);
        editor_->buildCompositionObjectsForPlayback(true);
        editor_->setCommentary(kept);
        editor_->getPlayerItem_andSynchronizedLayer(&item, &syncLayer_);
    }
    // With no editor or no item, the player gets a default-constructed item.
    player_->replaceCurrentItem(item ? *item : media::PlayerItem());

    playPauseButton_ = ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
        ui::BarButtonSystemItem::Play, this, [this](ui::BarButtonItem*) { togglePlayPause(); });
    scrubberSpacer_ = ui::BarButtonItem::initWithBarButtonSystemItem_target_action(ui::BarButtonSystemItem::FixedSpace,
                                                                                   nullptr, {});
    // This fixed spacer is the one updatePlayPauseButton resizes to keep the scrubber in place.
    scrubberSpacer_->setWidth(8);
    scrubberItem_ = ui::BarButtonItem::initWithCustomView(scrubber_);
    toolbar_->setItems({playPauseButton_, scrubberSpacer_, scrubberItem_});
    layoutControls();

    currentTimeLabel_->setText(QStringLiteral("0:00"));
    syncScrubber();
    syncTimeLabel();

    if (syncLayer_) {
        auto* container = new SyncContainer(view());
        container->layer = syncLayer_;
        container->player = player_;
        // Placed under the toolbar, so the controls stay above the particles.
        container->stackUnder(toolbar_);
        container->show();
        syncContainer_ = container;
        updateSyncLayerPositionAndTransform();
    }
    // playing_ starts false, so this toggle starts playback once the view is loaded.
    togglePlayPause();
}

bool PlayerViewController::eventFilter(QObject* watched, QEvent* event)
{
    // Any release on the root itself counts as a tap; the base filter still receives the event.
    if (event->type() == QEvent::MouseButtonRelease && watched == view())
        tapOnView(view());
    return ui::ViewController::eventFilter(watched, event);
}

void PlayerViewController::tapOnView(QWidget* touched)
{
    if (touched && (touched == view() || touched == surface_))
        toggleControlsHidden();
}

double PlayerViewController::durationSeconds() const
{
    // NaN when there is no player or the duration is not a number; callers check isfinite.
    if (!player_ || !player_->duration().isNumeric())
        return std::nan("");
    return player_->duration().seconds();
}

// At least 1, so dividing a duration by it never divides by zero before layout.
double PlayerViewController::scrubberWidth() const { return std::max(1, scrubber_ ? scrubber_->width() : 1); }

void PlayerViewController::updateSyncLayerPositionAndTransform()
{
    auto* container = static_cast<SyncContainer*>(syncContainer_);
    if (!container || !syncLayer_)
        return;
    const QSizeF natural = syncLayer_->size();
    const QRectF bounds = view()->rect();
    if (natural.isEmpty() || bounds.isEmpty()) {
        // An empty layer size or an empty view collapses the container to nothing.
        container->setGeometry(QRect());
        return;
    }
    // The picture fitted inside the bounds, centred; the layer scaled by the same factor.
    const double k = std::min(bounds.width() / natural.width(), bounds.height() / natural.height());
    const QSizeF shown = natural * k;
    const QPointF centre = bounds.center();
    container->scale = k;
    container->setGeometry(QRectF(centre.x() - shown.width() / 2, centre.y() - shown.height() / 2, shown.width(),
                                  shown.height())
                               .toRect());
    container->update();
}

void PlayerViewController::addTimeObserverToPlayer()
{
    if (timeObserver_ || !player_)
        return;
    double interval = 0.1;
    const double d = durationSeconds();
    // Half the time that one scrubber point stands for, so the thumb moves at least every half
    // point: a 10-second video on a 200-point scrubber gives 0.025 s.
    if (std::isfinite(d))
        interval = 0.5 * d / scrubberWidth();
    observerInterval_ = interval;
    timeObserver_ = player_->addPeriodicTimeObserverForInterval(Time::fromSeconds(interval, 1000000000), [this](Time) {
        syncScrubber();
        syncTimeLabel();
        // The effect layer is repainted on each tick, so the particles follow playback time.
        if (syncContainer_)
            syncContainer_->update();
    });
}

void PlayerViewController::removeTimeObserverFromPlayer()
{
    if (timeObserver_ && player_)
        player_->removeTimeObserver(timeObserver_);
    // Cleared even without a player, so addTimeObserverToPlayer can add a new observer.
    timeObserver_ = 0;
}

void PlayerViewController::togglePlayPause()
{
    if (!player_)
        return;
    // The flag flips first and the button follows it; rateChanged later sets the flag from the
    // actual rate.
    playing_ = !playing_;
    if (playing_)
        player_->play();
    else
        player_->pause();
    updatePlayPauseButton();
}

void PlayerViewController::updatePlayPauseButton()
{
    if (!toolbar_ || !playPauseButton_)
        return;
    // Lays the toolbar out now, so the scrubber's centre is measured before and after the swap.
    static_cast<ui::View*>(toolbar_)->layoutSubviews();
    const int before = scrubber_->geometry().center().x();
    // A new Play or Pause item takes the old one's index; the old item is deleted later because
    // its own action may be the call running now.
    auto* button = ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
        playing_ ? ui::BarButtonSystemItem::Pause : ui::BarButtonSystemItem::Play, this,
        [this](ui::BarButtonItem*) { togglePlayPause(); });
    QList<ui::BarButtonItem*> items = toolbar_->items();
    const int at = items.indexOf(playPauseButton_);
    ui::BarButtonItem* old = playPauseButton_;
    playPauseButton_ = button;
    if (at >= 0)
        items[at] = button;
    toolbar_->setItems(items);
    old->deleteLater();
    static_cast<ui::View*>(toolbar_)->layoutSubviews();
    // Keep the scrubber where it was when the button's width changes.
    const int moved = scrubber_->geometry().center().x() - before;
    if (moved != 0 && scrubberSpacer_) {
        // The spacer shrinks by however far the scrubber's centre moved right, or grows if it
        // moved left. Example: a 6-point shift turns an 8-point spacer into 2. It never goes below
        // zero.
        scrubberSpacer_->setWidth(std::max(0, scrubberSpacer_->width() - moved));
        static_cast<ui::View*>(toolbar_)->layoutSubviews();
    }
    toolbar_->setNeedsLayout();
}

void PlayerViewController::syncTimeLabel()
{
    if (!player_ || !currentTimeLabel_)
        return;
    const Time now = player_->currentTime();
    // A non-numeric time leaves the label as it was.
    if (!now.isNumeric())
        return;
    currentTimeLabel_->setText(timeLabelText(now.seconds()));
}

void PlayerViewController::syncScrubber()
{
    if (!player_ || !scrubber_)
        return;
    const double d = durationSeconds();
    if (!std::isfinite(d) || d <= 0)
        return;
    const double now = player_->currentTime().seconds();
    // The value is the fraction played, which matches the 0 to 1 range set in loadView.
    scrubber_->setValue(float(now / d));
    // At the end: playback stops and goes back to the start, so the next play begins there.
    if (now >= d) {
        scrubber_->setValue(0);
        player_->pause();
        // A tolerance of one scrubber point's worth of time either way lets the seek land on a
        // nearby frame.
        const Time tolerance = Time::fromSeconds(d / scrubberWidth(), 1000000000);
        player_->seekToTime(Time::zero(), tolerance, tolerance);
    }
}

void PlayerViewController::beginScrubbing()
{
    if (!player_)
        return;
    // The rate is saved so that endScrubbing resumes playback only if the video was playing at
    // touch-down.
    playRateToRestore_ = float(player_->rate());
    player_->setRate(0);
    // With the observer removed, its ticks do not pull the thumb away while the user drags it.
    removeTimeObserverFromPlayer();
}

void PlayerViewController::scrub()
{
    if (!player_)
        return;
    const double d = durationSeconds();
    if (std::isfinite(d)) {
        const Time tolerance = Time::fromSeconds(d / scrubberWidth(), 1000000000);
        // Seeks to the slider's fraction of the duration; the label is updated now and again when
        // the seek completes.
        player_->seekToTime(Time::fromSeconds(d * scrubber_->value(), 1000000000), tolerance, tolerance,
                            [this](bool) { syncTimeLabel(); });
    }
    syncTimeLabel();
}

void PlayerViewController::endScrubbing()
{
    addTimeObserverToPlayer();
    // A rate of zero saved at touch-down leaves the video paused.
    if (player_ && playRateToRestore_ != 0)
        player_->setRate(playRateToRestore_);
}

void PlayerViewController::toggleControlsHidden()
{
    controlsHidden_ = !controlsHidden_;
    const double seconds = controlsHidden_ ? 0.27 : 0.23;
    controlsAnimationSeconds_ = seconds;
    const double to = controlsHidden_ ? 0 : 1;
    QList<QPointer<ui::View>> views{toolbar_, currentTimeLabel_};
    if (auto* nav = navigationController())
        views << nav->navigationBar();
    QList<double> from;
    // Each view fades from its current alpha, so a tap during a fade continues from where the fade
    // is; a view that no longer exists counts as 1.
    for (auto& v : views)
        from << (v ? v->alpha() : 1.0);
    // The QPointer entries let the animation skip views deleted while it runs.
    ui::animate(this, seconds, [views, from, to](double t) {
        for (int i = 0; i < views.size(); ++i)
            if (views[i])
                views[i]->setAlpha(from[i] + (to - from[i]) * t);
    });
}

void PlayerViewController::onBack()
{
    if (auto* nav = navigationController())
        nav->popViewControllerAnimated(true);
}

void PlayerViewController::viewDidAppear(bool animated)
{
    ui::ViewController::viewDidAppear(animated);
    // The observer runs only while the view is on screen; viewDidDisappear removes it.
    addTimeObserverToPlayer();
}

void PlayerViewController::viewWillDisappear(bool animated)
{
    ui::ViewController::viewWillDisappear(animated);
    // Playback stops as soon as the screen starts to leave.
    if (player_)
        player_->pause();
}

void PlayerViewController::viewDidDisappear(bool animated)
{
    ui::ViewController::viewDidDisappear(animated);
    removeTimeObserverFromPlayer();
}
