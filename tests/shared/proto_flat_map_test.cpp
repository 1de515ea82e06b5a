// The sorted-vector map that equipment travels in: it answers as a map of
// unique keys whatever order entries come in, and keeps them in key order,
// which is the order the wire and every reader rely on.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proto.hpp"

namespace {

using Map = proto::FlatMap<std::string, std::string>;
using Entries = std::vector<std::pair<std::string, std::string>>;

Entries entries(const Map& m) { return Entries(m.begin(), m.end()); }

TEST(ProtoFlatMap, KeepsKeysUniqueAndInOrder) {
    Map m{{"Head", "Helm"}, {"Chest", "Plate"}, {"Head", "Cap"}, {"Back", "Cape"}};
    EXPECT_EQ(entries(m), (Entries{{"Back", "Cape"}, {"Chest", "Plate"}, {"Head", "Helm"}}))
        << "the first of equal keys stays, as when a map is built from the list";

    EXPECT_FALSE(m.emplace("Head", "Cap").second);
    EXPECT_TRUE(m.insert({"Feet", "Boots"}).second);
    EXPECT_FALSE(m.insert_or_assign("Back", "Cloak").second);
    m["Legs"] = "Greaves";
    m["Chest"] = "Robe";
    EXPECT_EQ(m.erase("Head"), 1u);
    EXPECT_EQ(m.erase("Head"), 0u);
    EXPECT_EQ(entries(m), (Entries{{"Back", "Cloak"}, {"Chest", "Robe"}, {"Feet", "Boots"}, {"Legs", "Greaves"}}));

    EXPECT_EQ(m.find(std::string_view("Feet"))->second, "Boots");
    EXPECT_EQ(m.find("Fee"), m.end());
    EXPECT_TRUE(m.contains(std::string("Legs")));
    EXPECT_EQ(m.count("Neck"), 0u);
    EXPECT_EQ(m.at("Back"), "Cloak");
    EXPECT_THROW((void)std::as_const(m).at("Neck"), std::out_of_range);
    EXPECT_EQ(m, (Map{{"Legs", "Greaves"}, {"Feet", "Boots"}, {"Chest", "Robe"}, {"Back", "Cloak"}}));
    const std::map<std::string, std::string> tree{{"Legs", "Greaves"}, {"Back", "Cloak"}};
    EXPECT_EQ(Map(tree.begin(), tree.end()), (Map{{"Back", "Cloak"}, {"Legs", "Greaves"}}));
}

// Ids are looked up and inserted as a tree map of ids takes them: a plain
// int finds the unsigned key; entries go by iterator or by predicate.
TEST(ProtoFlatMap, NumberKeysAndErasing) {
    proto::FlatMap<std::uint32_t, std::string> ids;
    ids[7] = "seven";
    ids[3] = "three";
    ids.emplace(5, "five");
    EXPECT_EQ(ids.at(7), "seven");
    EXPECT_TRUE(ids.contains(3));
    EXPECT_EQ(ids.find(4), ids.end());
    EXPECT_EQ(ids.begin()->first, 3u);
    ids.erase(ids.begin());
    EXPECT_EQ(erase_if(ids, [](const auto& e) { return e.second == "seven"; }), 1u);
    EXPECT_EQ(ids, (proto::FlatMap<std::uint32_t, std::string>{{5, "five"}}));
}

TEST(ProtoFlatMap, RefillSortsAndTheLaterOfEqualKeysWins) {
    const struct {
        const char* what;
        Entries written;
        Entries want;
    } cases[] = {
        {"in order", {{"a", "1"}, {"b", "2"}}, {{"a", "1"}, {"b", "2"}}},
        {"reversed", {{"c", "3"}, {"b", "2"}, {"a", "1"}}, {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
        {"repeated", {{"b", "1"}, {"a", "x"}, {"b", "2"}, {"b", "3"}}, {{"a", "x"}, {"b", "3"}}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Map m{{"z", "held"}};
        EXPECT_TRUE(m.refill([&](Entries& e) {
            e = c.written;
            return true;
        }));
        EXPECT_EQ(entries(m), c.want);
    }
    Map failed{{"z", "held"}};
    EXPECT_FALSE(failed.refill([](Entries& e) {
        e.emplace_back("a", "half");
        return false;
    }));
    EXPECT_TRUE(failed.empty());
}

// The wire form is a count and the entries in key order, the same bytes a
// tree map of the same entries gives.
TEST(ProtoFlatMap, EncodesAsTheEntriesInKeyOrder) {
    const proto::EquipmentMap m{{"b", "2"}, {"a", "1"}};
    EXPECT_EQ(proto::encode(m), (std::vector<std::uint8_t>{2, 1, 'a', 1, '1', 1, 'b', 1, '2'}));
}

}  // namespace
