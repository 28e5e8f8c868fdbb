/*
 * Speaks to the Google Drive REST API, where a record's cloudpath and the current folder are file
 * ids, not paths. Listing asks for one page of the current folder's children at a time and follows
 * page tokens into one shared list, which is sorted once at the end. File operations build JSON
 * requests and turn each reply into an error through googleError. An upload first opens a
 * resumable session on uploadTicket_ and then sends the file in slices, following 308 answers.
 * Every reply is guarded twice: life_ drops answers that arrive after destruction, and uploadRun_
 * drops answers from an upload that has been replaced or cancelled.
 */
#include "cloud/GoogleFileDataSource.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Queues.h"
#include "platform/net/DownloadCredentials.h"

#include <QFileInfo>
#include <QJsonArray>

using cloud::RestReply;

namespace {

// Only this exact type marks a record as a folder; makePath_complete also sends it to create
// folders.
const QString kFolderType = QStringLiteral("application/vnd.google-apps.folder");
const QString kDocumentType = QStringLiteral("application/vnd.google-apps.document");
// Types with this prefix are the service's native kinds, which get no alt=media download address
// in recordOf.
const QString kAppsPrefix = QStringLiteral("application/vnd.google-apps.");
// Limits the answer to these fields; nextPageToken is what drives the paging in listPage.
const QString kFields = QStringLiteral("nextPageToken,files(id,name,mimeType,size,createdTime)");

// Percent-encodes every character except the unreserved ones, so a '/', '?', '&' or quote inside
// an id or page token cannot break the path or the query.
QString enc(const QString& s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); }

// An identifier inside the search text's quotes.
QString quoted(const QString& id)
{
    // Backslashes are escaped before quotes so that the backslash added in front of a quote is not
    // doubled again: a\b'c becomes a\\b\'c.
    QString s = id;
    s.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    s.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return s;
}

} // namespace

namespace cloud {

// A transport error is returned as it stands; otherwise the code comes from the body's error.code,
// falling back to the HTTP status.
fnd::ErrorRef googleError(const RestReply& r)
{
    if (r.error)
        return r.error;
    const QJsonObject e = r.json().value(QStringLiteral("error")).toObject();
    // For example, a body of {"error":{"code":403}} gives 403, and a 500 reply without that field
    // gives 500; with no service message the text becomes "The service answered 500".
    const int code = e.contains(QStringLiteral("code")) ? e.value(QStringLiteral("code")).toInt() : int(r.status);
    const QString message = serviceMessage(r);
    return fnd::makeError(QStringLiteral("com.google.GTLJSONRPCErrorDomain"), code,
                          message.isEmpty() ? QStringLiteral("The service answered %1").arg(r.status) : message);
}

} // namespace cloud

// Two clients share the authorizer: rest_ serves listing and file operations, and uploadTicket_
// serves uploads, so cancelUploadFile's cancelAll reaches only upload requests.
GoogleFileDataSource::GoogleFileDataSource(const QString& root, bool onlyDir, cloud::Authorizer* authorizer)
    : auth_(authorizer), rest_(std::make_unique<cloud::RestClient>(authorizer)),
      uploadTicket_(std::make_unique<cloud::RestClient>(authorizer))
{
    // The root is also the first current folder.
    setRoot(root);
    setCurrDir(root);
    setIsLoadOnlyDir(onlyDir);
}

GoogleFileDataSource::~GoogleFileDataSource() = default;

std::unique_ptr<GoogleFileDataSource> GoogleFileDataSource::initWithRoot_withOnlyDir(const QString& root, bool onlyDir,
                                                                                     cloud::Authorizer* authorizer)
{
    return std::unique_ptr<GoogleFileDataSource>(new GoogleFileDataSource(root, onlyDir, authorizer));
}

std::unique_ptr<AbstractFileDataSource> GoogleFileDataSource::duplicateDataSource() const
{
    // The copy shares the authorizer pointer but starts again at the root, not at this source's
    // current folder.
    return initWithRoot_withOnlyDir(root(), isLoadOnlyDir(), auth_);
}

