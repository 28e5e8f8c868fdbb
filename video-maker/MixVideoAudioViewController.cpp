#include "video-maker/MixVideoAudioViewController.h"

#include "platform/foundation/Localization.h"

MixVideoAudioViewController::MixVideoAudioViewController(QObject* parent) : ui::ViewController(parent)
{
    setTitle(fnd::L("Record Video"));
}
