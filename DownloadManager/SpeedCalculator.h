#pragma once
#include "DownloadManager/SpeedSlot.h"

#include <QList>
#include <QString>

// A transfer's speed over its last ten samples, its remaining time and the size and
// speed texts of the "Task" list. The owner adds a sample at each progress report.
class SpeedCalculator {
public:
    void addSlot(const SpeedSlot& slot);
    double speed() const;           // bytes per second
    double timeRemaining() const;   // seconds, -1 when unknown
    static QString formattedFileSize(quint64 bytes);
    QString speedInfo() const;
    void calculate();

    const QList<SpeedSlot>& queue() const { return queue_; }
    void setQueue(const QList<SpeedSlot>& q) { queue_ = q; }
    qint64 totalReceived() const { return totalReceived_; }
    void setTotalReceived(qint64 v) { totalReceived_ = v; }
    qint64 totalBytes() const { return totalBytes_; }
    void setTotalBytes(qint64 v) { totalBytes_ = v; }
    QString textStatus() const { return textStatus_; }
    void setTextStatus(const QString& t) { textStatus_ = t; }

    // The speed text of a speed: "" when not above 0, else a blank and B/s, KB/s or MB/s.
    static QString speedText(double bytesPerSecond);

private:
    QList<SpeedSlot> queue_;
    qint64 totalReceived_ = 0;
    qint64 totalBytes_ = 0;
    QString textStatus_;
};
