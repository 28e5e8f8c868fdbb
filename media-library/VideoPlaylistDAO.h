#pragma once
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// The playlists: records {"title", "list" (video items in play order)} kept under
// "_playlist-reel-box-key" in the user defaults and read at launch. A first run (nothing
// stored) stores one empty playlist titled "Playlist"; a stored empty array stays empty.
// Main thread only.
class VideoPlaylistDAO {
public:
    VideoPlaylistDAO() = delete;
    // The in-memory array (read first when nothing is in memory); change it, then save().
    static QVariantList& list();
    // Copies of the first ten records.
    static QVariantList topList();
    static bool existed(const QVariantMap& record);
    static bool existedTitle(const QString& text);
    static bool existed_inPlayList(const QVariantMap& item, const QString& title);
    // The items of the first playlist of that title; empty when there is none.
    static QVariantList playlistForName(const QString& title);
    // Stores the items as that playlist's list and writes; an unknown title changes nothing.
    static void setPlaylist_forName(const QVariantList& items, const QString& title);
    static void add(const QVariantMap& record);    // writes at once
    static void remove(const QVariantMap& record); // memory only
    static void load();
    static void save();
};
