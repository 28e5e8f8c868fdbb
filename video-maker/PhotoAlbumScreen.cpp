#include "video-maker/PhotoAlbumScreen.h"

#include "platform/foundation/Localization.h"

PhotoAlbumScreen::PhotoAlbumScreen(QObject* parent) : ui::ViewController(parent)
{
    setTitle(fnd::L("Screenshot Video"));
}
