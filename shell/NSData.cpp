/*
 * Copies a song into a folder as a packet-for-packet remux. The song is named by a music-library
 * asset URL or a local file URL. The copy goes under a free file name, and the call can report
 * whether the source ended early.
 */
#include "shell/NSData.h"

#include "shell/FileUtils.h"
#include "shell/Utils.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Publish.h"
#include "platform/library/MusicLibrary.h"
#include "platform/media/Asset.h"
#include "platform/media/Remux.h"

#include <QFileInfo>

#include <cerrno>

namespace NSData {

fnd::ErrorRef exportMP3(const QUrl& assetUrl, const QString& destinationFolder, const QString& preferredName,
                        QString* outPath, QString* cutShort)
{
    // Cleared first so that an early error return never leaves an older message in the caller's
    // string.
    if (cutShort)
        cutShort->clear();
    QString src;
    QString title;
    // A library URL resolves to its item's file and title. A local file takes its name without the
    // last extension as title, so "a.b.mp3" gives "a.b". Any other URL is EINVAL.
    if (lib::MusicLibrary::isAssetUrl(assetUrl)) {
        const lib::MusicItem item = lib::MusicLibrary::itemForAssetUrl(assetUrl);
        if (item.isNull())
            return fnd::posixError(ENOENT, assetUrl.toString());
        src = item.filePath;
        title = item.title;
    } else if (assetUrl.isLocalFile()) {
        src = assetUrl.toLocalFile();
        title = QFileInfo(src).completeBaseName();
    } else {
        return fnd::posixError(EINVAL, assetUrl.toString());
    }
    if (!FileUtils::isDirectory(destinationFolder))
        return fnd::posixError(ENOTDIR, destinationFolder);

    fnd::ErrorRef error;
    // An empty extension means the source cannot be copied this way; the error filled in by that
    // call is returned as it is.
    const QString ext = media::audioCopyExtension(src, &error);
    if (ext.isEmpty())
        return error;
    const QString wanted = lib::MusicLibrary::songFileName(preferredName.isEmpty() ? title : preferredName, ext);

    // The free name is only a guess until the remux's rename claims it; a name taken
    // meanwhile moves on to the next.
    error = fnd::writeUnderFreeName(
        destinationFolder, FileUtils::namesWithAction(wanted, fnd::L(QStringLiteral("Copy"))),
        [&](const QString& dst) { return media::remux(src, dst, {}); }, outPath);
    // Only after a successful write is the source reopened to learn where its readable data ends.
    if (!error && cutShort)
        *cutShort = Utils::keptWhatCouldBeRead(src, media::Asset::open(src)->unreadEnd(), QStringLiteral("copy"));
    return error;
}

} // namespace NSData
