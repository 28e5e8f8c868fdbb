#include "VideoMakerStoryboards.h"

#include "MixVideoAudioViewController.h"
#include "video-maker/ViewController.h"

#include "platform/ui/NavigationController.h"
#include "platform/ui/Scenes.h"

void VideoMakerStoryboards::registerScenes()
{
    using ui::Scenes;
    if (!Scenes::hasStoryboard(QStringLiteral("SCamera")))
        Scenes::registerScene(QStringLiteral("SCamera"), QStringLiteral("MixVideoAudioViewController"),
                              [] { return new MixVideoAudioViewController; }, true);
    if (!Scenes::hasStoryboard(QStringLiteral("VideoEditor")))
        Scenes::registerScene(QStringLiteral("VideoEditor"), QStringLiteral("VideoEditorNavigation"),
                              [] { return ui::NavigationController::initWithRootViewController(new ViewController); },
                              true);
}
