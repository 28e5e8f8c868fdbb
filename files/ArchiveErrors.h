#pragma once
#include "platform/foundation/Error.h"

#include <QString>

// The errors of archive work (listing, extraction, zip creation and appending): domain
// "Error files", a code for the kind of failure and a description that names the cause
// in words, for the message the user sees.
class ArchiveErrors {
public:
    ArchiveErrors() = delete;

    static inline const QString kDomain = QStringLiteral("Error files");
    enum Code {
        kDamagedArchive = 1000,      // cannot be opened or read; data, size or CRC failure; overlapping entries
        kSkippedEntries = 1001,      // entries left out: names that leave the folder, links, empty names
        kEncryptedEntry = 1002,      // an entry needs a password
        kLinkInDestination = 1003,   // a folder on the way is a link: nothing written through it
        kNameTakenByFolder = 1004,   // a file's name is taken by a folder in the destination
        kSourceChanged = 1005,       // a file shrank while it was being added
        kNotAnArchive = 1006,        // neither zip nor RAR by its name
        kNotEnoughSpace = 1007,      // the entries would not fit in the free space
        kCancelled = 1008,           // stopped by the user; nothing left under a final name
        kUnsupportedMethod = 1009,   // an entry is compressed with a method this program does not read
        kUnreadableSource = 1010,    // a file to add is missing, cannot be read, or is not a file
        kArchiveBusy = 1011,         // another operation is adding to the archive
        kArchiveReadOnly = 1012,     // the archive is read-only, or its user may not write it
        kArchiveHardLinked = 1013,   // the archive has other names (hard links) that a change would part
        kEntryNameTooLong = 1014,    // an entry's name is longer than a zip archive can hold
        kArchiveChanged = 1015,      // the archive was removed or replaced while files were added
    };

    static fnd::ErrorRef make(int code, const QString& description);
    // "The archive is damaged: <cause>".
    static fnd::ErrorRef damaged(const QString& cause);
    static fnd::ErrorRef cancelled();
    static bool is(const fnd::ErrorRef& error, int code);
    // The same error with more words after its description.
    static fnd::ErrorRef withMore(const fnd::ErrorRef& error, const QString& more);
    // A failure of the system (writing an archive or an entry) said in words after what
    // failed, as copies say it ("<what>: the disk is full."), never by a path; other errors
    // already say what happened and stay as they are.
    static fnd::ErrorRef systemInWords(const fnd::ErrorRef& error, const QString& what);
};
