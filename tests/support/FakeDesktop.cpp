/*
 * Makes a throwaway folder of shell scripts named xdg-mime and xdg-open, which append their
 * argument to a log and exit as the chosen Kind asks. The folder goes at the head of PATH, and
 * destruction restores the saved value. The accessors read the logs back line by line.
 */
#include "tests/support/FakeDesktop.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

namespace testsupport {

namespace {

// Owner-only read, write and execute permissions let a PATH lookup run the script. A file that
// cannot be opened is skipped without error, and the tool is then simply not found.
void writeScript(const QString& path, const QString& body)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    f.write(("#!/bin/sh\n" + body).toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Empty entries are dropped, so the trailing newline of a log adds no blank item.
QStringList lines(const QString& path)
{
    QStringList out = QString::fromUtf8(readFile(path)).split(QLatin1Char('\n'));
    out.removeAll(QString());
    return out;
}

} // namespace

FakeDesktop::FakeDesktop(Kind kind) : dir_(makeTempDir(QStringLiteral("desktop"))), oldPath_(qgetenv("PATH"))
{
    const QString log = dir_ + QStringLiteral("/opened.log");
    const QString asked = dir_ + QStringLiteral("/asked.log");
    const QString release = dir_ + QStringLiteral("/release");
    // Here PATH is replaced rather than extended, which hides the system's real tools too.
    if (kind == Kind::NoTools) {
        // Only this empty folder is searched: neither tool is found.
        qputenv("PATH", QFile::encodeName(dir_));
        return;
    }
    const bool hasApp = kind != Kind::NoApplication;
    // `query default <type>`: prints the application's file name, or nothing.
    writeScript(dir_ + QStringLiteral("/xdg-mime"),
                QStringLiteral("printf '%s\\n' \"$3\" >> '%1'\n").arg(asked)
                    + (hasApp ? QStringLiteral("echo viewer.desktop\n") : QString()));
    QString open = QStringLiteral("printf '%s\\n' \"$1\" >> '%1'\n").arg(log);
    switch (kind) {
    case Kind::Opens: open += QStringLiteral("exit 0\n"); break;
    case Kind::NoApplication: open += QStringLiteral("exit 3\n"); break;
    case Kind::OpenerFails: open += QStringLiteral("exit 4\n"); break;
    // Polls every 0.05 s until the release file appears or the test's folder is gone, then exits
    // with 4.
    case Kind::OpenerStays:
        // Also ends when the case's folder goes.
        open += QStringLiteral("while [ ! -e '%1' ] && [ -d '%2' ]; do sleep 0.05; done\nexit 4\n").arg(release, dir_);
        break;
    case Kind::NoTools: break;   // not reached
    }
    writeScript(dir_ + QStringLiteral("/xdg-open"), open);
    // Putting the folder first makes the fakes win over installed tools, while every other command
    // still resolves.
    qputenv("PATH", QFile::encodeName(dir_) + ':' + oldPath_);
}

// Releasing first lets a waiting OpenerStays script end before PATH changes back.
FakeDesktop::~FakeDesktop()
{
    releaseOpener();
    qputenv("PATH", oldPath_);
}

QStringList FakeDesktop::opened() const { return lines(dir_ + QStringLiteral("/opened.log")); }

QStringList FakeDesktop::askedTypes() const { return lines(dir_ + QStringLiteral("/asked.log")); }

// With the default empty `about`, every string contains it, so any logged line counts as
// consulted.
bool FakeDesktop::consulted(const QString& about) const
{
    for (const QString& arg : askedTypes() + opened())
        if (arg.contains(about))
            return true;
    return false;
}

void FakeDesktop::releaseOpener() { writeFile(dir_ + QStringLiteral("/release"), "1"); }

} // namespace testsupport
