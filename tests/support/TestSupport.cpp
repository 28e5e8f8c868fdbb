/*
 * Helpers for test programs: waits on the Qt event loop and the shared work pool, runs of outside
 * tools (ffmpeg, ffprobe, python3) with their output parsed, and fixtures that put the case's home
 * or the process into awkward states for the life of an object. Most fixture classes set their
 * state up in the constructor and undo it in the destructor, reporting through ok_ or through
 * path_ and why_ whether they could, so callers check those first. runUntil and holdUntil share
 * one polling loop and differ only in what runs between checks. The pipe helpers let blocked
 * openers and readers go when they end, and end the whole process when even that cannot free a
 * wait, so a failing test does not hang its program.
 */
#include "tests/support/TestSupport.h"
#include "tests/support/Python.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/WorkPool.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStandardPaths>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace testsupport {

// Empty when REELBOX_HOME is not set.
QString home() { return QString::fromLocal8Bit(qgetenv("REELBOX_HOME")); }

QString makeTempDir(const QString& name)
{
    QString base = home() + "/testdata";
    QDir().mkpath(base);
    // Tries name, name1, name2 and so on; mkdir fails when another thread or process made the same
    // folder first, so a race moves on to the next number instead of sharing it.
    for (int i = 0;; ++i) {
        QString p = base + "/" + name + (i ? QString::number(i) : QString());
        if (!QFileInfo::exists(p) && QDir().mkdir(p))
            return p;
    }
}

namespace {
bool pollUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout, const std::function<void()>& turn)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        // After the timeout pred() is checked once more, so a condition that came true during the
        // last turn still counts as met.
        if (t.elapsed() > timeout.count())
            return pred();
        turn();
    }
    return true;
}
} // namespace

bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    return pollUntil(pred, timeout, [] {
        // Up to 20 ms of events per turn, then posted events and a 1 ms sleep so the loop does not
        // spin a processor while nothing is queued.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents();
        QThread::msleep(1);
    });
}

bool holdUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    return pollUntil(pred, timeout, [] { QThread::msleep(5); });
}

