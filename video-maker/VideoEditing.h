#pragma once
#include <QString>

// What the playback hub's "Edit" asks of the video editor's root screen, which the video
// maker provides and registers as the "VideoEditor" storyboard: the Documents movie it
// opens with. The hub, which comes later in the build, finds the screen through the scene
// registry and names nothing else of the video maker.
class VideoEditing {
public:
    virtual ~VideoEditing() = default;
    // Set before the screen is shown.
    virtual void setVideoItemPathForEditing(const QString& path) = 0;
};
