#include "audio/RecorderView.h"

#include "platform/foundation/Localization.h"

RecorderView::RecorderView(QObject* parent) : ui::ViewController(parent)
{
    setTitle(fnd::L("Record Audio"));
}
