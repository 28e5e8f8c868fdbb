#pragma once
#include "platform/ui/ViewController.h"

// The "Task" tab: the list of downloads and uploads. For now an empty screen with its
// title; made once at launch.
class DownloadViewController : public ui::ViewController {
    Q_OBJECT
public:
    static DownloadViewController* initWithTitle(const QString& title);

private:
    explicit DownloadViewController(QObject* parent = nullptr) : ui::ViewController(parent) {}
};
