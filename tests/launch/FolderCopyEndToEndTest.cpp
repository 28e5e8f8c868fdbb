// The real program copies a folder onto a USB disk (exFAT through FUSE, linked into
// Documents) through "File", a row's "Move" and the chooser's "Copy", and is stopped half-way:
// its window closed, a termination signal (a logout), or killed outright. Whatever stops it,
// no half-copied folder shows under a name of its own on the disk: a quit stops the copy at
// once and takes away what it made, and what a kill left (hidden) is taken by the next start.
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

QString buildDir() { return QDir(QCoreApplication::applicationDirPath() + "/..").absolutePath(); }

constexpr int kPhotos = 2000;

// The names in a folder as Python lists them (hidden ones included), sorted.
QStringList namesIn(const QString& dir)
{
    const auto r = testsupport::python("import os, sys\nprint('\\n'.join(sorted(os.listdir(sys.argv[1]))))", {dir});
    EXPECT_TRUE(r.ok()) << r.err.constData();
    return QString::fromUtf8(r.out).trimmed().split('\n', Qt::SkipEmptyParts);
}

// Whether a copy of the photos is whole: every file there with its bytes, as Python reads them.
bool wholeCopy(const QString& dir)
{
    const auto r = testsupport::python(R"PY(
import os, sys
d = sys.argv[1]
names = sorted(os.listdir(d))
ok = len(names) == int(sys.argv[2]) and all(open(os.path.join(d, n), 'rb').read() == n.encode() * 512 for n in names)
print('whole' if ok else 'partial: %d files' % len(names))
)PY",
                                       {dir, QString::number(kPhotos)});
    return r.ok() && r.out.trimmed() == "whole";
}

// Counts the files made below a folder, in the folders made there too, from the moment it is
// asked to (inotify: the program writes through this machine's kernel, FUSE disk or not).
// The files a copy makes after a quit measure how soon it heard the cancel, however slow a
// busy machine makes the copy and the quit. Reading it takes in the new folders' events.
class FilesMade {
public:
    explicit FilesMade(const QString& top) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) { watch(top); }
    ~FilesMade()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FilesMade(const FilesMade&) = delete;
    FilesMade& operator=(const FilesMade&) = delete;
    bool ok() const { return !folders_.isEmpty(); }
    // Counting starts afresh: what was made until now is forgotten.
    void restart()
    {
        read();
        count_ = 0;
    }
    // Files made since restart(); -1 when more were made than could be counted.
    int count()
    {
        read();
        return overflowed_ ? -1 : count_;
    }

private:
    void watch(const QString& folder)
    {
        const int wd = fd_ < 0 ? -1 : ::inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_CREATE);
        if (wd >= 0)
            folders_.insert(wd, folder);
    }
    void read()
    {
        alignas(inotify_event) char buf[64 * 1024];
        for (ssize_t n; fd_ >= 0 && (n = ::read(fd_, buf, sizeof buf)) > 0;)
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->mask & IN_Q_OVERFLOW)
                    overflowed_ = true;
                else if (e->mask & IN_ISDIR)
                    watch(folders_.value(e->wd) + "/" + QFile::decodeName(e->name));
                else if (e->mask & IN_CREATE)
                    ++count_;
                p += sizeof(inotify_event) + e->len;
            }
    }
    int fd_;
    QHash<int, QString> folders_;
    int count_ = 0;
    bool overflowed_ = false;
};

class FolderCopyStopped : public ::testing::TestWithParam<const char*> {};

