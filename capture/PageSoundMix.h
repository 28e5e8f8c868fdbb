#pragma once
#include "platform/foundation/Error.h"

#include <QString>

#include <functional>

class QObject;
namespace fnd {
class JobContext;
}

// Lays a page recording's microphone sound under its silent video: both copied as they are
// into a new MP4 under a hidden scratch name beside the video, which then replaces the silent
// file with one rename (so Documents may lie on another disk than the container). The sound
// never outlasts the picture. On failure or a cancel the silent video stays; the
// application's end does not cancel it.
class PageSoundMix {
public:
    // A job on the pool; `done` runs on the main queue, not at all once `context` is gone.
    static void start(const QString& video, const QString& sound, QObject* context, std::function<void(bool ok)> done);

private:
    static fnd::ErrorRef lay(const QString& video, const QString& sound, fnd::JobContext& ctx);
};
