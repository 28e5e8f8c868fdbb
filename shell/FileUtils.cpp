/*
 * Answers file questions with fnd::files and stat calls, and picks icon resource names by file
 * kind. getLogoFileName runs an ordered chain of tests, where the first match wins, and
 * getLogoFile only loads the name it returns. The free-name rule is built as a list by
 * namesWithAction, mapping a try number to a candidate name. The name search itself is left to
 * fnd::firstFreeName.
 */
#include "shell/FileUtils.h"

#include "shell/NSString.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/NameLength.h"
#include "platform/foundation/Resources.h"

#include <QDateTime>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

qint64 FileUtils::fileSize(const QString& path)
{
    return fnd::files::treeSize(path);
}

QString FileUtils::fileSizeFormated(quint64 size)
{
    if (size == 0)
        return QString();
    // Below 1024 the bytes are shown exactly: 1023 gives "1023 bytes", while 1536 falls to the
    // next branch and gives "1.5 KB".
    if (size < 1024ull)
        return QString::asprintf("%llu bytes", static_cast<unsigned long long>(size));
    const double n = static_cast<double>(size);
    if (size < 1048576ull)
        return QString::asprintf("%.1f KB", n / 1024.0);
    if (size < 1073741824ull)
        return QString::asprintf("%.2f MB", n / 1048576.0);
    return QString::asprintf("%.3f GB", n / 1073741824.0);
}

QString FileUtils::fileCreationDate(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    struct statx sx;
    // AT_SYMLINK_NOFOLLOW stats a link itself. The birth and modification times are both requested
    // so the second can stand in for the first.
    if (::statx(AT_FDCWD, p.constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) != 0)
        return QString();
    struct statx_timestamp ts;
    // Some file systems report a zero birth time for inodes that never recorded one.
    if ((sx.stx_mask & STATX_BTIME) && (sx.stx_btime.tv_sec != 0 || sx.stx_btime.tv_nsec != 0))
        ts = sx.stx_btime;
    else if (sx.stx_mask & STATX_MTIME)
        ts = sx.stx_mtime;
    else
        return QString();
    // Seconds and nanoseconds become milliseconds: 1 s and 500000000 ns give 1500.
    const qint64 ms = ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
    return NSString::stringConvertFromDate(QDateTime::fromMSecsSinceEpoch(ms));
}

bool FileUtils::isDirectory(const QString& path)
{
    return fnd::files::leadsToDirectory(path);
}

bool FileUtils::isM3U8Directory(const QString& path)
{
    // An empty path would test "/master.m3u8" at the file system root, so it is refused first.
    return !path.isEmpty() && fnd::files::exists(path + QStringLiteral("/master.m3u8"));
}

QImage FileUtils::getLogoDir()
{
    return fnd::resourceImage(QStringLiteral("filemanager.bundle/FileTypeIcon/folder_yellow"));
}

QImage FileUtils::getLogoFile(const QString& name)
{
    return fnd::resourceImage(getLogoFileName(name));
}

QString FileUtils::getLogoFileName(const QString& name)
{
    auto icon = [](const char* n) { return QStringLiteral("filetypes.bundle/") + QLatin1String(n); };
    using NSString::hasSuffixIn;
    // Video names are tested before the link rule, so a link that the video test accepts keeps the
    // movie icon.
    if (NSString::isVideo(name))
        return icon("file-movie");
    if (name.startsWith(QLatin1String("http"))) {
        // A substring test, not a suffix test, so an extension followed by more text (such as a
        // query) still counts as music. Any other link gets the movie icon.
        for (const char* s : {".mp3", ".m4a", ".m4r", ".wav", ".wma", ".raw", ".vox", ".opus", ".ogg", ".mpc", ".au",
                              ".aac", ".aiff"})
            if (name.contains(QLatin1String(s)))
                return icon("file-music");
        return icon("file-movie");
    }
    // Tested before the folder test, since a live-stream folder is also a folder and would
    // otherwise get the folder icon.
    if (isM3U8Directory(name))
        return icon("file-movie");
    if (isDirectory(name))
        return QStringLiteral("filemanager.bundle/FileTypeIcon/folder_yellow");
    if (NSString::isMusic(name))
        return icon("file-music");
    if (hasSuffixIn(name, {".zip"}))
        return icon("file-zip");
    if (hasSuffixIn(name, {".rar"}))
        return icon("file-rar");
    if (hasSuffixIn(name, {".html"}))
        return icon("file-html");
    if (hasSuffixIn(name, {".jpg", ".png", ".gif", ".jpeg", ".bmp", ".svg"}))
        return icon("file-image");
    if (hasSuffixIn(name, {".pdf"}))
        return icon("file-pdf");
    if (hasSuffixIn(name, {".ppt"}))
        return icon("file-ppt");
    if (hasSuffixIn(name, {".xls"}))
        return icon("file-xls");
    return icon("file-document");
}

QString FileUtils::getFilenameExistPath_withName_withCount_withAction(const QString& folder, const QString& name,
                                                                      long count, const QString& action)
{
    return fnd::firstFreeName(folder, namesWithAction(name, action), int(count));
}

fnd::NameList FileUtils::namesWithAction(const QString& name, const QString& action)
{
    // A leading dot starts a hidden name, not an extension.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // With action "Copy", ".bashrc" gives ".bashrc Copy(1)" and "a" gives "a Copy(1)", with no dot
    // added.
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot + 1) : QString();
    // Try 0 is the name unchanged, so a count of 0 tries it first. For "clip.mov" with "Copy", try
    // 2 gives "clip Copy(2).mov".
    return [name, base, ext, action](int c) {
        if (c == 0)
            return name;
        // The count always fits the disk's 255 bytes: the base gives way first.
        return fnd::fitParts(base, QStringLiteral(" %1(%2)").arg(action).arg(c),
                             ext.isEmpty() ? QString() : QLatin1Char('.') + ext);
    };
}
