/*
 * Keeps the HUD's windows in step with a set of open or closed flags, and lets the player drag and
 * close them. In each run EnsureWindows first clears the flags of containers out of reach, then
 * spawns or despawns windows to match, then refills contents whose data changed. It works on the
 * windows that stood when the run began, so a newly opened one is filled in a later run. Dragging
 * moves the window's root and also stores the position that open_window uses the next time.
 * Closing changes flags alone, and EnsureWindows does the despawning for the kinds it manages.
 */
#include "ui/hud/windows.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "engine/asset/asset_server.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/input.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "state.hpp"
#include "theme.hpp"
#include "ui/hud/mod.hpp"
#include "ui/hud/skills.hpp"
#include "ui/hud/slots.hpp"
#include "ui/widgets.hpp"
#include "world/mod.hpp"

namespace hud::windows {

using engine::ChildSpawner;
using engine::Color;
using engine::Entity;
using engine::World;
using engine::ui::Interaction;
using engine::ui::Val;
using Node = engine::ui::Node;

const KindInfo& kind_info(WindowKind kind) {
    // The enum's number is the index, so the rows must stand in the order of WindowKind. A new
    // kind needs its row at the matching place.
    static constexpr KindInfo INFO[] = {
        {"Inventory", 260, 60, 60},    {"Player", 340, 320, 60},       {"Vendor", 300, 620, 60},
        {"Admin", 320, 320, 160},      {"Trade Chest", 300, 620, 330}, {"Corpse", 300, 900, 330},
        {"House Chest", 300, 900, 60}, {"Tune", 300, 960, 160},        {"Skills", 220, 60, 330},
    };
    // There are nine rows, so an index past the end, such as 9, is cut to 8 and yields the Skills
    // row instead of reading outside the array.
    return INFO[std::min<std::size_t>(static_cast<std::size_t>(kind), std::size(INFO) - 1)];
}

Entity spawn_window(engine::Commands& commands, WindowKind kind, std::string title, float width, float left,
                    float top) {
    using namespace engine::ui;
    const Color text = Color::srgb(0.95f, 0.95f, 0.95f, 1.0f);
    Entity content;
    // The root starts with a null content entity because the content node is its child and does
    // not exist yet. The real GameWindow is inserted at the end.
    engine::EntityCommands root =
        commands.spawn(Node{.position_type = PositionType::Absolute,
                            .left = Val::Px(left),
                            .top = Val::Px(top),
                            .width = Val::Px(width),
                            .flex_direction = FlexDirection::Column,
                            .border = UiRect::all(Val::Px(2))},
                       BackgroundColor{theme::PANEL}, BorderColor{theme::FRAME}, GameWindow{Entity::null(), kind},
                       world::GameEntity{}, BlocksClicks{}, NoFx{}, Interaction::None);
    // Taken before the children are spawned, since the title bar's DragHandle must point back at
    // the root.
    const Entity root_id = root.id();
    root.with_children([&](ChildSpawner& w) {
        w.spawn(Node{.width = Val::Percent(100),
                     .height = Val::Px(TITLE_HEIGHT),
                     .justify_content = JustifyContent::SpaceBetween,
                     .align_items = AlignItems::Center,
                     .padding = UiRect::px(8, 8, 0, 0)},
                BackgroundColor{theme::BUTTON_FACE}, DragHandle{root_id}, Interaction::None)
            .with_children([&](ChildSpawner& bar) {
                bar.spawn(Node{}, Text{std::move(title)}, TextFont{14}, TextColor{text});
                bar.spawn(Node{.width = Val::Px(18),
                               .height = Val::Px(18),
                               .justify_content = JustifyContent::Center,
                               .align_items = AlignItems::Center},
                          Text{"x"}, TextFont{14}, TextColor{text.with_alpha(0.6f)}, WindowCloseButton{kind},
                          Interaction::None);
            });
        content = w.spawn(Node{.flex_direction = FlexDirection::Column,
                               .row_gap = Val::Px(6),
                               .padding = UiRect::all(Val::Px(10))})
                      .id();
    });
    // Replaces the GameWindow that held the null entity. Without this, find_window would return no
    // usable content and EnsureWindows would skip the window for good.
    root.insert(GameWindow{content, kind});
    return root_id;
}

Entity open_window(engine::Commands& commands, const WindowPositions* positions, WindowKind kind, std::string title) {
    const KindInfo& info = kind_info(kind);
    std::pair<float, float> at{info.left, info.top};
    // A missing resource and a kind without a saved position both leave the default in place: a
    // vendor window that was never dragged opens at (620, 60).
    if (positions != nullptr)
        if (const auto p = positions->positions.find(kind); p != positions->positions.end()) at = p->second;
    return spawn_window(commands, kind, std::move(title), info.width, at.first, at.second);
}

// Returns the first match. A window whose spawn is still waiting in the command queue is not found
// yet.
std::optional<std::pair<Entity, Entity>> find_window(World& world, WindowKind kind) {
    for (auto [root, w] : world.query<Entity, const GameWindow&>())
        if (w.kind == kind) return std::pair{root, w.content};
    return std::nullopt;
}

namespace {

// Admin and Tune must stay out of this list: is_open answers false for them, so EnsureWindows
// would despawn them as soon as they stood. A kind added here needs its own case in is_open for
// the same reason.
constexpr std::array<WindowKind, 7> MANAGED = {WindowKind::Inventory,  WindowKind::Player, WindowKind::Vendor,
                                               WindowKind::TradeChest, WindowKind::Corpse, WindowKind::HouseChest,
                                               WindowKind::Skills};

// The centre of the shared chest's tile on the main map.
constexpr glm::vec2 TRADE_CHEST_AT{162.5f, 502.5f};

// Within reach: NaN (an unknown or broken position) is never out of reach,
// so it closes nothing.
bool beyond(glm::vec2 a, glm::vec2 b, double r) {
    // The limit itself still counts as within reach. With r = 6, a player at (168.5, 502.5) is
    // exactly 6 from the trade chest and keeps it open.
    return std::hypot(static_cast<double>(a.x) - b.x, static_cast<double>(a.y) - b.y) > r;
}

bool is_open(const HudFlags& f, WindowKind kind) {
    switch (kind) {
        case WindowKind::Inventory:
            return f.inventory;
        case WindowKind::Player:
            return f.player;
        case WindowKind::Vendor:
            return f.vendor.has_value();
        case WindowKind::TradeChest:
            return f.trade_chest;
        case WindowKind::Corpse:
            return f.corpse.has_value();
        case WindowKind::HouseChest:
            return f.house_chest.has_value();
        case WindowKind::Skills:
            return f.skills;
        default:
            return false;
    }
}

// Clears the flags of containers that can no longer be used. The cases differ when the own
// position is unknown: vendor and corpse stay open, while the trade chest and the house chest
// close.
void auto_close(HudFlags& f, const proto::WorldSnapshot& snap, const std::optional<glm::vec2>& own) {
    if (f.vendor && own) {
        // A vendor missing from the snapshot does not close its window; only a known distance
        // above 10 does.
        const auto npc = snap.npcs.find(*f.vendor);
        if (npc != snap.npcs.end() && beyond(*own, {npc->second.position.x, npc->second.position.y}, 10.0))
            f.vendor.reset();
    }
    if (f.trade_chest && (!own || beyond(*own, TRADE_CHEST_AT, 6.0))) f.trade_chest = false;
    if (f.corpse) {
        // Unlike a vendor, a corpse that has left the snapshot closes its window at once, even
        // with the own position unknown.
        const auto corpse = snap.corpses.find(*f.corpse);
        if (corpse == snap.corpses.end() ||
            (own && beyond(*own, {corpse->second.position.x, corpse->second.position.y}, 6.0)))
            f.corpse.reset();
    }
    if (f.house_chest) {
        const auto [tx, ty] = *f.house_chest;
        const bool standing = std::any_of(snap.houses.begin(), snap.houses.end(),
                                          [&](const proto::HouseSnapshot& h) { return h.tx == tx && h.ty == ty; });
        // The house must still be listed at that tile and be in reach. For a house at (10, 20), a
        // player at (16, 28) is sqrt(36 + 64) = 10 away, which is not beyond 10, so the chest
        // stays open.
        if (!standing || !own || beyond(*own, {static_cast<float>(tx), static_cast<float>(ty)}, 10.0))
            f.house_chest.reset();
    }
}

// The vendor and corpse flags are dereferenced unchecked, so call this only for a kind that
// is_open reports as open. When the id is not in the snapshot, the kind's fixed title is used.
std::string title_of(WindowKind kind, const HudFlags& f, const proto::WorldSnapshot& snap) {
    if (kind == WindowKind::Vendor) {
        if (const auto npc = snap.npcs.find(*f.vendor); npc != snap.npcs.end()) return npc->second.name;
    } else if (kind == WindowKind::Corpse) {
        if (const auto corpse = snap.corpses.find(*f.corpse); corpse != snap.corpses.end()) return corpse->second.name;
    }
    return kind_info(kind).title;
}

template <class T>
const T& resource_or_default(const World& world) {
    // Static, so that the returned reference stays valid after the call. Each resource type gets
    // one default object of its own.
    static const T fallback{};
    const T* r = world.get_resource<T>();
    return r != nullptr ? *r : fallback;
}

float px_or_zero(const Val& v) { return v.kind == Val::Kind::Px ? v.value : 0.0f; }

}  // namespace

void EnsureWindows::operator()(World& world) {
    auto flags_res = world.get_resource_mut<HudFlags>();
    const auto* state = world.get_resource<WorldState>();
    const auto* session = world.get_resource<Session>();
    // An early return leaves the windows and the remembered keys as they are, so a change that
    // happens meanwhile is still noticed in the next full run.
    if (!flags_res || state == nullptr || session == nullptr) return;
    const proto::WorldSnapshot& snap = state->snapshot;

    // 1. Containers out of reach close.
    std::optional<glm::vec2> own;
    if (const auto p = slots::local_pos(*session, world)) own = p->pos;
    // The flags are edited in a copy and written back only if they differ, so an idle frame does
    // not count as a change. The steps below read this copy, which already has the closed
    // containers removed.
    HudFlags flags = flags_res.get();
    auto_close(flags, snap, own);
    flags_res.set_if_neq(flags);

    // 2. The windows standing at the start of the frame.
    std::map<WindowKind, std::pair<Entity, GameWindow>> standing;
    // Should two windows of one kind stand, the first one found is kept and the other is not
    // handled in this run.
    for (auto [root, w] : world.query<Entity, const GameWindow&>()) standing.try_emplace(w.kind, root, w);

    // 3. Windows follow the flags.
    engine::Commands& commands = world.commands();
    const auto* positions = world.get_resource<WindowPositions>();
    for (WindowKind kind : MANAGED) {
        const bool exists = standing.contains(kind);
        const bool open = is_open(flags, kind);
        if (exists && !open) {
            // Despawning is only queued here, so the entry is erased as well. Otherwise step 6
            // could queue new content for a window that is about to go.
            commands.entity(standing[kind].first).despawn();
            standing.erase(kind);
        } else if (!exists && open) {
            // The new window is not added to the standing ones. The next run finds its content
            // node empty and fills it for that reason.
            open_window(commands, positions, kind, title_of(kind, flags, snap));
        }
    }

    // 4-5. What the player and chest windows were built from.
    const auto own_char = snap.characters.find(session->char_key());
    const proto::CharacterSnapshot* me = own_char != snap.characters.end() ? &own_char->second : nullptr;
    std::optional<std::array<std::int32_t, 4>> player_key;
    if (me != nullptr) player_key = std::array{me->health, me->max_health, me->mana, me->max_mana};
    // The key is optional, so the own character appearing in or leaving the snapshot counts as a
    // change too, just as health falling from 80 to 75 does.
    const bool player_changed = player_key != player_key_;
    const std::uint64_t chest = chest_signature(snap.chest);
    const bool chest_changed = chest != chest_signature_;

    // 6. Rebuild what may show something else now.
    const auto& data = resource_or_default<PlayerData>(world);
    const auto& shop = resource_or_default<VendorShop>(world);
    const auto& loot = resource_or_default<CorpseLootState>(world);
    const auto& house = resource_or_default<HouseChestState>(world);
    auto vendor_ui = world.get_resource_mut<VendorUi>();
    // A working copy: the loop below notes in it what each window was built from, and it is stored
    // once afterwards. Without the resource a default one serves for this run and nothing is kept.
    VendorUi built = vendor_ui ? vendor_ui.get() : VendorUi{};
    auto loader = world.get_resource_mut<engine::AssetServer>();
    bool rebuilt = false;
    // Fills one content node according to its kind. The caller must have queued the removal of old
    // children first. The scroll offset matters only to the vendor and corpse lists.
    const auto build_content = [&](WindowKind kind, Entity content, engine::AssetServer& assets, float offset) {
        switch (kind) {
            case WindowKind::Inventory:
                slots::build_inventory_content(commands, content, data, assets);
                break;
            case WindowKind::Player: {
                std::optional<slots::Vitals> vitals;
                if (me != nullptr) vitals = slots::Vitals{me->health, me->mana, me->max_mana};
                slots::build_player_content(commands, content, data, assets, vitals);
                break;
            }
            case WindowKind::Vendor:
                if (flags.vendor)
                    slots::build_vendor_content(commands, content, shop, *flags.vendor, built, assets, offset);
                break;
            case WindowKind::TradeChest:
                slots::build_chest_content(commands, content, *state, assets);
                break;
            case WindowKind::Corpse:
                slots::build_corpse_content(commands, content, loot, assets, offset);
                break;
            case WindowKind::HouseChest:
                slots::build_house_chest_content(commands, content, house, data, assets);
                break;
            case WindowKind::Skills:
                // While the own character is not in the snapshot, the skills window shows a level
                // 1 Warrior.
                skills::build_skills_content(commands, content, me != nullptr ? me->class_ : "Warrior",
                                             me != nullptr ? me->level : 1, assets);
                break;
            default:
                break;
        }
    };
    for (const auto& [kind, entry] : standing) {
        const GameWindow& w = entry.second;
        // The administrator and tuning windows fill themselves.
        if (kind == WindowKind::Admin || kind == WindowKind::Tune) continue;
        if (w.content.is_null() || !world.alive(w.content)) continue;
        // An empty content node means a window that was just opened or could not be filled before.
        // Freshly loaded player data makes every window that gets this far due, whatever it shows.
        bool due = world.children_of(w.content).empty() || data.loaded;
        switch (kind) {
            case WindowKind::Player:
                due = due || player_changed;
                break;
            case WindowKind::Vendor:
                // Three separate causes: another tab was chosen, the shop's data has a new
                // revision, or the flag now names a different vendor.
                due = due || built.tab != built.built_tab || shop.revision != built.built_revision ||
                      flags.vendor != built.built_for;
                break;
            case WindowKind::TradeChest:
                due = due || chest_changed;
                break;
            case WindowKind::Corpse:
                due = due || loot.revision != built.built_corpse_revision;
                break;
            case WindowKind::HouseChest:
                due = due || house.revision != built.built_house_revision;
                break;
            default:
                break;
        }
        if (!due) continue;
        // A long list rebuilt for the same thing keeps its place.
        float offset = 0.0f;
        // This must be worked out before built_tab and built_for are overwritten below, or the
        // comparison would always hold. New stock on the same tab keeps the scroll position, while
        // a switch of tab or vendor starts again at 0.
        const bool same_list = kind == WindowKind::Corpse || (kind == WindowKind::Vendor && built.tab == built.built_tab &&
                                                               flags.vendor == built.built_for);
        if (same_list) offset = widgets::virtual_list_offset(world, w.content).value_or(0.0f);
        // Queued ahead of the new children, so it removes the old ones only.
        if (!world.children_of(w.content).empty()) commands.entity(w.content).despawn_descendants();
        rebuilt = true;
        // Notes the source of the new content so that the next run finds nothing to do. If there
        // is no asset server the node stays empty, and that makes it due again. The player and
        // trade chest windows are compared through the members instead.
        switch (kind) {
            case WindowKind::Vendor:
                built.built_tab = built.tab;
                built.built_revision = shop.revision;
                built.built_for = flags.vendor;
                break;
            case WindowKind::Corpse:
                built.built_corpse_revision = loot.revision;
                break;
            case WindowKind::HouseChest:
                built.built_house_revision = house.revision;
                break;
            default:
                break;
        }
        // Loading is not a change of the asset server's own state.
        if (loader) build_content(kind, w.content, loader.bypass_change_detection(), offset);
    }
    if (vendor_ui) vendor_ui.set_if_neq(std::move(built));

    // 7. Remembered in every frame, also with no window open.
    player_key_ = player_key;
    chest_signature_ = chest;
    // The loaded mark is cleared only after something was rebuilt. Data that arrives while no
    // window stands therefore stays marked until a window is filled.
    if (rebuilt && data.loaded)
        if (auto d = world.get_resource_mut<PlayerData>()) d->loaded = false;

    // 8. Long lists follow the wheel and show the rows in view.
    widgets::scroll_virtual_lists(world);
    slots::refresh_item_lists(world);
}

void window_drag_system(World& world) {
    const auto* window = world.get_resource<engine::Window>();
    // With no cursor position a running drag is neither moved nor ended; it waits until the cursor
    // is known again.
    if (window == nullptr || !window->cursor_position) return;
    const glm::vec2 cursor = to_hud_px(world, *window->cursor_position);
    auto dragging = world.get_resource_mut<Dragging>();
    if (!dragging) return;

    if (const auto drag = dragging.get().drag) {
        const auto* buttons = world.get_resource<engine::ButtonInput<engine::MouseButton>>();
        if (buttons == nullptr || !buttons->pressed(engine::MouseButton::Left)) {
            dragging->drag.reset();
            return;
        }
        const auto* w = world.alive(drag->root) ? world.get<GameWindow>(drag->root) : nullptr;
        auto node = world.get_mut<Node>(drag->root);
        // If the window was despawned in mid-drag, nothing moves, and the drag ends when the
        // button is released.
        if (w == nullptr || !node) return;
        // Positions last the whole run: a title bar dragged off the screen
        // would leave its window out of reach for good.
        const glm::vec2 view = to_hud_px(world, window->logical_size());
        const float width = px_or_zero(node.get().width);
        // The grab offset keeps the same point of the title bar under the cursor. In a view 1280
        // wide, a window of width 260 can go no further right than 1020. The inner max keeps the
        // upper limit from falling below 0 in a narrow view, which std::clamp does not allow.
        const float left = std::clamp(cursor.x - drag->grab_x, 0.0f, std::max(0.0f, view.x - width));
        // Only the title bar has to stay in view, so the limit uses its height: in a view 720 high
        // the top stops at 692, and the content may hang over the lower edge.
        const float top = std::clamp(cursor.y - drag->grab_y, 0.0f, std::max(0.0f, view.y - TITLE_HEIGHT));
        // Written only when the place differs, so holding the button without moving leaves the
        // node untouched.
        if (node.get().left != Val::Px(left) || node.get().top != Val::Px(top)) {
            node->left = Val::Px(left);
            node->top = Val::Px(top);
        }
        const WindowKind kind = w->kind;
        // Stored by kind and not by entity, because the window is despawned on closing and a new
        // one must find its place.
        if (auto positions = world.get_resource_mut<WindowPositions>()) {
            const auto p = positions.get().positions.find(kind);
            if (p == positions.get().positions.end() || p->second != std::pair{left, top})
                positions->positions[kind] = {left, top};
        }
        return;
    }

    std::optional<Dragging::Drag> start;
    for (auto [handle, i] : world.query<const DragHandle&, const Interaction&>()) {
        if (i != Interaction::Pressed) continue;
        const auto* node = world.alive(handle.root) ? world.get<Node>(handle.root) : nullptr;
        if (node == nullptr) continue;
        // Stores where inside the window it was grabbed: cursor (300, 90) on a window at (260, 80)
        // gives (40, 10). The window first moves in the next run. If several bars are pressed, the
        // last one found wins.
        start = Dragging::Drag{handle.root, cursor.x - px_or_zero(node->left), cursor.y - px_or_zero(node->top)};
    }
    if (start) dragging->drag = start;
}

void window_close_system(World& world) {
    std::vector<WindowKind> closed;
    // The Changed filter lets a press count once, when it begins, and not again in each frame the
    // button is held.
    for (auto [b, i] : world.query<const WindowCloseButton&, const Interaction&>(engine::Changed<Interaction>{}))
        if (i == Interaction::Pressed) closed.push_back(b.kind);
    if (closed.empty()) return;
    auto flags_res = world.get_resource_mut<HudFlags>();
    if (!flags_res) return;
    HudFlags f = flags_res.get();
    // This covers all kinds, Admin and Tune included, though EnsureWindows does not despawn those
    // two. Optional flags are reset, which also forgets which vendor, corpse or house was open.
    for (WindowKind kind : closed) {
        switch (kind) {
            case WindowKind::Inventory:
                f.inventory = false;
                break;
            case WindowKind::Player:
                f.player = false;
                break;
            case WindowKind::Vendor:
                f.vendor.reset();
                break;
            case WindowKind::Admin:
                f.admin = false;
                break;
            case WindowKind::TradeChest:
                f.trade_chest = false;
                break;
            case WindowKind::Corpse:
                f.corpse.reset();
                break;
            case WindowKind::HouseChest:
                f.house_chest.reset();
                break;
            case WindowKind::Tune:
                f.tune = false;
                break;
            case WindowKind::Skills:
                f.skills = false;
                break;
        }
    }
    flags_res.set_if_neq(f);
}

}  // namespace hud::windows
