/*
 * Makes thumbnails on the shared work pool and keeps them in an in-memory LRU cache. request
 * serves a cache hit, joins a job already queued or running for the same key, or pushes a new job
 * and calls pumpLocked, which starts jobs from the top of the stack while fewer than maxWorkers_
 * run. run makes the image outside the lock, caches it, starts the next job and hands the image to
 * the job's waiters on the main queue. All shared state is guarded by m_. Keys hold mtime and
 * length, so an edited file misses the cache.
 */
#include "platform/library/ThumbnailService.h"

#include "platform/foundation/Queues.h"
#include "platform/foundation/ReadableFile.h"
#include "platform/foundation/WorkPool.h"
#include "platform/media/Asset.h"
#include "platform/media/ImageGenerator.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>
#include <tuple>

namespace lib {

bool ThumbnailService::Key::operator<(const Key& o) const
{
    // Compares field by field; std::map needs this ordering for index_ and jobs_.
    return std::tie(path, w, h, mtimeNs, length, atMs) < std::tie(o.path, o.w, o.h, o.mtimeNs, o.length, o.atMs);
}

// workers 0: the pool size less one, kept within 1 to 8, so a pool of 12 gives 8 and a pool of 1
// gives 1.
ThumbnailService::ThumbnailService(int workers, qint64 cacheBytes)
    : maxWorkers_(workers > 0 ? workers : std::clamp(fnd::WorkPool::shared().size() - 1, 1, 8)),
      budget_(cacheBytes),
      alive_(std::make_shared<bool>(true))
{
}

ThumbnailService::~ThumbnailService() = default;

ThumbnailService& ThumbnailService::shared()
{
    static ThumbnailService* s = new ThumbnailService;   // lives for the run: pool tasks may outlast main()
    return *s;
}

// A missing or non-regular file gives no key. The time is rounded to milliseconds: 1.0 s gives
// 1000 and 0.0004 s gives 0.
bool ThumbnailService::keyFor(const QString& path, const QSize& size, double at, Key* key)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    key->path = path;
    key->w = size.width();
    key->h = size.height();
    key->mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000ll + st.st_mtim.tv_nsec;
    key->length = st.st_size;
    key->atMs = qint64(std::llround(at * 1000));
    return true;
}

QImage ThumbnailService::lookupLocked(const Key& key)
{
    auto it = index_.find(key);
    if (it == index_.end())
        return {};
    // splice moves the entry to the front without copying it; the iterator in index_ stays valid.
    lru_.splice(lru_.begin(), lru_, it->second);
    return it->second->second;
}

void ThumbnailService::insertLocked(const Key& key, const QImage& img)
{
    // An entry already cached is kept as it is.
    if (index_.count(key))
        return;
    lru_.emplace_front(key, img);
    index_[key] = lru_.begin();
    // Each entry counts its pixel bytes plus 64.
    bytes_ += img.sizeInBytes() + 64;
    // Evicts from the least recent end, but never the entry just added, so one image larger than
    // the budget still stays.
    while (bytes_ > budget_ && lru_.size() > 1) {
        auto& last = lru_.back();
        bytes_ -= last.second.sizeInBytes() + 64;
        index_.erase(last.first);
        lru_.pop_back();
    }
}

QImage ThumbnailService::cached(const QString& path, const QSize& size, double atSeconds)
{
    Key k;
    if (!keyFor(path, size, atSeconds, &k))
        return {};
    std::lock_guard<std::mutex> lock(m_);
    return lookupLocked(k);
}

void ThumbnailService::request(const QString& path, const QSize& size, QObject* receiver, Done done, double atSeconds)
{
    Key k;
    // An unreadable file still gets its callback, a null image, later on the main queue and only
    // while the receiver lives.
    if (!keyFor(path, size, atSeconds, &k)) {
        QPointer<QObject> r(receiver);
        fnd::mainAsync([r, done] {
            if (r)
                done(QImage());
        });
        return;
    }
    std::unique_lock<std::mutex> lock(m_);
    const QImage hit = lookupLocked(k);
    if (!hit.isNull()) {
        // A cache hit calls done at once on the caller's thread; the receiver is not checked on
        // this path.
        lock.unlock();   // the callback may ask the service again
        done(hit);
        return;
    }
    auto it = jobs_.find(k);
    if (it != jobs_.end()) {
        // A second request for the same key waits on the same job instead of decoding twice.
        it->second->waiters.push_back({receiver, std::move(done)});
        return;
    }
    auto job = std::make_shared<Job>();
    job->key = k;
    job->waiters.push_back({receiver, std::move(done)});
    jobs_[k] = job;
    pending_.push_back(job);
    pumpLocked();
}

