/*
 * Plays a sound and shows a blue banner with a message for finished or failed work, always on the
 * main thread whatever thread calls it.
 */
#include "shell/NotifierCenter.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Queues.h"
#include "shell/SoundManager.h"
#include "shell/Utils.h"
#include "platform/ui/Window.h"

#include <QCoreApplication>

NotifierCenter* NotifierCenter::shareInstance()
{
    static NotifierCenter* instance = nullptr;
    if (!instance) {
        instance = new NotifierCenter;
        // Created from any thread, it lives on the main thread.
        if (!fnd::isMainThread())
            instance->moveToThread(qApp->thread());
    }
    return instance;
}

ui::BannerStyle NotifierCenter::blueStyle()
{
    return {Utils::colorWithRGBHex(0x00C1FE), Utils::colorWithRGBHex(0x0081B6), Utils::colorWithRGBHex(0x14E6FF),
            Qt::white, true};
}

void NotifierCenter::messageFinish(const QString& text) { notify(QStringLiteral("complete.wav"), text); }

void NotifierCenter::messageFails(const QString& text) { notify(QStringLiteral("error.wav"), text); }

void NotifierCenter::notify(const QString& sound, const QString& text)
{
    // Sound and text are captured by value, so the lambda can still run later on the main thread
    // after the caller's strings are gone.
    auto show = [sound, text] {
        SoundManager::sharedManager().playSound_looping(sound, false);
        ui::Window* w = ui::Window::keyWindow();
        ui::ViewController* root = w ? w->rootViewController() : nullptr;
        // The banner goes over the key window's root view when there is one, else over the window
        // itself; with no key window the host is null.
        QWidget* host = root ? static_cast<QWidget*>(root->view()) : static_cast<QWidget*>(w);
        ui::Banner::showInView_title_subtitle_style_duration(host, text, QString(), blueStyle(), kBannerSeconds,
                                                             [] { fnd::log(QStringLiteral("Response block")); });
    };
    // On the main thread it shows at once. From another thread it is queued to the main thread,
    // and the call returns before the banner appears.
    if (fnd::isMainThread())
        show();
    else
        fnd::mainAsync(show);
}
