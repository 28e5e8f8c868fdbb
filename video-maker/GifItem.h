#pragma once
#include "video-maker/AnimatedGifView.h"

#include <QString>

#include <memory>

// One GIF sticker: its file and the GIF decoded from the file's data (null when the file
// does not decode as a GIF; such an item is still listed and can be chosen).
class GifItem {
public:
    const QString& sFilePath() const { return sFilePath_; }
    void setSFilePath(const QString& p) { sFilePath_ = p; }
    GifImageRef gifData() const { return gifData_; }
    void setGifData(GifImageRef g) { gifData_ = std::move(g); }

    // An item for a file, decoded from the whole file's data.
    static std::shared_ptr<GifItem> fromFile(const QString& path);

private:
    QString sFilePath_;
    GifImageRef gifData_;
};

using GifItemRef = std::shared_ptr<GifItem>;
