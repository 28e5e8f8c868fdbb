#include "platform/foundation/Publish.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Job.h"
#include "platform/foundation/ScratchFile.h"

#include <QFileInfo>

#include <cerrno>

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

// The index of the first free name from `from` up to `limit`, or -1 when there is none
// (a folder path the system cuts short would find every name taken).
static int firstFreeIndex(const QString& folder, const NameList& names, int from, int limit)
{
    for (int n = from; n < limit; ++n) {
        const QString name = names(n);
        if (name.isEmpty())
            return -1;
        if (!files::exists(folder + QLatin1Char('/') + name))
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
    const int n = firstFreeIndex(folder, names, from, from + kMaxNameTries);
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
    const int n = firstFreeIndex(folder, names, 0, kMaxNameTries);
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

ErrorRef writeUnderFreeName(const QString& folder, const NameList& names,
                            const std::function<ErrorRef(const QString& path)>& write, QString* written)
{
    if (ErrorRef e = documentsUnreachable(folder))
        return e;
    for (int n = firstFreeIndex(folder, names, 0, kMaxNameTries); n >= 0;
         n = firstFreeIndex(folder, names, n + 1, kMaxNameTries)) {
        const QString path = folder + QLatin1Char('/') + names(n);
        const ErrorRef e = write(path);
        if (!e) {
            if (written)
                *written = path;
            return nullptr;
        }
        if (!nameTaken(e))
            return e;
    }
    return noFreeName(folder, names);
}

ErrorRef publishFile(const QString& src, const QString& folder, const NameList& names, const CancelToken& token,
                     QString* published)
{
    if (!files::exists(src))
        return posixError(ENOENT, src);
    return writeUnderFreeName(
        folder, names, [&](const QString& dst) { return files::moveFile(src, dst, token); }, published);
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
