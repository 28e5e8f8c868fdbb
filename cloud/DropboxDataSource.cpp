/*
 * Lists, changes, links and uploads the files of one Dropbox folder through the service's JSON
 * routes, each request sent by a RestClient built on the given authorizer. Every answer callback
 * holds a weak reference to life_ and does nothing once it has expired; upload callbacks also
 * compare uploadRun_, so answers of a cancelled or restarted upload are dropped. A listing walks
 * its pages by cursor into one shared list, sorts it, then fetches temporary links for songs and
 * videos before the stored completion runs. File operations and streamable links each keep one
 * stored handler, so a newer request of the same kind takes over the older one's handler.
 */
#include "cloud/DropboxDataSource.h"

#include "cloud/CloudClient.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Queues.h"
#include "shell/NSString.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

using cloud::RestReply;

namespace {

const QString kDomain = QStringLiteral("dropbox.com");

// "" or "/" with "a" gives "/a"; "/x/" gives "/x/a"; "/x" gives "/x/a".
QString joinPath(const QString& dir, const QString& name)
{
    if (dir.isEmpty() || dir == QLatin1String("/"))
        return QLatin1Char('/') + name;
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

// The service names its top folder "" where we write "/".
QString apiPath(const QString& path) { return path == QLatin1String("/") ? QString() : path; }

// "/a/b.txt" gives "b.txt"; a path ending in "/" gives "".
QString lastComponent(const QString& path) { return path.section(QLatin1Char('/'), -1); }

// "/a/b" gives "/a"; "/b" (cut at 0) and a path with no slash (cut at -1) both give "/".
QString parentOf(const QString& path)
{
    const int cut = path.lastIndexOf(QLatin1Char('/'));
    return cut <= 0 ? QStringLiteral("/") : path.left(cut);
}

} // namespace

DropboxDataSource::DropboxDataSource(const QString& root, bool onlyDir, cloud::Authorizer* authorizer)
    : auth_(authorizer)
{
    // The root is also the first current folder.
    setRoot(root);
    setCurrDir(root);
    setIsLoadOnlyDir(onlyDir);
    loadDropboxSession();
}

DropboxDataSource::~DropboxDataSource() = default;

std::unique_ptr<DropboxDataSource> DropboxDataSource::initWithRoot_withOnlyDir(const QString& root, bool onlyDir,
                                                                               cloud::Authorizer* authorizer)
{
    return std::unique_ptr<DropboxDataSource>(new DropboxDataSource(root, onlyDir, authorizer));
}

void DropboxDataSource::loadDropboxSession()
{
    // Replaces any earlier client of this source.
    dropboxClient_ = std::make_unique<cloud::RestClient>(auth_);
    // The cloud client counts Dropbox requests for the activity indicator.
    dropboxClient_->setActivity([](bool running) {
        if (running)
            CloudClient::shareInstance()->networkRequestStarted();
        else
            CloudClient::shareInstance()->networkRequestStopped();
    });
}

std::unique_ptr<AbstractFileDataSource> DropboxDataSource::duplicateDataSource() const
{
    // The copy shares the authorizer and starts at the root, not at this source's current folder.
    return initWithRoot_withOnlyDir(root(), isLoadOnlyDir(), auth_);
}

fnd::ErrorRef DropboxDataSource::errorOf(const RestReply& r) const
{
    // A network or token failure passes through as it came; otherwise the error carries the HTTP
    // status as its code and the service's message, or "The service answered 409" when it gave
    // none.
    if (r.error)
        return r.error;
    const QString message = cloud::serviceMessage(r);
    return fnd::makeError(kDomain, int(r.status),
                          message.isEmpty() ? QStringLiteral("The service answered %1").arg(r.status) : message);
}

void DropboxDataSource::call(const QString& route, const QJsonObject& args, std::function<void(const RestReply&)> done)
{
    // Without an authorizer the address is built on an empty base. Every route here is a POST with
    // a JSON body, and its answer is dropped once this source is destroyed.
    const QUrl url = cloud::endpoint(auth_ ? auth_->endpoints().apiUrl : QUrl(), route);
    std::weak_ptr<bool> life = life_;
    dropboxClient_->send(cloud::jsonRequest("POST", url, args), [life, done](const RestReply& r) {
        if (!life.expired())
            done(r);
    });
}

// ---------------------------------------------------------------- listing

QVariantMap DropboxDataSource::recordOf(const QJsonObject& e) const
{
    const bool dir = e.value(QStringLiteral(".tag")).toString() == QLatin1String("folder");
    const QString path = e.value(QStringLiteral("path_display")).toString();
    QVariantMap r;
    r.insert(FileRecord::cloudpath, path);
    r.insert(FileRecord::name, e.value(QStringLiteral("name")).toString());
    r.insert(FileRecord::isdir, dir);
    // JSON numbers arrive as doubles; folders have no size and get 0.
    r.insert(FileRecord::size, qint64(e.value(QStringLiteral("size")).toDouble()));
    r.insert(FileRecord::createdate, cloud::serviceDateText(e.value(QStringLiteral("server_modified")).toString()));
    r.insert(FileRecord::cloudtype, FileRecord::typeDropbox);
    // Only files get an address to download from.
    if (!dir)
        r.insert(FileRecord::downloadurl, downloadAddressFor(path));
    return r;
}

void DropboxDataSource::doListFile(ListCompletion complete)
{
    // The handler is stored because the listing runs across several answers: each page and each
    // media link.
    doListFilecompleteHandler_ = std::move(complete);
    auto records = std::make_shared<QVariantList>();
    // At most 2000 entries per page; more come through the cursor below.
    QJsonObject args{{QStringLiteral("path"), apiPath(currDir())}, {QStringLiteral("limit"), 2000}};
    call(QStringLiteral("/files/list_folder"), args, [this, records](const RestReply& r) {
        // A failed first page ends the listing with an empty list and the error.
        if (!r.ok()) {
            if (doListFilecompleteHandler_)
                doListFilecompleteHandler_(QVariantList(), errorOf(r));
            return;
        }
        listPage(r.json(), records);
    });
}

void DropboxDataSource::listPage(const QJsonObject& answer, std::shared_ptr<QVariantList> records)
{
    const bool onlyDir = isLoadOnlyDir();
    for (const QJsonValue& v : answer.value(QStringLiteral("entries")).toArray()) {
        const QJsonObject e = v.toObject();
        const QString tag = e.value(QStringLiteral(".tag")).toString();
        if (tag != QLatin1String("file") && tag != QLatin1String("folder"))
            continue;   // deleted entries
        if (onlyDir && tag != QLatin1String("folder"))
            continue;
        records->append(recordOf(e));
    }
    // Pages chain through their callbacks, each adding to the same shared list; sorting and
    // linking wait for the page without has_more.
    if (answer.value(QStringLiteral("has_more")).toBool()) {
        const QJsonObject args{{QStringLiteral("cursor"), answer.value(QStringLiteral("cursor")).toString()}};
        call(QStringLiteral("/files/list_folder/continue"), args, [this, records](const RestReply& r) {
            // A later page that fails also reports an empty list, dropping the entries already
            // gathered.
            if (!r.ok()) {
                if (doListFilecompleteHandler_)
                    doListFilecompleteHandler_(QVariantList(), errorOf(r));
                return;
            }
            listPage(r.json(), records);
        });
        return;
    }
    cloud::sortRecords(*records);
    linkMediaAndComplete(records);
}

void DropboxDataSource::linkMediaAndComplete(std::shared_ptr<QVariantList> records)
{
    // Songs and videos play from the service's temporary link: the download address needs
    // the account's header, which a player is not given. A file without a link keeps it.
    std::vector<qsizetype> media;
    // Indices are taken before any link is asked for; the list keeps its size and order from here
    // on, so they stay valid in the answers.
    for (qsizetype i = 0; i < records->size(); ++i) {
        const QVariantMap r = records->at(i).toMap();
        const QString name = r.value(FileRecord::name).toString();
        if (!r.value(FileRecord::isdir).toBool() && (NSString::isMusic(name) || NSString::isVideo(name)))
            media.push_back(i);
    }
    // Each link answer, good or failed, counts down once; the last one to arrive calls finish.
    // With three media files, the third answer brings left to 0.
    auto left = std::make_shared<size_t>(media.size());
    auto finish = [this, records] {
        if (doListFilecompleteHandler_)
            doListFilecompleteHandler_(*records, nullptr);
    };
    // With no media the completion runs at once, inside the last page's answer.
    if (media.empty()) {
        finish();
        return;
    }
    for (qsizetype i : media) {
        const QString path = records->at(i).toMap().value(FileRecord::cloudpath).toString();
        call(QStringLiteral("/files/get_temporary_link"), {{QStringLiteral("path"), path}},
             [records, i, left, finish](const RestReply& reply) {
                 // A failed request or a link that is not an http(s) address leaves the download
                 // address in place.
                 const QString link = reply.ok() ? cloud::webLink(reply.json().value(QStringLiteral("link")).toString())
                                                 : QString();
                 if (!link.isEmpty()) {
                     QVariantMap r = records->at(i).toMap();
                     r.insert(FileRecord::downloadurl, link);
                     (*records)[i] = r;
                 }
                 if (--*left == 0)
                     finish();
             });
    }
}

void DropboxDataSource::navigateToPath_complete(const QString&, ListCompletion) {}

// ---------------------------------------------------------------- file operations

void DropboxDataSource::fileOperation(const QString& route, const QJsonObject& args, Done complete)
{
    // Success passes a null error to the stored handler.
    doFilecompleteHandler_ = std::move(complete);
    call(route, args, [this](const RestReply& r) {
        if (doFilecompleteHandler_)
            doFilecompleteHandler_(r.ok() ? nullptr : errorOf(r));
    });
}

void DropboxDataSource::makePath_complete(const QString& name, Done complete)
{
    // With autorename off, a name already taken ends in the service's error rather than a new
    // name.
    fileOperation(QStringLiteral("/files/create_folder_v2"),
                  {{QStringLiteral("path"), joinPath(currDir(), name)}, {QStringLiteral("autorename"), false}},
                  std::move(complete));
}

void DropboxDataSource::renamePath_toNewName_complete(const QString& path, const QString& name, Done complete)
{
    // The item stays in its folder: "/a/b.txt" renamed to "c.txt" moves to "/a/c.txt".
    fileOperation(QStringLiteral("/files/move_v2"),
                  {{QStringLiteral("from_path"), path}, {QStringLiteral("to_path"), joinPath(parentOf(path), name)}},
                  std::move(complete));
}

void DropboxDataSource::duplicateFile_toPath_complete(const FileItem& item, const QString& toPath, Done complete)
{
    const QString from = item.cloudpath();
    // A copy of "/a/report.pdf" into "/c" lands at "/c/report-<date>.pdf".
    fileOperation(QStringLiteral("/files/copy_v2"),
                  {{QStringLiteral("from_path"), from},
                   {QStringLiteral("to_path"), joinPath(toPath, cloud::duplicateName(lastComponent(from), false))}},
                  std::move(complete));
}

void DropboxDataSource::duplicateFolder_toPath_complete(const FileItem& item, const QString& toPath, Done complete)
{
    const QString from = item.cloudpath();
    fileOperation(QStringLiteral("/files/copy_v2"),
                  {{QStringLiteral("from_path"), from},
                   {QStringLiteral("to_path"), joinPath(toPath, cloud::duplicateName(lastComponent(from), true))}},
                  std::move(complete));
}

void DropboxDataSource::copyFolder_toPath_complete(const FileItem& item, const QString& toPath, Done complete)
{
    const QString from = item.cloudpath();
    // The copy keeps its name: "/a/b" copied into "/c" lands at "/c/b". Files take this same
    // route.
    fileOperation(QStringLiteral("/files/copy_v2"),
                  {{QStringLiteral("from_path"), from}, {QStringLiteral("to_path"), joinPath(toPath, lastComponent(from))}},
                  std::move(complete));
}

void DropboxDataSource::copyFile_toPath_complete(const FileItem& item, const QString& toPath, Done complete)
{
    copyFolder_toPath_complete(item, toPath, [complete](fnd::ErrorRef e) {
        if (complete)
            complete(e);
    });
}

void DropboxDataSource::moveFolder_toPath_complete(const FileItem& item, const QString& toPath, Done complete)
{
    const QString from = item.cloudpath();
    // Same naming as the copy: "/a/b" moved into "/c" becomes "/c/b"; files take this route too.
    fileOperation(QStringLiteral("/files/move_v2"),
                  {{QStringLiteral("from_path"), from}, {QStringLiteral("to_path"), joinPath(toPath, lastComponent(from))}},
                  std::move(complete));
}

void DropboxDataSource::moveFile_toPath_complete(const FileItem& item, const QString& toPath, Done complete)
{
    moveFolder_toPath_complete(item, toPath, [complete](fnd::ErrorRef e) {
        if (complete)
            complete(e);
    });
}

void DropboxDataSource::removeFolder_complete(const FileItem& item, Done complete)
{
    // The one delete route serves folders and files alike.
    fileOperation(QStringLiteral("/files/delete_v2"), {{QStringLiteral("path"), item.cloudpath()}}, std::move(complete));
}

void DropboxDataSource::removeFile_complete(const FileItem& item, Done complete)
{
    removeFolder_complete(item, [complete](fnd::ErrorRef e) {
        if (complete)
            complete(e);
    });
}

// ---------------------------------------------------------------- links and downloads

void DropboxDataSource::makeStreamableUrl_complete(const QString& path, std::function<void(const QString&)> complete)
{
    doLoadStreamableUrlcompleteHandler_ = std::move(complete);
    call(QStringLiteral("/files/get_temporary_link"), {{QStringLiteral("path"), path}}, [this](const RestReply& r) {
        // On failure the error is only logged and the stored handler is not called.
        if (!r.ok()) {
            fnd::log(QStringLiteral("There was an error loading the streamable link: %1").arg(errorOf(r)->description));
            return;
        }
        if (doLoadStreamableUrlcompleteHandler_)
            doLoadStreamableUrlcompleteHandler_(r.json().value(QStringLiteral("link")).toString());
    });
}

QString DropboxDataSource::downloadAddressFor(const QString& path) const
{
    // The address is the content base, "/files/download", then arg= with the percent-encoded ASCII
    // JSON of the path: "/a b" travels as arg=%7B%22path%22%3A%22%2Fa%20b%22%7D.
    const QUrl url = cloud::endpoint(auth_ ? auth_->endpoints().contentUrl : QUrl(), QStringLiteral("/files/download"));
    // The argument travels in the query, so the address alone names the file (GET, ranges).
    return url.toString(QUrl::FullyEncoded) + QStringLiteral("?arg=") +
           QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(cloud::asciiJson({{QStringLiteral("path"), path}}))));
}

