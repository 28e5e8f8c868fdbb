#pragma once
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// The bookmarks: video items in the order added.
// Kept under "_bookmark" in the user defaults; read at launch. Main thread only.
class VideoBookMarkDAO {
public:
    VideoBookMarkDAO() = delete;
    // The in-memory array; change it, then save().
    static QVariantList& list();
    static bool existed(const QVariantMap& item);
    static bool existedTitle(const QString& text);
    static void add(const QVariantMap& item);   // writes at once
    static void remove(const QVariantMap& item); // memory only
    static void load();
    static void save();
};
