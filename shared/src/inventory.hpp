#pragma once
// Rules for item stacks and slotted containers (player inventories, chests):
// making stacks, counting, adding, removing and moving items. The server
// applies them to every container change; the client makes stacks for
// display. The records themselves travel and live in proto.hpp; their
// behaviour is here, as free functions taking the record first.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "proto.hpp"

namespace inventory {

using proto::Inventory;
using proto::ItemStack;

// The key names no item of the table.
struct UnknownItem {
    std::string item;
    friend bool operator==(const UnknownItem&, const UnknownItem&) = default;
};

// Adding ran out of slots; `remaining` units did not fit.
struct NotEnoughRoom {
    std::string item;
    std::int32_t remaining = 0;
    friend bool operator==(const NotEnoughRoom&, const NotEnoughRoom&) = default;
};

using InventoryError = std::variant<UnknownItem, NotEnoughRoom>;

// A value, or the reason there is none. Result<> is plain success or failure.
template <class T = std::monostate>
class Result {
public:
    Result() requires std::is_same_v<T, std::monostate> : v_(std::in_place_index<0>) {}
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(InventoryError error) : v_(std::in_place_index<1>, std::move(error)) {}
    Result(UnknownItem error) : v_(std::in_place_index<1>, std::move(error)) {}
    Result(NotEnoughRoom error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const InventoryError& error() const { return std::get<1>(v_); }

private:
    std::variant<T, InventoryError> v_;
};

// A stack of `amount` units of the item `key` (the amount is stored as
// given); UnknownItem when the key names nothing. The stack size and type
// text come from the item's definition.
Result<ItemStack> new_stack(std::string_view key, std::int32_t amount);

// A container of `slot_count` empty slots.
Inventory new_inventory(std::size_t slot_count, std::uint64_t row_length);

// Total units in stacks named exactly `key`, saturated at the 32-bit range.
std::int32_t count_item(const Inventory& inv, std::string_view key);

// Whether `amount` more units of `key` would fit, topping up its stacks and
// filling empty slots.
bool has_space_for(const Inventory& inv, std::string_view key, std::int32_t amount);

// Tops up stacks of `key` in slot order, then fills empty slots in order.
// What was added stays added when the rest does not fit (NotEnoughRoom).
Result<> add_item(Inventory& inv, std::string_view key, std::int32_t amount);

// Removes `amount` units from the stacks of `key` in slot order; false when
// there were fewer, in which case every one of them is gone.
bool remove_item(Inventory& inv, std::string_view key, std::int32_t amount);

// Removes up to `amount` units from one slot; returns how many were removed.
std::int32_t remove_from_slot(Inventory& inv, std::uint64_t index, std::int32_t amount);

// Moves up to `amount` units from slot `from` to slot `to`: into an empty
// slot, onto the same item as far as the stack size allows, or, for the whole
// source stack onto a different item, swapping the two.
void move_between_slots(Inventory& inv, std::uint64_t from, std::uint64_t to, std::int32_t amount);

}  // namespace inventory
