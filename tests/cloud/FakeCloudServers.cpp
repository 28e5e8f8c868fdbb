#include "tests/cloud/FakeCloudServers.h"

#include "platform/foundation/Queues.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <vector>

namespace {

// One file or folder in the fake tree. parent is the id of the containing folder, or "root" at top
// level. size can differ from data.size(): addManyFiles sets 1024 with no data, and uploads past
// storeLimit keep the counted size while dropping bytes.
struct Entry {
    QString id;
    QString parent;
    QString name;
    bool folder = false;
    QString mimeType;
    QByteArray data;
    qint64 size = 0;
};

// An upload in progress. received counts every accepted byte, stored or not; total is the
// announced length, and stays -1 where none is given (Dropbox and Graph sessions).
struct Session {
    QString parent;      // where the file goes
    QString name;
    QByteArray data;
    qint64 received = 0;
    qint64 total = -1;
};

QByteArray json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

net::HttpResponse jsonResponse(int status, const QJsonObject& o)
{
    return net::HttpResponse::text(status, json(o), "application/json");
}

// A status-only response with no body.
net::HttpResponse empty(int status)
{
    net::HttpResponse r;
    r.status = status;
    return r;
}

// Percent-decodes a path or query piece and reads the result as UTF-8.
QString decode(const QByteArray& s)
{
    QByteArray out;
    net::percentDecode(s, &out, true);
    return QString::fromUtf8(out);
}

// The whole blob, or the one range asked for.
net::HttpResponse serveBytes(const net::HttpRequest& req, const QByteArray& data)
{
    // With 10 bytes of data, "bytes=4-" gives first 4 and last 9, so the reply is 206 with "bytes
    // 4-9/10" and 6 bytes. "bytes=3-100" is clamped to last 9. "bytes=12-" has first greater than
    // last and gets 416. A missing header or any other form returns 200 with the whole blob.
    net::HttpResponse r;
    r.addHeader("Accept-Ranges", "bytes");
    r.addHeader("Content-Type", "application/octet-stream");
    const QByteArray range = req.header("range").trimmed();
    static const QRegularExpression re(QStringLiteral("^bytes=(\\d+)-(\\d*)$"));
    const auto m = re.match(QString::fromLatin1(range));
    if (!m.hasMatch()) {
        r.body = data;
        return r;
    }
    const qint64 first = m.captured(1).toLongLong();
    // For empty data, last becomes -1, so any range ends in 416.
    qint64 last = m.captured(2).isEmpty() ? data.size() - 1 : m.captured(2).toLongLong();
    last = std::min<qint64>(last, data.size() - 1);
    if (first > last) {
        r.status = 416;
        return r;
    }
    r.status = 206;
    r.addHeader("Content-Range", QStringLiteral("bytes %1-%2/%3").arg(first).arg(last).arg(data.size()).toLatin1());
    r.body = data.mid(first, last - first + 1);
    return r;
}

// If "a.txt" is taken, the result is "a (1).txt", then "a (2).txt", and so on until taken says no.
// A leading dot does not count as an extension, so ".profile" becomes ".profile (1)".
QString freeName(const QString& name, const std::function<bool(const QString&)>& taken)
{
    if (!taken(name))
        return name;
    const int dot = name.lastIndexOf('.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    for (int k = 1;; ++k) {
        const QString n = QStringLiteral("%1 (%2)%3").arg(stem).arg(k).arg(ext);
        if (!taken(n))
            return n;
    }
}

} // namespace

// Shared through shared_ptr by both servers and FakeCloud. m guards the tree, sessions, monitors,
// the token and the request log.
struct FakeCloud::State {
    Kind kind;
    mutable std::mutex m;
    std::map<QString, Entry> entries;
    // The map sorts keys as strings ("id10" before "id2"), so creation order is kept separately
    // for listings.
    std::vector<QString> order;   // ids in creation order (listing order)
    int nextId = 1;
    // The bearer token handle accepts while no tokenSource is set.
    QString token = QStringLiteral("tok-1");
    // When set, it replaces token in the check and in validToken.
    std::function<QString()> tokenSource;
    // Counts requests that passed the token check; drives rotateTokenAfter.
    int authorised = 0;
    QList<Seen> seen;
    std::map<QString, Session> sessions;
    // Graph copy monitors by key: the polls still to answer "inProgress", and the action that
    // performs the copy.
    std::map<QString, std::pair<int, std::function<void()>>> monitors;
    // Zero until the matching server has reported its port; ok() needs both.
    quint16 apiPort = 0, otherPort = 0;
    // Gives State access to the knobs kept on FakeCloud.
    FakeCloud* owner = nullptr;

    // Entry ids are "id1", "id2" and so on. Sessions and monitors draw from the same counter, so
    // no two of them share a number.
    QString newId() { return QStringLiteral("id%1").arg(nextId++); }
    QString apiBase() const { return QStringLiteral("http://127.0.0.1:%1").arg(apiPort); }
    QString otherBase() const { return QStringLiteral("http://127.0.0.1:%1").arg(otherPort); }

