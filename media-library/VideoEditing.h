#pragma once
#include <QString>

// What the playback hub's "Edit" asks of the video editor's root screen, which the video
// maker provides and registers as the "VideoEditor" storyboard: the Documents movie it
// opens with. Declared here so that the hub names nothing of the video maker (which already
// reaches playback through this folder's interfaces).
class VideoEditing {
public:
    virtual ~VideoEditing() = default;
    // Set before the screen is shown.
    virtual void setVideoItemPathForEditing(const QString& path) = 0;
};