QUrl GoogleFileDataSource::api(const QString& path) const
{
    return cloud::endpoint(auth_ ? auth_->endpoints().apiUrl : QUrl(), path);
}

void GoogleFileDataSource::send(net::HttpClientRequest request, std::function<void(const RestReply&)> done)
{
    // Once this object is destroyed, life_ is freed and the weak pointer expires, so the reply is
    // dropped and done, along with any completion it would call, never runs.
    std::weak_ptr<bool> life = life_;
    rest_->send(std::move(request), [life, done](const RestReply& r) {
        if (!life.expired())
            done(r);
    });
}

void GoogleFileDataSource::fileOperation(net::HttpClientRequest request, Done complete)
{
    send(std::move(request), [complete](const RestReply& r) {
        // A successful reply completes with a null error.
        if (complete)
            complete(r.ok() ? nullptr : cloud::googleError(r));
    });
}

// ---------------------------------------------------------------- listing

QVariantMap GoogleFileDataSource::recordOf(const QJsonObject& item) const
{
    // The file id becomes the record's cloudpath, which every later operation on the item sends
    // back.
    const QString id = item.value(QStringLiteral("id")).toString();
    const QString type = item.value(QStringLiteral("mimeType")).toString();
    const bool dir = type == kFolderType;
    QVariantMap r;
    r.insert(FileRecord::cloudpath, id);
    r.insert(FileRecord::name, item.value(QStringLiteral("name")).toString());
    r.insert(FileRecord::isdir, dir);
    // The service writes sizes as text.
    r.insert(FileRecord::size, item.value(QStringLiteral("size")).toVariant().toLongLong());
    // Google native types carry no size field, so their size reads as 0.
    r.insert(FileRecord::createdate, cloud::serviceDateText(item.value(QStringLiteral("createdTime")).toString()));
    r.insert(FileRecord::cloudtype, FileRecord::typeGoogleDrive);
    // Only regular stored files get an alt=media address; folders and native types get none.
    if (!dir && !type.startsWith(kAppsPrefix))
        r.insert(FileRecord::downloadurl,
                 api(QStringLiteral("/files/") + enc(id)).toString(QUrl::FullyEncoded) + QStringLiteral("?alt=media"));
    // Documents are matched by prefix and exported as PDF. Every "..." is removed from the name
    // before ".pdf" is added, so "Notes..." becomes "Notes.pdf".
    if (type.startsWith(kDocumentType)) {
        // A Google document downloads as its PDF export.
        r.insert(FileRecord::downloadurl, api(QStringLiteral("/files/") + enc(id) + QStringLiteral("/export"))
                                                  .toString(QUrl::FullyEncoded) +
                                              QStringLiteral("?mimeType=application%2Fpdf"));
        QString name = item.value(QStringLiteral("name")).toString();
        name.remove(QStringLiteral("..."));
        r.insert(FileRecord::name, name + QStringLiteral(".pdf"));
    }
    return r;
}

void GoogleFileDataSource::doListFile(ListCompletion complete)
{
    // Without an authorizer that can authorize, the listing fails with code 400. The failure is
    // posted to the main queue, so complete never runs inside this call.
    if (!auth_ || !auth_->canAuthorize()) {
        fnd::mainAsync([complete] {
            if (complete)
                complete(QVariantList(), fnd::makeError(QStringLiteral("login GDrive"), 400));
        });
        return;
    }
    // Each listing starts its own empty shared list, which every page appends to.
    listPage(QString(), std::make_shared<QVariantList>(), std::move(complete));
}