    // Without a type, folders get the Google folder MIME type and files get octet-stream. No
    // parent or name check happens here; callers do that.
    QString add(const QString& parent, const QString& name, bool folder, const QByteArray& data, qint64 size,
                const QString& type = QString())
    {
        Entry e;
        e.id = newId();
        e.parent = parent;
        e.name = name;
        e.folder = folder;
        e.data = data;
        e.size = size;
        e.mimeType = type.isEmpty() ? (folder ? QStringLiteral("application/vnd.google-apps.folder")
                                              : QStringLiteral("application/octet-stream"))
                                    : type;
        entries[e.id] = e;
        order.push_back(e.id);
        return e.id;
    }
    // Walks order, so children come back in creation order.
    std::vector<const Entry*> children(const QString& id) const
    {
        std::vector<const Entry*> out;
        for (const QString& k : order) {
            auto it = entries.find(k);
            if (it != entries.end() && it->second.parent == id)
                out.push_back(&it->second);
        }
        return out;
    }
    // Returns the first child with that name, or an empty string when none exists.
    QString childNamed(const QString& parent, const QString& name) const
    {
        for (const Entry* e : children(parent))
            if (e->name == name)
                return e->id;
        return {};
    }
    // For id3 named "b" inside id1 named "a" inside root, the walk prepends "b", then "a", giving
    // "/a/b". An id that is not found stops the walk early.
    QString path(const QString& id) const
    {
        if (id == "root")
            return "/";
        QStringList parts;
        QString cur = id;
        while (cur != "root" && entries.count(cur)) {
            parts.prepend(entries.at(cur).name);
            cur = entries.at(cur).parent;
        }
        return "/" + parts.join('/');
    }
    // "/a/b" resolves as root, then childNamed(root, "a"), then childNamed of that, "b". Empty
    // segments are skipped, so "a//b/" resolves the same way. "" and "/" mean root, and a missing
    // component gives an empty string.
    QString byPath(const QString& p) const
    {
        if (p.isEmpty() || p == "/")
            return "root";
        QString cur = "root";
        for (const QString& part : p.split('/', Qt::SkipEmptyParts)) {
            cur = childNamed(cur, part);
            if (cur.isEmpty())
                return {};
        }
        return cur;
    }
    // Depth-first: children go before their parent. The id is copied because erasing destroys the
    // Entry that c points to.
    void remove(const QString& id)
    {
        for (const Entry* c : children(id))
            remove(QString(c->id));
        entries.erase(id);
        order.erase(std::remove(order.begin(), order.end(), id), order.end());
    }
    // Deep copy under new ids with the same children's names. The source's child list is read
    // after the new folder is added, but a new entry has a different parent, so it does not appear
    // in that list.
    QString copy(const QString& id, const QString& parent, const QString& name)
    {
        const Entry src = entries.at(id);
        const QString nid = add(parent, name, src.folder, src.data, src.size, src.mimeType);
        for (const Entry* c : children(id))
            copy(QString(c->id), nid, c->name);
        return nid;
    }
    // Walks up the parents from id. It counts id itself as under id, and counts everything as
    // under "root".
    bool isUnder(const QString& id, const QString& ancestor) const
    {
        QString cur = id;
        while (!cur.isEmpty() && cur != "root") {
            if (cur == ancestor)
                return true;
            cur = entries.count(cur) ? entries.at(cur).parent : QString();
        }
        return ancestor == "root";
    }

    // Stores a session slice unless the knobs say the service drops it; false when dropped.
    bool takeSlice(Session& session, const QByteArray& body, qint64 bytes)
    {
        // A pending keep is used first and wins over any pending lose. Otherwise a pending lose
        // drops the slice without counting its bytes, and false is returned.
        if (owner->keepSlices.load() > 0) {
            owner->keepSlices--;
        } else if (owner->loseSlices.load() > 0) {
            owner->loseSlices--;
            return false;
        }
        // While the stored total stays within storeLimit, bytes are appended; a slice that would
        // pass it clears what was stored.
        if (session.data.size() + body.size() <= owner->storeLimit.load())
            session.data += body;
        else
            session.data.clear();
        session.received += bytes;   // counted, whether kept or not
        return true;
    }

    net::HttpResponse handle(bool other, const net::HttpRequest& req, const QByteArray& body);
    net::HttpResponse dropbox(const net::HttpRequest& req, const QByteArray& body);
    net::HttpResponse google(const net::HttpRequest& req, const QByteArray& body);
    net::HttpResponse graph(const net::HttpRequest& req, const QByteArray& body);
    net::HttpResponse otherHost(const net::HttpRequest& req, const QByteArray& body);
    QJsonObject dropboxMeta(const Entry& e) const;
    QJsonObject googleMeta(const Entry& e) const;
    QJsonObject graphMeta(const Entry& e) const;
};

namespace {

// One request. body() receives the chunks, and finish() logs the request and hands it to
// State::handle.
class Exchange : public net::HttpExchange {
public:
    Exchange(std::shared_ptr<FakeCloud::State> st, bool other, net::HttpRequest req)
        : st_(std::move(st)), other_(other), req_(std::move(req))
    {
    }
    bool body(const char* data, size_t len) override
    {
        bytes_ += qint64(len);
        // Chunks past storeLimit are counted but not appended; finish then empties body_
        // altogether.
        if (bytes_ <= st_->owner->storeLimit.load())
            body_.append(data, qsizetype(len));
        return true;
    }
    qint64 uploadOffset() const
    {
        const QByteArray range = req_.header("content-range");
        if (range.startsWith("bytes "))
            return range.mid(6).split('-').value(0).toLongLong();
        const QJsonObject arg = QJsonDocument::fromJson(req_.header("dropbox-api-arg")).object();
        if (arg.contains("cursor"))
            return qint64(arg.value("cursor").toObject().value("offset").toDouble());
        return -1;
    }

    net::HttpResponse finish() override
    {
        {
            // The lock covers only the log append and is released before handle, which takes m
            // itself; std::mutex cannot be locked twice by one thread.
            std::lock_guard<std::mutex> g(st_->m);
            st_->seen.append({other_ ? "other" : "api", req_.method, req_.uri, req_.header("authorization"),
                              req_.header("range"), bytes_, uploadOffset()});
        }
        if (bytes_ > st_->owner->storeLimit.load())
            body_ = QByteArray();   // counted, not kept
        // Handlers read the true byte count from here when body_ was emptied. It is thread_local
        // because up to four server threads finish exchanges at once, and handle runs on the
        // thread that set it.
        countedBytes = bytes_;
        return st_->handle(other_, req_, body_);
    }
    static thread_local qint64 countedBytes;

private:
    std::shared_ptr<FakeCloud::State> st_;
    bool other_;
    net::HttpRequest req_;
    QByteArray body_;
    qint64 bytes_ = 0;
};
thread_local qint64 Exchange::countedBytes = 0;

// Created per connection by the server factory; it gives each request an Exchange tagged with the
// host it arrived on.
class Connection : public net::HttpConnection {
public:
    Connection(std::shared_ptr<FakeCloud::State> st, bool other) : st_(std::move(st)), other_(other) {}
    std::unique_ptr<net::HttpExchange> begin(const net::HttpRequest& request) override
    {
        return std::make_unique<Exchange>(st_, other_, request);
    }

private:
    std::shared_ptr<FakeCloud::State> st_;
    bool other_;
};

} // namespace

