#pragma once
#include <QObject>

#include <functional>

namespace ui {

// Runs step(t) with t going from 0 to 1 over `seconds`, then done(). With a duration
// of 0 (or animations switched off) both run at once, synchronously.
// The animation stops early, without done(), when `owner` is destroyed.
void animate(QObject* owner, double seconds, std::function<void(double t)> step,
             std::function<void()> done = {});
// Switches every animation of the layer off (step and done run at once).
void setAnimationsEnabled(bool enabled);
bool animationsEnabled();
// How many animations are running now (a user waits for the screen to settle).
int runningAnimations();

// The platform's standard transition time.
constexpr double kTransitionSeconds = 0.3;

} // namespace ui
