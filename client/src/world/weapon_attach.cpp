// weapon_attach_system: grips, the gear walk and the dressing of changed slots.
#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "engine/asset/asset_server.hpp"
#include "engine/asset/scene.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/ecs/world.hpp"
#include "items.hpp"
#include "state.hpp"
#include "world/mod.hpp"
#include "world/weapon.hpp"

namespace world::weapon {

using engine::Entity;
using engine::Transform;
using engine::World;
using equipment::EquipSlot;

namespace {

// The walk stops once it found every bone, after enough walks with most of
// them, or for good after this many.
constexpr std::size_t ALL_BONES = RIG_BONES.size();
// With 9 to 14 bones found the walk ends at try 61; with fewer than 9 it goes on until the count
// passes WALK_LIMIT, which is try 241.
constexpr std::size_t MOST_BONES = 9;
constexpr std::uint32_t WALKS_FOR_MOST = 61;
constexpr std::uint32_t WALK_LIMIT = 240;

// Nodes of these names inside the rig's own model are hidden by the walk.
constexpr std::string_view SHIELD_NODES[] = {"shield", "shield_rim", "shield_boss"};

struct ArmourSlot {
    std::string_view key;   // slot key
    std::string_view word;  // its stems' slot word
    EquipSlot slot;
};
// The key is looked up in the equipment and in GearAttach::mounted, the word is compared with
// armor_stem_slot and the enum with Mount::slot. The three entries of a row must therefore name
// the same slot, or old pieces stay on when the item changes.
constexpr ArmourSlot ARMOUR_SLOTS[] = {
    {"Head", "head", EquipSlot::Head},       {"Chest", "chest", EquipSlot::Chest}, {"Back", "back", EquipSlot::Back},
    {"Legs", "legs", EquipSlot::Legs},       {"Feet", "feet", EquipSlot::Feet},    {"Hands", "hands", EquipSlot::Hands},
    {"Wrists", "wrists", EquipSlot::Wrists},
};
constexpr std::string_view MAIN_HAND = "MainHand";
constexpr std::string_view OFF_HAND = "OffHand";

// The grips of one frame; absent resources count as their defaults.
struct Grips {
    // These refer to the world's resources or to the statics of resource_or_default. They are
    // gathered anew on each run and must not be kept past it.
    const HeldGrips& held;
    const WornGrips& worn;
    const Grip& weapon;
    const Grip& shield;
    const Grip& dagger;
};

template <class T>
const T& resource_or_default(const World& world) {
    if (const T* r = world.get_resource<T>()) return *r;
    // One static per resource type, so the returned reference outlives the call. For HeldGrips the
    // default is the tuned table, not an empty one.
    static const T fallback{};
    return fallback;
}

Grips grips_of(const World& world) {
    return Grips{resource_or_default<HeldGrips>(world), resource_or_default<WornGrips>(world),
                 resource_or_default<WeaponGrip>(world).grip, resource_or_default<ShieldGrip>(world).grip,
                 resource_or_default<DaggerGrip>(world).grip};
}

bool grips_changed(const World& world) {
    return world.resource_changed<HeldGrips>() || world.resource_changed<WornGrips>() ||
           world.resource_changed<WeaponGrip>() || world.resource_changed<ShieldGrip>() ||
           world.resource_changed<DaggerGrip>();
}

std::optional<std::string_view> name_of(const World& world, Entity e) {
    if (const engine::Name* n = world.get<engine::Name>(e)) return std::string_view(n->value);
    return std::nullopt;
}

// Gives nothing both for an entity without a parent and for a parent without a Name. The view
// points into the parent's Name component, so use it before that can change.
std::optional<std::string_view> parent_name(const World& world, Entity e) {
    const Entity parent = world.parent_of(e);
    if (parent.is_null()) return std::nullopt;
    return name_of(world, parent);
}

// --------------------------------------------------------------- step A ---

// Puts every matching held and worn model on its grip; with a change filter
// only the models someone else moved (or that are new) since the last run.
template <class... Filters>
void regrip(World& world, const Grips& g, Filters... filters) {
    // The lookup takes the same item, bone, parent name and fallback as Dresser::dress does when
    // it spawns the model, so a fresh model already has the transform computed here. set_if_neq
    // leaves an equal transform unmarked; marking it regardless would report a change for every
    // model visited.
    for (auto [e, model, tf] : world.query<Entity, const WeaponModel&, engine::Mut<Transform>>(filters...)) {
        tf.set_if_neq(held_grip_on(g.held, model.item, "hand_r", parent_name(world, e), g.weapon).transform());
    }
    for (auto [e, model, tf] : world.query<Entity, const OffhandModel&, engine::Mut<Transform>>(filters...)) {
        const Grip& fallback = model.shield ? g.shield : g.dagger;
        tf.set_if_neq(held_grip_on(g.held, model.item, "hand_l", parent_name(world, e), fallback).transform());
    }
    for (auto [e, piece, tf] : world.query<Entity, const WornPiece&, engine::Mut<Transform>>(filters...)) {
        // The mount index is plain data on the component, so it is checked before it indexes the
        // table.
        if (piece.mount >= MOUNTS.size()) continue;
        tf.set_if_neq(worn_grip_on(g.worn, piece.name, MOUNTS[piece.mount], parent_name(world, e)).transform());
    }
}

// ---------------------------------------------------------- the gear walk ---

std::optional<std::string_view> rig_bone(std::string_view name) {
    // A rig's own bone names are tried before the "mixamorig:" aliases. Either way the result is
    // the name under which the anchor is stored, which is what the mount rows and the hand lookups
    // ask for.
    for (std::string_view bone : RIG_BONES)
        if (bone == name) return bone;
    return bone_alias(name);
}

std::string quoted_list(const GearAttach& gear) {
    std::string out = "[";
    for (const auto& [bone, e] : gear.anchors) {
        (void)e;
        if (out.size() > 1) out += ", ";
        out += '"';
        out += bone;
        out += '"';
    }
    out += ']';
    return out;
}

// One walk of a rig that has children; true when the walk stopped now.
bool walk(World& world, Entity rig, GearAttach& gear) {
    const auto top = world.children_of(rig);
    auto& commands = world.commands();
    // The rig itself is not examined, only what lies below it. Anchors from earlier walks stay in
    // the map, so bones that appear over several frames add up.
    std::vector<Entity> stack(top.begin(), top.end());
    while (!stack.empty()) {
        const Entity e = stack.back();
        stack.pop_back();
        for (Entity c : world.children_of(e)) stack.push_back(c);
        const std::optional<std::string_view> name = name_of(world, e);
        if (!name) continue;
        if (const auto bone = rig_bone(*name)) {
            // If two nodes resolve to the same bone, the one visited later wins. Children are
            // taken from the back of the stack, so among siblings that is the earlier one.
            gear.anchors.insert_or_assign(std::string(*bone), e);
        } else if (std::find(std::begin(SHIELD_NODES), std::end(SHIELD_NODES), *name) != std::end(SHIELD_NODES)) {
            commands.entity(e).insert(engine::Visibility::Hidden);
        }
    }
    ++gear.tries;
    const std::size_t found = gear.anchors.size();
    // Goes on only while bones are missing, the limit is not passed and the early stop does not
    // apply. For example, 10 of 15 bones at try 60 means another walk, and at try 61 the rig is
    // resolved with those 10.
    if (found < ALL_BONES && gear.tries <= WALK_LIMIT && !(found >= MOST_BONES && gear.tries >= WALKS_FOR_MOST))
        return false;
    gear.resolved = true;
    log().info("gear_walk: anchors={} tries={}", quoted_list(gear), gear.tries);
    return true;
}

// ------------------------------------------------------------- dressing ---

// What hangs below one rig, found in one pass when a slot changed.
struct Below {
    // Held models and rigid pieces are looked for at any depth, as they hang on bones, while
    // outfits are looked for only among the rig's direct children. The stems are views into the
    // SkinnedPart or WornOutfit components and hold only while those stay in place.
    std::vector<Entity> weapons;
    std::vector<Entity> offhands;
    std::vector<std::pair<Entity, EquipSlot>> pieces;
    std::vector<std::pair<Entity, std::string_view>> outfits;  // direct children, by stem
};

Below models_below(const World& world, Entity rig) {
    Below out;
    for (Entity c : world.children_of(rig)) {
        // An outfit counts whether it still waits to be bound or is already worn, so a slot change
        // in between removes it too.
        if (const SkinnedPart* s = world.get<SkinnedPart>(c))
            out.outfits.emplace_back(c, s->stem);
        else if (const WornOutfit* o = world.get<WornOutfit>(c))
            out.outfits.emplace_back(c, o->stem);
    }
    const auto top = world.children_of(rig);
    std::vector<Entity> stack(top.begin(), top.end());
    while (!stack.empty()) {
        const Entity e = stack.back();
        stack.pop_back();
        if (world.has<WeaponModel>(e)) out.weapons.push_back(e);
        if (world.has<OffhandModel>(e)) out.offhands.push_back(e);
        if (const WornPiece* p = world.get<WornPiece>(e); p != nullptr && p->mount < MOUNTS.size())
            out.pieces.emplace_back(e, MOUNTS[p->mount].slot);
        for (Entity c : world.children_of(e)) stack.push_back(c);
    }
    return out;
}

// The equipment a rig shows: its preview's, else its player's in the snapshot.
// The player's entry is looked for first at `hint`, its place in the last
// snapshot (players keep their places while no one comes or goes), which is
// then updated.
const proto::EquipmentMap* equipment_of(const World& world, Entity rig, std::size_t& hint) {
    // A preview's equipment wins even if the rig also has a player identity. The result points
    // into the component or the snapshot and is not a copy; null means the rig has no source of
    // equipment.
    if (const PreviewEquipment* p = world.get<PreviewEquipment>(rig)) return &p->slots;
    const EntityId* id = world.get<EntityId>(rig);
    const auto* player = id != nullptr ? std::get_if<EntityId::Player>(&id->value) : nullptr;
    const WorldState* state = world.get_resource<WorldState>();
    if (player == nullptr || state == nullptr) return nullptr;
    const auto& characters = state->snapshot.characters;
    // The hint is only a guess: the key at that place must match before the entry is used. A stale
    // or too large hint merely leads to the search below, and a failed search leaves it as it was.
    if (hint < characters.size()) {
        const auto at = characters.begin() + static_cast<std::ptrdiff_t>(hint);
        if (at->first == player->key) return &at->second.equipment;
    }
    const auto found = characters.find(player->key);
    if (found == characters.end()) return nullptr;
    hint = static_cast<std::size_t>(found - characters.begin());
    return &found->second.equipment;
}

// Whether a resolved rig's equipment may differ from what it has on.
bool needs_dressing(const World& world, Entity rig, const engine::Mut<GearAttach>& gear, bool world_changed) {
    // Gear that has just been added has not been compared yet, whatever its source says.
    if (gear.is_added()) return true;
    // A preview is judged by its own change flag alone, so snapshot updates do not cause compares
    // for it.
    if (const auto preview = world.get_ref<PreviewEquipment>(rig)) return preview.is_changed();
    const EntityId* id = world.get<EntityId>(rig);
    if (id != nullptr && std::holds_alternative<EntityId::Player>(id->value)) return world_changed;
    // No source at all: only what is still mounted can be wrong.
    for (const auto& [slot, item] : gear.get().mounted)
        if (!item.empty()) return true;
    return false;
}

struct Dresser {
    World& world;
    engine::Commands& commands;
    engine::AssetServer* server;
    const Grips& grips;

