/*
 * Drives the inventory functions over small hand-built containers and compares the resulting
 * slots, errors and return values with literals. Normal stacks go through `new_stack`, so their
 * size and type come from the item table; stacks with amounts or sizes the table would not give
 * are written out field by field, as if they had arrived from the wire. The mutating calls change
 * the container passed in, so a scenario builds its own, and where several calls share one
 * container the later expectations depend on the earlier calls.
 */
#include "inventory.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using inventory::Inventory;
using inventory::ItemStack;
using Slot = std::optional<ItemStack>;

// The two ends of the amount type's range, used to reach the cases where plain 32-bit adding or
// subtracting would overflow.
constexpr std::int32_t INV_I32_MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t INV_I32_MIN = std::numeric_limits<std::int32_t>::min();

// The key must be in the item table, since an unknown one yields an error and there is no stack to
// take out. The amount is not clamped to the stack size, so the caller picks sensible numbers.
Slot stack(const char* key, std::int32_t amount) { return inventory::new_stack(key, amount).value(); }

// The row length is fixed at 4 so that two containers built here compare equal whenever their
// slots do.
Inventory inv(std::vector<Slot> slots) { return Inventory{std::move(slots), 4}; }

TEST(ItemStacks, NewStack) {
    // The fields are key, amount, stack size and type; size and type are looked up from the key.
    EXPECT_EQ(inventory::new_stack("Bread", 5).value(), (ItemStack{"Bread", 5, 20, "Food"}));
    EXPECT_EQ(inventory::new_stack("Sword_08", 1).value(), (ItemStack{"Sword_08", 1, 1, "Equipment"}));
    EXPECT_EQ(inventory::new_stack("GoldCoin", 3).value().type, "Currency");
    EXPECT_EQ(inventory::new_stack("Log_01", 3).value().type, "Material");
    EXPECT_EQ(inventory::new_stack("Chapel_Deed", 1).value().type, "Deed");
    // Amounts are stored as given.
    for (std::int32_t amount : {0, 500, -3, INV_I32_MAX})
        EXPECT_EQ(inventory::new_stack("Bread", amount).value().amount, amount);

    // Keys are case-sensitive, so "bread" does not find "Bread".
    const auto bad = inventory::new_stack("bread", 5);
    ASSERT_FALSE(bad);
    // The error carries the key as it was asked for, and both the kind of error and the key are
    // compared.
    EXPECT_EQ(bad.error(), inventory::InventoryError(inventory::UnknownItem{"bread"}));
}

TEST(Containers, NewAndCount) {
    const Inventory empty = inventory::new_inventory(6, 3);
    EXPECT_EQ(empty.slots.size(), 6u);
    EXPECT_EQ(empty.row_length, 3u);
    for (const Slot& s : empty.slots) EXPECT_FALSE(s);

    const Inventory i = inv({stack("Bread", 20), stack("Log_01", 4), std::nullopt, stack("Bread", 3)});
    // Both Bread stacks count, 20 + 3 = 23, while the empty slot and the logs between them are
    // skipped.
    EXPECT_EQ(inventory::count_item(i, "Bread"), 23);
    EXPECT_EQ(inventory::count_item(i, "Log_01"), 4);
    // A key that is not in the table counts as zero here; it is not an error.
    EXPECT_EQ(inventory::count_item(i, "bread"), 0);
    EXPECT_EQ(inventory::count_item(empty, "Bread"), 0);

    // Stacks from the wire can hold any amount; the total saturates.
    const Inventory huge = inv({ItemStack{"Bread", INV_I32_MAX, 20, "Food"}, ItemStack{"Bread", 5, 20, "Food"}});
    EXPECT_EQ(inventory::count_item(huge, "Bread"), INV_I32_MAX);
    // The same holds at the lower end, where INV_I32_MIN - 5 would otherwise wrap round to a large
    // positive total.
    const Inventory low = inv({ItemStack{"Bread", INV_I32_MIN, 20, "Food"}, ItemStack{"Bread", -5, 20, "Food"}});
    EXPECT_EQ(inventory::count_item(low, "Bread"), INV_I32_MIN);
}

// Three slots, Bread x18 in the last.
Inventory three_with_bread() { return inv({std::nullopt, std::nullopt, stack("Bread", 18)}); }

