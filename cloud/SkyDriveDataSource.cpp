/*
 * Lists and changes the items of one cloud drive through a REST client. Each item is addressed by
 * its id, and the root by a fixed path. Most operations store their completion in one shared
 * handler, doFilecompleteHandler_ or doListFilecompleteHandler_, and route the reply through
 * operationSucceeded or operationFailed, keyed by a userState string; a newer call therefore
 * replaces the handler of an older call still in flight. Listing follows next-page links, copying
 * polls a monitor address, and uploading uses either a single PUT or slices sent through an upload
 * session. Every callback holds a weak_ptr to life_ and returns at once when the data source is
 * gone.
 */
#include "cloud/SkyDriveDataSource.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Queues.h"
#include "platform/net/DownloadCredentials.h"

#include <QFileInfo>
#include <QJsonArray>

using cloud::RestReply;

namespace {

// The root under this older name counts as the drive root in both itemPath and parentReference.
const QString kDefaultRoot = QStringLiteral("me/skydrive");
// The error domain for failures that the service itself reports, used by clientError.
const QString kClientDomain = QStringLiteral("graph.microsoft.com");
// These userState keys select the listing and upload branches; every other operation passes its
// own name or none, and all of those take the generic branch.
const QString kList = QStringLiteral("load-folder-content");
const QString kUpload = QStringLiteral("upload");
// Used as both the domain and the message of an unsupported-operation error.
const QString kUnsupported = QStringLiteral("OneDrive does not supports!");

// Encodes every character outside the unreserved set, so an id or file name containing '/', ':' or
// spaces stays a single path segment.
QString enc(const QString& s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); }

// The client's error: the service's code and status, its message as the readable text.
fnd::ErrorRef clientError(const RestReply& r)
{
    // A transport error takes precedence; otherwise the HTTP status becomes the code, so a 409
    // reply gives code 409 in this domain, carrying the service's message.
    if (r.error)
        return r.error;
    return fnd::makeError(kClientDomain, int(r.status), cloud::serviceMessage(r));
}

} // namespace

// The delay between copy-monitor polls after the first one, which goes out at once. It is shared
// by every instance and, not being const, can be changed at run time.
int SkyDriveDataSource::copyPollMs = 1000;

SkyDriveDataSource::SkyDriveDataSource(const QString& root, bool onlyDir, cloud::Authorizer* authorizer)
    : auth_(authorizer), client_(std::make_unique<cloud::RestClient>(authorizer))
{
    setRoot(root);
    setCurrDir(root);
    setIsLoadOnlyDir(onlyDir);
}

SkyDriveDataSource::~SkyDriveDataSource() = default;

std::unique_ptr<SkyDriveDataSource> SkyDriveDataSource::initWithRoot_withOnlyDir(const QString& root, bool onlyDir,
                                                                                 cloud::Authorizer* authorizer)
{
    return std::unique_ptr<SkyDriveDataSource>(new SkyDriveDataSource(root, onlyDir, authorizer));
}

std::unique_ptr<AbstractFileDataSource> SkyDriveDataSource::duplicateDataSource() const
{
    // A duplicate keeps the root, the folders-only flag and the authorizer, but starts at the
    // root; callers set currDir themselves, as startUpload does.
    return initWithRoot_withOnlyDir(root(), isLoadOnlyDir(), auth_);
}

QString SkyDriveDataSource::itemPath(const QString& item) const
{
    // The root, the older root name and an empty id all map to the drive root. So itemPath("")
    // gives /me/drive/root, while itemPath("A!1") gives /me/drive/items/A%211.
    if (item == root() || item == kDefaultRoot || item.isEmpty())
        return QStringLiteral("/me/drive/root");
    return QStringLiteral("/me/drive/items/") + enc(item);
}

QUrl SkyDriveDataSource::api(const QString& path) const
{
    // Without an authorizer, an empty base URL is passed along with the path.
    return cloud::endpoint(auth_ ? auth_->endpoints().apiUrl : QUrl(), path);
}

