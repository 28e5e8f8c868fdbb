#pragma once
// A player's picture output and playback clock that the test drives.
#include "platform/media/AudioOutput.h"
#include "platform/media/Player.h"

#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

#include <utility>
#include <vector>

namespace mediatest {

using media::Player;
using media::Time;

// A surface stand-in: asks for pictures of a fixed box and keeps what it was shown.
struct RecordingOutput : media::VideoOutput {
    QSize box{64, 64};
    std::vector<std::pair<double, QImage>> shown;
    Request pictureRequest() const override { return {box, false}; }
    void presentPicture(const QImage& picture, const Time& time) override { shown.push_back({time.seconds(), picture}); }
    QImage last() const { return shown.empty() ? QImage() : shown.back().second; }
};

// Playback time that passes only when the test moves it: the null sink's clock. Each step
// waits until the player has ticked at the new time and shows the picture due then, so a
// slow or busy machine changes nothing but how long the test takes.
class StepClock {
public:
    explicit StepClock(Player& player) : player_(player)
    {
        media::AudioOutput::setNullClock([this] { return now_; });
        observer_ = player_.addPeriodicTimeObserverForInterval(Time(1, 6000), [this](Time t) { seen_ = t.seconds(); });
    }
    ~StepClock()
    {
        player_.removeTimeObserver(observer_);
        media::AudioOutput::setNullClock({});
    }
    StepClock(const StepClock&) = delete;
    StepClock& operator=(const StepClock&) = delete;

    double now() const { return now_; }
    // Moves the clock on at once.
    void pass(double seconds) { now_ += seconds; }
    // Moves the clock on in steps until the player's time reaches `until` (or it stops).
    // The steps are about a display frame, and off the quarter-second marks, as real
    // ticks are.
    bool runTo(double until, const RecordingOutput* out = nullptr, double step = 0.017)
    {
        const auto caughtUp = [&] {
            const double t = player_.currentTime().seconds();
            if (player_.rate() > 0 && seen_ < t - 1e-9)
                return false;
            if (out && player_.hasVideo() && t < player_.duration().seconds() - 1.0 / 30)
                return !out->shown.empty() && out->shown.back().first > t - 1.0 / 30 - 1e-6;
            return true;
        };
        QElapsedTimer wall;
        wall.start();
        while (player_.rate() > 0 && player_.currentTime().seconds() < until - 1e-9) {
            if (wall.elapsed() > 120000)
                return false;
            now_ += step;
            QCoreApplication::processEvents();
            if (!testsupport::runUntil(caughtUp, std::chrono::seconds(60)))
                return false;
        }
        return true;
    }

private:
    Player& player_;
    Player::TimeObserver observer_ = 0;
    double now_ = 1000;
    double seen_ = -1;
};

} // namespace mediatest
