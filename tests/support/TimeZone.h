#pragma once
// The process's time zone set for one test, and the wall-clock texts a zone should give, worked
// out from the UTC calendar and the zone's offset rather than from the local-time functions.

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>
#include <utility>

namespace listener::test {

class ScopedTimeZone {
public:
    // `zone` in the POSIX TZ form, such as "<+0530>-5:30" (five and a half hours east of UTC).
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* old = ::getenv("TZ"))
            previous_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (previous_)
            ::setenv("TZ", previous_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> previous_;
};

// "yyyy-MM-dd" and "HH:mm:ss" of the instant `t` in a zone `offsetSeconds` east of UTC.
inline std::pair<std::string, std::string> wallClock(time_t t, long offsetSeconds)
{
    const time_t shifted = t + offsetSeconds;
    struct tm utc { };
    ::gmtime_r(&shifted, &utc);
    char date[16];
    char time[16];
    ::strftime(date, sizeof date, "%Y-%m-%d", &utc);
    ::strftime(time, sizeof time, "%H:%M:%S", &utc);
    return {date, time};
}

} // namespace listener::test
