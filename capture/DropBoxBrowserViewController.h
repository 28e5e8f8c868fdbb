#pragma once
#include "platform/ui/ViewController.h"

#include <QUrl>

// The in-app web browser that records pages. For now an empty screen with its title
// that keeps its start address.
class DropBoxBrowserViewController : public ui::ViewController {
    Q_OBJECT
public:
    static DropBoxBrowserViewController* initWithURL(const QUrl& url);
    QUrl startURL() const { return url_; }

private:
    explicit DropBoxBrowserViewController(QObject* parent = nullptr) : ui::ViewController(parent) {}
    QUrl url_;
};