namespace {
// Nanoseconds of processor time the calling thread has used. A loaded machine keeps every
// thread waiting for a processor, and a busy disk keeps any thread that touches it
// waiting; neither is the program's doing. The work the thread runs is.
qint64 threadCpuNs()
{
    timespec ts {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
} // namespace

// Shared with the timer's lambda through a raw pointer; the timer lives inside State, so it and
// its connection go away together with the state the lambda writes.
struct GuiGapWatch::State {
    QTimer timer;
    qint64 last = 0;       // the thread's processor time at the last tick, ns
    qint64 longest = 0;    // ns
    int ticks = 0;
};

GuiGapWatch::GuiGapWatch() : s_(std::make_unique<State>())
{
    s_->last = threadCpuNs();
    s_->timer.setTimerType(Qt::PreciseTimer);
    s_->timer.setInterval(1);
    QObject::connect(&s_->timer, &QTimer::timeout, [s = s_.get()] {
        const qint64 now = threadCpuNs();
        // Only processor time counts: a gap of 30 ms in which the thread ran 2 ms records 2 ms.
        s->longest = std::max(s->longest, now - s->last);
        s->last = now;
        ++s->ticks;
    });
    s_->timer.start();
}

GuiGapWatch::~GuiGapWatch() = default;

std::chrono::milliseconds GuiGapWatch::longest() const
{
    // Also counts the time since the last tick, so a thread still busy when this is read shows its
    // current stretch; the division truncates, so 2.9 ms reads as 2 ms.
    return std::chrono::milliseconds(std::max(s_->longest, threadCpuNs() - s_->last) / 1000000);
}

int GuiGapWatch::ticks() const { return s_->ticks; }

void spin(std::chrono::milliseconds duration)
{
    QElapsedTimer t;
    t.start();
    // At least one pass, even when the thread lost the processor for the whole duration.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    } while (t.elapsed() < duration.count());
}

void settle()
{
    for (int round = 0; round < 4; ++round) {
        // Queued behind everything posted until now: once it ran, so did they.
        auto reached = std::make_shared<bool>(false);
        // The marker is queued behind everything posted so far; the shared bool keeps it alive
        // even if the wait below gave up before it ran.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
        runUntil([&] { return *reached; }, std::chrono::seconds(60));
        // processEvents leaves deleteLater requests pending; sending DeferredDelete here deletes
        // those objects, which may post more for the next round.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void settleWork(std::chrono::milliseconds timeout)
{
    // A false from runUntil means the pool stayed busy past the timeout, and the loop then ends
    // without settling.
    auto idle = [] { return fnd::WorkPool::shared().pending() == 0; };
    // A task posts its answer before it counts as done, so once the pool is idle the
    // answers are queued; delivering them may start more work.
    while (runUntil(idle, timeout)) {
        settle();
        // Still idle after delivering the answers: done; otherwise those answers started new work
        // and the loop waits again.
        if (idle())
            return;
    }
}

ProcessResult run(const QString& program, const QStringList& args, const QByteArray& input, int timeoutSec)
{
    QProcess p;
    p.start(program, args);
    ProcessResult r;
    // A program that is missing or cannot start leaves exitCode at -1, so ok() is false.
    if (!p.waitForStarted(10000)) {
        r.err = "could not start " + program.toLocal8Bit();
        return r;
    }
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    // On timeout the child is killed and reaped; out stays empty and err says "timed out".
    if (!p.waitForFinished(timeoutSec * 1000)) {
        p.kill();
        p.waitForFinished();
        r.err = "timed out";
        return r;
    }
    // A crash is not a normal exit, so its code becomes -1 and ok() fails even if exitCode()
    // happened to read 0.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QString python3Program()
{
    // Decided once per process; falls back to a PATH lookup when /usr/bin/python3 is not
    // executable.
    static const QString program =
        QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable() ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
    return program;
}

ProcessResult python(const QString& script, const QStringList& args)
{
    // "-" makes python3 read the script from standard input, so the arguments after it reach
    // sys.argv[1:].
    return run(python3Program(), QStringList{"-"} + args, script.toUtf8());
}

ProcessResult ffmpeg(const QStringList& args)
{
    // Five minutes, not the default two, since encodes in tests can be long.
    return run("ffmpeg", QStringList{"-y", "-nostdin", "-loglevel", "error"} + args, {}, 300);
}

QStringList streamKinds(const QString& path)
{
    QStringList kinds;
    for (const QJsonValue& v : QJsonDocument::fromJson(ffprobeJson(path)).object().value("streams").toArray())
        kinds << v.toObject().value("codec_type").toString();
    kinds.sort();
    return kinds;
}

QByteArray ffprobeJson(const QString& path)
{
    // Checks often probe one file several times; starting ffprobe costs more than its
    // work. A file changed in any way (inode, size, change time) is probed again.
    struct stat st {};
    // When stat fails the key is still built from zeroed fields, but it is then neither looked up
    // nor stored.
    const bool known = ::stat(QFile::encodeName(path).constData(), &st) == 0;
    // For example "/abs/a.mp4|1234|5000|42.7": rewriting the file changes its size or change time,
    // and a new file under the same name changes the inode, so either misses the cache.
    const QByteArray key = QFile::encodeName(QFileInfo(path).absoluteFilePath()) + '|' +
                           QByteArray::number(qulonglong(st.st_ino)) + '|' + QByteArray::number(qlonglong(st.st_size)) +
                           '|' + QByteArray::number(qlonglong(st.st_ctim.tv_sec)) + '.' +
                           QByteArray::number(qlonglong(st.st_ctim.tv_nsec));
    static std::mutex m;
    static QHash<QByteArray, QByteArray> cache;
    // The lock is held while ffprobe runs, so concurrent probes run one after another and a second
    // probe of the same file finds the first one's answer.
    std::lock_guard lock(m);
    if (known) {
        const auto hit = cache.constFind(key);
        if (hit != cache.constEnd())
            return *hit;
    }
    auto r = run("ffprobe", {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", path});
    // Failures are not cached, so a later call probes again.
    if (!r.ok())
        return QByteArray();
    if (known)
        cache.insert(key, r.out);
    return r.out;
}

double probeDuration(const QString& path)
{
    QByteArray j = ffprobeJson(path);
    if (j.isEmpty())
        return -1;
    return QJsonDocument::fromJson(j).object().value("format").toObject().value("duration").toString().toDouble();
}

PictureTrack probePictureTrack(const QString& path)
{
    // -count_frames makes ffprobe decode the whole first video stream, so nb_read_frames is the
    // number of pictures actually read, not a header's claim.
    const ProcessResult r = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                                            "stream=start_time,duration,nb_read_frames", "-of", "json", path});
    const QJsonArray streams = QJsonDocument::fromJson(r.out).object().value("streams").toArray();
    PictureTrack p;
    // Also reached when ffprobe failed: empty output parses to no streams, leaving every field at
    // -1.
    if (streams.isEmpty())
        return p;
    const QJsonObject st = streams.first().toObject();
    p.start = st.value("start_time").toString().toDouble();
    p.end = p.start + st.value("duration").toString().toDouble();
    p.pictures = st.value("nb_read_frames").toString().toInt();
    return p;
}

QString writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(data);
    // The path comes back whether or not the write succeeded.
    return path;
}

qint64 bytesReadByProcess()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

FewDescriptors::FewDescriptors(int spare)
{
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return;
    // Only the soft limit changes; the hard limit stays, so the destructor may raise it back.
    saved_ = rl.rlim_cur;
    // For example 12 open entries and spare 3 give a limit of 15; the descriptor the listing
    // itself uses may be among the entries counted.
    rl.rlim_cur = rlim_t(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size() + spare);
    ok_ = ::setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

FewDescriptors::~FewDescriptors()
{
    struct rlimit rl;
    // When setting the limit failed there is nothing to restore.
    if (ok_ && ::getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        rl.rlim_cur = rlim_t(saved_);
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }
}

namespace {
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;
} // namespace

bool handToUnprivileged(const QString& folder, const QList<QPair<QString, int>>& modes)
{
    // As root, home goes to mode 0755 so "nobody" can pass through it to reach `folder`, and the
    // chown must succeed too; as any other user both steps are skipped.
    if (::geteuid() == 0
        && !(::chmod(QFile::encodeName(home()).constData(), 0755) == 0
             && run(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("%1:%2").arg(kNobody).arg(kNoGroup), folder})
                    .ok()))
        return false;
    // Each pair is a path under `folder` and its mode, for example {"locked", 0700}; the first
    // chmod that fails makes the whole call false.
    for (const auto& [below, mode] : modes)
        if (::chmod(QFile::encodeName(folder + QLatin1Char('/') + below).constData(), mode_t(mode)) != 0)
            return false;
    return true;
}

bool becomeUnprivileged()
{
    if (::geteuid() != 0)
        return true;
    // The group goes first: once the user ids are "nobody" the process may no longer change its
    // groups. Setting real, effective and saved ids leaves no way back.
    return ::setresgid(kNoGroup, kNoGroup, kNoGroup) == 0 && ::setresuid(kNobody, kNobody, kNobody) == 0;
}

NamedPipe::NamedPipe(QString path) : path_(std::move(path))
{
    QDir().mkpath(QFileInfo(path_).path());
    // mkfifo fails when something already exists at the path, and ok() then reports false.
    ok_ = ::mkfifo(QFile::encodeName(path_).constData(), 0644) == 0;
}

NamedPipe::~NamedPipe()
{
    // Readers are let go before the name is removed, since afterwards no one could open the pipe
    // to end their wait.
    letGo();
    QFile::remove(path_);
}

void NamedPipe::letGo()
{
    // A writer that opens and closes ends every reader's wait: each then reads nothing.
    for (int i = 0; i < 1000; ++i) {
        // A non-blocking write-only open fails with ENXIO when no one has the pipe open for
        // reading, so the loop ends as soon as nobody is waiting; the 1000 passes bound it when
        // readers keep coming back.
        const int fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            break;
        ::close(fd);
        // Gives a waiting reader the chance to wake up and see end of file before the next open.
        QThread::yieldCurrentThread();
    }
}

bool NamedPipe::letGoUntil(const std::function<bool()>& ended, std::chrono::milliseconds deadline)
{
    return runUntil(
        [&] {
            // letGo runs inside the predicate, so each turn of runUntil lets go again whoever
            // opened the pipe since the last one.
            letGo();
            return ended();
        },
        deadline);
}

namespace {
[[noreturn]] void endTheRun(const std::string& what)
{
    std::fprintf(stderr, "FAILED: %s, even after its pipe was let go; the run cannot go on\n", what.c_str());
    std::fflush(stderr);
    // _Exit ends the process at once, running neither destructors nor atexit handlers, so nothing
    // is left to wait on or join the stuck work.
    std::_Exit(1);
}
} // namespace

bool NamedPipe::endedWithoutLettingGo(const std::function<bool()>& ended, std::chrono::milliseconds deadline)
{
    if (runUntil(ended, deadline))
        return true;
    if (!letGoUntil(ended, deadline))
        endTheRun("a wait did not end");
    // False tells the caller that the wait ended only because it was let go.
    return false;
}

FlippingName::FlippingName(QString path, QString file)
    : path_(std::move(path)), file_(std::move(file)), pipe_(QFileInfo(path_).path() + "/." + QFileInfo(path_).fileName() + ".pipe")
{
    const QByteArray name = QFile::encodeName(path_);
    const QByteArray step = QFile::encodeName(QFileInfo(path_).path() + "/." + QFileInfo(path_).fileName() + ".step");
    const QByteArray sources[] = {QFile::encodeName(file_), QFile::encodeName(pipe_.path())};
    // The first link puts the file under the name; it fails when `file` lies on another file
    // system than `path`.
    ok_ = pipe_.ok() && ::link(sources[0].constData(), name.constData()) == 0;
    if (!ok_)
        return;
    step_ = step;
    flipper_ = std::thread([this, name, step, sources] {
        // Odd passes link the pipe, even passes the file; renaming the link over the name replaces
        // it in one step, so the name never goes missing between the two.
        for (int i = 1; !stop_.load(); ++i) {
            if (::link(sources[i % 2].constData(), step.constData()) != 0 || ::rename(step.constData(), name.constData()) != 0)
                break;
            // turns_ counts only the pipe's turns, which pipeTurns() reports.
            if (i % 2)
                ++turns_;
        }
    });
}

FlippingName::~FlippingName()
{
    stop();
    QFile::remove(path_);
}

void FlippingName::stop()
{
    stop_ = true;
    if (flipper_.joinable()) {
        flipper_.join();
        // Whoever opens the name from now on finds the file and does not wait.
        const QByteArray name = QFile::encodeName(path_);
        // The flipper may have stopped with the pipe under the name, so the file is linked in once
        // more; a second stop() finds the thread joined and only lets go.
        if (::link(QFile::encodeName(file_).constData(), step_.constData()) == 0)
            ::rename(step_.constData(), name.constData());
    }
    pipe_.letGo();
}

std::string FlippingName::tryWhileFlipping(int threads, const std::function<void()>& attempt,
                                           const std::function<bool()>& seen)
{
    // The workers capture these locals by reference, so every worker must be joined before the
    // function returns.
    std::atomic<bool> enough{false};
    std::atomic<int> ended{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            while (!enough)
                attempt();
            ++ended;
        });
    std::string missed;
    const int turns = pipeTurns();
    // "> turns + 2" asks for at least three new pipe turns: with turns at 10, the wait ends at 13
    // or more once seen() holds.
    if (!runUntil([&] { return pipeTurns() > turns + 2 && seen(); }))
        missed = "the name stood for the pipe " + std::to_string(pipeTurns() - turns) +
                 " times and not every outcome was seen; ";
    enough = true;
    const auto allEnded = [&] { return ended.load() == threads; };
    // Workers stuck on the pipe do not end here; stop() and the letting go below free them.
    if (!runUntil(allEnded))
        missed += std::to_string(threads - ended.load()) + " attempts never ended";
    stop();
    // Only a wait that letting go cannot free reaches endTheRun; the joins below then never block.
    if (!pipe_.letGoUntil(allEnded))
        endTheRun(missed + "; an attempt on the name did not end");
    for (auto& w : workers)
        w.join();
    return missed;
}

std::vector<std::unique_ptr<NamedPipe>> morePipesThanWorkers(const QString& folder, const QString& ext)
{
    std::vector<std::unique_ptr<NamedPipe>> pipes;
    // The loop runs size + 1 times: a pool of 4 workers gets pipe0 to pipe4.
    for (int i = 0; i <= fnd::WorkPool::shared().size(); ++i)
        pipes.push_back(std::make_unique<NamedPipe>(folder + QStringLiteral("/pipe%1.").arg(i) + ext));
    return pipes;
}

QString sourcePath(const QString& relative) { return sourceDir() + QLatin1Char('/') + relative; }

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool listensOn(quint16 port)
{
    QSet<QByteArray> listening;   // socket inodes in LISTEN on the port
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        const QList<QByteArray> lines = readFile(QString::fromLatin1(table)).split('\n');
        // Starts at 1 to skip the table's header line.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> f = lines[i].simplified().split(' ');
            // Field 3 is the socket state, and "0A" is the listening state in the kernel's table
            // format; field 9 is the socket's inode.
            if (f.size() < 10 || f[3] != "0A")
                continue;
            bool ok = false;
            // The local address is "address:port" in hex, so port 8080 appears as 1F90.
            if (f[1].mid(f[1].lastIndexOf(':') + 1).toUShort(&ok, 16) == port && ok)
                listening.insert("socket:[" + f[9] + "]");
        }
    }
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& e : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        char target[64];
        // readlink does not add a terminating null, hence the explicit length n; a socket link
        // reads "socket:[inode]", matching the keys built above.
        const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(e)).constData(), target, sizeof target);
        if (n > 0 && listening.contains(QByteArray(target, int(n))))
            return true;
    }
    return false;
}