QJsonObject SkyDriveDataSource::parentReference(const QString& folder) const
{
    // A move or copy into the root names it by path; any other target folder is named by its id.
    if (folder == root() || folder == kDefaultRoot)
        return {{QStringLiteral("path"), QStringLiteral("/drive/root:")}};
    return {{QStringLiteral("id"), folder}};
}

QString SkyDriveDataSource::contentAddressFor(const QString& item) const
{
    // FullyEncoded keeps the id's percent escapes intact in the text that is returned.
    return api(itemPath(item) + QStringLiteral("/content")).toString(QUrl::FullyEncoded);
}

void SkyDriveDataSource::send(const QString& userState, net::HttpClientRequest request, bool authorize)
{
    // The weak_ptr expires together with life_, so a reply that arrives after this object is gone
    // returns without touching it.
    std::weak_ptr<bool> life = life_;
    client_->send(
        std::move(request),
        [this, life, userState](const RestReply& r) {
            if (life.expired())
                return;
            if (r.ok())
                operationSucceeded(userState, r);
            else
                operationFailed(userState, r);
        },
        authorize);
}

// ---------------------------------------------------------------- answers

void SkyDriveDataSource::operationSucceeded(const QString& userState, const RestReply& reply)
{
    (void)reply;
    // A successful upload goes only to the upload callbacks; any other state completes the shared
    // handler with no error.
    if (userState == kUpload) {
        uploadSucceeded();
        return;
    }
    if (doFilecompleteHandler_)
        doFilecompleteHandler_(nullptr);
}

void SkyDriveDataSource::operationFailed(const QString& userState, const RestReply& reply)
{
    if (userState == kUpload) {
        uploadFailed(clientError(reply));
        return;
    }
    if (userState == kList) {
        // Always this domain and code; the service's own words stay readable.
        const QString message = reply.error ? reply.error->description : cloud::serviceMessage(reply);
        // A listing failure always gives an empty list, so records from pages already read are
        // dropped.
        if (doListFilecompleteHandler_)
            doListFilecompleteHandler_(QVariantList(), fnd::makeError(QStringLiteral("onedrive error"), 400, message));
        return;
    }
    // Every other failure, including a rename with its empty userState, reports clientError to the
    // shared handler.
    if (doFilecompleteHandler_)
        doFilecompleteHandler_(clientError(reply));
}

// ---------------------------------------------------------------- listing

QVariantMap SkyDriveDataSource::recordOf(const QJsonObject& item) const
{
    // Folders, and albums (bundles), list as folders.
    const bool dir = item.contains(QStringLiteral("folder")) || item.contains(QStringLiteral("bundle"));
    // The id, not a path, becomes cloudpath, so later calls address the item through itemPath by
    // id.
    const QString id = item.value(QStringLiteral("id")).toString();
    QVariantMap r;
    r.insert(FileRecord::name, item.value(QStringLiteral("name")).toString());
    r.insert(FileRecord::isdir, dir);
    r.insert(FileRecord::cloudpath, id);
    r.insert(FileRecord::size, item.value(QStringLiteral("size")).toDouble());
    r.insert(FileRecord::createdate,
             cloud::serviceDateText(item.value(QStringLiteral("lastModifiedDateTime")).toString()));
    r.insert(FileRecord::cloudtype, FileRecord::typeOneDrive);
    // The service's pre-authenticated address downloads (and plays) alone; without one the
    // content address needs the account's header, which only a download carries.
    const QString link = cloud::webLink(item.value(QStringLiteral("@microsoft.graph.downloadUrl")).toString());
    // Folders get no download address.
    if (!dir)
        r.insert(FileRecord::downloadurl, link.isEmpty() ? contentAddressFor(id) : link);
    return r;
}

void SkyDriveDataSource::doListFile(ListCompletion complete)
{
    doListFilecompleteHandler_ = std::move(complete);
    // Each page asks for up to 1000 children. All pages add to one shared list, which the
    // completion receives only after the last page.
    listPage(api(itemPath(currDir()) + QStringLiteral("/children?$top=1000")), std::make_shared<QVariantList>());
}

