/*
 * Implements range checks and set operations through Time's exact comparison and addition, so
 * ranges in different timescales mix freely; end() is always recomputed as start + duration.
 */
#include "platform/media/TimeRange.h"

namespace media {

bool TimeRange::isValid() const
{
    // Infinities pass this check, so start 0 with duration +inf is a valid range ending at +inf.
    // Indefinite values fail it.
    return start_.isValid() && duration_.isValid() && !duration_.isIndefinite() && !start_.isIndefinite()
        && duration_ >= Time::zero();
}

bool TimeRange::isEmpty() const { return isValid() && duration_ == Time::zero(); }

bool TimeRange::containsTime(const Time& t) const
{
    return isValid() && t.isValid() && start_ <= t && t < end();
}

bool TimeRange::containsTimeRange(const TimeRange& r) const
{
    if (!isValid() || !r.isValid())
        return false;
    return start_ <= r.start_ && r.end() <= end();
}

TimeRange TimeRange::intersection(const TimeRange& r) const
{
    if (!isValid() || !r.isValid())
        return invalid();
    Time s = Time::maximum(start_, r.start_);
    Time e = Time::minimum(end(), r.end());
    // Disjoint ranges clamp the end to the start: [0,2) and [5,7) give an empty range at 5.
    if (e < s)
        e = s;
    return fromTimeToTime(s, e);
}

TimeRange TimeRange::unionWith(const TimeRange& r) const
{
    if (!isValid() || !r.isValid())
        return invalid();
    // The union also covers any gap: [0,2) with [5,7) gives [0,7).
    return fromTimeToTime(Time::minimum(start_, r.start_), Time::maximum(end(), r.end()));
}

QString TimeRange::description() const
{
    return QStringLiteral("{%1, %2}").arg(start_.description(), duration_.description());
}

} // namespace media
