#pragma once
#include "platform/foundation/Error.h"

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <vector>

// The photo library: the pictures and videos below the user's pictures and videos folders.
// Sub-folders are albums (a folder of the same name in both roots is one album); the
// "Screenshots" folder holds the screenshots. Everything is read afresh on each call.
namespace lib {

enum class AssetKind { Photo, Video };
enum class AssetFilter { All, Photos, Videos };

struct PhotoAsset {
    QString id;            // 16 hex digits, stable while the file keeps its place
    // "photolib:///pictures/<relative path>?id=<id>" or "photolib:///videos/...": the text
    // before the '?' ends with the file's own extension.
    QUrl url;
    AssetKind kind = AssetKind::Photo;
    QString filePath;      // absolute path
    QDateTime date;        // birth time where the file system keeps one, else modification time
    qint64 size = 0;       // bytes

    bool isNull() const { return filePath.isEmpty(); }
    QString fileName() const;
};

struct PhotoAlbum {
    enum class Type {
        SavedPhotos,   // the whole library, every asset in both roots
        Album,         // one sub-folder name, looked up in both roots
        TopLevel,      // the files at the top of each root (the saved photos group)
    };
    Type type = Type::SavedPhotos;
    QString name;          // "Camera Roll", or the folder's name
    bool isScreenshots() const { return type == Type::Album && name == QLatin1String("Screenshots"); }
};

// Group kinds as the pickers ask for them (the values of the phone library's kinds).
enum class GroupKind { SavedPhotos = 16, PhotoStream = 32, Album = 2, Event = 4, Faces = 8 };

// Posted on the main queue, debounced, when files under a root change (PhotoLibraryWatcher).
inline const QString kPhotoLibraryChangedNotification = QStringLiteral("ALAssetsLibraryChangedNotification");

// The error code of a refused access (the phone library's "user denied").
constexpr int kAccessDeniedCode = -3311;

class PhotoLibrary {
public:
    PhotoLibrary() = delete;

    // $REELBOX_PICTURES_DIR / $REELBOX_VIDEOS_DIR, else the user defaults
    // "PhotoLibraryPicturesPath" / "PhotoLibraryVideosPath", else the user's folders
    // ($XDG_PICTURES_DIR, $XDG_VIDEOS_DIR).
    static QString picturesPath();
    static QString videosPath();

    // What every picker lists: "Camera Roll" first (the files directly in the two folders),
    // then one album per first-level sub-folder of either, by name.
    static std::vector<PhotoAlbum> albums();
    // The album's assets, oldest first (then by path). Folder links are not entered.
    static std::vector<PhotoAsset> assets(const PhotoAlbum& album, AssetFilter filter = AssetFilter::All);
    // The photos of the "Screenshots" album.
    static std::vector<PhotoAsset> screenshots();

    // The groups of one kind: saved photos = the top of each root ("Camera Roll"), albums =
    // the sub-folders; the other kinds are empty. Fails with kAccessDeniedCode when access
    // is refused.
    static std::vector<PhotoAlbum> groups(GroupKind kind, fnd::ErrorRef* error = nullptr);
    // The number of the album's assets under the filter.
    static int count(const PhotoAlbum& album, AssetFilter filter);
    // The album's poster: its newest asset under the filter (null when empty).
    static PhotoAsset poster(const PhotoAlbum& album, AssetFilter filter);

    // Access: refused when a root exists but cannot be read, or when refused for tests.
    static fnd::ErrorRef checkAccess();
    static void setAccessRefused(bool refused);

    // The metadata of the asset's default representation, from its header (see
    // ImageMetadata.h): "{PNG}" for a PNG, "{TIFF}" for one carrying EXIF. Any thread.
    static QVariantMap metadata(const PhotoAsset& asset);

    static bool isAssetUrl(const QUrl& url);
    // The asset a URL names, read afresh; null when it is not ours or the file is gone.
    static PhotoAsset assetForUrl(const QUrl& url);

    // Whether saveVideo takes the file: an existing regular file of a movie type the
    // library keeps (mp4, m4v, mov, 3gp).
    static bool canSaveVideo(const QString& path);
    // The compatibility probe before a save: canSaveVideo, and the file opens as a movie
    // with a video track. Any thread (reads the file's header).
    static bool isVideoCompatible(const QString& path);
    // Copies a video into the videos folder (made when missing) under its own name, or
    // "<base>-1.<ext>", "<base>-2.<ext>"... when taken; never replaces a file. `saved`
    // receives the new asset. Blocks while copying.
    static fnd::ErrorRef saveVideo(const QString& path, PhotoAsset* saved = nullptr);
};

} // namespace lib