void SkyDriveDataSource::listPage(const QUrl& url, std::shared_ptr<QVariantList> records)
{
    std::weak_ptr<bool> life = life_;
    client_->send(cloud::jsonRequest("GET", url, {}, false), [this, life, records](const RestReply& r) {
        if (life.expired())
            return;
        // Any failed page ends the whole listing through the listing failure path.
        if (!r.ok()) {
            operationFailed(kList, r);
            return;
        }
        const QJsonObject answer = r.json();
        const bool onlyDir = isLoadOnlyDir();
        for (const QJsonValue& v : answer.value(QStringLiteral("value")).toArray()) {
            const QVariantMap rec = recordOf(v.toObject());
            // With folders-only loading, files are skipped page by page, so a page may add nothing
            // at all.
            if (onlyDir && !rec.value(FileRecord::isdir).toBool())
                continue;
            records->append(rec);
        }
        const QString next = answer.value(QStringLiteral("@odata.nextLink")).toString();
        if (!next.isEmpty()) {
            const QUrl nextUrl(next);
            // The token goes only to the service's own address.
            if (!net::DownloadCredentials::sameOrigin(api(QString()), nextUrl)) {
                // The refusal is built like a service answer, so it takes the same path, domain
                // and code as every other listing failure.
                RestReply bad;
                bad.status = 400;
                bad.body = R"({"error":{"message":"The next page is on another host"}})";
                operationFailed(kList, bad);
                return;
            }
            // The next page is requested from inside the reply callback, so each page starts only
            // after the previous one has answered.
            listPage(nextUrl, records);
            return;
        }
        // Sorting runs once, over the records of all pages together.
        cloud::sortRecords(*records);
        if (doListFilecompleteHandler_)
            doListFilecompleteHandler_(*records, nullptr);
    });
}

void SkyDriveDataSource::navigateToPath_complete(const QString&, ListCompletion) {}

// ---------------------------------------------------------------- file operations

void SkyDriveDataSource::makePath_complete(const QString& name, Done complete)
{
    // The folder is created in the current directory; conflictBehavior fail makes an existing name
    // fail the request instead of choosing another name.
    doFilecompleteHandler_ = std::move(complete);
    send(QStringLiteral("createfolder"),
         cloud::jsonRequest("POST", api(itemPath(currDir()) + QStringLiteral("/children")),
                            {{QStringLiteral("name"), name},
                             {QStringLiteral("folder"), QJsonObject()},
                             {QStringLiteral("@microsoft.graph.conflictBehavior"), QStringLiteral("fail")}}));
}

void SkyDriveDataSource::renamePath_toNewName_complete(const QString& path, const QString& name, Done complete)
{
    doFilecompleteHandler_ = std::move(complete);
    // With an empty userState, both success and failure take the generic branches.
    send(QString(), cloud::jsonRequest("PATCH", api(itemPath(path)), {{QStringLiteral("name"), name}}));
}

void SkyDriveDataSource::moveFolder_toPath_complete(const FileItem& item, const QString& toPath, Done complete)
{
    doFilecompleteHandler_ = std::move(complete);
    // A move changes only parentReference, and folders and files take this same request.
    send(QStringLiteral("movefile"), cloud::jsonRequest("PATCH", api(itemPath(item.cloudpath())),
                                                        {{QStringLiteral("parentReference"), parentReference(toPath)}}));
}

void SkyDriveDataSource::moveFile_toPath_complete(const FileItem& item, const QString& toPath, Done complete)
{
    // The wrapper is never empty, so the shared handler is always found, and it calls complete
    // only when one was given.
    moveFolder_toPath_complete(item, toPath, [complete](fnd::ErrorRef e) {
        if (complete)
            complete(e);
    });
}

void SkyDriveDataSource::copyFolder_toPath_complete(const FileItem& item, const QString& toPath, Done complete)
{
    doFilecompleteHandler_ = std::move(complete);
    std::weak_ptr<bool> life = life_;
    // The service accepts the copy at once (202) and tells where to follow it.
    client_->send(cloud::jsonRequest("POST", api(itemPath(item.cloudpath()) + QStringLiteral("/copy")),
                                     {{QStringLiteral("parentReference"), parentReference(toPath)}}),
                  [this, life](const RestReply& r) {
                      if (life.expired())
                          return;
                      if (!r.ok()) {
                          operationFailed(QStringLiteral("copyfile"), r);
                          return;
                      }
                      // The Location is resolved against the reply's own URL, so a relative
                      // monitor address works as well.
                      const QByteArray location = r.hop.value("Location");
                      if (r.status == 202 && !location.isEmpty()) {
                          pollCopy(QUrl(r.hop.url).resolved(QUrl::fromEncoded(location)), 0);
                          return;
                      }
                      // Any success without a 202 and a Location counts as an already finished
                      // copy.
                      operationSucceeded(QStringLiteral("copyfile"), r);
                  });
}

