// The three cloud stores against fake services on 127.0.0.1.
#include "tests/cloud/FakeCloudServers.h"

#include "cloud/CloudRest.h"
#include "cloud/DropboxDataSource.h"
#include "cloud/GoogleFileDataSource.h"
#include "cloud/SkyDriveDataSource.h"

#include "DownloadManager/DownloadInfo.h"
#include "DownloadManager/DownloadViewController.h"
#include "DownloadManager/RavelDownloadManager.h"
#include "files/FileManagerController.h"
#include "media-library/NotificationManager.h"
#include "media-library/VideoPlayerViewController.h"
#include "platform/media/Player.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Animation.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/SafeName.h"
#include "platform/net/DownloadCredentials.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::runUntil;

namespace {

// Standard error into a file for the case, so the console lines can be searched.
class LogCapture {
public:
    // Sends descriptor 2 into a fresh stderr.txt in a per-case temporary folder. stdio's buffer is
    // flushed first, so earlier output still goes to the real stderr. The original descriptor is
    // kept in saved_ for restore.
    LogCapture()
    {
        path_ = testsupport::makeTempDir("log") + "/stderr.txt";
        std::fflush(stderr);
        saved_ = ::dup(2);
        // The file is truncated and readable only by its owner (0600). The temporary descriptor is
        // closed after dup2 because descriptor 2 now holds the file open on its own.
        const int fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // Restoring here hands stderr back even when a fatal assertion leaves the case early.
    ~LogCapture() { restore(); }
    // Flushes before reading so lines still buffered in stderr appear. It works before or after
    // restore, since the file stays on disk.
    QByteArray text()
    {
        std::fflush(stderr);
        return testsupport::readFile(path_);
    }
    void restore()
    {
        // restore runs its body once: saved_ becomes -1 after the first call, so later calls, the
        // destructor's included, return at once.
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        // Marks the original descriptor as closed so a second dup2 never uses a closed number.
        saved_ = -1;
    }

private:
    QString path_;
    // -1 means nothing is redirected and there is nothing to give back.
    int saved_ = -1;
};

// The single answer of one doListFile call. done is needed because an empty record list with a
// null error is also a finished answer, for an empty folder.
struct Listing {
    bool done = false;
    QVariantList records;
    fnd::ErrorRef error;
};

// Maps a fake's kind to the service value the authorizer is built with. Any kind other than
// Dropbox and Google falls to OneDrive.
cloud::Service serviceOf(FakeCloud::Kind k)
{
    return k == FakeCloud::Kind::Dropbox ? cloud::Service::Dropbox
           : k == FakeCloud::Kind::Google ? cloud::Service::GoogleDrive
                                           : cloud::Service::OneDrive;
}

// The label for SCOPED_TRACE, so a failure inside a loop over kAll names the service it came from.
const char* nameOf(FakeCloud::Kind k)
{
    return k == FakeCloud::Kind::Dropbox ? "Dropbox" : k == FakeCloud::Kind::Google ? "Google" : "Graph";
}

// One fake service, an authorizer and a store at its root.
struct Harness {
    // The members are declared in the order kind, fake, auth, so the fake exists before auth reads
    // its endpoints. Both exist before the store is made with a pointer to auth.
    explicit Harness(FakeCloud::Kind k) : kind(k), fake(k), auth(serviceOf(k), fake.endpoints())
    {
        // The default store lists the service's root.
        store = make(rootName());
    }
    // The root handle has a different form for each service: a path for Dropbox, an id for Google
    // and a resource path for Graph.
    QString rootName() const
    {
        return kind == FakeCloud::Kind::Dropbox ? QStringLiteral("/")
               : kind == FakeCloud::Kind::Google ? QStringLiteral("root")
                                                 : QStringLiteral("me/skydrive");
    }
    // Each store made here keeps &auth, so the Harness must outlive every store it returns.
    // onlyDir true gives a store whose listings hold folders only.
    std::unique_ptr<AbstractFileDataSource> make(const QString& root, bool onlyDir = false)
    {
        switch (kind) {
        case FakeCloud::Kind::Dropbox: return DropboxDataSource::initWithRoot_withOnlyDir(root, onlyDir, &auth);
        case FakeCloud::Kind::Google: return GoogleFileDataSource::initWithRoot_withOnlyDir(root, onlyDir, &auth);
        case FakeCloud::Kind::Graph: return SkyDriveDataSource::initWithRoot_withOnlyDir(root, onlyDir, &auth);
        }
        // Reached only if kind holds a value outside the three enumerators.
        return nullptr;
    }
    // The upload interface is reached from the same store object through a cross-cast. The result
    // is null if the store lacks it, and the tests use it without a check.
    AbstractCloudUploadFile* upload(AbstractFileDataSource* s) { return dynamic_cast<AbstractCloudUploadFile*>(s); }
    // A folder's handle as the store names it.
    QString handle(const QString& id) const
    {
        // Dropbox addresses items by path, so the fake's id is turned into its path. The others
        // use ids, with the fake's "root" id mapped to the store's root name.
        if (kind == FakeCloud::Kind::Dropbox)
            return fake.pathOf(id);
        if (id == "root")
            return rootName();
        return id;
    }
    // Starts a listing and spins the event loop until its callback runs or t passes (10 s by
    // default). On a timeout a failed expectation is recorded, and the Listing comes back with
    // done still false.
    Listing list(AbstractFileDataSource* s, std::chrono::milliseconds t = 10s)
    {
        Listing l;
        // The callback fills l by reference, so it must fire before list returns; runUntil is what
        // holds this frame open until then.
        s->doListFile([&l](const QVariantList& r, fnd::ErrorRef e) {
            l.records = r;
            l.error = e;
            l.done = true;
        });
        EXPECT_TRUE(runUntil([&] { return l.done; }, t));
        return l;
    }
    // Lists the folder afresh on every call, so it sees changes from earlier operations. It
    // returns the first record whose name matches.
    QVariantMap record(AbstractFileDataSource* s, const QString& name)
    {
        for (const QVariant& v : list(s).records)
            if (v.toMap().value("name").toString() == name)
                return v.toMap();
        // An empty map when no record has that name; callers pass it on to FileItem::fromRecord as
        // it is.
        return {};
    }
    // Turns a completion-style store call into a blocking one. op receives the callback, and the
    // result is null on success, which is why success is written EXPECT_FALSE(h.wait(...)).
    fnd::ErrorRef wait(const std::function<void(AbstractFileDataSource::Done)>& op)
    {
        bool done = false;
        fnd::ErrorRef error;
        op([&](fnd::ErrorRef e) {
            error = e;
            done = true;
        });
        // Uses runUntil's default timeout. If it expires, the returned error is still null, but
        // the failed expectation marks the case.
        EXPECT_TRUE(runUntil([&] { return done; }));
        return error;
    }

