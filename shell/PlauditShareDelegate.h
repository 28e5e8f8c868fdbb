#pragma once
#include "platform/foundation/Error.h"

// Optional notices of the rating and share prompt; each body gives the "not answered"
// default.
class PlauditShareDelegate {
public:
    virtual ~PlauditShareDelegate() = default;
    virtual void PlauditDidDetectAppUpdate() {}
    virtual bool PlauditShouldPromptForRating() { return true; }
    virtual void PlauditDidPromptForRating() {}
    virtual void PlauditCouldNotConnectToAppStore(const fnd::ErrorRef& error) { Q_UNUSED(error); }
    virtual void PlauditUserDidDeclineToRateApp() {}
    virtual void PlauditUserDidAttemptToRateApp() {}
    virtual bool PlauditShouldOpenAppStore() { return true; }
    virtual void PlauditUserDidRequestReminderToRateApp() {}
};