void GoogleFileDataSource::listPage(const QString& pageToken, std::shared_ptr<QVariantList> records,
                                    ListCompletion complete)
{
    // Asks for the children of currDir that are not in the trash, up to 1000 per page.
    QString query = QStringLiteral("?q=") + enc(QStringLiteral("'%1' in parents and trashed=false").arg(quoted(currDir()))) +
                    QStringLiteral("&fields=") + enc(kFields) + QStringLiteral("&pageSize=1000");
    if (!pageToken.isEmpty())
        query += QStringLiteral("&pageToken=") + enc(pageToken);
    // The text is already encoded, and strict mode keeps QUrl from correcting it; malformed text
    // gives an invalid URL instead.
    QUrl url(api(QStringLiteral("/files")).toString(QUrl::FullyEncoded) + query, QUrl::StrictMode);
    // Capturing this is covered by send's life check, which drops the reply once the object is
    // gone.
    send(cloud::jsonRequest("GET", url, {}, false), [this, records, complete](const RestReply& r) {
        if (!r.ok()) {
            const fnd::ErrorRef e = cloud::googleError(r);
            if (complete)
                complete(QVariantList(), e);
            // The failure is logged after the caller has been told.
            fnd::log(QStringLiteral("Google Drive listing failed: %1 %2").arg(e->code).arg(e->description));
            return;
        }
        const QJsonObject answer = r.json();
        // The folders-only filter is applied to each page as it arrives; skipped files are simply
        // not added.
        const bool onlyDir = isLoadOnlyDir();
        for (const QJsonValue& v : answer.value(QStringLiteral("files")).toArray()) {
            const QVariantMap rec = recordOf(v.toObject());
            if (onlyDir && !rec.value(FileRecord::isdir).toBool())
                continue;
            records->append(rec);
        }
        const QString next = answer.value(QStringLiteral("nextPageToken")).toString();
        // Another page follows with the same list and completion, so complete runs once, after the
        // last page.
        if (!next.isEmpty()) {
            listPage(next, records, complete);
            return;
        }
        // Sorting waits until every page has been gathered.
        cloud::sortRecords(*records);
        if (complete)
            complete(*records, nullptr);
    });
}

void GoogleFileDataSource::navigateToPath_complete(const QString&, ListCompletion) {}

// ---------------------------------------------------------------- file operations

void GoogleFileDataSource::makePath_complete(const QString& name, Done complete)
{
    // The new folder is created inside the current folder under the given name.
    const QJsonObject file{{QStringLiteral("name"), name},
                           {QStringLiteral("mimeType"), kFolderType},
                           {QStringLiteral("parents"), QJsonArray{currDir()}}};
    fileOperation(cloud::jsonRequest("POST", api(QStringLiteral("/files?fields=id")), file), std::move(complete));
}

void GoogleFileDataSource::renamePath_toNewName_complete(const QString& path, const QString& name, Done complete)
{
    // Here path is a file id; only the name changes, and the item stays in its folder.
    fileOperation(cloud::jsonRequest("PATCH", api(QStringLiteral("/files/") + enc(path) + QStringLiteral("?fields=id")),
                                     {{QStringLiteral("name"), name}}),
                  std::move(complete));
}

void GoogleFileDataSource::moveFolder_toPath_complete(const FileItem& item, const QString& toPath, Done complete)
{
    // The destination becomes the only parent: the present ones are read first.
    const QString id = item.cloudpath();
    // The item's current parents are read first, because the move has to name every parent to
    // remove.
    const QUrl read = api(QStringLiteral("/files/") + enc(id) + QStringLiteral("?fields=parents"));
    send(cloud::jsonRequest("GET", read, {}, false), [this, id, toPath, complete](const RestReply& r) {
        if (!r.ok()) {
            if (complete)
                complete(cloud::googleError(r));
            return;
        }
        QStringList old;
        // A parent equal to the destination is kept. Parents [A, B] moved to C give
        // addParents=C&removeParents=A,B, while moving to A gives addParents=A&removeParents=B.
        for (const QJsonValue& v : r.json().value(QStringLiteral("parents")).toArray())
            if (v.toString() != toPath)
                old << v.toString();
        QString q = QStringLiteral("?fields=id&addParents=") + enc(toPath);
        // With no other parent, only addParents is sent.
        if (!old.isEmpty())
            q += QStringLiteral("&removeParents=") + enc(old.join(QLatin1Char(',')));
        const QUrl url(api(QStringLiteral("/files/") + enc(id)).toString(QUrl::FullyEncoded) + q, QUrl::StrictMode);
        // The PATCH has an empty body; the change travels entirely in the query.
        fileOperation(cloud::jsonRequest("PATCH", url, {}), complete);
    });
}

