#include "world/entities.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <utility>

#include <fmt/format.h>

#include "engine/asset/scene.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/time.hpp"
#include "engine/render/render_plugin.hpp"
#include "map.hpp"
#include "state.hpp"
#include "world/anim.hpp"
#include "world/assets.hpp"
#include "world/weapon.hpp"

namespace world {

using engine::Entity;
using engine::Transform;
using engine::World;

namespace {

constexpr float PI = std::numbers::pi_v<float>;
constexpr float HALF_PI = 1.5707964f;
constexpr float SQRT_HALF = 0.70710677f;

constexpr float PLAYER_SCALE = 1.14f;
constexpr float CORPSE_SCALE = 0.9f;
constexpr float MOVED_EPS2 = 0.000001f;  // a new target further than 0.001 counts as movement
constexpr float STOP_GRACE = 0.18f;      // seconds a rig keeps walking after its last new target
constexpr float STILL_FAR2 = 0.004f;     // ... and after that while this far (squared) from it
constexpr float TUMBLE_NEAR2 = 9.0f;     // a monster that left within 3.0 makes its corpse fall
constexpr float TUMBLE_SECS = 0.45f;

float frame_dt(const World& world) {
    const engine::Time* time = world.get_resource<engine::Time>();
    return time != nullptr ? time->delta_secs() : 0.0f;
}

glm::vec3 ground_point(proto::MapId map, proto::Vec2 p) { return {p.x, map::ground_height_at(map, p.x, p.y), p.y}; }

// A monster's five required slots from its kind's (walk, attack, idle) triple.
AnimClips mob_clips(const WorldAssets& assets, std::uint8_t kind) {
    const auto& c = assets.mob_clips[kind >= 1 && kind < MOB_KIND_COUNT ? kind : 0];
    AnimClips clips;
    clips.walk = c[0];
    clips.run = c[0];
    clips.attack = c[1];
    clips.idle = c[2];
    clips.sit = c[2];
    return clips;
}

const engine::Handle<engine::Scene>& mob_scene(const WorldAssets& assets, std::uint8_t kind) {
    return assets.mobs[kind >= 1 && kind < MOB_KIND_COUNT ? kind : 0];
}

const engine::Handle<engine::Scene>& house_scene(const WorldAssets& assets, proto::HouseKind kind) {
    switch (kind) {
        case proto::HouseKind::Tavern:
            return assets.tavern;
        case proto::HouseKind::Chapel:
            return assets.chapel;
        default:
            return assets.house_small;
    }
}

// Yaw of a rotation decomposed in the order y, x, z.
float yaw_of(const glm::quat& q) {
    return std::atan2(2.0f * (q.x * q.z + q.w * q.y), 1.0f - 2.0f * (q.x * q.x + q.y * q.y));
}

// Δ brought into [−π, π]. The stepwise form is exact for ordinary angles; far
// larger ones are reduced first so that the steps always end.
float wrap_angle(float d) {
    constexpr float TWO_PI = 2.0f * PI;
    if (std::fabs(d) > 8.0f * PI) d = std::remainder(d, TWO_PI);
    while (d > PI) d -= TWO_PI;
    while (d < -PI) d += TWO_PI;
    return d;
}

}  // namespace

Look look_from(const proto::CharLook& l) {
    return Look{std::string(l.body), std::string(l.hair), std::string(l.brows), std::string(l.beard), l.skin,
                l.hair_color};
}

glm::quat yaw_rotation(float yaw) { return glm::quat(std::cos(yaw / 2.0f), 0.0f, std::sin(yaw / 2.0f), 0.0f); }

glm::quat lying_rotation(float yaw) {
    const float c = std::cos(yaw / 2.0f);
    const float s = std::sin(yaw / 2.0f);
    return glm::quat(c * SQRT_HALF, -c * SQRT_HALF, s * SQRT_HALF, s * SQRT_HALF);  // (w, x, y, z)
}

NpcDressing npc_dressing(std::string_view npc_id) {
    struct Row {
        const char* id;
        const char* body;
        const char* outfit;
        const char* hair;
        const char* brows;
        const char* beard;
        std::array<float, 3> skin;
        std::array<float, 3> hair_color;
    };
    static constexpr Row ROWS[] = {
        {"bavrick",
         "m",
         "peasant",
         "hair_simple_parted",
         "brows_regular",
         "beard",
         {1.0f, 0.85f, 0.7f},
         {0.35f, 0.22f, 0.12f}},
        {"korvastein",
         "m",
         "peasant",
         "hair_buzzed",
         "brows_regular",
         "beard",
         {0.85f, 0.65f, 0.5f},
         {0.45f, 0.3f, 0.15f}},
        {"vendor_cloth", "f", "peasant", "hair_buns", "brows_female", "", {1.0f, 1.0f, 1.0f}, {0.5f, 0.25f, 0.1f}},
        {"vendor_cloak", "f", "peasant", "hair_long", "brows_female", "", {1.0f, 1.0f, 1.0f}, {0.3f, 0.2f, 0.12f}},
        {"vendor_chain",
         "m",
         "ranger",
         "hair_long",
         "brows_regular",
         "beard",
         {1.0f, 1.0f, 1.0f},
         {0.55f, 0.55f, 0.55f}},
        {"vendor_plate",
         "m",
         "ranger",
         "hair_simple_parted",
         "brows_regular",
         "beard",
         {0.7f, 0.55f, 0.45f},
         {0.2f, 0.14f, 0.1f}},
        {"vendor_splint", "f", "ranger", "hair_long", "brows_female", "", {0.95f, 0.8f, 0.65f}, {0.75f, 0.5f, 0.22f}},
        {"vendor_shield",
         "m",
         "ranger",
         "hair_buzzed",
         "brows_regular",
         "",
         {1.05f, 0.92f, 0.78f},
         {0.5f, 0.35f, 0.2f}},
        {"vendor_leather",
         "m",
         "ranger",
         "hair_buzzed",
         "brows_regular",
         "beard",
         {0.8f, 0.62f, 0.48f},
         {0.25f, 0.18f, 0.12f}},
        {"vendor_studded",
         "f",
         "ranger",
         "hair_buzzed_f",
         "brows_female",
         "",
         {1.05f, 0.9f, 0.72f},
         {0.12f, 0.12f, 0.12f}},
        {"vendor_weapons",
         "m",
         "ranger",
         "hair_buzzed",
         "brows_regular",
         "beard",
         {0.85f, 0.68f, 0.55f},
         {0.28f, 0.18f, 0.1f}},
        {"", "m", "peasant", "hair_simple_parted", "brows_regular", "", {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}},
    };
    constexpr std::size_t N = std::size(ROWS);
    const Row* row = &ROWS[N - 1];
    for (std::size_t i = 0; i + 1 < N; ++i) {
        if (npc_id == ROWS[i].id) {
            row = &ROWS[i];
            break;
        }
    }

    NpcDressing d;
    d.look = Look{row->body, row->hair, row->brows, row->beard, row->skin, row->hair_color};
    d.outfit = row->outfit;
    const char* sex = std::string_view(row->body) == "f" ? "female" : "male";
    for (const char* piece : {"body", "arms", "legs", "feet"})
        d.wear.push_back(fmt::format("outfits/{}_{}_{}", sex, d.outfit, piece));
    if (d.outfit == "ranger") {
        d.wear.push_back(fmt::format("outfits/{}_{}_acc", sex, d.outfit));
        d.wear.push_back(fmt::format("outfits/{}_{}_head", sex, d.outfit));
    }
    return d;
}

namespace entities {

// ------------------------------------------------------------ sync index ---

namespace {

// Fibonacci hashing spreads EntityIdHash's values (the plain number for
// monsters and corpses) over the power-of-two table.
constexpr std::size_t FIBONACCI = 0x9E3779B97F4A7C15ull;

}  // namespace

std::size_t SyncIndex::home(std::size_t hash) const { return (hash * FIBONACCI) >> shift_; }

void SyncIndex::rehash(std::size_t slots) {
    slots_.assign(slots, 0);
    shift_ = static_cast<unsigned>(64 - std::countr_zero(slots));
    const std::size_t mask = slots - 1;
    for (std::uint32_t k = 0; k < entries_.size(); ++k) {
        std::size_t i = home(entries_[k].hash);
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = k + 1;
    }
}

void SyncIndex::reset(std::size_t ids) {
    entries_.clear();
    queried_.clear();
    owned_.clear();
    entries_.reserve(ids);
    queried_.reserve(ids);
    // At most half full, so probe runs stay short.
    rehash(std::bit_ceil(std::max<std::size_t>(16, ids * 2)));
}

std::uint32_t SyncIndex::find_or_add(const EntityId& id, std::size_t hash, bool& added) {
    if ((entries_.size() + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = home(hash);; i = (i + 1) & mask) {
        const std::uint32_t slot = slots_[i];
        if (slot == 0) {
            const auto k = static_cast<std::uint32_t>(entries_.size());
            entries_.push_back(Entry{hash, nullptr, Entity::null(), 0, false});
            slots_[i] = k + 1;
            added = true;
            return k;
        }
        const Entry& en = entries_[slot - 1];
        if (en.hash == hash && *en.id == id) {
            added = false;
            return slot - 1;
        }
    }
}

void SyncIndex::add_existing(const EntityId& id, Entity e, const View& view) {
    bool added = false;
    const std::uint32_t k = find_or_add(id, EntityIdHash{}(id), added);
    if (added) entries_[k].id = &id;
    entries_[k].entity = e;
    entries_[k].row = static_cast<std::uint32_t>(queried_.size());
    queried_.push_back(Row{e, k, view});
}

SyncIndex::Seen SyncIndex::see(const EntityId& id) {
    bool added = false;
    const std::uint32_t k = find_or_add(id, EntityIdHash{}(id), added);
    if (added) entries_[k].id = &owned_.emplace_back(id);
    Entry& en = entries_[k];
    const Seen out{en.entity, en.entity.is_null() ? nullptr : &queried_[en.row].view, !en.seen};
    en.seen = true;
    return out;
}

// -------------------------------------------------------------- due list ---

void DueList::start(const World& world, const std::vector<Entity>& carried) {
    tick_ = world.current_tick();
    list_.clear();
    for (Entity e : carried) {
        if (world.alive(e)) add(e);
    }
}

// ------------------------------------------------------------------ sync ---

bool update_synced_entity(SyncPass& pass, const EntityId& id, glm::vec3 target, float facing,
                          std::optional<bool> seated, std::optional<bool> running) {
    const auto seen = pass.index.see(id);
    if (seen.view == nullptr) return false;
    const SyncIndex::View& v = *seen.view;
    World& world = pass.world;
    const glm::vec3 last = v.target.get().pos;

    // Written only when they differ, so change filters see real changes.
    if (v.moving != nullptr) {
        Moving m = *v.moving;
        const glm::vec3 step = target - last;
        if (glm::dot(step, step) > MOVED_EPS2) {
            m.idle_time = 0.0f;
            m.moving = true;
        } else {
            m.idle_time += pass.dt;
            const glm::vec3 left = last - v.transform->translation;
            m.moving = m.idle_time < STOP_GRACE || glm::dot(left, left) > STILL_FAR2;
        }
        if (running) m.running = *running;
        if (m != *v.moving) *world.get_mut<Moving>(seen.existing) = m;
    }
    if (seated && v.seated != nullptr && v.seated->value != *seated) {
        world.get_mut<Seated>(seen.existing)->value = *seated;
    }
    v.target.set_if_neq(RenderTarget{target});
    v.yaw.set_if_neq(YawTarget{facing});
    return true;
}

void spawn_synced_entity(SyncPass& pass, const EntityId& id, glm::vec3 target,
                         const engine::Handle<engine::Scene>& scene, float facing,
                         const std::optional<AnimClips>& clips, std::optional<bool> seated, float scale,
                         const std::optional<Look>& look, const std::optional<std::vector<std::string>>& wear) {
    auto spawned = pass.commands.spawn(id, RenderTarget{target}, YawTarget{facing}, GameEntity{}, MapEntity{},
                                       engine::SceneRoot{scene}, engine::Visibility::Inherited,
                                       Transform{target, yaw_rotation(facing), glm::vec3(scale)});
    if (clips) spawned.insert(*clips, AnimCtl{}, Moving{0.0f, false, true});
    if (seated) spawned.insert(Seated{*seated});
    if (std::holds_alternative<EntityId::Player>(id.value) || std::holds_alternative<EntityId::Npc>(id.value)) {
        spawned.insert(GearAttach{});
    }
    if (look) spawned.insert(*look);
    if (wear) weapon::append_wear(pass.world, spawned.id(), *wear);
    if (const auto* p = std::get_if<EntityId::Player>(&id.value); p != nullptr && p->key == pass.char_key) {
        spawned.insert(LocalPlayer{});
    }
}

void upsert_synced_entity(SyncPass& pass, const EntityId& id, glm::vec3 target,
                          const engine::Handle<engine::Scene>& scene, float facing,
                          const std::optional<AnimClips>& clips, std::optional<bool> seated, float scale,
                          const std::optional<Look>& look, const std::optional<std::vector<std::string>>& wear,
                          std::optional<bool> running) {
    if (update_synced_entity(pass, id, target, facing, seated, running)) return;
    spawn_synced_entity(pass, id, target, scene, facing, clips, seated, scale, look, wear);
}

namespace {

// What the last full pass of the sync left for the frames after it. While the
// snapshot, the synced entities and their targets stay as that pass left
// them, walking the snapshot again would only age the movement timers, and a
// quiet frame does just that.
// What the sync reads of one snapshot entry of an existing entity: its
// number, position and facing as bits, and the flags.
struct EntryRead {
    std::uint32_t id = 0;
    std::uint32_t x = 0, y = 0, facing = 0;
    bool seated = false, running = false;
    friend bool operator==(const EntryRead&, const EntryRead&) = default;
};

EntryRead placed(std::uint32_t id, proto::Vec2 p, float facing, bool seated = false, bool running = false) {
    return {id,
            std::bit_cast<std::uint32_t>(p.x),
            std::bit_cast<std::uint32_t>(p.y),
            std::bit_cast<std::uint32_t>(facing),
            seated,
            running};
}
EntryRead read_of(const proto::CharacterSnapshot& c) { return placed(0, c.position, c.facing, c.seated, c.running); }
EntryRead read_of(std::uint32_t id, const proto::MobSnapshot& m) { return placed(id, m.position, m.facing); }
EntryRead read_of(const proto::NpcSnapshot& n) { return placed(0, n.position, n.facing); }
EntryRead read_of(std::uint32_t corpse_id) { return {corpse_id}; }
EntryRead read_of(const proto::HouseSnapshot& h) {
    return {0, static_cast<std::uint32_t>(h.tx), static_cast<std::uint32_t>(h.ty)};
}

std::array<std::size_t, 5> sizes_of(const proto::WorldSnapshot& s) {
    return {s.characters.size(), s.mobs.size(), s.npcs.size(), s.corpses.size(), s.houses.size()};
}

// What the last full pass of the sync left for the frames after it. While the
// snapshot, the synced entities and their targets stay as that pass left
// them, walking the snapshot again would only age the movement timers, and a
// quiet frame does just that. Other fields of the snapshot matter only for
// spawns, which come with new ids.
struct SyncMemo {
    engine::Tick tick = 0;  // the run that recorded it; a memo of any other run is stale
    std::size_t rows = 0;   // synced entities the pass found
    bool settled = false;   // each row took an update of its own, and the pass spawned nothing
    proto::MapId map = proto::MapId::Main;
    std::array<std::size_t, 5> sizes{};
    std::vector<EntryRead> entries;  // in walk order: characters, monsters, NPCs, corpses, houses
    std::vector<std::string> keys;   // character keys, then NPC keys; the first `key_count` are this pass's
    std::size_t key_count = 0;

    void start(const proto::WorldSnapshot& s) {
        map = s.map_id;
        sizes = sizes_of(s);
        entries.clear();
        key_count = 0;
    }
    void add(EntryRead e) { entries.push_back(e); }
    void add(std::string_view key, EntryRead e) {
        if (key_count < keys.size()) {
            keys[key_count].assign(key);  // keeps its room
        } else {
            keys.emplace_back(key);
        }
        ++key_count;
        entries.push_back(e);
    }
};

// Whether the snapshot reads as the memo recorded it.
bool reads_as(const proto::WorldSnapshot& snap, const SyncMemo& m) {
    if (snap.map_id != m.map || sizes_of(snap) != m.sizes) return false;
    std::size_t i = 0, k = 0;
    for (const auto& [key, c] : snap.characters) {
        if (m.keys[k++] != key || m.entries[i++] != read_of(c)) return false;
    }
    for (const auto& [key, mob] : snap.mobs) {
        if (m.entries[i++] != read_of(key, mob)) return false;
    }
    for (const auto& [key, n] : snap.npcs) {
        if (m.keys[k++] != key || m.entries[i++] != read_of(n)) return false;
    }
    for (const auto& [key, c] : snap.corpses) {
        if (m.entries[i++] != read_of(key)) return false;
    }
    for (const proto::HouseSnapshot& h : snap.houses) {
        if (m.entries[i++] != read_of(h)) return false;
    }
    return true;
}

// Whether this run may be a quiet frame: nothing the full pass reads has
// changed since it last ran. Entities added, removed, re-identified or
// retargeted by other code, and every snapshot that moves anything, take the
// full pass. The snapshot is compared, not trusted to be marked: it may be
// written in place.
bool quiet_frame(World& world, const SyncMemo* memo, const proto::WorldSnapshot& snap) {
    if (memo == nullptr || !memo->settled || memo->tick != world.last_run()) return false;
    if (world.resource_changed<WorldAssets>() || world.resource_changed<Session>()) return false;
    // One filter per query, so each skips along its own change ticks; a
    // change on any entity (the chest's target too) takes the full pass.
    auto untouched = [&world](auto filter) { return world.query<Entity>(filter).empty(); };
    if (!untouched(engine::Changed<EntityId>{}) || !untouched(engine::Changed<RenderTarget>{}) ||
        !untouched(engine::Changed<YawTarget>{}) || !untouched(engine::Changed<Moving>{}) ||
        !untouched(engine::Changed<Seated>{})) {
        return false;
    }
    // A transform new on a synced row is looked for on those rows alone: the
    // whole transform storage (every bone) is far larger, and its rows change
    // every frame. Terms rather than a With filter: rows held in step by the
    // storages are matched without a lookup.
    std::size_t rows = 0;
    for (auto [id, rt, yt, tf] :
         world.query<const EntityId&, const RenderTarget&, const YawTarget&, engine::Ref<Transform>>()) {
        if (tf.is_added()) return false;
        ++rows;
    }
    return rows == memo->rows && reads_as(snap, *memo);
}

// The quiet frame: every target already is the one the snapshot gives, so
// each rig takes the no-new-target branch of update_synced_entity.
void age_moving(World& world, float dt) {
    for (auto [moving, rt, tf, id, yt] :
         world.query<engine::Mut<Moving>, const RenderTarget&, const Transform&, const EntityId&, const YawTarget&>()) {
        Moving m = moving.get();
        m.idle_time += dt;
        const glm::vec3 left = rt.pos - tf.translation;
        m.moving = m.idle_time < STOP_GRACE || glm::dot(left, left) > STILL_FAR2;
        moving.set_if_neq(m);
    }
}

// Whether setting the value again leaves it alone (NaN never compares equal,
// so a NaN target is written, and marked, on every pass).
bool steady(glm::vec3 v) { return v == v; }
bool steady(float v) { return v == v; }

}  // namespace

void sync_entities(World& world) {
    const WorldAssets* assets = world.get_resource<WorldAssets>();
    const WorldState* state = world.get_resource<WorldState>();
    if (assets == nullptr || state == nullptr || !state->received) return;
    const proto::WorldSnapshot& snap = state->snapshot;
    const proto::MapId map_id = snap.map_id;

    auto memo = world.get_resource_mut<SyncMemo>();
    if (quiet_frame(world, memo ? &memo.get() : nullptr, snap)) {
        age_moving(world, frame_dt(world));
        memo->tick = world.current_tick();
        return;
    }

    if (!memo) {
        world.insert_resource(SyncMemo{});
        memo = world.get_resource_mut<SyncMemo>();
    }
    SyncMemo& next = *memo;
    next.start(snap);

    const Session* session = world.get_resource<Session>();
    SyncPass pass{
        world, world.commands(), {}, session != nullptr ? session->char_key() : std::string{}, frame_dt(world)};
    pass.index.reset(snap.characters.size() + snap.mobs.size() + snap.npcs.size() + snap.corpses.size() +
                     snap.houses.size());
    std::size_t rows = 0;
    for (auto [e, id, rt, yt, tf, moving, seated] :
         world.query<Entity, const EntityId&, engine::Mut<RenderTarget>, engine::Mut<YawTarget>, const Transform&,
                     const Moving*, const Seated*>()) {
        pass.index.add_existing(id, e, SyncIndex::View{rt, yt, &tf, moving, seated});
        ++rows;
    }
    // Rows that took an update of their own: when that is every row, no
    // spawn is queued and each value written stays put, the frames after
    // this one can be quiet ones.
    std::size_t updated = 0;
    bool settled = true;
    auto took = [&](glm::vec3 at, float facing) {
        ++updated;
        settled = settled && steady(at) && steady(facing);
    };

    // Existing entities only take their new targets; the spawn recipe is
    // worked out for new ones alone. Text ids are written into one id each,
    // whose string keeps its room from entry to entry.
    EntityId player{EntityId::Player{}};
    std::string& player_key = std::get<EntityId::Player>(player.value).key;
    for (const auto& [key, c] : snap.characters) {
        next.add(key, read_of(c));
        player_key.assign(key);
        const glm::vec3 at = ground_point(map_id, c.position);
        if (update_synced_entity(pass, player, at, c.facing, c.seated, c.running)) {
            took(at, c.facing);
            continue;
        }
        settled = false;
        auto [scene, clips] = assets->hero_for(c.class_, c.look.body);
        spawn_synced_entity(pass, player, at, scene, c.facing, clips, c.seated, PLAYER_SCALE, look_from(c.look),
                            std::nullopt);
    }

    for (const auto& [key, m] : snap.mobs) {
        next.add(read_of(key, m));
        const EntityId id{EntityId::Mob{key}};
        const glm::vec3 at = ground_point(map_id, m.position);
        if (update_synced_entity(pass, id, at, m.facing, std::nullopt, std::nullopt)) {
            took(at, m.facing);
            continue;
        }
        settled = false;
        const auto kind = static_cast<std::uint8_t>(m.kind);
        spawn_synced_entity(pass, id, at, mob_scene(*assets, kind), m.facing, mob_clips(*assets, kind), std::nullopt,
                            1.0f, std::nullopt, std::nullopt);
    }

    EntityId npc{EntityId::Npc{}};
    std::string& npc_key = std::get<EntityId::Npc>(npc.value).id;
    for (const auto& [key, n] : snap.npcs) {
        next.add(key, read_of(n));
        npc_key.assign(key);
        const glm::vec3 at = ground_point(map_id, n.position);
        if (update_synced_entity(pass, npc, at, n.facing, std::nullopt, std::nullopt)) {
            took(at, n.facing);
            continue;
        }
        settled = false;
        NpcDressing dressing = npc_dressing(key);
        auto [scene, clips] = assets->hero_for("Priest", dressing.look.body);
        spawn_synced_entity(pass, npc, at, scene, n.facing, clips, std::nullopt, PLAYER_SCALE, std::move(dressing.look),
                            std::move(dressing.wear));
    }

    for (const auto& [key, c] : snap.corpses) {
        next.add(read_of(key));
        EntityId id{EntityId::Corpse{key}};
        const auto seen = pass.index.see(id);
        if (seen.first && !seen.existing.is_null()) ++updated;
        if (!seen.first || !seen.existing.is_null()) continue;
        settled = false;
        const glm::vec3 at = ground_point(map_id, c.position);
        const float yaw = static_cast<float>(key & 3u) * HALF_PI;

        // A monster that has just left the snapshot close by died here: its corpse falls over.
        const bool tumble = pass.index.any_unseen_existing([&](const EntityId& other, Entity e) {
            if (!std::holds_alternative<EntityId::Mob>(other.value)) return false;
            const Transform* tf = world.get<Transform>(e);
            if (tf == nullptr) return false;
            const glm::vec3 d = tf->translation - at;
            return glm::dot(d, d) < TUMBLE_NEAR2;
        });

        auto spawned = pass.commands.spawn(
            std::move(id), RenderTarget{at}, YawTarget{yaw}, GameEntity{}, MapEntity{}, CorpseGround{at.y},
            engine::SceneRoot{assets->mob_scene_for(static_cast<std::uint8_t>(c.kind))}, engine::Visibility::Inherited,
            Transform{at, tumble ? yaw_rotation(yaw) : lying_rotation(yaw), glm::vec3(CORPSE_SCALE)});
        if (tumble) spawned.insert(CorpseTumble{0.0f});
    }

    for (const proto::HouseSnapshot& h : snap.houses) {
        next.add(read_of(h));
        EntityId id{EntityId::House{h.tx, h.ty}};
        const auto seen = pass.index.see(id);
        if (seen.first && !seen.existing.is_null()) ++updated;
        if (!seen.first || !seen.existing.is_null()) continue;
        settled = false;
        const auto [w, d] = map::house_size(h.kind, h.facing);
        const float x = static_cast<float>(h.tx) + static_cast<float>(w) / 2.0f;
        const float z = static_cast<float>(h.ty) + static_cast<float>(d) / 2.0f;
        const glm::vec3 at{x, map::ground_height_at(map_id, x, z), z};
        const float yaw = h.facing == proto::HouseFacing::East ? HALF_PI : 0.0f;
        pass.commands.spawn(std::move(id), RenderTarget{at}, YawTarget{yaw}, GameEntity{}, MapEntity{},
                            engine::SceneRoot{house_scene(*assets, h.kind)}, engine::Visibility::Inherited,
                            Transform{at, yaw_rotation(yaw), glm::vec3(1.0f)});
    }

    pass.index.each_unseen_queried([&](Entity e) { pass.commands.entity(e).despawn(); });

    next.tick = world.current_tick();
    next.rows = rows;
    next.settled = settled && updated == rows;
}

namespace {

struct FacingStill {
    Entity e;
    std::array<std::uint32_t, 5> bits{};  // the rotation's four floats, then the target yaw
};

template <class V>
bool same_bits(const V& a, const V& b) {
    return std::memcmp(&a, &b, sizeof(V)) == 0;
}

std::array<std::uint32_t, 5> facing_bits(const glm::quat& q, float yaw) {
    return {std::bit_cast<std::uint32_t>(q.w), std::bit_cast<std::uint32_t>(q.x), std::bit_cast<std::uint32_t>(q.y),
            std::bit_cast<std::uint32_t>(q.z), std::bit_cast<std::uint32_t>(yaw)};
}

// What lerp_to_target's previous run left: the entities it moved or turned,
// or that still had a step to make. Every other one stood still at its
// targets in a way no frame length changes, and stays so until its targets or
// its transform are written.
struct LerpRest {
    engine::Tick tick = 0;  // the run that recorded it; a record of any other run is stale
    std::size_t rows = 0;   // entities the last walk over all of them found
    std::vector<Entity> busy;
    // By entity index: a rotation and facing target under which the turn
    // stood still. That holds for every frame length, so while both read the
    // same the turn is not worked out again.
    std::vector<FacingStill> facing_still;
    DueList due;
};

}  // namespace

void lerp_to_target(World& world) {
    const float dt = frame_dt(world);
    const float k = 1.0f - std::exp(-12.0f * dt);
    const WorldState* state = world.get_resource<WorldState>();
    const float run_speed = state != nullptr ? state->snapshot.move_run_speed : 0.0f;
    const float walk_speed = state != nullptr ? state->snapshot.move_walk_speed : 0.0f;

    auto rest_mut = world.get_resource_mut<LerpRest>();
    // A stale record, or an easing factor outside [0, 1] (which "stands still
    // for every frame length" does not cover), takes the full pass.
    const bool easing = k >= 0.0f && k <= 1.0f;
    bool full = !rest_mut || !easing;
    if (!rest_mut) {
        world.insert_resource(LerpRest{});
        rest_mut = world.get_resource_mut<LerpRest>();
    }
    // Written in place: nothing watches this record.
    LerpRest& rest = rest_mut.bypass_change_detection();
    // With this many still busy, the due walk would visit every row anyway:
    // the change queries that add to it are skipped, and the rows it would
    // leave out stand still, which a full pass leaves as they are.
    full = full || rest.tick != world.last_run() || rest.busy.size() * 4 > rest.rows;

    std::vector<Entity> next_busy;
    next_busy.reserve(rest.busy.size());  // about as many as last frame
    auto smooth = [&](Entity e, const engine::Mut<Transform>& tf, const RenderTarget& rt, const YawTarget& yt,
                      const EntityId& id, const Moving* moving) {
        if (std::holds_alternative<EntityId::Corpse>(id.value)) return;

        glm::vec3 translation = tf.get().translation;
        const glm::vec3 delta = rt.pos - translation;
        const float d = glm::length(delta);
        const bool steps = d > 0.0001f;
        if (d > 2.5f) {
            translation = rt.pos;
        } else if (steps) {
            float v = std::holds_alternative<EntityId::Mob>(id.value) ? 1.0f
                      : (moving != nullptr && !moving->running)       ? walk_speed
                                                                      : run_speed;
            if (d > 0.5f) v = std::min((d - 0.5f) * 8.0f + v, 2.5f * v);
            const float f = std::min(v * dt / d, 1.0f);
            translation += delta * f;
        }

        if (rest.facing_still.size() <= e.index) rest.facing_still.resize(e.index + 1);
        FacingStill& facing = rest.facing_still[e.index];
        const glm::quat rotation = tf.get().rotation;
        const auto bits = facing_bits(rotation, yt.yaw);
        glm::quat turned = rotation;
        if (!easing || facing.e != e || facing.bits != bits) {
            const float current = yaw_of(rotation);
            const float step = wrap_angle(yt.yaw - current);
            if (std::isfinite(step)) turned = yaw_rotation(current + step * k);
            // Still for every frame length: no change at this k, and a turn
            // too small to change the yaw even at k = 1 (rounding is
            // monotonic, so no k in between changes it either).
            const bool still = !std::isfinite(step) || (same_bits(turned, rotation) && current + step == current);
            facing = still ? FacingStill{e, bits} : FacingStill{};
        }
        if (!same_bits(translation, tf.get().translation) || !same_bits(turned, rotation)) {
            Transform& out = *tf;
            out.translation = translation;
            out.rotation = turned;
        }
        if (steps || facing.e != e) next_busy.push_back(e);
    };

    auto q = world.query<Entity, engine::Mut<Transform>, const RenderTarget&, const YawTarget&, const EntityId&,
                         const Moving*>();
    if (full) {
        rest.rows = 0;
        for (auto [e, tf, rt, yt, id, moving] : q) {
            smooth(e, tf, rt, yt, id, moving);
            ++rest.rows;
        }
    } else {
        DueList& due = rest.due;
        due.start(world, rest.busy);
        for (Entity e : world.query<Entity>(engine::Changed<RenderTarget>{})) due.add(e);
        for (Entity e : world.query<Entity>(engine::Changed<YawTarget>{})) due.add(e);
        for (Entity e : world.query<Entity>(engine::Changed<EntityId>{})) due.add(e);
        for (Entity e : world.query<Entity>(engine::Changed<Transform>{}, engine::With<RenderTarget>{})) due.add(e);
        if (due.entities().size() * 4 > rest.rows) {
            // Many are due: one walk in storage order, which looks nothing up, is cheaper.
            rest.rows = 0;
            for (auto [e, tf, rt, yt, id, moving] : q) {
                if (due.contains(e)) smooth(e, tf, rt, yt, id, moving);
                ++rest.rows;
            }
        } else {
            for (Entity e : due.entities()) {
                if (auto items = q.get(e)) {
                    auto& [e2, tf, rt, yt, id, moving] = *items;
                    smooth(e2, tf, rt, yt, id, moving);
                }
            }
        }
    }
    rest.tick = world.current_tick();
    rest.busy = std::move(next_busy);
}

void corpse_tumble_system(World& world) {
    const float dt = frame_dt(world);
    auto& commands = world.commands();
    for (auto [e, tumble, yt, tf] : world.query<Entity, CorpseTumble&, const YawTarget&, Transform&>()) {
        tumble.t = std::min(tumble.t + dt / TUMBLE_SECS, 1.0f);
        const float rest = 1.0f - tumble.t;
        const float a = -HALF_PI * (1.0f - rest * rest * rest);
        const float cy = std::cos(yt.yaw / 2.0f), sy = std::sin(yt.yaw / 2.0f);
        const float ca = std::cos(a / 2.0f), sa = std::sin(a / 2.0f);
        tf.rotation = glm::quat(cy * ca, cy * sa, sy * ca, -sy * sa);  // (w, x, y, z)
        if (tumble.t >= 1.0f) commands.entity(e).remove<CorpseTumble>();
    }
}

void corpse_ground_system(World& world) {
    auto& commands = world.commands();
    std::vector<Entity> stack;
    for (auto [e, tf, ground] :
         world.query<Entity, engine::Mut<Transform>, const CorpseGround&>(engine::With<engine::Children>{})) {
        stack.assign(world.children_of(e).begin(), world.children_of(e).end());
        float lowest = std::numeric_limits<float>::infinity();
        bool found = false;
        while (!stack.empty()) {
            const Entity n = stack.back();
            stack.pop_back();
            const engine::GlobalTransform* gt = world.get<engine::GlobalTransform>(n);
            // The renderer keeps boxes up to date; without it (headless) the
            // box is worked out here once and kept.
            std::optional<engine::Aabb> box;
            if (const engine::Aabb* a = world.get<engine::Aabb>(n)) {
                box = *a;
            } else if (const engine::Mesh3d* m = world.get<engine::Mesh3d>(n); m != nullptr && m->mesh) {
                box = m->mesh->compute_aabb();
                if (box) commands.entity(n).insert(*box);
            }
            if (box && gt != nullptr) {
                const glm::mat4& mat = gt->compute_matrix();
                for (int i = 0; i < 8; ++i) {
                    const glm::vec3 sign{(i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f};
                    const glm::vec3 corner = box->center + sign * box->half_extents;
                    lowest = std::min(lowest, (mat * glm::vec4(corner, 1.0f)).y);
                }
                found = true;
            }
            for (Entity c : world.children_of(n)) stack.push_back(c);
        }
        if (found && std::isfinite(lowest)) {
            const float shift = ground.y - lowest;
            if (shift != 0.0f) tf->translation.y += shift;
        }
    }
}

}  // namespace entities
}  // namespace world
