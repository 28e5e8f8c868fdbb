#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// Helpers shared by every test program. Each test case runs with its own empty
// REELBOX_HOME (set up by the test main before the case and removed after it).
namespace testsupport {

// The current case's container (REELBOX_HOME).
QString home();

// This build's source tree, a path in it, the shared folder beside it, and the screen setup
// the offscreen platform reads: made when the build is configured, in a source of their own,
// so no other test source holds a path of this tree (the compiler cache then shares their
// objects between clones in other folders).
QString sourceDir();
QString sourcePath(const QString& relative);
QString sharedDir();
QString offscreenConfig();

// A fresh empty folder under the case's container.
QString makeTempDir(const QString& name = QStringLiteral("t"));

// Runs the Qt event loop until pred() holds or the timeout passes; returns pred().
bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(60));
// Waits for pred() without running the event loop, so what workers end stays on its way
// to the main queue; returns pred().
bool holdUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(60));
// Runs the event loop for a while (lets queued calls and timers fire). Asserts nothing by
// itself: a test that expects something by then waits for it with runUntil or settle.
void spin(std::chrono::milliseconds duration);
// Delivers every event and queued call posted so far, then those they post, a few rounds
// deep (deferred deletes too), however slow the machine: what a negative check needs
// before it says that nothing followed.
void settle();
// Waits until the shared work pool has nothing queued or running and what its tasks posted
// back was delivered (settle).
void settleWork(std::chrono::milliseconds timeout = std::chrono::seconds(120));

// Watches the GUI thread with a 1 ms timer while it lives: longest() is the most processor
// time the thread ran between two ticks (or since the last one), that is the longest the
// program's own work kept it from its events. Time it waited for a processor or for the
// disk on a busy machine is not counted. Main thread.
class GuiGapWatch {
public:
    GuiGapWatch();
    ~GuiGapWatch();
    GuiGapWatch(const GuiGapWatch&) = delete;
    GuiGapWatch& operator=(const GuiGapWatch&) = delete;
    std::chrono::milliseconds longest() const;
    int ticks() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

struct ProcessResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    bool ok() const { return exitCode == 0; }
};
// Runs a program and waits (timeout in seconds); stdin gets `input`.
ProcessResult run(const QString& program, const QStringList& args, const QByteArray& input = {},
                  int timeoutSec = 120);
// Runs python3 with a script on standard input; extra args reach sys.argv[1:].
ProcessResult python(const QString& script, const QStringList& args = {});
// Runs ffmpeg quietly with the given arguments (-y -loglevel error prepended).
ProcessResult ffmpeg(const QStringList& args);
// ffprobe's JSON for a file (format and streams); empty on failure.
QByteArray ffprobeJson(const QString& path);
// The kinds of the file's streams ("audio", "video"), sorted, as ffprobe gives them.
QStringList streamKinds(const QString& path);
// Duration in seconds reported by ffprobe for the container, or -1.
double probeDuration(const QString& path);
// The first picture track as ffprobe reads and decodes it: where it starts and ends on the
// file's timeline (its edits applied, its length as its samples add up), in seconds, and
// how many pictures it shows. All -1 without one.
struct PictureTrack {
    double start = -1, end = -1;
    int pictures = -1;
};
PictureTrack probePictureTrack(const QString& path);

// Writes bytes to a file (creating folders), returns the path.
QString writeFile(const QString& path, const QByteArray& data);
QByteArray readFile(const QString& path);
// Bytes this process has read through system calls so far.
qint64 bytesReadByProcess();

// While this lives the process may open only `spare` descriptors more than it holds now,
// so a walk that keeps one open per folder level runs out of them in a deep tree.
class FewDescriptors {
public:
    explicit FewDescriptors(int spare);
    ~FewDescriptors();   // the limit as it was
    FewDescriptors(const FewDescriptors&) = delete;
    FewDescriptors& operator=(const FewDescriptors&) = delete;
    bool ok() const { return ok_; }

private:
    unsigned long long saved_ = 0;
    bool ok_ = false;
};

