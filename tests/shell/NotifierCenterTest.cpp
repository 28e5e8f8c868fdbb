/*
 * Drives NotifierCenter's finish and failure notices, one from the main thread and one from a
 * worker, and checks the banners and sounds they produce over a shown window. The first banner
 * shows at once. The second waits in ui::Banner's queue until the first is dismissed.
 */
#include <gtest/gtest.h>

#include "platform/ui/Banner.h"
#include "platform/foundation/Resources.h"
#include "shell/NotifierCenter.h"
#include "shell/SoundManager.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include "tests/support/TestSupport.h"

#include <QThread>
#include <thread>

using testsupport::runUntil;

TEST(NotifierCenter, BannersAndSoundsOnTheMainThreadFromAnyThread)
{
    ui::Window w;
    auto* root = new ui::ViewController;
    w.setRootViewController(root);
    w.makeKeyAndVisible();
    NotifierCenter* nc = NotifierCenter::shareInstance();
    EXPECT_EQ(nc, NotifierCenter::shareInstance());
    const int soundsBefore = int(SoundManager::sharedManager().requestedSounds().size());

    nc->messageFinish("clip.mp4 upload complete");
    // From a worker: the banner and the sound are driven on the main thread.
    std::thread worker([nc] { nc->messageFails(""); });
    // Joining only ends the worker; its banner reaches the queue later through the main thread's
    // event loop, hence the runUntil below.
    worker.join();

    ui::Banner* first = ui::Banner::current();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->title(), "clip.mp4 upload complete");
    EXPECT_EQ(first->parentWidget(), root->view());
    EXPECT_DOUBLE_EQ(first->duration(), 2.5);
    ASSERT_TRUE(runUntil([&] { return ui::Banner::queue().size() == 2; }));
    ui::Banner* second = ui::Banner::queue()[1];
    EXPECT_EQ(second->thread(), QThread::currentThread());
    EXPECT_TRUE(second->title().isEmpty());
    EXPECT_FALSE(second->isShowing());   // waits for the first
    // Both banners are blue.
    EXPECT_EQ(first->style().gradientTop, QColor(0x00, 0xC1, 0xFE));
    EXPECT_EQ(second->style().gradientBottom, QColor(0x00, 0x81, 0xB6));
    EXPECT_EQ(second->style().edgeLine, QColor(0x14, 0xE6, 0xFF));

    // The sound manager is shared across tests, so only the requests made after the count taken
    // above are compared.
    QStringList sounds = SoundManager::sharedManager().requestedSounds().mid(soundsBefore);
    EXPECT_EQ(sounds, QStringList({"complete.wav", "error.wav"}));
    EXPECT_FALSE(fnd::resourcePath("SoundManager.bundle/complete.wav").isEmpty());
    EXPECT_FALSE(fnd::resourcePath("SoundManager.bundle/error.wav").isEmpty());

    first->dismiss();
    // Dismissing the first banner makes the queued second one current and shows it; once that one
    // is dismissed too, the queue drains.
    ASSERT_TRUE(runUntil([&] { return ui::Banner::current() == second && second->isShowing(); }));
    second->dismiss();
    ASSERT_TRUE(runUntil([&] { return ui::Banner::queue().isEmpty(); }));
}
