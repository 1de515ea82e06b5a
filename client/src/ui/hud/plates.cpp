/*
 * Turns the current world snapshot into HUD text, bar widths and visibility, and measures the
 * frame rate. The functions at the top only compute values or texts; the systems further down find
 * their nodes by marker component and pass those results to small write helpers, which compare
 * first so that an unchanged node is not marked as changed. The plates are worked out afresh on
 * each run. The floating labels instead carry state between runs: WorldLabels maps an entity id to
 * its label node and is the authority, while WorldLabelRows remembers the last run's answers as a
 * shortcut. Labels are spawned and removed through commands, so the map is brought up to date at
 * the end of the run that issued them.
 */
#include "ui/hud/plates.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/ecs/commands.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/input.hpp"
#include "engine/platform/parse.hpp"
#include "engine/platform/time.hpp"
#include "engine/render/camera.hpp"
#include "engine/ui/ui.hpp"
#include "map.hpp"
#include "numeric.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/mod.hpp"
#include "world/camera.hpp"

namespace hud::plates {

using engine::Entity;
using engine::World;
using engine::ui::Display;
using engine::ui::Val;
using Node = engine::ui::Node;

// ---------------------------------------------------------------- numbers ---

double now_secs_f64() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0.0;
    // Whole seconds and the remainder are converted apart, so the nanosecond count stays below
    // 1e9: 1.25 s after the epoch becomes 1 + 250000000 / 1e9. The cast truncates toward zero,
    // which leaves a remainder of zero or more because negative times have already returned.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
    return static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9;
}

float pct(std::int32_t value, std::int32_t max) {
    // Keeps a zero or negative max away from the division, which would otherwise give infinity,
    // NaN or a flipped sign.
    if (max < 1) return 0.0f;
    // The casts come before the division, since integer division would drop the fraction: 30 of
    // 120 gives 25. A value above max gives 100 and a negative one gives 0.
    return std::clamp(static_cast<float>(value) / static_cast<float>(max) * 100.0f, 0.0f, 100.0f);
}

std::int64_t xp_need(std::uint32_t level) {
    // l (l + 1) / 2 always fits in 64 unsigned bits; times 100 it can pass
    // the signed range near the top levels, and then it saturates.
    const std::uint64_t l = level;
    // One of l and l + 1 is even, so the halving is exact: level 3 gives 6 steps and thus 600.
    // Even before halving the product stays within 64 bits, at most 2^64 - 2^32.
    const std::uint64_t steps = l * (l + 1) / 2;
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    // The limit is divided rather than the steps multiplied, because steps * 100 could itself wrap
    // around and pass the test.
    return steps > static_cast<std::uint64_t>(most) / 100 ? most : static_cast<std::int64_t>(steps * 100);
}

float xp_pct(std::uint32_t level, std::int32_t xp) {
    const std::int64_t need = xp_need(level);
    // Of all levels only 0 needs nothing, as a saturated need is still positive.
    if (need <= 0) return 100.0f;
    // Worked out in double, which holds each 32-bit xp exactly; level 3 with 150 xp gives 150 /
    // 600, so 25. Negative xp gives an empty bar.
    return static_cast<float>(std::clamp(static_cast<double>(xp) / static_cast<double>(need) * 100.0, 0.0, 100.0));
}

std::string buff_text(double remaining_secs) {
    // Written as a negation because comparisons with NaN are false: a plain `<= 0.0` would let NaN
    // through to the conversion below.
    if (!(remaining_secs > 0.0)) return "";
    // Rounding up keeps "0s" from showing while time is left: 4.2 reads "5s" and 0.3 reads "1s".
    return fmt::format("{}s", numeric::float_to_i32(std::ceil(remaining_secs)));
}

