#pragma once
// The real program, launched in the test process on the offscreen platform, driven only
// through clicks and keys sent to its window (tests/support/Journey.h).
#include "shell/PlauditShare.h"
#include "launch/ReelboxDelegate.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/WebView.h"
#include "tests/support/Journey.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QPixmap>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

class ProgramJourney : public ::testing::Test {
protected:
    void SetUp() override
    {
        fnd::ensureContainer();
        qputenv("REELBOX_AUDIO_OUTPUT", "null");
        // Names under .invalid fail inside the engine, so that no lookup leaves the machine.
        // Names under .invalid fail inside the engine, so that no lookup leaves the machine.
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --host-resolver-rules=\"MAP *.invalid ~NOTFOUND\"");
        ui::WebView::setOffTheRecord(true);
    }
    // As the program's main starts it (with --tablet: the tablet's layout).
    void launch(bool tablet = false)
    {
        fnd::Device::setTablet(tablet);
        ReelboxDelegate::initialize();
        delegate_ = std::make_unique<ReelboxDelegate>();
        ASSERT_TRUE(delegate_->application_didFinishLaunchingWithOptions(&ui::Application::shared(), {}));
        ASSERT_TRUE(journey::waitFor(QStringLiteral("Record Video")));
        ASSERT_TRUE(journey::exactlyOneWindow());
    }
    void TearDown() override
    {
        saveShot();
        // Whatever the journey did, the program still has one window.
        EXPECT_TRUE(journey::exactlyOneWindow());
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex_animated(0, false);
        delegate_.reset();
        fnd::Device::setTablet(false);
        // The launch's rating prompt lives for the process; it must not count the uses of
        // the tests that come after (the prompt's own tests run one of their own).
        fnd::NotificationCenter::defaultCenter().removeObserver(PlauditShare::sharedInstance());
        testsupport::spin(std::chrono::milliseconds(20));
    }
    // The screen on top of the Start tab (the home menu, a pushed or a presented screen).
    ui::ViewController* topScreen() const
    {
        ui::ViewController* top = delegate_->tabbar()->topPresentedViewController();
        if (top == delegate_->tabbar())
            top = delegate_->tabbar()->selectedViewController();
        if (auto* nav = qobject_cast<ui::NavigationController*>(top))
            return nav->topViewController();
        return top;
    }
    // A grid cell a click reaches, once the screen is still; null when none comes in time.
    static ui::CollectionViewCell* reachableCell(std::chrono::milliseconds timeout)
    {
        ui::CollectionViewCell* cell = nullptr;
        testsupport::runUntil([&] {
            for (auto* c : journey::window()->findChildren<ui::CollectionViewCell*>())
                if (ui::runningAnimations() == 0 && journey::unreachable(journey::targetOf(c)).isEmpty())
                    cell = c;
            return cell != nullptr;
        }, timeout);
        return cell;
    }
    // Back on the home menu, with its rows reachable.
    bool atHome() const { return journey::reachable(QStringLiteral("Record Video")) && journey::reachable(QStringLiteral("Video Editor")); }

    std::unique_ptr<ReelboxDelegate> delegate_;

private:
    // The end state as a user saw it (alerts still up), for a person to look at:
    // <REELBOX_JOURNEY_SHOTS>/<Suite>.<Test>.png.
    static void saveShot()
    {
        const QString folder = qEnvironmentVariable("REELBOX_JOURNEY_SHOTS");
        QWidget* w = journey::window();
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        if (folder.isEmpty() || !w || !test)
            return;
        // The screen as it rests, not halfway through a slide.
        testsupport::runUntil([] { return ui::runningAnimations() == 0; }, std::chrono::seconds(10));
        QDir().mkpath(folder);
        const QString file = folder + QStringLiteral("/%1.%2.png").arg(QString::fromUtf8(test->test_suite_name()),
                                                                         QString::fromUtf8(test->name()));
        EXPECT_TRUE(w->grab().save(file, "PNG")) << file.toStdString();
    }
};