TEST(Containers, HasSpaceFor) {
    const Inventory i = three_with_bread();
    // Room is what is missing from existing stacks plus a full stack per empty slot: 2 + 20 + 20 =
    // 42, so 43 is the first amount that fails.
    EXPECT_TRUE(inventory::has_space_for(i, "Bread", 42));
    EXPECT_FALSE(inventory::has_space_for(i, "Bread", 43));
    EXPECT_TRUE(inventory::has_space_for(i, "Bread", 0));
    EXPECT_TRUE(inventory::has_space_for(i, "Bread", -5));
    // An unknown key has no stack size to measure with, so a positive amount of it never fits,
    // empty slots or not.
    EXPECT_FALSE(inventory::has_space_for(i, "Nothing", 1));
    EXPECT_FALSE(inventory::has_space_for(i, "Bread", INV_I32_MAX));
    // Swords have stack size 1, so the two empty slots hold two, and the Bread stack offers them
    // nothing.
    EXPECT_TRUE(inventory::has_space_for(i, "Sword_04", 2));
    EXPECT_FALSE(inventory::has_space_for(i, "Sword_04", 3));
    // A container without slots refuses even an amount of zero, unlike the full container below,
    // which accepts it.
    EXPECT_FALSE(inventory::has_space_for(inventory::new_inventory(0, 0), "Bread", 0));

    // A full container still fits nothing-or-less.
    const Inventory full = inv({stack("Log_01", 99)});
    EXPECT_FALSE(inventory::has_space_for(full, "Bread", 1));
    EXPECT_TRUE(inventory::has_space_for(full, "Bread", 0));

    // An over-full or negative stack from the wire: the cap, not the stack, rules.
    EXPECT_FALSE(inventory::has_space_for(inv({ItemStack{"Bread", 25, 20, "Food"}}), "Bread", 1));
    // cap - amount passes the 32-bit range here.
    EXPECT_TRUE(inventory::has_space_for(inv({ItemStack{"Bread", INV_I32_MIN, 20, "Food"}}), "Bread", INV_I32_MAX));
}

TEST(Containers, AddItem) {
    Inventory i = three_with_bread();
    // The last stack takes 2 of the 25 to reach 20, the first empty slot takes 20 and the second
    // takes the remaining 3.
    ASSERT_TRUE(inventory::add_item(i, "Bread", 25));
    EXPECT_EQ(i.slots, (std::vector<Slot>{stack("Bread", 20), stack("Bread", 3), stack("Bread", 20)}));

    // Tops up before filling empty slots, in slot order.
    Inventory j = inv({std::nullopt, stack("Bread", 5), stack("Log_01", 1), stack("Bread", 19)});
    // The stacks of 5 and 19 take 15 and 1, which leaves 4 for the empty slot at the front.
    // Filling strictly from the left would have put all 20 there instead.
    ASSERT_TRUE(inventory::add_item(j, "Bread", 20));
    EXPECT_EQ(j.slots,
              (std::vector<Slot>{stack("Bread", 4), stack("Bread", 20), stack("Log_01", 1), stack("Bread", 20)}));

    // Stack size 1: one sword per empty slot.
    Inventory k = inv({std::nullopt, stack("Sword_04", 1), std::nullopt});
    ASSERT_TRUE(inventory::add_item(k, "Sword_04", 2));
    EXPECT_EQ(k.slots, (std::vector<Slot>{stack("Sword_04", 1), stack("Sword_04", 1), stack("Sword_04", 1)}));
}

TEST(Containers, AddItemFailures) {
    // Running out of room keeps what fitted and reports the rest.
    Inventory i = three_with_bread();
    // There is room for 42, so 65 - 42 = 23 is reported as left over. The call is not
    // all-or-nothing: a caller that needs that must ask has_space_for first.
    const auto r = inventory::add_item(i, "Bread", 65);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), inventory::InventoryError(inventory::NotEnoughRoom{"Bread", 23}));
    EXPECT_EQ(i.slots, (std::vector<Slot>{stack("Bread", 20), stack("Bread", 20), stack("Bread", 20)}));

    Inventory huge = three_with_bread();
    // With the same room of 42, the leftover of the largest amount must come out exact.
    EXPECT_EQ(inventory::add_item(huge, "Bread", INV_I32_MAX).error(),
              inventory::InventoryError(inventory::NotEnoughRoom{"Bread", INV_I32_MAX - 42}));

    // The three calls on this container add nothing, and the comparison at the end proves that the
    // failed one did not touch a slot either.
    Inventory j = three_with_bread();
    EXPECT_EQ(inventory::add_item(j, "Nothing", 1).error(),
              inventory::InventoryError(inventory::UnknownItem{"Nothing"}));
    // Nothing to add succeeds without looking the key up.
    EXPECT_TRUE(inventory::add_item(j, "Nothing", 0));
    EXPECT_TRUE(inventory::add_item(j, "Bread", -4));
    EXPECT_EQ(j, three_with_bread());

    // With no slots at all the whole amount comes back as the leftover.
    Inventory none = inventory::new_inventory(0, 0);
    EXPECT_EQ(inventory::add_item(none, "Log_01", 7).error(),
              inventory::InventoryError(inventory::NotEnoughRoom{"Log_01", 7}));
}

