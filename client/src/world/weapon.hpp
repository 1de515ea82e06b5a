// The gear of character rigs: the per-rig components, the grips that place
// held and worn models on bones, the table of armour mounts, and the systems
// that find a rig's bones, hang its equipment on them, cut each rigid worn
// copy down to the parts of its mount, bind skinned outfits and hair to the
// rig's skeleton, fit armour with tweaks and tint skin and hair.
//
// Components and resources live in `world` beside the other rig data;
// lookups, tables and systems in `world::weapon`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/glm.hpp>

#include "engine/app/string_hash.hpp"
#include "engine/asset/handle.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/entity.hpp"
#include "equipment.hpp"
#include "proto.hpp"

namespace engine {
class AssetServer;
class Mesh;
class World;
struct Scene;
}  // namespace engine

namespace spdlog {
class logger;
}

namespace world {

// ----------------------------------------------------------------- grips ---

// Where a model sits on the bone it hangs on.
struct Grip {
    glm::vec3 t{0.0f};  // translation in the bone's space
    glm::vec3 r{0.0f};  // Euler angles (radians), applied Z first, then Y, then X
    float s = 1.0f;     // uniform scale

    // Translation t, rotation Rx(r.x)·Ry(r.y)·Rz(r.z), scale (s, s, s).
    engine::Transform transform() const;
    friend bool operator==(const Grip&, const Grip&) = default;
};

// Grip tables are keyed "item", "item@bone" or "kind@bone"; lookups take
// string views so the hot path builds no strings.
using GripMap = std::unordered_map<std::string, Grip, engine::StringHash, std::equal_to<>>;

namespace weapon {
// The tuned held grips every run starts from (33 entries).
GripMap default_held_grips();
}  // namespace weapon

// Default grip of every main-hand model.
struct WeaponGrip {
    Grip grip{{0.18f, -0.01f, 0.477f}, {1.56f, -0.018f, -0.401f}, 1.25f};
    friend bool operator==(const WeaponGrip&, const WeaponGrip&) = default;
};
// Default grip of off-hand shields.
struct ShieldGrip {
    Grip grip{{0.0f, -0.1f, -0.02f}, {0.0f, -0.785f, 1.571f}, 0.9f};
    friend bool operator==(const ShieldGrip&, const ShieldGrip&) = default;
};
// Default grip of every other off-hand item.
struct DaggerGrip {
    Grip grip{{0.059f, -0.01f, 0.013f}, {1.56f, 0.018f, 1.001f}, 0.9f};
    friend bool operator==(const DaggerGrip&, const DaggerGrip&) = default;
};
// Held grips by key; a default-constructed value holds the tuned table.
struct HeldGrips {
    GripMap grips = weapon::default_held_grips();
    friend bool operator==(const HeldGrips&, const HeldGrips&) = default;
};
// Worn grip overrides by "item" or "item@bone"; empty by default.
struct WornGrips {
    GripMap grips;
    friend bool operator==(const WornGrips&, const WornGrips&) = default;
};

// ---------------------------------------------------------------- mounts ---

// Which parts of a rigid worn model a mount keeps.
enum class MountSide : std::uint8_t { Whole = 0, Left = 1, Right = 2, Unmarked = 3 };

// "Whole", "Left", "Right", "Unmarked".
std::string_view to_string(MountSide side);

// One place a rigid worn piece hangs on.
struct Mount {
    std::string_view bone;                       // rig bone name
    std::span<const std::string_view> keywords;  // name prefixes of the parts that belong here
    Grip grip;
    equipment::EquipSlot slot;
    MountSide side;
};

// ------------------------------------------------------------ components ---

// On a rig's root: the bones found by the gear walk and what is attached.
struct GearAttach {
    std::map<std::string, engine::Entity, std::less<>> anchors;  // rig bone → bone entity
    std::map<std::string, std::string, std::less<>> mounted;     // slot key → item key ("" = nothing)
    std::uint32_t tries = 0;                                     // gear walks made
    bool resolved = false;                                       // the walk has stopped; never cleared