    FakeCloud::Kind kind;
    FakeCloud fake;
    FakeAuthorizer auth;
    std::unique_ptr<AbstractFileDataSource> store;
};

// Every multi-service case loops over these three in this order and builds a fresh Harness for
// each, so no fake state carries from one service to the next.
const FakeCloud::Kind kAll[] = {FakeCloud::Kind::Dropbox, FakeCloud::Kind::Google, FakeCloud::Kind::Graph};

class CloudStores : public ::testing::Test {
protected:
    // Chunk sizes are process-wide statics, so they are saved here and put back in TearDown to
    // keep one case's smallChunks from reaching the next. copyPollMs is set to 20 so Graph's copy
    // monitor is polled quickly; it is not restored.
    void SetUp() override
    {
        fnd::ensureContainer();
        // The order dropbox, google, oneDrive must match the indices TearDown uses.
        savedChunks = {cloud::UploadChunking::dropbox, cloud::UploadChunking::google, cloud::UploadChunking::oneDrive};
        SkyDriveDataSource::copyPollMs = 20;
    }
    void TearDown() override
    {
        cloud::UploadChunking::dropbox = savedChunks[0];
        cloud::UploadChunking::google = savedChunks[1];
        cloud::UploadChunking::oneDrive = savedChunks[2];
    }
    // Sets the slice size of all three services at once. With n = 1000, a 4500-byte file goes as
    // five slices: four of 1000 bytes and one of 500.
    static void smallChunks(qint64 n)
    {
        cloud::UploadChunking::dropbox = cloud::UploadChunking::google = cloud::UploadChunking::oneDrive = n;
    }
    std::array<qint64, 3> savedChunks{};
};

// The "name" of each record, in listing order; a record with no name contributes an empty string.
QStringList names(const QVariantList& records)
{
    QStringList out;
    for (const QVariant& v : records)
        out << v.toMap().value("name").toString();
    return out;
}

} // namespace

TEST_F(CloudStores, ListingsPageToTheEndAndKeepTheRecordContract)
{
    for (auto kind : kAll) {
        SCOPED_TRACE(nameOf(kind));
        Harness h(kind);
        // Ends this case if the fake reports it is not usable, since every later check would fail
        // for that reason alone.
        ASSERT_TRUE(h.fake.ok());
        h.fake.addFile("root", "b.txt", "bee");
        const QString alpha = h.fake.addFolder("root", "alpha");
        h.fake.addFile("root", "a.pdf", "%PDF");
        h.fake.addFolder("root", "Zeta");
        h.fake.addFile(alpha, "inner.bin", "12345");
        // One entry per page, so all four root entries arrive only if the store follows every
        // continuation to the end.
        h.fake.pageSize = 1;

        const Listing l = h.list(h.store.get());
        ASSERT_FALSE(l.error) << l.error->description.toStdString();
        // Folders first; among equals plain, case-sensitive order ("Zeta" before "alpha").
        EXPECT_EQ(names(l.records), (QStringList{"Zeta", "alpha", "a.pdf", "b.txt"}));
        // Index 3 is b.txt in the sorted order Zeta, alpha, a.pdf, b.txt. Its size of 3 is the
        // length of "bee".
        const QVariantMap b = l.records[3].toMap();
        EXPECT_EQ(b.value("size").toLongLong(), 3);
        EXPECT_FALSE(b.value("isdir").toBool());
        // Dates of the services, fractional seconds included, in local time.
        EXPECT_TRUE(QRegularExpression("^2024-03-0[45] \\d\\d:\\d\\d$").match(b.value("createdate").toString()).hasMatch())
            << b.value("createdate").toString().toStdString();
        // Only files carry downloadurl: b.txt has one, and record 0, the folder Zeta, has none.
        EXPECT_TRUE(b.contains("downloadurl"));
        EXPECT_FALSE(l.records[0].toMap().contains("downloadurl"));
        // cloudtype is the service's display name, which differs from nameOf for Google and Graph.
        EXPECT_EQ(b.value("cloudtype").toString(),
                  kind == FakeCloud::Kind::Dropbox  ? "Dropbox"
                  : kind == FakeCloud::Kind::Google ? "GoogleDrive"
                                                    : "OneDrive");
        // cloudpath is the handle the store itself uses for the item: a path for Dropbox and an id
        // otherwise, as handle() computes.
        EXPECT_EQ(b.value("cloudpath").toString(), h.handle(h.fake.idOf("/b.txt")));

        // A sub-folder on a fresh copy; only-folders mode keeps folders.
        auto sub = h.store->duplicateDataSource();
        EXPECT_EQ(sub->currDir(), h.rootName());
        // Record 1 is the folder alpha; its cloudpath is used directly as the new current
        // directory.
        sub->setCurrDir(l.records[1].toMap().value("cloudpath").toString());
        EXPECT_EQ(names(h.list(sub.get()).records), QStringList{"inner.bin"});
        // A separate store in only-folders mode lists just the two folders, in the same sorted
        // order.
        auto folders = h.make(h.rootName(), true);
        EXPECT_EQ(names(h.list(folders.get()).records), (QStringList{"Zeta", "alpha"}));
        // An empty folder.
        auto zeta = h.store->duplicateDataSource();
        zeta->setCurrDir(l.records[0].toMap().value("cloudpath").toString());
        const Listing empty = h.list(zeta.get());
        EXPECT_FALSE(empty.error);
        EXPECT_TRUE(empty.records.isEmpty());
    }
}

TEST_F(CloudStores, FileOperationsReachTheService)
{
    for (auto kind : kAll) {
        SCOPED_TRACE(nameOf(kind));
        Harness h(kind);
        // Every operation below goes through this one root store.
        auto* s = h.store.get();
        const QString docs = h.fake.addFolder("root", "Docs");
        const QString note = h.fake.addFile("root", "note.txt", "hello");
        const QString dest = h.handle(docs);
        // Re-lists the root on each call, so the FileItem reflects renames and moves made earlier
        // in this case.
        auto item = [&](const QString& name) { return FileItem::fromRecord(h.record(s, name)); };

        // Creates the folder New in the current directory; a null error means the service accepted
        // it.
        EXPECT_FALSE(h.wait([&](auto d) { s->makePath_complete("New", d); }));
        EXPECT_TRUE(h.fake.childNames("root").contains("New"));
        if (kind != FakeCloud::Kind::Google) {   // Drive allows two entries of one name
            // For Dropbox and Graph, a second folder of the same name must fail with 409 and the
            // service's own conflict wording in the description.
            const fnd::ErrorRef conflict = h.wait([&](auto d) { s->makePath_complete("New", d); });
            ASSERT_TRUE(conflict);
            EXPECT_EQ(conflict->code, 409);
            EXPECT_TRUE(conflict->description.contains(kind == FakeCloud::Kind::Dropbox ? "path/conflict" : "already exists"))
                << conflict->description.toStdString();
        }

        // Rename addresses the file by its handle rather than by a record.
        EXPECT_FALSE(h.wait([&](auto d) { s->renamePath_toNewName_complete(h.handle(note), "renamed.txt", d); }));
        EXPECT_TRUE(h.fake.childNames("root").contains("renamed.txt"));

        // Copies into Docs; the copy's content is then compared byte for byte with the original.
        EXPECT_FALSE(h.wait([&](auto d) { s->copyFile_toPath_complete(item("renamed.txt"), dest, d); }));
        EXPECT_EQ(h.fake.childNames(docs), QStringList{"renamed.txt"});
        EXPECT_EQ(h.fake.dataOf(h.fake.idOf("/Docs/renamed.txt")), "hello");

        // Docs already holds renamed.txt. Dropbox and Google store a second entry whose name has a
        // 14-digit stamp before the extension; Graph answers with the fixed domain text and code
        // -1 checked below.
        const fnd::ErrorRef dup = h.wait([&](auto d) { s->duplicateFile_toPath_complete(item("renamed.txt"), dest, d); });
        if (kind == FakeCloud::Kind::Graph) {
            ASSERT_TRUE(dup);
            EXPECT_EQ(dup->domain, "OneDrive does not supports!");
            EXPECT_EQ(dup->code, -1);
        } else {
            EXPECT_FALSE(dup);
            const QStringList inDocs = h.fake.childNames(docs);
            ASSERT_EQ(inDocs.size(), 2);
            // Index 1 is taken as the new entry, the original copy being index 0.
            EXPECT_TRUE(QRegularExpression("^renamed-\\d{14}\\.txt$").match(inDocs[1]).hasMatch()) << inDocs[1].toStdString();
        }

        // The destination is New's handle, looked up by path because New was made through the
        // store and its id is not known otherwise.
        EXPECT_FALSE(h.wait([&](auto d) { s->moveFile_toPath_complete(item("renamed.txt"), h.handle(h.fake.idOf("/New")), d); }));
        EXPECT_EQ(h.fake.childNames(h.fake.idOf("/New")), QStringList{"renamed.txt"});
        EXPECT_FALSE(h.fake.childNames("root").contains("renamed.txt"));

        // New's record is kept before removal so the same record can be used for the failing call
        // that follows.
        const QVariantMap newFolder = h.record(s, "New");
        EXPECT_FALSE(h.wait([&](auto d) { s->removeFolder_complete(FileItem::fromRecord(newFolder), d); }));
        EXPECT_FALSE(h.fake.childNames("root").contains("New"));

        // A failure carries the service's words.
        QVariantMap gone = newFolder;
        // The folder was just removed, so removing it again must fail. Only a non-empty
        // description is required, since each service words it differently.
        const fnd::ErrorRef missing = h.wait([&](auto d) { s->removeFile_complete(FileItem::fromRecord(gone), d); });
        ASSERT_TRUE(missing);
        EXPECT_FALSE(missing->description.isEmpty());
    }
}

TEST_F(CloudStores, ServiceSpecificOperations)
{
    {   // Graph: the copy answers 202 and is followed on the monitor, which gets no token.
        Harness h(FakeCloud::Kind::Graph);
        const QString docs = h.fake.addFolder("root", "Docs");
        h.fake.addFile("root", "a.bin", "abc");
        // With copyPolls at 2, the store reaches the monitor three times before the copy counts as
        // done, as the count below requires.
        h.fake.copyPolls = 2;
        EXPECT_FALSE(h.wait([&](auto d) {
            // The destination is the raw id docs, because for Graph a folder's handle is its id.
            h.store->copyFolder_toPath_complete(FileItem::fromRecord(h.record(h.store.get(), "a.bin")), docs, d);
        }));
        EXPECT_EQ(h.fake.childNames(docs), QStringList{"a.bin"});
        int monitors = 0;
        for (const auto& r : h.fake.requests())
            if (r.uri.startsWith("/monitor/")) {
                ++monitors;
                // Each monitor request must carry no Authorization header.
                EXPECT_TRUE(r.authorization.isEmpty());
            }
        EXPECT_EQ(monitors, 3);
        // A listing failure: the Part's domain and code, the service's words.
        auto gone = h.store->duplicateDataSource();
        // An unknown folder id makes the fake refuse the listing. The error keeps the store's
        // domain with the service's code and text, and the records stay empty.
        gone->setCurrDir("nope");
        const Listing l = h.list(gone.get());
        ASSERT_TRUE(l.error);
        EXPECT_EQ(l.error->domain, "onedrive error");
        EXPECT_EQ(l.error->code, 400);
        EXPECT_EQ(l.error->description, "Item does not exist");
        EXPECT_TRUE(l.records.isEmpty());
    }
    {   // Google: a document lists as its PDF export; delete is a real delete; a folder
        // copy fails with the service's error; not signed in sends nothing.
        Harness h(FakeCloud::Kind::Google);
        // A Google document with no stored bytes. The expected listed name "Minutes.pdf" shows the
        // trailing dots give way to the .pdf suffix.
        const QString doc = h.fake.addFile("root", "Minutes...", {}, "application/vnd.google-apps.document");
        h.fake.addFile("root", "Sheet", {}, "application/vnd.google-apps.spreadsheet");
        const QString folder = h.fake.addFolder("root", "F");
        const Listing l = h.list(h.store.get());
        QVariantMap pdf, sheet;
        for (const QVariant& v : l.records) {
            // The document is found by its id, because its listed name differs from the name it
            // was stored under.
            if (v.toMap().value("cloudpath") == doc)
                pdf = v.toMap();
            if (v.toMap().value("name") == "Sheet")
                sheet = v.toMap();
        }
        EXPECT_EQ(pdf.value("name").toString(), "Minutes.pdf");
        EXPECT_TRUE(pdf.value("downloadurl").toString().contains("/export?mimeType=application%2Fpdf"));
        // The exported document lists with size 0.
        EXPECT_EQ(pdf.value("size").toLongLong(), 0);
        // The spreadsheet gets no download address; only the document type is given a PDF export
        // here.
        EXPECT_FALSE(sheet.contains("downloadurl"));
        // Copying a folder to the root fails, and the error keeps Google's code 403 and its error
        // domain.
        const fnd::ErrorRef copyFolder = h.wait([&](auto d) {
            h.store->copyFolder_toPath_complete(FileItem::fromRecord(h.record(h.store.get(), "F")), "root", d);
        });
        ASSERT_TRUE(copyFolder);
        EXPECT_EQ(copyFolder->code, 403);
        EXPECT_EQ(copyFolder->domain, "com.google.GTLJSONRPCErrorDomain");
        // Removing F must send exactly one DELETE to /files/<id>, counted below, and the folder
        // must be gone from the fake.
        EXPECT_FALSE(h.wait([&](auto d) { h.store->removeFolder_complete(FileItem::fromRecord(h.record(h.store.get(), "F")), d); }));
        EXPECT_FALSE(h.fake.exists(folder));
        int deletes = 0;
        for (const auto& r : h.fake.requests())
            deletes += r.method == "DELETE" && r.uri.endsWith("/files/" + folder.toUtf8());
        EXPECT_EQ(deletes, 1);

        // Signed out, the listing fails in the login domain with 400. After clearRequests an empty
        // request log shows nothing was sent at all.
        h.auth.signedIn = false;
        h.fake.clearRequests();
        const Listing out = h.list(h.store.get());
        ASSERT_TRUE(out.error);
        EXPECT_EQ(out.error->domain, "login GDrive");
        EXPECT_EQ(out.error->code, 400);
        EXPECT_TRUE(h.fake.requests().isEmpty());
    }
}

TEST_F(CloudStores, OnePendingCompletionPerKindWhereTheServiceSaysSo)
{
    for (auto kind : kAll) {
        SCOPED_TRACE(nameOf(kind));
        Harness h(kind);
        h.fake.addFile("root", "a", "x");
        // Two listings in flight on one store: Dropbox and OneDrive answer both to the
        // newer completion; Google keeps each with its own request.
        int first = 0, second = 0;
        h.store->doListFile([&](const QVariantList&, fnd::ErrorRef) { ++first; });
        h.store->doListFile([&](const QVariantList&, fnd::ErrorRef) { ++second; });
        // Waits for two callbacks in total, then settles outstanding work so any extra callback
        // would show up in the counts.
        ASSERT_TRUE(runUntil([&] { return first + second == 2; }));
        testsupport::settleWork();
        if (kind == FakeCloud::Kind::Google) {
            EXPECT_EQ(first, 1);
            EXPECT_EQ(second, 1);
        } else {
            EXPECT_EQ(first, 0);
            EXPECT_EQ(second, 2);
        }
        // A listing and a file operation do not disturb each other.
        bool listed = false;
        // made starts as a non-null error, so !made becomes true only once makePath_complete
        // reports success with null.
        fnd::ErrorRef made = fnd::makeError("x", 1);
        h.store->doListFile([&](const QVariantList&, fnd::ErrorRef) { listed = true; });
        h.store->makePath_complete("N", [&](fnd::ErrorRef e) { made = e; });
        // Both must complete; if either operation swallowed the other's answer, this wait would
        // time out.
        ASSERT_TRUE(runUntil([&] { return listed && !made; }));
        // Never completes.
        bool navigated = false;
        h.store->navigateToPath_complete("x", [&](const QVariantList&, fnd::ErrorRef) { navigated = true; });
        // Lets pending work run before checking that navigateToPath_complete called nothing back.
        testsupport::settle();
        EXPECT_FALSE(navigated);
    }
}

TEST_F(CloudStores, A401MidListingRefreshesOnceAndARefusedRefreshEnds)
{
    for (auto kind : kAll) {
        SCOPED_TRACE(nameOf(kind));
        Harness h(kind);
        // Four files at one per page mean four list requests. The token rotates after the second,
        // so the third request meets a 401 partway through the listing.
        for (int k = 0; k < 4; ++k)
            h.fake.addFile("root", QStringLiteral("f%1").arg(k), "x");
        h.fake.pageSize = 1;
        h.fake.rotateTokenAfter = 2;   // the token expires after the second page
        const Listing l = h.list(h.store.get());
        ASSERT_FALSE(l.error);
        EXPECT_EQ(l.records.size(), 4);
        // One refresh and a retry finish the listing. rejected records the single token the
        // service refused, "tok-1".
        EXPECT_EQ(h.auth.refreshes, 1);
        EXPECT_EQ(h.auth.rejected, QStringList{"tok-1"});

        // The service keeps refusing the new token too: one refresh, one retry, then the error.
        Harness r(kind);
        r.fake.addFile("root", "f", "x");
        // The fake keeps refusing the replacement token too, per the comment above. The requests
        // to the "api" server are then the first try and one retry, which makes 2.
        r.auth.token = "stale";
        const Listing bad = r.list(r.store.get());
        ASSERT_TRUE(bad.error);
        EXPECT_EQ(r.auth.refreshes, 1);
        int unauthorised = 0;
        for (const auto& s : r.fake.requests())
            unauthorised += s.server == "api";
        EXPECT_EQ(unauthorised, 2);

        // A refused refresh (invalid_grant) ends the listing with an error.
        Harness x(kind);
        x.auth.token = "stale";
        // The refresh itself fails, so the listing ends with an error and the authorizer is left
        // signed out.
        x.auth.refuseRefresh = true;
        const Listing refused = x.list(x.store.get());
        ASSERT_TRUE(refused.error);
        EXPECT_FALSE(x.auth.signedIn);
    }
}

TEST_F(CloudStores, A429IsWaitedOutAsTheServiceAsks)
{
    Harness h(FakeCloud::Kind::Dropbox);
    h.fake.addFile("root", "a", "x");
    // One 429 answer asking for a 1-second wait before the listing may go on.
    h.fake.throttleNext = 1;
    h.fake.retryAfterSeconds = 1;
    QElapsedTimer t;
    t.start();
    const Listing l = h.list(h.store.get());
    EXPECT_FALSE(l.error);
    EXPECT_EQ(l.records.size(), 1);
    // At least 900 ms must pass, leaving room for timer slack around the 1 s wait.
    EXPECT_GE(t.elapsed(), 900);
    // Two list_folder requests: the throttled one and its retry.
    EXPECT_EQ(h.fake.count("/2/files/list_folder"), 2);
}

TEST_F(CloudStores, UploadsSimpleAndInSessionsNeverReplaceAFile)
{
    const QString dir = testsupport::makeTempDir("up");
    QByteArray big;
    // 4500 bytes of repeating letters. With 1000-byte slices the large file goes in a session of
    // five slices, while the 4-byte small file fits in one request.
    for (int i = 0; i < 4500; ++i)
        big.append(char('a' + i % 26));
    const QString small = testsupport::writeFile(dir + "/small.txt", "tiny");
    const QString large = testsupport::writeFile(dir + "/large.bin", big);
    for (auto kind : kAll) {
        SCOPED_TRACE(nameOf(kind));
        smallChunks(1000);
        Harness h(kind);
        const QString target = h.fake.addFolder("root", "In");
        // An existing "large.bin" with content "old", so the test can show an upload never
        // replaces a file.
        h.fake.addFile(target, "large.bin", "old");
        for (const QString& path : {small, large}) {
            SCOPED_TRACE(path.toStdString());
            // Each upload runs on its own copy of the store, pointed at In.
            auto copy = h.store->duplicateDataSource();
            copy->setCurrDir(h.handle(target));
            auto* up = h.upload(copy.get());
            // uploadFileAync starts the upload at once. The path and the byte total are readable
            // right after the call, before any callback runs.
            up->uploadFileAync(path);
            EXPECT_EQ(up->localDirUpload(), path);
            EXPECT_EQ(up->totalBytesUpload(), QFileInfo(path).size());
            // Callbacks attached after the start still get every report.
            QList<float> progress;
            QString finished;
            fnd::ErrorRef failed;
            bool ended = false;
            // Callbacks are attached after the start; finished receives the name the store reports
            // for the stored file.
            up->assignUploadBlock_process_fail([&](const QString& n) { finished = n, ended = true; },
                                               [&](float f) { progress << f; },
                                               [&](const fnd::ErrorRef& e) { failed = e, ended = true; });
            ASSERT_TRUE(runUntil([&] { return ended; }));
            ASSERT_FALSE(failed) << failed->description.toStdString();
            // isComplete is true after a success, false after a failure, and empty after a cancel,
            // as the later cases check.
            EXPECT_EQ(up->isComplete(), std::optional<bool>(true));
            const bool session = path == large;
            if (session) {
                EXPECT_GE(progress.size(), 4);   // at least after each of the first four slices
                // Progress values must never go down.
                EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
            }
            const QString name = QFileInfo(path).fileName();
            // The existing "large.bin" stays; the new one gets a free name where the
            // service names files uniquely.
            QString stored = name;
            // For a session upload outside Google, the service names the new file "large (1).bin".
            // Google keeps both under "large.bin", so the newest id is picked below.
            if (session && kind != FakeCloud::Kind::Google)
                stored = "large (1).bin";
            // The newest entry of that name.
            QString id;
            // Keeps the last matching child, which the test takes as the newest.
            for (const QString& c : h.fake.childIds(target))
                if (h.fake.pathOf(c) == "/In/" + stored)
                    id = c;
            ASSERT_FALSE(id.isEmpty()) << h.fake.childNames(target).join(",").toStdString();
            EXPECT_EQ(h.fake.dataOf(id), testsupport::readFile(path));
            // The reported name differs by service: Dropbox gives the full path, Google the stored
            // name, and Graph the local file's name even when the service stored another.
            const QString expectFinished = kind == FakeCloud::Kind::Dropbox ? "/In/" + stored
                                           : kind == FakeCloud::Kind::Google ? stored
                                                                             : name;
            EXPECT_EQ(finished, expectFinished);
        }
        // The original "large.bin" still holds "old" after both uploads.
        EXPECT_EQ(h.fake.dataOf(h.fake.idOf("/In/large.bin")), "old");
        // Session addresses on the other host never get the token.
        for (const auto& r : h.fake.requests())
            if (r.server == "other")
                EXPECT_TRUE(r.authorization.isEmpty()) << r.uri.toStdString();
    }
}

TEST_F(CloudStores, FailedAndCancelledUploads)
{
    const QString dir = testsupport::makeTempDir("up");
    const QString file = testsupport::writeFile(dir + "/f.bin", QByteArray(5000, 'z'));
    for (auto kind : kAll) {
        SCOPED_TRACE(nameOf(kind));
        smallChunks(1000);
        Harness h(kind);
        // Into a folder that is not there: the failure sequence with the service's error.
        auto bad = h.store->duplicateDataSource();
        // Dropbox's handles are paths, so its missing folder is written with a slash.
        bad->setCurrDir(kind == FakeCloud::Kind::Dropbox ? "/missing" : "missing");
        auto* up = h.upload(bad.get());
        fnd::ErrorRef failed;
        bool finished = false;
        // The progress callback may be null.
        up->assignUploadBlock_process_fail([&](const QString&) { finished = true; }, nullptr,
                                           [&](const fnd::ErrorRef& e) { failed = e; });
        // Google is given a local path that does not exist, so its failure comes from the missing
        // file rather than the folder.
        up->uploadFileAync(kind == FakeCloud::Kind::Google ? dir + "/nothing-here" : file);
        ASSERT_TRUE(runUntil([&] { return failed || finished; }));
        EXPECT_TRUE(failed);
        // A failed upload reports isComplete as false.
        EXPECT_EQ(up->isComplete(), std::optional<bool>(false));

        // Cancelled after its first slice: neither sequence runs and no slice follows.
        auto copy = h.store->duplicateDataSource();
        auto* c = h.upload(copy.get());
        // The request count before this upload, so later checks look only at requests this upload
        // made.
        const int before = h.fake.requests().size();
        int ends = 0, slices = 0;
        c->assignUploadBlock_process_fail([&](const QString&) { ++ends; },
                                          [&](float) {
                                              // Cancels from inside the first progress report,
                                              // which is the earliest point a slice is known to
                                              // have gone out.
                                              if (++slices == 1)
                                                  c->cancelUploadFile();
                                          },
                                          [&](const fnd::ErrorRef&) { ++ends; });
        c->uploadFileAync(file);
        ASSERT_TRUE(runUntil([&] { return slices >= 1; }));
        // Requests seen when the first slice is reported; only DELETEs after this point count as
        // the session's removal.
        const int seen = h.fake.requests().size();
        testsupport::spin(300ms);
        EXPECT_EQ(ends, 0);
        EXPECT_EQ(slices, 1);
        // A cancelled upload leaves isComplete empty rather than true or false.
        EXPECT_FALSE(c->isComplete().has_value());
        EXPECT_FALSE(h.fake.childNames("root").contains("f.bin"));
        // The first slice may still reach the service while it is cancelled; no later
        // slice is sent, and at most the session's removal follows.
        const auto seenNow = h.fake.requests();
        int removals = 0;
        for (int i = before; i < seenNow.size(); ++i) {
            // An offset of 0 is the first slice and a negative one is a request that is no slice,
            // so any positive offset would be a later slice sent after the cancel.
            EXPECT_LE(seenNow[i].uploadOffset, 0) << seenNow[i].uri.toStdString();
            removals += i >= seen && seenNow[i].method == "DELETE";
        }
        EXPECT_LE(removals, 1);
    }
    // Cancelling a copy that never started does nothing.
    Harness g(FakeCloud::Kind::Graph);
    // Cancelling on a store that never began an upload must simply return.
    g.upload(g.store.get())->cancelUploadFile();
}

// Bytes this thread has read through system calls so far (files and sockets alike).
qint64 threadReadBytes()
{
    // Linux per-thread I/O counters; rchar counts bytes read by read-type system calls on this
    // thread.
    const QByteArray io = testsupport::readFile("/proc/thread-self/io");
    const int at = io.indexOf("rchar: ");
    // Skips the 7 characters of "rchar: " and parses up to the newline: "rchar: 1234\n" gives
    // 1234. It returns -1 if the field is absent.
    return at < 0 ? -1 : io.mid(at + 7, io.indexOf('\n', at) - at - 7).toLongLong();
}

TEST_F(CloudStores, UploadsStreamFromTheFileOffTheMainThread)
{
    // A file below one slice, which the service could take in one request.
    const QString dir = testsupport::makeTempDir("up");
    // 6 MiB of zeros with one marker byte at each 4096-byte block, holding the block index
    // truncated to a char, so bytes landing at the wrong offset show in the comparison.
    QByteArray data(6 << 20, 0);
    for (int i = 0; i < data.size(); i += 4096)
        data[i] = char(i / 4096);
    const QString file = testsupport::writeFile(dir + "/whole.bin", data);
    for (auto kind : kAll) {
        SCOPED_TRACE(nameOf(kind));
        Harness h(kind);
        // Default slice sizes, since smallChunks is not called in this case.
        auto* up = h.upload(h.store.get());
        bool ended = false;
        fnd::ErrorRef failed;
        up->assignUploadBlock_process_fail([&](const QString&) { ended = true; }, nullptr,
                                           [&](const fnd::ErrorRef& e) { failed = e, ended = true; });
        // Measured on the test's own thread, the one that runs the event loop.
        const qint64 before = threadReadBytes();
        ASSERT_GE(before, 0);
        up->uploadFileAync(file);
        ASSERT_TRUE(runUntil([&] { return ended; }, 30s));
        ASSERT_FALSE(failed) << failed->description.toStdString();
        // Less than an eighth of the file (786432 bytes) may be read on this thread, so the file's
        // contents must be read elsewhere.
        EXPECT_LT(threadReadBytes() - before, data.size() / 8);
        const QStringList ids = h.fake.childIds("root");
        ASSERT_EQ(ids.size(), 1);
        EXPECT_EQ(h.fake.dataOf(ids[0]), data);
    }
}

TEST_F(CloudStores, SessionUploadsGoOnFromWhatTheServiceHolds)
{
    const QString dir = testsupport::makeTempDir("up");
    QByteArray data;
    // 3500 bytes in 1000-byte slices makes four slices: 1000, 1000, 1000 and 500.
    for (int i = 0; i < 3500; ++i)
        data.append(char('a' + i % 26));
    const QString file = testsupport::writeFile(dir + "/s.bin", data);
    struct Case {
        FakeCloud::Kind kind;
        int kept, lost;   // slices the service stores, then drops without storing
        bool stored;
    };
    // Google answers a session that holds nothing with a 308 without Range.
    for (const Case& c : {Case{FakeCloud::Kind::Google, 0, 1, true}, Case{FakeCloud::Kind::Google, 1, 1000, false},
                          Case{FakeCloud::Kind::Graph, 0, 1, true}, Case{FakeCloud::Kind::Graph, 1, 1000, false}}) {
        SCOPED_TRACE(std::string(nameOf(c.kind)) + " losing " + std::to_string(c.lost));
        smallChunks(1000);
        Harness h(c.kind);
        // keepSlices and loseSlices make the fake store that many slices, then drop that many
        // without storing them.
        h.fake.keepSlices = c.kept;
        h.fake.loseSlices = c.lost;
        auto* up = h.upload(h.store.get());
        QString finished;
        fnd::ErrorRef failed;
        bool ended = false;
        up->assignUploadBlock_process_fail([&](const QString& n) { finished = n, ended = true; }, nullptr,
                                           [&](const fnd::ErrorRef& e) { failed = e, ended = true; });
        up->uploadFileAync(file);
        ASSERT_TRUE(runUntil([&] { return ended; }));
        int slices = 0;
        for (const auto& r : h.fake.requests())
            slices += r.uploadOffset >= 0;
        if (c.stored) {
            ASSERT_FALSE(failed) << failed->description.toStdString();
            const QStringList ids = h.fake.childIds("root");
            ASSERT_EQ(ids.size(), 1);
            EXPECT_EQ(h.fake.dataOf(ids[0]), data);
            // Four slices plus the one the service dropped and the store sent again make 5.
            EXPECT_EQ(slices, 5);
        } else {
            // A service that stops taking bytes ends the upload with an error.
            ASSERT_TRUE(failed);
            EXPECT_FALSE(failed->description.isEmpty());
            EXPECT_EQ(up->isComplete(), std::optional<bool>(false));
            EXPECT_TRUE(h.fake.childIds("root").isEmpty());
            // After a stored slice the service drops every later one, so the store may try at most
            // kMaxStalls + 1 slices before it gives up.
            EXPECT_LE(slices, cloud::UploadCursor::kMaxStalls + 1);
        }
    }
}

// A file changed between the slices of an upload (rewritten in place, replaced by another
// file or by a link to one, grown, cut) fails saying so, and the service keeps nothing of
// it, instead of storing its first slice of the old file beside the rest of the new one.
TEST_F(CloudStores, AFileChangedBetweenSlicesFailsAndNothingIsStored)
{
    struct Case {
        const char* what;
        std::function<void(const QString& file)> change;
    } cases[] = {
        {"rewritten in place",
         [](const QString& file) {
             // Overwrites all 5000 bytes in place: the same size and the same file, different
             // content.
             QFile f(file);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.write(QByteArray(5000, 'b'));
         }},
        {"replaced by another file",
         [](const QString& file) {
             testsupport::writeFile(file + ".new", QByteArray(5000, 'c'));
             // rename() puts a new file of the same size over the path, so the path now names
             // another file.
             ASSERT_EQ(::rename(QFile::encodeName(file + ".new"), QFile::encodeName(file)), 0);
         }},
        {"swapped for a link",
         [](const QString& file) {
             testsupport::writeFile(file + ".other", QByteArray(5000, 'c'));
             // The path becomes a symbolic link to a second file of the same size.
             ASSERT_TRUE(QFile::remove(file));
             ASSERT_TRUE(QFile::link(file + ".other", file));
         }},
        {"grown",
         [](const QString& file) {
             QFile f(file);
             ASSERT_TRUE(f.open(QIODevice::Append));
             // Appends 3000 bytes, so the file grows from 5000 to 8000 bytes.
             f.write(QByteArray(3000, 'd'));
         }},
        {"cut", [](const QString& file) { ASSERT_TRUE(QFile::resize(file, 1500)); }},
    };
    for (auto kind : kAll) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(nameOf(kind)) + ", " + c.what);
            smallChunks(1000);
            const QString file = testsupport::writeFile(testsupport::makeTempDir("up") + "/f.bin", QByteArray(5000, 'a'));
            Harness h(kind);
            auto* up = h.upload(h.store.get());
            bool ended = false, finished = false;
            fnd::ErrorRef failed;
            int slices = 0;
            // Each change is made in the first progress report, after the first of the five
            // 1000-byte slices has gone.
            up->assignUploadBlock_process_fail([&](const QString&) { finished = ended = true; },
                                               [&](float) {
                                                   if (++slices == 1)
                                                       c.change(file);
                                               },
                                               [&](const fnd::ErrorRef& e) { failed = e, ended = true; });
            up->uploadFileAync(file);
            ASSERT_TRUE(runUntil([&] { return ended; }));
            EXPECT_FALSE(finished);
            // The error text names the file and is compared exactly.
            EXPECT_EQ(failed ? failed->description.toStdString() : "no failure", "f.bin changed while it was sent");
            EXPECT_EQ(up->isComplete(), std::optional<bool>(false));
            // The root must stay empty: no part of the upload may be stored.
            EXPECT_EQ(h.fake.childNames("root").join(' ').toStdString(), "");
        }
    }
}

