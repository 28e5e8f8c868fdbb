#include "media-library/VideoPlayListViewController.h"

#include "platform/foundation/Localization.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Popover.h"

VideoPlayListViewController::VideoPlayListViewController(QObject* parent) : ui::ViewController(parent)
{
    setTitle(fnd::L("Playlist"));
    setPreferredContentSize(QSize(320, 400));
}

void VideoPlayListViewController::showInPopover(QObject* owner, QPointer<ui::Popover>& slot, ui::BarButtonItem* sender)
{
    if (slot && slot->isPopoverVisible())
        slot->dismissPopoverAnimated(true);
    if (slot)
        slot->deleteLater();
    auto* list = new VideoPlayListViewController;
    auto* nav = ui::NavigationController::initWithRootViewController(list);
    slot = ui::Popover::initWithContentViewController(nav);
    slot->setParent(owner);
    list->setPopover(slot);
    slot->presentPopoverFromBarButtonItem_permittedArrowDirections_animated(sender, ui::ArrowAny, true);
}