    void spawn_model(Entity anchor, const std::string& item, const Transform& at, auto marker) {
        // Anchors are kept from the walk, which is not repeated once the rig is resolved, so a
        // bone may have been despawned since. Nothing is spawned in that case.
        if (!world.alive(anchor)) return;
        commands.spawn(std::move(marker), engine::SceneRoot{load_item(server, item)}, at).set_parent(anchor);
    }

    // Attaches what changed between the equipment and the rig's `mounted`.
    void dress(Entity rig, engine::Mut<GearAttach>& gear_ref, const proto::EquipmentMap* equipment) {
        // A missing equipment map, an absent slot and a name without an item definition all give
        // null, whose key is "". That equals a slot with nothing mounted, so an empty slot is not
        // a change.
        const auto wanted_def = [&](std::string_view slot) -> const items::ItemDef* {
            if (equipment == nullptr) return nullptr;
            const auto it = equipment->find(std::string(slot));
            return it == equipment->end() ? nullptr : items::item_by_name(it->second);
        };
        const auto attached = [&](std::string_view slot) -> std::string_view {
            const auto& mounted = gear_ref.get().mounted;
            const auto it = mounted.find(slot);
            return it == mounted.end() ? std::string_view{} : std::string_view(it->second);
        };
        const auto key_of = [](const items::ItemDef* def) {
            return def != nullptr ? std::string_view(def->key) : std::string_view{};
        };
        const auto changed = [&](std::string_view slot) { return key_of(wanted_def(slot)) != attached(slot); };
        // The compare reads through get() and returns before get_mut(), so a rig whose slots
        // already match does not have its GearAttach marked as changed.
        if (!changed(MAIN_HAND) && !changed(OFF_HAND) &&
            std::none_of(std::begin(ARMOUR_SLOTS), std::end(ARMOUR_SLOTS),
                         [&](const ArmourSlot& a) { return changed(a.key); }))
            return;
        GearAttach& gear = gear_ref.get_mut();

        std::optional<Below> below;
        // The pass below the rig runs on first use and serves every slot after it. This holds
        // because spawns and despawns are only queued: the list keeps describing the old models,
        // and a new model cannot be taken for an old one and despawned.
        const auto models = [&]() -> Below& {
            if (!below) below = models_below(world, rig);
            return *below;
        };

        if (const items::ItemDef* def = wanted_def(MAIN_HAND); key_of(def) != attached(MAIN_HAND)) {
            // Recorded before the anchor is looked up, so an item whose hand bone was not found
            // counts as mounted and is not tried again while the slot keeps it.
            gear.mounted.insert_or_assign(std::string(MAIN_HAND), std::string(key_of(def)));
            // Follows the item alone, so the marker is set even when there is no hand bone to hang
            // the model on, and an emptied slot clears it.
            if (def != nullptr && def->two_handed)
                commands.entity(rig).insert(TwoHanded{});
            else
                commands.entity(rig).remove<TwoHanded>();
            for (Entity e : models().weapons) commands.entity(e).despawn();
            if (const auto hand = gear.anchor("hand_r"); def != nullptr && hand) {
                const Grip g = held_grip_on(grips.held, def->key, "hand_r", name_of(world, *hand), grips.weapon);
                spawn_model(*hand, def->key, g.transform(), WeaponModel{def->key});
            }
        }

        if (const items::ItemDef* def = wanted_def(OFF_HAND); key_of(def) != attached(OFF_HAND)) {
            gear.mounted.insert_or_assign(std::string(OFF_HAND), std::string(key_of(def)));
            for (Entity e : models().offhands) commands.entity(e).despawn();
            if (const auto hand = gear.anchor("hand_l"); def != nullptr && hand) {
                // The flag is stored on the model too, so that regrip later picks the same
                // fallback grip without looking up the item.
                const bool shield = def->hand_kind == items::HandKind::Shield;
                const Grip g = held_grip_on(grips.held, def->key, "hand_l", name_of(world, *hand),
                                            shield ? grips.shield : grips.dagger);
                spawn_model(*hand, def->key, g.transform(), OffhandModel{def->key, shield});
            }
        }

        std::vector<std::string> stems;
        for (const ArmourSlot& slot : ARMOUR_SLOTS) {
            const items::ItemDef* def = wanted_def(slot.key);
            if (key_of(def) == attached(slot.key)) continue;
            gear.mounted.insert_or_assign(std::string(slot.key), std::string(key_of(def)));
            // The item that leaves may have been rigid pieces or a skinned outfit, so both kinds
            // are cleared. Pieces match by their mount's slot and outfits by the slot word in
            // their stem; a stem without such a word, for which armor_stem_slot gives nothing,
            // never matches.
            for (const auto& [e, piece_slot] : models().pieces)
                if (piece_slot == slot.slot) commands.entity(e).despawn();
            for (const auto& [e, stem] : models().outfits)
                if (armor_stem_slot(stem) == slot.word) commands.entity(e).despawn();
            if (def == nullptr) continue;

            const Look* look = world.get<Look>(rig);
            // Any body other than "f", or no Look at all, dresses as "m".
            const std::string_view body = look != nullptr && look->body == "f" ? "f" : "m";
            // A skinned item needs no anchor here: its stem goes to the WearSet, and the item is
            // not hung on mounts as well.
            if (auto stem = armor_stem(def->key, body)) {
                stems.push_back(std::move(*stem));
                continue;
            }
            // A rigid item gets one copy of its whole model for each mount row of its slot. A row
            // whose bone is missing is skipped and the others are still hung. The row number goes
            // into the WornPiece, from which regrip and models_below find the mount again.
            for (std::size_t row = 0; row < MOUNTS.size(); ++row) {
                const Mount& mount = MOUNTS[row];
                if (mount.slot != slot.slot) continue;
                const auto bone = gear.anchor(mount.bone);
                if (!bone) {
                    log().info("gear_mount: no anchor '{}' for {} ({})", mount.bone, def->key, slot.key);
                    continue;
                }
                const Grip g = worn_grip_on(grips.worn, def->key, mount, name_of(world, *bone));
                spawn_model(*bone, def->key, g.transform(),
                            WornPiece{def->key, static_cast<std::uint8_t>(row), mount.side == MountSide::Whole});
            }
        }
        // Stems of all changed slots go in together; with none, append_wear returns without
        // touching the rig.
        append_wear(world, rig, std::move(stems));
    }
};

// The equipment each rig's slots matched when this system last compared or
// dressed them, by entity index. While a rig's GearAttach is written by no
// one else and its equipment reads the same, its slots still match and the
// slot by slot compare is skipped.
struct DressedRigs {
    struct Entry {
        // Entries are found by index alone, so the whole entity is kept to tell whether a record
        // belongs to the rig now at that index.
        Entity rig = Entity::null();  // null: nothing recorded
        proto::EquipmentMap equipment;
        std::size_t place = 0;  // the player's place in the snapshot, a hint
    };
    std::vector<Entry> by_index;