// The order is throttle, then the other host, then the token check, then dispatch by kind. So
// throttling also reaches the other host and requests that carry no token.
net::HttpResponse FakeCloud::State::handle(bool other, const net::HttpRequest& req, const QByteArray& body)
{
    // Each throttled request uses up one count and gets 429 with Retry-After taken from
    // retryAfterSeconds.
    if (owner->throttleNext.load() > 0) {
        owner->throttleNext--;
        net::HttpResponse r = jsonResponse(429, {{"error", QJsonObject{{"message", "slow down"}}}});
        r.addHeader("Retry-After", QByteArray::number(owner->retryAfterSeconds.load()));
        return r;
    }
    if (other)
        return otherHost(req, body);
    std::unique_lock<std::mutex> g(m);
    // Google's upload session carries its own permission.
    const bool session = req.query.contains("upload_id=");
    if (!session) {
        const QByteArray given = req.header("authorization");
        const QString expected = tokenSource ? tokenSource() : token;
        // The scheme is compared without case and the token exactly. The 401 body carries both the
        // Google/Graph "error" object and the Dropbox error_summary, so every client finds its own
        // form.
        if (given.left(7).toLower() != "bearer " || given.mid(7) != expected.toUtf8()) {
            g.unlock();
            return jsonResponse(401, {{"error", QJsonObject{{"code", 401}, {"message", "Invalid credentials"}}},
                                      {"error_summary", "expired_access_token/"}});
        }
        ++authorised;
        const int rotate = owner->rotateTokenAfter.load();
        // With rotateTokenAfter 3, the third accepted call still passes with tok-1 and switches
        // the token, and the fourth needs tok-2. The knob is set to -1 so this happens once.
        // Rotation only applies while the token is still tok-1, and it does not matter while
        // tokenSource is set.
        if (rotate >= 0 && authorised >= rotate && token == "tok-1") {
            token = QStringLiteral("tok-2");
            owner->rotateTokenAfter = -1;
        }
    }
    g.unlock();
    switch (kind) {
    case Kind::Dropbox: return dropbox(req, body);
    case Kind::Google: return google(req, body);
    case Kind::Graph: return graph(req, body);
    }
    // Reached only for a kind value outside the three cases.
    return empty(500);
}

// ---------------------------------------------------------------- Dropbox

QJsonObject FakeCloud::State::dropboxMeta(const Entry& e) const
{
    // path_display comes from path(), the id gets an "id:" prefix, and only files carry a size and
    // a fixed modified time.
    QJsonObject o{{".tag", e.folder ? "folder" : "file"}, {"name", e.name}, {"path_display", path(e.id)},
                  {"id", "id:" + e.id}};
    if (!e.folder) {
        o.insert("size", double(e.size));
        o.insert("server_modified", "2024-03-05T10:20:30Z");
    }
    return o;
}

