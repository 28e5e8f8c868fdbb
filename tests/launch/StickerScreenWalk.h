#pragma once
// The sticker screen walked as a user does, whichever maker led to it.
#include "platform/ui/AlertView.h"
#include "tests/support/HoldWork.h"
#include "tests/support/Journey.h"
#include "tests/support/TestSupport.h"
#include "video-maker/AddGifViewController.h"

#include <gtest/gtest.h>

#include <chrono>

// On the sticker screen with its movie loaded: the span's preview (left by its Cancel), the
// quick point, an export cancelled from the bar and one made, whose message is answered.
// Each leaves the screen taking the next click; the answer leads back to the maker.
inline void walkTheStickerScreen()
{
    using namespace std::chrono_literals;
    ASSERT_TRUE(journey::click("btnPlayPreview"));
    ASSERT_TRUE(journey::click(journey::waitFor("Cancel")));
    ASSERT_TRUE(journey::click("btnAddPointer"));
    {
        // The export's frames are held until the cancel, so a fast machine cannot end it
        // before the click.
        testsupport::HoldWork hold(QStringLiteral("frames"));
        ASSERT_TRUE(journey::click("btnExport.png"));
        ASSERT_TRUE(journey::click("Cancel"));
        ASSERT_TRUE(journey::waitFor("btnExport.png", 60s));
    }
    ASSERT_TRUE(journey::click("btnExport.png"));
    ASSERT_TRUE(testsupport::runUntil([] { return ui::AlertView::topAlert() != nullptr; }, 180s));
    EXPECT_EQ(ui::AlertView::topAlert()->message(), "Save video successfully!");
    ASSERT_TRUE(journey::click("OK"));
}
