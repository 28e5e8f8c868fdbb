#pragma once
#include <QString>

// File names the disks take: at most 255 bytes in their UTF-8 form, cut only between whole
// characters, so a long name never ends in half a character that no disk stores.
namespace fnd {

// The longest file-name component the file systems take, in bytes of its UTF-8 form.
constexpr int kMaxNameBytes = 255;

// Bytes of the UTF-8 form of `text`.
qsizetype utf8Bytes(const QString& text);

// The longest start of `text` whose UTF-8 form takes at most `maxBytes` bytes: cut between
// whole characters (code points), never inside one nor between the halves of a pair, and
// where it can, not inside what a reader sees as one character (a letter and its marks,
// joined emoji).
QString cutToBytes(const QString& text, qsizetype maxBytes);

// `name` with `insert` put before its extension (the last "." and what follows; a name
// without one takes it at its end), cut to kMaxNameBytes. The stem gives way first, as
// long as at least its first character stays (a name never turns into a hidden one); an
// extension too long for that is cut at its end instead, after the stem. Empty when not
// even the stem's first character and the "." fit beside `insert`.
QString fitName(const QString& name, const QString& insert = QString());
// The same for a name its caller split itself: `stem` + `insert` + `tail` (the extension
// with its "."), for callers to whom a leading "." starts a hidden name, not an extension.
QString fitParts(QString stem, const QString& insert, QString tail);

} // namespace fnd
