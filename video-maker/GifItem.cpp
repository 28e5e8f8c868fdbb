/*
 * Builds an item for a path. The path is always kept, and the GIF is attached only when the file
 * opens and its whole contents decode as valid; otherwise gifData stays null.
 */
#include "video-maker/GifItem.h"

#include "platform/foundation/ReadableFile.h"

#include <QFile>

std::shared_ptr<GifItem> GifItem::fromFile(const QString& path)
{
    auto item = std::make_shared<GifItem>();
    item->setSFilePath(path);
    if (const std::unique_ptr<QFile> f = fnd::files::ReadableFile::openDevice(path)) {
        auto gif = std::make_shared<media::GifImage>(media::GifImage::fromData(f->readAll()));
        if (gif->isValid())
            item->setGifData(std::move(gif));
    }
    return item;
}