TEST(Containers, RemoveItem) {
    Inventory i = inv({stack("Bread", 20), std::nullopt, stack("Bread", 10)});
    // Stacks are drained in slot order: the first gives its 20 and becomes an empty slot, the last
    // gives 5 and keeps 5.
    EXPECT_TRUE(inventory::remove_item(i, "Bread", 25));
    EXPECT_EQ(i.slots, (std::vector<Slot>{std::nullopt, std::nullopt, stack("Bread", 5)}));

    Inventory j = inv({stack("Bread", 20), stack("Log_01", 3), stack("Bread", 10)});
    // Only 30 are there, so the result is false, yet all 30 are gone afterwards. False therefore
    // means "not enough was found", not "nothing changed"; a caller that must not lose items has
    // to count beforehand.
    EXPECT_FALSE(inventory::remove_item(j, "Bread", 40));
    EXPECT_EQ(j.slots, (std::vector<Slot>{std::nullopt, stack("Log_01", 3), std::nullopt}));

    Inventory k = inv({stack("Bread", 20), stack("Bread", 10)});
    EXPECT_TRUE(inventory::remove_item(k, "Bread", 20));  // exactly one stack
    // A stack taken down to zero turns into an empty slot and does not stay behind as a stack with
    // amount 0.
    EXPECT_EQ(k.slots, (std::vector<Slot>{std::nullopt, stack("Bread", 10)}));
    // Taking zero or less succeeds at once and changes nothing, while a positive amount of an
    // absent item fails.
    EXPECT_TRUE(inventory::remove_item(k, "Bread", 0));
    EXPECT_TRUE(inventory::remove_item(k, "Bread", -1));
    EXPECT_FALSE(inventory::remove_item(k, "Cheese", 1));
    EXPECT_EQ(k.slots, (std::vector<Slot>{std::nullopt, stack("Bread", 10)}));

    // A negative stack from the wire never overflows the running count.
    Inventory w = inv({ItemStack{"Bread", INV_I32_MIN, 20, "Food"}, ItemStack{"Bread", 7, 20, "Food"}});
    // Taking the first stack's amount off the request would give INV_I32_MAX - INV_I32_MIN =
    // 4294967295, more than 32 bits hold. The request is not met, and both slots end up empty.
    EXPECT_FALSE(inventory::remove_item(w, "Bread", INV_I32_MAX));
    EXPECT_EQ(w.slots, (std::vector<Slot>{std::nullopt, std::nullopt}));
}

TEST(Containers, RemoveFromSlot) {
    struct Case {
        std::uint64_t index;
        std::int32_t amount;
        std::int32_t removed;
        // What slot 0 holds afterwards; slot 1 starts empty and must stay so in all the cases.
        Slot left;
    };
    // The result is the amount really taken, so 30 from a stack of 20 gives 20. Zero, negative
    // amounts, empty slots and indexes past the end give 0, up to the largest 64-bit index, which
    // must not wrap into range.
    const Case cases[] = {
        {0, 30, 20, std::nullopt},
        {0, 20, 20, std::nullopt},
        {0, 7, 7, stack("Bread", 13)},
        {0, 0, 0, stack("Bread", 20)},
        {0, -3, 0, stack("Bread", 20)},
        {1, 5, 0, stack("Bread", 20)},  // empty slot
        {2, 5, 0, stack("Bread", 20)},  // beyond the slots
        {std::numeric_limits<std::uint64_t>::max(), 5, 0, stack("Bread", 20)},
    };
    for (const Case& c : cases) {
        // A new container per case keeps the rows independent of each other.
        Inventory i = inv({stack("Bread", 20), std::nullopt});
        EXPECT_EQ(inventory::remove_from_slot(i, c.index, c.amount), c.removed) << c.index << "/" << c.amount;
        EXPECT_EQ(i.slots[0], c.left) << c.index << "/" << c.amount;
        EXPECT_FALSE(i.slots[1]);
    }
}

