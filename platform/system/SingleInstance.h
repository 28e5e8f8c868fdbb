#pragma once
#include <QLocalServer>
#include <QObject>
#include <QStringList>

// One program per container: a second start hands its arguments (URLs to open) to the
// running one over a local socket and ends.
namespace sys {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The socket's name is derived from the container path, so separate REELBOX_HOMEs
    // run separately.
    explicit SingleInstance(QObject* parent = nullptr);

    // True when this process is the first: it then listens for later starts.
    // False when another instance took the message (this process should end).
    bool claim(const QStringList& messageForRunning);
    QString serverName() const { return name_; }

signals:
    void messageReceived(const QStringList& arguments);

private:
    QString name_;
    QLocalServer server_;
};

} // namespace sys
