#pragma once
#include "platform/ui/Control.h"
#include "video-maker/VideoObject.h"

// The button at the junction after a clip on the timeline: it edits that clip's
// transition code.
class Marker : public ui::Button {
    Q_OBJECT
public:
    explicit Marker(QWidget* parent = nullptr) : ui::Button(ui::ButtonType::Custom, parent) {}
    const VideoObjectRef& video() const { return video_; }
    void setVideo(const VideoObjectRef& v) { video_ = v; }

private:
    VideoObjectRef video_;
};