void SkyDriveDataSource::pollCopy(const QUrl& monitor, int polls)
{
    std::weak_ptr<bool> life = life_;
    // The first poll goes out at once; each later one waits copyPollMs.
    fnd::mainAfter(polls == 0 ? 0 : copyPollMs, [this, life, monitor, polls] {
        if (life.expired())
            return;
        net::HttpClientRequest req = cloud::jsonRequest("GET", monitor, {}, false);
        req.followRedirects = false;   // 303: done, pointing at the new item
        // The monitor address carries its own permission: no token goes there.
        client_->send(
            std::move(req),
            [this, life, monitor, polls](const RestReply& r) {
                if (life.expired())
                    return;
                // Either a 303 or a reported status of completed ends the copy successfully.
                const QString status = r.json().value(QStringLiteral("status")).toString();
                if (!r.error && (r.status == 303 || status == QLatin1String("completed"))) {
                    operationSucceeded(QStringLiteral("copyfile"), r);
                    return;
                }
                // The polls > 600 cap bounds the wait: with copyPollMs at 1000, the copy gives up
                // after about ten minutes.
                if (r.error || status == QLatin1String("failed") || r.status >= 400 || polls > 600) {
                    RestReply failed = r;
                    // A failure whose HTTP status is not an error is reported as 500. For example,
                    // a 202 carrying status failed, or the poll cap, gives code 500.
                    if (!r.error && r.status < 400)
                        failed.status = 500;
                    operationFailed(QStringLiteral("copyfile"), failed);
                    return;
                }
                pollCopy(monitor, polls + 1);
            },
            false);
    });
}

void SkyDriveDataSource::copyFile_toPath_complete(const FileItem& item, const QString& toPath, Done complete)
{
    copyFolder_toPath_complete(item, toPath, [complete](fnd::ErrorRef e) {
        if (complete)
            complete(e);
    });
}

void SkyDriveDataSource::duplicateFile_toPath_complete(const FileItem&, const QString&, Done complete)
{
    // Duplication is refused on the main queue, so the completion never runs inside the call.
    fnd::mainAsync([complete] {
        if (complete)
            complete(fnd::makeError(kUnsupported, -1, kUnsupported));
    });
}

void SkyDriveDataSource::duplicateFolder_toPath_complete(const FileItem& item, const QString& toPath, Done complete)
{
    duplicateFile_toPath_complete(item, toPath, std::move(complete));
}

void SkyDriveDataSource::removeFolder_complete(const FileItem& item, Done complete)
{
    doFilecompleteHandler_ = std::move(complete);
    // A DELETE with no body; folders and files share this request.
    send(QStringLiteral("deletefile"), cloud::jsonRequest("DELETE", api(itemPath(item.cloudpath())), {}, false));
}

void SkyDriveDataSource::removeFile_complete(const FileItem& item, Done complete)
{
    removeFolder_complete(item, [complete](fnd::ErrorRef e) {
        if (complete)
            complete(e);
    });
}

// ---------------------------------------------------------------- download and the rest

void SkyDriveDataSource::makeDownloadURLRequest_complete(const QString& path,
                                                         std::function<void(const QNetworkRequest&)> complete)
{
    // The content address already carries enc's escapes, and StrictMode parses them as they stand.
    QNetworkRequest request{QUrl(contentAddressFor(path), QUrl::StrictMode)};
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(30000);
    std::weak_ptr<bool> life = life_;
    // Without an authorizer, the request is handed back without any token, still on the main
    // queue.
    if (!auth_) {
        fnd::mainAsync([complete, request] { complete(request); });
        return;
    }
    auth_->accessToken([life, complete, request, auth = auth_](const QString& token, const fnd::ErrorRef& error) mutable {
        if (life.expired())
            return;
        // A failed or empty token leaves the header off, but the request is handed back all the
        // same.
        if (!error && !token.isEmpty())
            request.setRawHeader("Authorization", "bearer " + token.toUtf8());
        cloud::offerDownloadRenewal(auth, request, token, "bearer");
        complete(request);
    });
}

