/*
 * Builds the music library from files under the configured root: items() walks the tree and passes
 * each file with an audio extension to readItem, which stats it and derives its id and address
 * from its path relative to the root. It also reads its tags and duration with TagLib through a
 * descriptor-backed SongStream. Asset addresses map back by rereading the item from the decoded
 * path and checking the id in the query. Artwork is pulled from the first picture of a format
 * chosen by extension. songFileName turns a title into a name for a file.
 */
#include "platform/library/MusicLibrary.h"
#include "platform/library/LibraryUtil.h"

#include "platform/foundation/FileOps.h"
#include "platform/foundation/NameLength.h"
#include "platform/foundation/ReadableFile.h"
#include "platform/foundation/SafeName.h"
#include "platform/foundation/ScratchFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrlQuery>

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tag.h>
#include <taglib/tfilestream.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sys/stat.h>

namespace lib {
namespace {

const QString kMusicScheme = QStringLiteral("musiclib");

bool isSongName(const QString& name)
{
    // Matched case-insensitively, because the suffix is lowered before the lookup.
    static const std::set<QString> exts{"mp3", "m4a", "aac", "flac", "ogg", "opus", "wav",
                                        "aif", "aiff", "wma", "m4b", "alac"};
    return exts.count(QFileInfo(name).suffix().toLower()) > 0;
}

// to8Bit(true) yields UTF-8, which fromStdString decodes as UTF-8.
QString toQ(const TagLib::String& s) { return QString::fromStdString(s.to8Bit(true)).trimmed(); }

QImage pictureFromBytes(const TagLib::ByteVector& v)
{
    // The image format is detected from the bytes; undecodable bytes give a null QImage.
    return QImage::fromData(reinterpret_cast<const uchar*>(v.data()), int(v.size()));
}

// A song's bytes for TagLib through a descriptor that holds a regular file (never its name
// again: it may have become a pipe), named after the file so its kind shows by extension.
class SongStream : public TagLib::FileStream {
public:
    // The TagLib stream is opened read-only on the given descriptor; name_ is kept for TagLib to
    // see the extension.
    SongStream(int fd, QByteArray name) : TagLib::FileStream(fd, true), name_(std::move(name)) {}
    TagLib::FileName name() const override { return name_.constData(); }

    // Null when the path holds no regular file that can be read.
    static std::unique_ptr<SongStream> open(const QString& path)
    {
        fnd::files::ReadableFile f = fnd::files::ReadableFile::open(path);
        if (!f)
            return nullptr;
        // release() hands the descriptor over to the stream.
        return std::make_unique<SongStream>(f.release(), QFile::encodeName(path));
    }

private:
    QByteArray name_;
};

TagLib::ByteVector firstPicture(const QString& path)
{
    // The container format is chosen by extension, not by the file's contents.
    const QString ext = QFileInfo(path).suffix().toLower();
    const std::unique_ptr<SongStream> stream = SongStream::open(path);
    if (!stream)
        return {};
    TagLib::ID3v2::FrameFactory* factory = TagLib::ID3v2::FrameFactory::instance();
    if (ext == "mp3") {
        TagLib::MPEG::File f(stream.get(), factory, false);
        if (f.isValid() && f.ID3v2Tag()) {
            // Only the first attached-picture frame is used.
            const auto& frames = f.ID3v2Tag()->frameListMap()["APIC"];
            if (!frames.isEmpty())
                if (auto* pic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frames.front()))
                    return pic->picture();
        }
    } else if (ext == "m4a" || ext == "m4b" || ext == "aac" || ext == "alac") {
        TagLib::MP4::File f(stream.get(), false);
        if (f.isValid() && f.tag() && f.tag()->contains("covr")) {
            auto covers = f.tag()->item("covr").toCoverArtList();
            if (!covers.isEmpty())
                return covers.front().data();
        }
    } else if (ext == "flac") {
        TagLib::FLAC::File f(stream.get(), factory, false);
        // FLAC picture blocks come first; pictures inside the Vorbis comment are the fallback.
        if (f.isValid()) {
            auto pics = f.pictureList();
            if (!pics.isEmpty())
                return pics.front()->data();
            if (f.xiphComment() && !f.xiphComment()->pictureList().isEmpty())
                return f.xiphComment()->pictureList().front()->data();
        }
    } else if (ext == "ogg") {
        TagLib::Vorbis::File f(stream.get(), false);
        if (f.isValid() && f.tag() && !f.tag()->pictureList().isEmpty())
            return f.tag()->pictureList().front()->data();
    } else if (ext == "opus") {
        TagLib::Ogg::Opus::File f(stream.get(), false);
        if (f.isValid() && f.tag() && !f.tag()->pictureList().isEmpty())
            return f.tag()->pictureList().front()->data();
    }
    return {};
}

QString relativeTo(const QString& root, const QString& path)
{
    const QString r = QDir::cleanPath(root);
    const QString p = QDir::cleanPath(path);
    // Needing root plus "/" rejects the root itself and siblings sharing its prefix: for root
    // "/music", "/music2/a.mp3" gives an empty result.
    if (!p.startsWith(r + QLatin1Char('/')))
        return QString();
    return p.mid(r.size() + 1);
}

MusicItem readItem(const QString& root, const QString& relative)
{
    MusicItem item;
    // The relative path is checked before it is joined to the root or touches the disk.
    if (!fnd::isSafeRelativePath(relative) || !isSongName(relative))
        return item;
    const QString path = QDir::cleanPath(root) + QLatin1Char('/') + relative;
    struct stat st;
    // stat follows symbolic links, so a link to a regular file is accepted; anything else leaves
    // the item default-constructed.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return item;

    item.filePath = path;
    // The id comes from the path relative to the root, so it depends only on where the file sits
    // in the library.
    item.itemId = itemIdFor(relative);
    item.assetUrl = itemUrl(kMusicScheme, relative, item.itemId);

    const std::unique_ptr<SongStream> stream = SongStream::open(path);
    // Audio properties are read at average accuracy; without a stream the FileRef is null and the
    // tag and duration checks below skip it.
    const TagLib::FileRef f = stream ? TagLib::FileRef(stream.get(), true, TagLib::AudioProperties::Average) : TagLib::FileRef();
    if (!f.isNull() && f.tag()) {
        item.title = toQ(f.tag()->title());
        item.artist = toQ(f.tag()->artist());
        item.album = toQ(f.tag()->album());
    }
    if (!f.isNull() && f.audioProperties())
        item.duration = f.audioProperties()->lengthInMilliseconds() / 1000.0;
    if (item.title.isEmpty())
        item.title = QFileInfo(path).completeBaseName();
    // The file is opened again to find out whether a picture exists.
    item.hasArtwork = !firstPicture(path).isEmpty();
    return item;
}

} // namespace