namespace {

std::string named(std::string_view name, std::uint32_t level) { return fmt::format("{} [{}]", name, level); }

// Returns a pointer into the map itself, or null for a missing key, so the result must not outlive
// the entry or the map.
template <class Map, class Key>
const typename Map::mapped_type* find(const Map& map, const Key& key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// "tx,ty" split at the first comma, both halves strict signed decimals.
std::optional<std::pair<std::int32_t, std::int32_t>> parse_tile(std::string_view id) {
    const std::size_t comma = id.find(',');
    // "3,-7" gives {3, -7}. Text without a comma gives nothing, and so does "3,4,5", whose second
    // half "4,5" is not a number.
    if (comma == std::string_view::npos) return std::nullopt;
    const auto tx = engine::parse_i32(id.substr(0, comma));
    const auto ty = engine::parse_i32(id.substr(comma + 1));
    if (!tx || !ty) return std::nullopt;
    return std::pair{*tx, *ty};
}

const char* house_kind_name(proto::HouseKind kind) {
    switch (kind) {
        case proto::HouseKind::House:
            return "House";
        case proto::HouseKind::Chapel:
            return "Chapel";
        case proto::HouseKind::Tavern:
            return "Tavern";
    }
    // Reached by a value other than the three above; a house label then ends right after the
    // owner's "'s ".
    return "";
}

}  // namespace

// The target's id is text for every kind. Characters and NPCs are looked up by that text directly,
// while mobs and corpses are keyed by number, so their id has to parse first. Kinds without health
// report 1 of 1, which pct turns into a full bar.
std::optional<TargetView> resolve_target(const proto::WorldSnapshot& snapshot, const CurrentTarget& target) {
    switch (target.kind) {
        case proto::TargetType::Player:
            if (const auto* c = find(snapshot.characters, target.id))
                return TargetView{named(c->name, c->level), c->health, c->max_health, true};
            return std::nullopt;
        case proto::TargetType::Mob:
            if (const auto id = engine::parse_u32(target.id))
                if (const auto* m = find(snapshot.mobs, *id))
                    return TargetView{std::string(m->name), m->health, m->max_health, true};
            return std::nullopt;
        case proto::TargetType::Npc:
            if (const auto* n = find(snapshot.npcs, target.id)) return TargetView{n->name, 1, 1, true};
            return std::nullopt;
        case proto::TargetType::Node:
            // Resolved from the map's props by tile, not from the snapshot, so such a target stays
            // resolved whatever the snapshot holds.
            if (const auto tile = parse_tile(target.id)) {
                // A prop of any kind but Tree is called a boulder, so a new kind of prop needs its
                // own name here.
                if (const auto prop = map::prop_at(tile->first, tile->second))
                    return TargetView{*prop == map::PropKind::Tree ? "Tree" : "Boulder", 1, 1, false};
            }
            return std::nullopt;
        case proto::TargetType::Corpse:
            if (const auto id = engine::parse_u32(target.id))
                if (const auto* c = find(snapshot.corpses, *id)) return TargetView{c->name, 1, 1, false};
            return std::nullopt;
        case proto::TargetType::None:
            break;
    }
    return std::nullopt;
}

std::string label_text(const proto::WorldSnapshot& snapshot, const world::EntityId& id) {
    using E = world::EntityId;
    // std::visit needs an overload for each alternative of the id, so a new kind of entity does
    // not compile until its label text is decided here.
    struct Visitor {
        const proto::WorldSnapshot& s;
        std::string operator()(const E::Player& p) const {
            const auto* c = find(s.characters, p.key);
            return c ? named(c->name, c->level) : std::string{};
        }
        std::string operator()(const E::Mob& m) const {
            const auto* mob = find(s.mobs, m.id);
            return mob ? std::string(mob->name) : std::string{};
        }
        std::string operator()(const E::Npc& n) const {
            const auto* npc = find(s.npcs, n.id);
            return npc ? npc->name : std::string{};
        }
        std::string operator()(const E::House& h) const {
            // Houses have no key to look up, so they are searched in order by tile and the first
            // match gives the text, such as "Ana's Tavern".
            for (const proto::HouseSnapshot& house : s.houses)
                if (house.tx == h.tx && house.ty == h.ty)
                    return fmt::format("{}'s {}", house.placed_by, house_kind_name(house.kind));
            return {};
        }
        std::string operator()(const E::Chest&) const { return "Trade Chest"; }
        std::string operator()(const E::Corpse& c) const {
            const auto* corpse = find(s.corpses, c.id);
            return corpse ? corpse->name : std::string{};
        }
        // An empty text, not a missing label: the entity still gets a label node, which shows
        // nothing.
        std::string operator()(const E::Node&) const { return {}; }
    };
    return std::visit(Visitor{snapshot}, id.value);
}

float label_height(const world::EntityId& id) {
    return std::holds_alternative<world::EntityId::House>(id.value) ? 3.4f : 2.5f;
}

void FpsAccum::step(float dt) {
    time += dt;
    frames += 1;
    if (!initialised) {
        // The floor on dt avoids a division by zero when the first frame reports no time; the rate
        // then starts at 1,000,000.
        fps = 1.0f / std::max(dt, 0.000001f);
        ms = dt * 1000.0f;
        initialised = true;
    }
    // The figures are averages over the window and hold until the next one completes: 120 frames
    // in 2.0 s give 60 fps and 16.67 ms. Both counters restart together, since one reset alone
    // would skew the next average. frames is at least 1 here, as this call has counted itself.
    if (time >= 2.0f) {
        fps = static_cast<float>(frames) / time;
        ms = 1000.0f * time / static_cast<float>(frames);
        time = 0.0f;
        frames = 0;
    }
}

std::string FpsAccum::text(std::uint8_t mode) const {
    switch (mode) {
        case 1:
            return fmt::format("{:.0f} fps", fps);
        case 2:
            return fmt::format("{:.0f} fps | {:.2f} ms", fps, ms);
        default:
            return "";
    }
}

// ------------------------------------------------------------ node writes ---

namespace {

// The one entity with the marker, or none when there are none or several.
template <class Marker>
std::optional<Entity> single(World& world) {
    std::optional<Entity> found;
    for (Entity e : world.query<Entity>(engine::With<Marker>{})) {
        if (found) return std::nullopt;
        found = e;
    }
    return found;
}

void set_text(World& world, Entity e, std::string text) {
    const auto* t = world.get<engine::ui::Text>(e);
    // The text is compared through read access, and mutable access is taken only for a real
    // difference, so callers can pass the wanted text every frame. An entity without a Text is
    // passed over.
    if (t != nullptr && t->text != text) world.get_mut<engine::ui::Text>(e)->text = std::move(text);
}

// Applies `edit` to a copy of the node and stores it only when it differs.
template <class F>
void edit_node(World& world, Entity e, F&& edit) {
    const Node* n = world.get<Node>(e);
    if (n == nullptr) return;
    Node next = *n;
    edit(next);
    if (!(next == *n)) world.get_mut<Node>(e).set_if_neq(std::move(next));
}

Display display_of(bool shown) { return shown ? Display::Flex : Display::None; }

void show(World& world, Entity e, bool shown) {
    edit_node(world, e, [&](Node& n) { n.display = display_of(shown); });
}

void set_width_pct(World& world, Entity e, float percent) {
    edit_node(world, e, [&](Node& n) { n.width = Val::Percent(percent); });
}

template <class Marker, class F>
void for_each_marked(World& world, F&& f) {
    // The matches are gathered before `f` runs, so `f` can take mutable access to the world
    // without a query still iterating over it. Unlike single, this serves several nodes with one
    // marker.
    std::vector<Entity> nodes;
    for (Entity e : world.query<Entity>(engine::With<Marker, Node>{})) nodes.push_back(e);
    for (Entity e : nodes) f(e);
}

}  // namespace

// --------------------------------------------------------------- systems ---

void update_player_plate(World& world) {
    const auto* state = world.get_resource<WorldState>();
    const auto* session = world.get_resource<Session>();
    if (state == nullptr || session == nullptr || !state->received) return;
    const auto* me = find(state->snapshot.characters, session->char_key());
    // Without the own character in the snapshot the plate keeps what it last showed.
    if (me == nullptr) return;

    if (const auto text = single<PlayerPlateText>(world)) set_text(world, *text, named(me->name, me->level));
    // The buff's end is an absolute UNIX time, so the countdown moves with the local clock even
    // between snapshots. An end 4.2 s ahead shows "5s"; no end at all counts as 0, which means no
    // buff.
    const double remaining = me->food_buff_end ? *me->food_buff_end - now_secs_f64() : 0.0;
    if (const auto text = single<PlayerBuffText>(world)) set_text(world, *text, buff_text(remaining));

    const float hp = pct(me->health, me->max_health);
    const float mana = pct(me->mana, me->max_mana);
    const float xp = xp_pct(me->level, me->xp);
    for_each_marked<PlayerHpBar>(world, [&](Entity e) { set_width_pct(world, e, hp); });
    for_each_marked<PlayerManaBar>(world, [&](Entity e) { set_width_pct(world, e, mana); });
    for_each_marked<PlayerXpBar>(world, [&](Entity e) { set_width_pct(world, e, xp); });
    // The same test on the same reading of the clock as in buff_text, so the icon and the
    // countdown vanish in the same frame.
    const bool fed = remaining > 0.0;
    for_each_marked<BuffIconBread>(world, [&](Entity e) { show(world, e, fed); });
    for_each_marked<BuffIconCampfire>(world, [&](Entity e) { show(world, e, me->near_campfire); });
}

void update_target_plate(World& world) {
    const auto plate = single<TargetPlate>(world);
    if (!plate) return;
    const auto* state = world.get_resource<WorldState>();
    const auto* target = world.get_resource<CurrentTarget>();
    const std::optional<TargetView> view =
        state != nullptr && target != nullptr ? resolve_target(state->snapshot, *target) : std::nullopt;
    // While hidden, the plate keeps its old text and bar; they are rewritten in the same run that
    // shows it again.
    show(world, *plate, view.has_value());
    if (!view) return;
    // target is not null here, because a view exists only when there was a target to resolve.
    const bool node_or_corpse = target->kind == proto::TargetType::Node || target->kind == proto::TargetType::Corpse;
    if (const auto text = single<TargetPlateText>(world)) set_text(world, *text, view->text);
    if (const auto bg = single<TargetHpBarBg>(world)) show(world, *bg, !node_or_corpse);
    if (const auto bar = single<TargetHpBar>(world)) set_width_pct(world, *bar, pct(view->value, view->max));
}

// Works in three steps: collect the entities to label, give each one its label (from the last
// run's rows, else from the map, else a new one), then drop the map entries whose label nobody
// used. A label belongs to an id, not to an entity.
void update_world_labels(World& world) {
    const std::optional<engine::CameraView> view = world::camera::game_camera_view(world);
    const auto layer = single<WorldLabelLayer>(world);
    const auto* labels = world.get_resource<WorldLabels>();
    if (!view || !layer || labels == nullptr) return;
    const engine::ViewportProjection project(*view);
    const auto* state = world.get_resource<WorldState>();
    const proto::WorldSnapshot empty;
    const proto::WorldSnapshot& snapshot = state != nullptr ? state->snapshot : empty;
    const auto* session = world.get_resource<Session>();
    const std::string own_key = session != nullptr ? session->char_key() : std::string{};

    struct Seen {
        // Points into the entity's own component, so it holds only while that component is neither
        // moved nor removed; nothing in the loops that use it may change the world's structure
        // directly.
        const world::EntityId* id;
        glm::vec3 pos;
        Entity synced;
        bool id_changed;
    };
    std::vector<Seen> seen;
    WorldLabelRows& last = world.init_resource<WorldLabelRows>();
    seen.reserve(last.rows.size());
    for (auto [e, id, target] : world.query<Entity, engine::Ref<world::EntityId>, const world::RenderTarget&>()) {
        if (const auto* p = std::get_if<world::EntityId::Player>(&id->value); p != nullptr && p->key == own_key)
            continue;
        seen.push_back({&id.get(), target.pos, e, id.is_changed()});
    }
    // This system's own writes to the map carry its last run's tick, which
    // the change test does not count: such a run keeps no rows.
    const bool map_kept = !world.resource_changed<WorldLabels>() && last.map_size == labels->labels.size();
    const auto labels_end = labels->labels.end();
    std::vector<WorldLabelRows::Row> rows;
    rows.reserve(seen.size());

    engine::Commands& commands = world.commands();
    std::unordered_map<world::EntityId, Entity, world::EntityIdHash> created;
    // Labels in use (an entity may come twice: two entities of one id share
    // one). Needed only to find gone labels, so while every row so far is
    // the last run's, as in a steady frame, it is not filled; the first row
    // that is not fills it with the rows before it.
    std::vector<Entity> used;
    bool listing = !map_kept || seen.size() != last.rows.size();
    // Copies the labels of the rows before `upto` and then turns itself off. The current row is
    // not included: the caller's loop adds its label itself, so it is not listed twice.
    const auto list_used = [&](std::size_t upto) {
        if (listing) return;
        listing = true;
        used.reserve(seen.size());
        for (std::size_t j = 0; j < upto; ++j) used.push_back(rows[j].label);
    };
    if (listing) used.reserve(seen.size());
    // A label's text comes from the snapshot and its id alone: it is made
    // again when a new snapshot came, and for labels new since the last run.
    const bool new_snapshot = world.resource_changed<WorldState>();
    // Labels new since the last run, found once rather than asked per label.
    std::vector<Entity> fresh;
    if (!new_snapshot) {
        for (Entity e : world.query<Entity>(engine::Added<WorldLabel>{})) fresh.push_back(e);
        // Sorted for the binary search made per label below.
        std::sort(fresh.begin(), fresh.end());
    }
    // As to_hud_px has it, read once.
    const float scale = engine::ui::ui_scale(world);
    std::size_t reused = 0;  // rows answered by the last run's
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const Seen& s = seen[i];
        Entity mapped = Entity::null();
        // Rows are matched by position. An entity that appears or leaves in the middle shifts
        // those after it, and these then fall back to the map: slower, with the same result.
        if (map_kept && !s.id_changed && i < last.rows.size() && last.rows[i].synced == s.synced) {
            mapped = last.rows[i].label;
            ++reused;
        } else {
            list_used(i);
            if (const auto it = labels->labels.find(*s.id); it != labels_end) mapped = it->second;
        }
        // Stored before any `continue`, so that rows[i] always belongs to seen[i], as list_used
        // and the next run's matching by index rely on.
        rows.push_back({s.synced, mapped});
        // The map can still name a label that has since died or lost its marker. It is replaced
        // here, and its old entry counts as unused below.
        if (mapped.is_null() || !world.alive(mapped) || !world.has<WorldLabel>(mapped)) {
            list_used(i);
            if (created.contains(*s.id)) continue;  // two entities of one id share a label
            // Placed and named from the next frame on.
            const Entity label =
                commands
                    .spawn(Node{.display = Display::None, .position_type = engine::ui::PositionType::Absolute},
                           engine::ui::Text{""}, engine::ui::TextFont{14},
                           engine::ui::TextColor{engine::Color::white()},
                           // One line wherever it stands: no new wrap at each move.
                           engine::ui::TextLayout{engine::ui::JustifyText::Left, false}, WorldLabel{})
                    .set_parent(*layer)
                    .id();
            created.emplace(*s.id, label);
            used.push_back(label);
            continue;
        }
        const Entity label = mapped;
        if (listing) used.push_back(label);
        // Behind, too near, too far or not a number: no place on the screen.
        const std::optional<glm::vec2> at = project(s.pos + glm::vec3(0.0f, label_height(*s.id), 0.0f));
        // Only the three placed fields are compared and written: a copy of
        // the whole node per label and frame cost more than the placing.
        // One lookup serves both: reading through it marks nothing.
        if (auto m = world.get_mut<Node>(label)) {
            const Node& n = m.get();
            const Display display = display_of(at.has_value());
            // Starting from the current values means that a label without a place on the screen
            // changes only its display.
            Val left = n.left, top = n.top;
            if (at) {
                // The projection gives screen pixels while node offsets are in scaled UI units. A
                // point at (800, 300) with scale 2 becomes (400, 150), so left is 360 and top is
                // 150.
                const glm::vec2 ui = *at / scale;
                left = Val::Px(ui.x - 40.0f);
                top = Val::Px(ui.y);
            }
            if (n.display != display || !(n.left == left) || !(n.top == top)) {
                m->display = display;
                m->left = left;
                m->top = top;
            }
        }
        if (new_snapshot || std::binary_search(fresh.begin(), fresh.end(), label))
            set_text(world, label, label_text(snapshot, *s.id));
    }
    // The last run kept its rows only when every map entry was in use; with
    // the same rows and the same map, none is gone now.
    const bool same_rows = map_kept && created.empty() && reused == seen.size() && seen.size() == last.rows.size();
    // `used` is complete whenever this branch is taken: each way for the rows to differ has either
    // started with `listing` set or called list_used.
    if (!same_rows) {
        std::sort(used.begin(), used.end());
        // Two entities with one id list their label twice, and a duplicate would spoil the count
        // compared below.
        used.erase(std::unique(used.begin(), used.end()), used.end());
    }

