/*
 * Reads the system clock into TDateTime fields, as local or UTC time, keeping milliseconds. It
 * converts a TDateTime to a fractional count of days from the default TDateTime day using the
 * std::chrono calendar types, and checks that the fields form a real date and time.
 */
#include "core/DateTime.h"

#include <chrono>
#include <ctime>

namespace ombrix {

namespace {
TDateTime fromTm(const std::tm& tm, int ms)
{
    return TDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms};
}

TDateTime now(bool local)
{
    const auto tp = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(tp);
    // The milliseconds come from the same time point as secs, so the two always agree.
    const int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count() % 1000);
    std::tm tm{};
    if (local)
        localtime_r(&secs, &tm);
    else
        gmtime_r(&secs, &tm);
    return fromTm(tm, ms);
}
} // namespace

TDateTime NowLocal() { return now(true); }
TDateTime NowUtc() { return now(false); }

double ToDayCount(const TDateTime& t)
{
    using namespace std::chrono;
    const sys_days day = year_month_day{year{t.Year}, month{unsigned(t.Month)}, std::chrono::day{unsigned(t.Day)}};
    const sys_days epoch = year_month_day{year{1899}, December, std::chrono::day{30}};
    const double days = double((day - epoch).count());
    // The time of day becomes a fraction of a day: two days after the epoch at 06:00 gives 2 +
    // 21600000 / 86400000 = 2.25.
    return days + (t.Hour * 3600000.0 + t.Minute * 60000.0 + t.Second * 1000.0 + t.Millisecond) / 86400000.0;
}

bool IsValid(const TDateTime& t)
{
    using namespace std::chrono;
    const year_month_day ymd{year{t.Year}, month{unsigned(t.Month)}, day{unsigned(t.Day)}};
    // ok() rejects days such as 31 April or 29 February in common years; a second of 60 also
    // fails.
    return ymd.ok() && t.Hour >= 0 && t.Hour < 24 && t.Minute >= 0 && t.Minute < 60 && t.Second >= 0 &&
           t.Second < 60 && t.Millisecond >= 0 && t.Millisecond < 1000;
}

} // namespace ombrix