// Root passes every permission check, so a test of what a user may not read or enter runs
// that part unprivileged, in a child (EXPECT_EXIT in the "threadsafe" style).
// handToUnprivileged lets others through the case's home, gives `folder` with all below it
// to "nobody" (where the test runs as root) and then sets the modes of the folders named
// below it; in the child, becomeUnprivileged switches to "nobody" for good (where the test
// runs as root).
bool handToUnprivileged(const QString& folder, const QList<QPair<QString, int>>& modes = {});
bool becomeUnprivileged();

// A named pipe (FIFO) at `path` while this lives, as a user may leave one under a media
// file's name. When it goes, whoever still waits to open or read it is let go (it reads
// an empty file), so a test that fails on it does not hang its program.
class NamedPipe {
public:
    explicit NamedPipe(QString path);
    ~NamedPipe();
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;
    const QString& path() const { return path_; }
    bool ok() const { return ok_; }
    // Lets go whoever waits on it now.
    void letGo();
    // Lets go whoever waits on it, over and over (one who opens it after a letting go waits
    // again), running the event loop, until ended() holds; false at the deadline.
    bool letGoUntil(const std::function<bool()>& ended, std::chrono::milliseconds deadline = std::chrono::seconds(60));
    // Runs the event loop until ended() holds; true when it did by the deadline. If not, lets
    // go until it does, so that a failing test ends; a wait that letting go cannot end (a
    // read that never ends) ends the run with a failure.
    bool endedWithoutLettingGo(const std::function<bool()>& ended,
                               std::chrono::milliseconds deadline = std::chrono::seconds(60));

private:
    QString path_;
    bool ok_ = false;
};

// A name that stands in turn for the regular file `file` (hard-linked: it must lie on the
// same disk) and for a named pipe (hidden beside it), switched by renames as fast as a thread of its own can,
// while this lives: whatever checks the name and then opens it may find the other. Once it
// stops, the name stands for the file again and whoever waits on the pipe is let go.
class FlippingName {
public:
    FlippingName(QString path, QString file);
    ~FlippingName();
    FlippingName(const FlippingName&) = delete;
    FlippingName& operator=(const FlippingName&) = delete;
    const QString& path() const { return path_; }
    bool ok() const { return ok_; }
    // How many times the name has stood for the pipe so far.
    int pipeTurns() const { return turns_.load(); }
    // Stops switching, leaves the name standing for the file, and lets go whoever waits on
    // the pipe.
    void stop();
    // Runs `attempt` over and over on `threads` threads while the name flips, until the name
    // has stood for the pipe a few times and `seen()` holds (each attempt's outcomes counted
    // by the caller), however the threads are scheduled; then every thread must end its
    // attempt. Returns what did not happen ("" when all did), and stops the flipping. An
    // attempt held on the pipe is let go at the end, so that the call always returns.
    std::string tryWhileFlipping(int threads, const std::function<void()>& attempt, const std::function<bool()>& seen);

private:
    QString path_, file_;
    QByteArray step_;   // the new name's way in: linked, then renamed over the name
    NamedPipe pipe_;
    bool ok_ = false;
    std::atomic_bool stop_{false};
    std::atomic<int> turns_{0};
    std::thread flipper_;
};

// Named pipes "pipe0.<ext>", "pipe1.<ext>", ... in `folder`, one more than the shared work
// pool has workers: were each to hold a worker, none would be left.
std::vector<std::unique_ptr<NamedPipe>> morePipesThanWorkers(const QString& folder, const QString& ext);

// Whether a socket of this process listens on the TCP port. Parallel tests may serve on a
// port another test has just let go, so "nothing answers there" cannot show that ours stopped.
bool listensOn(quint16 port);

