#pragma once
#include <QString>

// What the cloud client tells the screens. No notification of the cloud carries a token.
namespace cloud {

// A service was signed in or out. Object: the service's row text ("Dropbox",
// "GoogleDrive", "OneDrive"); user info {"signedIn": bool}.
inline const QString signInChanged = QStringLiteral("CLOUD_SIGNIN_CHANGED");
// A sign-in the user started did not finish (not cancelled, not timed out). Object: the
// service's row text; user info {"error": a text a user can read}.
inline const QString signInFailed = QStringLiteral("CLOUD_SIGNIN_FAILED");

} // namespace cloud

namespace cloud {

// Posted by the cloud screens, observed by the "Task" list (same spelling as there).
// The Upload tab's Wi-Fi row: no object, no user info.
inline const QString wifiFileEvent = QStringLiteral("WIFI_FILE_EVENT");
// An upload started by the picker. Object: {"job": the upload's job
// (std::shared_ptr<fnd::Job>, see CloudUploadQueue), "localFile": the full local path}.
inline const QString cloudUploadEvent = QStringLiteral("CLOUD_UPLOAD_EVENT");

} // namespace cloud
