#pragma once
#include <QByteArray>
#include <QImage>
#include <QString>

// Resources the system names ("SoundManager.bundle/complete.wav", "filetypes.bundle/file-zip")
// keep their names under resources/ and are compiled in; ":/" + name reaches them.
namespace fnd {

QString resourcePath(const QString& name);          // ":/name", or empty when absent
QByteArray resourceData(const QString& name);
// An image by name, trying the name as given, then ".png", "@2x.png" and ".svg".
QImage resourceImage(const QString& name);

} // namespace fnd
