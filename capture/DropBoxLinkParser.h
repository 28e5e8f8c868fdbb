#pragma once
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// Finds links to media and document files in a page's HTML. It does not parse HTML: it
// normalises the quoting of attributes, cuts the text at every single quote and tests
// each piece as a possible address. Stateless; any thread.
class DropBoxLinkParser {
public:
    static DropBoxLinkParser& sharedInstance();

    // Found records {"urlStr", "fileName"} in the order the links appear; one per name.
    QVariantList getListFiles_baseURL(const QString& html, const QString& baseURL) const;

    // A piece that looks like a file address: has "/", no white space, and a name whose
    // own extension is a listed one.
    bool isUrlFile(const QString& piece) const;
    // The name's real extension (after its last ".") is listed.
    bool isOfficeFile(const QString& name) const;
    // Absolute http(s) address of a link on a page, or empty when it cannot be made or
    // would not be http(s).
    QString absoluteUrl_baseURL(const QString& link, const QString& baseURL) const;
    // The link's last path component, cut at "?", "&" or "#", percent-decoded; never holds
    // "/" and is never "." or "..": empty then.
    QString getItemName(const QString& link) const;
    bool checkExist_inList(const QVariantMap& record, const QVariantList& list) const;

    static const QStringList& extensions();

private:
    DropBoxLinkParser() = default;
};
