#pragma once
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

// Resources the system names ("SoundManager.bundle/complete.wav", "filetypes.bundle/file-zip")
// keep their names under resources/ and are compiled in; ":/" + name reaches them.
namespace fnd {

QString resourcePath(const QString& name);          // ":/name", or empty when absent
QByteArray resourceData(const QString& name);
// An image by name, trying the name as given, then ".png", "@2x.png" and ".svg".
QImage resourceImage(const QString& name);
// A resource that may be absent by design (a language's strings table): not noted as missing.
QByteArray optionalResourceData(const QString& name);

// Every name asked for above and not found is noted (once each, and logged), since an absent
// picture shows as nothing at all. Thread-safe.
QStringList missingResources();
// The names noted since the last call, which clears them.
QStringList takeMissingResources();
// Notes a name as asked for and not found, for a caller that looks it up elsewhere (a
// glyph in the installed fonts), so that it counts as a missing picture does.
void noteMissingResource(const QString& name);

// While one lives, misses of these names (of any name when none is given) are expected and
// not noted: a caller that asks for an absent name on purpose says so.
class ExpectMissingResources {
public:
    explicit ExpectMissingResources(QStringList names = {});
    ~ExpectMissingResources();
    ExpectMissingResources(const ExpectMissingResources&) = delete;
    ExpectMissingResources& operator=(const ExpectMissingResources&) = delete;

private:
    quint64 id_;
};

} // namespace fnd
