#pragma once
#include "platform/ui/Popover.h"
#include "platform/ui/ViewController.h"

#include <QPointer>

// The playlists screen shown in a popover from the home menu. For now an empty screen
// with its title and its popover size.
class VideoPlayListViewController : public ui::ViewController {
    Q_OBJECT
public:
    explicit VideoPlayListViewController(QObject* parent = nullptr);
    void setPopover(ui::Popover* popover) { popover_ = popover; }
    ui::Popover* popover() const { return popover_; }

private:
    QPointer<ui::Popover> popover_;
};
