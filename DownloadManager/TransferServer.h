#pragma once
#include "DownloadManager/HTTPServer.h"
#include "DownloadManager/WifiShareServer.h"

// The "Task" list's one Wi-Fi transfer server: HTTPServer configured as the list needs it
// (Bonjour type "_http._tcp.", port 8080 or a free one when taken, Documents as the root,
// DAHTTPConnection for every request). Made at creation, started by the switch.
class TransferServer : public WifiShareServer {
public:
    TransferServer();
    bool start(QString* errorMessage) override;
    void stop() override;
    bool isRunning() const override;
    QString addressText() const override;
    HTTPServer& httpServer() { return server_; }

private:
    HTTPServer server_;
};
