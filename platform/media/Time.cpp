/*
 * Implements exact rational time arithmetic, where each value is value_/timescale_ together with
 * flag bits for validity, rounding and the three special states. Each operation first settles the
 * special states by fixed rules. It then computes in 128-bit integers, so a 64-bit value times a
 * 32-bit timescale cannot overflow. Finally, withRounding or convertScale squeezes the result back
 * into 64/32 bits and sets HasBeenRounded when precision is lost. compare ranks the states and
 * cross-multiplies numbers, and minimum, maximum and the header's relational operators all build
 * on it.
 */
#include "platform/media/Time.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace media {

namespace {

using i128 = __int128;
constexpr uint32_t kSpecial = Time::PositiveInfinity | Time::NegativeInfinity | Time::Indefinite;

// n / d rounded to the nearest integer, halves away from zero (d > 0).
i128 roundDiv(i128 n, i128 d)
{
    // Halves go away from zero symmetrically: 5/2 gives (5+1)/2 = 3, and -5/2 gives -3; with d =
    // 3, n = 4 gives 5/3 = 1.
    if (n >= 0)
        return (n + d / 2) / d;
    return -((-n + d / 2) / d);
}

bool fitsInt64(i128 v)
{
    return v >= i128(std::numeric_limits<int64_t>::min()) && v <= i128(std::numeric_limits<int64_t>::max());
}

// Dividing before multiplying keeps the intermediate small, e.g. 600 and 90000 give 600/600*90000
// = 90000.
int64_t lcm64(int64_t a, int64_t b) { return a / std::gcd(a, b) * b; }

} // namespace

Time Time::withRounding(i128 v, int64_t ts, bool rounded)
{
    // Halve the timescale until both parts fit; each step rounds.
    while (!fitsInt64(v) || ts > std::numeric_limits<int32_t>::max()) {
        // When both parts are even, halving loses nothing and leaves the flag alone; e.g. 6 over
        // 3000000000 becomes 3 over 1500000000 exactly.
        if (ts % 2 == 0 && v % 2 == 0) {
            v /= 2;
            ts /= 2;
            continue;
        }
        // An odd part forces a rounded halving, e.g. 5 over 3000000000 becomes 3 over 1500000000
        // and is marked rounded.
        v = roundDiv(v, 2);
        // An odd timescale is rounded up, so it shrinks toward 1 and the loop always ends.
        ts = (ts + 1) / 2;
        rounded = true;
    }
    return Time(Raw{}, int64_t(v), int32_t(ts), Valid | (rounded ? uint32_t(HasBeenRounded) : 0u));
}

Time Time::fromSeconds(double seconds, int32_t preferredTimescale)
{
    // A non-positive timescale or NaN has no time to give, so it returns invalid.
    if (preferredTimescale <= 0 || std::isnan(seconds))
        return invalid();
    if (std::isinf(seconds))
        return seconds > 0 ? positiveInfinity() : negativeInfinity();
    double v = std::round(seconds * double(preferredTimescale));
    // 9.2e18 lies just under the int64 limit, so the cast below stays in range; larger magnitudes
    // saturate to an infinity instead.
    if (std::fabs(v) >= 9.2e18)
        return seconds > 0 ? positiveInfinity() : negativeInfinity();
    return Time(int64_t(v), preferredTimescale);
}

// The special states carry value 0 over 1 only to keep the fields defined; compare never reads
// them for these states.
Time Time::positiveInfinity() { return Time(Raw{}, 0, 1, Valid | PositiveInfinity); }
Time Time::negativeInfinity() { return Time(Raw{}, 0, 1, Valid | NegativeInfinity); }
Time Time::indefinite() { return Time(Raw{}, 0, 1, Valid | Indefinite); }

double Time::seconds() const
{
    if (!isValid() || isIndefinite())
        return std::numeric_limits<double>::quiet_NaN();
    if (isPositiveInfinity())
        return std::numeric_limits<double>::infinity();
    if (isNegativeInfinity())
        return -std::numeric_limits<double>::infinity();
    return double(value_) / double(timescale_);
}

Time Time::convertScale(int32_t timescale) const
{
    // A special or invalid time keeps its state under any positive timescale; a non-positive
    // target always gives invalid.
    if (!isNumeric() || timescale <= 0)
        return timescale <= 0 ? invalid() : *this;
    if (timescale == timescale_)
        return *this;
    // Example: 1001/30000 to scale 600 gives n = 600600 and v = roundDiv(600600, 30000) = 20; the
    // remainder 600 marks it rounded.
    i128 n = i128(value_) * timescale;
    i128 v = roundDiv(n, timescale_);
    bool rounded = (n % timescale_) != 0 || hasBeenRounded();
    // The target timescale is fixed, so overflow saturates to an infinity rather than halving the
    // scale as withRounding does.
    if (!fitsInt64(v))
        return v > 0 ? positiveInfinity() : negativeInfinity();
    return Time(Raw{}, int64_t(v), timescale, Valid | (rounded ? uint32_t(HasBeenRounded) : 0u));
}

Time Time::abs() const
{
    if (isNegativeInfinity())
        return positiveInfinity();
    if (!isNumeric() || value_ >= 0)
        return *this;
    // The flags are kept, so a rounded time stays marked rounded.
    return Time(Raw{}, -value_, timescale_, flags_);
}

