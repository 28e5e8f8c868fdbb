#pragma once
#include "platform/ui/ViewController.h"

// The voice recorder screen. For now an empty screen with its title.
class RecorderView : public ui::ViewController {
    Q_OBJECT
public:
    explicit RecorderView(QObject* parent = nullptr);
};
