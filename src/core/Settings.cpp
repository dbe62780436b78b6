/*
 * Owns the process-wide settings object, resets it to the built-in defaults, and fills its version
 * fields from the build constants or from four given numbers.
 */
#include "core/Settings.h"

#include "core/Version.h"

#include <cstdio>

namespace ombrix {

TSettings Settings;

void InitDefaults()
{
    Settings = TSettings{};
}

void ReadVersion()
{
    SetVersion(OMBRIX_VERSION_MAJOR, OMBRIX_VERSION_MINOR, OMBRIX_VERSION_RELEASE, OMBRIX_VERSION_BUILD);
}

void SetVersion(int major, int minor, int release, int build)
{
    // The digits combine by place value, so 2,2,0 gives 220 and "2.2.0"; a minor of 12 carries:
    // 200 + 120 = 320, shown as "3.2.0".
    const int number = major * 100 + minor * 10 + release;
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d", number / 100, (number % 100) / 10, number % 10);
    Settings.VersionNumber = number;
    Settings.VersionText = text;
    std::snprintf(text, sizeof text, "%d.%d.%d (b%d)", number / 100, (number % 100) / 10, number % 10, build);
    Settings.VersionTextLong = text;
}

} // namespace ombrix
