#include "platform/foundation/Container.h"

#include "platform/foundation/FileOps.h"
#include "platform/foundation/Job.h"
#include "platform/foundation/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fnd {

QString homePath()
{
    const QByteArray env = qgetenv("REELBOX_HOME");
    if (!env.isEmpty())
        return QDir::cleanPath(QString::fromLocal8Bit(env));
    QByteArray xdg = qgetenv("XDG_DATA_HOME");
    QString base = xdg.isEmpty() ? QDir::homePath() + "/.local/share" : QString::fromLocal8Bit(xdg);
    return QDir::cleanPath(base + "/reelbox");
}

static QString ensured(const QString& path, mode_t mode = 0755)
{
    QByteArray p = QFile::encodeName(path);
    struct stat st;
    if (::stat(p.constData(), &st) != 0) {
        QDir().mkpath(path);
        ::chmod(p.constData(), mode);
    }
    return path;
}

QString documentsPath() { return homePath() + "/Documents"; }
QString cachesPath() { return homePath() + "/Library/Caches"; }
QString preferencesPath() { return homePath() + "/Library/Preferences"; }
QString keychainPath() { return ensured(homePath() + "/Library/Keychain", 0700); }
QString tmpPath() { return ensured(homePath() + "/tmp", 0700); }

ErrorRef documentsUnreachable(const QString& path)
{
    const QString docs = documentsPath();
    if (path != docs && !path.startsWith(docs + QLatin1Char('/')))
        return nullptr;
    const QByteArray p = QFile::encodeName(docs);
    struct stat st;
    int err = 0;
    if (::stat(p.constData(), &st) != 0)
        err = errno;
    else if (!S_ISDIR(st.st_mode))
        err = ENOTDIR;
    // A folder its user may not open would list as an empty one.
    else if (::access(p.constData(), R_OK | X_OK) != 0)
        err = errno;
    if (err == 0)
        return nullptr;
    const QString target = QFileInfo(docs).symLinkTarget();
    const QString subject = target.isEmpty() ? QStringLiteral("the folder")
                                             : QStringLiteral("it leads to “%1”, which").arg(target);
    const QString cause = err == ENOENT ? (target.isEmpty() ? QStringLiteral("is not there")
                                                            : QStringLiteral("is not there (is its disk connected?)"))
                          : err == ENOTDIR              ? QStringLiteral("is not a folder")
                          : err == EACCES || err == EPERM ? QStringLiteral("may not be opened")
                                                          : QStringLiteral("cannot be read (%1)")
                                                                .arg(QString::fromLocal8Bit(strerror(err)).toLower());
    const QString text = QStringLiteral("Documents cannot be reached: %1 %2.").arg(subject, cause);
    return makeError(QStringLiteral("NSPOSIXErrorDomain"), err, text);
}

void ensureContainer()
{
    ensured(homePath());
    ensured(documentsPath());
    ensured(cachesPath());
    ensured(preferencesPath());
    keychainPath();
    tmpPath();
}

namespace {

class Claim {
public:
    Claim(int fd, QByteArray lock) : fd_(fd), lock_(std::move(lock)) {}
    ~Claim() { ::close(fd_); }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    const QByteArray& lock() const { return lock_; }

private:
    int fd_;
    QByteArray lock_;
};

QByteArray claimLockPath() { return QFile::encodeName(cachesPath() + QStringLiteral("/.working-folders.lock")); }

// The claim this process holds, so that its own screens empty their folders under it (a
// second lock on the same file would be refused, even in this process).
std::mutex g_claimMutex;
std::weak_ptr<Claim> g_claim;

} // namespace

std::shared_ptr<void> claimWorkingFolders()
{
    ensured(cachesPath());
    const QByteArray lock = claimLockPath();
    const int fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return nullptr;
    // A lock on an open file ends with the process however it ends, so a crashed run holds
    // nothing.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    auto claim = std::make_shared<Claim>(fd, lock);
    std::lock_guard lk(g_claimMutex);
    g_claim = claim;
    return claim;
}

