#pragma once
#include <QString>
#include <QVariantMap>

// Reading a video item: {"videoId", "src", "url", optional "title"}. "src" 99 names a file
// under Documents ("url" relative to it, beginning with "/"), 98 a remote http(s) file, 97
// an address or a full path used unchanged; other values name nothing.
class VideoItem {
public:
    VideoItem() = delete;
    enum Src { Documents = 99, Remote = 98, Direct = 97 };

    static int src(const QVariantMap& item) { return item.value(QStringLiteral("src")).toInt(); }
    static QString videoId(const QVariantMap& item) { return item.value(QStringLiteral("videoId")).toString(); }
    static QString url(const QVariantMap& item) { return item.value(QStringLiteral("url")).toString(); }
    static bool isDefinedSrc(int src) { return src == Documents || src == Remote || src == Direct; }
    static bool isHttp(const QString& text);

    // The full path of a Documents item, canonicalised; empty when it leads outside
    // Documents (a ".." name, a link out) or the item is not one of Documents.
    static QString documentsPath(const QVariantMap& item);
    // Where the item's media is: an http(s) address or a full local path (inside
    // Documents); empty when the item names nothing playable.
    static QString location(const QVariantMap& item);
};