void GoogleFileDataSource::moveFile_toPath_complete(const FileItem& item, const QString& toPath, Done complete)
{
    // Files and folders move the same way, through their parents.
    moveFolder_toPath_complete(item, toPath, [complete](fnd::ErrorRef e) {
        if (complete)
            complete(e);
    });
}

void GoogleFileDataSource::copyTo(const QString& id, const QString& toPath, const QString& name, Done complete)
{
    // The copy goes into the toPath folder; without a name, the name is left to the service.
    QJsonObject file{{QStringLiteral("parents"), QJsonArray{toPath}}};
    if (!name.isEmpty())
        file.insert(QStringLiteral("name"), name);
    // Only duplicates pass a name, so only their failures are logged here.
    const bool named = !name.isEmpty();
    send(cloud::jsonRequest("POST", api(QStringLiteral("/files/") + enc(id) + QStringLiteral("/copy?fields=id")), file),
         [complete, named](const RestReply& r) {
             const fnd::ErrorRef e = r.ok() ? nullptr : cloud::googleError(r);
             if (e && named)
                 fnd::log(QStringLiteral("An error occurred: %1").arg(e->description));
             if (complete)
                 complete(e);
         });
}

void GoogleFileDataSource::copyFolder_toPath_complete(const FileItem& item, const QString& toPath, Done complete)
{
    // A plain copy keeps the item's name by sending none.
    copyTo(item.cloudpath(), toPath, QString(), std::move(complete));
}

void GoogleFileDataSource::copyFile_toPath_complete(const FileItem& item, const QString& toPath, Done complete)
{
    // Files and folders are copied by the same request.
    copyFolder_toPath_complete(item, toPath, [complete](fnd::ErrorRef e) {
        if (complete)
            complete(e);
    });
}

void GoogleFileDataSource::duplicateFile_toPath_complete(const FileItem& item, const QString& toPath, Done complete)
{
    // duplicateName is told the item is a file; the folder variant below passes true.
    copyTo(item.cloudpath(), toPath, cloud::duplicateName(item.record.value(FileRecord::name).toString(), false),
           std::move(complete));
}

void GoogleFileDataSource::duplicateFolder_toPath_complete(const FileItem& item, const QString& toPath, Done complete)
{
    copyTo(item.cloudpath(), toPath, cloud::duplicateName(item.record.value(FileRecord::name).toString(), true),
           std::move(complete));
}

void GoogleFileDataSource::removeFolder_complete(const FileItem& item, Done complete)
{
    // The item is deleted by id, whether it is a file or a folder.
    fileOperation(cloud::jsonRequest("DELETE", api(QStringLiteral("/files/") + enc(item.cloudpath())), {}, false),
                  std::move(complete));
}

void GoogleFileDataSource::removeFile_complete(const FileItem& item, Done complete)
{
    // Files go through the same delete as folders.
    removeFolder_complete(item, [complete](fnd::ErrorRef e) {
        if (complete)
            complete(e);
    });
}

// ---------------------------------------------------------------- download

