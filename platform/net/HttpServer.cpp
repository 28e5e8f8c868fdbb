#include "platform/net/HttpServer.h"

#include "platform/foundation/Log.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <unordered_map>

namespace net {

// ---------------------------------------------------------------- request, response

QByteArray HttpRequest::header(const QByteArray& lowerName) const
{
    for (const auto& h : headers)
        if (h.first == lowerName)
            return h.second;
    return {};
}

QByteArray HttpRequest::queryValue(const QByteArray& name, bool* found) const
{
    if (found)
        *found = false;
    for (const QByteArray& pair : query.split('&')) {
        int eq = pair.indexOf('=');
        QByteArray k = eq < 0 ? pair : pair.left(eq);
        QByteArray kd;
        if (!percentDecode(k, &kd, true) || kd != name)
            continue;
        QByteArray v;
        if (!percentDecode(eq < 0 ? QByteArray() : pair.mid(eq + 1), &v, true))
            return {};
        if (found)
            *found = true;
        return v;
    }
    return {};
}

QByteArray HttpRequest::cookie(const QByteArray& name) const
{
    for (const auto& h : headers) {
        if (h.first != "cookie")
            continue;
        for (const QByteArray& part : h.second.split(';')) {
            QByteArray p = part.trimmed();
            int eq = p.indexOf('=');
            if (eq > 0 && p.left(eq) == name)
                return p.mid(eq + 1);
        }
    }
    return {};
}

HttpResponse::HttpResponse(HttpResponse&& o) noexcept { *this = std::move(o); }

HttpResponse& HttpResponse::operator=(HttpResponse&& o) noexcept
{
    if (this != &o) {
        if (fd >= 0)
            ::close(fd);
        status = o.status;
        headers = std::move(o.headers);
        body = std::move(o.body);
        persistentBody = o.persistentBody;
        fd = o.fd;
        offset = o.offset;
        length = o.length;
        o.fd = -1;
    }
    return *this;
}

HttpResponse::~HttpResponse()
{
    if (fd >= 0)
        ::close(fd);
}

HttpResponse HttpResponse::text(int status, const QByteArray& body, const QByteArray& type)
{
    HttpResponse r;
    r.status = status;
    r.body = body;
    r.addHeader("Content-Type", type);
    return r;
}

HttpResponse HttpResponse::file(const HttpRequest& request, int fd, quint64 size, const QByteArray& type)
{
    HttpResponse r;
    r.fd = fd;
    r.offset = 0;
    r.length = size;
    r.addHeader("Content-Type", type);
    r.addHeader("Accept-Ranges", "bytes");
    const QByteArray range = request.header("range").trimmed();
    if (!range.startsWith("bytes=") || range.contains(','))
        return r;
    const QByteArray spec = range.mid(6).trimmed();
    const int dash = spec.indexOf('-');
    if (dash < 0)
        return r;
    bool okA = true, okB = true;
    const QByteArray a = spec.left(dash).trimmed(), b = spec.mid(dash + 1).trimmed();
    quint64 first, last;
    if (a.isEmpty()) {   // the last b bytes
        quint64 n = b.toULongLong(&okB);
        if (!okB || b.isEmpty())
            return r;
        if (n == 0 || size == 0) {
            r.status = 416;
            r.length = 0;
            r.addHeader("Content-Range", "bytes */" + QByteArray::number(size));
            return r;
        }
        first = n >= size ? 0 : size - n;
        last = size - 1;
    } else {
        first = a.toULongLong(&okA);
        last = b.isEmpty() ? (size ? size - 1 : 0) : b.toULongLong(&okB);
        if (!okA || !okB || (!b.isEmpty() && last < first))
            return r;
        if (first >= size) {
            r.status = 416;
            r.length = 0;
            r.addHeader("Content-Range", "bytes */" + QByteArray::number(size));
            return r;
        }
        if (last >= size)
            last = size - 1;
    }
    r.status = 206;
    r.offset = first;
    r.length = last - first + 1;
    r.addHeader("Content-Range", "bytes " + QByteArray::number(first) + "-" + QByteArray::number(last) + "/" +
                                     QByteArray::number(size));
    return r;
}

bool percentDecode(const QByteArray& in, QByteArray* out, bool plusIsBlank)
{
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    QByteArray o;
    o.reserve(in.size());
    for (int i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '%') {
            if (i + 2 >= in.size())
                return false;
            int h = hex(in[i + 1]), l = hex(in[i + 2]);
            if (h < 0 || l < 0)
                return false;
            o.append(char(h * 16 + l));
            i += 2;
        } else if (c == '+' && plusIsBlank) {
            o.append(' ');
        } else {
            o.append(c);
        }
    }
    *out = o;
    return true;
}