net::HttpResponse FakeCloud::State::dropbox(const net::HttpRequest& req, const QByteArray& body)
{
    const QByteArray route = req.path;
    QJsonObject a = QJsonDocument::fromJson(body).object();
    const QByteArray argHeader = req.header("dropbox-api-arg");
    // When the Dropbox-API-Arg header is present, it replaces the body's JSON, since upload routes
    // carry file bytes in the body.
    if (!argHeader.isEmpty())
        a = QJsonDocument::fromJson(argHeader).object();
    std::lock_guard<std::mutex> g(m);
    auto conflict = [](const QString& summary) {
        // The tag is the first segment of the summary, for example "path" for "path/not_found/..".
        return jsonResponse(409, {{"error_summary", summary}, {"error", QJsonObject{{".tag", summary.section('/', 0, 0)}}}});
    };
    // The cursor is "<folder id>:<next offset>". With pageSize 2 and 5 children, the first page
    // holds 0 and 1 with cursor "root:2". The page at offset 4 holds only child 4, with has_more
    // false (6 is not below 5).
    auto page = [&](const QString& folder, int offset) {
        const auto kids = children(folder);
        const int n = owner->pageSize.load();
        QJsonArray list;
        for (int i = offset; i < int(kids.size()) && i < offset + n; ++i)
            list.append(dropboxMeta(*kids[i]));
        const bool more = offset + n < int(kids.size());
        return jsonResponse(200, {{"entries", list},
                                  {"has_more", more},
                                  {"cursor", QStringLiteral("%1:%2").arg(folder).arg(offset + n)}});
    };
    if (route == "/2/files/list_folder") {
        const QString id = byPath(a.value("path").toString());
        if (id.isEmpty())
            return conflict("path/not_found/..");
        return page(id, 0);
    }
    if (route == "/2/files/list_folder/continue") {
        const QString c = a.value("cursor").toString();
        // An unknown folder in the cursor yields an empty page, not an error.
        return page(c.section(':', 0, 0), c.section(':', 1).toInt());
    }
    if (route == "/2/files/create_folder_v2") {
        const QString p = a.value("path").toString();
        // "/a/b" gives parent path "/a"; "/b" gives "", which byPath reads as root.
        const QString parent = byPath(p.section('/', 0, -2));
        if (parent.isEmpty())
            return conflict("path/not_found/..");
        if (!childNamed(parent, p.section('/', -1)).isEmpty())
            return conflict("path/conflict/folder/..");
        const QString id = add(parent, p.section('/', -1), true, {}, 0);
        return jsonResponse(200, {{"metadata", dropboxMeta(entries[id])}});
    }
    // Checks run in order: source, destination parent, then name clash. A move relinks parent and
    // name and keeps the id; a copy makes new ids.
    if (route == "/2/files/move_v2" || route == "/2/files/copy_v2") {
        const QString from = byPath(a.value("from_path").toString());
        const QString to = a.value("to_path").toString();
        const QString parent = byPath(to.section('/', 0, -2));
        if (from.isEmpty())
            return conflict("from_lookup/not_found/..");
        if (parent.isEmpty())
            return conflict("to/not_found/..");
        if (!childNamed(parent, to.section('/', -1)).isEmpty())
            return conflict("to/conflict/file/..");
        QString id = from;
        if (route.contains("copy"))
            id = copy(from, parent, to.section('/', -1));
        else {
            entries[from].parent = parent;
            entries[from].name = to.section('/', -1);
        }
        return jsonResponse(200, {{"metadata", dropboxMeta(entries[id])}});
    }
    if (route == "/2/files/delete_v2") {
        const QString id = byPath(a.value("path").toString());
        // Root cannot be deleted. The metadata is built before remove because the entry is gone
        // afterwards.
        if (id.isEmpty() || id == "root")
            return conflict("path_lookup/not_found/..");
        const QJsonObject meta = dropboxMeta(entries[id]);
        remove(id);
        return jsonResponse(200, {{"metadata", meta}});
    }
    if (route == "/2/files/get_temporary_link")
        return jsonResponse(200, {{"link", otherBase() + "/blob/" + byPath(a.value("path").toString())}});
    if (route == "/2/files/download") {
        bool found = false;
        // The download arguments arrive as percent-encoded JSON in the "arg" query parameter.
        const QJsonObject arg = QJsonDocument::fromJson(decode(req.queryValue("arg", &found)).toUtf8()).object();
        const QString id = byPath(arg.value("path").toString());
        if (id.isEmpty() || entries[id].folder)
            return conflict("path/not_found/..");
        // When redirectDownloads is set, the bytes are served from the other host after a 302.
        if (owner->redirectDownloads.load()) {
            net::HttpResponse r = empty(302);
            r.addHeader("Location", (otherBase() + "/blob/" + id).toUtf8());
            return r;
        }
        return serveBytes(req, entries[id].data);
    }
    // Only mode "add" with autorename true is accepted; anything else gets 400. The name is made
    // unique with freeName, and size is the counted byte total, which can exceed the stored data.
    auto commit = [&](const QJsonObject& c, const QByteArray& data, qint64 size) {
        const QString p = c.value("path").toString();
        const QString parent = byPath(p.section('/', 0, -2));
        if (parent.isEmpty())
            return conflict("path/not_found/..");
        QString name = p.section('/', -1);
        if (c.value("mode").toString() != "add" || !c.value("autorename").toBool())
            return jsonResponse(400, {{"error_summary", "expected mode add with autorename"}});
        name = freeName(name, [&](const QString& n) { return !childNamed(parent, n).isEmpty(); });
        const QString id = add(parent, name, false, data, size);
        return jsonResponse(200, dropboxMeta(entries[id]));
    };
    // The full byte count of this request, set by Exchange on this thread.
    const qint64 bytes = Exchange::countedBytes;
    if (route == "/2/files/upload")
        return commit(a, body, bytes);
    if (route == "/2/files/upload_session/start") {
        const QString sid = QStringLiteral("s%1").arg(nextId++);
        // A session is named "s<n>" and stores its first chunk as received data.
        sessions[sid] = {QString(), QString(), body, bytes, -1};
        return jsonResponse(200, {{"session_id", sid}});
    }
    if (route == "/2/files/upload_session/append_v2" || route == "/2/files/upload_session/finish") {
        const QJsonObject cursor = a.value("cursor").toObject();
        auto it = sessions.find(cursor.value("session_id").toString());
        if (it == sessions.end())
            return conflict("lookup_failed/not_found/");
        // The cursor offset must equal the bytes received so far. For example, after a start with
        // 100 bytes, the next append must say offset 100.
        if (qint64(cursor.value("offset").toDouble()) != it->second.received)
            return conflict("lookup_failed/incorrect_offset/");
        // Same storeLimit rule as takeSlice, but the keep and lose knobs do not apply to Dropbox
        // sessions.
        if (it->second.data.size() + body.size() <= owner->storeLimit.load())
            it->second.data += body;
        else
            it->second.data.clear();
        it->second.received += bytes;
        // finish appends its own body first, then commits using the "commit" object from the
        // arguments.
        if (route.endsWith("finish")) {
            Session s = it->second;
            sessions.erase(it);
            return commit(a.value("commit").toObject(), s.data, s.received);
        }
        return jsonResponse(200, {});
    }
    return jsonResponse(400, {{"error_summary", "unknown route"}});
}

// ---------------------------------------------------------------- Google

QJsonObject FakeCloud::State::googleMeta(const Entry& e) const
{
    // Size is sent as a string, and is left out for folders and for Google-native types.
    QJsonObject o{{"id", e.id}, {"name", e.name}, {"mimeType", e.mimeType}, {"createdTime", "2024-03-05T10:20:30.123Z"}};
    if (!e.folder && !e.mimeType.startsWith("application/vnd.google-apps."))
        o.insert("size", QString::number(e.size));
    return o;
}

