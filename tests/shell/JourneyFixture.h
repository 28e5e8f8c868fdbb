#pragma once
// The real program, launched in the test process on the offscreen platform, driven only
// through clicks and keys sent to its window (tests/support/Journey.h).
#include "shell/PlauditShare.h"
#include "shell/ReelboxDelegate.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/WebView.h"
#include "tests/support/Journey.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

class ProgramJourney : public ::testing::Test {
protected:
    void SetUp() override
    {
        fnd::ensureContainer();
        qputenv("REELBOX_AUDIO_OUTPUT", "null");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
        ui::WebView::setOffTheRecord(true);
    }
    // As the program's main starts it.
    void launch()
    {
        fnd::Device::setTablet(false);
        ReelboxDelegate::initialize();
        delegate_ = std::make_unique<ReelboxDelegate>();
        ASSERT_TRUE(delegate_->application_didFinishLaunchingWithOptions(&ui::Application::shared(), {}));
        ASSERT_TRUE(journey::waitFor(QStringLiteral("Record Video")));
        ASSERT_TRUE(journey::exactlyOneWindow());
    }
    void TearDown() override
    {
        // Whatever the journey did, the program still has one window.
        EXPECT_TRUE(journey::exactlyOneWindow());
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex_animated(0, false);
        delegate_.reset();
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
    // Back on the home menu, with its rows reachable.
    bool atHome() const { return journey::reachable(QStringLiteral("Record Video")) && journey::reachable(QStringLiteral("Video Editor")); }

    std::unique_ptr<ReelboxDelegate> delegate_;
};