// Only jobs not yet started are affected; waiters whose receiver has already been destroyed are
// dropped too. A running job keeps its waiters, and QPointer skips the gone receivers on delivery.
void ThumbnailService::cancelPending(QObject* receiver)
{
    std::lock_guard<std::mutex> lock(m_);
    for (auto it = pending_.begin(); it != pending_.end();) {
        auto& w = (*it)->waiters;
        w.erase(std::remove_if(w.begin(), w.end(), [&](const Waiter& x) { return !x.receiver || x.receiver == receiver; }),
                w.end());
        if (w.empty()) {
            jobs_.erase((*it)->key);
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
}

void ThumbnailService::pumpLocked()
{
    while (active_ < maxWorkers_ && !pending_.empty()) {
        // The back of the vector is the newest request, so the thumbnails last asked for are made
        // first.
        std::shared_ptr<Job> job = pending_.back();
        pending_.pop_back();
        ++active_;
        peak_ = std::max(peak_, active_);
        // The task holds only a weak pointer to alive_; once the service is destroyed it fails to
        // lock and the job is not run.
        fnd::WorkPool::shared().async([this, job, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock())
                run(job);
        });
    }
}

void ThumbnailService::run(std::shared_ptr<Job> job)
{
    // Decoded with the lock released, so other requests and workers go on meanwhile.
    const QImage img = make(job->key.path, QSize(job->key.w, job->key.h), job->key.atMs / 1000.0);
    std::vector<Waiter> waiters;
    {
        std::lock_guard<std::mutex> lock(m_);
        // A null image is not cached, so a file that failed is tried again on the next request.
        if (!img.isNull())
            insertLocked(job->key, img);
        // Waiters added before this point get the image; after it, the same key starts a new job
        // unless the image was cached.
        jobs_.erase(job->key);
        waiters.swap(job->waiters);
        --active_;
        // Counts every finished job, failures included.
        ++made_;
        pumpLocked();
    }
    // Handed over without waiting: the worker goes on at once.
    fnd::mainAsync([waiters = std::move(waiters), img] {
        for (const Waiter& w : waiters)
            if (w.receiver)
                w.done(img);
    });
}

int ThumbnailService::peakWorkers() const
{
    std::lock_guard<std::mutex> lock(m_);
    return peak_;
}

int ThumbnailService::made() const
{
    std::lock_guard<std::mutex> lock(m_);
    return made_;
}

void ThumbnailService::clear()
{
    std::lock_guard<std::mutex> lock(m_);
    // Only the cache is emptied; pending and running jobs carry on.
    lru_.clear();
    index_.clear();
    bytes_ = 0;
}

QImage ThumbnailService::make(const QString& path, const QSize& size, double atSeconds)
{
    // Pictures are told from movies by their content: any container the engine reads
    // (.ts, .flv, .mpg...) gets its still whatever its name. A pipe or a device under the
    // name is never waited on.
    fnd::files::PictureFile picture(path);
    if (!picture.file)
        return {};
    QImageReader& reader = picture.reader;
    // Anything the image reader cannot read is tried as a movie.
    if (reader.canRead()) {
        reader.setAutoTransform(true);
        const QSize full = reader.size();
        // Qt's scaled reading of 1-bit pictures gives black: those are scaled once read
        // (a bit a pixel, so even a large one is small to hold).
        const bool mono = reader.imageFormat() == QImage::Format_Mono || reader.imageFormat() == QImage::Format_MonoLSB;
        if (full.isValid() && size.isValid() && !mono)
            reader.setScaledSize(full.scaled(size, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
        QImage img = reader.read();
        if (img.isNull())
            return img;
        if (mono && size.isValid()) {
            const QSize target = img.size().scaled(size, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
            // Thinned first without smoothing, so the smoothing works on no more than it needs.
            if (img.width() > 4 * target.width() || img.height() > 4 * target.height())
                img = img.scaled(target * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation);
            return img.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                .scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        // Every picture result is ARGB32 premultiplied, whatever the source format.
        return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    auto asset = media::Asset::open(path);
    if (!asset)
        return {};
    media::ImageGenerator gen(asset);
    gen.setAppliesPreferredTrackTransform(true);
    gen.setMaximumSize(size);
    // Thumbnails are made side by side on the pool: one decoder thread each does better
    // than every worker starting a thread per core for a few frames.
    gen.setThreadCount(1);
    double at = atSeconds;
    const double dur = asset->duration().seconds();
    // A time at or past the end falls back to 0: 1 s on a 0.5 s clip gives the first frame. An
    // unknown duration keeps the time.
    if (dur > 0 && at >= dur)
        at = 0;
    QImage img = gen.copyImage(media::Time::fromSeconds(at, 600));
    // A frame that fails at a later time is tried once more at zero.
    if (img.isNull() && at > 0)
        img = gen.copyImage(media::Time::zero());
    return img;
}

} // namespace lib
