#pragma once

// Registers the video maker's storyboards with the scene registry: "SCamera" (the
// camera clip mixer first) and "VideoEditor" (a navigation controller holding the video
// maker). Called once at start-up.
class VideoMakerStoryboards {
public:
    static void registerScenes();
};
