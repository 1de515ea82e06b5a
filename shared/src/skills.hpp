#pragma once
// Skills: the basic attack and the class abilities as the action bar and the
// skills window know them, with display names, icons, tooltips and each
// class's list. The identifier itself travels and lives in proto.hpp.

#include <string>
#include <string_view>
#include <vector>

#include "proto.hpp"

namespace skills {

using proto::SkillId;

// Display name ("Heavy Blow"); "" for a byte that names no skill.
std::string_view name(SkillId skill);

// Icon name ("SkillHeavyBlow"); "" for a byte that names no skill.
std::string_view icon(SkillId skill);

// Three lines joined by "\n": the name, what the skill does, and its cost,
// cooldown and cast time. "" for a byte that names no skill.
std::string tooltip(SkillId skill);

// The basic attack, then the class's six abilities in value order. "Rogue"
// and "Priest" get their own; every other text the Warrior's.
std::vector<SkillId> class_skills(std::string_view class_name);

}  // namespace skills
