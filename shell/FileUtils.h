#pragma once
#include "platform/foundation/Publish.h"

#include <QImage>
#include <QString>
#include <QtGlobal>

// Sizes and their text form, creation dates, folder tests, icons by file kind and the
// free-name rule shared by every file list. Stateless; callable from any thread.
class FileUtils {
public:
    FileUtils() = delete;

    // Bytes: for a folder the lstat sizes of every entry beneath it added up (sub-folder
    // entries included, links counted as links and never followed); for anything else
    // its own lstat size; 0 when the path does not exist.
    static qint64 fileSize(const QString& path);
    // "" for 0, "%qu bytes", "%.1f KB", "%.2f MB", "%.3f GB" (powers of 1024).
    static QString fileSizeFormated(quint64 size);
    // "yyyy-MM-dd HH:mm" of the item's birth time; where the file system keeps none, its
    // modification time; "" when the item cannot be read. Links are not followed.
    static QString fileCreationDate(const QString& path);
    // The path exists and is a folder (a link to a folder counts, as a listing shows it).
    static bool isDirectory(const QString& path);
    // The path is a folder holding "master.m3u8" (a downloaded live stream).
    static bool isM3U8Directory(const QString& path);

    // "filemanager.bundle/FileTypeIcon/folder_yellow".
    static QImage getLogoDir();
    // The icon for a name, a path or a link text (see getLogoFileName).
    static QImage getLogoFile(const QString& name);
    // The resource name of the icon getLogoFile shows: the movie list first, then links
    // ("http..."), live-stream folders, folders, music, zip, rar, html, image, pdf, ppt,
    // xls, else "filetypes.bundle/file-document".
    static QString getLogoFileName(const QString& name);

    // The first name not taken in `folder`: `name` itself when count is 0 and it is free,
    // else "<base> <action>(<n>).<ext>" for n = 1, 2, ... (the extension is the text after
    // the last '.', so "a.tar.gz" becomes "a.tar Copy(1).gz"; a name with no extension
    // gets no dot). Anything at the path counts as taken, a dangling link included. The
    // name is not reserved: write it only with operations that refuse an existing
    // destination (fnd::files), so a racing writer makes the write fail rather than lose
    // a file. Returns a bare name.
    static QString getFilenameExistPath_withName_withCount_withAction(const QString& folder, const QString& name,
                                                                     long count, const QString& action);
    // The names that rule tries, in order (for fnd::writeUnderFreeName and fnd::publishScratch).
    static fnd::NameList namesWithAction(const QString& name, const QString& action);
};