QStringList xvfbRunArgs(const QString& screen)
{
    // For example pid 12345 gives 12345 % 800 = 345, so the search starts at display 445.
    const int start = 100 + int(QCoreApplication::applicationPid() % 800);
    return {"-a", "-n", QString::number(start), "-s", "-screen 0 " + screen};
}

QString sharedFixtures(const QString& sub)
{
    QString base = QString::fromLocal8Bit(qgetenv("REELBOX_SHARED_FIXTURES"));
    if (base.isEmpty())
        base = sharedDir() + "/fixtures";
    // With no `sub`, the fixtures folder itself, cleaned of redundant separators.
    QString p = QDir::cleanPath(base + (sub.isEmpty() ? QString() : "/" + sub));
    return QFileInfo::exists(p) ? p : QString();
}

PickerFolders::PickerFolders()
{
    // The member initializers made both folders before this body runs, so the variables always
    // name existing folders.
    qputenv("REELBOX_PICTURES_DIR", QFile::encodeName(pictures));
    qputenv("REELBOX_VIDEOS_DIR", QFile::encodeName(videos));
}

PickerFolders::~PickerFolders()
{
    qunsetenv("REELBOX_PICTURES_DIR");
    qunsetenv("REELBOX_VIDEOS_DIR");
}

static bool deviceOf(const QString& path, dev_t* dev)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    *dev = st.st_dev;
    return true;
}

