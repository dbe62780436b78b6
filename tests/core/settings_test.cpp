/*
 * Checks the version fields of the global Settings: the values set by InitDefaults, what
 * SetVersion derives from four numbers, and what ReadVersion sets.
 */
#include "core/Settings.h"

#include <gtest/gtest.h>

#include <regex>

using namespace ombrix;

namespace {

// The tests change the process-wide settings; each puts the built-in values back.
class VersionTest : public ::testing::Test {
protected:
    void SetUp() override { InitDefaults(); }
    void TearDown() override { InitDefaults(); }
};

} // namespace

TEST_F(VersionTest, BuiltInValuesUntilTheVersionIsRead)
{
    EXPECT_EQ(Settings.VersionNumber, 220);
    EXPECT_EQ(Settings.VersionText, "");
    EXPECT_EQ(Settings.VersionTextLong, "2.2.0");
}

// The number is major*100 + minor*10 + release, and the texts come from its digits, so overflow
// carries. Example: 2, 10, 3 gives 200+100+3 = 303, shown as "3.0.3". Example: 1, 2, 15 gives
// 100+20+15 = 135, shown as "1.3.5". The long text adds " (b<build>)".
TEST_F(VersionTest, NumberAndTextsFromTheFourNumbers)
{
    const struct {
        int major, minor, release, build;
        int number;
        const char* text;
        const char* textLong;
    } cases[] = {
        {2, 4, 0, 27, 240, "2.4.0", "2.4.0 (b27)"},
        {1, 0, 9, 0, 109, "1.0.9", "1.0.9 (b0)"},
        {2, 10, 3, 5, 303, "3.0.3", "3.0.3 (b5)"}, // a minor above 9 carries
        {1, 2, 15, 1, 135, "1.3.5", "1.3.5 (b1)"}, // and so does a release
    };
    for (const auto& c : cases) {
        SetVersion(c.major, c.minor, c.release, c.build);
        EXPECT_EQ(Settings.VersionNumber, c.number) << c.text;
        EXPECT_EQ(Settings.VersionText, c.text);
        EXPECT_EQ(Settings.VersionTextLong, c.textLong);
    }
}

TEST_F(VersionTest, ReadVersionTakesTheBuildsVersion)
{
    ReadVersion();
    const std::string& text = Settings.VersionText;
    std::smatch m;
    // The text must be digits followed by two single digits, and the number must equal their
    // weighted sum.
    ASSERT_TRUE(std::regex_match(text, m, std::regex("([0-9]+)\\.([0-9])\\.([0-9])"))) << text;
    EXPECT_EQ(Settings.VersionNumber, std::stoi(m[1]) * 100 + std::stoi(m[2]) * 10 + std::stoi(m[3]));
    EXPECT_TRUE(std::regex_match(Settings.VersionTextLong, std::regex("[0-9.]+ \\(b[0-9]+\\)")));
    // The long text must start with the short text followed by " (b".
    EXPECT_EQ(Settings.VersionTextLong.rfind(text + " (b", 0), 0u) << Settings.VersionTextLong;
}
