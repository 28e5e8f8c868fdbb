#pragma once
#include <QString>

// The transfer requests the "Task" list observes, and their keys.
namespace transfer {
inline const QString singleFileEvent = QStringLiteral("SINGLE_FILE_EVENT");
inline const QString groupFileEvent = QStringLiteral("GROUP_FILE_EVENT");
inline const QString cloudUploadEvent = QStringLiteral("CLOUD_UPLOAD_EVENT");
inline const QString wifiFileEvent = QStringLiteral("WIFI_FILE_EVENT");
inline const QString fileUpload = QStringLiteral("FILE_UPLOAD");
} // namespace transfer