void GoogleFileDataSource::makeDownloadURLRequest_complete(const QString& address,
                                                           std::function<void(const QNetworkRequest&)> complete)
{
    // address is normally a downloadurl that recordOf built.
    QNetworkRequest request{QUrl(address)};
    std::weak_ptr<bool> life = life_;
    // The API base is captured now for the origin check made when the token arrives.
    const QUrl api = this->api(QString());
    // Without an authorizer the request goes back unchanged, on a later turn of the main queue.
    if (!auth_) {
        fnd::mainAsync([complete, request] {
            fnd::log(QStringLiteral("req:not signed in"));
            complete(request);
        });
        return;
    }
    // The token is asked for now, when the download starts. If the source dies while waiting,
    // complete never runs.
    auth_->accessToken([life, complete, request, auth = auth_, api](const QString& token, const fnd::ErrorRef& error) mutable {
        if (life.expired())
            return;
        // The token goes only to the service's own address.
        if (!error && !token.isEmpty() && net::DownloadCredentials::sameOrigin(api, request.url()))
            request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        // A successful token request logs "(null)" as its error text.
        fnd::log(QStringLiteral("req:%1").arg(error ? error->description : QStringLiteral("(null)")));
        cloud::offerDownloadRenewal(auth, request, token);
        complete(request);
    });
}

// ---------------------------------------------------------------- upload

void GoogleFileDataSource::uploadFileAync(const QString& localPath)
{
    // beginUpload records the path and size before the file is checked, and the run counter is
    // bumped so replies from any earlier upload are dropped.
    const QFileInfo info(localPath);
    beginUpload(localPath, info.size());
    const int run = ++uploadRun_;
    std::weak_ptr<bool> life = life_;
    if (!info.isFile()) {
        // A path that is not a regular file fails with ENOENT, reported on a later turn of the
        // main queue.
        auto e = fnd::posixError(ENOENT, localPath);
        fnd::mainAsync([this, life, e] {
            if (!life.expired())
                uploadFailed(e);
        });
        return;
    }
    // Every upload is a resumable session, a small file in one slice: the bytes stream from
    // the file on the transfer thread and never pass through memory here.
    const QJsonObject file{{QStringLiteral("name"), info.fileName()}, {QStringLiteral("parents"), QJsonArray{currDir()}}};
    const QUrl base = auth_ ? auth_->endpoints().uploadUrl : QUrl();
    net::HttpClientRequest req = cloud::jsonRequest(
        "POST", cloud::endpoint(base, QStringLiteral("/files?uploadType=resumable&fields=id,name")), file);
    // X-Upload-Content-Length declares the total size when the session is opened.
    req.headers.append(net::HeaderList::value_type("X-Upload-Content-Length", QByteArray::number(info.size())));
    uploadTicket_->send(std::move(req), [this, life, run](const RestReply& r) {
        if (life.expired() || run != uploadRun_)
            return;
        // Location may be relative, so it is resolved against the URL of the hop that answered; it
        // is used only once the checks below pass.
        const QUrl session = QUrl(r.hop.url).resolved(QUrl::fromEncoded(r.hop.value("Location")));
        if (!r.ok() || r.hop.value("Location").isEmpty()) {
            uploadFailed(cloud::googleError(r));
            return;
        }
        // The cursor is reset for each new session before the first slice, at offset 0.
        uploadCursor_ = cloud::UploadCursor();
        uploadSlice(session, 0);
    });
}

namespace {
// The bytes a 308 says the service holds: "Range: bytes=0-<last>", none without the header;
// -1 when the header cannot be read.
qint64 heldBytes(const net::HttpHop& hop)
{
    // With no Range header the service holds nothing, and sending starts again at byte 0.
    if (!hop.has("Range"))
        return 0;
    const QByteArray range = hop.value("Range").trimmed();
    if (!range.startsWith("bytes=0-"))
        return -1;
    bool ok = false;
    // mid(8) skips "bytes=0-", so "bytes=0-524287" gives 524288 held bytes; a value that does not
    // parse, or is negative, gives -1.
    const qint64 last = range.mid(8).toLongLong(&ok);
    return ok && last >= 0 ? last + 1 : -1;
}
} // namespace