// This process's claim on the working folders, or a new one; null while another program
// holds them.
static std::shared_ptr<void> holdWorkingFolders()
{
    {
        std::lock_guard lk(g_claimMutex);
        if (auto held = g_claim.lock(); held && held->lock() == claimLockPath())
            return held;
    }
    return claimWorkingFolders();
}

namespace {

const QString kDiscardPrefix = QStringLiteral(".rbx-discard-");

// Folders of ours below `root` that we may not enter or list (their mode changed under us)
// are given back to us, never through a link, so that they can go.
void reclaimFolders(const QString& root, const std::function<bool()>& stop)
{
    const QByteArray native = QFile::encodeName(root);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return;
    ::fchmodat(AT_FDCWD, native.constData(), 0700, AT_SYMLINK_NOFOLLOW);
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    // Each folder is visited before the walk enters it.
    files::walkAt(
        fd, root,
        [](const files::WalkItem& item) {
            if (S_ISDIR(item.st.st_mode) && item.st.st_uid == ::geteuid() && (item.st.st_mode & 0700) != 0700)
                ::fchmodat(item.folderFd, item.name.constData(), 0700, AT_SYMLINK_NOFOLLOW);
            return true;
        },
        stop);
}

// What this process is removing now, so that a second discard does not take it over.
std::mutex g_discardMutex;
QSet<QString> g_discarding;

} // namespace

std::shared_ptr<Job> discardFolders(const QStringList& folders)
{
    // The working folders are shared by every program on this container: while another one
    // runs, what they hold may be its work.
    std::shared_ptr<void> claim = holdWorkingFolders();
    if (!claim) {
        log(QStringLiteral("working files not removed: another program on this container uses them"));
        return nullptr;
    }
    QStringList aside;
    QSet<QString> parents;
    for (const QString& folder : folders) {
        const QString parent = QFileInfo(folder).path();
        parents.insert(parent);
        if (!files::exists(folder))
            continue;
        const QString to = parent + QLatin1Char('/') + kDiscardPrefix + QUuid::createUuid().toString(QUuid::Id128);
        if (ErrorRef e = files::renameNoReplace(folder, to)) {
            log(QStringLiteral("%1 is not emptied: %2").arg(folder, e->description));
            continue;
        }
        aside << to;
    }
    {
        std::lock_guard lk(g_discardMutex);
        for (const QString& p : aside)
            g_discarding.insert(p);
    }
    if (parents.isEmpty())
        return nullptr;
    auto job = Job::create(QStringLiteral("folders"), [aside, parents, claim](JobContext& ctx) mutable -> ErrorRef {
        // Listing the parents is file work too: here, off the GUI thread.
        QStringList doomed = aside;
        {
            std::lock_guard lk(g_discardMutex);
            for (const QString& parent : parents)
                for (const QString& name : QDir(parent).entryList({kDiscardPrefix + QLatin1Char('*')},
                                                                  QDir::AllEntries | QDir::Hidden | QDir::System))
                    if (const QString p = parent + QLatin1Char('/') + name; !g_discarding.contains(p)) {
                        g_discarding.insert(p);
                        doomed << p;
                    }
        }
        ctx.setTotal(doomed.size());
        // Cancelled (the application's end), what is left goes at the next start.
        const auto stop = [&ctx] { return ctx.isCancelled(); };
        for (const QString& p : doomed) {
            if (stop())
                break;
            ErrorRef e = files::removeItem(p, stop);
            if (e && e->code != ECANCELED) {
                reclaimFolders(p, stop);
                e = files::removeItem(p, stop);
            }
            if (e && e->code != ECANCELED)
                log(QStringLiteral("working files not removed: %1").arg(e->description));
            ctx.addDone(1);
        }
        {
            std::lock_guard lk(g_discardMutex);
            for (const QString& p : doomed)
                g_discarding.remove(p);
        }
        // Held no longer than the removal: the job itself may be kept.
        claim.reset();
        return nullptr;
    });
    job->setName(QStringLiteral("removing working files"));
    job->start();
    return job;
}

} // namespace fnd
