/*
 * A fake cloud data source for tests that keeps every listing and failure switch in a
 * FakeCloudState shared by pointer, so a test and all duplicated sources see the same folders and
 * call log. The static addFile and addFolder fill the state with records keyed by the folder
 * handle. Listings and change operations append a call string to the log. They then either finish
 * on the main queue or, when the matching defer flag is set, park their completion in the state
 * for the test to run later. A change fails only when its name is in failingNames.
 */
#include "tests/files/FakeCloudDataSource.h"

#include "platform/foundation/Queues.h"

#include <QUrl>
#include <QUrlQuery>

// Root and current directory both start at root, so the first listing is of the root folder.
FakeCloudDataSource::FakeCloudDataSource(std::shared_ptr<FakeCloudState> state, const QString& root)
    : state_(std::move(state))
{
    setRoot(root);
    setCurrDir(root);
}

QVariantMap FakeCloudDataSource::addFile(FakeCloudState& s, const QString& folder, const QString& name,
                                         const QString& handle, qint64 size)
{
    // Dates are fixed and the download URL is built from the handle, so tests can predict both.
    QVariantMap r{{FileRecord::name, name},
                  {FileRecord::cloudpath, handle},
                  {FileRecord::isdir, false},
                  {FileRecord::size, size},
                  {FileRecord::createdate, QStringLiteral("2016-03-01 10:00")},
                  {FileRecord::cloudtype, s.cloudtype},
                  {FileRecord::downloadurl, QStringLiteral("https://content.example/") + handle}};
    // Records are appended, so a folder lists in the order the test added them.
    s.folders[folder].append(r);
    return r;
}

QVariantMap FakeCloudDataSource::addFolder(FakeCloudState& s, const QString& folder, const QString& name,
                                           const QString& handle)
{
    QVariantMap r{{FileRecord::name, name},     {FileRecord::cloudpath, handle},   {FileRecord::isdir, true},
                  {FileRecord::size, 0},        {FileRecord::createdate, QString()}, {FileRecord::cloudtype, s.cloudtype}};
    s.folders[folder].append(r);
    // The new folder's own handle gets an entry with no records, so listing it yields an empty
    // folder.
    s.folders[handle];
    return r;
}

std::unique_ptr<AbstractFileDataSource> FakeCloudDataSource::duplicateDataSource() const
{
    // The copy shares state_, so its calls and listings land in the same log. Only the
    // load-only-dir flag carries over; the current directory starts again at root.
    auto d = std::make_unique<FakeCloudDataSource>(state_, root());
    d->setIsLoadOnlyDir(isLoadOnlyDir());
    return d;
}

void FakeCloudDataSource::doListFile(ListCompletion complete)
{
    const QString dir = currDir();
    state_->calls << QStringLiteral("list ") + dir;
    QVariantList out;
    fnd::ErrorRef err;
    if (state_->listingFails) {
        // With listingFails set, the listing returns no records and a 401 error.
        err = fnd::makeError(QStringLiteral("fake cloud"), 401, QStringLiteral("not signed in"));
    } else {
        // With isLoadOnlyDir set, files are dropped and only folder records pass.
        for (const QVariant& v : state_->folders.value(dir))
            if (!isLoadOnlyDir() || v.toMap().value(FileRecord::isdir).toBool())
                out << v;
    }
    if (state_->deferListings) {
        // The list and error are captured now, so changes to the state before the test runs the
        // parked completion do not alter its result.
        state_->deferredListings << [complete, out, err] { complete(out, err); };
        return;
    }
    fnd::mainAsync([complete, out, err] { complete(out, err); });
}

void FakeCloudDataSource::navigateToPath_complete(const QString&, ListCompletion complete)
{
    // The path is ignored and no call is logged; the completion gets an empty list and a null
    // error.
    fnd::mainAsync([complete] { complete({}, {}); });
}

void FakeCloudDataSource::finish(const QString& call, const QString& name, Done complete)
{
    state_->calls << call;
    fnd::ErrorRef err;
    // Failure is looked up by the item's name, not its path, so one entry in failingNames fails
    // every operation on that name.
    if (state_->failingNames.contains(name)) {
        auto e = std::make_shared<fnd::Error>(fnd::Error{QStringLiteral("fake cloud"), 500, QStringLiteral("refused ") + name});
        err = e;
    }
    // With deferChanges set, the completion waits in the state's deferred queue until the test
    // runs it.
    if (state_->deferChanges) {
        state_->deferred << [complete, err] { complete(err); };
        return;
    }
    fnd::mainAsync([complete, err] { complete(err); });
}

void FakeCloudDataSource::makePath_complete(const QString& name, Done complete)
{
    finish(QStringLiteral("mkdir ") + name, name, std::move(complete));
}

void FakeCloudDataSource::renamePath_toNewName_complete(const QString& path, const QString& name, Done complete)
{
    finish(QStringLiteral("rename %1 -> %2").arg(path, name), name, std::move(complete));
}

// Each item operation logs "<word> <cloudpath> -> <toPath>" and passes the record's name to
// finish() for the failure lookup.
#define FAKE_ITEM_OP(fn, word)                                                                                  \
    void FakeCloudDataSource::fn(const FileItem& item, const QString& toPath, Done complete)                   \
    {                                                                                                           \
        finish(QStringLiteral(word " %1 -> %2").arg(item.cloudpath(), toPath),                                  \
               item.record.value(FileRecord::name).toString(), std::move(complete));                            \
    }
FAKE_ITEM_OP(duplicateFile_toPath_complete, "duplicate")
FAKE_ITEM_OP(duplicateFolder_toPath_complete, "duplicateFolder")
FAKE_ITEM_OP(copyFile_toPath_complete, "copy")
FAKE_ITEM_OP(copyFolder_toPath_complete, "copyFolder")
FAKE_ITEM_OP(moveFile_toPath_complete, "move")
FAKE_ITEM_OP(moveFolder_toPath_complete, "moveFolder")
#undef FAKE_ITEM_OP

void FakeCloudDataSource::removeFile_complete(const FileItem& item, Done complete)
{
    finish(QStringLiteral("remove ") + item.cloudpath(), item.record.value(FileRecord::name).toString(),
           std::move(complete));
}

void FakeCloudDataSource::removeFolder_complete(const FileItem& item, Done complete)
{
    finish(QStringLiteral("removeFolder ") + item.cloudpath(), item.record.value(FileRecord::name).toString(),
           std::move(complete));
}

// The path becomes the p query item and is fully encoded, so a space turns into %20.
QString FakeCloudDataSource::requestUrlFor(const QString& pathOrUrl)
{
    QUrl u(QStringLiteral("https://api.example/download"));
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("p"), pathOrUrl);
    u.setQuery(q);
    return u.toString(QUrl::FullyEncoded);
}

void FakeCloudDataSource::makeDownloadURLRequest_complete(const QString& pathOrUrl,
                                                          std::function<void(const QNetworkRequest&)> complete)
{
    // The requested path is logged before the request is built, so tests can check which files
    // were asked for.
    state_->requestedDownloads << pathOrUrl;
    QNetworkRequest req{QUrl(requestUrlFor(pathOrUrl))};
    fnd::mainAsync([complete, req] { complete(req); });
}