net::HttpResponse FakeCloud::State::google(const net::HttpRequest& req, const QByteArray& body)
{
    const QString path = QString::fromUtf8(req.path);
    const QJsonObject a = QJsonDocument::fromJson(body).object();
    std::lock_guard<std::mutex> g(m);
    auto error = [](int code, const QString& message) {
        return jsonResponse(code, {{"error", QJsonObject{{"code", code}, {"message", message}}}});
    };
    // Matches "/drive/v3/files/<id>", optionally followed by "/copy" or "/export".
    static const QRegularExpression fileRe(QStringLiteral("^/drive/v3/files/([^/]+)(/copy|/export)?$"));
    if (path == "/drive/v3/files" && req.method == "GET") {
        const QString q = decode(req.queryValue("q"));
        // Only the one query form naming a parent folder is understood; any other q gets 400.
        static const QRegularExpression qre(QStringLiteral("^'(.*)' in parents and trashed=false$"));
        const auto m = qre.match(q);
        if (!m.hasMatch())
            return error(400, "Invalid query");
        const QString folder = m.captured(1);
        if (!entries.count(folder) && folder != "root")
            return error(404, "File not found: " + folder);
        const auto kids = children(folder);
        // pageToken is a plain offset, 0 when absent; nextPageToken is added only while children
        // remain.
        const int offset = decode(req.queryValue("pageToken")).toInt();
        const int n = owner->pageSize.load();
        QJsonArray files;
        for (int i = offset; i < int(kids.size()) && i < offset + n; ++i)
            files.append(googleMeta(*kids[i]));
        QJsonObject o{{"files", files}};
        if (offset + n < int(kids.size()))
            o.insert("nextPageToken", QString::number(offset + n));
        return jsonResponse(200, o);
    }
    if (path == "/drive/v3/files" && req.method == "POST") {
        const QString parent = a.value("parents").toArray().at(0).toString();
        if (!entries.count(parent) && parent != "root")
            return error(404, "File not found: " + parent);
        // The parent comes from parents[0]; the entry is a folder when its mimeType ends in
        // "folder".
        const QString id = add(parent, a.value("name").toString(), a.value("mimeType").toString().endsWith("folder"), {}, 0,
                               a.value("mimeType").toString());
        return jsonResponse(200, {{"id", id}});
    }
    if (path == "/upload/drive/v3/files" && req.method == "POST") {
        const QByteArray type = decode(req.queryValue("uploadType")).toUtf8();
        if (type == "multipart") {
            const QByteArray ct = req.header("content-type");
            // The boundary is taken from whatever follows "boundary=" in Content-Type.
            const QByteArray boundary = "--" + ct.mid(ct.indexOf("boundary=") + 9);
            const QList<QByteArray> parts = body.split('\n');
            Q_UNUSED(parts);
            // metadata part, then content part
            const int m1 = body.indexOf("\r\n\r\n") + 4;
            const int e1 = body.indexOf("\r\n" + boundary, m1);
            const QJsonObject meta = QJsonDocument::fromJson(body.mid(m1, e1 - m1)).object();
            const int m2 = body.indexOf("\r\n\r\n", e1) + 4;
            const int e2 = body.lastIndexOf("\r\n" + boundary + "--");
            const QByteArray data = body.mid(m2, e2 - m2);
            const QString parent = meta.value("parents").toArray().at(0).toString();
            const QString id = add(parent, meta.value("name").toString(), false, data, data.size());
            return jsonResponse(200, {{"id", id}, {"name", entries[id].name}});
        }
        // Parent and name come from the JSON body and total from X-Upload-Content-Length. The
        // returned Location carries upload_id, so the following PUTs pass handle without a token.
        if (type == "resumable") {
            const QString sid = QStringLiteral("u%1").arg(nextId++);
            Session s;
            s.parent = a.value("parents").toArray().at(0).toString();
            s.name = a.value("name").toString();
            s.total = req.header("x-upload-content-length").toLongLong();
            sessions[sid] = s;
            net::HttpResponse r = empty(200);
            r.addHeader("Location", (apiBase() + "/upload/drive/v3/files?uploadType=resumable&upload_id=" + sid).toUtf8());
            return r;
        }
        return error(400, "bad uploadType");
    }
    if (path == "/upload/drive/v3/files" && req.method == "PUT") {
        auto it = sessions.find(decode(req.queryValue("upload_id")));
        if (it == sessions.end())
            return error(404, "No such upload");
        static const QRegularExpression cr(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+)$"));
        const QString contentRange = QString::fromLatin1(req.header("content-range"));
        const auto m = cr.match(contentRange);
        // "bytes */<total>" with no body asks where the upload stands (or finishes it).
        const bool query = contentRange == QStringLiteral("bytes */%1").arg(it->second.total) && body.isEmpty();
        // Otherwise the first byte of Content-Range must equal received; its end and total are not
        // compared with the body.
        if (!query && (!m.hasMatch() || m.captured(1).toLongLong() != it->second.received))
            return error(400, "bad range");
        if (!query)
            takeSlice(it->second, body, Exchange::countedBytes);
        if (it->second.received < it->second.total) {
            // Holding nothing, the service sends no Range at all.
            net::HttpResponse r = empty(308);
            if (it->second.received > 0)
                r.addHeader("Range", QStringLiteral("bytes=0-%1").arg(it->second.received - 1).toLatin1());
            return r;
        }
        // Once received reaches total, the file is created with size equal to the bytes counted.
        Session s = it->second;
        sessions.erase(it);
        const QString id = add(s.parent, s.name, false, s.data, s.received);
        return jsonResponse(200, {{"id", id}, {"name", s.name}});
    }
    if (path == "/upload/drive/v3/files" && req.method == "DELETE") {
        sessions.erase(decode(req.queryValue("upload_id")));
        // Cancelling answers 499 whether or not the session existed.
        return empty(499);
    }
    const auto fm = fileRe.match(path);
    if (!fm.hasMatch())
        return error(404, "Not Found");
    const QString id = fm.captured(1);
    if (!entries.count(id))
        return error(404, "File not found: " + id);
    Entry& e = entries[id];
    const QString tail = fm.captured(2);
    // Folders are refused. The new parent is parents[0] as given, and the name may be overridden.
    if (tail == "/copy") {
        if (e.folder)
            return error(403, "This file cannot be copied by the user.");
        const QString parent = a.value("parents").toArray().at(0).toString();
        const QString nid = copy(id, parent, a.contains("name") ? a.value("name").toString() : e.name);
        return jsonResponse(200, {{"id", nid}});
    }
    if (tail == "/export") {
        if (decode(req.queryValue("mimeType")) != "application/pdf")
            return error(400, "bad export type");
        // Export yields a small fake PDF built from the name, with ranges honoured.
        return serveBytes(req, "%PDF-1.4 " + e.name.toUtf8());
    }
    // "alt=media" serves bytes, except for Google-native types, which get 403; a plain GET returns
    // only the parent.
    if (req.method == "GET") {
        if (decode(req.queryValue("alt")) == "media") {
            if (e.mimeType.startsWith("application/vnd.google-apps."))
                return error(403, "Only files with binary content can be downloaded.");
            return serveBytes(req, e.data);
        }
        return jsonResponse(200, {{"parents", QJsonArray{e.parent}}});
    }
    if (req.method == "PATCH") {
        // A trash request is refused with 400. A move needs addParents with removeParents naming
        // the current parent.
        if (a.contains("trashed"))
            return error(400, "trash is not delete");
        if (a.contains("name"))
            e.name = a.value("name").toString();
        bool found = false;
        const QString add = decode(req.queryValue("addParents", &found));
        if (found) {
            const QString remove = decode(req.queryValue("removeParents"));
            if (remove != e.parent)
                return error(400, "removeParents must name the present parent");
            e.parent = add;
        }
        return jsonResponse(200, {{"id", id}});
    }
    if (req.method == "DELETE") {
        // Deletes the whole subtree; an unknown id was already answered with 404 above.
        remove(id);
        return empty(204);
    }
    return error(405, "method");
}