    // Every node in use is a distinct map entry or new; any other entry's
    // entity left the world (or is the own character, or went stale).
    std::vector<world::EntityId> gone;
    // New labels are in `used` but not yet in the map. With 5 used, 1 of them new, 4 entries are
    // in use; a map of 6 then has 2 to drop, and a map of 4 needs no scan.
    if (!same_rows && used.size() - created.size() != labels->labels.size()) {
        for (const auto& [id, e] : labels->labels)
            if (!std::binary_search(used.begin(), used.end(), e)) gone.push_back(id);
    }
    // Returns without mutable access to the map, so a steady frame does not mark WorldLabels as
    // changed.
    if (created.empty() && gone.empty()) {
        last.rows = std::move(rows);
        last.map_size = labels->labels.size();
        return;
    }
    // Rows of new labels do not hold the spawned entity, so none are kept and the next run takes
    // every label from the map.
    last.rows.clear();
    auto out = world.get_resource_mut<WorldLabels>();
    for (const world::EntityId& id : gone) {
        const auto it = out->labels.find(id);
        // A stale entry's entity may already be dead or no longer a label, and then only the entry
        // goes.
        if (world.alive(it->second) && world.has<WorldLabel>(it->second)) commands.entity(it->second).despawn();
        out->labels.erase(it);
    }
    // Runs after the erasing because a replaced label's id is in both lists; the other way round,
    // the fresh entry would be erased.
    for (auto& [id, e] : created) out->labels.insert_or_assign(id, e);
}

void FpsOverlay::operator()(World& world) {
    const auto* keys = world.get_resource<engine::ButtonInput<engine::KeyCode>>();
    if (keys != nullptr && keys->just_pressed(engine::KeyCode::F1)) {
        // Cycles 0, 1, 2 and back to 0, where 0 shows nothing.
        if (auto mode = world.get_resource_mut<FpsMode>())
            mode->value = static_cast<std::uint8_t>((mode.get().value + 1) % 3);
    }
    const auto text = single<FpsText>(world);
    if (!text || !world.has<engine::ui::Text>(*text)) return;
    const auto* time = world.get_resource<engine::Time>();
    // Measured in mode 0 too, so switching the overlay on shows a rate at once. Frames without a
    // text node have returned above and are not counted.
    accum_.step(time != nullptr ? time->delta_secs() : 0.0f);
    const auto* mode = world.get_resource<FpsMode>();
    std::string shown = accum_.text(mode != nullptr ? mode->value : 0);
    // Compared with the text last written here, so the node is touched only when the rounded
    // figures or the mode change.
    if (shown == accum_.last_text) return;
    set_text(world, *text, shown);
    accum_.last_text = std::move(shown);
}

}  // namespace hud::plates
