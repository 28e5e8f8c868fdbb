#include "video-maker/GifItem.h"

#include <QFile>

std::shared_ptr<GifItem> GifItem::fromFile(const QString& path)
{
    auto item = std::make_shared<GifItem>();
    item->setSFilePath(path);
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
        auto gif = std::make_shared<media::GifImage>(media::GifImage::fromData(f.readAll()));
        if (gif->isValid())
            item->setGifData(std::move(gif));
    }
    return item;
}