void GoogleFileDataSource::uploadSlice(QUrl session, qint64 offset)
{
    const qint64 size = totalBytesUpload();
    // Each slice is the chunk size (at least 1), capped at what remains. With a size of 10 MB, 4
    // MB chunks and an offset of 8 MB it is 2 MB; at offset == size it is 0.
    const qint64 length = std::min(std::max<qint64>(1, cloud::UploadChunking::google), size - offset);
    net::HttpClientRequest req;
    req.method = "PUT";
    req.url = session;
    req.followRedirects = false;   // 308 here means "send the rest"
    // The transfer reads the slice straight from the file at uploadOffset. uploadVersion is passed
    // along with the file's path.
    if (length > 0) {
        req.uploadPath = localDirUpload();
        req.uploadOffset = offset;
        req.uploadLength = length;
        req.uploadVersion = uploadVersion();
        // Content-Range is inclusive: offset 0, length 5 and size 12 give "bytes 0-4/12".
        req.headers.append(net::HeaderList::value_type(
            "Content-Range", QStringLiteral("bytes %1-%2/%3").arg(offset).arg(offset + length - 1).arg(size).toLatin1()));
    } else {
        // Nothing left to send (an empty file, or the service holds it all): ask it to finish.
        req.headers.append(net::HeaderList::value_type("Content-Range", QStringLiteral("bytes */%1").arg(size).toLatin1()));
    }
    req.headers.append(net::HeaderList::value_type("Expect", ""));
    std::weak_ptr<bool> life = life_;
    const int run = uploadRun_;
    // The bearer token is attached only when the session address shares an origin with the
    // configured upload address.
    const bool authorize = auth_ && net::DownloadCredentials::sameOrigin(auth_->endpoints().uploadUrl, session);
    uploadTicket_->send(
        std::move(req),
        [this, life, run, session, offset, size](const RestReply& r) {
            if (life.expired() || run != uploadRun_)
                return;
            // A 308 means the session is still open. The offset of the next slice comes from
            // Range, and advance checks it against this slice and the size, failing the upload
            // when it returns an error.
            if (!r.error && r.status == 308) {
                const qint64 next = heldBytes(r.hop);
                if (fnd::ErrorRef e = uploadCursor_.advance(offset, next, size)) {
                    uploadFailed(e);
                    return;
                }
                if (size > 0)
                    reportProgress(float(double(next) / double(size)));
                // reportProgress may cancel the upload and bump uploadRun_, so the run is checked
                // again before the next slice.
                if (run == uploadRun_)   // not cancelled from the progress callback
                    uploadSlice(session, next);
                return;
            }
            // Any other answer ends the session: a success carries the file's metadata, and
            // anything else fails the upload.
            if (!r.ok())
                uploadFailed(cloud::googleError(r));
            else
                uploadSucceeded(r.json());
        },
        authorize,
        [this, life, run, offset, size](qint64 sent) {
            // Progress within a slice counts from its offset: 2 MB sent from offset 8 MB of 10 MB
            // reports 1.0.
            if (!life.expired() && run == uploadRun_ && size > 0)
                reportProgress(float(double(offset + sent) / double(size)));
        });
}

void GoogleFileDataSource::uploadSucceeded(const QJsonObject& file)
{
    // The name is one of the fields asked for when the session was opened.
    const QString title = file.value(QStringLiteral("name")).toString();
    // The finish callback runs before the source is marked complete and the notice is posted.
    if (finishBlock_)
        finishBlock_(title);
    setIsComplete(true);
    cloud::noticeUploadFinished(title);
}

void GoogleFileDataSource::uploadFailed(const fnd::ErrorRef& error)
{
    // The failure is marked and posted before the failure callback runs.
    setIsComplete(false);
    cloud::noticeUploadFailed(error);
    if (failBlock_)
        failBlock_(error);
}

void GoogleFileDataSource::cancelUploadFile()
{
    // The run is bumped first, so replies that still arrive after cancelAll are dropped.
    ++uploadRun_;
    uploadTicket_->cancelAll();
}