QByteArray percentEncode(const QByteArray& in, bool keepSlash)
{
    static const char* digits = "0123456789ABCDEF";
    QByteArray o;
    o.reserve(in.size() * 3);
    for (unsigned char c : in) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || (keepSlash && c == '/')) {
            o.append(char(c));
        } else {
            o.append('%');
            o.append(digits[c >> 4]);
            o.append(digits[c & 15]);
        }
    }
    return o;
}

// ---------------------------------------------------------------- daemon glue

struct HttpServer::State {
    using Clock = std::chrono::steady_clock;
    HttpServer::ConnectionFactory factory;
    Options options;
    std::atomic_int* connections = nullptr;
    int wakeFd = -1;      // the server's: wakes the watchdog
    int inotifyFd = -1;   // changes of the files being sent, polled by the watchdog
    // The sockets of the bodies on their way, for their peers' hang-ups. An epoll set holds no
    // socket open: the daemon's close of one ends its connection at once, whatever the
    // watchdog is doing (a socket in a poll() would stay open until that poll returned).
    int bodiesFd = -1;
    // What the watchdog needs of each live connection, guarded by `m`. An entry is removed
    // before the daemon closes the socket, so the watchdog only ever acts on live sockets.
    struct Conn {
        int socket = -1;
        bool awaitingHead = true;
        Clock::time_point since;
        int fileFd = -1;        // our own copy of the descriptor of a file being sent
        quint64 fileEnd = 0;    // the offset the file must reach
        int watch = -1;         // the inotify watch on that file, -1 when none could be added
        // A request body on its way: a peer that hangs up in its middle and sends nothing
        // more is ended here, as the daemon sometimes never notices.
        bool inBody = false;
        bool bodyWatched = false;   // its socket is in bodiesFd
        quint64 bodyChunks = 0;
        Clock::time_point hungUpAt = Clock::time_point::max();
        quint64 chunksAtHangUp = 0;
    };
    std::mutex m;
    std::unordered_map<const MHD_Connection*, Conn> conns;
    std::unordered_map<int, int> watchUsers;   // inotify watch -> connections sending its file
    int unwatchedFiles = 0;   // files sent without a watch: looked at every 100 ms instead
    Clock::time_point wakeAt = Clock::time_point::max();   // the watchdog's next look

