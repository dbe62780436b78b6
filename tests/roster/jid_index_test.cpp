// The address index against a plain map, through many inserts and removals
// (removal moves entries of a probe run back, which is where such tables break).

#include "roster/JidIndex.h"
#include "roster/RosterModel.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace ombrix::test {
namespace {

TEST(JidIndex, AgreesWithAMapThroughInsertsAndRemovals)
{
    std::vector<std::unique_ptr<TNCUserRec>> contacts;
    for (int i = 0; i < 3000; ++i) {
        contacts.push_back(std::make_unique<TNCUserRec>());
        contacts.back()->JID = "user" + std::to_string(i) + "@example.org";
    }
    TJidIndex index;
    std::map<std::string, TNCUserRec*> reference;
    std::mt19937 random(12345);
    for (int step = 0; step < 40000; ++step) {
        TNCUserRec* c = contacts[random() % contacts.size()].get();
        if (random() % 3 == 0) {
            EXPECT_EQ(index.Erase(c->JID), reference.erase(c->JID) == 1) << step;
        } else {
            EXPECT_EQ(index.Insert(c), reference.emplace(c->JID, c).second) << step;
        }
        if (step % 997 == 0 || step == 39999) {
            ASSERT_EQ(index.Size(), reference.size()) << step;
            for (const auto& k : contacts)
                ASSERT_EQ(index.Find(k->JID), reference.count(k->JID) ? k.get() : nullptr) << k->JID << " " << step;
        }
    }
    EXPECT_EQ(index.Find("nobody@example.org"), nullptr);
    EXPECT_EQ(index.Find("USER1@example.org"), nullptr); // exact text, as the map had it
    index.Clear();
    EXPECT_EQ(index.Size(), 0u);
    EXPECT_EQ(index.Find(contacts[1]->JID), nullptr);
    EXPECT_FALSE(index.Erase(contacts[1]->JID));
    EXPECT_TRUE(index.Insert(contacts[1].get()));
    EXPECT_EQ(index.Find(contacts[1]->JID), contacts[1].get());
}

} // namespace
} // namespace ombrix::test
