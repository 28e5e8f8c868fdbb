#pragma once
// Small movies and songs made at test time, and a tab bar to lay the player over.
#include "media-library/NotificationManager.h"
#include "media-library/VideoPlayerViewController.h"

#include "platform/foundation/Container.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Window.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

namespace playfix {

// An H.264/AAC movie of `seconds` under Documents (relative path `rel`); the video item.
inline QVariantMap movie(const QString& rel, double seconds = 1.0)
{
    const QString path = fnd::documentsPath() + rel;
    QDir().mkpath(QFileInfo(path).path());
    const QString d = QString::number(seconds);
    testsupport::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=25:duration=" + d, "-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=44100:duration=" + d, "-c:v", "libx264", "-pix_fmt",
                         "yuv420p", "-c:a", "aac", "-shortest", path});
    return {{"videoId", QFileInfo(path).fileName()}, {"src", 99}, {"url", rel}};
}

// An AAC song under Documents.
inline QVariantMap song(const QString& rel, double seconds = 1.0)
{
    const QString path = fnd::documentsPath() + rel;
    QDir().mkpath(QFileInfo(path).path());
    testsupport::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=" + QString::number(seconds), "-c:a", "aac",
                         path});
    return {{"videoId", QFileInfo(path).fileName()}, {"src", 99}, {"url", rel}};
}

inline bool ready(VideoPlayerViewController* vc)
{
    return vc->player() && vc->player()->status() == media::Player::Status::ReadyToPlay && !vc->isLoading();
}

inline bool waitPlaying(VideoPlayerViewController* vc)
{
    return testsupport::runUntil([vc] { return ready(vc) && vc->isPlaying() && vc->player()->rate() > 0; },
                                 std::chrono::seconds(20));
}

// A player screen that, when it goes, waits for the work it left on the pool.
struct ScreenDeleter {
    void operator()(VideoPlayerViewController* vc) const
    {
        vc->doneDidTouch();
        testsupport::runUntil([vc] { return vc->lockScreenJobs() == 0; });
        delete vc;
    }
};

// A window with a tab bar of one screen, as the launch builds it.
struct Tabs {
    std::unique_ptr<ui::Window> window = std::make_unique<ui::Window>();
    ui::TabBarController* tabs = new ui::TabBarController;
    Tabs()
    {
        tabs->setViewControllers({ui::NavigationController::initWithRootViewController(new ui::ViewController)});
        window->setRootViewController(tabs);
        window->makeKeyAndVisible();
        NotificationManager::sharedIntance()->setTabBarController(tabs);
    }
    ~Tabs()
    {
        // The hub's player outlives this window: stop it and take its view out first.
        if (auto* p = NotificationManager::sharedIntance()->currentVideoController()) {
            p->doneDidTouch();
            if (p->player())
                p->player()->replaceCurrentItem(media::PlayerItem());
            testsupport::runUntil([p] { return p->lockScreenJobs() == 0; });
        }
    }
};

} // namespace playfix
