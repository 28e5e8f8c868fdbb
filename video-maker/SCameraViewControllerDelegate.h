#pragma once
#include "video-maker/VideoObject.h"

#include <QList>

// What the square camera tells the screen that presented it, and how a screen of an
// earlier folder (the clip mixer) hands itself to a camera it made from the "SCamera"
// storyboard without linking this folder. Header only; main thread.
class SCameraViewControllerDelegate {
public:
    virtual ~SCameraViewControllerDelegate() = default;
    // The camera's list of kept takes itself, in recording order (main thread).
    virtual void didRecordFinish(QList<VideoObjectRef>& arrListVideo) = 0;
    virtual bool respondsToDidRecordFinish() const { return true; }
};

// The face of the camera scene ("SCameraViewController") that its presenter sees.
class SCameraScene {
public:
    virtual ~SCameraScene() = default;
    virtual void setDelegate(SCameraViewControllerDelegate* d) = 0;
};
