// The home menu's rows that push a screen, clicked twice in quick succession: the screen
// comes once, and one Back leads home.
#include "tests/launch/JourneyFixture.h"

#include "platform/foundation/UserDefaults.h"
#include "tests/capture/LoopbackServer.h"

namespace {

struct DoubleClick {
    bool tablet;
    const char* row;
};

class HomeMenuJourney : public ProgramJourney, public ::testing::WithParamInterface<DoubleClick> {};

TEST_P(HomeMenuJourney, DoubleClickedRowPushesItsScreenOnce)
{
    // The browser's start page, on loopback.
    LoopbackServer server;
    server.page("/start.html", "<title>Start</title><body>start</body>");
    fnd::UserDefaults::standard().setObject(QStringLiteral("BrowserStartPage"), server.url("/start.html"));
    launch(GetParam().tablet);
    auto* nav = qobject_cast<ui::NavigationController*>(delegate_->tabbar()->selectedViewController());
    ASSERT_TRUE(nav);

    // Two clicks as a quick hand gives them: the second while the first one's screen slides in.
    const journey::Target row = journey::waitFor(GetParam().row);
    ASSERT_TRUE(journey::click(row));
    const QPoint at = row.widget->mapTo(row.widget->window(), row.rect.center());
    ASSERT_TRUE(testsupport::runUntil([&] {
        return ui::runningAnimations() > 0 && nav->topViewController()->isViewLoaded() && nav->topViewController()->view()->x() > 0;
    }));
    journey::clickAt(at);
    ASSERT_TRUE(testsupport::runUntil([] { return ui::runningAnimations() == 0; }));
    ASSERT_EQ(nav->viewControllers().size(), 2) << "shown: " << journey::shownTexts().join(" | ").toStdString();
    ASSERT_TRUE(journey::click("Back"));
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome() && nav->viewControllers().size() == 1; }))
        << nav->viewControllers().size() << " screens; shown: " << journey::shownTexts().join(" | ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(PushingRows, HomeMenuJourney,
                         ::testing::Values(DoubleClick{false, "File"}, DoubleClick{false, "Record Web Screen"},
                                           DoubleClick{false, "Record Audio"}, DoubleClick{true, "File"},
                                           DoubleClick{true, "Record Web Screen"}, DoubleClick{true, "Record Audio"}),
                         [](const auto& info) {
                             QString name = QString::fromLatin1(info.param.row).remove(' ');
                             return (name + (info.param.tablet ? "Tablet" : "Phone")).toStdString();
                         });

} // namespace
