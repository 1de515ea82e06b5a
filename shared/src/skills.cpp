/*
 * Turns a SkillId into the texts shown to the player, and a class name into that class's list of
 * skills. The name, icon and tooltip lookups share one step that picks a constant table row or
 * gives null, and null becomes an empty text. The ability table is positional, so its rows must
 * stand in the order of the ability values. The class list depends on order too: it takes a run of
 * six from ALL_ABILITIES, starting at 0, 6 or 12.
 */
#include "skills.hpp"

#include <array>
#include <cstdint>

#include "abilities.hpp"

namespace skills {
namespace {

// The views point at string literals, so a view handed out by name or icon stays valid for the
// whole run of the program.
struct SkillRow {
    std::string_view name;
    std::string_view icon;
    std::string_view line2;
    std::string_view line3;
};

// Kept out of the table because that is indexed by ability value, and the basic attack is tested
// for separately.
constexpr SkillRow AUTO_ATTACK_ROW{"Auto Attack", "Fist01", "Toggle attacking your current mob target.",
                                   "Drag onto the action bar to use."};

// Indexed by ability value.
constexpr std::array<SkillRow, abilities::ABILITY_COUNT> ABILITY_ROWS{{
    {"Heavy Blow", "SkillHeavyBlow", "Instant strike for 150% weapon damage.", "10 mana — 3s cooldown."},
    {"Sunder", "SkillSunder", "100% hit and shreds the target's armor by 25% for 8s.", "15 mana — 8s cooldown."},
    {"Cleave", "SkillCleave", "120% weapon damage to all mobs within 2 tiles in front of you.",
     "20 mana — 6s cooldown."},
    {"Iron Skin", "SkillIronSkin", "+40% armor for 10 seconds.", "25 mana — 20s cooldown."},
    {"Shield Charge", "SkillShieldCharge", "Dash to the target (up to 6 tiles), strike for 130% and stun 2s.",
     "30 mana — 12s cooldown."},
    {"Execute", "SkillExecute", "200% weapon damage — 400% if the target is below 30% health.",
     "40 mana — 15s cooldown."},
    {"Shiv", "SkillShiv", "Instant strike for 150% weapon damage.", "10 mana — 3s cooldown."},
    {"Venom Edge", "SkillVenomEdge", "100% hit and poisons the target: 60% damage over 6s.", "15 mana — 8s cooldown."},
    {"Fade", "SkillFade", "Mobs lose track of you and you gain +30% dodge for 4s.", "20 mana — 15s cooldown."},
    {"Fan of Knives", "SkillFanOfKnives", "80% weapon damage to all mobs within 3 tiles.", "25 mana — 8s cooldown."},
    {"Shadowstep", "SkillShadowstep", "Teleport behind the target (up to 6 tiles) and strike for 150%.",
     "30 mana — 12s cooldown."},
    {"Eviscerate", "SkillEviscerate", "250% weapon damage, +50% per damage-over-time on the target (max +150%).",
     "40 mana — 15s cooldown."},
    {"Smite", "SkillSmite", "Hurl a holy bolt for 150% INT damage (8 tiles).", "1s cast — 10 mana — 3s cooldown."},
    {"Mend", "SkillMend", "Heal the targeted player for 200% INT — yourself if none is targeted.",
     "2s cast — 15 mana — 6s cooldown."},
    {"Holy Fire", "SkillHolyFire", "Burn the target with holy fire: 120% INT damage over 8s.",
     "2s cast — 20 mana — 8s cooldown."},
    {"Sanctuary", "SkillSanctuary", "Shield the targeted player — or yourself — absorbing 150% INT damage for 10s.",
     "2s cast — 25 mana — 20s cooldown."},
    {"Greater Mend", "SkillGreaterMend",
     "Heal the targeted player — or yourself — for 150% INT and cleanse their DoTs.",
     "2s cast — 30 mana — 15s cooldown."},
    {"Holy Wrath", "SkillHolyWrath", "300% INT holy damage and heal yourself for 50% of the damage dealt.",
     "2s cast — 50 mana — 20s cooldown."},
}};

const SkillRow* row(SkillId skill) {
    if (skill.is_auto_attack()) return &AUTO_ATTACK_ROW;
    // The index is not range-checked here: ability_id must give a value below ABILITY_COUNT. An id
    // with no ability falls through to null.
    if (auto a = skill.ability_id()) return &ABILITY_ROWS[static_cast<std::size_t>(*a)];
    return nullptr;
}

}  // namespace

std::string_view name(SkillId skill) {
    const SkillRow* r = row(skill);
    return r ? r->name : std::string_view{};
}

std::string_view icon(SkillId skill) {
    const SkillRow* r = row(skill);
    return r ? r->icon : std::string_view{};
}

// Heavy Blow, for example, gives "Heavy Blow\nInstant strike for 150% weapon damage.\n10 mana — 3s
// cooldown.", with no newline at the end.
std::string tooltip(SkillId skill) {
    const SkillRow* r = row(skill);
    if (!r) return {};
    std::string out(r->name);
    out += '\n';
    out += r->line2;
    out += '\n';
    out += r->line3;
    return out;
}

std::vector<SkillId> class_skills(std::string_view class_name) {
    // Start of the class's block of six: 0 to 5 Warrior, 6 to 11 Rogue, 12 to 17 Priest. The match
    // is exact, so "rogue" in lower case gets the Warrior's block.
    std::size_t first = 0;
    if (class_name == "Rogue")
        first = 6;
    else if (class_name == "Priest")
        first = 12;
    std::vector<SkillId> out;
    // The basic attack plus six abilities, so the pushes below never reallocate.
    out.reserve(7);
    out.push_back(SkillId::AutoAttack);
    for (std::size_t i = first; i < first + 6; ++i) out.push_back(SkillId::ability(abilities::ALL_ABILITIES[i]));
    return out;
}

}  // namespace skills
