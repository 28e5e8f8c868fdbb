#include "VideoPlayListViewController.h"

#include "platform/foundation/Localization.h"
#include "platform/ui/Popover.h"

VideoPlayListViewController::VideoPlayListViewController(QObject* parent) : ui::ViewController(parent)
{
    setTitle(fnd::L("Playlist"));
    setPreferredContentSize(QSize(320, 400));
}
