#pragma once
#include <QHash>
#include <QString>

// .strings tables compiled in under resources/: the main bundle's tables live in
// "<lang>.lproj/<table>.strings", a bundle's in "<bundle>/<lang>.lproj/<table>.strings".
// A key missing from a table gives the key itself (the keys are the English texts).
namespace fnd {

QString localizedString(const QString& key, const QString& table = QStringLiteral("Localizable"),
                        const QString& bundle = QString());
// The program's own table, "reelbox".
inline QString L(const QString& key) { return localizedString(key, QStringLiteral("reelbox")); }
// True when the table has the key (some callers fall back to another table).
bool hasLocalizedString(const QString& key, const QString& table, const QString& bundle = QString());

// Parses the text of a .strings file ("key" = "value"; with comments and escapes).
QHash<QString, QString> parseStringsTable(const QString& text);

} // namespace fnd
