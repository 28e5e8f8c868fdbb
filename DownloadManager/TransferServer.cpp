/*
 * Configures one HTTPServer in the constructor (type, port 8080, name, Documents root,
 * DAHTTPConnection per request) and forwards start, stop, running state and address to it.
 */
#include "DownloadManager/TransferServer.h"

#include "DownloadManager/DAHTTPConnection.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/Log.h"

TransferServer::TransferServer()
{
    server_.setTypes({QStringLiteral("_http._tcp.")});
    server_.setPort(8080);
    server_.setName(QStringLiteral("Reelbox Transfer"));
    server_.setDocumentRoot(fnd::documentsPath());
    server_.setConnectionClass(&DAHTTPConnection::create);
}

bool TransferServer::start(QString* errorMessage)
{
    fnd::ErrorRef error;
    if (!server_.start(&error)) {
        // Without an error object, the server's own failure text is reported; after a successful
        // start, any failure text is only logged.
        if (errorMessage)
            *errorMessage = error ? error->description : server_.startFailure();
        return false;
    }
    if (!server_.startFailure().isEmpty())
        fnd::log(server_.startFailure());
    return true;
}

void TransferServer::stop() { server_.stop(); }

bool TransferServer::isRunning() const { return server_.isRunning(); }

QString TransferServer::addressText() const { return server_.serverURL(); }
