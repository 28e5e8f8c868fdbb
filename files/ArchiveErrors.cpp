/*
 * Builds errors in the archive domain and lets callers test, extend or reword them.
 */
#include "files/ArchiveErrors.h"

#include "platform/foundation/Error.h"

fnd::ErrorRef ArchiveErrors::make(int code, const QString& description)
{
    return fnd::makeError(kDomain, code, description);
}

fnd::ErrorRef ArchiveErrors::damaged(const QString& cause)
{
    return make(kDamagedArchive, QStringLiteral("The archive is damaged: %1").arg(cause));
}

fnd::ErrorRef ArchiveErrors::cancelled()
{
    return make(kCancelled, QStringLiteral("The archive work was cancelled"));
}

bool ArchiveErrors::is(const fnd::ErrorRef& error, int code)
{
    // A null error matches no code.
    return error && error->domain == kDomain && error->code == code;
}

fnd::ErrorRef ArchiveErrors::withMore(const fnd::ErrorRef& error, const QString& more)
{
    // A null error or empty text comes back unchanged; otherwise the same domain and code are
    // kept, so "X" with "Y" gives "X. Y".
    if (!error || more.isEmpty())
        return error;
    return fnd::makeError(error->domain, error->code, error->description + QStringLiteral(". ") + more);
}

fnd::ErrorRef ArchiveErrors::systemInWords(const fnd::ErrorRef& error, const QString& what)
{
    // Only POSIX-domain errors are reworded.
    return error && error->domain == QLatin1String("NSPOSIXErrorDomain") ? fnd::inWords(error, what) : error;
}