    ~State()
    {
        if (inotifyFd >= 0)
            ::close(inotifyFd);
        if (bodiesFd >= 0)
            ::close(bodiesFd);
    }
    Clock::time_point scan(Clock::time_point now);
    void noteHangUps(Clock::time_point now);
    void wake() const
    {
        const uint64_t one = 1;
        if (::write(wakeFd, &one, sizeof one) < 0) {
            // Full counter: a wake is pending anyway.
        }
    }
    // A connection now awaits a head from `since`: the watchdog wakes for its deadline if it
    // would sleep past it. Under m.
    void awaitHead(Conn& c, Clock::time_point since)
    {
        c.awaitingHead = true;
        c.since = since;
        const auto due = since + std::chrono::milliseconds(options.headerTimeoutMs);
        if (due < wakeAt) {
            wakeAt = due;
            wake();
        }
    }
    // Under m, with c.fileFd just set.
    void watchFile(Conn& c)
    {
        const QByteArray proc = "/proc/self/fd/" + QByteArray::number(c.fileFd);
        c.watch = inotifyFd >= 0 ? ::inotify_add_watch(inotifyFd, proc.constData(), IN_MODIFY) : -1;
        if (c.watch >= 0)
            ++watchUsers[c.watch];
        else if (++unwatchedFiles == 1)
            wake();
    }
    // Under m, while the connection's socket is open.
    void watchBody(Conn& c)
    {
        c.inBody = true;
        epoll_event ev{};
        ev.events = EPOLLRDHUP;
        ev.data.fd = c.socket;
        c.bodyWatched = c.socket >= 0 && bodiesFd >= 0 && ::epoll_ctl(bodiesFd, EPOLL_CTL_ADD, c.socket, &ev) == 0;
    }
    void unwatchBody(Conn& c)
    {
        if (c.bodyWatched)
            ::epoll_ctl(bodiesFd, EPOLL_CTL_DEL, c.socket, nullptr);
        c.bodyWatched = false;
    }
    void endBody(Conn& c)
    {
        unwatchBody(c);
        c.inBody = false;
        c.hungUpAt = Clock::time_point::max();
    }
    void dropFile(Conn& c)
    {
        if (c.fileFd >= 0) {
            if (c.watch < 0) {
                --unwatchedFiles;
            } else if (--watchUsers[c.watch] == 0) {
                watchUsers.erase(c.watch);
                ::inotify_rm_watch(inotifyFd, c.watch);
            }
            ::close(c.fileFd);
        }
        c.fileFd = -1;
        c.watch = -1;
    }
};

namespace {

struct RequestContext {
    QByteArray uri;
    std::unique_ptr<HttpExchange> exchange;
    bool begun = false;
    bool reading = true;    // false once the exchange stopped taking the body
    bool answered = false;
};

struct ConnectionContext {
    std::unique_ptr<HttpConnection> handler;
};

void* onUri(void* cls, const char* uri, MHD_Connection* connection)
{
    (void)cls;
    (void)connection;
    auto* ctx = new RequestContext;
    ctx->uri = QByteArray(uri ? uri : "");
    return ctx;
}

void onConnection(void* cls, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code)
{
    auto* st = static_cast<HttpServer::State*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto* cc = new ConnectionContext;
        if (st->factory)
            cc->handler = st->factory();
        *socketContext = cc;
        st->connections->fetch_add(1);
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        HttpServer::State::Conn c;
        c.socket = info ? int(info->connect_fd) : -1;
        std::lock_guard lock(st->m);
        st->awaitHead(st->conns[connection] = c, HttpServer::State::Clock::now());
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        {
            std::lock_guard lock(st->m);
            auto it = st->conns.find(connection);
            if (it != st->conns.end()) {
                st->endBody(it->second);
                st->dropFile(it->second);
                st->conns.erase(it);
            }
        }
        delete static_cast<ConnectionContext*>(*socketContext);
        *socketContext = nullptr;
        st->connections->fetch_sub(1);
    }
}

// The request head is in (or, with `ended`, the request is over and the next head is
// awaited from now on).
void markHead(HttpServer::State* st, MHD_Connection* connection, bool ended)
{
    std::lock_guard lock(st->m);
    auto it = st->conns.find(connection);
    if (it == st->conns.end())
        return;
    if (ended) {
        st->endBody(it->second);
        st->awaitHead(it->second, HttpServer::State::Clock::now());
        st->dropFile(it->second);
    } else {
        it->second.awaitingHead = false;
    }
}

