#pragma once
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// The one body behind the history and the bookmark stores: an in-memory array of video
// items kept under one user-defaults key, matched by "videoId". Main thread only.
class VideoItemStore {
public:
    VideoItemStore(QString key, int limit) : key_(std::move(key)), limit_(limit) {}

    QVariantList& list() { return list_; }
    bool existed(const QVariantMap& item) const;
    bool existedTitle(const QString& text) const;
    // Appends the item unless present; with a limit, the oldest entries make room first.
    void add(const QVariantMap& item);
    void remove(const QVariantMap& item);
    void load();
    void save();

private:
    QString key_;
    int limit_ = 0;   // 0: none
    QVariantList list_;
};

// The item's identity in every store.
inline QString videoIdOf(const QVariant& item) { return item.toMap().value(QStringLiteral("videoId")).toString(); }
