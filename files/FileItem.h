#pragma once
#include "platform/library/MusicLibrary.h"
#include "platform/library/PhotoLibrary.h"

#include <QVariantMap>

// What the change operations of a store and zip creation take: a file record of the
// store, a photo-library asset, or a music-library item.
struct FileItem {
    enum class Kind { Record, PhotoAsset, MusicItem };
    Kind kind = Kind::Record;
    QVariantMap record;
    lib::PhotoAsset asset;
    lib::MusicItem song;

    static FileItem fromRecord(const QVariantMap& r) { FileItem i; i.record = r; return i; }
    static FileItem fromAsset(const lib::PhotoAsset& a) { FileItem i; i.kind = Kind::PhotoAsset; i.asset = a; return i; }
    static FileItem fromSong(const lib::MusicItem& s) { FileItem i; i.kind = Kind::MusicItem; i.song = s; return i; }

    bool isRecord() const { return kind == Kind::Record; }
    // The record's "cloudpath" (empty for library items).
    QString cloudpath() const;
};