void SkyDriveDataSource::makeStreamableUrl_complete(const QString&, std::function<void(const QString&)>)
{
    fnd::log(QStringLiteral("makeStreamableUrl not implemented"));
}

void SkyDriveDataSource::makeFile_withContent_complete(const QString&, const QString&, Done)
{
    fnd::log(QStringLiteral("Make File not implemented"));
}

// ---------------------------------------------------------------- upload

void SkyDriveDataSource::uploadFileAync(const QString& localPath)
{
    const QFileInfo info(localPath);
    beginUpload(localPath, info.size());
    // Each upload gets a fresh client, so cancelUploadFile cancels only this upload's requests.
    operUpload_ = std::make_unique<cloud::RestClient>(auth_);
    uploadSession_ = QUrl();
    // Each upload gets a run number; callbacks from an earlier run, or from a cancelled one
    // (cancelling bumps uploadRun_), are dropped.
    const int run = ++uploadRun_;
    std::weak_ptr<bool> life = life_;
    // A missing or non-regular file fails on the main queue, so failBlock_ never runs inside the
    // call.
    if (!info.isFile()) {
        auto e = fnd::posixError(ENOENT, localPath);
        fnd::mainAsync([this, life, e] {
            if (!life.expired())
                uploadFailed(e);
        });
        return;
    }
    // An existing file of that name is never replaced: the service picks a free name.
    const QString target = itemPath(currDir()) + QStringLiteral(":/") + enc(info.fileName()) + QStringLiteral(":");
    // A file of up to one chunk goes in a single authorised PUT; a larger one first opens an
    // upload session.
    if (info.size() <= cloud::UploadChunking::oneDrive) {
        net::HttpClientRequest req;
        req.method = "PUT";
        req.url = api(target + QStringLiteral("/content?@microsoft.graph.conflictBehavior=rename"));
        req.uploadPath = localPath;
        req.uploadVersion = uploadVersion();
        req.headers.append(net::HeaderList::value_type("Content-Type", "application/octet-stream"));
        req.headers.append(net::HeaderList::value_type("Expect", ""));
        const qint64 size = info.size();
        operUpload_->send(
            std::move(req),
            [this, life, run](const RestReply& r) {
                if (life.expired() || run != uploadRun_)
                    return;
                if (r.ok())
                    operationSucceeded(kUpload, r);
                else
                    operationFailed(kUpload, r);
            },
            true,
            [this, life, run, size](qint64 sent) {
                if (!life.expired() && run == uploadRun_ && progressBlock_)
                    progressBlock_(size > 0 ? float(double(sent) / double(size)) : 0.0f);
            });
        return;
    }
    const QJsonObject item{{QStringLiteral("@microsoft.graph.conflictBehavior"), QStringLiteral("rename")}};
    operUpload_->send(cloud::jsonRequest("POST", api(target + QStringLiteral("/createUploadSession")),
                                         {{QStringLiteral("item"), item}}),
                      [this, life, run](const RestReply& r) {
                          if (life.expired() || run != uploadRun_)
                              return;
                          const QUrl session(r.json().value(QStringLiteral("uploadUrl")).toString());
                          // A failed answer, or one without a usable uploadUrl, ends the upload
                          // with the service's error.
                          if (!r.ok() || !session.isValid() || session.isEmpty()) {
                              operationFailed(kUpload, r);
                              return;
                          }
                          uploadSession_ = session;
                          // The cursor starts fresh for each session and checks every advance it
                          // is given.
                          uploadCursor_ = cloud::UploadCursor();
                          uploadSlice(session, 0);
                      });
}

