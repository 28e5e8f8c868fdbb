#include "video-maker/ViewController.h"

#include "platform/foundation/Localization.h"

ViewController::ViewController(QObject* parent) : ui::ViewController(parent)
{
    setTitle(fnd::L("Video Editor"));
}
