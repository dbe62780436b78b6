#pragma once
// A calendar date and time without a zone; which zone it means is the caller's.

namespace ombrix {

struct TDateTime {
    int Year = 1899;
    int Month = 12;
    int Day = 30;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;

    friend bool operator==(const TDateTime&, const TDateTime&) = default;
};

TDateTime NowLocal();
TDateTime NowUtc();
// Days since 30 December 1899 with the time as fraction.
double ToDayCount(const TDateTime& t);
// True when the fields form a real date and time.
bool IsValid(const TDateTime& t);

} // namespace ombrix
