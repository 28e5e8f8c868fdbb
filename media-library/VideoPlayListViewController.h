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

    // Shows a new playlists screen in a popover from `sender`, replacing (and releasing)
    // the one held in `slot`; the popover is owned by `owner`.
    static void showInPopover(QObject* owner, QPointer<ui::Popover>& slot, ui::BarButtonItem* sender);

private:
    QPointer<ui::Popover> popover_;
};