// A chunk of the request body came in (`open`), or the request was answered.
void markBody(HttpServer::State* st, MHD_Connection* connection, bool open)
{
    std::lock_guard lock(st->m);
    auto it = st->conns.find(connection);
    if (it == st->conns.end())
        return;
    HttpServer::State::Conn& c = it->second;
    if (!open) {
        st->endBody(c);
        return;
    }
    ++c.bodyChunks;
    if (!c.inBody)
        st->watchBody(c);
}

void onCompleted(void* cls, MHD_Connection* connection, void** conCls, MHD_RequestTerminationCode toe)
{
    markHead(static_cast<HttpServer::State*>(cls), connection, true);
    auto* ctx = static_cast<RequestContext*>(*conCls);
    if (!ctx)
        return;
    if (toe != MHD_REQUEST_TERMINATED_COMPLETED_OK && ctx->exchange)
        ctx->exchange->aborted();
    delete ctx;
    *conCls = nullptr;
}

MHD_Result collectHeader(void* cls, MHD_ValueKind kind, const char* key, size_t keySize, const char* value,
                         size_t valueSize)
{
    (void)kind;
    auto* req = static_cast<HttpRequest*>(cls);
    req->headers.append({QByteArray(key, int(keySize)).toLower(), QByteArray(value ? value : "", int(valueSize))});
    return MHD_YES;
}

MHD_Result queue(HttpServer::State* st, MHD_Connection* connection, HttpResponse&& r)
{
    MHD_Response* resp = nullptr;
    constexpr quint64 kSmallFile = 64 * 1024;
    if (r.fd >= 0 && r.status != 416 && r.length <= kSmallFile) {
        // A small file is read at once and sent with its header in one go: cheaper than
        // a separate sendfile for a few kilobytes.
        char* buf = static_cast<char*>(std::malloc(r.length ? r.length : 1));
        ssize_t got = buf ? ::pread(r.fd, buf, r.length, off_t(r.offset)) : -1;
        if (got == ssize_t(r.length)) {
            resp = MHD_create_response_from_buffer(r.length, buf, MHD_RESPMEM_MUST_FREE);
            if (!resp)
                std::free(buf);
        } else {
            std::free(buf);
            return MHD_NO;
        }
    } else if (r.fd >= 0 && r.status != 416) {
        // The watchdog keeps an eye on the file's size through its own descriptor: sendfile
        // finds nothing more in a file cut short and the client would wait for the rest.
        const int watchFd = ::fcntl(r.fd, F_DUPFD_CLOEXEC, 0);
        resp = MHD_create_response_from_fd_at_offset64(r.length, r.fd, r.offset);
        if (resp)
            r.fd = -1;   // owned by the response now
        if (resp && watchFd >= 0) {
            std::lock_guard lock(st->m);
            auto it = st->conns.find(connection);
            if (it != st->conns.end()) {
                st->dropFile(it->second);
                it->second.fileFd = watchFd;
                it->second.fileEnd = r.offset + r.length;
                st->watchFile(it->second);
            } else {
                ::close(watchFd);
            }
        } else if (watchFd >= 0) {
            ::close(watchFd);
        }
    } else if (r.persistentBody) {
        resp = MHD_create_response_from_buffer(size_t(r.persistentBody->size()),
                                               const_cast<char*>(r.persistentBody->constData()),
                                               MHD_RESPMEM_PERSISTENT);
    } else {
        resp = MHD_create_response_from_buffer(size_t(r.body.size()), const_cast<char*>(r.body.constData()),
                                               MHD_RESPMEM_MUST_COPY);
    }
    if (!resp)
        return MHD_NO;
    for (const auto& h : r.headers)
        MHD_add_response_header(resp, h.first.constData(), h.second.constData());
    MHD_Result ret = MHD_queue_response(connection, unsigned(r.status), resp);
    MHD_destroy_response(resp);
    return ret;
}

MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char* version, const char* uploadData, size_t* uploadDataSize, void** conCls)
{
    (void)url;
    (void)version;
    auto* st = static_cast<HttpServer::State*>(cls);
    auto* ctx = static_cast<RequestContext*>(*conCls);
    if (!ctx)
        return MHD_NO;
    if (ctx->answered) {
        *uploadDataSize = 0;
        return MHD_YES;
    }
    if (!ctx->begun) {
        ctx->begun = true;
        markHead(st, connection, false);
        HttpRequest req;
        req.method = method;
        req.uri = ctx->uri;
        int q = req.uri.indexOf('?');
        req.path = q < 0 ? req.uri : req.uri.left(q);
        req.query = q < 0 ? QByteArray() : req.uri.mid(q + 1);
        MHD_get_connection_values_n(connection, MHD_HEADER_KIND, collectHeader, &req);
        size_t headerBytes = size_t(req.uri.size());
        for (const auto& h : req.headers)
            headerBytes += size_t(h.first.size() + h.second.size() + 4);
        if (headerBytes > st->options.maxHeaderBytes) {
            ctx->answered = true;
            return queue(st, connection, HttpResponse::text(431, "Request header too large\n"));
        }
        const QByteArray cl = req.header("content-length");
        if (!cl.isEmpty()) {
            bool ok = false;
            qint64 n = cl.toLongLong(&ok);
            req.contentLength = ok && n >= 0 ? n : -1;
        }
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        auto* cc = info ? static_cast<ConnectionContext*>(info->socket_context) : nullptr;
        if (cc && cc->handler)
            ctx->exchange = cc->handler->begin(req);
        if (!ctx->exchange) {
            ctx->answered = true;
            return queue(st, connection, HttpResponse::text(404, "Not Found\n"));
        }
        HttpResponse early;
        if (ctx->exchange->refuse(&early)) {
            ctx->answered = true;
            return queue(st, connection, std::move(early));
        }
        return MHD_YES;
    }
    if (*uploadDataSize > 0) {
        markBody(st, connection, true);
        if (ctx->reading && !ctx->exchange->body(uploadData, *uploadDataSize))
            ctx->reading = false;
        *uploadDataSize = 0;
        return MHD_YES;
    }
    ctx->answered = true;
    markBody(st, connection, false);
    return queue(st, connection, ctx->exchange->finish());
}

} // namespace

HttpServer::~HttpServer()
{
    stop(false);
    watchStop_ = true;
    if (watchdog_.joinable()) {
        wakeWatchdog();
        watchdog_.join();
    }
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void HttpServer::wakeWatchdog() const
{
    const uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) {
        // Full counter: a wake is pending anyway.
    }
}

