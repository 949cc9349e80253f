#pragma once

#include <kmr/KExport.h>

namespace kmr {

/// A local date and time. Instants are milliseconds since 1970-01-01 00:00:00 UTC.
class KMR_API KTime {
public:
    /// The range of instants, chosen so that each of them converts in every time zone.
    static const long long s_minTime;  ///< 1970-01-01 12:00:00 UTC
    static const long long s_maxTime;  ///< 3000-12-31 19:59:59 UTC

    KTime() = default;
    explicit KTime(long long ms) { SetTime(ms); }

    /// The current instant. It jumps when the clock is set.
    static long long Now();
    static long long GetTime() { return Now(); }
    /// Monotonic milliseconds that wrap after 49.7 days: compare them by signed difference.
    static unsigned GetTick();
    /// The offset of local standard time from UTC in milliseconds, positive east of Greenwich.
    static int GetTimeZone();

    void SetNow() { SetTime(Now()); }
    /// Sets the fields from an instant, clamped to the range above.
    void SetTime(long long ms);
    /// The instant of the fields, clamped likewise. Fields beyond their range carry over.
    long long MakeTime() const;

    KTime& operator+=(long long ms);
    KTime& operator-=(long long ms);

    int m_nYear = 1970;
    int m_nMonth = 1;  ///< 1 to 12
    int m_nDay = 1;    ///< 1 to 31
    int m_nHour = 0;
    int m_nMinute = 0;
    int m_nSecond = 0;
    int m_nMillisecond = 0;
    int m_nWeekday = 4;  ///< 0 (Sunday) to 6
};

KMR_API KTime operator+(const KTime& t, long long ms);
KMR_API KTime operator-(const KTime& t, long long ms);

/// Comparisons go by the fields from year to millisecond; the weekday does not count.
KMR_API bool operator==(const KTime& a, const KTime& b);
KMR_API bool operator!=(const KTime& a, const KTime& b);
KMR_API bool operator<(const KTime& a, const KTime& b);
KMR_API bool operator<=(const KTime& a, const KTime& b);
KMR_API bool operator>(const KTime& a, const KTime& b);
KMR_API bool operator>=(const KTime& a, const KTime& b);

}  // namespace kmr
