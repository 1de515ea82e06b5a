/*
 * Changes slotted containers in place, looking up stack limits and type texts in the item table
 * when units are added. Adding and removing walk the slots in order and count down what is left in
 * 64 bits, so partial progress stays in the container. A stack that is used up has its slot reset
 * instead of staying as a zero amount, because the other functions take a filled slot as occupied.
 */
#include "inventory.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <limits>

#include "items.hpp"

namespace inventory {
namespace {

bool holds(const std::optional<ItemStack>& slot, std::string_view key) { return slot && slot->name == key; }

}  // namespace

Result<ItemStack> new_stack(std::string_view key, std::int32_t amount) {
    const items::ItemDef* def = items::item_by_name(key);
    if (!def) return UnknownItem{std::string(key)};
    return ItemStack{std::string(key), amount, def->stack_size, std::string(items::type_name(def->item_type))};
}

Inventory new_inventory(std::size_t slot_count, std::uint64_t row_length) {
    Inventory inv;
    inv.slots.resize(slot_count);
    inv.row_length = row_length;
    return inv;
}

std::int32_t count_item(const Inventory& inv, std::string_view key) {
    std::int64_t sum = 0;
    for (const auto& slot : inv.slots)
        if (holds(slot, key)) sum += slot->amount;
    return numeric::saturate_i32(sum);
}

bool has_space_for(const Inventory& inv, std::string_view key, std::int32_t amount) {
    const items::ItemDef* def = items::item_by_name(key);
    // An unknown item or a container without slots never has room, even for an amount of zero.
    if (!def || inv.slots.empty()) return false;
    const std::int64_t cap = def->stack_size;
    std::int64_t remaining = amount;
    // A dry run of add_item. With a stack size of 20, 25 units fit a stack of 15 plus an empty
    // slot: 5 and then 20. One pass is enough because the total room does not depend on the order.
    for (const auto& slot : inv.slots) {
        if (!slot)
            remaining -= std::min(cap, remaining);
        else if (slot->name == key && slot->amount < cap)
            remaining -= std::min(cap - slot->amount, remaining);
        if (remaining <= 0) return true;
    }
    return remaining <= 0;
}

Result<> add_item(Inventory& inv, std::string_view key, std::int32_t amount) {
    if (amount <= 0) return {};
    const items::ItemDef* def = items::item_by_name(key);
    if (!def) return UnknownItem{std::string(key)};
    const std::int64_t cap = def->stack_size;
    std::int64_t remaining = amount;

    // Partial stacks are filled before any empty slot is opened, which keeps one item from
    // spreading over more slots than needed.
    for (auto& slot : inv.slots) {
        if (!holds(slot, key) || slot->amount >= cap) continue;
        const std::int64_t add = std::min(cap - slot->amount, remaining);
        slot->amount = static_cast<std::int32_t>(slot->amount + add);  // <= cap
        remaining -= add;
        if (remaining < 1) return {};
    }
    for (auto& slot : inv.slots) {
        if (slot) continue;
        const std::int64_t put = std::min(cap, remaining);
        // value() cannot fail here, as the key was already found above.
        slot = new_stack(key, static_cast<std::int32_t>(put)).value();
        remaining -= put;
        if (remaining < 1) return {};
    }
    return NotEnoughRoom{std::string(key), static_cast<std::int32_t>(remaining)};
}

// Taking 7 from stacks of 5 and 8 empties the first and leaves 6 in the second. A caller that
// needs all or nothing has to check count_item first.
bool remove_item(Inventory& inv, std::string_view key, std::int32_t amount) {
    if (amount <= 0) return true;
    std::int64_t left = amount;
    for (auto& slot : inv.slots) {
        if (!holds(slot, key)) continue;
        if (left < slot->amount) {
            slot->amount = static_cast<std::int32_t>(slot->amount - left);
            return true;
        }
        left -= slot->amount;
        slot.reset();
        if (left <= 0) return true;
    }
    return false;
}

std::int32_t remove_from_slot(Inventory& inv, std::uint64_t index, std::int32_t amount) {
    if (amount <= 0 || index >= inv.slots.size()) return 0;
    auto& slot = inv.slots[index];
    if (!slot) return 0;
    // An amount equal to the stack takes the path below, so the slot is emptied and not left at
    // zero.
    if (amount < slot->amount) {
        slot->amount -= amount;
        return amount;
    }
    const std::int32_t whole = slot->amount;
    slot.reset();
    return whole;
}

void move_between_slots(Inventory& inv, std::uint64_t from, std::uint64_t to, std::int32_t amount) {
    if (from == to || from >= inv.slots.size() || to >= inv.slots.size()) return;
    auto& src = inv.slots[from];
    auto& dst = inv.slots[to];
    if (!src) return;
    const std::int32_t n = std::min(src->amount, amount);
    if (n < 1) return;

    if (!dst) {
        dst = ItemStack{src->name, n, src->stack_size, src->type};
        src->amount -= n;
        if (src->amount < 1) src.reset();
        return;
    }
    if (dst->name == src->name) {
        // Moving 10 onto a stack of 15 with a stack size of 20 shifts 5 and leaves 5 behind in the
        // source.
        const std::int64_t room = std::int64_t{src->stack_size} - dst->amount;
        if (room < 1) return;
        const std::int32_t moved = static_cast<std::int32_t>(std::min<std::int64_t>(room, n));
        dst->amount += moved;  // ends at most at the source's stack size
        src->amount -= moved;
        if (src->amount < 1) src.reset();
        return;
    }
    // Part of a stack cannot be swapped with a different item, so such a request changes nothing.
    if (amount >= src->amount) std::swap(src, dst);
}

}  // namespace inventory