void DropboxDataSource::makeDownloadURLRequest_complete(const QString& path,
                                                        std::function<void(const QNetworkRequest&)> complete)
{
    QNetworkRequest request{QUrl(downloadAddressFor(path), QUrl::StrictMode)};
    std::weak_ptr<bool> life = life_;
    // Without an authorizer the request goes out without a header, still delivered later rather
    // than during this call.
    if (!auth_) {
        fnd::mainAsync([complete, request] { complete(request); });
        return;
    }
    auth_->accessToken([life, complete, request, auth = auth_](const QString& token, const fnd::ErrorRef& error) mutable {
        if (life.expired())
            return;
        // On a token error or an empty token the request goes without the header; renewal is
        // offered and the completion called either way.
        if (!error && !token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        cloud::offerDownloadRenewal(auth, request, token);
        complete(request);
    });
}

// ---------------------------------------------------------------- upload

void DropboxDataSource::uploadFileAync(const QString& localPath)
{
    const QFileInfo info(localPath);
    beginUpload(localPath, info.size());
    // A new run number makes answers of any earlier upload of this source stale.
    ++uploadRun_;
    if (!info.isFile()) {
        auto e = fnd::posixError(ENOENT, localPath);
        std::weak_ptr<bool> life = life_;
        // A missing file fails later on the main thread, never within this call.
        fnd::mainAsync([this, life, e] {
            if (!life.expired())
                uploadFailed(e);
        });
        return;
    }
    uploadChunk(0, QString());
}

// One request of the upload: the whole file when it fits in one slice, else the session's
// start, appends and finish, each carrying its slice straight from the file.
void DropboxDataSource::uploadChunk(qint64 offset, QString sessionId)
{
    const QString path = localDirUpload();
    const qint64 size = totalBytesUpload();
    // The slice is kept at one byte or more so the offset always moves.
    const qint64 chunk = std::max<qint64>(1, cloud::UploadChunking::dropbox);
    const QString target = joinPath(currDir(), QFileInfo(path).fileName());
    // The file lands in the current folder under its local name; with autorename on, a taken name
    // makes the service pick another rather than fail.
    const QJsonObject commit{{QStringLiteral("path"), target},
                             {QStringLiteral("mode"), QStringLiteral("add")},
                             {QStringLiteral("autorename"), true},
                             {QStringLiteral("mute"), false}};
    // With 10 bytes and 4-byte slices: offset 0 starts the session, 4 appends, 8 carries the last
    // 2 and finishes. A file no larger than a slice goes in one /files/upload; an empty file does
    // too, with length 0.
    const qint64 length = std::min(chunk, size - offset);
    const bool last = offset + length >= size;
    QString route;
    QJsonObject arg;
    if (sessionId.isEmpty() && last) {
        route = QStringLiteral("/files/upload");
        arg = commit;
    } else if (sessionId.isEmpty()) {
        route = QStringLiteral("/files/upload_session/start");
        arg = {{QStringLiteral("close"), false}};
    } else {
        const QJsonObject cursor{{QStringLiteral("session_id"), sessionId}, {QStringLiteral("offset"), double(offset)}};
        if (last) {
            route = QStringLiteral("/files/upload_session/finish");
            arg = {{QStringLiteral("cursor"), cursor}, {QStringLiteral("commit"), commit}};
        } else {
            route = QStringLiteral("/files/upload_session/append_v2");
            arg = {{QStringLiteral("cursor"), cursor}, {QStringLiteral("close"), false}};
        }
    }
    // Uploads go to the upload address when it is set and valid, else to the content address.
    const QUrl base = auth_ ? (auth_->endpoints().uploadUrl.isValid() && !auth_->endpoints().uploadUrl.isEmpty()
                                   ? auth_->endpoints().uploadUrl
                                   : auth_->endpoints().contentUrl)
                            : QUrl();
    net::HttpClientRequest req;
    req.method = "POST";
    req.url = cloud::endpoint(base, route);
    req.uploadPath = path;
    req.uploadOffset = offset;
    req.uploadLength = length;
    req.uploadVersion = uploadVersion();
    // The route's arguments ride in this header as ASCII-only JSON; the body is just the file's
    // slice from offset for length bytes.
    req.headers.append(net::HeaderList::value_type("Dropbox-API-Arg", cloud::asciiJson(arg)));
    req.headers.append(net::HeaderList::value_type("Content-Type", "application/octet-stream"));
    req.headers.append(net::HeaderList::value_type("Expect", ""));
    std::weak_ptr<bool> life = life_;
    // The run number is captured so that answers arriving after a cancel or a newer upload are
    // dropped.
    const int run = uploadRun_;
    dropboxClient_->send(std::move(req), [this, life, run, offset, length, last, sessionId, size](const RestReply& r) {
        if (life.expired() || run != uploadRun_)
            return;
        if (!r.ok()) {
            uploadFailed(errorOf(r));
            return;
        }
        if (last) {
            uploadSucceeded(r.json());
            return;
        }
        // Only the session start's answer names the session; appends reuse the id already known.
        const QString id = sessionId.isEmpty() ? r.json().value(QStringLiteral("session_id")).toString() : sessionId;
        if (id.isEmpty()) {
            uploadFailed(fnd::makeError(kDomain, int(r.status), QStringLiteral("The service opened no upload session")));
            return;
        }
        // Reached only for a slice that is not the last, so size is above 0. After the slice at 4
        // of length 4 in a 10-byte file this reports 0.8.
        reportProgress(float(double(offset + length) / double(size)));
        if (run == uploadRun_)   // not cancelled from the progress callback
            uploadChunk(offset + length, id);
    }, true, [this, life, run, offset, size](qint64 sent) {
        // Progress inside a slice counts from its offset: 2 bytes sent of the slice at 4 in a
        // 10-byte file gives 0.6. The size check keeps an empty file from dividing by zero.
        if (!life.expired() && run == uploadRun_ && size > 0)
            reportProgress(float(double(offset + sent) / double(size)));
    });
}

void DropboxDataSource::uploadSucceeded(const QJsonObject& metadata)
{
    // The finish block gets the path the service reported, and the notice gets its name, which may
    // differ from the local one after autorename.
    const QString path = metadata.value(QStringLiteral("path_display")).toString();
    const QString name = metadata.value(QStringLiteral("name")).toString();
    fnd::log(QStringLiteral("uploadSucess:%1").arg(path));
    setIsComplete(true);
    cloud::noticeUploadFinished(name);
    if (finishBlock_)
        finishBlock_(path);
}

void DropboxDataSource::uploadFailed(const fnd::ErrorRef& error)
{
    // A null error logs an empty description.
    fnd::log(QStringLiteral("uploadFileFailedWithError:%1").arg(error ? error->description : QString()));
    setIsComplete(false);
    cloud::noticeUploadFailed(error);
    if (failBlock_)
        failBlock_(error);
}

void DropboxDataSource::cancelUploadFile()
{
    // The run number moves first so that any answer still on its way is stale; cancelAll then
    // stops every request of this client, listings and file operations included.
    ++uploadRun_;
    dropboxClient_->cancelAll();
}
