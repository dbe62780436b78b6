/*
 * Checks the core helpers against fixed expectations: splitting an address into its bare part,
 * resource and user, the format and uniqueness of generated ids, MD5 hex digests, replacing bars
 * with CRLF, and Base64 encoding and decoding.
 */
#include "core/Base64.h"
#include "core/OmbrixUtils.h"

#include <gtest/gtest.h>

#include <set>

using namespace ombrix;

TEST(Jid, SplitsAddressParts)
{
    // Each row gives an address and what the three splitters must return. The first row shows that
    // only the first slash splits, so the resource keeps any later slashes.
    struct Case { const char* address; const char* bare; const char* resource; const char* user; };
    const Case cases[] = {
        {"a@b/c/d", "a@b", "c/d", "a"},
        {"a@b", "a@b", "", "a"},
        {"server.example", "server.example", "", ""},
        {"u@h/", "u@h", "", "u"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(BareJid(c.address), c.bare);
        EXPECT_EQ(JidResource(c.address), c.resource);
        EXPECT_EQ(JidUser(c.address), c.user);
    }
}

TEST(NewId, GivesDistinct32DigitUpperHexIds)
{
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = NewId("LOGIN");
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
        // set::insert returns false in .second for a value already present, so any repeat among
        // the 1000 ids fails the test.
        EXPECT_TRUE(seen.insert(id).second) << "repeated id " << id;
    }
}

TEST(MD5Hex, MatchesKnownDigests)
{
    EXPECT_EQ(MD5Hex(""), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(MD5Hex("The quick brown fox jumps over the lazy dog"), "9E107D9D372BB6826BD81D3542A419D6");
}

TEST(PipeToLines, ReplacesEveryBar)
{
    EXPECT_EQ(PipeToLines("a|b||c"), "a\r\nb\r\n\r\nc");
    EXPECT_EQ(PipeToLines("none"), "none");
}

TEST(Base64, RoundTripsAndMatchesRfcVectors)
{
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : vectors) {
        EXPECT_EQ(Base64Encode(plain), encoded);
        EXPECT_EQ(Base64Decode(encoded), plain);
    }
    // All 256 byte values, including zero and the high bytes, must survive an encode followed by a
    // decode.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
    // 60 bytes encode to 80 characters, which is longer than the 76-character MIME line, and the
    // output must still hold no line break.
    EXPECT_EQ(Base64Encode(std::string(60, 'x')).find('\n'), std::string::npos);
}
