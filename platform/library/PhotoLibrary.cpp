/*
 * Maps the pictures and videos folders onto albums and assets, and reads the disk afresh on every
 * call. albums() walks both roots for first-level folder names. assets() runs collect for each
 * root, once only when the two are the same folder; collect builds each asset through makeAsset,
 * and assets() then sorts the result by date and path. assetForUrl and saveVideo also build their
 * assets through makeAsset, so a URL's root tag and relative path pass the same checks as a listed
 * file. A process-wide refused flag empties assets() and makes checkAccess fail until it is
 * cleared.
 */
#include "platform/library/PhotoLibrary.h"
#include "platform/library/ImageMetadata.h"
#include "platform/library/LibraryUtil.h"

#include "platform/media/Asset.h"
#include "platform/media/AssetTrack.h"

#include "platform/foundation/FileOps.h"
#include "platform/foundation/SafeName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrlQuery>

#include <algorithm>
#include <atomic>
#include <unistd.h>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>

namespace lib {
namespace {

const QString kPhotoScheme = QStringLiteral("photolib");
const QString kPictures = QStringLiteral("pictures");
const QString kVideos = QStringLiteral("videos");

// Compares the lowercased text after the last dot, so "IMG.JPG" matches "jpg" and "a.tar.gz" is
// checked as "gz". A name without a dot has an empty suffix and matches nothing.
bool hasExt(const QString& path, const std::set<QString>& exts)
{
    return exts.count(QFileInfo(path).suffix().toLower()) > 0;
}

// The photo and video sets share no extension, so makeAsset never finds a file to be both.
const std::set<QString>& photoExts()
{
    static const std::set<QString> s{"jpg", "jpeg", "png", "gif", "bmp", "heic", "heif", "webp", "tif", "tiff"};
    return s;
}

const std::set<QString>& videoExts()
{
    static const std::set<QString> s{"mp4", "mov", "m4v", "3gp", "avi", "mkv", "webm"};
    return s;
}

// Maps the first path segment of an asset key to its folder. Any other tag gives an empty string,
// which makeAsset and collect take as no root.
QString rootFor(const QString& tag)
{
    if (tag == kPictures)
        return PhotoLibrary::picturesPath();
    if (tag == kVideos)
        return PhotoLibrary::videosPath();
    return QString();
}

// Birth time is used only when the file system reports it (mask bit set) and it is non-zero;
// otherwise the modification time is used. Nanoseconds are cut to milliseconds: 5 s and 999999999
// ns give 5999 ms. A failed statx gives an invalid date.
QDateTime dateOf(const QString& path)
{
    struct statx sx;
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0)
        return QDateTime();
    const statx_timestamp& t = ((sx.stx_mask & STATX_BTIME) && sx.stx_btime.tv_sec != 0) ? sx.stx_btime : sx.stx_mtime;
    return QDateTime::fromMSecsSinceEpoch(qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
}

// An asset from a root tag and a path relative to that root; null when it is not a
// photo or video file.
PhotoAsset makeAsset(const QString& tag, const QString& relative)
{
    PhotoAsset a;
    const QString root = rootFor(tag);
    // The relative part is checked before it is joined to the root; an unknown tag also ends here.
    if (root.isEmpty() || !fnd::isSafeRelativePath(relative))
        return a;
    const bool photo = hasExt(relative, photoExts());
    const bool video = hasExt(relative, videoExts());
    if (!photo && !video)
        return a;
    const QString path = root + QLatin1Char('/') + relative;
    // stat follows links, so a link to a regular file becomes an asset, while a folder, device or
    // dangling link does not.
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return a;
    a.filePath = path;
    a.kind = video ? AssetKind::Video : AssetKind::Photo;
    a.size = st.st_size;
    a.date = dateOf(path);
    // The id and URL depend only on this key, so a file that is moved or renamed gets a new id.
    const QString key = tag + QLatin1Char('/') + relative;
    a.id = itemIdFor(key);
    a.url = itemUrl(kPhotoScheme, key, a.id);
    return a;
}

// Written by setAccessRefused and read by assets and checkAccess; atomic so these may run on
// different threads.
std::atomic<bool> g_refused{false};

// The saved-photos group: the files directly in the two folders (their sub-folders are
// the albums).
const PhotoAlbum kCameraRoll{PhotoAlbum::Type::TopLevel, QStringLiteral("Camera Roll")};

// Every asset below root/sub (sub may be empty), not entering folder links; with `top`,
// only the files directly in root.
void collect(const QString& tag, const QString& sub, AssetFilter filter, std::vector<PhotoAsset>& out, bool top = false)
{
    const QString root = rootFor(tag);
    const QString base = sub.isEmpty() ? root : root + QLatin1Char('/') + sub;
    // The folder itself may be a link (to another disk); an album inside it may not.
    if (root.isEmpty() || !(sub.isEmpty() ? fnd::files::leadsToDirectory(base) : fnd::files::isDirectory(base)))
        return;
    // The callback's result decides whether walk enters a folder; for files it is always false.
    fnd::files::walk(base, [&](const QString& path, const struct stat& st) {
        // Hidden entries are not listed or entered; links are not followed.
        if (QFileInfo(path).fileName().startsWith(QLatin1Char('.')))
            return false;
        // With top, folders are skipped, so only the root's own files are listed; otherwise albums
        // are entered at any depth.
        if (S_ISDIR(st.st_mode))
            return !top;
        if (!S_ISREG(st.st_mode))
            return false;
        // The path is made relative to the root, not to sub, so the key keeps the album folder:
        // root "/p" and "/p/Trips/a.jpg" give "Trips/a.jpg".
        PhotoAsset a = makeAsset(tag, path.mid(root.size() + 1));
        if (a.isNull())
            return false;
        // The filter is applied after makeAsset because the kind is known only from the extension.
        if ((filter == AssetFilter::Photos && a.kind != AssetKind::Photo) ||
            (filter == AssetFilter::Videos && a.kind != AssetKind::Video))
            return false;
        out.push_back(std::move(a));
        return false;
    });
}

// The two folders may be one: by the same path, or one (or both) a link to the other.
bool sameFolder(const QString& a, const QString& b)
{
    // cleanPath makes "/a/b/" equal "/a/b". Otherwise device and inode from stat (which follows
    // links) decide; if either stat fails, the folders count as different.
    if (QDir::cleanPath(a) == QDir::cleanPath(b))
        return true;
    struct stat sa, sb;
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

QString PhotoAsset::fileName() const { return QFileInfo(filePath).fileName(); }

QString PhotoLibrary::picturesPath()
{
    return configuredFolder("REELBOX_PICTURES_DIR", QStringLiteral("PhotoLibraryPicturesPath"), QStandardPaths::PicturesLocation);
}

QString PhotoLibrary::videosPath()
{
    return configuredFolder("REELBOX_VIDEOS_DIR", QStringLiteral("PhotoLibraryVideosPath"), QStandardPaths::MoviesLocation);
}

// Camera Roll always comes first. Since the walk returns false, only first-level entries are seen;
// the set merges a name found in both roots, and the names are then put in locale order.
std::vector<PhotoAlbum> PhotoLibrary::albums()
{
    std::vector<PhotoAlbum> out{kCameraRoll};
    std::set<QString> names;
    for (const QString& root : {picturesPath(), videosPath()}) {
        fnd::files::walk(root, [&](const QString& path, const struct stat& st) {
            // Hidden folders are not albums (their files are not listed either).
            if (const QString name = QFileInfo(path).fileName(); S_ISDIR(st.st_mode) && !name.startsWith(QLatin1Char('.')))
                names.insert(name);
            return false;
        });
    }
    std::vector<QString> sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return QString::localeAwareCompare(a, b) < 0; });
    for (const QString& n : sorted)
        out.push_back({PhotoAlbum::Type::Album, n});
    return out;
}

std::vector<PhotoAsset> PhotoLibrary::assets(const PhotoAlbum& album, AssetFilter filter)
{
    std::vector<PhotoAsset> out;
    // An album name that fails isSafeName yields nothing before any disk access.
    if (album.type == PhotoAlbum::Type::Album && !fnd::isSafeName(album.name))
        return out;
    if (g_refused)
        return out;
    // SavedPhotos: no sub-folder and no top, so both whole roots are walked. TopLevel: the roots'
    // own files only. Album: that one folder in each root.
    const QString sub = album.type == PhotoAlbum::Type::Album ? album.name : QString();
    const bool top = album.type == PhotoAlbum::Type::TopLevel;
    collect(kPictures, sub, filter, out, top);
    // Both roots may be the same folder; list each file once.
    if (!sameFolder(videosPath(), picturesPath()))
        collect(kVideos, sub, filter, out, top);
    // stable_sort keeps pictures before videos only when date and path are both equal; otherwise
    // the oldest comes first, then the smaller path.
    std::stable_sort(out.begin(), out.end(), [](const PhotoAsset& a, const PhotoAsset& b) {
        return a.date != b.date ? a.date < b.date : a.filePath < b.filePath;
    });
    return out;
}

std::vector<PhotoAsset> PhotoLibrary::screenshots()
{
    // The photos filter leaves out any video kept in the Screenshots folder.
    return assets({PhotoAlbum::Type::Album, QStringLiteral("Screenshots")}, AssetFilter::Photos);
}

// checkAccess comes first. The error is written only when a pointer is given; kinds other than
// SavedPhotos and Album give an empty list with no error.
std::vector<PhotoAlbum> PhotoLibrary::groups(GroupKind kind, fnd::ErrorRef* error)
{
    if (fnd::ErrorRef e = checkAccess()) {
        if (error)
            *error = e;
        return {};
    }
    std::vector<PhotoAlbum> out;
    if (kind == GroupKind::SavedPhotos) {
        out.push_back(kCameraRoll);
    } else if (kind == GroupKind::Album) {
        // albums() without its first entry, Camera Roll, which is TopLevel.
        for (const PhotoAlbum& a : albums())
            if (a.type == PhotoAlbum::Type::Album)
                out.push_back(a);
    }
    return out;
}

// Lists every asset just to count them, so each call walks the album again.
int PhotoLibrary::count(const PhotoAlbum& album, AssetFilter filter) { return int(assets(album, filter).size()); }

PhotoAsset PhotoLibrary::poster(const PhotoAlbum& album, AssetFilter filter)
{
    auto all = assets(album, filter);
    // The last entry of the oldest-first list is the newest; for equal dates it is the one with
    // the greatest path.
    return all.empty() ? PhotoAsset() : all.back();
}

fnd::ErrorRef PhotoLibrary::checkAccess()
{
    if (g_refused)
        return fnd::makeError(QStringLiteral("ALAssetsLibraryErrorDomain"), kAccessDeniedCode, QStringLiteral("access to the photo library was refused"));
    // A root that is missing or is not a folder is not an error; only an existing folder without
    // read and search rights is.
    for (const QString& root : {picturesPath(), videosPath()}) {
        const QByteArray p = QFile::encodeName(root);
        struct stat st;
        if (::stat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(p.constData(), R_OK | X_OK) != 0)
            return fnd::makeError(QStringLiteral("ALAssetsLibraryErrorDomain"), kAccessDeniedCode, QStringLiteral("%1: cannot be read").arg(root));
    }
    return nullptr;
}

void PhotoLibrary::setAccessRefused(bool refused) { g_refused = refused; }

QVariantMap PhotoLibrary::metadata(const PhotoAsset& asset)
{
    // Videos get an empty map; only photos have their header read.
    return asset.kind == AssetKind::Photo ? imageMetadata(asset.filePath) : QVariantMap();
}

bool PhotoLibrary::isAssetUrl(const QUrl& url) { return url.scheme() == kPhotoScheme; }

PhotoAsset PhotoLibrary::assetForUrl(const QUrl& url)
{
    if (!isAssetUrl(url))
        return {};
    // For "/pictures/Trips/a.jpg" the tag is "pictures" and the relative path is "Trips/a.jpg"; a
    // path with no second slash is rejected.
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(QLatin1Char('/')))
        return {};
    const int slash = path.indexOf(QLatin1Char('/'), 1);
    if (slash < 0)
        return {};
    PhotoAsset a = makeAsset(path.mid(1, slash - 1), path.mid(slash + 1));
    const QString id = QUrlQuery(url).queryItemValue(QStringLiteral("id"));
    // A URL without an id is accepted; one whose id differs from the file's current id is
    // rejected.
    if (!a.isNull() && !id.isEmpty() && id != a.id)
        return {};
    return a;
}

