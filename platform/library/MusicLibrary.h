#pragma once
#include <QImage>
#include <QString>
#include <QUrl>

#include <vector>

// The music library: the songs below the user's music folder, described by their tags.
namespace lib {

struct MusicItem {
    QString itemId;        // 16 hex digits, stable while the file keeps its place in the library
    QString title;         // the title tag, else the file name without its extension
    QString artist;
    QString album;
    double duration = 0;   // seconds
    bool hasArtwork = false;
    QString filePath;      // absolute path of the song file
    // "musiclib:///<path relative to the library, percent-encoded>?id=<itemId>". The text
    // before the '?' ends with the file's own extension ("...song.m4a").
    QUrl assetUrl;

    bool isNull() const { return filePath.isEmpty(); }
};

class MusicLibrary {
public:
    MusicLibrary() = delete;

    // $REELBOX_MUSIC_DIR, else the user default "MusicLibraryPath", else the user's music
    // folder ($XDG_MUSIC_DIR, ~/Music).
    static QString rootPath();

    // Every song below the root (by extension: mp3, m4a, aac, flac, ogg, opus, wav, aif,
    // aiff, wma, m4b, alac), sorted by title, then path. Folder links are not entered; a
    // link to a song file counts. Reads tags: blocks for a large library.
    static std::vector<MusicItem> items();

    static bool isAssetUrl(const QUrl& url);
    // The song an asset URL names, read afresh; a null item when the URL is not one of
    // ours, leaves the library, or its file is gone.
    static MusicItem itemForAssetUrl(const QUrl& url);
    // The song at a path below the root; a null item otherwise.
    static MusicItem itemForFile(const QString& path);

    // The embedded cover picture (ID3v2, MP4, FLAC or Xiph comment), null when none.
    static QImage artwork(const MusicItem& item);

    // The one name a song's file gets when it is brought out of the library: the title as
    // one path component ('/' and '\\' become '_', NUL is dropped, outer blanks trimmed; a
    // title that is empty, "." or ".." becomes "Untitled") plus ".<extension>" when one is
    // given, the title cut between whole characters so that the name fits 255 bytes, and
    // one shaped like a scratch file marked. The first form takes the extension of the
    // song's own file.
    static QString songFileName(const QString& title, const QString& extension);
    static QString songFileName(const MusicItem& item);
};

} // namespace lib