    // The bone entity stored under `name`.
    std::optional<engine::Entity> anchor(std::string_view name) const;
    friend bool operator==(const GearAttach&, const GearAttach&) = default;
};

// A rig's appearance. A rig without one dresses as body "m".
struct Look {
    std::string body;   // "m" or "f"
    std::string hair;   // empty: none
    std::string brows;  // empty: none
    std::string beard;  // empty: none
    std::array<float, 3> skin{1.0f, 1.0f, 1.0f};
    std::array<float, 3> hair_color{1.0f, 1.0f, 1.0f};
    friend bool operator==(const Look&, const Look&) = default;
};

// The equipment of a rig without a server identity (previews, paper doll):
// slot key → item key. Its owner may rewrite it at any time.
struct PreviewEquipment {
    proto::EquipmentMap slots;
    friend bool operator==(const PreviewEquipment&, const PreviewEquipment&) = default;
};

// The held main-hand model, below the rig's "hand_r" anchor.
struct WeaponModel {
    std::string item;
    friend bool operator==(const WeaponModel&, const WeaponModel&) = default;
};

// The held off-hand model, below the rig's "hand_l" anchor.
struct OffhandModel {
    std::string item;
    bool shield = false;  // ShieldGrip rather than DaggerGrip by default
    friend bool operator==(const OffhandModel&, const OffhandModel&) = default;
};

// On a rig's root while its main-hand item is two-handed.
struct TwoHanded {};

// One rigid worn copy of an item, on the bone of mount row `mount`.
struct WornPiece {
    std::string name;  // item key
    std::uint8_t mount = 0;
    bool pruned = false;  // cut down to its mount's parts (born true on a Whole mount)
    friend bool operator==(const WornPiece&, const WornPiece&) = default;
};

// Outfit stems waiting to be spawned on the rig. Write it only through
// weapon::append_wear and weapon::take_wear, so no stem is ever lost.
struct WearSet {
    std::vector<std::string> stems;
    friend bool operator==(const WearSet&, const WearSet&) = default;
};

// An outfit waiting to be bound to its rig.
struct SkinnedPart {
    std::string stem;
    std::uint32_t tries = 0;
    friend bool operator==(const SkinnedPart&, const SkinnedPart&) = default;
};

// A bound skinned outfit; its children are the outfit's meshes.
struct WornOutfit {
    std::string stem;
    friend bool operator==(const WornOutfit&, const WornOutfit&) = default;
};

// Once-only work, marked on the entity and never removed: the rig's hair,
// brows and beard were queued; the rig's own materials were tinted; a worn
// outfit was looked at for its hair tint.
struct LookCosmeticsApplied {};
struct LookTintApplied {};
struct LookPartTintApplied {};

// ---------------------------------------------------------- armour tweaks ---

// Fits an armour outfit to the body without editing its model, about the
// piece's own centre.
struct ArmorTweak {
    float inflate = 0.0f;    // push along the untouched normals, in model units
    glm::vec3 scale{1.0f};   // per model axis
    glm::vec3 offset{0.0f};  // model-space translation, added last
    glm::vec3 rotate{0.0f};  // degrees about the model axes; Z turns first, then X, then Y

