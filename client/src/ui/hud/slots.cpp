/*
 * Builds the contents of the item windows: inventory, character, vendor, chests and corpse loot.
 * The builders share one path: data becomes a SlotItem, spawn_item_slot draws the frame, icon and
 * labels, and the builder inserts a component that says what the slot belongs to and at which
 * index. Long vendor and corpse lists scroll in a virtual list tagged with the revision it was
 * built from, and refresh_item_lists later supplies rows for those lists as long as that revision
 * still matches. local_pos stands apart and finds the player's own position.
 */
#include "ui/hud/slots.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "config.hpp"
#include "engine/asset/asset_server.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/utf8.hpp"
#include "engine/render/image.hpp"
#include "engine/ui/ui.hpp"
#include "items.hpp"
#include "theme.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/widgets.hpp"
#include "world/mod.hpp"

namespace hud::slots {

using engine::ChildSpawner;
using engine::Color;
using engine::EntityCommands;
using engine::ui::AlignItems;
using engine::ui::BackgroundColor;
using engine::ui::BorderColor;
using engine::ui::BorderRadius;
using engine::ui::FlexDirection;
using engine::ui::ImageNode;
using engine::ui::Interaction;
using engine::ui::JustifyContent;
using engine::ui::PositionType;
using engine::ui::Text;
using engine::ui::TextColor;
using engine::ui::TextFont;
using engine::ui::UiRect;
using engine::ui::Val;
using equipment::EquipSlot;
using Node = engine::ui::Node;

namespace {

// Frame and icon sizes belong together: a slot of 40 has 38 inside its borders, which leaves 4 on
// each side of a 30 wide icon. The list heights and label widths further down are computed from
// SLOT as well.
constexpr float SLOT = 40.0f;
constexpr float ICON = 30.0f;
constexpr float EQUIP_ICON = 26.0f;
constexpr std::size_t ROW = 5;
// How many slots are drawn, independent of how many the data holds. Missing ones appear as empty
// frames and further ones are not drawn. The shared chest uses this count too.
constexpr std::size_t INVENTORY_SHOWN = 15;
constexpr std::size_t HOUSE_CHEST_SHOWN = 10;
constexpr std::size_t BUYBACK_SHOWN = 10;

const Color SELECTED_TAB = Color::srgb(0.2f, 0.6f, 0.7f, 1.0f);

Val px(float v) { return Val::Px(v); }
Color light(float alpha) { return theme::TEXT.with_alpha(alpha); }

// Returns the text entity so that a caller can add components to it. The node parameter is there
// for margins, fixed widths or corner placement.
EntityCommands text(ChildSpawner& parent, std::string value, float size, Color color, Node node = {}) {
    return parent.spawn(std::move(node), Text{std::move(value)}, TextFont{size}, TextColor{color});
}

// Labels of more code points than this may not fit their slot: they are cut
// at its inner edge. Shorter ones fit and are laid out as they come.
constexpr std::size_t LABEL_FITS = 6;

// A label pinned into a bottom corner of its slot, inside the 1 px border.
void corner_label(ChildSpawner& slot, std::string value, float size, Color color, bool right) {
    // Starts pinned to the bottom; the line below picks the side by assigning to one of two
    // fields, leaving the other unset so the label keeps its natural width.
    Node n{.position_type = PositionType::Absolute, .bottom = px(0)};
    (right ? n.right : n.left) = px(2);
    // Counts code points rather than bytes, so letters outside ASCII do not make a label look
    // longer than it is. "20L+8S" has 6 and is placed directly, while "20L+8S+3C" has 9 and goes
    // into the clipping box.
    if (widgets::code_points(value) <= LABEL_FITS) {
        text(slot, std::move(value), size, color, n);
        return;
    }
    // Within the slot on one line, clipped where it would run over the next.
    n.max_width = px(SLOT - 4);
    n.overflow = engine::ui::Overflow::clip();
    // The text becomes a child of the clipping box, since the clip applies to what is inside a
    // node. The box is at most 40 - 4 = 36 wide, 2 clear of the slot's edge on both sides.
    slot.spawn(std::move(n)).with_children([&](ChildSpawner& box) {
        text(box, std::move(value), size, color).insert(engine::ui::TextLayout{engine::ui::JustifyText::Left, false});
    });
}

// Filled and empty slots start from the same frame. The interaction state is on the frame itself,
// so an empty slot can still be hovered, clicked or dropped on.
EntityCommands slot_frame(ChildSpawner& parent) {
    return parent.spawn(Node{.width = px(SLOT),
                             .height = px(SLOT),
                             .justify_content = JustifyContent::Center,
                             .align_items = AlignItems::Center,
                             .border = UiRect::all(px(1))},
                        BackgroundColor{theme::SLOT_BACKGROUND}, BorderColor{theme::FRAME}, Interaction::None);
}

// Requests the picture from the loader right away, so these nodes have their handle from the start
// and need no later pass over them.
ImageNode icon_of(const items::ItemDef& def, engine::AssetServer& loader, Color tint = Color::white()) {
    ImageNode image;
    image.handle = loader.load<engine::Image>(theme::item_icon_path(def.icon));
    image.color = tint;
    return image;
}

// Sets the column gap itself, so a gap given in the passed node is overwritten; other settings are
// kept.
EntityCommands row(ChildSpawner& parent, Node node = {}) {
    node.column_gap = px(3);
    return parent.spawn(std::move(node));
}

// Rows of five under `parent`, filled in order; the last holds the remainder.
template <class F>
void rows_of_five(ChildSpawner& parent, std::size_t count, Node row_node, F&& slot) {
    // The callback receives the index within the whole list, not within the row. A count of 12
    // starts rows at 0, 5 and 10, the last holding items 10 and 11; a count of zero spawns no
    // rows.
    for (std::size_t start = 0; start < count; start += ROW) {
        row(parent, row_node).with_children([&](ChildSpawner& r) {
            for (std::size_t i = start; i < std::min(count, start + ROW); ++i) slot(r, i);
        });
    }
}

// A null result means there is no such slot, because the inventory is absent or shorter than the
// window. A slot that exists but is empty comes back as a pointer to an empty optional.
const std::optional<proto::ItemStack>* slot_at(const proto::Inventory* inv, std::size_t i) {
    return inv != nullptr && i < inv->slots.size() ? &inv->slots[i] : nullptr;
}

// Treats a missing slot and an empty one alike: both give an item without a key, which
// spawn_item_slot draws as a bare frame.
SlotItem stack_item(const std::optional<proto::ItemStack>* stack) {
    if (stack == nullptr || !stack->has_value()) return {};
    return SlotItem{.key = (*stack)->name, .amount = (*stack)->amount};
}

// Gold, silver and copper icons of `size` with their numbers; the numbers'
// right margins in order.
void coin_figures(ChildSpawner& row_, std::int64_t copper, float size, std::array<float, 3> margins,
                  engine::AssetServer& loader) {
    // Splits one copper total into three figures. All three are shown even when zero, so the row
    // keeps its layout as the amount changes.
    const config::CoinSplit split = config::split_coins(copper);
    const std::array<std::pair<const char*, std::int64_t>, 3> coins = {
        {{"GoldCoin", split.gold}, {"SilverCoin", split.silver}, {"CopperCoin", split.copper}}};
    for (std::size_t i = 0; i < coins.size(); ++i) {
        ImageNode image;
        image.handle = loader.load<engine::Image>(theme::item_icon_path(coins[i].first));
        row_.spawn(Node{.width = px(size), .height = px(size)}, std::move(image));
        text(row_, fmt::format("{}", coins[i].second), 13, theme::TEXT,
             Node{.margin = UiRect::px(0, margins[i], 0, 0)});
    }
}

}  // namespace

// ---------------------------------------------------------- item slots ---

std::string first_letter(std::string_view key) {
    // Takes one whole UTF-8 sequence instead of the first byte, so a letter of several bytes is
    // not cut in half. An empty key or one that starts with a malformed sequence gives "?".
    if (key.empty()) return "?";
    const engine::Utf8Sequence seq = engine::next_utf8(key, 0);
    return seq.valid ? std::string(key.substr(0, seq.length)) : "?";
}

// Amounts below 10,000 are written in full, so 9,999 stays "9999". Above that the label is kept
// short: 12,345 becomes "12k" and 1,250,000 becomes "1.2M".
std::string count_text(std::int32_t amount) {
    if (amount < 10'000) return fmt::format("{}", amount);
    struct Unit {
        std::int64_t size;
        char letter;
    };
    static constexpr std::array<Unit, 3> UNITS = {{{1'000'000'000, 'B'}, {1'000'000, 'M'}, {1'000, 'k'}}};
    // Widened to 64 bits because the remainder is multiplied by ten below. For 1,999,999,999 the
    // remainder times ten is 9,999,999,990, past the range of 32 bits; the label is "1.9B".
    const std::int64_t v = amount;
    // Goes from the largest unit down, so the first one that fits is the right one.
    for (const Unit& u : UNITS) {
        if (v < u.size) continue;
        // Cut, never rounded up: the label never shows more than there is.
        const std::int64_t whole = v / u.size;
        if (whole >= 10) return fmt::format("{}{}", whole, u.letter);
        return fmt::format("{}.{}{}", whole, v % u.size * 10 / u.size, u.letter);
    }
    return fmt::format("{}", amount);
}

// Returns the frame so that the caller can insert the component giving the slot its role. An empty
// or unknown key yields the bare frame, without tooltip or labels, and the caller's component
// still goes on it.
EntityCommands spawn_item_slot(ChildSpawner& parent, const SlotItem& item, engine::AssetServer& loader) {
    EntityCommands frame = slot_frame(parent);
    const items::ItemDef* def = item.key.empty() ? nullptr : items::item_by_name(item.key);
    if (def == nullptr) return frame;
    frame.insert(TooltipItem{std::string(item.key), item.extra});
    frame.with_children([&](ChildSpawner& slot) {
        slot.spawn(Node{.width = px(ICON), .height = px(ICON)}, icon_of(*def, loader));
        // A single item shows no number. The count sits at the bottom right unless the caller asks
        // for the left.
        if (item.count != SlotItem::Count::None && item.amount >= 2)
            corner_label(slot, count_text(item.amount), 12, theme::TEXT, item.count == SlotItem::Count::BottomRight);
        // The price always takes the bottom right corner, so a slot that shows both must ask for
        // its count at the bottom left, as the buyback slots do.
        if (!item.price.empty()) corner_label(slot, item.price, 10, light(0.8f), true);
    });
    return frame;
}

void spawn_inv_slot(ChildSpawner& parent, std::uint64_t index, std::optional<proto::ItemStack> stack,
                    engine::AssetServer& loader) {
    // The slot component is added for empty slots too, so that a drop onto one can tell which
    // index was meant.
    spawn_item_slot(parent, stack_item(&stack), loader).insert(InvSlot{index});
}

void spawn_chest_slot(ChildSpawner& parent, std::uint64_t index, std::optional<proto::ItemStack> stack,
                      engine::AssetServer& loader) {
    spawn_item_slot(parent, stack_item(&stack), loader).insert(ChestSlot{index});
}

// Draws what is worn in one equipment slot. Three cases: the slot's own item, a faint copy of a
// two-handed main weapon in an empty off hand, or the slot's initial when there is nothing to
// show.
void equip_tile(ChildSpawner& parent, EquipSlot slot, const proto::EquipmentMap& equipment,
                engine::AssetServer& loader) {
    // Gives a pointer into the equipment map, or null when nothing is worn there; no text is
    // copied.
    const auto worn = [&](EquipSlot s) -> const proto::ShortText* {
        const auto it = equipment.find(equipment::slot_key(s));
        return it != equipment.end() ? &it->second : nullptr;
    };
    const proto::ShortText* shown = worn(slot);
    bool ghost = false;
    if (shown == nullptr && slot == EquipSlot::OffHand) {
        // A two-handed weapon fills the off hand too: shown there faintly.
        const proto::ShortText* main = worn(EquipSlot::MainHand);
        const items::ItemDef* def = main != nullptr ? items::item_by_name(*main) : nullptr;
        if (def != nullptr && def->two_handed) {
            shown = main;
            ghost = true;
        }
    }
    // A worn item whose name is not in the item table leaves this null, and the tile then looks
    // like an empty one.
    const items::ItemDef* def = shown != nullptr ? items::item_by_name(*shown) : nullptr;
    EntityCommands frame = slot_frame(parent);
    // The tile keeps its own slot here even when it shows the main hand's weapon, so a click still
    // refers to the off hand.
    frame.insert(EquipSlotButton{slot});
    // For a faint off-hand copy this is the main weapon's name, so hovering either hand describes
    // the same item.
    if (def != nullptr) frame.insert(TooltipItem{std::string(*shown), ""});
    frame.with_children([&](ChildSpawner& tile) {
        if (def != nullptr) {
            tile.spawn(Node{.width = px(EQUIP_ICON), .height = px(EQUIP_ICON)},
                       icon_of(*def, loader, ghost ? Color::white().with_alpha(0.35f) : Color::white()));
        } else {
            const std::string_view label = equipment::slot_display_name(slot);
            text(tile, std::string(label.substr(0, 1)), 12, light(0.18f));
        }
    });
}

// Stacks tiles downwards in the order of the span, which sets the order seen in the window.
void equip_column(ChildSpawner& parent, std::span<const EquipSlot> slots, const proto::EquipmentMap& equipment,
                  engine::AssetServer& loader) {
    parent.spawn(Node{.flex_direction = FlexDirection::Column, .row_gap = px(3)})
        .with_children([&](ChildSpawner& column) {
            for (const EquipSlot s : slots) equip_tile(column, s, equipment, loader);
        });
}

// The two kinds of chest have buttons that look the same. The component inserted here is what
// tells them apart when pressed, and both carry the amount in copper and the direction, with
// deposit true for putting in.
void coin_button_impl(ChildSpawner& parent, bool deposit, std::string label, std::int64_t amount, bool house) {
    EntityCommands button = parent.spawn(Node{.justify_content = JustifyContent::Center,
                                              .align_items = AlignItems::Center,
                                              .padding = UiRect::px(7, 7, 2, 2),
                                              .border = UiRect::all(px(1))},
                                         BorderRadius{4}, BackgroundColor{theme::BUTTON_FACE},
                                         BorderColor{theme::FRAME}, Interaction::None);
    if (house)
        button.insert(HouseChestCoinButton{amount, deposit});
    else
        button.insert(ChestCoinButton{amount, deposit});
    button.with_children([&](ChildSpawner& b) { text(b, std::move(label), 11, theme::TEXT); });
}

// ------------------------------------------------------------ builders ---

void build_inventory_content(engine::Commands& commands, engine::Entity content, const PlayerData& data,
                             engine::AssetServer& loader) {
    ChildSpawner root(commands, content);
    // The inventory may not be there yet. A null pointer then makes slot_at report each slot as
    // missing, and the window shows its full grid of empty frames.
    const proto::Inventory* inv = data.inventory ? &*data.inventory : nullptr;
    rows_of_five(root, INVENTORY_SHOWN, Node{}, [&](ChildSpawner& r, std::size_t i) {
        spawn_item_slot(r, stack_item(slot_at(inv, i)), loader).insert(InvSlot{i});
    });
    root.spawn(Node{.align_items = AlignItems::Center, .column_gap = px(4), .margin = UiRect::px(0, 0, 8, 0)})
        .with_children([&](ChildSpawner& purse) {
            // The last margin is zero because nothing follows the copper figure.
            coin_figures(purse, data.coins, 18, {10, 10, 0}, loader);
        });
}

void build_player_content(engine::Commands& commands, engine::Entity content, const PlayerData& data,
                          engine::AssetServer& loader, std::optional<Vitals> vitals) {
    // Five tiles of 40 with four gaps of 3 make each column 212 high, close to the 200 of the
    // picture between them. Hands are not in the columns but in the row beneath.
    static constexpr std::array LEFT = {EquipSlot::Head, EquipSlot::Neck, EquipSlot::Back, EquipSlot::Chest,
                                        EquipSlot::Wrists};
    static constexpr std::array RIGHT = {EquipSlot::Hands, EquipSlot::Legs, EquipSlot::Feet, EquipSlot::Finger1,
                                         EquipSlot::Finger2};
    ChildSpawner root(commands, content);
    const proto::EquipmentMap& worn = data.equipment;
    row(root, Node{.align_items = AlignItems::Center}).with_children([&](ChildSpawner& r) {
        equip_column(r, LEFT, worn, loader);
        // The picture starts as an empty image and PaperdollImage marks the node so that it can be
        // found and given one. The interaction state lets the pointer act on it.
        r.spawn(Node{.width = px(150), .height = px(200), .border = UiRect::all(px(1))},
                BackgroundColor{Color::srgb(0.15f, 0.15f, 0.18f, 1.0f)}, BorderColor{theme::FRAME}, ImageNode{},
                PaperdollImage{}, Interaction::None);
        equip_column(r, RIGHT, worn, loader);
    });
    row(root, Node{.justify_content = JustifyContent::Center}).with_children([&](ChildSpawner& r) {
        equip_tile(r, EquipSlot::MainHand, worn, loader);
        equip_tile(r, EquipSlot::OffHand, worn, loader);
    });

    const proto::Stats& s = data.stats;
    // Without current vitals the player is shown at full health and mana, taken from the stats.
    // Maximum health comes from the stats in either case, whereas maximum mana comes from v and so
    // follows the vitals when they are given.
    const Vitals v = vitals.value_or(Vitals{s.max_health, s.max_mana, s.max_mana});
    const Color dim = light(0.8f);
    text(root,
         fmt::format("HP: {} / {}   Attack: {}{}   DPS: {:.1f}   Armor: {}", v.health, s.max_health, s.base_damage,
                     equipment::dice_suffix(s.dice), s.dps, s.armor),
         13, dim);
    text(root, fmt::format("MP: {} / {}   Dodge: {}", v.mana, v.max_mana, config::evasion_text(s.evasion)), 13, dim);
    text(root,
         fmt::format("STR: {}   VIT: {}   AGI: {}   INT: {}   WILL: {}", s.strength, s.vitality, s.agility,
                     s.intelligence, s.willpower),
         13, dim);
}

namespace {

// "20x Log + 8x Stone" for the tooltip, "20L+8S" for the label.
std::pair<std::string, std::string> cost_texts(const proto::StockEntry& entry) {
    // Coins are the price when no items are asked for; the same text then serves as tooltip and
    // label.
    if (entry.cost_items.empty()) {
        std::string coins = config::format_coins(entry.cost_copper);
        return {coins, coins};
    }
    std::string tooltip;
    std::string label;
    for (const auto& [key, amount] : entry.cost_items) {
        const items::ItemDef* def = items::item_by_name(key);
        // Both strings grow in step, so testing one of them is enough to know whether a separator
        // is due.
        if (!label.empty()) {
            tooltip += " + ";
            label += '+';
        }
        // An item missing from the table appears under its key, so the tooltip still names the
        // cost. The short label takes its letter from the key in both cases.
        tooltip += fmt::format("{}x {}", amount, def != nullptr ? std::string_view(def->name) : std::string_view(key));
        label += fmt::format("{}{}", amount, first_letter(key));
    }
    return {std::move(tooltip), std::move(label)};
}

// Rows of five slots that fit in this many rows are laid out as they come;
// longer lists scroll in a box of this many rows and keep only the rows in
// view as nodes.
constexpr std::size_t LIST_ROWS_SHOWN = 8;
constexpr float STOCK_ROW_GAP = 6.0f;  // the content column's gap
constexpr float CORPSE_ROW_GAP = 9.0f;  // a row's bottom margin and the column's gap

// Rounds up to whole rows: 0 items need 0 rows, 40 need 8 and 41 need 9. With LIST_ROWS_SHOWN at
// 8, the 41st item is the one that turns a plain list into a scrolling one.
std::size_t rows_for(std::size_t items) { return (items + ROW - 1) / ROW; }

// The buyable stock in the order the Buy tab shows it: indexes into the stock.
std::vector<std::uint32_t> buy_order(const VendorShop& shop) {
    struct Offer {
        std::int64_t order;
        std::uint32_t index;
    };
    std::vector<Offer> offers;
    // Limits the count to what a 32-bit index can hold, so the cast below cannot wrap.
    const std::size_t n = std::min<std::size_t>(shop.stock.size(), std::numeric_limits<std::uint32_t>::max());
    for (std::size_t i = 0; i < n; ++i)
        if (shop.stock[i].buyable)
            offers.push_back({equipment::vendor_sort_order(shop.stock[i].item_name), static_cast<std::uint32_t>(i)});
    // The sort is stable: offers with an equal sort order stay in stock order, so the same stock
    // gives the same layout on each build.
    std::stable_sort(offers.begin(), offers.end(), [](const Offer& a, const Offer& b) { return a.order < b.order; });
    std::vector<std::uint32_t> order;
    order.reserve(offers.size());
    for (const Offer& o : offers) order.push_back(o.index);
    return order;
}

// The corner label shows the short form of the price and the tooltip the long form. The button
// holds the item's name and not its index, so it does not depend on the sorted order.
void spawn_stock_slot(ChildSpawner& r, const proto::StockEntry& e, engine::AssetServer& loader) {
    auto [tooltip, label] = cost_texts(e);
    spawn_item_slot(r,
                    SlotItem{.key = e.item_name,
                             .count = SlotItem::Count::None,
                             .price = std::move(label),
                             .extra = fmt::format("Cost : {}", tooltip)},
                    loader)
        .insert(VendorItemButton{e.item_name});
}

// Reads items[i] without a check, so i must be below the loot's size; both the row builders and
// the refresh limit it by that size.
void spawn_corpse_slot(ChildSpawner& r, const CorpseLootState& loot, std::size_t i, engine::AssetServer& loader) {
    const proto::ItemStack& s = loot.items[i];
    spawn_item_slot(r, SlotItem{.key = s.name, .amount = s.amount}, loader).insert(CorpseSlot{i});
}

// Row `row_index` of a long list of `items` slots, placed in the list's body.
template <class F>
EntityCommands list_row(ChildSpawner& body, const widgets::VirtualList& list, std::size_t row_index,
                        std::size_t items, F&& slot) {
    // The row's place comes from the list, the items from the row's index. With 43 items, row 8
    // starts at 40 and ends at 42, because the upper bound is the smaller of 43 and 45.
    EntityCommands r = row(body, widgets::virtual_row_node(list, row_index));
    r.with_children([&](ChildSpawner& cells) {
        for (std::size_t i = row_index * ROW; i < std::min(items, (row_index + 1) * ROW); ++i) slot(cells, i);
    });
    return r;
}

// The scrolling box of a long list of `items` slots in rows of five.
template <class F>
EntityCommands slot_list(ChildSpawner& root, std::size_t items, float gap, float offset, F&& slot) {
    // The visible height covers eight rows but seven gaps, hence the one gap taken off: 8 * 46 - 6
    // = 362 for stock and 8 * 49 - 9 = 383 for a corpse. The slot callback is captured by
    // reference and belongs to the caller; refresh_item_lists brings its own for later rows.
    return widgets::spawn_virtual_list(
        root, Node{}, static_cast<float>(LIST_ROWS_SHOWN) * (SLOT + gap) - gap, rows_for(items), SLOT, gap,
        [&, items](ChildSpawner& body, const widgets::VirtualList& list, std::size_t i) {
            return list_row(body, list, i, items, slot);
        },
        offset);
}

void build_buy_tab(ChildSpawner& root, const VendorShop& shop, engine::AssetServer& loader, float offset) {
    std::vector<std::uint32_t> order = buy_order(shop);
    const auto slot = [&](ChildSpawner& r, std::size_t i) { spawn_stock_slot(r, shop.stock[order[i]], loader); };
    // Up to 40 offers are laid out in full and get no StockList, so refresh_item_lists has nothing
    // to do for them.
    if (rows_for(order.size()) <= LIST_ROWS_SHOWN) {
        rows_of_five(root, order.size(), Node{}, slot);
        return;
    }
    // The order matters here: slot_list builds its rows through the callback, which reads order,
    // and only afterwards is order moved into the StockList. Moving it earlier would leave the
    // callback indexing an empty vector. The stored revision ties the indexes to this state of the
    // stock.
    slot_list(root, order.size(), STOCK_ROW_GAP, offset, slot).insert(StockList{std::move(order), shop.revision});
}

void build_sell_tab(ChildSpawner& root, const VendorShop& shop, engine::AssetServer& loader) {
    text(root, "Drag items here to sell \u2014 25% of buy price.", 11, light(0.7f));
    // The pane has an interaction state and the SellPane marker, so the whole framed area can take
    // a drop and not just a slot. The minimum height keeps it a fair target.
    root.spawn(Node{.min_height = px(100),
                    .flex_direction = FlexDirection::Column,
                    .row_gap = px(3),
                    .padding = UiRect::all(px(6)),
                    .border = UiRect::all(px(1))},
               BorderColor{theme::FRAME}, Interaction::None, SellPane{})
        .with_children([&](ChildSpawner& pane) {
            rows_of_five(pane, BUYBACK_SHOWN, Node{}, [&](ChildSpawner& r, std::size_t p) {
                // Places beyond the buyback list are plain dimmed boxes. They have neither an
                // interaction state nor a BuybackSlot, so they cannot be mistaken for something to
                // buy back.
                if (p >= shop.buyback.size()) {
                    r.spawn(Node{.width = px(SLOT), .height = px(SLOT), .border = UiRect::all(px(1))},
                            BackgroundColor{theme::SLOT_BACKGROUND.with_alpha(0.4f)},
                            BorderColor{theme::FRAME.with_alpha(0.5f)});
                    return;
                }
                const proto::BuybackEntry& e = shop.buyback[p];
                // Kept in a variable because it is needed twice, as the corner label and within
                // the tooltip line.
                std::string price = config::format_coins(e.cost_copper);
                spawn_item_slot(r,
                                SlotItem{.key = e.item_name,
                                         .amount = e.amount,
                                         .count = SlotItem::Count::BottomLeft,
                                         .price = price,
                                         .extra = fmt::format("Buy back : {}", price)},
                                loader)
                    .insert(BuybackSlot{p});
            });
        });
}

}  // namespace

void build_vendor_content(engine::Commands& commands, engine::Entity content, const VendorShop& shop,
                          std::string_view npc, const VendorUi& ui, engine::AssetServer& loader, float list_offset) {
    ChildSpawner root(commands, content);
    // The tabs are built before the check on the shop's data, so they are already there while the
    // stock is still loading.
    root.spawn(Node{.column_gap = px(4)}).with_children([&](ChildSpawner& tabs) {
        for (const auto& [tab, label] : {std::pair{VendorUi::BUY, "Buy"}, std::pair{VendorUi::SELL, "Sell"}}) {
            tabs.spawn(Node{.padding = UiRect::px(12, 12, 4, 4), .border = UiRect::all(px(1))},
                       BackgroundColor{tab == ui.tab ? SELECTED_TAB : theme::BUTTON_FACE}, BorderColor{theme::FRAME},
                       Interaction::None, VendorTabButton{tab})
                .with_children([&](ChildSpawner& b) { text(b, label, 13, theme::TEXT); });
        }
    });
    // The shop may still hold the goods of another vendor. Comparing the ids keeps those from
    // being shown, and clicked, under this one.
    if (shop.npc_id != npc) {
        text(root, "Loading\u2026", 12, light(0.6f));
        return;
    }
    // The scroll offset goes to the Buy tab alone, since the Sell tab has a fixed number of slots.
    if (ui.tab == VendorUi::SELL)
        build_sell_tab(root, shop, loader);
    else
        build_buy_tab(root, shop, loader, list_offset);
}

namespace {

// The largest amount there is: the server takes or puts what it can.
constexpr std::int64_t ALL_COINS = std::numeric_limits<std::int64_t>::max();

void chest_coin_rows(ChildSpawner& root, bool house) {
    // Amounts are in copper, so one silver is 100 and one gold 10,000. The labels and values must
    // be kept in step by hand.
    static constexpr std::array<std::pair<const char*, std::int64_t>, 5> BUTTONS = {
        {{"1c", 1}, {"10c", 10}, {"1s", 100}, {"1g", 10'000}, {"All", ALL_COINS}}};
    // The flag decides the direction and the text is just its label: the first row puts coins in,
    // the second takes them out. The fixed label width of 32 lines up the buttons of both rows.
    for (const auto& [deposit, label] : {std::pair{true, "Put"}, std::pair{false, "Take"}}) {
        root.spawn(Node{.align_items = AlignItems::Center, .column_gap = px(4), .margin = UiRect::px(0, 0, 4, 0)})
            .with_children([&](ChildSpawner& r) {
                text(r, fmt::format("{}:", label), 12, light(0.8f), Node{.width = px(32)});
                for (const auto& [name, amount] : BUTTONS) coin_button_impl(r, deposit, name, amount, house);
            });
    }
}

// "Pot:" and the chest's coins; the rest of the row is the caller's.
EntityCommands pot_row(ChildSpawner& root, std::int64_t coins, std::array<float, 3> margins,
                       engine::AssetServer& loader) {
    // The row is returned so that a caller can add to it; children added later follow the coin
    // figures.
    EntityCommands r = root.spawn(Node{.align_items = AlignItems::Center, .column_gap = px(4)});
    r.with_children([&](ChildSpawner& pot) {
        text(pot, "Pot:", 13, light(0.8f), Node{.margin = UiRect::px(0, 4, 0, 0)});
        coin_figures(pot, coins, 16, margins, loader);
    });
    return r;
}

// Shared by both chests so that their drop areas match. The caller adds the interaction state and
// the pane marker that make it a target.
Node drop_area() {
    return Node{.flex_direction = FlexDirection::Column, .row_gap = px(3), .margin = UiRect::px(0, 0, 8, 0)};
}

}  // namespace

void build_chest_content(engine::Commands& commands, engine::Entity content, const WorldState& state,
                         engine::AssetServer& loader) {
    const auto& chest = state.snapshot.chest;
    // Without a chest in the snapshot the content stays empty, with not even a heading.
    if (!chest) return;
    ChildSpawner root(commands, content);
    text(root, "Shared chest \u2014 everyone sees the same items.", 12, light(0.65f),
         Node{.margin = UiRect::px(0, 0, 0, 4)});
    pot_row(root, chest->coins, {8, 8, 0}, loader);
    chest_coin_rows(root, false);
    root.spawn(drop_area(), Interaction::None, ChestPane{}).with_children([&](ChildSpawner& pane) {
        // The grid is drawn in full even when the chest holds fewer slots, which leaves empty
        // frames to drop items on.
        rows_of_five(pane, INVENTORY_SHOWN, Node{}, [&](ChildSpawner& r, std::size_t i) {
            spawn_item_slot(r, stack_item(slot_at(&chest->items, i)), loader).insert(ChestSlot{i});
        });
    });
    text(root, "drag items here to put in - click a slot to take out", 11, light(0.5f),
         Node{.margin = UiRect::px(0, 0, 6, 0)});
}

void build_house_chest_content(engine::Commands& commands, engine::Entity content, const HouseChestState& chest,
                               const PlayerData& data, engine::AssetServer& loader) {
    // The items are optional, and until they are present nothing is built. The reference taken
    // further down depends on this check.
    if (!chest.items) return;
    ChildSpawner root(commands, content);
    text(root, "Only you can open this chest.", 12, light(0.65f), Node{.margin = UiRect::px(0, 0, 0, 4)});
    // The third margin is 12 here and zero for the shared chest, because the purse text follows
    // the copper figure in this row.
    pot_row(root, chest.coins, {8, 8, 12}, loader).with_children([&](ChildSpawner& pot) {
        text(pot, fmt::format("Purse: {}", config::format_coins(data.coins)), 11, light(0.6f));
    });
    chest_coin_rows(root, true);
    root.spawn(drop_area(), Interaction::None, HouseChestPane{}).with_children([&](ChildSpawner& pane) {
        rows_of_five(pane, HOUSE_CHEST_SHOWN, Node{}, [&](ChildSpawner& r, std::size_t i) {
            spawn_item_slot(r, stack_item(slot_at(&*chest.items, i)), loader).insert(HouseChestSlot{i});
        });
    });
    text(root, "drag items here to store - click a slot to take out", 11, light(0.5f),
         Node{.margin = UiRect::px(0, 0, 6, 0)});
}

void build_corpse_content(engine::Commands& commands, engine::Entity content, const CorpseLootState& loot,
                          engine::AssetServer& loader, float list_offset) {
    // No corpse is open, so the window stays empty; an open corpse with no items gets the text
    // "Empty." instead.
    if (!loot.corpse_id) return;
    ChildSpawner root(commands, content);
    // The coins are reported as already taken, so this is a line of text and not something to
    // click.
    if (loot.coins > 0)
        text(root, fmt::format("Looted {} to your purse.", config::format_coins(loot.coins)), 11, light(0.65f),
             Node{.margin = UiRect::px(0, 0, 0, 4)});
    if (loot.items.empty()) {
        text(root, "Empty.", 12, light(0.6f));
        return;
    }
    const auto slot = [&](ChildSpawner& r, std::size_t i) { spawn_corpse_slot(r, loot, i, loader); };
    // The bottom margin of 3 on a short list's rows and the column's gap of 6 add up to the 9 of
    // CORPSE_ROW_GAP, so rows are spaced alike whether the list scrolls or not. The scrolling form
    // also stores the loot's revision for refresh_item_lists.
    if (rows_for(loot.items.size()) <= LIST_ROWS_SHOWN)
        rows_of_five(root, loot.items.size(), Node{.margin = UiRect::px(0, 0, 0, 3)}, slot);
    else
        slot_list(root, loot.items.size(), CORPSE_ROW_GAP, list_offset, slot).insert(CorpseList{loot.revision});
    text(root, "click an item to take it", 11, light(0.5f));
}

// Supplies the rows of the long lists after they were built, from the same slot functions as the
// builders, so a row that scrolls into view looks like one that was there from the start.
void refresh_item_lists(engine::World& world) {
    auto loader = world.get_resource_mut<engine::AssetServer>();
    if (!loader) return;
    engine::AssetServer& assets = loader.bypass_change_detection();
    // The lists are collected first and refreshed after the query has ended, because refreshing
    // takes the world itself and can add or remove nodes.
    std::vector<std::pair<engine::Entity, const StockList*>> stock;
    for (auto [e, list] : world.query<engine::Entity, const StockList&>()) stock.emplace_back(e, &list);
    if (const auto* shop = world.get_resource<VendorShop>()) {
        for (const auto& [box, list] : stock) {
            // An offer that changed rebuilds the window; these rows are on their way out.
            if (list->revision != shop->revision) continue;
            const std::vector<std::uint32_t>& order = list->order;
            widgets::refresh_virtual_list(
                world, box, [&](ChildSpawner& body, const widgets::VirtualList& vl, std::size_t r) {
                    // The row count follows the stored order, the same one the list was built
                    // with, and not the stock's full size, which also counts goods that are not
                    // for sale.
                    return list_row(body, vl, r, order.size(), [&](ChildSpawner& cells, std::size_t i) {
                        // The stored indexes refer to another resource, so they are checked
                        // against its current size before use.
                        if (order[i] < shop->stock.size()) spawn_stock_slot(cells, shop->stock[order[i]], assets);
                    });
                });
        }
    }
    // For a corpse the revision is all that is needed: its items are shown in their own order, so
    // there are no indexes to keep.
    std::vector<std::pair<engine::Entity, std::uint64_t>> corpse;
    for (auto [e, list] : world.query<engine::Entity, const CorpseList&>()) corpse.emplace_back(e, list.revision);
    if (const auto* loot = world.get_resource<CorpseLootState>()) {
        for (const auto& [box, revision] : corpse) {
            // The loot has changed since this list was built, so its rows are left alone rather
            // than filled with items from a different state.
            if (revision != loot->revision) continue;
            widgets::refresh_virtual_list(
                world, box, [&](ChildSpawner& body, const widgets::VirtualList& vl, std::size_t r) {
                    return list_row(body, vl, r, loot->items.size(), [&](ChildSpawner& cells, std::size_t i) {
                        spawn_corpse_slot(cells, *loot, i, assets);
                    });
                });
        }
    }
}

// -------------------------------------------------------- own position ---

std::optional<LocalPos> local_pos(const Session& session, engine::World& world) {
    // The key is fetched once, before the loop, and compared with each player found.
    const std::string own = session.char_key();
    for (auto [id, target] : world.query<const world::EntityId&, const world::RenderTarget&>()) {
        // Ids of other kinds give null here and are passed over, so just players are compared by
        // key.
        const auto* player = std::get_if<world::EntityId::Player>(&id.value);
        // Takes x and z of the render target and leaves out y. When no entity matches, for example
        // before the own character has been spawned, the result is empty and the caller has to
        // deal with that.
        if (player != nullptr && player->key == own) return LocalPos{own, {target.pos.x, target.pos.z}};
    }
    return std::nullopt;
}

}  // namespace hud::slots
