// Decoding over a previous value: whatever the storage held, the result is the
// fresh decode; maps, lists, optional values and texts of every shape change
// in place; foreign map orders and repeated keys; errors; and a snapshot like
// the one before allocates nothing.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <span>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "proto.hpp"

namespace {

std::size_t g_allocations = 0;
std::size_t g_allocated_bytes = 0;

}  // namespace

// Counts every allocation of this test program. The matching deletes are
// replaced too, so that a sanitizer sees malloc paired with free.
void* operator new(std::size_t n) {
    ++g_allocations;
    g_allocated_bytes += n;
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    ++g_allocations;
    g_allocated_bytes += n;
    return std::malloc(n == 0 ? 1 : n);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using Bytes = std::vector<std::uint8_t>;

proto::CharacterSnapshot character(const std::string& key, float x) {
    proto::CharacterSnapshot c;
    c.key = key;
    c.account = key.substr(0, key.find(':'));
    c.name = "Name of " + key;
    c.class_ = "Warrior";
    c.position = {x, 2.0f};
    c.equipment = {{"MainHand", "Sword_01"}, {"Head", "Helm_03"}, {"Chest", "Plate_04"}};
    c.look = {"m", "hair_long", "brows_regular", "beard", {1.0f, 0.9f, 0.8f}, {0.3f, 0.2f, 0.1f}};
    return c;
}

proto::MobSnapshot mob(std::uint32_t id) {
    return {id, "Skeleton Warrior of the Deep", proto::MobKind::Skeleton, {1.0f, 2.0f}, 0.5f, 10, 20, 3};
}

// A world with `n` characters and monsters, keys spread so that others fit between.
proto::WorldSnapshot world(int n) {
    proto::WorldSnapshot w;
    for (int i = 0; i < n; ++i) {
        const std::string key = "account" + std::to_string(10 + 2 * i) + ":a character name";
        w.characters[key] = character(key, static_cast<float>(i));
        w.mobs[static_cast<std::uint32_t>(10 + 2 * i)] = mob(static_cast<std::uint32_t>(10 + 2 * i));
    }
    w.npcs["vendor_1"] = {"vendor_1", "Mira", 30, {100.0f, 200.0f}, 0.25f, true};
    w.chat_log = {{"a:b", "hello", 1}, {"c:d", "a longer line of chat than fits inline", 2}};
    w.houses = {{1, 2, proto::HouseKind::Tavern, proto::HouseFacing::East, "a", "b"}};
    w.chest = proto::ChestSnapshot{{1.0f, 2.0f}, {{std::nullopt, proto::ItemStack{"Log_01", 5, 99, "Material"}}, 2}, 7};
    w.corpses[3] = {3, proto::MobKind::Golem, "Golem", {1.0f, 2.0f}, "a:b", {{"Copper Coin", 6, 999, "Currency"}}, 6};
    return w;
}

proto::WorldSnapshot over(const proto::WorldSnapshot& next, proto::WorldSnapshot storage) {
    auto r = proto::decode(proto::encode(next), std::move(storage));
    EXPECT_TRUE(r) << r.error().text();
    return r ? std::move(r).value() : proto::WorldSnapshot{};
}

TEST(ProtoReuse, EveryShapeOfChangeGivesTheFreshResult) {
    const proto::WorldSnapshot base = world(8);
    auto edit = [&](auto change) {
        proto::WorldSnapshot w = base;
        change(w);
        return w;
    };
    const struct {
        const char* what;
        proto::WorldSnapshot before, after;
    } cases[] = {
        {"same", base, base},
        {"from empty", {}, base},
        {"to empty", base, {}},
        {"moved", base, edit([](auto& w) {
             for (auto& [k, c] : w.characters) c.position.x += 1.0f;
         })},
        {"keys before, between and after the held ones", base, edit([](auto& w) {
             for (std::uint32_t id : {1u, 13u, 17u, 99u}) w.mobs[id] = mob(id);
             for (const char* k : {"account0:x", "account11:y", "account99:z"}) w.characters[k] = character(k, 5.0f);
         })},
        {"keys gone at the start, in the middle and at the end", base, edit([](auto& w) {
             w.mobs.erase(10);
             w.mobs.erase(16);
             w.mobs.erase(24);
             w.characters.erase(w.characters.begin());
             w.characters.erase(std::prev(w.characters.end()));
         })},
        {"all keys new", base, edit([](auto& w) {
             proto::WorldSnapshot other = world(0);
             for (std::uint32_t id = 1000; id < 1010; ++id) other.mobs[id] = mob(id);
             w.mobs = other.mobs;
             w.characters = {{"zed:q", character("zed:q", 1.0f)}};
         })},
        {"lists grow and shrink", base, edit([](auto& w) {
             w.chat_log.resize(1);
             w.houses.push_back(w.houses.front());
             w.houses.push_back(w.houses.front());
             w.characters.begin()->second.equipment.clear();
         })},
        {"optional values come and go", base, edit([](auto& w) {
             w.chest.reset();
             w.characters.begin()->second.food_buff_end = 12.5;
         })},
        {"texts change length across the inline size, or only their content", base, edit([](auto& w) {
             auto& c = w.characters.begin()->second;
             c.name = "x";                                                  // heap to inline
             c.account = "an account name much longer than sixteen bytes";  // inline to heap
             c.class_ = "Rogue";
             c.look.hair = "hair_buns";
             w.mobs.begin()->second.name = "Skeleton Warrior of the Dusk";  // same length, other bytes
             w.chat_log[1].text = "ünïcödé";
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(over(c.after, c.before), c.after);
    }
}

// Map entries as another sender may write them: in any order and with keys
// repeated, where the later entry wins, decoded over a map holding some of
// those keys and others; for the flat equipment map and for a tree map (the
// snapshot's NPCs, by id, with the value as the name).
TEST(ProtoReuse, ForeignMapOrdersAndRepeatedKeys) {
    auto text = [](Bytes& out, const std::string& t) {
        out.push_back(static_cast<std::uint8_t>(t.size()));
        out.insert(out.end(), t.begin(), t.end());
    };
    auto map_bytes = [&](const std::vector<std::pair<std::string, std::string>>& entries) {
        Bytes out{static_cast<std::uint8_t>(entries.size())};
        for (const auto& [k, v] : entries) {
            text(out, k);
            text(out, v);
        }
        return out;
    };
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> wire;
        proto::EquipmentMap want;
    } cases[] = {
        {"reversed", {{"d", "4"}, {"c", "3"}, {"b", "2"}}, {{"b", "2"}, {"c", "3"}, {"d", "4"}}},
        {"in order, then a repeat", {{"a", "1"}, {"c", "3"}, {"a", "9"}}, {{"a", "9"}, {"c", "3"}}},
        {"a repeat right away", {{"b", "1"}, {"b", "2"}, {"e", "5"}}, {{"b", "2"}, {"e", "5"}}},
        {"out of order after held keys",
         {{"b", "x"}, {"c", "y"}, {"a", "z"}, {"f", "w"}},
         {{"a", "z"}, {"b", "x"}, {"c", "y"}, {"f", "w"}}},
    };
    const proto::EquipmentMap held{{"a", "old a"}, {"b", "old b"}, {"c", "old c"}, {"z", "old z"}};
    // A snapshot whose only entries are NPCs: with every list empty the NPC
    // count is the third byte.
    auto npc = [](const std::string& id, const std::string& name) {
        return proto::NpcSnapshot{id, name, 1, {2.0f, 3.0f}, 0.5f, false};
    };
    auto npc_world = [&](const proto::EquipmentMap& entries) {
        proto::WorldSnapshot w;
        for (const auto& [k, v] : entries) w.npcs[std::string(k)] = npc(std::string(k), std::string(v));
        return w;
    };
    auto npc_world_bytes = [&](const std::vector<std::pair<std::string, std::string>>& entries) {
        Bytes out = proto::encode(proto::server::WorldState{});
        Bytes npcs{static_cast<std::uint8_t>(entries.size())};
        for (const auto& [k, v] : entries) {
            text(npcs, k);
            proto::server::WorldState one;
            one.data.npcs[k] = npc(k, v);
            const Bytes record = proto::encode(one);
            // The record follows the two empty maps, its count and its key.
            npcs.insert(npcs.end(), record.begin() + 3 + 1 + static_cast<std::ptrdiff_t>(k.size()),
                        record.end() - static_cast<std::ptrdiff_t>(out.size() - 3));
        }
        out.erase(out.begin() + 2);
        out.insert(out.begin() + 2, npcs.begin(), npcs.end());
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes bytes = map_bytes(c.wire);
        auto fresh = proto::decode<proto::EquipmentMap>(bytes);
        ASSERT_TRUE(fresh);
        EXPECT_EQ(fresh.value(), c.want);
        auto reused = proto::decode(bytes, proto::EquipmentMap(held));
        ASSERT_TRUE(reused);
        EXPECT_EQ(reused.value(), c.want);

        const Bytes world_bytes = npc_world_bytes(c.wire);
        auto fresh_world = proto::decode<proto::server::WorldState>(world_bytes);
        ASSERT_TRUE(fresh_world) << fresh_world.error().text();
        EXPECT_EQ(fresh_world.value().data, npc_world(c.want));
        auto reused_world = proto::decode(world_bytes, proto::server::WorldState{npc_world(held)});
        ASSERT_TRUE(reused_world) << reused_world.error().text();
        EXPECT_EQ(reused_world.value().data, npc_world(c.want));
    }
}

// The snapshot's monsters as another sender may write them, decoded afresh
// and over monsters held before: keys that come back in place, new ones out
// of order among them, repeats (the later entry wins), fewer and more.
TEST(ProtoReuse, MonstersInAnyOrderOverHeldOnes) {
    auto mob_named = [](std::uint32_t id, const std::string& name) {
        return proto::MobSnapshot{id, name, proto::MobKind::Orc, {1.0f, 2.0f}, 0.5f, 10, 20, 3};
    };
    // Ids below 251 are one byte; every other list of the snapshot is empty.
    auto world_bytes = [&](const std::vector<std::uint32_t>& ids) {
        const Bytes empty = proto::encode(proto::WorldSnapshot{});
        Bytes out{0x00, static_cast<std::uint8_t>(ids.size())};
        for (std::size_t i = 0; i < ids.size(); ++i) {
            out.push_back(static_cast<std::uint8_t>(ids[i]));
            const Bytes record = proto::encode(mob_named(ids[i], "wire " + std::to_string(i)));
            out.insert(out.end(), record.begin(), record.end());
        }
        out.insert(out.end(), empty.begin() + 2, empty.end());
        return out;
    };
    auto world_of = [&](const std::vector<std::uint32_t>& ids, const char* prefix) {
        std::map<std::uint32_t, proto::MobSnapshot> later_wins;
        for (std::size_t i = 0; i < ids.size(); ++i)
            later_wins.insert_or_assign(ids[i], mob_named(ids[i], prefix + std::to_string(i)));
        proto::WorldSnapshot w;
        for (const auto& [id, m] : later_wins) w.mobs[id] = m;
        return w;
    };
    const struct {
        const char* what;
        std::vector<std::uint32_t> held, wire;
    } cases[] = {
        {"in place", {1, 2, 3}, {1, 2, 3}},
        {"a new key out of order after one in place", {1, 2, 3}, {1, 3, 2}},
        {"a key in place repeated", {1, 2, 3}, {1, 2, 2}},
        {"reversed", {1, 2, 3}, {3, 2, 1}},
        {"fewer, out of order", {1, 2, 3, 4}, {4, 1}},
        {"more, the new ones out of order", {1, 2}, {1, 2, 9, 5}},
        {"in place after a repeat", {1, 2, 3}, {2, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes bytes = world_bytes(c.wire);
        const proto::WorldSnapshot want = world_of(c.wire, "wire ");
        auto fresh = proto::decode<proto::WorldSnapshot>(bytes);
        ASSERT_TRUE(fresh) << fresh.error().text();
        EXPECT_EQ(fresh.value(), want);
        auto reused = proto::decode(bytes, world_of(c.held, "held "));
        ASSERT_TRUE(reused) << reused.error().text();
        EXPECT_EQ(reused.value(), want);
        EXPECT_TRUE(std::is_sorted(reused.value().mobs.begin(), reused.value().mobs.end(),
                                   [](const auto& a, const auto& b) { return a.first < b.first; }));
    }
}

// A count reserves no more room than the bytes behind it could fill: a
// snapshot announcing a million characters with a hundred bytes left takes
// a few hundred bytes of memory before it fails, not the reservation cap.
TEST(ProtoReuse, ACountReservesNoMoreThanTheBytesLeftCanHold) {
    Bytes bytes{0xFC, 0x40, 0x42, 0x0F, 0x00};  // 1 000 000 characters
    bytes.insert(bytes.end(), 100, 0x00);
    const std::size_t before = g_allocated_bytes;
    auto r = proto::decode<proto::WorldSnapshot>(bytes);
    const std::size_t during = g_allocated_bytes - before;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, proto::DecodeErrorKind::UnexpectedEnd);
    EXPECT_LT(during, 4096u);
}

// Texts of 17 to 32 bytes (player keys, killers, long names) are compared
// with the held one in two overlapping windows: a wire text that differs from
// the held one in any single byte, or in its length, is read; the same text
// with a byte that is not UTF-8 is refused, even when the storage holds those
// very bytes; and a text that ends the input or is cut short reads as it
// does afresh.
TEST(ProtoReuse, LongTextsDifferingInAnyByteAreRead) {
    auto text_of = [](std::size_t n) {
        std::string t;
        for (std::size_t i = 0; i < n; ++i) t += static_cast<char>('a' + i % 26);
        return t;
    };
    auto expect_fresh_result = [](const Bytes& bytes, proto::EquipmentMap held, const std::string& what) {
        SCOPED_TRACE(what);
        auto fresh = proto::decode<proto::EquipmentMap>(bytes);
        auto reused = proto::decode(bytes, std::move(held));
        ASSERT_EQ(static_cast<bool>(reused), static_cast<bool>(fresh));
        if (fresh) {
            EXPECT_EQ(reused.value(), fresh.value());
        } else {
            EXPECT_EQ(reused.error(), fresh.error());
        }
    };
    for (std::size_t n : {std::size_t{16}, std::size_t{17}, std::size_t{24}, std::size_t{31}, std::size_t{32},
                          std::size_t{33}}) {
        const std::string held = text_of(n);
        // Every single-byte change, the held text itself, and one byte more or less.
        std::vector<std::string> wires = {held, held + "z", held.substr(0, n - 1)};
        for (std::size_t at = 0; at < n; ++at) {
            std::string w = held;
            w[at] = 'Z';
            wires.push_back(w);
        }
        for (const auto& w : wires) {
            // The text as a key followed by a value, and as the value ending the input.
            expect_fresh_result(proto::encode(proto::EquipmentMap{{w, "Sword_01"}}), {{held, "Sword_01"}},
                                "key " + w + " over " + held);
            expect_fresh_result(proto::encode(proto::EquipmentMap{{"MainHand", w}}), {{"MainHand", held}},
                                "value " + w + " over " + held);
        }
        // A byte that is not UTF-8 in the first window, in the last and in both.
        for (std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
            std::string bad = held;
            bad[at] = '\xFF';
            Bytes bytes = proto::encode(proto::EquipmentMap{{"MainHand", held}});
            const std::size_t text_at = bytes.size() - n;
            bytes[text_at + at] = 0xFF;
            auto reused = proto::decode(bytes, proto::EquipmentMap{{"MainHand", bad}});
            ASSERT_FALSE(reused) << n << " " << at;
            EXPECT_EQ(reused.error().kind, proto::DecodeErrorKind::InvalidUtf8);
            expect_fresh_result(bytes, {{"MainHand", bad}}, "bad byte at " + std::to_string(at));
        }
        // Cut inside the held text, and just before its last byte.
        const Bytes whole = proto::encode(proto::EquipmentMap{{"MainHand", held}});
        for (std::size_t cut : {whole.size() - n / 2, whole.size() - 1}) {
            expect_fresh_result(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)),
                                {{"MainHand", held}}, "cut at " + std::to_string(cut));
        }
    }
}

// Short texts are copied in whole 16-byte steps when the input has room past
// them, and byte-wise near its end: every length around the steps and the
// inline room, in both places, over nothing, over a short text and over one
// on the heap, reads the text it was given; a byte that is not UTF-8 at the
// first or last place of the text is refused at its offset, while bytes past
// the text (here a length byte of 200) are not taken for the text's own.
TEST(ProtoReuse, ShortTextsOfEveryLengthReadAsAfreshNearAndFarFromTheEnd) {
    auto text_of = [](std::size_t n) {
        std::string t;
        for (std::size_t i = 0; i < n; ++i) t += static_cast<char>('a' + i % 26);
        return t;
    };
    const std::vector<std::string> helds = {"", "held", text_of(45)};
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 40u}) {
        for (const int bad : {-1, 0, static_cast<int>(n) - 1}) {
            if (n == 0 && bad >= 0) continue;
            SCOPED_TRACE("length " + std::to_string(n) + ", bad byte at " + std::to_string(bad));
            const std::string text = text_of(n);
            // Far from the end: a character's key, with a 200-byte account after it.
            proto::CharacterSnapshot c = character("k:x", 1.0f);
            c.key = text;
            c.account = std::string(200, 'q');
            Bytes far = proto::encode(c);
            ASSERT_EQ(far[1 + n], 200u);
            // Near the end: a corpse's killer, with three bytes after it.
            proto::CorpseSnapshot corpse{3, proto::MobKind::Orc, "Orc", {1.0f, 2.0f}, text, {}, 5};
            Bytes near = proto::encode(corpse);
            const std::size_t killer_at = near.size() - 2 - n;
            if (bad >= 0) {
                far[1 + static_cast<std::size_t>(bad)] = 0xFF;
                near[killer_at + static_cast<std::size_t>(bad)] = 0xFF;
            }
            for (const auto& held : helds) {
                SCOPED_TRACE("over \"" + held + "\"");
                proto::CharacterSnapshot held_c = c;
                held_c.key = held;
                proto::CorpseSnapshot held_corpse = corpse;
                held_corpse.killer = held;
                auto far_r = proto::decode(far, std::move(held_c));
                auto near_r = proto::decode(near, std::move(held_corpse));
                if (bad >= 0) {
                    ASSERT_FALSE(far_r);
                    ASSERT_FALSE(near_r);
                    const proto::DecodeError expected{proto::DecodeErrorKind::InvalidUtf8,
                                                      static_cast<std::uint64_t>(bad), 0};
                    EXPECT_EQ(far_r.error(), expected);
                    EXPECT_EQ(near_r.error(), expected);
                } else {
                    ASSERT_TRUE(far_r);
                    ASSERT_TRUE(near_r);
                    EXPECT_EQ(far_r.value(), c);
                    EXPECT_EQ(near_r.value(), corpse);
                }
            }
        }
    }
}

