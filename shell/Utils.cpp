/*
 * Shared helpers: working folders under the caches and documents roots, paths and export URLs
 * built from one safe name, unique derived file names, clock texts, colours and image conversions.
 * Each folder accessor creates its folder when missing, and the path and URL builders go through
 * those accessors, so asking for a path can create a folder. getNewName_extension keeps a
 * mutex-guarded record of names handed out during the current second. getTimestamp reads a
 * replaceable seconds source.
 */
#include "shell/Utils.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/JobSteps.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Resources.h"
#include "platform/foundation/SafeName.h"
#include "platform/media/ImageGenerator.h"
#include "platform/media/SampleBuffer.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <mutex>
#include <set>
#include <sys/stat.h>

namespace {

// The caches root is the platform's folder; a working folder below it is made with a
// single mkdir when missing.
QString workingFolder(const QString& root, const QString& name)
{
    const QString path = root + QLatin1Char('/') + name;
    // Only when the folder is missing: the root is made before the folder inside it, and neither
    // result is checked.
    if (!fnd::files::exists(path)) {
        fnd::files::createDirectory(root, true);
        fnd::files::createDirectory(path, false);
    }
    return path;
}

QString pathIn(const QString& folder, const QString& name)
{
    // A name that fails fnd::isSafeName gives the empty path, which callers take as a refusal.
    if (!fnd::isSafeName(name))
        return QString();
    return folder + QLatin1Char('/') + name;
}

QUrl freeExportUrl(const QString& folder, const QString& name)
{
    const QString path = pathIn(folder, name);
    if (path.isEmpty())
        return QUrl();
    // Clears the path so that a writer that refuses existing files can create it; a failed removal
    // is not reported.
    if (fnd::files::exists(path))
        fnd::files::removeItem(path);
    return QUrl::fromLocalFile(path);
}

void emptyFolder(QString (*pathOp)())
{
    // The folder is removed whole, then the accessor runs again, which recreates it empty, and the
    // path is logged.
    fnd::files::removeItem(pathOp());
    fnd::log(pathOp());
}

} // namespace

QString Utils::cachePath() { return workingFolder(fnd::cachesPath(), QStringLiteral("TmpVideo")); }
QString Utils::videoCachePath() { return workingFolder(fnd::cachesPath(), QStringLiteral("Video")); }
QString Utils::audioCachePath() { return workingFolder(fnd::cachesPath(), QStringLiteral("Audio")); }
QString Utils::imageVideoCachePath() { return workingFolder(fnd::cachesPath(), QStringLiteral("ImageVideo")); }
QString Utils::gifDataPath() { return workingFolder(fnd::documentsPath(), QStringLiteral("GIFs")); }
QString Utils::documentPath() { return fnd::documentsPath(); }

QString Utils::getTmpFilePathFromName(const QString& name) { return pathIn(cachePath(), name); }
QString Utils::getTmpVideoFilePathFromName(const QString& name) { return pathIn(videoCachePath(), name); }
QString Utils::getTmpAudioFilePathFromName(const QString& name) { return pathIn(audioCachePath(), name); }

QUrl Utils::getExportTmpFile(const QString& name) { return freeExportUrl(cachePath(), name); }
QUrl Utils::getExportTmpVideoFileUrl(const QString& name) { return freeExportUrl(videoCachePath(), name); }
QUrl Utils::getExportTmpAudioFileUrl(const QString& name) { return freeExportUrl(audioCachePath(), name); }

void Utils::deleteAllImageVideoCache() { emptyFolder(&Utils::imageVideoCachePath); }

void Utils::deleteAllFileOnCache()
{
    emptyFolder(&Utils::videoCachePath);
    emptyFolder(&Utils::audioCachePath);
}

QStringList Utils::cacheFolderPaths()
{
    QStringList paths;
    // Built from the names directly rather than through the accessors, so listing the folders
    // creates none of them.
    for (const char* name : {"TmpVideo", "Video", "Audio", "ImageVideo"})
        paths << fnd::cachesPath() + QLatin1Char('/') + QLatin1String(name);
    return paths;
}

