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
    const int number = OMBRIX_VERSION_MAJOR * 100 + OMBRIX_VERSION_MINOR * 10 + OMBRIX_VERSION_RELEASE;
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d", number / 100, (number % 100) / 10, number % 10);
    Settings.VersionNumber = number;
    Settings.VersionText = text;
    std::snprintf(text, sizeof text, "%d.%d.%d (b%d)", number / 100, (number % 100) / 10, number % 10,
                  OMBRIX_VERSION_BUILD);
    Settings.VersionTextLong = text;
}

} // namespace ombrix
