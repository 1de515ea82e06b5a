// The skills window: its rows by class and level, its icons, and the drag of
// a skill onto the action bar that sends the whole bar.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/hud_game.hpp"
#include "ui/hud/actionbar.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/skills.hpp"
#include "ui/hud/windows.hpp"

using namespace engine;
using namespace engine::ui;
using namespace hud;
using hud::actionbar::ActionbarSlot;
using hud::actionbar::ActionbarSlots;
using hud::skills::HeldSkill;
using hud::skills::SkillButton;
using testing_support::HudGame;

namespace {

// One row as the player sees it. The defaulted equality lets a whole list be compared in one
// expectation, and the stream operator makes a mismatch print as quoted text plus "locked".
struct ShownSkill {
    std::string label;
    bool locked;
    friend bool operator==(const ShownSkill&, const ShownSkill&) = default;
    friend std::ostream& operator<<(std::ostream& o, const ShownSkill& s) {
        return o << '"' << s.label << '"' << (s.locked ? " locked" : "");
    }
};

// Gives an empty list when no Skills window exists, so callers check the row count before they
// index into it.
std::vector<Entity> rows_of(HudGame& t) {
    for (auto [root, w] : t.world().query<Entity, const windows::GameWindow&>())
        if (w.kind == WindowKind::Skills) return t.children(w.content);
    return {};
}

// The window's rows, for a character of `cls` at `level` (none: no own
// character in the snapshot).
std::vector<ShownSkill> rows_for(HudGame& t, std::optional<std::pair<std::string, std::uint32_t>> who) {
    // The window is closed for a frame before the character changes, so each call reads a window
    // opened anew for that class and level.
    t.flags().skills = false;
    t.frame();
    auto& chars = t.world().resource_mut<WorldState>().snapshot.characters;
    chars.clear();
    if (who) {
        t.me().class_ = who->first;
        t.me().level = who->second;
    }
    t.flags().skills = true;
    t.frame();
    t.frame();
    std::vector<ShownSkill> out;
    for (Entity row : rows_of(t)) {
        // A row's child 0 is its icon and child 1 its label; at() throws if a row is built with
        // fewer children.
        const auto kids = t.children(row);
        out.push_back({t.world().get<Text>(kids.at(1))->text, t.world().get<SkillButton>(row)->locked});
    }
    return out;
}

// Finds the slot by its stored index, counted from 0, and gives the null entity when none matches.
Entity slot_node(HudGame& t, std::uint8_t index) {
    for (auto [e, s] : t.world().query<Entity, const ActionbarSlot&>())
        if (s.index == index) return e;
    return Entity::null();
}

}  // namespace

TEST(HudSkills, RowsFollowClassAndLevel) {
    HudGame t;
    using Rows = std::vector<ShownSkill>;
    // At level 5 the skills up to Sunder are open. Cleave needs 8, so its label gains two spaces
    // and the level; an open row shows the bare name.
    EXPECT_EQ(rows_for(t, std::pair{"Warrior", 5u}), (Rows{{"Auto Attack", false},
                                                           {"Heavy Blow", false},
                                                           {"Sunder", false},
                                                           {"Cleave  (Lv 8)", true},
                                                           {"Iron Skin  (Lv 12)", true},
                                                           {"Shield Charge  (Lv 16)", true},
                                                           {"Execute  (Lv 20)", true}}));
    const Rows all_open = {{"Auto Attack", false}, {"Heavy Blow", false},    {"Sunder", false}, {"Cleave", false},
                           {"Iron Skin", false},   {"Shield Charge", false}, {"Execute", false}};
    // Execute needs level 20 and is open at exactly 20, so the comparison includes the required
    // level itself.
    EXPECT_EQ(rows_for(t, std::pair{"Warrior", 20u}), all_open);
    EXPECT_EQ(rows_for(t, std::pair{"Bard", 20u}), all_open) << "an unknown class lists the Warrior's";
    const Rows level_one = {{"Auto Attack", false},    {"Heavy Blow", false},        {"Sunder  (Lv 4)", true},
                            {"Cleave  (Lv 8)", true},  {"Iron Skin  (Lv 12)", true}, {"Shield Charge  (Lv 16)", true},
                            {"Execute  (Lv 20)", true}};
    EXPECT_EQ(rows_for(t, std::nullopt), level_one) << "no own character: the Warrior at level 1";
    EXPECT_TRUE(rows_for(t, std::pair{"Warrior", 0u}).at(1).locked) << "level 0 locks even the first ability";

    const Rows rogue = rows_for(t, std::pair{"Rogue", 4u});
    ASSERT_EQ(rogue.size(), 7u);
    EXPECT_EQ(rogue[1], (ShownSkill{"Shiv", false}));
    EXPECT_EQ(rogue[2], (ShownSkill{"Venom Edge", false}));
    EXPECT_EQ(rogue[3], (ShownSkill{"Fade  (Lv 8)", true}));
}

