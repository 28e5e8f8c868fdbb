#pragma once
#include <QString>
#include <QVariantMap>

// The metadata of a picture's default representation, read from its header only: the
// pixel data is never decoded, and every length read from the file is checked against
// the file's size, so a truncated or malformed file gives an empty map, not a crash.
//
// Keys: "PixelWidth", "PixelHeight"; "{PNG}" for a PNG; "{JFIF}" for a JPEG with a JFIF
// header; "{TIFF}" (with "{Exif}") when the picture carries EXIF data (a PNG eXIf chunk,
// a JPEG APP1 Exif segment) or is itself a TIFF. Any thread.
namespace lib {

QVariantMap imageMetadata(const QString& path);

} // namespace lib
