#include "capture/DropBoxBrowserViewController.h"

#include "platform/foundation/Localization.h"

DropBoxBrowserViewController* DropBoxBrowserViewController::initWithURL(const QUrl& url)
{
    auto* vc = new DropBoxBrowserViewController;
    vc->url_ = url;
    vc->setTitle(fnd::L("Record Web Screen"));
    return vc;
}