TEST(HudSkills, IconsShowOnceLoadedAndStayBlankWhenMissing) {
    // The icon list is copied and Sunder's file added, so Sunder has an image to load while Heavy
    // Blow has none.
    std::vector<std::string> icons = testing_support::HUD_ICONS;
    icons.push_back("textures/items/SkillSunder.png");
    HudGame t(icons);
    t.me().class_ = "Warrior";
    t.me().level = 5;
    t.tap(KeyCode::KeyK);
    t.frame();
    t.settle();
    const auto rows = rows_of(t);
    ASSERT_EQ(rows.size(), 7u);
    auto icon = [&](std::size_t i) { return *t.world().get<ImageNode>(t.children(rows[i]).at(0)); };
    EXPECT_TRUE(icon(2).shown()) << "Sunder's icon is there";
    EXPECT_FALSE(icon(1).shown()) << "Heavy Blow's is missing: blank";
    EXPECT_FALSE(icon(1).is_placeholder()) << "not the white placeholder quad";
    // Row 6 is Execute, which needs 20 and is locked at level 5. Sunder in row 2 is open and keeps
    // plain white.
    EXPECT_EQ(icon(6).color, Color::srgb(0.95f, 0.95f, 0.95f, 0.35f)) << "a locked skill's icon is dimmed";
    EXPECT_EQ(icon(2).color, Color::white());
    EXPECT_FALSE(t.world().get<TooltipText>(rows[2])->text.empty());
}

TEST(HudSkills, ASkillDroppedOnASlotIsPutThereAndTheBarSent) {
    HudGame t;
    t.me().class_ = "Warrior";
    t.me().level = 5;
    t.tap(KeyCode::KeyK);
    t.frame();
    (void)t.sent();
    const auto rows = rows_of(t);
    ASSERT_EQ(rows.size(), 7u);
    // The frame between the press and the move lets the row take the press while the pointer is
    // still over it; without it the drag would have no source.
    auto drag = [&](Entity row, glm::vec2 to) {
        t.cursor(t.centre_of(row));
        t.mouse(true);
        t.frame();
        t.cursor(to);
        t.mouse(false);
        t.frame();
    };
    const glm::vec2 third_slot = t.centre_of(slot_node(t, 2));

    drag(rows[2], third_slot);  // Sunder
    // Only index 2 changes. The bytes go out as AutoAttack for 255, no skill for 254 and
    // SkillId{1} for 1, so the message carries all five slots although one was edited.
    EXPECT_EQ(t.world().resource<ActionbarSlots>().slots, (std::array<std::uint8_t, 5>{255, 254, 1, 254, 254}));
    EXPECT_EQ(t.world().resource<HeldSkill>().value, ActionbarSlots::EMPTY);
    const proto::ClientMessage bar = proto::client::SetActionbar{
        {proto::SkillId::AutoAttack, std::nullopt, proto::SkillId{1}, std::nullopt, std::nullopt}};
    EXPECT_EQ(t.sent(), std::vector<proto::ClientMessage>{bar});

    struct Row {
        const char* what;
        std::size_t row;
        bool carrying;
        glm::vec2 to;
    };
    // Each case aims to leave slot 2 as the first drag set it. Row 1 is Heavy Blow, not Sunder, so
    // a drop wrongly accepted would show as a changed slot. Row 3 is Cleave, locked at level 5.
    const Row nothing_sent[] = {
        {"released away from the bar", 1, false, {900.0f, 500.0f}},
        {"a locked skill", 3, false, third_slot},
        {"an item on the cursor", 1, true, third_slot},
    };
    for (const Row& r : nothing_sent) {
        SCOPED_TRACE(r.what);
        // Set for every case, so an item carried in one does not leak into the next.
        t.world().resource_mut<HeldItem>().source = r.carrying ? HeldItem::INVENTORY : HeldItem::NOTHING;
        drag(rows[r.row], r.to);
        EXPECT_EQ(t.world().resource<ActionbarSlots>().slots[2], 1);
        EXPECT_EQ(t.world().resource<HeldSkill>().value, ActionbarSlots::EMPTY);
        EXPECT_TRUE(t.sent().empty());
    }
    // The last case left an item source set; it is cleared so that the click below is made with
    // nothing held.
    t.world().resource_mut<HeldItem>().source = HeldItem::NOTHING;

    // A click on a slot with nothing held only uses its skill: no bar is sent.
    t.click(slot_node(t, 2));
    EXPECT_EQ(t.sent(), std::vector<proto::ClientMessage>{proto::client::UseAbility{proto::AbilityId::Sunder}});
}
