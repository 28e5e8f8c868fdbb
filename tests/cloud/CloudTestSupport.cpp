/*
 * Captures everything written to standard error for the life of a ConsoleCapture. It does this by
 * pointing descriptor 2 at a temporary file, then restoring it and echoing the captured text on
 * destruction. TestBrowser hands out an opener that records each address and fetches it through
 * the shared HTTP client, reporting results into state it shares. firstLeak returns the first
 * non-empty secret found in a text.
 */
#include "tests/cloud/CloudTestSupport.h"

#include "platform/foundation/Log.h"
#include "platform/net/HttpClient.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace cloudtest {

ConsoleCapture::ConsoleCapture()
{
    path_ = testsupport::makeTempDir(QStringLiteral("console")) + QStringLiteral("/stderr.txt");
    // Flushing before the descriptor swap sends text that is already buffered to the real console
    // instead of into the capture.
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(path_.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    fnd::setLogQuiet(false);
}

ConsoleCapture::~ConsoleCapture()
{
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    // Echo what was captured, so a failing case still shows its console.
    const QByteArray t = text();
    std::fwrite(t.constData(), 1, size_t(t.size()), stderr);
}

QByteArray ConsoleCapture::text() const
{
    std::fflush(stderr);
    QFile f(path_);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

cloud::BrowserOpener TestBrowser::opener()
{
    // The lambda copies the shared pointer, so fetches that end after the TestBrowser is gone
    // still write into live state.
    auto d = this->d;
    return [d](const QUrl& url) {
        d->opened << url.toString(QUrl::FullyEncoded);
        net::HttpClientRequest r;
        r.url = url;
        r.followRedirects = d->follow;
        net::HttpCallbacks cb;
        cb.finished = [d](const net::HttpResult& res) {
            ++d->finished;
            d->lastStatus = res.status;
            if (const net::HttpHop* hop = res.finalHop())
                d->lastLocation = QUrl(QString::fromUtf8(hop->value("Location")));
            for (const net::HttpHop& h : res.hops)
                d->opened << h.url;
        };
        net::HttpClient::shared().start(std::move(r), std::move(cb));
        // Success is reported at once, before the fetch has finished.
        return true;
    };
}

QString firstLeak(const QByteArray& text, const QStringList& secrets)
{
    // Empty secrets are skipped because they would match any text; when nothing matches, an empty
    // string is returned.
    for (const QString& s : secrets)
        if (!s.isEmpty() && text.contains(s.toUtf8()))
            return s;
    return {};
}

} // namespace cloudtest
