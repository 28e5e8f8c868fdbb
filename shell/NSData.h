#pragma once
#include "platform/foundation/Error.h"

#include <QString>
#include <QUrl>

// Operations on the platform's data type.
namespace NSData {

// Copies a song out of the music library into `destinationFolder`, packet for packet
// into a container of its own kind, so the file plays as it did: an MP3 song becomes
// "<name>.mp3", an AAC song "<name>.m4a" (media::audioCopyExtension). `assetUrl` is a
// music-library asset URL (lib::MusicItem::assetUrl) or a local file URL.
//
// The name is the first free one (FileUtils' rule, action word "Copy") made from
// `preferredName` (the song's title; its separators become '_'; empty means the item's
// title) and that extension. The data streams to disk under a temporary name that is
// renamed without replacing, so an existing file is never overwritten, even by a racing
// writer. On success returns null and stores the new file's path in `outPath`. A song
// that cannot be found or read, has no audio, or gives no packets is an error, and no
// file is left. A song whose file stops before its end (a copy cut short) is copied as
// far as it can be read, and `cutShort` says so in words (Utils::keptWhatCouldBeRead);
// otherwise it is emptied. Blocks the calling thread for the whole copy.
fnd::ErrorRef exportMP3(const QUrl& assetUrl, const QString& destinationFolder, const QString& preferredName,
                        QString* outPath = nullptr, QString* cutShort = nullptr);

} // namespace NSData