bool PhotoLibrary::canSaveVideo(const QString& path)
{
    // A narrower list than videoExts: avi, mkv and webm are not taken.
    static const std::set<QString> keeps{"mp4", "m4v", "mov", "3gp"};
    struct stat st;
    return hasExt(path, keeps) && ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool PhotoLibrary::isVideoCompatible(const QString& path)
{
    if (!canSaveVideo(path))
        return false;
    // The file is opened as a movie only after the cheaper extension and stat checks pass.
    auto asset = media::Asset::open(path);
    return asset && asset->isReadable() && !asset->tracks(media::MediaType::Video).empty();
}

fnd::ErrorRef PhotoLibrary::saveVideo(const QString& path, PhotoAsset* saved)
{
    // A file that exists but fails canSaveVideo gives EINVAL; anything else gives ENOENT.
    if (!canSaveVideo(path))
        return fnd::files::exists(path) ? fnd::posixError(EINVAL, QStringLiteral("%1: not a video the library keeps").arg(path))
                                        : fnd::posixError(ENOENT, path);
    const QString folder = videosPath();
    if (auto e = fnd::files::createDirectory(folder, true))
        return e;
    const QFileInfo info(path);
    const QString base = info.completeBaseName();
    const QString ext = info.suffix();
    // n = 0 keeps the file's own name, then tries "clip-1.mp4", "clip-2.mp4" and so on.
    // completeBaseName keeps inner dots, so "a.b.mp4" becomes "a.b-1.mp4".
    for (int n = 0;; ++n) {
        const QString name = n == 0 ? info.fileName() : QStringLiteral("%1-%2.%3").arg(base).arg(n).arg(ext);
        const QString dst = folder + QLatin1Char('/') + name;
        fnd::ErrorRef e = fnd::files::copyFile(path, dst);   // O_EXCL: a taken name fails with EEXIST
        // Only a taken name moves on to the next number; any other copy error ends the save.
        if (e && e->code == EEXIST)
            continue;
        if (e)
            return e;
        // Built the same way as a listed asset, so its id and URL match what assets() later
        // returns.
        if (saved)
            *saved = makeAsset(kVideos, name);
        return nullptr;
    }
}

} // namespace lib