// value(0) is TmpVideo, the first name in the list.
QString Utils::takesFolderPath() { return cacheFolderPaths().value(0); }

QString Utils::keptWhatCouldBeRead(const QString& path, const QString& unreadEnd, const QString& made)
{
    if (unreadEnd.isEmpty())
        return {};
    // For "/a/take.mov", unreadEnd "Its end is missing." and made "clip", this gives
    // "\"take.mov\": Its end is missing. The clip keeps what could be read."
    return QStringLiteral("\"%1\": %2 The %3 keeps what could be read.").arg(QFileInfo(path).fileName(), unreadEnd, made);
}

void Utils::whyDocumentsUnreachable(QObject* context, const QString& path, std::function<void(const QString&)> then)
{
    // Looking at the disk may wait (a disk that went to sleep): off the GUI thread.
    runOffMain<QString>(
        context,
        [path](fnd::JobContext&) {
            // No error yields the empty text, which is handed to then.
            const fnd::ErrorRef away = fnd::documentsUnreachable(path);
            return away ? away->description : QString();
        },
        std::move(then));
}

QString Utils::getNewName_extension(const QUrl& url, const QString& extension)
{
    // The file's own name, as the user sees it: percent escapes of the URL's text form
    // would otherwise leak into the derived name ("my%20song-...").
    QString last = url.adjusted(QUrl::StripTrailingSlash).fileName(QUrl::FullyDecoded);
    // dot > 0 keeps a name that only starts with a dot, such as ".profile", whole; otherwise only
    // the last extension goes, so "a.b.m4a" becomes "a.b".
    const int dot = last.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        last.truncate(dot);
    // Everything from the first '-' on is dropped, which removes an earlier stamp: "Clip-123"
    // gives "Clip".
    const QString first = last.section(QLatin1Char('-'), 0, 0);

    static std::mutex m;
    static QString issuedStamp;
    static std::set<QString> issued;

    // One lock covers the stamp, the issued set and the disk checks, so two threads within the
    // same second cannot both get one name.
    std::lock_guard lk(m);
    const QString stamp = getTimestamp();
    if (stamp != issuedStamp) {
        // Names of an earlier second can never be made again.
        issued.clear();
        issuedStamp = stamp;
    }
    QStringList folders{audioCachePath(), videoCachePath(), cachePath()};
    // The source's own folder counts too, so the new name does not clash with a file beside the
    // source.
    if (url.isLocalFile())
        folders << QFileInfo(url.toLocalFile()).path();
    auto taken = [&](const QString& name) {
        if (issued.count(name))
            return true;
        return std::any_of(folders.begin(), folders.end(),
                           [&](const QString& f) { return fnd::files::exists(f + QLatin1Char('/') + name); });
    };
    QString name = QStringLiteral("%1-%2.%3").arg(first, stamp, extension);
    // With "Clip-123.m4a" and "Clip-123-1.m4a" both taken, the loop ends at n = 2 with
    // "Clip-123-2.m4a".
    for (int n = 1; taken(name); ++n)
        name = QStringLiteral("%1-%2-%3.%4").arg(first, stamp).arg(n).arg(extension);
    // Recorded before returning, so a name not yet written to disk still counts as taken.
    issued.insert(name);
    return name;
}

QString Utils::timeFormatted(float seconds)
{
    // Zero, negatives, NaN and infinities all give the zero text; NaN already fails the first
    // test.
    if (!(seconds > 0.0f) || !std::isfinite(seconds))
        return QStringLiteral("00:00.00");
    // Capped so the conversion to qint64 stays in range.
    seconds = std::min(seconds, 1e15f);
    const qint64 s = static_cast<qint64>(seconds);
    const float fraction = seconds - static_cast<float>(s);
    // Truncated, not rounded: 61.257 reads "01:01.25", and single precision may lose one more
    // hundredth (1.29 can give 28).
    const int hundredths = static_cast<int>(fraction * 100.0f);
    // Hours are dropped, since minutes wrap at 60: 3725 s is 62 minutes and 5 seconds, shown as
    // "02:05.00".
    return QString::asprintf("%02d:%02d.%02d", int((s / 60) % 60), int(s % 60), hundredths);
}

