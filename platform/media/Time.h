#pragma once
#include <QString>

#include <cstdint>

namespace media {

// A rational media time: value / timescale seconds, with the invalid, infinite and
// indefinite states of the platform's time type. Arithmetic and comparison are exact
// across timescales (the result takes a common timescale; only when none fits in 32
// bits is the value rounded, and then hasBeenRounded() is set).
class Time {
public:
    enum Flag : uint32_t {
        Valid = 1u << 0,
        HasBeenRounded = 1u << 1,
        PositiveInfinity = 1u << 2,
        NegativeInfinity = 1u << 3,
        Indefinite = 1u << 4,
    };

    constexpr Time() = default;   // invalid
    constexpr Time(int64_t value, int32_t timescale)
        : value_(value), timescale_(timescale), flags_(timescale > 0 ? uint32_t(Valid) : 0u) {}

    static constexpr Time make(int64_t value, int32_t timescale) { return Time(value, timescale); }
    // Seconds rounded to the nearest unit of the timescale.
    static Time fromSeconds(double seconds, int32_t preferredTimescale);
    static constexpr Time zero() { return Time(0, 1); }
    static constexpr Time invalid() { return Time(); }
    static Time positiveInfinity();
    static Time negativeInfinity();
    static Time indefinite();

    int64_t value() const { return value_; }
    int32_t timescale() const { return timescale_; }
    uint32_t flags() const { return flags_; }

    bool isValid() const { return flags_ & Valid; }
    bool isPositiveInfinity() const { return isValid() && (flags_ & PositiveInfinity); }
    bool isNegativeInfinity() const { return isValid() && (flags_ & NegativeInfinity); }
    bool isIndefinite() const { return isValid() && (flags_ & Indefinite); }
    // Valid and finite.
    bool isNumeric() const { return isValid() && !(flags_ & (PositiveInfinity | NegativeInfinity | Indefinite)); }
    bool hasBeenRounded() const { return flags_ & HasBeenRounded; }

    // Seconds as a double (NaN when invalid or indefinite, +-inf for the infinities).
    double seconds() const;
    // The same time in another timescale, rounded to the nearest unit (halves away from zero).
    Time convertScale(int32_t timescale) const;
    Time abs() const;

    Time operator+(const Time& o) const;
    Time operator-(const Time& o) const;
    Time operator-() const;
    Time& operator+=(const Time& o) { return *this = *this + o; }
    Time& operator-=(const Time& o) { return *this = *this - o; }
    // Exact multiplication by an integer and by a ratio (the timescale grows as needed;
    // rounded to the nearest unit only when no 32-bit timescale holds the result).
    Time operator*(int64_t k) const;
    Time multiplyByRatio(int64_t num, int64_t den) const;

    // Total order of the platform: invalid < -inf < numbers < +inf < indefinite... except
    // that two invalid times compare equal. Numbers compare exactly across timescales.
    static int compare(const Time& a, const Time& b);
    bool operator==(const Time& o) const { return compare(*this, o) == 0; }
    bool operator!=(const Time& o) const { return compare(*this, o) != 0; }
    bool operator<(const Time& o) const { return compare(*this, o) < 0; }
    bool operator<=(const Time& o) const { return compare(*this, o) <= 0; }
    bool operator>(const Time& o) const { return compare(*this, o) > 0; }
    bool operator>=(const Time& o) const { return compare(*this, o) >= 0; }

    static Time minimum(const Time& a, const Time& b);
    static Time maximum(const Time& a, const Time& b);

    QString description() const;   // "{value/timescale = seconds}"

private:
    struct Raw {};
    constexpr Time(Raw, int64_t value, int32_t timescale, uint32_t flags)
        : value_(value), timescale_(timescale), flags_(flags) {}
    static Time withRounding(__int128 value, int64_t timescale, bool rounded);
    int64_t value_ = 0;
    int32_t timescale_ = 0;
    uint32_t flags_ = 0;
};

} // namespace media
