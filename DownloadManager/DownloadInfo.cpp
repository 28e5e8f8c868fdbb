/*
 * Implements a download row's ownership of its downloader and the status text built from its byte
 * counts and the speed estimate.
 */
#include "DownloadManager/DownloadInfo.h"

#include "DownloadManager/RavelDownloadManager.h"

DownloadInfo::DownloadInfo() = default;
DownloadInfo::~DownloadInfo() = default;

void DownloadInfo::Deleter::operator()(RavelDownloadManager* r) const
{
    // Cancelled first, so the replaced downloader stops work before its deferred deletion.
    r->cancel();
    r->deleteLater();  // may be inside one of its own reports
}

void DownloadInfo::setRequest(RavelDownloadManager* r) { request_.reset(r); }

QString DownloadInfo::formattedFileSize(quint64 bytes)
{
    return bytes == 0 ? QString() : SpeedCalculator::formattedFileSize(bytes);
}

QString DownloadInfo::speedInfo() const { return speedCalculator_.speedInfo(); }

QString DownloadInfo::textStatus() const
{
    if (!request_)
        return QString();
    if (request_->totalBytes() != 0)
        return speedInfo();
    // With the size unknown, a negative received count is clamped to 0, which formattedFileSize
    // turns into "", leaving a space before the speed.
    return QStringLiteral("%1 %2").arg(formattedFileSize(quint64(std::max<qint64>(0, request_->totalReceived()))),
                                       speedInfo());
}
