#pragma once
#include "platform/ui/ViewController.h"

// The root screen of the "Upload" tab (the cloud accounts and the Wi-Fi transfer switch).
// For now an empty screen with its title.
class CloudAccessViewController : public ui::ViewController {
    Q_OBJECT
public:
    explicit CloudAccessViewController(QObject* parent = nullptr);
};