// Arguments for xvfb-run with a screen of the given size ("1024x768x24"). Parallel tests
// each search for a free display from their own starting number, so two servers never
// race for the same one.
QStringList xvfbRunArgs(const QString& screen);

// The read-only shared fixtures folder (../shared/fixtures beside the project), or
// empty when it is not there.
QString sharedFixtures(const QString& sub = QString());

// Fresh Pictures and Videos folders under the case's container, which the pickers read
// while this lives.
struct PickerFolders {
    QString pictures = makeTempDir(QStringLiteral("Pictures"));
    QString videos = makeTempDir(QStringLiteral("Videos"));
    PickerFolders();
    ~PickerFolders();
    PickerFolders(const PickerFolders&) = delete;
    PickerFolders& operator=(const PickerFolders&) = delete;
};

// A fresh folder on another file system than the case's container: on /dev/shm (a memory
// file system), else on one mounted for it where the test may mount; removed with what it
// holds when this goes. path() is empty, and why() says what is missing, when there is none.
// Given a size, it is always a memory file system of that many MiB mounted for it (a small
// disk that fills).
class OtherDiskFolder {
public:
    explicit OtherDiskFolder(int mib = 0);
    ~OtherDiskFolder();
    OtherDiskFolder(const OtherDiskFolder&) = delete;
    OtherDiskFolder& operator=(const OtherDiskFolder&) = delete;
    const QString& path() const { return path_; }
    const QString& why() const { return why_; }

private:
    QString path_, why_;
    bool mounted_ = false;
};

// A small exFAT disk (an image on a loop device, mounted through FUSE) while this lives: no
// hard links, no unnamed files, no rename that refuses to replace, as on the FAT and exFAT
// disks users keep media on. Each one has its own image and mount point under the case's
// container, so cases running at once never share one; it is unmounted and its loop device
// let go when this goes, whatever the test did. path() (its top folder) is empty, and why()
// says what is missing, where nothing can be mounted.
class LinklessDisk {
public:
    explicit LinklessDisk(int mib = 16);
    ~LinklessDisk();
    LinklessDisk(const LinklessDisk&) = delete;
    LinklessDisk& operator=(const LinklessDisk&) = delete;
    const QString& path() const { return path_; }
    const QString& why() const { return why_; }
    // The disk also seen at `folder` (an empty folder, made when missing) while this lives,
    // as a stick mounted inside Documents; false when it cannot be.
    bool showAt(const QString& folder);
    // Stops the FUSE daemon serving the disk (SIGSTOP): every access to it waits until
    // resume(), as on a stalled stick. False when the daemon is not found. The disk is
    // resumed before it goes, whatever the test did.
    bool stall();
    void resume();

private:
    QString path_, why_;
    QStringList shownAt_;
    int daemon_ = 0;
};

// The case's Documents as a link to `target` while this lives (what Documents held is
// dropped); a plain empty Documents again afterwards. Nothing is linked when target is empty.
class DocumentsLink {
public:
    explicit DocumentsLink(const QString& target);
    ~DocumentsLink();
    DocumentsLink(const DocumentsLink&) = delete;
    DocumentsLink& operator=(const DocumentsLink&) = delete;
};

// The case's Documents as a link to an OtherDiskFolder while this lives, as when a user's
// Documents lies on another disk (what Documents held is dropped); a plain empty Documents
// again afterwards. Nothing is linked when path() is empty.
class DocumentsOnOtherDisk : public OtherDiskFolder {
public:
    explicit DocumentsOnOtherDisk(int mib = 0);

private:
    DocumentsLink link_;
};

// Where a linked Documents leads: another disk, or a folder on the case's own disk.
enum class LinkedDocuments { OtherDisk, SameDisk };
const char* toString(LinkedDocuments where);
// The case's Documents as such a link while the result lives; null (why() of the other-disk
// folder in `why`) when the machine has no second file system.
std::shared_ptr<void> linkDocuments(LinkedDocuments where, QString* why = nullptr);

} // namespace testsupport
