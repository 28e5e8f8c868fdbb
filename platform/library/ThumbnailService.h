#pragma once
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

// Thumbnails of pictures and videos (a frame at a time, 1 s by default) made on the shared
// work pool by at most a few workers at once, newest request first, and kept in an LRU
// cache keyed by path, size and the file's modification time and length, so a grid never
// decodes on the GUI thread and scrolling back costs nothing.
namespace lib {

class ThumbnailService {
public:
    using Done = std::function<void(const QImage&)>;

    // workers: at most this many thumbnails in the making at once (0: all but one of the
    // pool's workers, at most 8); cacheBytes: the cache's budget.
    explicit ThumbnailService(int workers = 0, qint64 cacheBytes = 96ll << 20);
    ~ThumbnailService();
    static ThumbnailService& shared();

    // The cached thumbnail, or a null image. Main thread (costs a stat, never a decode).
    QImage cached(const QString& path, const QSize& size, double atSeconds = 1.0);
    // The thumbnail to `done` on the main queue while `receiver` lives: at once from the
    // cache, else once made (a null image when the file cannot be read). Main thread.
    void request(const QString& path, const QSize& size, QObject* receiver, Done done, double atSeconds = 1.0);
    // Drops the requests not yet started (a screen that goes away).
    void cancelPending(QObject* receiver);

    // Makes one thumbnail on the calling thread (never the GUI thread): a picture read
    // scaled while decoding, or a video frame near `atSeconds` (the first frame when the
    // clip is shorter), fitted into `size`.
    static QImage make(const QString& path, const QSize& size, double atSeconds = 1.0);

    int maxWorkers() const { return maxWorkers_; }
    int peakWorkers() const;
    int made() const;
    void clear();

private:
    struct Key {
        QString path;
        int w = 0, h = 0;
        qint64 mtimeNs = 0, length = 0;
        qint64 atMs = 0;
        bool operator<(const Key& o) const;
    };
    struct Waiter {
        QPointer<QObject> receiver;
        Done done;
    };
    struct Job {
        Key key;
        std::vector<Waiter> waiters;
    };
    static bool keyFor(const QString& path, const QSize& size, double at, Key* key);
    QImage lookupLocked(const Key& key);
    void insertLocked(const Key& key, const QImage& img);
    void pumpLocked();
    void run(std::shared_ptr<Job> job);

    const int maxWorkers_;
    const qint64 budget_;
    mutable std::mutex m_;
    std::list<std::pair<Key, QImage>> lru_;   // most recent first
    std::map<Key, std::list<std::pair<Key, QImage>>::iterator> index_;
    qint64 bytes_ = 0;
    std::vector<std::shared_ptr<Job>> pending_;   // a stack: the newest request first
    std::map<Key, std::shared_ptr<Job>> jobs_;     // pending or running, by key
    int active_ = 0, peak_ = 0, made_ = 0;
    std::shared_ptr<bool> alive_;
};

} // namespace lib
