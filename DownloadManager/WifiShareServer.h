#pragma once
#include <QString>

// What the "Task" list needs of the Wi-Fi transfer server: the switch starts and stops it,
// the server row shows its address or why it did not start. The server reports its
// uploads with "FILE_UPLOAD" notifications. Main thread only.
class WifiShareServer {
public:
    virtual ~WifiShareServer() = default;
    // Starts listening (on the configured port, else a free one); false with a message
    // a user can read when it cannot.
    virtual bool start(QString* errorMessage) = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // The address to type in a browser while running (it carries the access key).
    virtual QString addressText() const = 0;
};
