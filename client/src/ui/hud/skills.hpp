// The skills window: the class's skills with their icons, the abilities above
// the character's level greyed out, and the drag of an unlocked skill onto
// the action bar.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/ecs/entity.hpp"
#include "ui/hud/actionbar.hpp"

namespace engine {
class AssetServer;
class Commands;
class World;
}  // namespace engine

namespace hud::skills {

// The skill dragged out of the skills window, as an action bar slot value;
// EMPTY while nothing is held.
struct HeldSkill {
    std::uint8_t value = actionbar::ActionbarSlots::EMPTY;
    friend bool operator==(const HeldSkill&, const HeldSkill&) = default;
};

// On each row of the skills window.
struct SkillButton {
    bool locked = false;
    std::uint8_t skill = actionbar::ActionbarSlots::BASIC_ATTACK;
    friend bool operator==(const SkillButton&, const SkillButton&) = default;
};

// The level that unlocks a skill: abilities by their place in the class's
// six (1, 4, 8, 12, 16, 20); the basic attack, and any byte above the
// abilities, at level 0.
std::uint32_t unlock_level(std::uint8_t skill);

// One row per skill of `class_name` under `content`: icon and name, or the
// dimmed name with its unlock level when `level` is below it.
void build_skills_content(engine::Commands& commands, engine::Entity content, std::string_view class_name,
                          std::uint32_t level, engine::AssetServer& loader);

// A press on an unlocked row, with no item on the cursor, picks its skill up.
void skill_grab_system(engine::World& world);
// Releasing the left button over an action bar slot puts the held skill
// there and sends the bar; anywhere else the skill is dropped.
void skill_drop_system(engine::World& world);

}  // namespace hud::skills