TEST_P(FolderCopyStopped, LeavesNoHalfCopiedFolderUnderAName)
{
    const QByteArray how = GetParam();
    const QString exe = buildDir() + "/reelbox";
    const QString driver = buildDir() + "/tests/libreelbox_ui_driver.so";
    if (!QFileInfo(exe).isExecutable() || !QFileInfo::exists(driver))
        FAIL() << "the program or its driver is not built in this build folder";
    const testsupport::LinklessDisk disk(256);
    if (disk.path().isEmpty())
        GTEST_SKIP() << "no exFAT disk can be mounted: " << disk.why().toStdString();

    // Documents on the home disk holds the photos (many small files: a copy onto the USB
    // disk takes seconds) and the USB disk as a folder.
    const QString home = testsupport::makeTempDir("program-home");
    const QString docs = home + "/Documents";
    ASSERT_TRUE(QDir().mkpath(docs + "/Photos"));
    for (int i = 0; i < kPhotos; ++i) {
        const QString name = QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
        testsupport::writeFile(docs + "/Photos/" + name, name.toUtf8().repeated(512));
    }
    ASSERT_TRUE(QFile::link(disk.path(), docs + "/USB"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("REELBOX_HOME", home);
    env.insert("REELBOX_VIDEOS_DIR", testsupport::makeTempDir("Videos"));
    env.insert("REELBOX_PICTURES_DIR", testsupport::makeTempDir("Pictures"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QProcessEnvironment driven = env;
    driven.insert("LD_PRELOAD", driver);
    driven.insert("REELBOX_TEST_DRIVE", "copyfolder");
    driven.insert("REELBOX_TEST_QUIT", how == "close" ? "close" : "");
    FilesMade made(disk.path());
    ASSERT_TRUE(made.ok()) << "the disk cannot be watched";
    QProcess p;
    p.setProcessEnvironment(driven);
    p.start(exe, {});
    ASSERT_TRUE(p.waitForStarted(10000));
    QByteArray log;
    const bool busy = testsupport::runUntil([&] {
        made.count();
        p.waitForReadyRead(50);
        log += p.readAllStandardError();
        return log.contains("drive: busy") || p.state() == QProcess::NotRunning;
    }, std::chrono::seconds(180));
    if (!busy || p.state() == QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(10000);
        FAIL() << "the program never got to the copy:\n" << log.toStdString();
    }
    // The copy's work is counted from the quit: the signal sent, or the window closed by the driver.
    if (how == "close") {
        testsupport::runUntil([&] {
            made.count();
            p.waitForReadyRead(20);
            log += p.readAllStandardError();
            return log.contains("drive: closing") || p.state() == QProcess::NotRunning;
        }, std::chrono::seconds(60));
        ASSERT_TRUE(log.contains("drive: closing")) << log.toStdString();
    }
    made.restart();
    if (how == "signal")
        p.terminate();
    else if (how == "kill")
        p.kill();
    const bool ended = p.waitForFinished(60000);
    const int madeAfterQuit = made.count();
    log += p.readAllStandardError();
    if (!ended) {
        p.kill();
        p.waitForFinished(10000);
    }
    ASSERT_TRUE(ended) << "still running a minute after the quit:\n" << log.toStdString();
    if (how != "kill") {
        // The quit stopped the copy itself: the copy ended on the cancel (it had not run to
        // its end before the quit came), before the program's 4 s grace for work that does
        // not stop, at which it would say "quit before ... ended" and drop the work. It heard
        // the cancel at once: it made only the few files under way while the quit reached
        // it, not the folder's rest (a copy that hears the cancel late makes them all).
        EXPECT_TRUE(log.contains("could not be copied: operation canceled")) << log.toStdString();
        EXPECT_FALSE(log.contains("reelbox: quit before")) << log.toStdString();
        EXPECT_TRUE(madeAfterQuit >= 0 && madeAfterQuit < kPhotos / 10)
            << "the copy made " << (madeAfterQuit < 0 ? QString("too many to count") : QString::number(madeAfterQuit)).toStdString()
            << " files after the quit\n" << log.toStdString();
    }

    // What a user sees on the disk: no copy, or (had it ended before the kill) a whole one.
    const QStringList shown = namesIn(disk.path()).filter(QRegularExpression("^[^.]"));
    const QStringList hidden = namesIn(disk.path()).filter(QRegularExpression("^\\."));
    for (const QString& name : shown)
        EXPECT_TRUE(wholeCopy(disk.path() + "/" + name)) << name.toStdString() << " is half a copy\n" << log.toStdString();
    if (how != "kill") {
        // A quit stopped the copy (seconds from its end) and took away what it had made.
        EXPECT_EQ((shown + hidden).join(" ").toStdString(), "") << log.toStdString();
    } else {
        // The kill left the copy under its hidden name.
        EXPECT_TRUE(hidden.size() == 1 || shown.size() == 1) << (shown + hidden).join(" ").toStdString();
        // The next start takes what the kill left.
        QProcess again;
        again.setProcessEnvironment(env);
        again.start(exe, {});
        ASSERT_TRUE(again.waitForStarted(10000));
        EXPECT_TRUE(testsupport::runUntil([&] { return namesIn(disk.path()).filter(QRegularExpression("^\\.")).isEmpty(); },
                                          std::chrono::seconds(60)))
            << namesIn(disk.path()).join(" ").toStdString();
        again.terminate();
        if (!again.waitForFinished(10000)) {
            again.kill();
            again.waitForFinished(10000);
        }
        EXPECT_EQ(namesIn(disk.path()).filter(QRegularExpression("^[^.]")), shown);
    }
    EXPECT_EQ(namesIn(docs + "/Photos").size(), kPhotos);
}

INSTANTIATE_TEST_SUITE_P(Stops, FolderCopyStopped, ::testing::Values("close", "signal", "kill"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