    // From the ten values in the order inflate, scale, offset, rotate.
    static ArmorTweak from_values(const std::array<float, 10>& v);
    // Field by field as floats: a NaN field equals nothing, -0 equals +0.
    friend bool operator==(const ArmorTweak&, const ArmorTweak&) = default;
};

// Tweaks by outfit stem, kept for the run only.
struct ArmorTweaks {
    std::map<std::string, ArmorTweak, std::less<>> tweaks;
};

// Meshes are shared by every instance of their file, so the tweak bookkeeping
// is keyed by the mesh itself. Held weakly: the key of a freed mesh never
// passes for a new mesh at the same address.
template <class V>
using ByMesh = std::map<std::weak_ptr<const engine::Mesh>, V, std::owner_less<>>;

struct MeshVertices {
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> normals;
    friend bool operator==(const MeshVertices&, const MeshVertices&) = default;
};
// The vertex data each tweaked mesh held when the tweaks first read it.
struct ArmorOriginals {
    ByMesh<MeshVertices> meshes;
};
// The tweak last written into each mesh.
struct ArmorApplied {
    ByMesh<ArmorTweak> meshes;
};

namespace weapon {

// ---------------------------------------------------------------- tables ---

// The bones the gear system knows.
inline constexpr std::array<std::string_view, 15> RIG_BONES = {
    "hand_r", "hand_l", "fore_r",      "fore_l",      "arm_r", "arm_l",       "foot_r", "foot_l",
    "shin_r", "shin_l", "leg_r_pivot", "leg_l_pivot", "neck",  "spine_pivot", "hips",
};

// The 16 mount rows; WornPiece::mount indexes them, so the order matters.
extern const std::array<Mount, 16> MOUNTS;

// The mount row on which a slot-wide worn override is tuned; none for the
// slots without mounts.
std::optional<std::size_t> slot_primary_mount(equipment::EquipSlot slot);

// The primary mount's grip of a slot.
std::optional<Grip> mount_default_grip(equipment::EquipSlot slot);

// --------------------------------------------------------------- lookups ---

// The grip of a held model of `item` meant for `bone` ("hand_r" or "hand_l"),
// hanging on the entity named `parent` when known; `fallback` when no key matches.
Grip held_grip_on(const HeldGrips& grips, std::string_view item, std::string_view bone,
                  std::optional<std::string_view> parent, const Grip& fallback);
// held_grip_on without a parent.
Grip held_grip(const HeldGrips& grips, std::string_view item, std::string_view bone, const Grip& fallback);

// The grip of a rigid worn piece of `piece` on `mount`; a bare-key override,
// tuned on the slot's primary mount, is carried over to the other mounts.
Grip worn_grip_on(const WornGrips& grips, std::string_view piece, const Mount& mount,
                  std::optional<std::string_view> parent);

// "armor/{material}_{slot}_{body}" for an item that is worn as a skinned
// outfit; none for rigid and unknown items.
std::optional<std::string> armor_stem(std::string_view item, std::string_view body);
// The slot word of an "armor/" stem ("chest" of armor/leather_chest_m).
std::optional<std::string_view> armor_stem_slot(std::string_view stem);

// The rig bone of a "mixamorig:" joint name.
std::optional<std::string_view> bone_alias(std::string_view name);

// The tweak that stands for none.
inline constexpr ArmorTweak IDENTITY_TWEAK{};

// Scene 0 of "models/items/{model in lower case}.glb"; a null handle without
// an asset server.
engine::Handle<engine::Scene> load_item(engine::AssetServer* server, std::string_view model);

// Whether `node` lies anywhere below `root`; an entity is not its own descendant.
bool is_descendant(const engine::World& world, engine::Entity root, engine::Entity node);

// Every entity below `root` (never root itself), depth first, a node before
// its descendants and the last sibling first. With `leave_out`, the entities
// in `parts` are left out together with everything below them.
std::vector<engine::Entity> collect_descendants(const engine::World& world, engine::Entity root, bool leave_out,
                                                const std::unordered_set<engine::Entity>& parts);
// Every entity below `root`, nothing left out.
std::vector<engine::Entity> collect_descendants(const engine::World& world, engine::Entity root);

// Whether a name from the server may become part of an asset path: letters,
// digits, "_" and "-" only, and not empty.
bool is_plain_stem(std::string_view name);

// Whether `name` holds "_" + c followed by its end or by a byte that is not
// an ASCII letter ("arm_l", "boot_l.001"; not "strap_left").
bool marked(std::string_view name, char c);
// Whether a part named `name` stays on a mount of `side`; `b` says it is
// kept anyway unless marked for the other side.
bool keeps(MountSide side, std::string_view name, bool b);

// -------------------------------------------------------------- WearSet ---

// Appends stems to the rig's WearSet, creating it if absent. A creation is
// deferred and merges with any set that exists when it applies.
void append_wear(engine::World& world, engine::Entity rig, std::vector<std::string> stems);
// Takes every stem out of `set` (the holder's WearSet) and queues the set's
// removal, which happens only if it is still empty by then.
std::vector<std::string> take_wear(engine::World& world, engine::Entity holder, WearSet& set);

// The gear systems' logger, "client::world::weapon", writing to the default
// logger's sinks.
spdlog::logger& log();

// --------------------------------------------------------------- systems ---
// The world plugin runs the eight as one chain in this order.

// Re-grips held and worn models, walks unresolved rigs for their bones, and
// attaches what each rig's changed slots now hold.
void weapon_attach_system(engine::World& world);
// Queues "hair/{}" for the hair, brows and beard of each resolved rig, once.
void look_cosmetics_system(engine::World& world);
// Spawns one hidden outfit per queued stem below its rig.
void wear_spawn_system(engine::World& world);
// Binds each instantiated outfit's skinned meshes to its rig's nodes by name,
// keeps only the meshes and shows it.
void skinned_attach_system(engine::World& world);
// Cuts each fresh rigid worn copy down to the parts of its mount.
void worn_prune_system(engine::World& world);
// Rewrites the vertices of worn armour meshes from their originals whenever
// the wanted tweak differs from the one they carry.
void armor_tweak_system(engine::World& world);
// Recolours a rig's skin and hair materials from its look, once.
void look_tint_system(engine::World& world);
// Recolours every mesh of a worn hair outfit with its wearer's hair colour, once.
void look_part_tint_system(engine::World& world);

}  // namespace weapon
}  // namespace world
