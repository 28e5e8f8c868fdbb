/*
 * Writes each line to standard error with a millisecond timestamp and a "reelbox:" tag. The quiet
 * flag is atomic, so any thread may set it while others log.
 */
#include "platform/foundation/Log.h"

#include <QDateTime>
#include <atomic>
#include <cstdio>

namespace fnd {

static std::atomic_bool quiet{false};

void setLogQuiet(bool q) { quiet = q; }

void log(const QString& line)
{
    if (quiet)
        return;
    const QByteArray out = (QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss.zzz") +
                            " reelbox: " + line + "\n").toLocal8Bit();
    std::fwrite(out.constData(), 1, out.size(), stderr);
}

} // namespace fnd