QString Utils::timeFormattedForDuraiotn(float seconds)
{
    if (!(seconds > 0.0f) || !std::isfinite(seconds))
        return QStringLiteral("00:00");
    seconds = std::min(seconds, 1e15f);
    const qint64 s = static_cast<qint64>(seconds);
    // 3725.9 gives "02:05": the fraction is cut off and minutes wrap at 60.
    return QString::asprintf("%02d:%02d", int((s / 60) % 60), int(s % 60));
}

static std::function<qint64()>& secondsSource()
{
    static std::function<qint64()> source;
    return source;
}

void Utils::setSecondsSource(std::function<qint64()> source) { secondsSource() = std::move(source); }

QString Utils::getTimestamp()
{
    const auto& source = secondsSource();
    return QString::number(source ? source() : static_cast<qint64>(::time(nullptr)));
}

QColor Utils::colorWithRGBHex(quint32 hex) { return colorWithRGBHex_andAlpha(hex, 1.0f); }

QColor Utils::colorWithRGBHex_andAlpha(quint32 hex, float alpha)
{
    // 0x336699 gives red 0x33 / 255 = 0.2, green 0.4 and blue 0.6; anything above the low 24 bits
    // is masked away.
    const float r = ((hex >> 16) & 0xFF) / 255.0f;
    const float g = ((hex >> 8) & 0xFF) / 255.0f;
    const float b = (hex & 0xFF) / 255.0f;
    return QColor::fromRgbF(r, g, b, std::clamp(alpha, 0.0f, 1.0f));
}

std::optional<QColor> Utils::darkerColorForColor_andDelta(const QColor& color, float delta)
{
    if (!color.isValid())
        return std::nullopt;
    // Converted to RGB first, so a colour given in another model is also lowered in red, green and
    // blue.
    const QColor c = color.toRgb();
    // Each channel is clamped to 0..1: 0.1 with delta 0.25 becomes 0, and a negative delta
    // lightens up to at most 1.
    auto down = [delta](float v) { return std::clamp(v - delta, 0.0f, 1.0f); };
    return QColor::fromRgbF(down(c.redF()), down(c.greenF()), down(c.blueF()), c.alphaF());
}

QImage Utils::tranlucentImageName_withAlpha(const QString& name, double alpha)
{
    return tranlucentImage_withAlpha(fnd::resourceImage(name), alpha);
}

QImage Utils::tranlucentImage_withAlpha(const QImage& image, double alpha)
{
    if (image.isNull())
        return QImage();
    QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(image.devicePixelRatio());
    out.fill(Qt::transparent);
    QPainter p(&out);
    // Opacity scales every drawn pixel's alpha, so over the transparent canvas the result is the
    // image at that fraction of its alpha.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setOpacity(alpha);
    p.drawImage(QPointF(0, 0), image);
    p.end();
    return out;
}

QImage Utils::imageFromSampleBuffer(const uchar* bgra, int width, int height, int bytesPerRow)
{
    // bytesPerRow may exceed width * 4 for padded rows, and that padding is skipped.
    if (!bgra || width <= 0 || height <= 0 || bytesPerRow < width * 4)
        return QImage();
    // Little-endian ARGB32 is B, G, R, A in memory: the frame's own layout.
    return QImage(bgra, width, height, bytesPerRow, QImage::Format_ARGB32_Premultiplied).copy();
}

QImage Utils::imageFromSampleBuffer(const media::SampleBuffer& buffer)
{
    if (buffer.image.isNull())
        return QImage();
    // Converted so that both overloads return the same premultiplied format.
    return buffer.image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage Utils::getThumbFromAsset(const std::shared_ptr<const media::Asset>& asset)
{
    if (!asset)
        return QImage();
    media::ImageGenerator generator(asset);
    generator.setAppliesPreferredTrackTransform(true);
    return generator.copyImage(media::Time(600, 600));
}