// Equipment decoded over a held map, which a map that comes back as it was
// skips whole: every edit, inside a character (far from the end of the input)
// and as the whole input (up to its last byte), reads as a fresh decode does.
TEST(ProtoReuse, EquipmentOverAHeldMapReadsAsAfresh) {
    const proto::EquipmentMap held = {{"Chest", "Plate_04"}, {"Head", "Helm_03"}, {"MainHand", "Sword_01"}};
    auto with = [&](proto::EquipmentMap m, auto change) {
        change(m);
        return m;
    };
    proto::EquipmentMap sixteen;
    for (int i = 0; i < 16; ++i) sixteen["Slot" + std::to_string(10 + i)] = "Item_" + std::to_string(i);
    const proto::EquipmentMap seventeen = with(sixteen, [](auto& m) { m["Slot99"] = "Item_99"; });
    const proto::EquipmentMap long_item = with(held, [](auto& m) { m["Back"] = std::string(40, 'c'); });
    const proto::EquipmentMap unicode = with(held, [](auto& m) { m["Back"] = "Umhang_ü"; });
    const struct {
        const char* what;
        proto::EquipmentMap before, after;
    } cases[] = {
        {"same", held, held},
        {"a value's last byte", held, with(held, [](auto& m) { m["MainHand"] = "Sword_02"; })},
        {"a key's first byte", held, with(held, [](auto& m) {
             m.erase("Head");
             m["Xead"] = "Helm_03";
         })},
        {"a value one byte longer", held, with(held, [](auto& m) { m["Chest"] = "Plate_045"; })},
        {"a value one byte shorter", held, with(held, [](auto& m) { m["Chest"] = "Plate_0"; })},
        {"an entry more", held, with(held, [](auto& m) { m["Legs"] = "Greaves_05"; })},
        {"an entry fewer", held, with(held, [](auto& m) { m.erase("Head"); })},
        {"to empty", held, {}},
        {"from empty", {}, held},
        {"a text too long to be held inline, the same", long_item, long_item},
        {"a text beyond plain ASCII, the same", unicode, unicode},
        {"sixteen entries, the same", sixteen, sixteen},
        {"seventeen entries, the same", seventeen, seventeen},
        {"sixteen entries, the last value changed", sixteen,
         with(sixteen, [](auto& m) { m["Slot25"] = "Item_X"; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto alone = proto::decode(proto::encode(c.after), proto::EquipmentMap(c.before));
        ASSERT_TRUE(alone) << alone.error().text();
        EXPECT_EQ(alone.value(), c.after);
        proto::CharacterSnapshot sent = character("k:x", 1.0f), kept = sent;
        sent.equipment = c.after;
        kept.equipment = c.before;
        auto inside = proto::decode(proto::encode(sent), std::move(kept));
        ASSERT_TRUE(inside) << inside.error().text();
        EXPECT_EQ(inside.value(), sent);
    }
    // Bytes that are no UTF-8 fail as they do afresh, even where the held map
    // holds those very bytes (only a decode checks what it holds).
    const proto::EquipmentMap bad = with(held, [](auto& m) { m["Back"] = std::string("Cloak\xFF", 6); });
    const Bytes bytes = proto::encode(bad);
    const auto fresh = proto::decode<proto::EquipmentMap>(bytes);
    ASSERT_FALSE(fresh);
    const auto reused = proto::decode(bytes, proto::EquipmentMap(bad));
    ASSERT_FALSE(reused);
    EXPECT_EQ(reused.error(), fresh.error());
}

// Every cut of `bytes` from `from` up to `to`, decoded over `held`, fails
// with the fresh decode's error.
void expect_cuts_fail_as_afresh(const Bytes& bytes, std::size_t from, std::size_t to,
                                const proto::WorldSnapshot& held) {
    for (std::size_t cut = from; cut < std::min(bytes.size(), to); ++cut) {
        const std::span<const std::uint8_t> part(bytes.data(), cut);
        const auto fresh = proto::decode<proto::WorldSnapshot>(part);
        const auto reused = proto::decode(part, proto::WorldSnapshot(held));
        ASSERT_FALSE(fresh);
        ASSERT_FALSE(reused);
        ASSERT_EQ(reused.error(), fresh.error()) << "cut at " << cut;
    }
}

// Refused as afresh, whatever the held world holds.
void expect_fresh_error(const Bytes& bytes, proto::WorldSnapshot held, proto::DecodeErrorKind kind) {
    const auto fresh = proto::decode<proto::WorldSnapshot>(bytes);
    ASSERT_FALSE(fresh);
    EXPECT_EQ(fresh.error().kind, kind);
    const auto reused = proto::decode(bytes, std::move(held));
    ASSERT_FALSE(reused);
    EXPECT_EQ(reused.error(), fresh.error());
}

// Five characters and their monsters, the characters' texts all inline;
// the middle character is the one the held-character tests edit.
struct HeldWorld {
    proto::WorldSnapshot base = world(5);
    std::string key = std::next(base.characters.begin(), 2)->first.str();

    explicit HeldWorld(const proto::EquipmentMap& equipment) {
        for (auto& [k, c] : base.characters) {
            c.name = "Character " + c.account.str();  // inline, as the other texts
            c.equipment = equipment;
            c.look.beard = "";
        }
    }
    template <class Change>
    proto::WorldSnapshot edit(proto::WorldSnapshot w, Change change) const {
        change(w.characters.at(key));
        return w;
    }
    // Where the character's key first stands in its encoded world.
    std::size_t key_at(const Bytes& bytes) const {
        const auto at = std::search(bytes.begin(), bytes.end(), key.begin(), key.end());
        EXPECT_NE(at, bytes.end());
        return static_cast<std::size_t>(at - bytes.begin());
    }
};

// A character that comes back under its held key has its key, account,
// name and class, and its look's keys, compared as runs, and its equipment
// as one run, when they lie far enough from the end of the input. Every
// edit reads as a fresh decode does: inside a world (monsters follow), and
// with the input cut at every byte from the character's key on. Texts that
// are not UTF-8 fail as they do afresh even where the held character holds
// those very bytes.
TEST(ProtoReuse, AHeldCharacterComingBackReadsAsAfresh) {
    const HeldWorld held_world({{"Chest", "Plate_04"},
                                {"Feet", "Boots_06"},
                                {"Head", "Helm_03"},
                                {"Legs", "Greaves_05"},
                                {"MainHand", "Sword_01"},
                                {"OffHand", "Shield_02"}});
    const proto::WorldSnapshot& base = held_world.base;
    const std::string& key = held_world.key;
    auto edit = [&](proto::WorldSnapshot w, auto change) { return held_world.edit(std::move(w), change); };
    const std::string long_text(40, 'w');
    const std::string thirty_one(31, 'n'), thirty_two(32, 'n');
    const proto::WorldSnapshot heap_class = edit(base, [&](auto& c) { c.class_ = long_text; });
    const proto::WorldSnapshot heap_hair = edit(base, [&](auto& c) { c.look.hair = long_text; });
    const proto::WorldSnapshot unicode = edit(base, [](auto& c) {
        c.class_ = "Kämpfer";
        c.look.brows = "brauen_ü";
        c.equipment["Back"] = "Umhang_ü";
    });
    const proto::WorldSnapshot long_name = edit(base, [&](auto& c) { c.name = thirty_one; });
    const proto::WorldSnapshot longest_name = edit(base, [&](auto& c) { c.name = thirty_two; });
    const struct {
        const char* what;
        proto::WorldSnapshot before, after;
    } cases[] = {
        {"same", base, base},
        {"the key field's first byte", base, edit(base, [](auto& c) { c.key = "Xccount" + c.key.str().substr(7); })},
        {"the key field's last byte", base, edit(base, [](auto& c) {
             std::string k = c.key.str();
             k.back() = 'X';
             c.key = k;
         })},
        {"an account one byte longer", base, edit(base, [](auto& c) { c.account = c.account.str() + "x"; })},
        {"an account one byte shorter", base,
         edit(base, [](auto& c) { c.account = c.account.str().substr(0, c.account.size() - 1); })},
        {"a name's last byte", base, edit(base, [](auto& c) {
             std::string n = c.name.str();
             n.back() = 'Q';
             c.name = n;
         })},
        {"a name of 31 bytes over a short one", base, long_name},
        {"a name of 32 bytes over one of 31", long_name, longest_name},
        {"a name of 31 bytes over one of 32", longest_name, long_name},
        {"a class on the heap over an inline one", base, heap_class},
        {"an inline class over one on the heap", heap_class, base},
        {"a class on the heap, the same", heap_class, heap_class},
        {"texts beyond plain ASCII, the same", unicode, unicode},
        {"texts beyond plain ASCII over plain ones", base, unicode},
        {"a look's first key", base, edit(base, [](auto& c) { c.look.body = "f"; })},
        {"a look's last key from empty", base, edit(base, [](auto& c) { c.look.beard = "beard"; })},
        {"a look's last key to empty", edit(base, [](auto& c) { c.look.beard = "beard"; }), base},
        {"a look key on the heap, the same", heap_hair, heap_hair},
        {"a look key on the heap over an inline one", base, heap_hair},
        {"equipment's first key byte", base, edit(base, [](auto& c) {
             c.equipment.erase("Chest");
             c.equipment["Ahest"] = "Plate_04";
         })},
        {"equipment's last value byte", base, edit(base, [](auto& c) { c.equipment["OffHand"] = "Shield_03"; })},
        {"equipment with an entry more", base, edit(base, [](auto& c) { c.equipment["Back"] = "Cloak_07"; })},
        {"equipment with an entry fewer", base, edit(base, [](auto& c) { c.equipment.erase("OffHand"); })},
        {"equipment value one byte longer", base, edit(base, [](auto& c) { c.equipment["Head"] = "Helm_033"; })},
        {"equipment with an entry fewer, the bytes after it like the held last entry", base,
         edit(base, [](auto& c) {
             c.equipment.erase("OffHand");
             c.look.body = "OffHand";
             c.look.hair = "Shield_02";
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(over(c.after, c.before), c.after);
        const Bytes bytes = proto::encode(c.after);
        const std::size_t from = held_world.key_at(bytes);
        expect_cuts_fail_as_afresh(bytes, from, from + 400, c.before);
    }
    // A byte that is not UTF-8 in the key field, the class, the last look key
    // and an equipment value, over a held character holding the same bytes.
    const std::string bad_text = std::string("Rogue\xFF", 6);
    const proto::WorldSnapshot bads[] = {
        edit(base, [&](auto& c) { c.key = std::string("\xFF") + c.key.str().substr(1); }),
        edit(base, [&](auto& c) { c.class_ = bad_text; }),
        edit(base, [&](auto& c) { c.look.beard = bad_text; }),
        edit(base, [&](auto& c) { c.equipment["OffHand"] = bad_text; }),
    };
    for (const auto& bad : bads) expect_fresh_error(proto::encode(bad), bad, proto::DecodeErrorKind::InvalidUtf8);
    // A length byte that is no length (0xFF) followed by the very bytes a
    // held class on the heap is made of: never taken for the held text.
    proto::WorldSnapshot held = heap_class;
    unsigned char made_of[sizeof(proto::ShortText)];
    std::memcpy(made_of, static_cast<const void*>(&held.characters.at(key).class_), sizeof made_of);
    Bytes forged = proto::encode(edit(base, [&](auto& c) { c.class_ = thirty_one; }));
    const auto class_at = std::search(forged.begin(), forged.end(), thirty_one.begin(), thirty_one.end()) - 1;
    ASSERT_EQ(*class_at, 31u);
    *class_at = 0xFF;
    std::copy(made_of, made_of + 31, class_at + 1);
    expect_fresh_error(forged, std::move(held), proto::DecodeErrorKind::InvalidIntegerType);
}

// A held character's equipment and the look keys right after it are
// compared as one run. Edits on either side of where the one ends and the
// other begins, or shifting bytes across it, read as a fresh decode does:
// as a whole, and cut at every byte from the character's key to the end of
// the input, so that the run meets the input's end at every place.
TEST(ProtoReuse, HeldEquipmentAndTheLookAfterItReadAsAfresh) {
    const HeldWorld held_world({{"Chest", "Plate_04"}, {"MainHand", "Sword_01"}, {"OffHand", "Shield_02"}});
    const proto::WorldSnapshot& base = held_world.base;
    auto edit = [&](proto::WorldSnapshot w, auto change) { return held_world.edit(std::move(w), change); };
    const proto::WorldSnapshot bare = edit(base, [](auto& c) { c.equipment.clear(); });
    const proto::WorldSnapshot heap_body = edit(base, [](auto& c) { c.look.body = std::string(40, 'b'); });
    const proto::WorldSnapshot heap_value = edit(base, [](auto& c) { c.equipment["OffHand"] = std::string(40, 's'); });
    const proto::WorldSnapshot unicode_body = edit(base, [](auto& c) { c.look.body = "ü"; });
    // Held brows and beard empty and a tint starting with zero bytes: an
    // entry fewer, with the held last entry and look keys shifted into the
    // look, leaves bytes that equal the held run but for the count.
    const proto::WorldSnapshot short_look = edit(base, [](auto& c) {
        c.look.brows = "";
        c.look.skin = {0.0f, 0.0f, 0.0f};
    });
    const struct {
        const char* what;
        proto::WorldSnapshot before, after;
    } cases[] = {
        {"same", base, base},
        {"no equipment, the same", bare, bare},
        {"no equipment over some", base, bare},
        {"some equipment over none", bare, base},
        {"the last value's last byte", base, edit(base, [](auto& c) { c.equipment["OffHand"] = "Shield_03"; })},
        {"the look's first key", base, edit(base, [](auto& c) { c.look.body = "f"; })},
        {"the look's last key one byte longer", base, edit(base, [](auto& c) { c.look.beard = "b"; })},
        {"the look's brows one byte shorter", base, edit(base, [](auto& c) { c.look.brows = "brows_regula"; })},
        {"a byte moved from the last value to the look's first key", base, edit(base, [](auto& c) {
             c.equipment["OffHand"] = "Shield_0";
             c.look.body = "2m";
         })},
        {"the last value's bytes as the look's first key, an entry fewer", base, edit(base, [](auto& c) {
             c.equipment.erase("OffHand");
             c.look.body = "Shield_02";
         })},
        {"an entry fewer, the held last entry and look keys shifted into the look", short_look,
         edit(short_look, [](auto& c) {
             c.equipment.erase("OffHand");
             c.look = {"OffHand", "Shield_02", "m", "hair_long", {0.0f, 0.0f, 0.0f}, c.look.hair_color};
         })},
        {"the look's first key on the heap, the same", heap_body, heap_body},
        {"the look's first key on the heap over an inline one", base, heap_body},
        {"an inline first key over one on the heap", heap_body, base},
        {"the last value on the heap, the same", heap_value, heap_value},
        {"the look's first key beyond plain ASCII, the same", unicode_body, unicode_body},
        {"the look's first key beyond plain ASCII over a plain one", base, unicode_body},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(over(c.after, c.before), c.after);
        const Bytes bytes = proto::encode(c.after);
        expect_cuts_fail_as_afresh(bytes, held_world.key_at(bytes), bytes.size(), c.before);
    }
    // Not UTF-8 in the look's first key or the last value, over a held
    // character holding those very bytes: refused as afresh.
    for (const auto& bad : {edit(base, [](auto& c) { c.look.body = std::string("m\xC0", 2); }),
                            edit(base, [](auto& c) { c.equipment["OffHand"] = std::string("Shield\xFF", 7); })}) {
        expect_fresh_error(proto::encode(bad), bad, proto::DecodeErrorKind::InvalidUtf8);
    }
}

TEST(ProtoReuse, ErrorsAreTheFreshDecodesErrors) {
    const Bytes good = proto::encode(proto::ServerMessage{proto::server::WorldState{world(3)}});
    for (std::size_t cut : {std::size_t{1}, good.size() / 3, good.size() - 1}) {
        const std::span<const std::uint8_t> part(good.data(), cut);
        auto fresh = proto::decode<proto::ServerMessage>(part);
        auto reused = proto::decode(part, proto::ServerMessage{proto::server::WorldState{world(3)}});
        ASSERT_FALSE(fresh);
        ASSERT_FALSE(reused);
        EXPECT_EQ(reused.error(), fresh.error()) << "cut at " << cut;
    }
    // Bad text is refused whatever the storage holds: a text of the same
    // length, or the very same bad bytes.
    Bytes bad_text = proto::encode(proto::server::Chat{"a:b", "ab", 0, false});
    bad_text[5] = 0xFF;  // the second byte of "ab"
    for (const char* held : {"xy", "a\xFF"}) {
        auto reused = proto::decode(bad_text, proto::server::Chat{"a:b", held, 0, false});
        ASSERT_FALSE(reused) << held;
        EXPECT_EQ(reused.error().kind, proto::DecodeErrorKind::InvalidUtf8);
    }
    Bytes bad_key = proto::encode(proto::EquipmentMap{{"Head", "Helm"}});
    bad_key[2] = 0xC0;  // "Head" becomes "\xC0" "ead"
    const std::string bad_head = std::string("\xC0") + "ead";
    auto key = proto::decode(bad_key, proto::EquipmentMap{{bad_head, "Helm"}});
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().kind, proto::DecodeErrorKind::InvalidUtf8);
}

TEST(ProtoReuse, ASnapshotLikeThePreviousOneAllocatesNothing) {
    const proto::ServerMessage first{proto::server::WorldState{world(50)}};
    proto::WorldSnapshot moved = world(50);
    for (auto& [k, c] : moved.characters) c.position.x += 0.5f;
    for (auto& [k, m] : moved.mobs) m.health -= 1;
    const Bytes next = proto::encode(proto::ServerMessage{proto::server::WorldState{moved}});

    auto storage = proto::decode<proto::ServerMessage>(proto::encode(first));
    ASSERT_TRUE(storage);
    const std::size_t before = g_allocations;
    auto decoded = proto::decode(next, std::move(storage).value());
    const std::size_t during = g_allocations - before;
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::get<proto::server::WorldState>(decoded.value()).data, moved);
    EXPECT_EQ(during, 0u);
}

TEST(ProtoReuse, VariantIndexOfAPayload) {
    EXPECT_EQ(proto::variant_index(proto::encode(proto::ServerMessage{proto::server::Xp{}})), 31u);
    EXPECT_EQ(proto::variant_index(Bytes{0xFB, 0x2C, 0x01}), 300u);
    EXPECT_EQ(proto::variant_index(Bytes{}), std::nullopt);
    EXPECT_EQ(proto::variant_index(Bytes{0xFD, 0, 0, 0, 0, 1, 0, 0, 0}), std::nullopt) << "wider than an index";
}

}  // namespace
