#pragma once
#include "platform/ui/ViewController.h"

// The video maker screen, top screen of the "VideoEditor" storyboard. For now an empty
// screen with its title.
class ViewController : public ui::ViewController {
    Q_OBJECT
public:
    explicit ViewController(QObject* parent = nullptr);
};
