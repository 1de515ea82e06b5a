// The gear model's tables and pure lookups: grips, mounts, armour stems and
// joint aliases. It needs nothing but the shared item table, so the art
// generator's copies of these tables can be checked against it on its own.
#include <initializer_list>
#include <string>
#include <utility>

#include <glm/gtc/quaternion.hpp>

#include "items.hpp"
#include "world/weapon.hpp"

namespace world {

using equipment::EquipSlot;

// Resolves where gear sits on a rig, working from names and constant tables. Held items and worn
// pieces are looked up in a GripMap by keys such as "Sword_04@hand_r", from the most specific key
// to the least, ending in the caller's fallback or in the grip of a MOUNTS row. The chosen Grip
// becomes an engine transform through transform(). The stem and alias functions work on names
// alone and touch no grips. Nothing here changes shared state, but the order of the MOUNTS rows
// matters, because slot_primary_mount refers to them by index.
engine::Transform Grip::transform() const {
    engine::Transform out;
    out.translation = t;
    // The angles are radians. In this product the z turn acts on the model first, then y, then x,
    // so swapping factors would tilt every table row that has more than one non-zero angle.
    out.rotation = glm::angleAxis(r.x, glm::vec3(1.0f, 0.0f, 0.0f)) * glm::angleAxis(r.y, glm::vec3(0.0f, 1.0f, 0.0f)) *
                   glm::angleAxis(r.z, glm::vec3(0.0f, 0.0f, 1.0f));
    out.scale = glm::vec3(s);
    return out;
}

std::string_view to_string(MountSide side) {
    switch (side) {
        case MountSide::Whole:
            return "Whole";
        case MountSide::Left:
            return "Left";
        case MountSide::Right:
            return "Right";
        case MountSide::Unmarked:
            return "Unmarked";
    }
    // Reached only when side holds a value outside the four enumerators; it keeps the function
    // from running off its end.
    return "";
}

namespace weapon {

namespace {

// These are lower-case prefixes, matched case-sensitively against node names, so "pauld" also
// catches "pauldron_l". The Mount rows refer to these arrays, which therefore have to live as long
// as the table.
constexpr std::string_view ARM_WORDS[] = {"pauld", "sleeve", "couter"};
constexpr std::string_view THIGH_WORDS[] = {"cuisse", "poleyn", "knee", "trouser", "pants", "leggings"};
constexpr std::string_view SHIN_WORDS[] = {"greave"};

constexpr float PI_F32 = 3.1415927f;

// A grip from the seven numbers of a table row.
Grip grip(float tx, float ty, float tz, float rx, float ry, float rz, float s) {
    return Grip{glm::vec3(tx, ty, tz), glm::vec3(rx, ry, rz), s};
}

// "{}@{}" into a reused buffer.
std::string_view joined(std::string& buf, std::string_view a, std::string_view b) {
    // The returned view points into buf, so the next call with the same buffer invalidates it: use
    // each key before building another. Neither a nor b may point into buf, which is overwritten
    // first.
    buf.assign(a);
    buf += '@';
    buf += b;
    return buf;
}

const Grip* find(const GripMap& map, std::string_view key) {
    // The pointer refers to the map's own entry and holds only while that entry exists; callers
    // here copy the Grip out at once.
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

std::optional<std::string_view> hand_kind_name(const items::ItemDef* def) {
    // An unknown item and an item without a hand kind both give nullopt, which makes held_grip_on
    // skip its per-kind keys. The names returned below must match the key spelling in the grip
    // tables, as in "Staff@hand_r".
    if (def == nullptr || !def->hand_kind) return std::nullopt;
    switch (*def->hand_kind) {
        case items::HandKind::Sword:
            return "Sword";
        case items::HandKind::Dagger:
            return "Dagger";
        case items::HandKind::Shield:
            return "Shield";
        case items::HandKind::Staff:
            return "Staff";
    }
    return std::nullopt;
}

// The bone name with every "_l" and every "_r" read as "_*", so that the two
// sides of a limb compare equal.
std::string sideless(std::string_view bone) {
    std::string out(bone);
    // Writing the bound as i + 1 < size keeps an empty name from wrapping below zero.
    // "leg_l_pivot" and "leg_r_pivot" both become "leg_*_pivot", while "shin_r" becomes "shin_*"
    // and stays distinct from them.
    for (std::size_t i = 0; i + 1 < out.size(); ++i)
        if (out[i] == '_' && (out[i + 1] == 'l' || out[i + 1] == 'r')) out[i + 1] = '*';
    return out;
}

bool same_row(const Mount& a, const Mount& b) {
    // Keywords are left out of the comparison, and the grip must match exactly, so a row with one
    // adjusted number counts as a different row.
    return a.bone == b.bone && a.slot == b.slot && a.side == b.side && a.grip == b.grip;
}

// m + (o − p), with the x shift mirrored on request; s scales by o/p.
Grip reexpress(const Grip& m, const Grip& o, const Grip& p, bool mirrored) {
    // Carries a tuning made on mount p over to mount m. If a boot moves foot_l's x from 0.103 to
    // 0.113, the shift is 0.01; mirrored, it takes foot_r from -0.103 to -0.113.
    glm::vec3 dt = o.t - p.t;
    if (mirrored) dt.x = -dt.x;
    // Rotation differences are added per angle and are not mirrored. p.s is a divisor and must not
    // be zero; with m.s and p.s both 0.85, an o.s of 1.7 gives 1.7.
    return Grip{m.t + dt, m.r + (o.r - p.r), m.s * o.s / p.s};
}

}  // namespace

// ---------------------------------------------------------------- tables ---

GripMap default_held_grips() {
    GripMap m;
    const auto put = [&m](std::initializer_list<std::string_view> keys, const Grip& g) {
        // emplace keeps an existing entry, so if a key were listed twice the first row would win
        // and the later one would be ignored without notice.
        for (std::string_view k : keys) m.emplace(std::string(k), g);
    };
    put({"Sword_04@hand_r", "Sword_08@hand_r", "Sword_12@hand_r", "Sword_16@hand_r", "Sword_20@hand_r"},
        grip(-0.03f, 0.21f, 0.417f, 1.41f, 1.682f, -0.151f, 1.0f));
    put({"Shield_04@hand_l", "Shield_08@hand_l", "Shield_12@hand_l", "Shield_16@hand_l", "Shield_20@hand_l"},
        grip(-0.05f, 0.04f, -0.02f, 0.0f, -1.985f, 1.571f, 0.9f));
    put({"Dagger_04@hand_r", "Dagger_08@hand_r", "Dagger_12@hand_r", "Dagger_16@hand_r", "Dagger_20@hand_r"},
        grip(-0.02f, 0.14f, 0.217f, 1.66f, 1.582f, -0.401f, 1.0f));
    put({"Axe_01@hand_r"}, grip(-0.006f, 0.18f, 0.26f, -1.95f, -0.07f, -3.071f, 0.85f));
    put({"Pickaxe_01@hand_r"}, grip(0.013f, 0.15f, 0.281f, -4.926f, 0.27f, -0.134f, 0.85f));
    put({"Sword_Wood_01@hand_r", "Sword_Iron_01@hand_r", "Sword_Steel_01@hand_r", "Dagger_Wood_01@hand_r",
         "Dagger_Iron_01@hand_r", "Dagger_Steel_01@hand_r"},
        grip(0.18f, -0.01f, 0.477f, 1.559f, -0.401f, -0.772f, 1.25f));
    put({"Dagger_Wood_01@hand_l", "Dagger_Iron_01@hand_l", "Dagger_Steel_01@hand_l"},
        grip(0.059f, -0.01f, 0.013f, 1.551f, 1.001f, -0.787f, 0.9f));
    put({"Staff@hand_r"}, grip(0.0f, 0.0f, 0.0f, 0.272f, -0.377f, -0.862f, 1.0f));
    // Keys with a "mixamorig:" joint match when the caller passes that joint as the parent. Being
    // per kind, they cover every item of the kind that has no row of its own for the joint.
    put({"Staff@mixamorig:RightHand", "Staff@mixamorig:LeftHand"}, grip(0.0f, 0.05f, 0.0f, 1.571f, 0.0f, 0.0f, 1.0f));
    put({"Sword@mixamorig:RightHand", "Sword@mixamorig:LeftHand"}, grip(0.0f, 0.46f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f));
    put({"Dagger@mixamorig:RightHand", "Dagger@mixamorig:LeftHand"}, grip(0.0f, 0.3f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f));
    return m;
}

// Row positions are part of the contract: slot_primary_mount returns them and WornPiece::mount
// stores one, so inserting or moving a row means updating those indices. Empty keywords mean the
// row claims no names for itself. grip() is not constexpr, so static initializers in other files
// must not count on the rows being filled yet.
const std::array<Mount, 16> MOUNTS = {{
    {"neck", {}, grip(0.0f, 0.147f, 0.02f, -0.294f, 0.0f, 0.0f, 0.45f), EquipSlot::Head, MountSide::Whole},
    {"spine_pivot", {}, grip(0.0f, -0.121f, -0.014f, 0.226f, 0.0f, 0.0f, 0.9f), EquipSlot::Chest, MountSide::Unmarked},
    {"arm_l", ARM_WORDS, grip(-0.044f, 0.302f, 0.025f, 0.03f, 0.0f, 1.571f, 0.85f), EquipSlot::Chest, MountSide::Left},
    {"arm_r", ARM_WORDS, grip(0.044f, 0.302f, 0.025f, 0.03f, 0.0f, -1.571f, 0.85f), EquipSlot::Chest, MountSide::Right},
    {"spine_pivot", {}, grip(0.0f, -0.127f, 0.148f, 0.226f, 0.0f, 0.0f, 0.9f), EquipSlot::Back, MountSide::Whole},
    {"leg_l_pivot", THIGH_WORDS, grip(0.14f, 0.211f, -0.026f, PI_F32, 0.0f, 0.0f, 0.85f), EquipSlot::Legs,
     MountSide::Left},
    {"leg_r_pivot", THIGH_WORDS, grip(-0.14f, 0.211f, -0.026f, PI_F32, 0.0f, 0.0f, 0.85f), EquipSlot::Legs,
     MountSide::Right},
    {"shin_l", SHIN_WORDS, grip(0.12f, 0.139f, -0.042f, 3.029f, 0.0f, 0.0f, 0.85f), EquipSlot::Legs, MountSide::Left},
    {"shin_r", SHIN_WORDS, grip(-0.12f, 0.139f, -0.042f, 3.029f, 0.0f, 0.0f, 0.85f), EquipSlot::Legs, MountSide::Right},
    {"hips", {}, grip(0.0f, 0.016f, 0.087f, -0.286f, 0.0f, 0.0f, 0.85f), EquipSlot::Legs, MountSide::Unmarked},
    {"foot_l", {}, grip(0.103f, 0.059f, -0.045f, -2.036f, 0.0f, 0.0f, 0.85f), EquipSlot::Feet, MountSide::Left},
    {"foot_r", {}, grip(-0.103f, 0.059f, -0.045f, -2.036f, 0.0f, 0.0f, 0.85f), EquipSlot::Feet, MountSide::Right},
    {"hand_l", {}, grip(0.0f, 0.117f, 0.005f, 0.0f, 0.0f, 1.571f, 0.8f), EquipSlot::Hands, MountSide::Left},
    {"hand_r", {}, grip(0.0f, 0.117f, 0.005f, 0.0f, 0.0f, -1.571f, 0.8f), EquipSlot::Hands, MountSide::Right},
    {"fore_l", {}, grip(0.0f, 0.186f, -0.003f, -0.031f, 0.0f, 1.571f, 0.8f), EquipSlot::Wrists, MountSide::Left},
    {"fore_r", {}, grip(0.0f, 0.186f, -0.003f, -0.031f, 0.0f, -1.571f, 0.8f), EquipSlot::Wrists, MountSide::Right},
}};

std::optional<std::size_t> slot_primary_mount(EquipSlot slot) {
    // For slots with left and right rows but no central primary, the left row is chosen, and
    // worn_grip_on relies on that when it mirrors. Legs gives 5, the left thigh, rather than the
    // hips row at 9.
    switch (slot) {
        case EquipSlot::Head:
            return 0;
        case EquipSlot::Chest:
            return 1;
        case EquipSlot::Back:
            return 4;
        case EquipSlot::Legs:
            return 5;
        case EquipSlot::Feet:
            return 10;
        case EquipSlot::Hands:
            return 12;
        case EquipSlot::Wrists:
            return 14;
        default:
            return std::nullopt;
    }
}

std::optional<Grip> mount_default_grip(EquipSlot slot) {
    const auto row = slot_primary_mount(slot);
    // Slots without a row in MOUNTS have no default, so the caller has to handle nullopt.
    if (!row) return std::nullopt;
    return MOUNTS[*row].grip;
}

// --------------------------------------------------------------- lookups ---

Grip held_grip_on(const HeldGrips& grips, std::string_view item, std::string_view bone,
                  std::optional<std::string_view> parent, const Grip& fallback) {
    const GripMap& map = grips.grips;
    // With no entries every lookup below would miss, so this gives the same answer without
    // building keys or searching the item table.
    if (map.empty()) return fallback;
    std::string key;
    if (parent) {
        // An entry for this very item on the parent joint beats everything else.
        if (const Grip* g = find(map, joined(key, item, *parent))) return *g;
    }
    const std::optional<std::string_view> kind = hand_kind_name(items::item_by_name(item));
    // The per-kind parent key is tried before the item's own bone key. If the item table lists
    // Sword_04 as a Sword, then under parent "mixamorig:RightHand" the default tables give the
    // "Sword@mixamorig:RightHand" grip, not the one tuned for "Sword_04@hand_r".
    if (parent && kind) {
        if (const Grip* g = find(map, joined(key, *kind, *parent))) return *g;
    }
    if (const Grip* g = find(map, joined(key, item, bone))) return *g;
    // The bare item name applies to any bone, so it comes after the bone-specific key but still
    // ahead of the per-kind one.
    if (const Grip* g = find(map, item)) return *g;
    if (kind) {
        if (const Grip* g = find(map, joined(key, *kind, bone))) return *g;
    }
    return fallback;
}

Grip held_grip(const HeldGrips& grips, std::string_view item, std::string_view bone, const Grip& fallback) {
    // Without a parent both parent keys are skipped, and the search starts at "item@bone".
    return held_grip_on(grips, item, bone, std::nullopt, fallback);
}

Grip worn_grip_on(const WornGrips& grips, std::string_view piece, const Mount& mount,
                  std::optional<std::string_view> parent) {
    const GripMap& map = grips.grips;
    if (map.empty()) return mount.grip;
    std::string key;
    if (parent) {
        // Entries that name a joint or bone are taken as they stand; only the bare key further
        // down is converted between mounts.
        if (const Grip* g = find(map, joined(key, piece, *parent))) return *g;
    }
    if (const Grip* g = find(map, joined(key, piece, mount.bone))) return *g;
    const Grip* o = find(map, piece);
    if (o == nullptr) return mount.grip;

    // The bare key was tuned on the slot's primary mount.
    const auto primary = slot_primary_mount(mount.slot);
    // A slot without a primary row uses the mount as its own reference, so the test below succeeds
    // and the bare grip is returned unchanged.
    const Mount& p = primary ? MOUNTS[*primary] : mount;
    if (same_row(p, mount)) return *o;  // exactly O, not O up to rounding
    if (p.side == MountSide::Left && mount.side == MountSide::Right) {
        // Mirroring needs the same limb segment on both sides. A bare key for Legs is tuned on
        // leg_l_pivot, so it carries over to leg_r_pivot, but shin_r keeps its own row's grip.
        if (p.bone == mount.bone || sideless(p.bone) == sideless(mount.bone))
            return reexpress(mount.grip, *o, p.grip, true);
        return mount.grip;
    }
    // Covers a mount on the primary's bone that differs in side or grip. On other bones, such as
    // hips or shin_l for Legs, the bare key has no effect.
    if (mount.bone == p.bone) return reexpress(mount.grip, *o, p.grip, mount.side == MountSide::Right);
    return mount.grip;
}

std::optional<std::string> armor_stem(std::string_view item, std::string_view body) {
    const items::ItemDef* def = items::item_by_name(item);
    if (def == nullptr || !def->slot) return std::nullopt;
    // The slot is compared as exact, case-sensitive text. Slots not listed below, such as "Back",
    // have no skinned stem and give nullopt.
    const std::string& slot = *def->slot;
    std::string_view word;
    if (slot == "Head")
        word = "head";
    else if (slot == "Chest")
        word = "chest";
    else if (slot == "Legs")
        word = "legs";
    else if (slot == "Feet")
        word = "feet";
    else if (slot == "Wrists")
        word = "wrists";
    else if (slot == "Hands")
        word = "hands";
    else
        return std::nullopt;
    if (!def->armor_kind) return std::nullopt;
    std::string_view material;
    switch (*def->armor_kind) {
        // Studded shares the leather models, so both kinds lead to the same stem.
        case items::ArmorKind::Leather:
        case items::ArmorKind::Studded:
            material = "leather";
            break;
        case items::ArmorKind::Chain:
            material = "chain";
            break;
        case items::ArmorKind::Plate:
            // Plate has a stem for feet and wrists alone; for the other slots the caller gets
            // nullopt.
            if (word != "feet" && word != "wrists") return std::nullopt;
            material = "plate";
            break;
        default:
            return std::nullopt;
    }
    // Builds "armor/<material>_<slot>_<body>", for example "armor/chain_chest_" followed by body.
    // armor_stem_slot takes this layout apart again, so the two must change together.
    std::string stem = "armor/";
    stem += material;
    stem += '_';
    stem += word;
    stem += '_';
    stem += body;
    return stem;
}

std::optional<std::string_view> armor_stem_slot(std::string_view stem) {
    constexpr std::string_view PREFIX = "armor/";
    if (!stem.starts_with(PREFIX)) return std::nullopt;
    std::string_view rest = stem.substr(PREFIX.size());
    // Works from the right: "leather_chest_x" loses "_x", and what follows the last remaining
    // underscore is "chest". This recovers the slot of an armor_stem result as long as body
    // contains no underscore.
    const std::size_t cut = rest.rfind('_');
    if (cut == std::string_view::npos) return std::nullopt;
    rest = rest.substr(0, cut);
    const std::size_t before = rest.rfind('_');
    // With no second underscore the whole remainder is returned. The result is a view into stem,
    // so it must not outlive the caller's string.
    return before == std::string_view::npos ? rest : rest.substr(before + 1);
}

std::optional<std::string_view> bone_alias(std::string_view name) {
    static constexpr std::pair<std::string_view, std::string_view> ALIASES[] = {
        {"mixamorig:Hips", "hips"},
        {"mixamorig:Neck", "neck"},
        {"mixamorig:Spine1", "spine_pivot"},
        {"mixamorig:LeftUpLeg", "leg_l_pivot"},
        {"mixamorig:RightUpLeg", "leg_r_pivot"},
        {"mixamorig:LeftLeg", "shin_l"},
        {"mixamorig:RightLeg", "shin_r"},
        {"mixamorig:LeftFoot", "foot_l"},
        {"mixamorig:RightFoot", "foot_r"},
        {"mixamorig:LeftArm", "arm_l"},
        {"mixamorig:RightArm", "arm_r"},
        {"mixamorig:LeftForeArm", "fore_l"},
        {"mixamorig:RightForeArm", "fore_r"},
        {"mixamorig:LeftHand", "hand_l"},
        {"mixamorig:RightHand", "hand_r"},
    };
    // A quick exit for names that cannot match. Joints with the prefix but no table entry also end
    // in nullopt, and a returned alias is a view of a string literal, so it stays valid.
    if (!name.starts_with("mixamorig:")) return std::nullopt;
    for (const auto& [joint, bone] : ALIASES)
        if (joint == name) return bone;
    return std::nullopt;
}

}  // namespace weapon
}  // namespace world