Time Time::operator+(const Time& o) const
{
    // The order decides precedence: invalid beats indefinite, opposite infinities give invalid,
    // and a single infinity wins over any number.
    if (!isValid() || !o.isValid())
        return invalid();
    if (isIndefinite() || o.isIndefinite())
        return indefinite();
    if ((isPositiveInfinity() && o.isNegativeInfinity()) || (isNegativeInfinity() && o.isPositiveInfinity()))
        return invalid();
    if (isPositiveInfinity() || o.isPositiveInfinity())
        return positiveInfinity();
    if (isNegativeInfinity() || o.isNegativeInfinity())
        return negativeInfinity();
    bool rounded = hasBeenRounded() || o.hasBeenRounded();
    if (timescale_ == o.timescale_)
        return withRounding(i128(value_) + o.value_, timescale_, rounded);
    // Example: 1/30 + 1/25 uses lcm 150, giving 5 + 6 = 11/150 exactly.
    int64_t ts = lcm64(timescale_, o.timescale_);
    i128 v = i128(value_) * (ts / timescale_) + i128(o.value_) * (ts / o.timescale_);
    return withRounding(v, ts, rounded);
}

Time Time::operator-() const
{
    if (isPositiveInfinity())
        return negativeInfinity();
    if (isNegativeInfinity())
        return positiveInfinity();
    if (!isNumeric())
        return *this;
    return Time(Raw{}, -value_, timescale_, flags_);
}

// Through negation, +inf - +inf becomes +inf + -inf and so gives invalid.
Time Time::operator-(const Time& o) const { return *this + (-o); }

Time Time::operator*(int64_t k) const
{
    if (!isValid() || isIndefinite())
        return *this;
    if (isPositiveInfinity() || isNegativeInfinity()) {
        // Infinity times zero has no value, so it gives invalid.
        if (k == 0)
            return invalid();
        // The sign rule: -inf * -2 gives false == false, which is +inf.
        bool pos = isPositiveInfinity() == (k > 0);
        return pos ? positiveInfinity() : negativeInfinity();
    }
    return withRounding(i128(value_) * k, timescale_, hasBeenRounded());
}

Time Time::multiplyByRatio(int64_t num, int64_t den) const
{
    if (den == 0)
        return invalid();
    // For special times only the sign of the ratio matters; a zero num reaches the
    // infinity-times-zero case and gives invalid.
    if (!isNumeric())
        return *this * (num * (den < 0 ? -1 : 1));
    // A positive den keeps the product timescale positive.
    if (den < 0) {
        num = -num;
        den = -den;
    }
    // Exact as value*num / (timescale*den) reduced, rounded only when that cannot fit.
    i128 n = i128(value_) * num;
    i128 ts = i128(timescale_) * den;
    // Euclid's algorithm on |n| and ts reduces the fraction, e.g. 1/30 * 3/2 gives 3/60, gcd 3,
    // then 1/20. Since ts > 0, a ends at least 1.
    i128 a = n < 0 ? -n : n, b = ts;
    while (b != 0) {
        i128 r = a % b;
        a = b;
        b = r;
    }
    if (a > 1) {
        n /= a;
        ts /= a;
    }
    if (ts <= std::numeric_limits<int32_t>::max() && fitsInt64(n))
        return Time(Raw{}, int64_t(n), int32_t(ts), flags_);
    // The fallback keeps the original timescale and rounds value*num/den; that product fits in 128
    // bits because both factors are at most 64-bit.
    return withRounding(roundDiv(i128(value_) * num, den), timescale_, true);
}

int Time::compare(const Time& a, const Time& b)
{
    auto rank = [](const Time& t) {
        if (!t.isValid())
            return 0;
        if (t.isNegativeInfinity())
            return 1;
        if (t.isPositiveInfinity())
            return 3;
        if (t.isIndefinite())
            return 4;
        return 2;
    };
    int ra = rank(a), rb = rank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    // Equal non-numeric ranks compare equal, for example two +inf or two invalid times.
    if (ra != 2)
        return 0;
    // Cross-multiplying compares exactly across timescales: 1/30 against 2/60 gives 60 against 60,
    // so 0.
    i128 l = i128(a.value_) * b.timescale_;
    i128 r = i128(b.value_) * a.timescale_;
    return l < r ? -1 : (l > r ? 1 : 0);
}

Time Time::minimum(const Time& a, const Time& b)
{
    // compare would rank an invalid time lowest, so without this check it would come out as the
    // minimum. On a tie, both functions return a.
    if (!a.isValid() || !b.isValid())
        return invalid();
    return compare(a, b) <= 0 ? a : b;
}

Time Time::maximum(const Time& a, const Time& b)
{
    if (!a.isValid() || !b.isValid())
        return invalid();
    return compare(a, b) >= 0 ? a : b;
}

QString Time::description() const
{
    if (!isValid())
        return QStringLiteral("{INVALID}");
    if (isIndefinite())
        return QStringLiteral("{INDEFINITE}");
    if (isPositiveInfinity())
        return QStringLiteral("{+INFINITY}");
    if (isNegativeInfinity())
        return QStringLiteral("{-INFINITY}");
    // Example output: {1001/30000 = 0.033}.
    return QStringLiteral("{%1/%2 = %3}").arg(value_).arg(timescale_).arg(seconds(), 0, 'f', 3);
}

} // namespace media