void SkyDriveDataSource::uploadSlice(const QUrl& session, qint64 offset)
{
    const qint64 size = totalBytesUpload();
    // Each slice is one chunk or the rest of the file; the max(1, ...) keeps a zero chunk setting
    // from giving empty slices. With a 100-byte chunk and a 250-byte file, the slices are 0-99,
    // 100-199 and 200-249.
    const qint64 length = std::min(std::max<qint64>(1, cloud::UploadChunking::oneDrive), size - offset);
    net::HttpClientRequest req;
    req.method = "PUT";
    req.url = session;
    req.uploadPath = localDirUpload();
    req.uploadOffset = offset;
    req.uploadLength = length;
    req.uploadVersion = uploadVersion();
    // The last slice of that example is sent as "bytes 200-249/250".
    req.headers.append(net::HeaderList::value_type("Content-Range", QStringLiteral("bytes %1-%2/%3").arg(offset).arg(offset + length - 1).arg(size).toLatin1()));
    req.headers.append(net::HeaderList::value_type("Expect", ""));
    std::weak_ptr<bool> life = life_;
    const int run = uploadRun_;
    // The session address carries its own permission: no token goes there.
    operUpload_->send(
        std::move(req),
        [this, life, run, session, offset, length, size](const RestReply& r) {
            if (life.expired() || run != uploadRun_)
                return;
            if (!r.ok()) {
                operationFailed(kUpload, r);
                return;
            }
            if (r.status == 202) {
                // The service names the first byte it still wants; a 202 that names none took the slice.
                qint64 next = offset + length;
                const QJsonArray ranges = r.json().value(QStringLiteral("nextExpectedRanges")).toArray();
                if (!ranges.isEmpty()) {
                    bool ok = false;
                    // The first range's start is taken, so "300-" gives 300, and a start that is
                    // not a number gives -1.
                    next = ranges.first().toString().section(QLatin1Char('-'), 0, 0).toLongLong(&ok);
                    if (!ok)
                        next = -1;
                }
                // Wanting a byte past the last is no way to go on.
                if (fnd::ErrorRef e = uploadCursor_.advance(offset, next >= size ? -1 : next, size)) {
                    uploadFailed(e);
                    return;
                }
                if (progressBlock_)
                    progressBlock_(size > 0 ? float(double(next) / double(size)) : 0.0f);
                if (run == uploadRun_)   // not cancelled from the progress callback
                    uploadSlice(session, next);
                return;
            }
            // Any ok answer other than 202 means that this slice completed the file.
            operationSucceeded(kUpload, r);
        },
        false,
        [this, life, run, offset, size](qint64 sent) {
            if (!life.expired() && run == uploadRun_ && progressBlock_)
                progressBlock_(size > 0 ? float(double(offset + sent) / double(size)) : 0.0f);
        });
}

void SkyDriveDataSource::uploadSucceeded()
{
    const QString name = QFileInfo(localDirUpload()).fileName();
    // The session is cleared so that a later cancel sends no DELETE for an upload that has
    // finished.
    uploadSession_ = QUrl();
    cloud::noticeUploadFinished(name);
    setIsComplete(true);
    if (finishBlock_)
        finishBlock_(name);
    fnd::log(QStringLiteral("liveUploadOperationSucceeded:%1").arg(name));
}

void SkyDriveDataSource::uploadFailed(const fnd::ErrorRef& error)
{
    uploadSession_ = QUrl();
    cloud::noticeUploadFailed(error);
    setIsComplete(false);
    if (failBlock_)
        failBlock_(error);
}

void SkyDriveDataSource::cancelUploadFile()
{
    if (!operUpload_)
        return;
    // The run number is bumped first, so any reply or progress still pending for this upload
    // returns without acting, and cancelling calls neither finishBlock_ nor failBlock_.
    ++uploadRun_;
    operUpload_->cancelAll();
    if (uploadSession_.isValid() && !uploadSession_.isEmpty()) {
        // The service forgets the slices sent so far.
        net::HttpClientRequest req;
        req.method = "DELETE";
        req.url = uploadSession_;
        // The DELETE goes out on the shared client with no completion, so its answer is ignored.
        net::HttpClient::shared().start(std::move(req), {});
        uploadSession_ = QUrl();
    }
}
