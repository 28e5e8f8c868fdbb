#pragma once
#include <QString>

// Every name that comes from outside (a user's typing, an archive entry, a URL, a
// server's header, a cloud title, an HTTP request) passes here before it becomes part
// of a path, so nothing is written outside its folder.
namespace fnd {

// One path component: not empty, not "." or "..", no '/', no '\0'.
bool isSafeName(const QString& name);

// A relative path of safe components separated by '/'. Backslashes, drive letters
// ("C:") and absolute paths are refused. Empty components ("a//b") are refused too.
bool isSafeRelativePath(const QString& path);

// dir + "/" + name when the name is safe, else an empty string.
QString safeJoin(const QString& dir, const QString& name);

} // namespace fnd

namespace fnd {

// A title from a service (which may hold "/", be "." or "..", or be empty) as one usable
// file name: separators, NUL and control characters become "_", a name of dots alone
// becomes as many "_", an empty name becomes "untitled".
QString safeLocalName(const QString& title);

} // namespace fnd