OtherDiskFolder::OtherDiskFolder(int mib)
{
    dev_t homeDev = 0, dev = 0;
    if (!deviceOf(home(), &homeDev)) {
        why_ = QStringLiteral("the test home %1 is missing").arg(home());
        return;
    }
    QByteArray pattern("/dev/shm/reelbox-other-XXXXXX");
    // A size skips /dev/shm entirely and goes straight to mounting a tmpfs of that size.
    if (mib > 0) {
        why_ = QStringLiteral("a disk of %1 MiB is asked for").arg(mib);
    } else if (::mkdtemp(pattern.data())) {
        const QString made = QFile::decodeName(pattern);
        // /dev/shm counts only when it has a different device than the case's home; otherwise the
        // folder just made is removed again.
        if (deviceOf(made, &dev) && dev != homeDev) {
            path_ = made;
            return;
        }
        QDir(made).removeRecursively();
        why_ = QStringLiteral("/dev/shm lies on the test home's file system");
    } else {
        why_ = QStringLiteral("/dev/shm cannot be written");
    }
    const QString mountPoint = makeTempDir(QStringLiteral("otherfs"));
    const ProcessResult m = run(QStringLiteral("mount"), {"-t", "tmpfs", "-o",
                                                          QStringLiteral("size=%1m").arg(mib > 0 ? mib : 64),
                                                          "tmpfs", mountPoint});
    if (m.ok() && deviceOf(mountPoint, &dev) && dev != homeDev) {
        path_ = mountPoint;
        mounted_ = true;
        // Success clears why_, so why() is empty exactly when path() is set.
        why_.clear();
        return;
    }
    why_ += QStringLiteral(", and no memory file system could be mounted: %1")
                .arg(QString::fromLocal8Bit(m.err).trimmed());
}

