/*
 * Pins the texts and lists that the skills module derives from a skill id, and which abilities use
 * the cast gesture. A SkillId is either the auto attack or a wrapped AbilityId, and the same id
 * leads to the name, the icon and the tooltip. Some tests compare exact strings, while others walk
 * ALL_ABILITIES to hold a rule for each ability. Two of them rely on the numeric values of
 * AbilityId, so renumbering the enumeration affects them. Ids and class names outside the known
 * ones have defined answers too.
 */
#include "skills.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "abilities.hpp"

namespace {

using proto::AbilityId;
using proto::SkillId;

TEST(Skills, NamesIconsTooltips) {
    EXPECT_EQ(skills::name(SkillId::AutoAttack), "Auto Attack");
    EXPECT_EQ(skills::icon(SkillId::AutoAttack), "Fist01");
    EXPECT_EQ(skills::tooltip(SkillId::AutoAttack),
              "Auto Attack\nToggle attacking your current mob target.\n"
              "Drag onto the action bar to use.");

    EXPECT_EQ(skills::name(SkillId::ability(AbilityId::FanOfKnives)), "Fan of Knives");
    EXPECT_EQ(skills::icon(SkillId::ability(AbilityId::ShieldCharge)), "SkillShieldCharge");
    // Ability tooltips have a name line, an effect line and a cost line with mana and cooldown.
    // The escapes are the UTF-8 bytes of an em dash, and the comparison is byte for byte.
    EXPECT_EQ(skills::tooltip(SkillId::ability(AbilityId::HeavyBlow)),
              "Heavy Blow\nInstant strike for 150% weapon damage.\n10 mana \xE2\x80\x94 3s cooldown.");
    EXPECT_EQ(skills::tooltip(SkillId::ability(AbilityId::Sunder)),
              "Sunder\n100% hit and shreds the target's armor by 25% for 8s.\n"
              "15 mana \xE2\x80\x94 8s cooldown.");
    EXPECT_EQ(skills::tooltip(SkillId::ability(AbilityId::Sanctuary)),
              "Sanctuary\nShield the targeted player \xE2\x80\x94 or yourself \xE2\x80\x94 absorbing "
              "150% INT damage for 10s.\n2s cast \xE2\x80\x94 25 mana \xE2\x80\x94 20s cooldown.");
    EXPECT_EQ(skills::tooltip(SkillId::ability(AbilityId::HolyWrath)),
              "Holy Wrath\n300% INT holy damage and heal yourself for 50% of the damage dealt.\n"
              "2s cast \xE2\x80\x94 50 mana \xE2\x80\x94 20s cooldown.");

    // Every ability: three lines, the first its name.
    for (AbilityId a : abilities::ALL_ABILITIES) {
        const SkillId s = SkillId::ability(a);
        const std::string t = skills::tooltip(s);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(t.rfind(std::string(skills::name(s)) + "\n", 0), 0u) << t;
        EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 2) << t;
    }
}

TEST(Skills, OnlyPriestTooltipsStateCastTime) {
    for (AbilityId a : abilities::ALL_ABILITIES) {
        const std::string t = skills::tooltip(SkillId::ability(a));
        // Priest abilities are taken to be those numbered 12 and up. The check works both ways:
        // they must state a cast time, and the lower ones must not.
        const bool priest = static_cast<int>(a) >= 12;
        EXPECT_EQ(t.find(" cast \xE2\x80\x94 ") != std::string::npos, priest) << t;
    }
    EXPECT_NE(skills::tooltip(SkillId::ability(AbilityId::Smite)).find("\n1s cast"), std::string::npos);
}

// An id that stands for no skill gives empty texts, not an error.
TEST(Skills, ByteThatNamesNoSkill) {
    const SkillId bogus{200};
    EXPECT_EQ(skills::name(bogus), "");
    EXPECT_EQ(skills::icon(bogus), "");
    EXPECT_EQ(skills::tooltip(bogus), "");
}

TEST(Skills, ClassLists) {
    const std::vector<SkillId> priest = {
        SkillId::AutoAttack,
        SkillId::ability(AbilityId::Smite),
        SkillId::ability(AbilityId::Mend),
        SkillId::ability(AbilityId::HolyFire),
        SkillId::ability(AbilityId::Sanctuary),
        SkillId::ability(AbilityId::GreaterMend),
        SkillId::ability(AbilityId::HolyWrath),
    };
    EXPECT_EQ(skills::class_skills("Priest"), priest);

    const auto rogue = skills::class_skills("Rogue");
    ASSERT_EQ(rogue.size(), 7u);
    EXPECT_EQ(rogue[1], SkillId::ability(AbilityId::Shiv));
    EXPECT_EQ(rogue[6], SkillId::ability(AbilityId::Eviscerate));

    const auto warrior = skills::class_skills("Warrior");
    ASSERT_EQ(warrior.size(), 7u);
    EXPECT_EQ(warrior[0], SkillId::AutoAttack);
    EXPECT_EQ(warrior[1], SkillId::ability(AbilityId::HeavyBlow));
    EXPECT_EQ(warrior[6], SkillId::ability(AbilityId::Execute));
    // Class names match exactly, case included. Any of these other names, even the empty one, gets
    // the warrior list.
    for (const char* other : {"priest", "Mage", ""}) EXPECT_EQ(skills::class_skills(other), warrior);
}

TEST(Abilities, CastGesture) {
    std::uint32_t mask = 0;
    for (AbilityId a : abilities::ALL_ABILITIES)
        if (abilities::uses_cast_gesture(a)) mask |= 1u << static_cast<unsigned>(a);
    // Bit n stands for the ability numbered n. 0x3F108 has bits 3, 8 and 12 to 17 set, so besides
    // the priest range just two abilities use the gesture.
    EXPECT_EQ(mask, 0x3F108u);
    EXPECT_TRUE(abilities::uses_cast_gesture(AbilityId::IronSkin));
    EXPECT_TRUE(abilities::uses_cast_gesture(AbilityId::Fade));
    EXPECT_FALSE(abilities::uses_cast_gesture(AbilityId::HeavyBlow));
    EXPECT_FALSE(abilities::uses_cast_gesture(AbilityId::ShieldCharge));
    // Numbers above the highest bit in the mask must answer false.
    EXPECT_FALSE(abilities::uses_cast_gesture(static_cast<AbilityId>(18)));
    EXPECT_FALSE(abilities::uses_cast_gesture(static_cast<AbilityId>(255)));
}

}  // namespace
