/*
 * Keeps a sliding window of up to ten byte-count samples and derives speed, remaining time and the
 * status text from it. addSlot appends a sample and records its total. speed compares only the
 * window's oldest and newest samples; timeRemaining and speedInfo build on it, and calculate joins
 * the stored totals with the speed text.
 */
#include "DownloadManager/SpeedCalculator.h"

void SpeedCalculator::addSlot(const SpeedSlot& slot)
{
    queue_.append(slot);
    totalReceived_ = slot.totalReceived;
    // Dropping the oldest sample after the eleventh append keeps the window at ten samples.
    if (queue_.size() > 10)
        queue_.removeFirst();
}

double SpeedCalculator::speed() const
{
    if (queue_.size() < 2)
        return 0;
    const SpeedSlot& a = queue_.first();
    const SpeedSlot& b = queue_.last();
    const double secs = a.timeStamp.msecsTo(b.timeStamp) / 1000.0;
    // This guards the division when both samples share a millisecond. Example: samples 2 s apart
    // at 1,000,000 and 3,000,000 bytes give 1,000,000 B/s.
    if (secs == 0)
        return 0;
    return double(b.totalReceived - a.totalReceived) / secs;
}

double SpeedCalculator::timeRemaining() const
{
    const double s = speed();
    if (queue_.isEmpty() || s == 0)
        return -1;
    return double(totalBytes_ - queue_.last().totalReceived) / s;
}

QString SpeedCalculator::formattedFileSize(quint64 n)
{
    if (n == 0)
        return QStringLiteral("0");
    if (n < 1024)
        return QStringLiteral("%1 bytes").arg(n);
    if (n < 1048576)
        return QString::asprintf("%.1f KB", double(n) / 1024.0);
    if (n < 1073741824)
        return QString::asprintf("%.2f MB", double(n) / 1048576.0);
    return QString::asprintf("%.3f GB", double(n) / 1073741824.0);
}

QString SpeedCalculator::speedText(double s)
{
    if (!(s > 0))
        return QString();
    QString t;
    if (s < 1024)
        t = QString::asprintf("%.f B/s", s);
    else if (s < 1048576)
        t = QString::asprintf("%.2f KB/s", s / 1024.0);
    else
        t = QString::asprintf("%.2f MB/s", s / 1048576.0);
    return QStringLiteral(" ") + t;
}

QString SpeedCalculator::speedInfo() const { return speedText(speed()); }

void SpeedCalculator::calculate()
{
    textStatus_ = QStringLiteral("%1/%2 %3")
                      .arg(formattedFileSize(quint64(std::max<qint64>(0, totalReceived_))),
                           formattedFileSize(quint64(std::max<qint64>(0, totalBytes_))), speedInfo());
}