OtherDiskFolder::~OtherDiskFolder()
{
    // A mounted tmpfs is unmounted and its contents go with it; a /dev/shm folder is removed file
    // by file.
    if (mounted_)
        run(QStringLiteral("umount"), {path_});
    else if (!path_.isEmpty())
        QDir(path_).removeRecursively();
}

LinklessDisk::LinklessDisk(int mib)
{
    if (::geteuid() != 0) {
        why_ = QStringLiteral("attaching a disk image to a loop device needs root");
        return;
    }
    const QStringList sbin{QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin")};
    const QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.exfat"), sbin);
    const QString fuse = QStandardPaths::findExecutable(QStringLiteral("mount.exfat-fuse"), sbin);
    if (mkfs.isEmpty() || fuse.isEmpty()) {
        why_ = QStringLiteral("mkfs.exfat or mount.exfat-fuse is missing (scripts/setup installs them)");
        return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        why_ = QStringLiteral("/dev/fuse cannot be opened");
        return;
    }
    const QString image = makeTempDir(QStringLiteral("exfat-image")) + QStringLiteral("/disk.img");
    {
        QFile f(image);
        // resize leaves a sparse file of mib MiB: 16 gives 16 << 20 = 16777216 bytes.
        if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64(mib) << 20)) {
            why_ = QStringLiteral("the disk image cannot be made: %1").arg(f.errorString());
            return;
        }
    }
    const ProcessResult made = run(mkfs, {image});
    if (!made.ok()) {
        why_ = QStringLiteral("mkfs.exfat failed: %1").arg(QString::fromLocal8Bit(made.err).trimmed());
        return;
    }
    // --find picks a free loop device and --show prints its name, read below.
    const ProcessResult attached = run(QStringLiteral("losetup"), {"--find", "--show", image});
    const QString loop = QString::fromLocal8Bit(attached.out).trimmed();
    if (!attached.ok() || loop.isEmpty()) {
        why_ = QStringLiteral("no loop device: %1").arg(QString::fromLocal8Bit(attached.err).trimmed());
        return;
    }
    const QString mountPoint = makeTempDir(QStringLiteral("exfat"));
    const ProcessResult mounted = run(fuse, {loop, mountPoint});
    // Let go at once: the kernel keeps the device while the mount holds it and frees it
    // when the mount goes, so it is never left behind, whatever ends this test.
    run(QStringLiteral("losetup"), {"--detach", loop});
    dev_t homeDev = 0, dev = 0;
    // The device check confirms that the mount point really shows a new file system; the mount is
    // undone on any failure.
    if (!mounted.ok() || !deviceOf(home(), &homeDev) || !deviceOf(mountPoint, &dev) || dev == homeDev) {
        why_ = QStringLiteral("the exFAT image could not be mounted through FUSE: %1")
                   .arg(QString::fromLocal8Bit(mounted.err + mounted.out).trimmed());
        run(QStringLiteral("umount"), {mountPoint});
        return;
    }
    path_ = mountPoint;
}