// ---------------------------------------------------------------- Graph

QJsonObject FakeCloud::State::graphMeta(const Entry& e) const
{
    // Folders report childCount. Files carry a download address on the other host.
    QJsonObject o{{"id", e.id}, {"name", e.name}, {"size", double(e.size)},
                  {"lastModifiedDateTime", "2024-03-05T10:20:30.5Z"}};
    if (e.folder)
        o.insert("folder", QJsonObject{{"childCount", int(children(e.id).size())}});
    else {
        o.insert("file", QJsonObject{{"mimeType", "application/octet-stream"}});
        // The pre-authenticated address, on the other host as the service's is.
        o.insert("@microsoft.graph.downloadUrl", otherBase() + "/blob/" + e.id);
    }
    return o;
}

net::HttpResponse FakeCloud::State::graph(const net::HttpRequest& req, const QByteArray& body)
{
    // The path is decoded before matching, so escaped names match the pattern.
    QString path = decode(req.path);
    const QJsonObject a = QJsonDocument::fromJson(body).object();
    std::lock_guard<std::mutex> g(m);
    auto error = [](int status, const QString& code, const QString& message) {
        return jsonResponse(status, {{"error", QJsonObject{{"code", code}, {"message", message}}}});
    };
    // "/v1.0/me/drive/root" or "/v1.0/me/drive/items/<id>", then ":/<name>:" and a tail.
    static const QRegularExpression re(
        QStringLiteral("^/v1\\.0/me/drive/(?:root|items/([^/:]+))(?::/([^:]+):)?(/children|/copy|/content|/createUploadSession)?$"));
    const auto m = re.match(path);
    if (!m.hasMatch())
        return error(400, "invalidRequest", "Invalid request");
    // "/v1.0/me/drive/root:/a.txt:/content" gives id root, named "a.txt" and tail "/content".
    // "/v1.0/me/drive/items/id4/children" gives id4 with tail "/children".
    const QString id = m.captured(1).isEmpty() ? QStringLiteral("root") : m.captured(1);
    const QString named = m.captured(2);
    const QString tail = m.captured(3);
    if (id != "root" && !entries.count(id))
        return error(404, "itemNotFound", "Item does not exist");
    // A reference whose path is "/drive/root:" means root; otherwise its id is used.
    auto parentOf = [&](const QJsonObject& ref) {
        if (ref.value("path").toString() == "/drive/root:")
            return QStringLiteral("root");
        return ref.value("id").toString();
    };
    if (!named.isEmpty()) {
        // The conflict behaviour comes from the body's item object, falling back to the query
        // parameter. Any value other than "rename" fails on an existing name with 409; with
        // "rename", freeName turns "a.txt" into "a (1).txt".
        const QString behaviour = a.value("item").toObject().value("@microsoft.graph.conflictBehavior").toString(
            decode(req.queryValue("@microsoft.graph.conflictBehavior")));
        QString name = named;
        if (behaviour != "rename" && !childNamed(id, name).isEmpty())
            return error(409, "nameAlreadyExists", "The specified item name already exists.");
        name = freeName(name, [&](const QString& n) { return !childNamed(id, n).isEmpty(); });
        if (tail == "/content" && req.method == "PUT") {
            const QString nid = add(id, name, false, body, Exchange::countedBytes);
            return jsonResponse(201, graphMeta(entries[nid]));
        }
        // The session lives on the other host at "/upload/<sid>"; no total is stored, and each
        // slice's Content-Range supplies it.
        if (tail == "/createUploadSession") {
            const QString sid = QStringLiteral("u%1").arg(nextId++);
            Session s;
            s.parent = id;
            s.name = name;
            sessions[sid] = s;
            return jsonResponse(200, {{"uploadUrl", otherBase() + "/upload/" + sid}});
        }
        return error(400, "invalidRequest", "Invalid request");
    }
    if (tail == "/children" && req.method == "GET") {
        const auto kids = children(id);
        const int offset = decode(req.queryValue("$skiptoken")).toInt();
        // The page size is the smaller of pageSize and $top, and $top counts as 200 when absent or
        // not positive. For example, pageSize 50 with $top 10 gives 10.
        const int n = std::min(owner->pageSize.load(), decode(req.queryValue("$top")).toInt() > 0
                                                          ? decode(req.queryValue("$top")).toInt()
                                                          : 200);
        QJsonArray list;
        for (int i = offset; i < int(kids.size()) && i < offset + n; ++i)
            list.append(graphMeta(*kids[i]));
        QJsonObject o{{"value", list}};
        if (offset + n < int(kids.size()))
            o.insert("@odata.nextLink",
                     QStringLiteral("%1/v1.0/me/drive/items/%2/children?$skiptoken=%3").arg(apiBase(), id).arg(offset + n));
        return jsonResponse(200, o);
    }
    if (tail == "/children" && req.method == "POST") {
        const QString name = a.value("name").toString();
        if (!childNamed(id, name).isEmpty())
            return error(409, "nameAlreadyExists", "The specified item name already exists.");
        const QString nid = add(id, name, true, {}, 0);
        return jsonResponse(201, graphMeta(entries[nid]));
    }
    if (tail == "/copy") {
        const QString parent = parentOf(a.value("parentReference").toObject());
        // The copy is asynchronous. The monitor answers copyPolls polls with "inProgress", then
        // copies on the next poll, using the source's name at that moment.
        const QString key = QStringLiteral("m%1").arg(nextId++);
        const QString src = id;
        monitors[key] = {owner->copyPolls.load(), [this, src, parent] { copy(src, parent, entries[src].name); }};
        net::HttpResponse r = empty(202);
        r.addHeader("Location", (otherBase() + "/monitor/" + key).toUtf8());
        return r;
    }
    if (tail == "/content" && req.method == "GET") {
        // Content is served from the other host after a redirect, as with the Dropbox redirect
        // option.
        net::HttpResponse r = empty(302);
        r.addHeader("Location", (otherBase() + "/blob/" + id).toUtf8());
        return r;
    }
    if (tail.isEmpty() && req.method == "PATCH") {
        // A rename is checked for clashes among the item's current parent's children; a
        // parentReference then moves the item.
        Entry& e = entries[id];
        if (a.contains("name")) {
            if (!childNamed(e.parent, a.value("name").toString()).isEmpty())
                return error(409, "nameAlreadyExists", "The specified item name already exists.");
            e.name = a.value("name").toString();
        }
        if (a.contains("parentReference")) {
            const QString parent = parentOf(a.value("parentReference").toObject());
            if (parent != "root" && !entries.count(parent))
                return error(404, "itemNotFound", "Destination does not exist");
            e.parent = parent;
        }
        return jsonResponse(200, graphMeta(e));
    }
    if (tail.isEmpty() && req.method == "DELETE") {
        remove(id);
        return empty(204);
    }
    return error(400, "invalidRequest", "Invalid request");
}