// A file on an exFAT disk (through FUSE, as most USB sticks are used) that nothing touches
// is sent whole in slices, though the kernel forgets it between two slices and numbers it
// anew when it loads it again, as it does under memory pressure.
TEST_F(CloudStores, AnUntouchedFileOnAnExfatDiskIsSentWholeThoughItsInodeNumberChanges)
{
    const testsupport::LinklessDisk disk;
    // Skips when no such disk can be mounted here; why() gives the reason.
    if (disk.path().isEmpty())
        GTEST_SKIP() << "no exFAT disk can be mounted: " << disk.why().toStdString();
    // Each drop opens the file anew: the kernel ignores a write past its first byte.
    const auto dropCaches = [] {
        const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
        // Writing "2" asks the kernel to drop cached dentries and inodes; it fails without the
        // needed privilege.
        const bool done = fd >= 0 && ::write(fd, "2", 1) == 1;
        if (fd >= 0)
            ::close(fd);
        return done;
    };
    // The case cannot run when the caches cannot be dropped.
    if (!dropCaches())
        GTEST_SKIP() << "the kernel's caches cannot be dropped here";
    QByteArray data;
    // 5000 bytes of i*13 truncated to a char, so each slice differs from its neighbours.
    for (int i = 0; i < 5000; ++i)
        data.append(char(i * 13));
    const QString file = testsupport::writeFile(disk.path() + "/clip.bin", data);
    // Written through, so that the kernel holds nothing of it it may not drop.
    const int written = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    // fsync on a read-only descriptor still flushes the file's data.
    ASSERT_TRUE(written >= 0 && ::fsync(written) == 0);
    ::close(written);
    const auto inodeOf = [&file] {
        struct stat st {};
        // 0 stands for a failed stat.
        return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    for (auto kind : kAll) {
        SCOPED_TRACE(nameOf(kind));
        smallChunks(1000);
        Harness h(kind);
        auto* up = h.upload(h.store.get());
        const ino_t before = inodeOf();
        bool ended = false;
        fnd::ErrorRef failed;
        // The kernel lets go of the file once no request holds it open (the slice under
        // way ends on the client's own thread), and tells the disk's daemon so on its own
        // time, a lookup that comes first keeping the old number: so forget until the number
        // changes. Once it has, the rest of the upload goes on under the new one.
        const auto forget = [&] {
            testsupport::holdUntil(
                [&] {
                    if (inodeOf() != before)
                        return true;
                    dropCaches();
                    return false;
                },
                30s);
        };
        up->assignUploadBlock_process_fail([&](const QString&) { ended = true; },
                                           [&](float) { forget(); },
                                           [&](const fnd::ErrorRef& e) { failed = e, ended = true; });
        up->uploadFileAync(file);
        ASSERT_TRUE(runUntil([&] { return ended; }, 60s));
        // If the number never changed, the upload never ran under a new inode, so the case would
        // show nothing.
        ASSERT_NE(inodeOf(), before) << "the kernel kept the file: the test shows nothing here";
        EXPECT_EQ(failed ? failed->description.toStdString() : "no failure", "no failure");
        // Complete exactly when no failure was reported.
        EXPECT_EQ(up->isComplete(), std::optional<bool>(!failed));
        const QString id = h.fake.idOf("/clip.bin");
        // The whole content must arrive despite the file being renumbered partway through.
        EXPECT_TRUE(h.fake.dataOf(id) == data) << h.fake.childNames("root").join(' ').toStdString();
    }
}

TEST_F(CloudStores, DownloadsCarryTheTokenInMemoryAndDropItOnAnotherHost)
{
    // Captures stderr for the whole case; it is checked for the token only after every service has
    // run.
    LogCapture log;
    QByteArray data, small("inside the folder");
    // 300000 bytes. The check at the end expects at least two requests with a Range header.
    for (int i = 0; i < 300000; ++i)
        data.append(char(i * 7));
    ui::setAnimationsEnabled(false);
    auto window = std::make_unique<ui::Window>();
    auto* vc = DownloadViewController::initWithTitle("Task");
    window->setRootViewController(ui::NavigationController::initWithRootViewController(vc));
    QList<QVariantMap> posted;
    // Keyed by &posted and removed after the loop. It collects the userInfo of each single-file
    // notice so the notices can be searched for a token.
    fnd::NotificationCenter::defaultCenter().addObserver(&posted, "SINGLE_FILE_EVENT",
                                                         [&](const fnd::Notification& n) { posted << n.userInfo; });
    for (auto kind : kAll) {
        SCOPED_TRACE(nameOf(kind));
        Harness h(kind);
        // Dropbox is sent to the other host here too; Graph always redirects its content.
        h.fake.redirectDownloads = kind == FakeCloud::Kind::Dropbox;
        const QString file = QStringLiteral("clip-%1.bin").arg(nameOf(kind));
        const QString folder = QStringLiteral("Box-%1").arg(nameOf(kind));
        h.fake.addFile("root", file, data);
        h.fake.addFile(h.fake.addFolder("root", folder), "in.bin", small);

        // The store's request: the token in its header only.
        const QVariantMap record = h.record(h.store.get(), file);
        const bool google = kind == FakeCloud::Kind::Google;
        QNetworkRequest request;
        bool made = false;
        // Google's request is built from its download address, the others' from the item's handle.
        h.store->makeDownloadURLRequest_complete(record.value(google ? "downloadurl" : "cloudpath").toString(),
                                                 [&](const QNetworkRequest& r) {
                                                     request = r;
                                                     made = true;
                                                 });
        ASSERT_TRUE(runUntil([&] { return made; }));
        // Graph lists its pre-authenticated address; the request is for the content address.
        if (kind == FakeCloud::Kind::Graph)
            EXPECT_TRUE(record.value("downloadurl").toString().startsWith(h.fake.otherBase() + "/blob/"));
        else
            EXPECT_EQ(request.url().toString(QUrl::FullyEncoded), record.value("downloadurl").toString());
        // Compared in lower case, so the scheme's capitalisation does not matter.
        EXPECT_EQ(request.rawHeader("Authorization").toLower(), "bearer tok-1");

        // The file manager hands a file and a folder to the Task list.
        auto screen = std::make_unique<ui::Window>();
        // The file manager gets its own store built by make, which lists the root.
        auto* fm = FileManagerController::initWithDataSource(h.make(h.rootName()));
        screen->setRootViewController(ui::NavigationController::initWithRootViewController(fm));
        screen->makeKeyAndVisible();
        // Two items: the file and the folder.
        ASSERT_TRUE(runUntil([&] { return fm->items().size() == 2; }));
        const int before = vc->fetchGroup().size();
        posted.clear();
        fm->downloadFile(1);
        fm->downloadFile(0);
        // Both downloads must be added to the Task list, making it two entries longer.
        ASSERT_TRUE(runUntil([&] { return vc->fetchGroup().size() == before + 2; }));
        for (const QVariantMap& info : posted)
            EXPECT_FALSE(QJsonDocument::fromVariant(info).toJson().contains("tok-"));
        const bool finished = runUntil([&] {
            for (int i = before; i < vc->fetchGroup().size(); ++i)
                if (vc->fetchGroup()[i]->state() != DownloadInfo::Finished)
                    return false;
            return true;
        }, 30s);
        EXPECT_TRUE(finished);
        // If the downloads did not finish, the failure is already recorded and the checks on their
        // results are skipped for this kind.
        if (!finished)
            continue;
        // Downloads land in the documents folder, and a downloaded folder keeps its own subfolder.
        EXPECT_EQ(testsupport::readFile(fnd::documentsPath() + "/" + file), data);
        EXPECT_EQ(testsupport::readFile(fnd::documentsPath() + "/" + folder + "/in.bin"), small);
        int ranged = 0;
        for (const auto& r : h.fake.requests()) {
            // Requests to the other host carry no Authorization header; every other request
            // carries the current token.
            if (r.server == "other")
                EXPECT_TRUE(r.authorization.isEmpty()) << r.uri.toStdString();
            else
                EXPECT_EQ(r.authorization.toLower(), "bearer tok-1") << r.uri.toStdString();
            ranged += !r.range.isEmpty();
        }
        EXPECT_GE(ranged, 2);
        // For Dropbox and Graph the content comes from /blob/ on the other host, in more than one
        // request.
        if (kind != FakeCloud::Kind::Google)
            EXPECT_GT(h.fake.count("/blob/"), 1);
    }
    // Removed so that no notice after this case writes into a list that no longer exists.
    fnd::NotificationCenter::defaultCenter().removeObserver(&posted);
    // No token in any console line.
    log.restore();
    EXPECT_FALSE(log.text().contains("tok-"));
    if (HasFailure())
        std::fprintf(stderr, "%s\n", log.text().constData());
}

// A tapped cloud song plays: Drive's address with the account's header from memory, the
// others from their temporary or pre-authenticated links on the other host, which see no
// token. No token appears in any address.
TEST_F(CloudStores, CloudSongsPlayWithoutATokenInTheirAddress)
{
    const QString dir = testsupport::makeTempDir("media");
    // Generates a 1-second 440 Hz AAC tone; the case stops if ffmpeg cannot make it.
    ASSERT_TRUE(testsupport::ffmpeg({"-f", "lavfi", "-i", "sine=f=440:d=1", "-c:a", "aac", "-b:a", "32k",
                                     dir + "/tone.m4a"})
                    .ok());
    const QByteArray song = testsupport::readFile(dir + "/tone.m4a");
    ASSERT_FALSE(song.isEmpty());
    ui::setAnimationsEnabled(false);
    NotificationManager* hub = NotificationManager::sharedIntance();
    for (auto kind : kAll) {
        SCOPED_TRACE(nameOf(kind));
        Harness h(kind);
        const QString name = QStringLiteral("song-%1.m4a").arg(nameOf(kind));
        h.fake.addFile("root", name, song);
        h.fake.addFile("root", "notes.txt", "not media");
        auto screen = std::make_unique<ui::Window>();
        auto* fm = FileManagerController::initWithDataSource(h.make(h.rootName()));
        screen->setRootViewController(ui::NavigationController::initWithRootViewController(fm));
        screen->makeKeyAndVisible();
        ASSERT_TRUE(runUntil([&] { return fm->items().size() == 2; }));
        int row = 0;
        // Finds the song's row; the other row is notes.txt.
        while (row < fm->items().size() && fm->items()[row].toMap().value("name") != name)
            ++row;
        ASSERT_LT(row, fm->items().size());
        // Cleared so that only the requests made for playback are checked.
        h.fake.clearRequests();
        fm->tableView()->tapRowAtIndexPath(ui::IndexPath::forRow_inSection(row, 0));
        QString played;
        // Waits until a player exists, has stopped loading, plays an address of the expected form,
        // and reports ReadyToPlay.
        const bool ready = runUntil([&] {
            VideoPlayerViewController* player = hub->currentVideoController();
            if (!player || !player->player() || player->isLoading())
                return false;
            played = player->playingVideoURL();
            return played.contains(kind == FakeCloud::Kind::Google ? "alt=media" : "/blob/")
                   && player->player()->status() == media::Player::Status::ReadyToPlay;
        }, 30s);
        EXPECT_TRUE(ready) << played.toStdString();
        EXPECT_FALSE(played.contains("tok-"));
        int fetched = 0;
        for (const auto& r : h.fake.requests()) {
            EXPECT_FALSE(r.uri.contains("tok-")) << r.uri.toStdString();
            if (r.server == "other") {
                EXPECT_TRUE(r.authorization.isEmpty()) << r.uri.toStdString();
            }
            // Google's content requests must carry the token in their header, never in the
            // address.
            if (kind == FakeCloud::Kind::Google && r.uri.contains("alt=media")) {
                EXPECT_EQ(r.authorization.toLower(), "bearer tok-1");
                ++fetched;
            }
            if (kind != FakeCloud::Kind::Google && r.server == "other" && r.uri.contains("/blob/"))
                ++fetched;
        }
        EXPECT_GT(fetched, 0);
        // Pauses this player so its playback does not go on while the next service is tested.
        if (auto* player = hub->currentVideoController(); player && player->player())
            player->player()->pause();
    }
}

TEST_F(CloudStores, NoTokenInAnyLogLineRecordOrNotice)
{
    LogCapture log;
    const QString dir = testsupport::makeTempDir("up");
    const QString file = testsupport::writeFile(dir + "/x.bin", QByteArray(3000, 'q'));
    for (auto kind : kAll) {
        smallChunks(1000);
        Harness h(kind);
        h.fake.addFile("root", "a", "x");
        // The token rotates after the first request, and one 429 asks for no wait, so both the
        // refresh path and the throttle path write their log lines.
        h.fake.rotateTokenAfter = 1;
        h.fake.throttleNext = 1;
        h.fake.retryAfterSeconds = 0;
        const Listing l = h.list(h.store.get());
        // The listed records, serialised to JSON, must not contain the token.
        EXPECT_FALSE(QJsonDocument::fromVariant(l.records).toJson().contains("tok-"));
        fnd::ErrorRef failed;
        bool ended = false;
        auto* up = h.upload(h.store.get());
        up->assignUploadBlock_process_fail([&](const QString&) { ended = true; }, nullptr,
                                           [&](const fnd::ErrorRef& e) { failed = e, ended = true; });
        up->uploadFileAync(file);
        // The upload only has to end; its log lines are what this case checks.
        ASSERT_TRUE(runUntil([&] { return ended; }));
        // A rejected token with a refused refresh: the error text names no token.
        Harness x(kind);
        x.auth.token = "tok-stale";
        x.auth.refuseRefresh = true;
        const Listing refused = x.list(x.store.get());
        ASSERT_TRUE(refused.error);
        EXPECT_FALSE(refused.error->description.contains("tok-"));
        // Checks the requests of the first fake, h, for a token in any address.
        for (const auto& r : h.fake.requests())
            EXPECT_FALSE(r.uri.contains("tok-"));
    }
    log.restore();
    const QByteArray text = log.text();
    EXPECT_FALSE(text.contains("tok-")) << text.toStdString();
    // The throttle must have been logged, which shows the capture did record the store's lines.
    EXPECT_TRUE(text.contains("asks to wait"));
}

TEST(CloudNames, ServiceTitlesBecomeOneSafeLocalName)
{
    // Slash and backslash become underscores; "." and ".." turn each dot into an underscore; empty
    // or blank names become "untitled"; a NUL becomes an underscore; a leading dot is kept.
    const std::pair<QString, QString> cases[] = {
        {"a/b.txt", "a_b.txt"}, {"..", "__"}, {".", "_"}, {"", "untitled"}, {"  ", "untitled"},
        {"back\\slash", "back_slash"}, {QString("nul") + QChar(0) + "x", "nul_x"}, {"fine.mp4", "fine.mp4"},
        {".hidden", ".hidden"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(fnd::safeLocalName(in), out) << in.toStdString();
        // Each output must also pass fnd::isSafeName.
        EXPECT_TRUE(fnd::isSafeName(fnd::safeLocalName(in)));
    }
}