bool LinklessDisk::showAt(const QString& folder)
{
    // A bind mount shows the same disk at `folder`; each one is recorded so the destructor can
    // unmount it.
    if (path_.isEmpty() || !QDir().mkpath(folder) || !run(QStringLiteral("mount"), {"--bind", path_, folder}).ok())
        return false;
    shownAt_ << folder;
    return true;
}

bool LinklessDisk::stall()
{
    if (path_.isEmpty())
        return false;
    // The daemon is the process whose command line ends with the mount point.
    const QByteArray mountPoint = QFile::encodeName(path_);
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const int n = pid.toInt(&number);
        if (!number)
            continue;
        QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> args = f.readAll().split('\0');
        // Both the mount point among the arguments and "exfat" in the program name must match; the
        // first process that matches and accepts SIGSTOP is taken.
        if (args.contains(mountPoint) && args.value(0).contains("exfat") && ::kill(n, SIGSTOP) == 0) {
            daemon_ = n;
            return true;
        }
    }
    return false;
}

void LinklessDisk::resume()
{
    // std::exchange clears daemon_ first, so a second resume() sends nothing.
    if (daemon_ > 0)
        ::kill(std::exchange(daemon_, 0), SIGCONT);
}

LinklessDisk::~LinklessDisk()
{
    // The daemon must run again before unmounting, otherwise the unmount would wait on the stopped
    // daemon.
    resume();
    // Bind mounts go before the disk itself, since they hold it.
    for (const QString& folder : shownAt_)
        if (!run(QStringLiteral("umount"), {folder}).ok())
            run(QStringLiteral("umount"), {"--lazy", folder});
    if (path_.isEmpty())
        return;
    // A file still open on it (a test that failed half-way) makes a plain unmount fail:
    // the lazy one detaches it all the same.
    if (!run(QStringLiteral("umount"), {path_}).ok())
        run(QStringLiteral("umount"), {"--lazy", path_});
}

