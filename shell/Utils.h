#pragma once
#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace media {
class Asset;
struct SampleBuffer;
}
namespace ui {
class Button;
class TableView;
enum class HorizontalAlignment;
}
class QObject;
class QWidget;

// Class operations shared by the screens: working folders and scratch names, clock texts
// and the time stamp, colours and image helpers. No state; the path, text and colour
// operations may run on any thread.
class Utils {
public:
    Utils() = delete;

    // ---- Working folders. Each folder operation makes its folder when missing (errors
    // ignored) and returns its path.
    static QString cachePath();            // Caches/TmpVideo: the camera's segments
    static QString videoCachePath();       // Caches/Video: the video maker's scratch exports
    static QString audioCachePath();       // Caches/Audio: outputs of the audio operations
    static QString imageVideoCachePath();  // Caches/ImageVideo: frames of the GIF overlay
    static QString gifDataPath();          // Documents/GIFs: the GIF stickers
    static QString documentPath();         // Documents; never creates anything

    // Path of a name inside a working folder; nothing on disk is touched. The name must be
    // one safe path component (fnd::isSafeName); otherwise the result is empty.
    static QString getTmpFilePathFromName(const QString& name);
    static QString getTmpVideoFilePathFromName(const QString& name);
    static QString getTmpAudioFilePathFromName(const QString& name);

    // A file URL for a name inside a working folder, free for a writer that refuses to
    // overwrite: whatever is at the path (file or folder) is removed first, errors ignored.
    // A name that is not one safe component gives an empty URL and removes nothing.
    static QUrl getExportTmpFile(const QString& name);          // Caches/TmpVideo
    static QUrl getExportTmpVideoFileUrl(const QString& name);  // Caches/Video
    static QUrl getExportTmpAudioFileUrl(const QString& name);  // Caches/Audio

    // Empty Caches/ImageVideo; empty Caches/Video, then Caches/Audio. The folders exist
    // (empty) afterwards; TmpVideo and ImageVideo are not touched by deleteAllFileOnCache.
    static void deleteAllImageVideoCache();
    static void deleteAllFileOnCache();
    // The paths of the four working folders under Caches (TmpVideo, Video, Audio,
    // ImageVideo), none of them made.
    static QStringList cacheFolderPaths();
    static QString takesFolderPath();   // Caches/TmpVideo, not made

    // Why `path` (Documents or something in it) cannot be reached because Documents cannot,
    // in words; empty when it can, or when the path lies outside Documents. Looked at on the
    // work pool and handed to `then` on the main queue, unless `context` is gone by then.
    static void whyDocumentsUnreachable(QObject* context, const QString& path,
                                        std::function<void(const QString& why)> then);
    // What is said once a file cut short (its end never written) is made into a `made`
    // ("clip", "copy"): the file's name, `unreadEnd` (media::Asset::unreadEnd) and that the
    // result keeps what could be read. Empty when `unreadEnd` is.
    static QString keptWhatCouldBeRead(const QString& path, const QString& unreadEnd, const QString& made);

    // A derived file name "<first>-<timestamp>.<extension>": <first> is the URL's file name
    // (decoded: "my song.m4a" gives "my song-..."), without its extension, up to its first '-';
    // <timestamp> is getTimestamp(). So "Clip-T1.m4a" cut again gives "Clip-T2.m4a".
    // When that name is taken, "<first>-<timestamp>-<n>.<extension>" with the first free
    // n = 1, 2, ... is returned instead. A name is taken when it was handed out earlier by
    // this process, or an entry of that name exists in Caches/Audio, Caches/Video,
    // Caches/TmpVideo or the source file's own folder. Derived names made within one
    // second therefore differ, and the free export URL never removes a live earlier file.
    static QString getNewName_extension(const QUrl& url, const QString& extension);

    // ---- Clock texts and the time stamp.
    // "%02d:%02d.%02d" minutes (wrapping at 60), seconds, hundredths (truncated, in single
    // precision); "00:00.00" for 0 or less.
    static QString timeFormatted(float seconds);
    // "%02d:%02d" minutes (wrapping at 60), seconds; "00:00" for 0 or less.
    static QString timeFormattedForDuraiotn(float seconds);
    // Whole seconds since 1970-01-01 UTC as decimal digits.
    static QString getTimestamp();
    // Where those seconds come from (the system clock when empty); for tests.
    static void setSecondsSource(std::function<qint64()> source);

    // ---- Colours (0xRRGGBB; bits 24-31 are ignored).
    static QColor colorWithRGBHex(quint32 hex);
    static QColor colorWithRGBHex_andAlpha(quint32 hex, float alpha);
    // Each of red, green and blue lowered by delta (floored at 0), alpha kept; nothing for
    // a colour that cannot be read as RGBA (an invalid colour).
    static std::optional<QColor> darkerColorForColor_andDelta(const QColor& color, float delta);

    // ---- Images.
    // The named resource image faded to alpha; a null image when the name is missing.
    static QImage tranlucentImageName_withAlpha(const QString& name, double alpha);
    // A copy of the image (same size and scale) drawn at the given opacity over transparency.
    static QImage tranlucentImage_withAlpha(const QImage& image, double alpha);
    // A copy of a 32-bit BGRA frame with premultiplied alpha (byte order B, G, R, A in
    // memory); the caller's buffer is only read during the call. A null image for bad
    // dimensions.
    static QImage imageFromSampleBuffer(const uchar* bgra, int width, int height, int bytesPerRow);
    // The picture of a video sample of the media engine's reader (a null image for audio).
    static QImage imageFromSampleBuffer(const media::SampleBuffer& buffer);
    // A still of the asset's first video track at 1.0 s (timescale 600), upright (the
    // track's preferred transform applied), default tolerances; a null image when no frame
    // can be made. Blocks until the frame is decoded.
    static QImage getThumbFromAsset(const std::shared_ptr<const media::Asset>& asset);

    // ---- UI helpers (bar buttons, navigation bar style, view snapshots) follow below;
    // they are defined in UtilsUi.cpp.
    // A custom 35x35 button sending `selector` to `target` on touch-up-inside: the named
    // image, faded to 0.6 while highlighted or disabled. Main thread.
    static ui::Button* createBarButton_position_target_selector(const QString& imageName,
                                                                ui::HorizontalAlignment position, QObject* target,
                                                                std::function<void()> selector);
    // A custom 50x35 text button: "HelveticaNeue-Medium" 14, the colour 0xRRGGBB, at
    // alpha 0.4 while highlighted or disabled. Main thread.
    static ui::Button* createBarButtonWithTitle_textColor_position_target_action(const QString& title, quint32 textColor,
                                                                                 ui::HorizontalAlignment position,
                                                                                 QObject* target,
                                                                                 std::function<void()> action);
    // Navigation bars shown from now on: black "HelveticaNeue-Medium" 18 titles, no shadow.
    static void configNavigationBar();
    // The view painted into an image of its size at the screen's scale; opaque exactly
    // when the view is.
    static QImage imageWithView(QWidget* view);
    // Why a list shows no rows, said in their place (as the table's header), so that an
    // empty list left behind an alert is not read as an empty folder; an empty reason
    // takes it away. Main thread.
    static void showReasonInPlaceOfRows(ui::TableView* table, const QString& reason);
};
