#pragma once
#include "platform/ui/ViewController.h"

// The camera clip mixer, first screen of "Record Video". For now an empty screen with
// its title.
class MixVideoAudioViewController : public ui::ViewController {
    Q_OBJECT
public:
    explicit MixVideoAudioViewController(QObject* parent = nullptr);
};
