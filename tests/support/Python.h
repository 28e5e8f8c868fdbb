#pragma once
#include <QString>

namespace testsupport {

// The Python the setup installs (Debian's), called directly: a version manager's shim
// first on PATH costs seconds of shell work for every start.
QString python3Program();

} // namespace testsupport
