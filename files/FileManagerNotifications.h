#pragma once
#include <QString>

// Notification names and record keys the file screens post or observe.
namespace FileManagerNotifications {

// A download for the "Task" list; user info is a link record.
inline const QString singleFileEvent = QStringLiteral("SINGLE_FILE_EVENT");
inline const QString keyFileName = QStringLiteral("fileName");
inline const QString keyUrlStr = QStringLiteral("urlStr");
inline const QString keyDestination = QStringLiteral("destination");

// A file of no kind the file manager opens itself: {"file": its "cloudpath"}.
inline const QString openFile = QStringLiteral("openfile");
inline const QString keyFile = QStringLiteral("file");

// Posted by the player around full screen.
inline const QString willEnterFullScreen = QStringLiteral("willEnterFullScreen");
inline const QString willExitFullScreen = QStringLiteral("willExitFullScreen");

// Video item keys (the playback hub's list entries).
inline const QString keyVideoId = QStringLiteral("videoId");
inline const QString keySrc = QStringLiteral("src");
inline const QString keyUrl = QStringLiteral("url");
constexpr int srcDocuments = 99;
constexpr int srcRemote = 98;

} // namespace FileManagerNotifications