fnd::ErrorRef HttpServer::start(const Options& options, ConnectionFactory factory)
{
    std::lock_guard lock(m_);
    if (daemon_)
        return fnd::makeError("NSPOSIXErrorDomain", EALREADY, "The server is already running");
    for (MHD_Daemon* d : draining_)
        MHD_stop_daemon(d);
    draining_.clear();
    if (wakeFd_ < 0 && (wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) < 0)
        return fnd::posixError(errno, "eventfd");

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return fnd::posixError(errno, "socket");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(options.port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!options.bindAddress.isEmpty() &&
        ::inet_pton(AF_INET, options.bindAddress.toLatin1().constData(), &addr.sin_addr) != 1) {
        ::close(fd);
        return fnd::posixError(EINVAL, options.bindAddress);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1024) != 0) {
        int e = errno;
        ::close(fd);
        return fnd::posixError(e, QStringLiteral("port %1").arg(options.port));
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);

    auto st = std::make_shared<State>();
    st->factory = std::move(factory);
    st->options = options;
    // Leave descriptors for the files being sent or written and for the rest of the
    // program, so running out shows as refused connections, not as failed requests.
    const long fdLimit = raiseOpenFileLimit();
    const long room = fdLimit - std::max(64L, fdLimit / 4);
    st->options.connectionLimit = unsigned(std::clamp<long>(std::min<long>(long(options.connectionLimit), room / 2), 16, 1L << 20));
    st->connections = &connections_;
    st->wakeFd = wakeFd_;
    // Without it the files being sent are looked at every 100 ms.
    st->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Without it a peer that hangs up mid-body is left to the daemon.
    st->bodiesFd = ::epoll_create1(EPOLL_CLOEXEC);
    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_TURBO;
    MHD_Daemon* d = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &onRequest, st.get(),
        MHD_OPTION_LISTEN_SOCKET, MHD_socket(fd),
        MHD_OPTION_THREAD_POOL_SIZE, unsigned(options.threads > 1 ? options.threads : 1),
        MHD_OPTION_CONNECTION_LIMIT, st->options.connectionLimit,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, options.perAddressLimit,
        MHD_OPTION_CONNECTION_TIMEOUT, options.idleTimeoutSec,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, options.connectionMemory,
        MHD_OPTION_URI_LOG_CALLBACK, &onUri, st.get(),
        MHD_OPTION_NOTIFY_COMPLETED, &onCompleted, st.get(),
        MHD_OPTION_NOTIFY_CONNECTION, &onConnection, st.get(),
        MHD_OPTION_END);
    if (!d) {
        ::close(fd);
        return fnd::makeError("NSPOSIXErrorDomain", EIO, "The HTTP server could not start");
    }
    daemon_ = d;
    state_ = std::move(st);
    port_ = ntohs(addr.sin_port);
    if (!watchdog_.joinable())
        watchdog_ = std::thread([this] { watch(); });
    else
        wakeWatchdog();   // to watch the new state
    return nullptr;
}

unsigned HttpServer::connectionLimit() const
{
    std::lock_guard lock(m_);
    return state_ ? state_->options.connectionLimit : 0;
}

// Under m: ends the connections whose request head is overdue, those sending a file that
// got shorter, and those whose peer hung up in the middle of a body and sent nothing more
// for a second, by shutting their socket down: the daemon then closes them as any other.
// Returns the next deadline.
HttpServer::State::Clock::time_point HttpServer::State::scan(Clock::time_point now)
{
    const auto headLimit = std::chrono::milliseconds(options.headerTimeoutMs);
    constexpr auto hangUpGrace = std::chrono::seconds(1);
    auto next = Clock::time_point::max();
    for (auto& [conn, c] : conns) {
        bool end = c.awaitingHead && now >= c.since + headLimit;
        if (c.awaitingHead && !end)
            next = std::min(next, c.since + headLimit);
        struct stat fst;
        if (!end && c.fileFd >= 0 && ::fstat(c.fileFd, &fst) == 0 && quint64(fst.st_size) < c.fileEnd)
            end = true;
        if (!end && c.inBody && c.hungUpAt != Clock::time_point::max()) {
            if (c.bodyChunks != c.chunksAtHangUp) {
                // Still handing on what came before the hang-up.
                c.hungUpAt = now;
                c.chunksAtHangUp = c.bodyChunks;
            }
            end = now >= c.hungUpAt + hangUpGrace;
            if (!end)
                next = std::min(next, c.hungUpAt + hangUpGrace);
        }
        if (end && c.socket >= 0) {
            ::shutdown(c.socket, SHUT_RDWR);
            c.awaitingHead = false;
            endBody(c);
            dropFile(c);
        }
    }
    return next;
}

// Under m: the peers of the bodies on their way that hung up. A socket's hang-up is noted
// once: it leaves the set, which would report it again and again.
void HttpServer::State::noteHangUps(Clock::time_point now)
{
    epoll_event events[64];
    const int n = ::epoll_wait(bodiesFd, events, 64, 0);
    for (int i = 0; i < n; ++i) {
        const int socket = events[i].data.fd;
        auto it = std::find_if(conns.begin(), conns.end(),
                               [socket](const auto& e) { return e.second.bodyWatched && e.second.socket == socket; });
        if (it == conns.end()) {
            ::epoll_ctl(bodiesFd, EPOLL_CTL_DEL, socket, nullptr);
            continue;
        }
        it->second.hungUpAt = now;
        it->second.chunksAtHangUp = it->second.bodyChunks;
        unwatchBody(it->second);
    }
}

