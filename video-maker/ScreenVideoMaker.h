#pragma once
#include "video-maker/StampedMovieMaker.h"

// The slideshow's writer: each image is stamped at the START of its slot, so with
// durations d1, d2, d3 the frames stand at 0, d1, d1+d2 and the file lasts
// d1+d2+d3, each image shown for its own duration.
class ScreenVideoMaker : public StampedMovieMaker {
public:
    // A writer for an MPEG-4 file at path; an existing file is not removed (the writer then
    // fails and says so). Never null.
    static std::unique_ptr<ScreenVideoMaker> initWithSettings_andFilePath(const QVariantMap& settings,
                                                                         const QString& path);

    // The same, writing into a scratch file that the caller publishes (takeFile) once the
    // finish reported success.
    static std::unique_ptr<ScreenVideoMaker> initWithSettings_andScratchFile(const QVariantMap& settings,
                                                                            std::unique_ptr<fnd::ScratchFile> file);

private:
    ScreenVideoMaker(const QVariantMap& settings, const QString& path);
    ScreenVideoMaker(const QVariantMap& settings, std::unique_ptr<fnd::ScratchFile> file);
};