DocumentsLink::DocumentsLink(const QString& target)
{
    if (target.isEmpty())
        return;
    const QString docs = fnd::documentsPath();
    // Documents may be a real folder or a link or file; removeRecursively handles the folder,
    // remove the rest.
    QDir(docs).removeRecursively();
    QFile::remove(docs);
    // A failure stops the whole program, since every later check would run against the wrong
    // Documents.
    if (!QFile::link(target, docs))
        qFatal("Documents could not be made a link to %s", qPrintable(target));
}

DocumentsLink::~DocumentsLink()
{
    const QString docs = fnd::documentsPath();
    // Only a link is replaced, so a Documents left as a folder when nothing was linked stays as it
    // is.
    if (QFileInfo(docs).isSymLink()) {
        QFile::remove(docs);
        QDir().mkpath(docs);
    }
}

// The base class is built first, so path() is already known, and empty when no other disk exists,
// when link_ is made.
DocumentsOnOtherDisk::DocumentsOnOtherDisk(int mib) : OtherDiskFolder(mib), link_(path()) {}

const char* toString(LinkedDocuments where)
{
    return where == LinkedDocuments::OtherDisk ? "Documents linked to another disk"
                                               : "Documents linked to a folder on the same disk";
}

std::shared_ptr<void> linkDocuments(LinkedDocuments where, QString* why)
{
    if (where == LinkedDocuments::SameDisk) {
        struct Beside {
            // Members are built in order: the folder exists before the link points at it, and the
            // link goes before the folder on destruction.
            QString folder = makeTempDir(QStringLiteral("DocumentsElsewhere"));
            DocumentsLink link{folder};
        };
        // shared_ptr<void> keeps the deleter of the real type, so releasing the result undoes
        // whichever setup was made.
        return std::make_shared<Beside>();
    }
    auto other = std::make_shared<DocumentsOnOtherDisk>();
    if (other->path().isEmpty()) {
        if (why)
            *why = other->why();
        // Without a second file system the caller gets null and the reason in `why`.
        return nullptr;
    }
    return other;
}

} // namespace testsupport