TEST(Containers, MoveBetweenSlots) {
    const Slot bread20 = stack("Bread", 20);
    const Slot none = std::nullopt;
    struct Case {
        const char* what;
        // These always fill slots 0 and 1, whatever the two indexes say, and the "after" pair
        // describes the same two slots.
        Slot from, to;
        std::uint64_t from_index, to_index;
        std::int32_t amount;
        Slot from_after, to_after;
    };
    // Three outcomes depend on the target. An empty one takes the part asked for; the same item
    // takes up to its free room, so 10 onto 15 moves 5; a different item is swapped, but only if
    // the whole stack moves, because a split would leave the displaced stack without a slot. The
    // remaining rows must change nothing.
    const Case cases[] = {
        {"into an empty slot splits", bread20, none, 0, 1, 7, stack("Bread", 13), stack("Bread", 7)},
        {"whole stack into an empty slot", bread20, none, 0, 1, 20, none, bread20},
        {"more than the stack moves the stack", bread20, none, 0, 1, 50, none, bread20},
        {"onto the same item up to its size", bread20, stack("Bread", 15), 0, 1, 10, stack("Bread", 15), bread20},
        {"onto the same item, all of it fits", stack("Bread", 4), stack("Bread", 15), 0, 1, 4, none,
         stack("Bread", 19)},
        {"onto a full stack of the same item", stack("Bread", 5), bread20, 0, 1, 5, stack("Bread", 5), bread20},
        {"whole stack onto a different item swaps", bread20, stack("Log_01", 3), 0, 1, 20, stack("Log_01", 3), bread20},
        {"part of a stack onto a different item", bread20, stack("Log_01", 3), 0, 1, 19, bread20, stack("Log_01", 3)},
        {"same slot", bread20, none, 0, 0, 5, bread20, none},
        {"source empty", none, bread20, 0, 1, 5, none, bread20},
        {"nothing to move", bread20, none, 0, 1, 0, bread20, none},
        {"negative amount", bread20, none, 0, 1, -5, bread20, none},
        {"target beyond the slots", bread20, none, 0, 2, 5, bread20, none},
        {"source beyond the slots", bread20, none, 9, 1, 5, bread20, none},
    };
    for (const Case& c : cases) {
        Inventory i = inv({c.from, c.to});
        // The outcome is judged from the slots alone, so a refused move shows as both slots being
        // unchanged.
        inventory::move_between_slots(i, c.from_index, c.to_index, c.amount);
        EXPECT_EQ(i.slots[0], c.from_after) << c.what;
        EXPECT_EQ(i.slots[1], c.to_after) << c.what;
    }
}

TEST(Containers, MoveKeepsTheSourceStackRecord) {
    // The moved part takes the source's own name, type and stack size, and
    // the room on the target is measured against the source's stack size.
    const ItemStack odd{"Bread", 30, 40, "Food"};
    // Source and target share a key but differ in stack size, 40 against 20, which shows whose
    // size a move goes by.
    Inventory i = inv({odd, std::nullopt, ItemStack{"Bread", 35, 20, "Food"}});
    inventory::move_between_slots(i, 0, 1, 10);
    EXPECT_EQ(i.slots[1], (ItemStack{"Bread", 10, 40, "Food"}));
    // The source has 20 left. The room is 40 - 35 = 5, so 15 stay behind and the target reaches 40
    // while keeping its own size of 20. Measured against the target's size there would have been
    // no room.
    inventory::move_between_slots(i, 0, 2, 20);
    EXPECT_EQ(i.slots[0], (ItemStack{"Bread", 15, 40, "Food"}));
    EXPECT_EQ(i.slots[2], (ItemStack{"Bread", 40, 20, "Food"}));

    // A target far below zero leaves room beyond 32 bits: no overflow.
    Inventory w = inv({ItemStack{"Bread", 5, INV_I32_MAX, "Food"}, ItemStack{"Bread", INV_I32_MIN, 20, "Food"}});
    // The room here is INV_I32_MAX - INV_I32_MIN, so all 5 fit and the source slot empties.
    inventory::move_between_slots(w, 0, 1, 5);
    EXPECT_FALSE(w.slots[0]);
    EXPECT_EQ(w.slots[1]->amount, INV_I32_MIN + 5);
}

}  // namespace
