#include "cloud/CloudAccessViewController.h"

#include "platform/foundation/Localization.h"

CloudAccessViewController::CloudAccessViewController(QObject* parent) : ui::ViewController(parent)
{
    setTitle(fnd::L("Upload"));
}