// Sleeps until the next deadline, a file being sent changes, a peer hangs up in the middle
// of a body, or the server wakes it (a new deadline, a start, the end). Takes m_ only while
// it holds no other lock: start() holds m_ while it wakes this.
void HttpServer::watch()
{
    using Clock = State::Clock;
    // A file written to while it is sent changes at every write: after a look at the files
    // their changes are left to gather for this long, as a file that got shorter may be
    // noticed that late anyway (without inotify they are looked at that often).
    constexpr auto filesSettle = std::chrono::milliseconds(100);
    auto filesSettledAt = Clock::time_point::min();
    pthread_setname_np(pthread_self(), "rb-httpwatch");
    while (!watchStop_.load()) {
        std::shared_ptr<State> st;
        {
            std::lock_guard lock(m_);
            st = state_;
        }
        // Descriptors and a deadline: nothing of the foundation waits on those.
        pollfd fds[3] = {{wakeFd_, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
        int timeoutMs = -1;
        if (st) {
            const auto now = Clock::now();
            std::lock_guard lock(st->m);
            auto next = st->scan(now);
            if (st->unwatchedFiles > 0)
                next = std::min(next, now + filesSettle);
            if (now < filesSettledAt)
                next = std::min(next, filesSettledAt);
            else
                fds[1].fd = st->inotifyFd;
            fds[2].fd = st->bodiesFd;
            st->wakeAt = next;
            if (next != Clock::time_point::max())
                timeoutMs = int(std::max<std::chrono::milliseconds::rep>(
                    0, std::chrono::ceil<std::chrono::milliseconds>(next - now).count()));
        }
        if (::poll(fds, 3, timeoutMs) <= 0)
            continue;
        uint64_t count;
        if (fds[0].revents & POLLIN)
            (void)!::read(wakeFd_, &count, sizeof count);
        if (fds[1].revents & POLLIN) {
            alignas(inotify_event) char events[4096];
            while (::read(fds[1].fd, events, sizeof events) > 0) {
            }
            filesSettledAt = Clock::now() + filesSettle;
        }
        if (fds[2].revents & POLLIN) {
            std::lock_guard lock(st->m);
            st->noteHangUps(Clock::now());
        }
    }
}

long raiseOpenFileLimit()
{
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return 1024;
    if (rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
        ::getrlimit(RLIMIT_NOFILE, &rl);
    }
    // select() is never used, so nothing needs the soft limit kept below FD_SETSIZE.
    return rl.rlim_cur == RLIM_INFINITY ? (1L << 20) : long(std::min<rlim_t>(rl.rlim_cur, 1 << 20));
}

void HttpServer::stop(bool keepConnections)
{
    std::lock_guard lock(m_);
    if (daemon_) {
        if (keepConnections) {
            MHD_socket s = MHD_quiesce_daemon(daemon_);
            if (s != MHD_INVALID_SOCKET)
                ::close(s);
            draining_.push_back(daemon_);
        } else {
            MHD_stop_daemon(daemon_);
        }
        daemon_ = nullptr;
        port_ = 0;
    }
    if (!keepConnections) {
        for (MHD_Daemon* d : draining_)
            MHD_stop_daemon(d);
        draining_.clear();
    }
}

bool HttpServer::isRunning() const
{
    std::lock_guard lock(m_);
    return daemon_ != nullptr;
}

quint16 HttpServer::listeningPort() const
{
    std::lock_guard lock(m_);
    return port_;
}

} // namespace net