QString MusicLibrary::rootPath()
{
    return configuredFolder("REELBOX_MUSIC_DIR", QStringLiteral("MusicLibraryPath"), QStandardPaths::MusicLocation);
}

std::vector<MusicItem> MusicLibrary::items()
{
    std::vector<MusicItem> out;
    const QString root = rootPath();
    if (!fnd::files::leadsToDirectory(root))
        return out;
    fnd::files::walk(root, [&](const QString& path, const struct stat& st) {
        if (S_ISDIR(st.st_mode))
            return true;
        // Links are accepted here because readItem stats through them and keeps only those
        // reaching regular files.
        if ((S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) && isSongName(path)) {
            MusicItem item = readItem(root, relativeTo(root, path));
            if (!item.isNull())
                out.push_back(std::move(item));
        }
        return false;
    });
    // Equal titles are ordered by path, so the order is the same from one call to the next.
    std::sort(out.begin(), out.end(), [](const MusicItem& a, const MusicItem& b) {
        int c = QString::localeAwareCompare(a.title, b.title);
        return c != 0 ? c < 0 : a.filePath < b.filePath;
    });
    return out;
}

bool MusicLibrary::isAssetUrl(const QUrl& url)
{
    return url.scheme() == kMusicScheme;
}

MusicItem MusicLibrary::itemForAssetUrl(const QUrl& url)
{
    if (!isAssetUrl(url))
        return {};
    // The decoded path is "/" plus the relative key; the slash is stripped before reading.
    QString relative = url.path(QUrl::FullyDecoded);
    if (!relative.startsWith(QLatin1Char('/')))
        return {};
    relative = relative.mid(1);
    MusicItem item = readItem(rootPath(), relative);
    const QString id = QUrlQuery(url).queryItemValue(QStringLiteral("id"));
    // An id that disagrees with the file now at that path rejects the address; an address without
    // an id is accepted.
    if (!item.isNull() && !id.isEmpty() && id != item.itemId)
        return {};
    return item;
}

MusicItem MusicLibrary::itemForFile(const QString& path)
{
    // Files outside the root give an empty relative path and so a default item.
    const QString relative = relativeTo(rootPath(), QFileInfo(path).absoluteFilePath());
    return relative.isEmpty() ? MusicItem{} : readItem(rootPath(), relative);
}

QImage MusicLibrary::artwork(const MusicItem& item)
{
    if (item.isNull())
        return QImage();
    return pictureFromBytes(firstPicture(item.filePath));
}

QString MusicLibrary::songFileName(const QString& title, const QString& extension)
{
    QString base;
    base.reserve(title.size());
    for (QChar c : title) {
        // NUL characters are dropped and path separators replaced: "AC/DC" becomes "AC_DC".
        if (c.unicode() == 0)
            continue;
        base += c == QLatin1Char('/') || c == QLatin1Char('\\') ? QLatin1Char('_') : c;
    }
    base = base.trimmed();
    if (!fnd::isSafeName(base))
        base = QStringLiteral("Untitled");
    // Tags may hold a title longer than a disk takes, or one shaped like the program's
    // scratch files, which would be hidden and swept away at the next start.
    const QString tail = extension.isEmpty() ? QString() : QLatin1Char('.') + extension;
    const QString fitted = fnd::fitParts(base, QString(), tail);
    // If fitParts returns nothing, the unfitted base and extension are used instead.
    return fnd::ScratchFile::unlikeScratch(fitted.isEmpty() ? base + tail : fitted);
}

QString MusicLibrary::songFileName(const MusicItem& item)
{
    // The extension is taken from the item's own file.
    return songFileName(item.title, QFileInfo(item.filePath).suffix());
}

} // namespace lib
