#include "platform/foundation/Publish.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Job.h"
#include "platform/foundation/ScratchFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace fnd {

NameList dashNumbered(const QString& name, bool numberBare)
{
    const bool bare = !name.contains(QLatin1Char('.')) && !numberBare;
    return [name, bare](int n) -> QString {
        if (n == 0)
            return fitName(name);
        if (bare)
            return {};
        return fitName(name, QStringLiteral("-%1").arg(n));
    };
}

// Whether a name is taken in the folder a write goes to.
using Taken = std::function<bool(const QString& name)>;

static Taken takenIn(const QString& folder)
{
    return [folder](const QString& name) { return files::exists(folder + QLatin1Char('/') + name); };
}

// The index of the first free name from `from` up to `limit`, or -1 when there is none
// (a folder path the system cuts short would find every name taken).
static int firstFreeIndex(const Taken& taken, const NameList& names, int from, int limit)
{
    for (int n = from; n < limit; ++n) {
        const QString name = names(n);
        if (name.isEmpty())
            return -1;
        if (!taken(name))
            return n;
    }
    return -1;
}

NameList onlyName(const QString& name)
{
    return [name](int n) { return n == 0 ? name : QString(); };
}

QString firstFreeName(const QString& folder, const NameList& names, int from)
{
    const int n = firstFreeIndex(takenIn(folder), names, from, from + kMaxNameTries);
    return n < 0 ? QString() : names(n);
}

// The folder by its name: its path means nothing to the user reading the message.
static ErrorRef noFreeName(const QString& folder, const NameList& names)
{
    return makeError(QStringLiteral("NSPOSIXErrorDomain"), EEXIST,
                     QStringLiteral("No free name is left for “%1” in “%2”: it and its numbered names are taken")
                         .arg(names(0), QFileInfo(folder).fileName()));
}

ErrorRef findFreeName(const QString& folder, const NameList& names, QString* free)
{
    // A Documents that cannot be reached has every name free, and the write would fail
    // with a bare path only once the work is done.
    if (ErrorRef e = documentsUnreachable(folder))
        return e;
    const int n = firstFreeIndex(takenIn(folder), names, 0, kMaxNameTries);
    if (n < 0)
        return noFreeName(folder, names);
    if (free)
        *free = names(n);
    return nullptr;
}

// Only the item's own name: one found taken inside it (a folder's entry) is its failure.
static bool nameTaken(const ErrorRef& e)
{
    return e && e->domain == QLatin1String("NSPOSIXErrorDomain") && e->code == EEXIST && e->inside.isEmpty();
}

// Writes with `write` under the first free name, moving on past a name taken between the
// look and the write; `written` gets the name used.
static ErrorRef writeUnderFreeNameIn(const QString& folder, const Taken& taken, const NameList& names,
                                     const std::function<ErrorRef(const QString& name)>& write, QString* written)
{
    for (int n = firstFreeIndex(taken, names, 0, kMaxNameTries); n >= 0;
         n = firstFreeIndex(taken, names, n + 1, kMaxNameTries)) {
        const ErrorRef e = write(names(n));
        if (!e) {
            if (written)
                *written = names(n);
            return nullptr;
        }
        if (!nameTaken(e))
            return e;
    }
    return noFreeName(folder, names);
}

ErrorRef writeUnderFreeName(const QString& folder, const NameList& names,
                            const std::function<ErrorRef(const QString& path)>& write, QString* written)
{
    if (ErrorRef e = documentsUnreachable(folder))
        return e;
    QString name;
    const ErrorRef e = writeUnderFreeNameIn(
        folder, takenIn(folder), names, [&](const QString& n) { return write(folder + QLatin1Char('/') + n); }, &name);
    if (!e && written)
        *written = folder + QLatin1Char('/') + name;
    return e;
}

ErrorRef publishFile(const QString& src, const QString& folder, const NameList& names, const CancelToken& token,
                     QString* published)
{
    if (!files::exists(src))
        return posixError(ENOENT, src);
    if (ErrorRef e = documentsUnreachable(folder))
        return e;
    files::HeldFolder held;
    if (ErrorRef e = files::HeldFolder::open(folder, &held))
        return e;
    return publishFileInto(src, held, names, token, published);
}

ErrorRef publishFileInto(const QString& src, const files::HeldFolder& folder, const NameList& names,
                         const CancelToken& token, QString* published,
                         const std::function<void(const QString& placed)>& placed)
{
    if (!files::exists(src))
        return posixError(ENOENT, src);
    const Taken taken = [&folder](const QString& name) {
        struct stat st;
        return ::fstatat(folder.fd(), QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    };
    QString name;
    const ErrorRef e = writeUnderFreeNameIn(
        folder.path(), taken, names, [&](const QString& n) { return files::moveFileInto(src, folder, n, token, placed); },
        &name);
    if (e || !published)
        return e;
    // A folder renamed or turned into a link meanwhile: the file is where the folder is.
    const QString where = folder.stillAtPath() ? folder.path() : folder.whereNow();
    if (where.isEmpty())
        return posixError(ENOENT, folder.path() + QLatin1Char('/') + name);
    *published = where + QLatin1Char('/') + name;
    return nullptr;
}

ErrorRef publishScratch(ScratchFile& file, const NameList& names, QString* published)
{
    return writeUnderFreeName(
        file.folder(), names, [&](const QString& dst) { return file.publish(dst); }, published);
}

std::shared_ptr<Job> startPublishing(const QString& src, const QString& folder, NameList names)
{
    auto job = Job::create(QStringLiteral("files"), [src, folder, names](JobContext& ctx) -> ErrorRef {
        ctx.setTotal(1);
        QString published;
        if (ErrorRef e = publishFile(src, folder, names, ctx.token(), &published))
            return e;
        ctx.setResult(published);
        ctx.setDone(1);
        return nullptr;
    });
    job->setName(QStringLiteral("putting %1 into %2").arg(QFileInfo(src).fileName(), folder));
    job->start();
    return job;
}

} // namespace fnd