// ---------------------------------------------------------------- the other host

net::HttpResponse FakeCloud::State::otherHost(const net::HttpRequest& req, const QByteArray& body)
{
    // Nothing here checks a token; blob links, monitors and upload slices are reached by address
    // alone.
    const QString path = decode(req.path);
    std::lock_guard<std::mutex> g(m);
    if (path.startsWith("/blob/")) {
        const QString id = path.mid(6);
        if (!entries.count(id))
            return empty(404);
        return serveBytes(req, entries[id].data);
    }
    if (path.startsWith("/monitor/")) {
        auto it = monitors.find(path.mid(9));
        if (it == monitors.end())
            return empty(404);
        // With copyPolls 2, polls one and two return 202, and the third runs the copy, returns 200
        // and removes the monitor. With 0, the first poll completes.
        if (it->second.first-- > 0)
            return jsonResponse(202, {{"status", "inProgress"}, {"percentageComplete", 50}});
        it->second.second();
        monitors.erase(it);
        return jsonResponse(200, {{"status", "completed"}, {"resourceId", "done"}});
    }
    if (path.startsWith("/upload/")) {
        auto it = sessions.find(path.mid(8));
        if (it == sessions.end())
            return jsonResponse(404, {{"error", QJsonObject{{"code", "itemNotFound"}, {"message", "No session"}}}});
        if (req.method == "DELETE") {
            sessions.erase(it);
            return empty(204);
        }
        static const QRegularExpression cr(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+)$"));
        const auto m = cr.match(QString::fromLatin1(req.header("content-range")));
        // A slice must start at the bytes received so far, or it gets 416.
        if (!m.hasMatch() || m.captured(1).toLongLong() != it->second.received)
            return jsonResponse(416, {{"error", QJsonObject{{"code", "invalidRange"}, {"message", "bad range"}}}});
        if (!takeSlice(it->second, body, Exchange::countedBytes))
            return jsonResponse(202, {{"nextExpectedRanges", QJsonArray{QStringLiteral("%1-").arg(it->second.received)}}});
        // The total is read from each slice's Content-Range; the file is created once received
        // reaches it.
        const qint64 total = m.captured(3).toLongLong();
        if (it->second.received < total)
            return jsonResponse(202, {{"nextExpectedRanges", QJsonArray{QStringLiteral("%1-").arg(it->second.received)}}});
        Session s = it->second;
        sessions.erase(it);
        const QString nid = add(s.parent, s.name, false, s.data, s.received);
        return jsonResponse(201, graphMeta(entries[nid]));
    }
    if (path == "/put") {   // curl -T's target in the benchmark
        return empty(201);
    }
    return empty(404);
}

// ---------------------------------------------------------------- FakeCloud

FakeCloud::FakeCloud(Kind kind) : st_(std::make_shared<State>())
{
    st_->kind = kind;
    st_->owner = this;
    net::HttpServer::Options o;
    o.bindAddress = QStringLiteral("127.0.0.1");
    o.threads = 4;
    auto st = st_;
    if (!api_.start(o, [st] { return std::make_unique<Connection>(st, false); }))
        st_->apiPort = api_.listeningPort();
    if (!other_.start(o, [st] { return std::make_unique<Connection>(st, true); }))
        st_->otherPort = other_.listeningPort();
}

FakeCloud::~FakeCloud()
{
    api_.stop();
    other_.stop();
}

// True only when both ports are nonzero.
bool FakeCloud::ok() const { return st_->apiPort && st_->otherPort; }
QString FakeCloud::apiBase() const { return st_->apiBase(); }
QString FakeCloud::otherBase() const { return st_->otherBase(); }

