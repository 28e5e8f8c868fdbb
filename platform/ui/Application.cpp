#include "platform/ui/Application.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Window.h"

#include <QDesktopServices>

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

bool Application::openURL(const QUrl& url)
{
    if (!url.isValid() || url.isEmpty())
        return false;
    if (opener_)
        return opener_(url);
    return QDesktopServices::openUrl(url);
}

Window* Application::keyWindow() const { return Window::keyWindow(); }

} // namespace ui
