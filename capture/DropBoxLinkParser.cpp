/*
 * Extracts downloadable file links from raw page text by flattening the quoting, splitting at
 * single quotes and keeping each piece that isUrlFile accepts. A kept piece is then made absolute
 * against the page address and named by getItemName. Pieces that give no http(s) address, a name
 * already seen, or an address on the search site are dropped. The remaining helpers are pure
 * string and URL functions that keep no state between calls.
 */
#include "capture/DropBoxLinkParser.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

namespace {
// Links into the search engine's own site are its navigation, never a file.
const QString kSearchPrefix = QStringLiteral("https://www.google.");
}

DropBoxLinkParser& DropBoxLinkParser::sharedInstance()
{
    // A function-local static, made once on the first call.
    static DropBoxLinkParser parser;
    return parser;
}

const QStringList& DropBoxLinkParser::extensions()
{
    // Matching lowercases the name's suffix first, so every entry must be lower case and keep its
    // leading dot.
    static const QStringList list = {
        ".mp4", ".mov", ".m4v", ".3gp", ".caff", ".m4a", ".wmv", ".avi", ".mkv", ".mpeg", ".mpg",
        ".flv", ".vob", ".mp3", ".m4r", ".wav", ".mp3", ".wav", ".wma", ".vox", ".raw", ".ra",
        ".rm", ".opus", ".mpc", ".m4p", ".m4a", ".au", ".aac", ".aiff", ".zip", ".xls", ".xlsx",
        ".rar", ".ppt", ".pptx", ".pdf", ".pages", ".numbers", ".keynote", ".doc", ".docx",
    };
    return list;
}

QVariantList DropBoxLinkParser::getListFiles_baseURL(const QString& html, const QString& baseURL) const
{
    QString text = html;
    // Double quotes become single ones, so links in either quoting style are split at the same
    // character below.
    text.replace('"', '\'');
    // "src" is renamed only where it is an attribute name (before "=" or white space and
    // "="), never inside an address such as ".../src/clip.mp4".
    static const QRegularExpression srcAttr(QStringLiteral("(^|[\\s<'])src\\s*="),
                                            QRegularExpression::CaseInsensitiveOption);
    text.replace(srcAttr, QStringLiteral("\\1href="));
    // Spaces before "=" are removed so the attribute reads the same as "href=".
    static const QRegularExpression hrefAttr(QStringLiteral("href\\s+="));
    text.replace(hrefAttr, QStringLiteral("href="));
    // Undoes JSON-escaped slashes and HTML-escaped ampersands, so links inside scripts and query
    // strings read as plain addresses.
    text.replace(QStringLiteral("\\/"), QStringLiteral("/"));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));

    QVariantList kept;
    QSet<QString> seen;
    // Example: <a href="/v/clip.MP4?x=1"> becomes <a href='/v/clip.MP4?x=1'>, giving the pieces
    // "<a href=", "/v/clip.MP4?x=1" and ">". Only the middle piece has a "/", has no white space
    // and has the listed extension ".mp4".
    const QStringList pieces = text.split('\'');
    for (const QString& piece : pieces) {
        if (!isUrlFile(piece))
            continue;
        QVariantMap record;
        record["urlStr"] = absoluteUrl_baseURL(piece, baseURL);
        record["fileName"] = getItemName(piece);
        const QString url = record["urlStr"].toString();
        const QString name = record["fileName"].toString();
        // One record per name, the first met (a set: pages list thousands of links).
        if (url.isEmpty() || !isOfficeFile(name) || seen.contains(name) || url.startsWith(kSearchPrefix))
            continue;
        seen.insert(name);
        kept << record;
    }
    return kept;
}

bool DropBoxLinkParser::isUrlFile(const QString& piece) const
{
    if (piece.isEmpty() || !piece.contains('/'))
        return false;
    for (QChar c : piece)
        if (c.isSpace())
            return false;
    return isOfficeFile(getItemName(piece));
}

bool DropBoxLinkParser::isOfficeFile(const QString& name) const
{
    const int dot = name.lastIndexOf('.');
    // A value of dot <= 0 rejects a name with no dot and a name that is only an extension, such as
    // ".mp4".
    if (dot <= 0)
        return false;
    return extensions().contains(name.mid(dot).toLower());
}

QString DropBoxLinkParser::absoluteUrl_baseURL(const QString& link, const QString& baseURL) const
{
    const QUrl base(baseURL);
    // StrictMode rejects malformed links outright, and they then give an empty address, which the
    // caller skips.
    const QUrl ref = QUrl(link, QUrl::StrictMode);
    if (!ref.isValid())
        return {};
    QUrl abs = base.isValid() && !base.isRelative() ? base.resolved(ref) : ref;
    if (abs.isRelative() || (abs.scheme() != "http" && abs.scheme() != "https") || abs.host().isEmpty())
        return {};
    // Doubled slashes inside the path collapse, as servers read them.
    QString path = abs.path(QUrl::FullyEncoded);
    while (path.contains("//"))
        path.replace("//", "/");
    abs.setPath(path, QUrl::TolerantMode);
    return abs.toString(QUrl::FullyEncoded);
}

QString DropBoxLinkParser::getItemName(const QString& link) const
{
    QString s = link;
    static const QRegularExpression cutAt(QStringLiteral("[?&#]"));
    // Everything from the first "?", "&" or "#" is cut, so "/v/a.mp4?x=1#t" becomes "/v/a.mp4".
    const int cut = s.indexOf(cutAt);
    if (cut >= 0)
        s.truncate(cut);
    // Trailing slashes go first, so "/v/a.mp4/" still gives "a.mp4" rather than an empty name.
    while (s.endsWith('/'))
        s.chop(1);
    s = s.mid(s.lastIndexOf('/') + 1);
    // Decoding happens after the cut, so "my%20clip.mp4" gives "my clip.mp4" and an encoded "?"
    // stays in the name.
    QString name = QUrl::fromPercentEncoding(s.toUtf8());
    // A decoded "/" or "\" would make a path of a name; keep only what follows it.
    name = name.mid(std::max(name.lastIndexOf('/'), name.lastIndexOf('\\')) + 1);
    if (name == "." || name == ".." || name.contains(QChar(0)))
        return {};
    return name;
}

bool DropBoxLinkParser::checkExist_inList(const QVariantMap& record, const QVariantList& list) const
{
    const QString name = record.value("fileName").toString();
    // Exact, case-sensitive comparison of names, by a linear scan of the list.
    for (const QVariant& v : list)
        if (v.toMap().value("fileName").toString() == name)
            return true;
    return false;
}
