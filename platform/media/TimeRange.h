#pragma once
#include "platform/media/Time.h"

namespace media {

// A half-open range [start, start + duration).
class TimeRange {
public:
    TimeRange() = default;   // invalid
    TimeRange(const Time& start, const Time& duration) : start_(start), duration_(duration) {}
    static TimeRange fromTimeToTime(const Time& start, const Time& end) { return TimeRange(start, end - start); }
    static TimeRange zero() { return TimeRange(Time::zero(), Time::zero()); }
    static TimeRange invalid() { return TimeRange(); }

    const Time& start() const { return start_; }
    const Time& duration() const { return duration_; }
    Time end() const { return start_ + duration_; }
    void setStart(const Time& t) { start_ = t; }
    void setDuration(const Time& d) { duration_ = d; }

    // Valid times with a non-negative duration.
    bool isValid() const;
    bool isEmpty() const;   // valid with zero duration
    bool containsTime(const Time& t) const;   // start <= t < end
    bool containsTimeRange(const TimeRange& r) const;
    TimeRange intersection(const TimeRange& r) const;   // empty range at max(start) when disjoint
    TimeRange unionWith(const TimeRange& r) const;

    bool operator==(const TimeRange& o) const { return start_ == o.start_ && duration_ == o.duration_; }
    bool operator!=(const TimeRange& o) const { return !(*this == o); }
    QString description() const;

private:
    Time start_;
    Time duration_;
};

} // namespace media
