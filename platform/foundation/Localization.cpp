/*
 * Finds the .strings tables of a bundle for the user's languages, parses each one with a
 * hand-written scanner, and merges them so that the most preferred language wins. The merged table
 * is cached per bundle and table name behind a mutex. localizedString gives back the key itself
 * when the merged table lacks it.
 */
#include "platform/foundation/Localization.h"

#include "platform/foundation/Resources.h"

#include <QLocale>
#include <QMutex>
#include <QStringDecoder>

namespace fnd {

QHash<QString, QString> parseStringsTable(const QString& text)
{
    QHash<QString, QString> out;
    const int n = text.size();
    int i = 0;
    auto skipSpace = [&] {
        for (;;) {
            while (i < n && text[i].isSpace())
                ++i;
            if (i + 1 < n && text[i] == '/' && text[i + 1] == '*') {
                int end = text.indexOf("*/", i + 2);
                i = end < 0 ? n : end + 2;
            } else if (i + 1 < n && text[i] == '/' && text[i + 1] == '/') {
                int end = text.indexOf('\n', i);
                i = end < 0 ? n : end + 1;
            } else {
                return;
            }
        }
    };
    // Expects i at an opening quote and leaves it just past the closing one. Returns false when
    // there is no opening quote or the text ends before the close. An unknown escape keeps the
    // escaped character, so \" gives a quote.
    auto readQuoted = [&](QString* s) -> bool {
        if (i >= n || text[i] != '"')
            return false;
        ++i;
        while (i < n && text[i] != '"') {
            QChar c = text[i++];
            if (c == '\\' && i < n) {
                QChar e = text[i++];
                switch (e.unicode()) {
                case 'n': s->append('\n'); break;
                case 't': s->append('\t'); break;
                case 'r': s->append('\r'); break;
                case 'U':
                case 'u': {
                    bool ok = false;
                    uint code = text.mid(i, 4).toUInt(&ok, 16);
                    if (ok) {
                        s->append(QChar(char16_t(code)));
                        i += 4;
                    }
                    break;
                }
                default: s->append(e);
                }
            } else {
                s->append(c);
            }
        }
        if (i >= n)
            return false;
        ++i;
        return true;
    };
    // Parsing stops at the first malformed entry, and the pairs read before it are kept.
    while (true) {
        skipSpace();
        if (i >= n)
            break;
        QString key, value;
        if (!readQuoted(&key))
            break;
        skipSpace();
        if (i < n && text[i] == ';') {   // "key"; means key = key
            out.insert(key, key);
            ++i;
            continue;
        }
        if (i >= n || text[i] != '=')
            break;
        ++i;
        skipSpace();
        if (!readQuoted(&value))
            break;
        skipSpace();
        // The semicolon after a value is optional.
        if (i < n && text[i] == ';')
            ++i;
        // A duplicate key in the same file is replaced, so its last entry wins.
        out.insert(key, value);
    }
    return out;
}

// The returned reference points into the function's static cache.
static const QHash<QString, QString>& table(const QString& bundle, const QString& name)
{
    static QMutex mutex;
    static QHash<QString, QHash<QString, QString>> cache;
    QMutexLocker lock(&mutex);
    const QString cacheKey = bundle + "|" + name;
    auto it = cache.find(cacheKey);
    if (it != cache.end())
        return *it;
    QHash<QString, QString> merged;
    QStringList langs;
    // Each UI language adds its full tag and then its primary part; "fr-CA" adds "fr-CA" and "fr".
    // The list ends with "en" and then "Base".
    for (const QString& l : QLocale().uiLanguages()) {
        langs << l << l.section('-', 0, 0);
    }
    langs << "en" << "Base";
    const QString prefix = bundle.isEmpty() ? QString() : bundle + "/";
    // Later (less preferred) tables first, so preferred ones win.
    for (auto l = langs.crbegin(); l != langs.crend(); ++l) {
        QByteArray data = optionalResourceData(prefix + *l + ".lproj/" + name + ".strings");
        if (data.isEmpty())
            continue;
        // A UTF-16 byte-order mark in either order selects the UTF-16 decoder; any other data is
        // read as UTF-8.
        QString text = data.startsWith("\xff\xfe") || data.startsWith("\xfe\xff")
                           ? QStringDecoder(QStringDecoder::Utf16)(data)
                           : QString::fromUtf8(data);
        auto t = parseStringsTable(text);
        for (auto kv = t.cbegin(); kv != t.cend(); ++kv)
            merged.insert(kv.key(), kv.value());
    }
    // The merged table is cached even when it is empty, so a missing table is not searched for
    // again.
    return *cache.insert(cacheKey, merged);
}

QString localizedString(const QString& key, const QString& tableName, const QString& bundle)
{
    // An empty table name means "Localizable".
    const auto& t = table(bundle, tableName.isEmpty() ? QStringLiteral("Localizable") : tableName);
    auto it = t.find(key);
    return it == t.end() ? key : *it;
}

bool hasLocalizedString(const QString& key, const QString& tableName, const QString& bundle)
{
    return table(bundle, tableName).contains(key);
}

} // namespace fnd
