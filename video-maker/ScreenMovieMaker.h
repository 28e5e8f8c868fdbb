#pragma once
#include "video-maker/StampedMovieMaker.h"

// The page recording's writer: each image is stamped at the END of its slot, so with
// durations d1, d2, d3 (the page recording gives whole 1/32 s slots) the frames stand at d1,
// d1+d2, d1+d2+d3 and the file has no frame before d1. Frames go through a short queue
// to an encoder thread, so the snapshot timer never waits on the encoder.
class ScreenMovieMaker : public StampedMovieMaker {
public:
    // A writer for an MPEG-4 file at path (which must not exist yet). Never null; a file
    // that cannot be created shows in startAddingImage and in the finish completion.
    static std::unique_ptr<ScreenMovieMaker> initWithSettings_andFilePath(const QVariantMap& settings,
                                                                         const QString& path);

private:
    ScreenMovieMaker(const QVariantMap& settings, const QString& path);
};