cloud::ServiceEndpoints FakeCloud::endpoints() const { return endpointsFor(st_->kind, apiBase()); }

// Static, so endpoints can be built for an address without a running server. Authorize and token
// addresses sit on the api host for every kind; Dropbox uses "/2" for all three URLs, Google a
// separate upload prefix, and Graph one prefix.
cloud::ServiceEndpoints FakeCloud::endpointsFor(Kind kind, const QString& apiBase)
{
    cloud::ServiceEndpoints e;
    e.clientId = QStringLiteral("client");
    e.authorizeUrl = QUrl(apiBase + "/authorize");
    e.tokenUrl = QUrl(apiBase + "/token");
    switch (kind) {
    case Kind::Dropbox:
        e.apiUrl = QUrl(apiBase + "/2");
        e.contentUrl = QUrl(apiBase + "/2");
        e.uploadUrl = QUrl(apiBase + "/2");
        break;
    case Kind::Google:
        e.apiUrl = QUrl(apiBase + "/drive/v3");
        e.contentUrl = e.apiUrl;
        e.uploadUrl = QUrl(apiBase + "/upload/drive/v3");
        break;
    case Kind::Graph:
        e.apiUrl = QUrl(apiBase + "/v1.0");
        e.contentUrl = e.apiUrl;
        e.uploadUrl = e.apiUrl;
        break;
    }
    return e;
}

QString FakeCloud::addFolder(const QString& parentId, const QString& name)
{
    std::lock_guard<std::mutex> g(st_->m);
    return st_->add(parentId, name, true, {}, 0);
}

QString FakeCloud::addFile(const QString& parentId, const QString& name, const QByteArray& data, const QString& type)
{
    std::lock_guard<std::mutex> g(st_->m);
    return st_->add(parentId, name, false, data, data.size(), type);
}

// Names run f0.bin, f1.bin and so on. Each claims 1024 bytes but holds no data, which is enough
// for listings and paging.
void FakeCloud::addManyFiles(const QString& parentId, int count)
{
    std::lock_guard<std::mutex> g(st_->m);
    for (int k = 0; k < count; ++k)
        st_->add(parentId, QStringLiteral("f%1.bin").arg(k), false, {}, 1024);
}

QString FakeCloud::idOf(const QString& path) const
{
    std::lock_guard<std::mutex> g(st_->m);
    return st_->byPath(path);
}

QString FakeCloud::pathOf(const QString& id) const
{
    std::lock_guard<std::mutex> g(st_->m);
    return st_->path(id);
}

QStringList FakeCloud::childNames(const QString& id) const
{
    std::lock_guard<std::mutex> g(st_->m);
    QStringList out;
    for (const auto* e : st_->children(id))
        out << e->name;
    return out;
}

QStringList FakeCloud::childIds(const QString& id) const
{
    std::lock_guard<std::mutex> g(st_->m);
    QStringList out;
    for (const auto* e : st_->children(id))
        out << e->id;
    return out;
}

QByteArray FakeCloud::dataOf(const QString& id) const
{
    std::lock_guard<std::mutex> g(st_->m);
    auto it = st_->entries.find(id);
    return it == st_->entries.end() ? QByteArray() : it->second.data;
}

qint64 FakeCloud::sizeOf(const QString& id) const
{
    std::lock_guard<std::mutex> g(st_->m);
    auto it = st_->entries.find(id);
    return it == st_->entries.end() ? -1 : it->second.size;
}

bool FakeCloud::exists(const QString& id) const
{
    std::lock_guard<std::mutex> g(st_->m);
    return st_->entries.count(id) > 0;
}

QList<FakeCloud::Seen> FakeCloud::requests() const
{
    std::lock_guard<std::mutex> g(st_->m);
    // Returns a copy, so callers can scan it without holding the lock, as count does.
    return st_->seen;
}

// Counts logged requests whose URI contains the given piece anywhere.
int FakeCloud::count(const QByteArray& uriPart) const
{
    int n = 0;
    for (const auto& s : requests())
        if (s.uri.contains(uriPart))
            ++n;
    return n;
}

void FakeCloud::clearRequests()
{
    std::lock_guard<std::mutex> g(st_->m);
    st_->seen.clear();
}

QString FakeCloud::validToken() const
{
    std::lock_guard<std::mutex> g(st_->m);
    // Follows the same rule as the check in handle: tokenSource first, otherwise token.
    return st_->tokenSource ? st_->tokenSource() : st_->token;
}

void FakeCloud::setTokenSource(std::function<QString()> current)
{
    std::lock_guard<std::mutex> g(st_->m);
    st_->tokenSource = std::move(current);
}

// ---------------------------------------------------------------- FakeAuthorizer

void FakeAuthorizer::accessToken(TokenBlock done)
{
    // signedIn and token are read now, so changes made before the reply runs do not alter it; the
    // reply is posted through fnd::mainAsync rather than called inside this method.
    const bool in = signedIn;
    const QString t = token;
    fnd::mainAsync([done, in, t] {
        if (in)
            done(t, nullptr);
        else
            done(QString(), fnd::makeError(QStringLiteral("cloud"), 401, QStringLiteral("Not signed in")));
    });
}

void FakeAuthorizer::tokenRejected(const QString& r, TokenBlock done)
{
    rejected << r;
    ++refreshes;
    // A refused refresh signs the authorizer out and fails with 400 "invalid_grant".
    if (refuseRefresh) {
        signedIn = false;
        fnd::mainAsync([done] {
            done(QString(), fnd::makeError(QStringLiteral("cloud"), 400, QStringLiteral("invalid_grant")));
        });
        return;
    }
    // The first refresh gives "tok-2", the same token FakeCloud rotates to; later refreshes give
    // tok-3, tok-4 and so on.
    token = QStringLiteral("tok-%1").arg(refreshes + 1);
    const QString t = token;
    fnd::mainAsync([done, t] { done(t, nullptr); });
}
