#pragma once
#include "platform/media/Asset.h"
#include "platform/media/AssetReaderTrackOutput.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace media {

// Decodes tracks of one asset in presentation order: video as BGRA frames with their
// timestamps, audio as interleaved PCM (16-bit or float). Each output reads the file on
// its own, so pulling one output never makes another buffer data: memory stays flat.
class AssetReader {
public:
    enum class Status { Unknown, Reading, Completed, Failed, Cancelled };

    // Null with *error when the asset cannot be read.
    static std::unique_ptr<AssetReader> create(AssetRef asset, fnd::ErrorRef* error = nullptr);
    ~AssetReader();

    AssetRef asset() const { return asset_; }
    // Part of the timeline to read (before startReading); default: everything.
    void setTimeRange(const TimeRange& range) { range_ = range; }
    TimeRange timeRange() const { return range_; }
    // Decoder threads (0 = as many as the machine has).
    void setThreadCount(int n) { threads_ = n; }

    // Adds an output for a track of this reader's asset (before startReading); null when
    // the track is not the asset's or the settings do not fit the track's kind.
    AssetReaderTrackOutput* addOutput(const AssetTrack& track, const ReaderOutputSettings& settings);
    std::vector<AssetReaderTrackOutput*> outputs() const;

    bool startReading();
    void cancelReading();   // safe from another thread
    Status status() const { return status_.load(); }
    fnd::ErrorRef error() const;

private:
    explicit AssetReader(AssetRef asset);
    friend struct ReaderOutputImpl;
    void outputEnded(bool failed, const fnd::ErrorRef& error);
    struct Impl;
    std::unique_ptr<Impl> d_;
    AssetRef asset_;
    TimeRange range_;
    int threads_ = 0;
    std::atomic<Status> status_{Status::Unknown};
    mutable std::mutex errorMutex_;
    fnd::ErrorRef error_;
};

} // namespace media
