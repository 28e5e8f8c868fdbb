// Runs the Wi-Fi transfer server over a Documents folder until SIGINT/SIGTERM.
// Usage: wifi_server DOCUMENTS PORT  -> prints "<port> <key>" once listening.
#include "DownloadManager/DAHTTPConnection.h"
#include "DownloadManager/HTTPServer.h"
#include "platform/foundation/Log.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DOCUMENTS PORT\n", argv[0]);
        return 2;
    }
    fnd::setLogQuiet(true);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);   // the server's threads never take them
    HTTPServer server;
    server.setDocumentRoot(QString::fromLocal8Bit(argv[1]));
    server.setInterface("127.0.0.1");
    server.setPort(quint16(atoi(argv[2])));
    server.setFallbackToFreePort(false);
    server.setConnectionClass(&DAHTTPConnection::create);
    fnd::ErrorRef err;
    if (!server.start(&err)) {
        std::fprintf(stderr, "start failed: %s\n", qPrintable(err->description));
        return 1;
    }
    std::printf("%u %s\n", server.listeningPort(), server.accessKey().constData());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    server.stop();
    return 0;
}
