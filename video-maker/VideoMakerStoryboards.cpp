/*
 * Registers the scene factories of two storyboards, "SCamera" and "VideoEditor", with the
 * ui::Scenes registry. Each storyboard gets the two sticker scenes and a navigation scene whose
 * root is a fresh MixVideoAudioViewController or ViewController. Each block is skipped when the
 * registry already has that storyboard.
 */
#include "video-maker/VideoMakerStoryboards.h"

#include "video-maker/AddGifViewController.h"
#include "video-maker/MixVideoAudioViewController.h"
#include "video-maker/SelectGifViewController.h"
#include "video-maker/ViewController.h"
#include "platform/foundation/Localization.h"

#include "platform/ui/NavigationController.h"
#include "platform/ui/Scenes.h"

void VideoMakerStoryboards::registerScenes()
{
    using ui::Scenes;
    // Both storyboards carry the two sticker scenes.
    auto stickerScenes = [](const QString& board) {
        Scenes::registerScene(board, QStringLiteral("SelectGifViewController"),
                              [] { return new SelectGifViewController; });
        Scenes::registerScene(board, QStringLiteral("AddGifViewController"),
                              [] { return new AddGifViewController; });
    };
    // The hasStoryboard check skips the whole block if the storyboard already exists, so its
    // scenes are not registered a second time.
    if (!Scenes::hasStoryboard(QStringLiteral("SCamera"))) {
        Scenes::registerScene(QStringLiteral("SCamera"), QStringLiteral("SCameraNavigation"),
                              [] { return ui::NavigationController::initWithRootViewController(new MixVideoAudioViewController); },
                              true);
        stickerScenes(QStringLiteral("SCamera"));
    }
    // This block registers the sticker scenes before the navigation scene, the reverse of the
    // "SCamera" block.
    if (!Scenes::hasStoryboard(QStringLiteral("VideoEditor"))) {
        stickerScenes(QStringLiteral("VideoEditor"));
        Scenes::registerScene(QStringLiteral("VideoEditor"), QStringLiteral("VideoEditorNavigation"),
                              [] { return ui::NavigationController::initWithRootViewController(new ViewController); },
                              true);
    }
}
