#pragma once
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// The played history: at most ten distinct video items, oldest first.
// Kept under "_history" in the user defaults; read at launch. Main thread only.
class VideoHistoryDAO {
public:
    VideoHistoryDAO() = delete;
    // The in-memory array; change it, then save().
    static QVariantList& list();
    static bool existed(const QVariantMap& item);
    static bool existedTitle(const QString& text);
    static void add(const QVariantMap& item);   // writes at once
    static void remove(const QVariantMap& item); // memory only
    static void load();
    static void save();
};
