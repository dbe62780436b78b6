// The transfer header, the names that may become files, and the two
// registries with their rules.

#include "transfer/ServerRecords.h"
#include "transfer/TransferFolder.h"
#include "transfer/TransferHeader.h"
#include "transfer/TransferList.h"

#include <gtest/gtest.h>

using namespace ombrix;

TEST(TransferHeader, LayoutAndLimits)
{
    const auto b = EncodeTransferHeader({"FILE", "k1", -1});
    ASSERT_EQ(b.size(), 265u);
    EXPECT_EQ(b[0], 4);
    EXPECT_EQ(std::string(b.begin() + 1, b.begin() + 5), "FILE");
    EXPECT_EQ(b[5], 2);
    EXPECT_EQ(std::string(b.begin() + 6, b.begin() + 8), "k1");
    EXPECT_EQ(b[8], 0);
    EXPECT_EQ(std::string(b.begin() + 261, b.end()), std::string(4, '\xff'));

    // Too long: the id is cut to 4 bytes and the key to 255, as the peer reads them.
    const auto cut = DecodeTransferHeader(EncodeTransferHeader({"ABCDEFG", std::string(300, 'k'), 0x01020304}));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->Id, "ABCD");
    EXPECT_EQ(cut->Key, std::string(255, 'k'));
    EXPECT_EQ(cut->PeerValue, 0x01020304);

    // An id length of 5 is no header; bytes after a text need not be zero.
    auto bad = EncodeTransferHeader({"", "key", -1});
    bad[0] = 5;
    EXPECT_FALSE(DecodeTransferHeader(bad));
    auto padded = EncodeTransferHeader({"ab", "key", 7});
    padded[4] = 'x';
    padded[200] = 'y';
    const auto h = DecodeTransferHeader(padded);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->Id, "ab");
    EXPECT_EQ(h->Key, "key");
    EXPECT_EQ(h->PeerValue, 7);
}

TEST(TransferFolder, NamesThatMayBecomeFiles)
{
    struct Case {
        std::string name;
        bool safe;
    } cases[] = {
        {"abc-DEF_123", true}, {std::string(200, 'a'), true}, {"", false},       {std::string(201, 'a'), false},
        {"../x", false},       {"a/b", false},                {"a.b", false},    {"a b", false},
        {"..", false},         {"k\x01", false},              {"\xc3\xa9", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSafeTransferName(c.name), c.safe) << c.name;
    EXPECT_EQ(ServedFileName("K"), "K.tmp");
    EXPECT_EQ(PartFileName("K"), "K-income.part");
    EXPECT_EQ(ReceivedFileName("K"), "K-income.tmp");
}

TEST(TransferRegistries, RecordsAreFoundAndKilledUnderTheirOwnLists)
{
    // Two sets of registries know nothing of each other.
    TTransferList listA, listB;
    TServerRecords serversA, serversB;
    TransferPtr a = listA.CreateTransfer();
    TransferPtr b = listB.CreateTransfer();
    EXPECT_NE(a->Serial, b->Serial);
    EXPECT_EQ(a->PluginId, 0);
    EXPECT_EQ(a->State, TransferNew);
    EXPECT_EQ(a->PeerValue, -1);
    EXPECT_EQ(a->SocketHandle, -1);
    EXPECT_EQ(a->Progress.load(), -2);
    a->RequestId = "ID1";
    a->TransferKey = "key";
    a->TransferId = "ab";
    serversA.RegisterServer(a);

    EXPECT_EQ(listA.FindTransferById("ID1"), a);
    EXPECT_EQ(listA.FindTransferById(""), nullptr);
    EXPECT_EQ(listB.FindTransferById("ID1"), nullptr);
    EXPECT_EQ(listA.FindBySerial(a->Serial), a);
    EXPECT_EQ(listB.FindBySerial(a->Serial), nullptr);
    EXPECT_EQ(serversA.FindServer("key"), a);
    EXPECT_EQ(serversB.ServerCount(), 0u);

    // A wrong id leaves the server record registered; the right one takes it.
    EXPECT_EQ(serversA.TakeServer("key", "zz"), nullptr);
    EXPECT_EQ(serversA.ServerCount(), 1u);
    EXPECT_EQ(serversA.TakeServer("key", "ab"), a);
    EXPECT_EQ(serversA.TakeServer("key", "ab"), nullptr);

    serversA.RegisterServer(a);
    listA.KillTransfer(a, &serversA);
    EXPECT_EQ(listA.Count(), 0u);
    EXPECT_EQ(serversA.ServerCount(), 0u);
    EXPECT_EQ(listB.Count(), 1u);
    // Killing twice, or a record of another list, changes nothing.
    listA.KillTransfer(a, &serversA);
    listA.KillTransfer(b, &serversA);
    EXPECT_EQ(listB.Count(), 1u);
}
