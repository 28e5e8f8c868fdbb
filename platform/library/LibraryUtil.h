#pragma once
// Library-internal: what the photo and the music library share about their folders and
// the addresses of their items.
#include <QStandardPaths>
#include <QString>
#include <QUrl>

namespace lib {

// A library folder: the environment variable when set, else the user's setting under
// `key`, else the user's standard folder of that kind (cleaned, no trailing slash).
QString configuredFolder(const char* env, const QString& key, QStandardPaths::StandardLocation location);

// The stable id of an item from its key within the library (16 hex digits).
QString itemIdFor(const QString& key);

// The address of an item: scheme:/key?id=<id>.
QUrl itemUrl(const QString& scheme, const QString& key, const QString& id);

} // namespace lib
