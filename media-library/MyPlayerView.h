// MyPlayerView is the full-screen player's picture.
#pragma once
#include "platform/ui/VideoSurface.h"

// The picture of the full-screen player: a painted surface that shows its player's frames
// with the content mode the player screen chooses (fit or fill). Main thread.
class MyPlayerView : public ui::VideoSurface {
    Q_OBJECT
public:
    explicit MyPlayerView(QWidget* parent = nullptr);
    ~MyPlayerView() override;
};