    Entry& of(Entity rig) {
        // Growing the vector moves the entries, so a reference from an earlier call must not be
        // used after this one.
        if (by_index.size() <= rig.index) by_index.resize(static_cast<std::size_t>(rig.index) + 1);
        return by_index[rig.index];
    }
};

}  // namespace

// Places existing models first, then visits each rig. An unresolved rig is walked for bones and
// dressed in the same run in which its walk stops; a resolved one is dressed only if
// needs_dressing says its source may have changed and the record in DressedRigs does not already
// match.
void weapon_attach_system(World& world) {
    const Grips grips = grips_of(world);
    // A changed grip table can affect any model, so all are placed again; otherwise only those
    // whose Transform changed are visited.
    if (grips_changed(world))
        regrip(world, grips);
    else
        regrip(world, grips, engine::Changed<Transform>{});

    auto server = world.get_resource_mut<engine::AssetServer>();
    // Loading a model is not meant to count as a change of the asset server, so change detection
    // is bypassed. Without a server the models are still spawned, with a null scene handle.
    Dresser dresser{world, world.commands(), server ? &server.bypass_change_detection() : nullptr, grips};
    const bool world_changed = world.resource_changed<WorldState>();
    // Not a change anyone watches: written in place.
    DressedRigs& dressed = world.init_resource<DressedRigs>();
    for (auto [rig, gear] : world.query<Entity, engine::Mut<GearAttach>>()) {
        if (!gear.get().resolved) {
            // A rig without children is not walked and uses up no try, so the limits count from
            // when its model has appeared. The short circuit also keeps get_mut() from marking
            // such a rig.
            if (world.children_of(rig).empty() || !walk(world, rig, gear.get_mut())) continue;
        } else if (!needs_dressing(world, rig, gear, world_changed)) {
            continue;
        }
        DressedRigs::Entry& last = dressed.of(rig);
        const proto::EquipmentMap* equipment = equipment_of(world, rig, last.place);
        // This system's own writes of the gear do not count as changes here;
        // after each of them the slots match what is recorded next.
        if (equipment != nullptr && !gear.is_changed() && last.rig == rig && last.equipment == *equipment) continue;
        dresser.dress(rig, gear, equipment);
        if (equipment == nullptr) {
            // Forgetting the rig forces a slot by slot compare when equipment comes back, even if
            // it equals the last map recorded, because the slots have been emptied since.
            last.rig = Entity::null();
        } else {
            last.rig = rig;
            last.equipment = *equipment;
        }
    }
}

}  // namespace world::weapon
