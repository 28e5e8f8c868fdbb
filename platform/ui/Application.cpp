/*
 * Holds the single application's state and hands addresses to an opener. enterBackground() and
 * enterForeground() post a will/did notification pair around the state write. A repeated move in
 * the same direction posts nothing. openURL() uses the test opener when one is set and the desktop
 * handoff otherwise.
 */
#include "platform/ui/Application.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queues.h"
#include "platform/system/DesktopHandoff.h"
#include "platform/ui/Window.h"

namespace ui {

Application& Application::shared()
{
    static Application a;
    return a;
}

void Application::enterBackground()
{
    if (state_ == ApplicationState::Background)
        return;
    auto& nc = fnd::NotificationCenter::defaultCenter();
    nc.post(kApplicationWillResignActiveNotification);
    state_ = ApplicationState::Background;
    nc.post(kApplicationDidEnterBackgroundNotification);
}

void Application::enterForeground()
{
    if (state_ != ApplicationState::Background)
        return;
    auto& nc = fnd::NotificationCenter::defaultCenter();
    nc.post(kApplicationWillEnterForegroundNotification);
    state_ = ApplicationState::Active;
    nc.post(kApplicationDidBecomeActiveNotification);
}

void Application::openURL(const QUrl& url, OpenDone done)
{
    if (!opener_) {
        sys::DesktopHandoff::shared().openUrl(url, std::move(done));
        return;
    }
    // An invalid or empty address reports false without reaching the opener. The answer is posted
    // to the main queue, so `done` never runs inside this call.
    const bool opened = url.isValid() && !url.isEmpty() && opener_(url);
    fnd::mainAsync([done = std::move(done), opened] {
        if (done)
            done(opened);
    });
}

Window* Application::keyWindow() const { return Window::keyWindow(); }

} // namespace ui
