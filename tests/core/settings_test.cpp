#include "core/Settings.h"

#include <gtest/gtest.h>

using namespace ombrix;

TEST(ReadVersion, BuildVersionGivesNumberAndTexts)
{
    InitDefaults();
    EXPECT_EQ(Settings.VersionNumber, 220);
    EXPECT_EQ(Settings.VersionText, "");
    EXPECT_EQ(Settings.VersionTextLong, "2.2.0");
    ReadVersion();
    EXPECT_EQ(Settings.VersionNumber, 240);
    EXPECT_EQ(Settings.VersionText, "2.4.0");
    EXPECT_EQ(Settings.VersionTextLong.rfind("2.4.0 (b", 0), 0u);
}
