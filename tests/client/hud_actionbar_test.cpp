// The action bar's slots: what the rebuild gives a filled slot and when it
// builds it again, and what clicks on the slots send, read as bytes by the
// loopback peer.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "items.hpp"
#include "support/hud_bar.hpp"
#include "support/hud_game.hpp"
#include "ui/hud/actionbar.hpp"
#include "ui/hud/cooldown.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/skills.hpp"

using namespace engine;
using namespace engine::ui;
using hud::TooltipText;
using hud::actionbar::ActionbarIcon;
using hud::actionbar::ActionbarSlots;
using hud::cooldown::CooldownFx;
using hud::cooldown::CooldownSecs;
using testing_support::Bytes;
using testing_support::HudGame;
using testing_support::slot_node;
using testing_support::slot_parts;
using testing_support::SlotParts;

namespace {

struct Bar : HudGame {
    Bar() : HudGame(testing_support::bar_icons()) { frame(); }
    ActionbarSlots& bar() { return world().resource_mut<ActionbarSlots>(); }
    SlotParts parts(std::uint8_t i) { return slot_parts(world(), i); }
    Entity slot(std::uint8_t i) { return slot_node(world(), i); }
    std::string tooltip(std::uint8_t i) {
        const auto* t = world().get<TooltipText>(slot(i));
        return t != nullptr ? t->text : "<none>";
    }
    std::string icon_path(std::uint8_t i) { return world().get<ImageNode>(parts(i).icon)->handle.path(); }
    std::vector<Bytes> sent_bytes() { return peer.sent_payloads(world().resource_mut<net::NetClient>()); }
    void right(bool down) {
        if (down)
            backend().push(MouseButtonInput{MouseButton::Right, ButtonState::Pressed});
        else
            backend().push(MouseButtonInput{MouseButton::Right, ButtonState::Released});
    }
};

constexpr std::uint8_t FAN_OF_KNIVES = 9;

}  // namespace

TEST(ActionbarRebuild, AFilledSlotGetsIconTooltipAndOverlay) {
    Bar t;
    ASSERT_TRUE(t.parts(0).complete());
    EXPECT_EQ(t.tooltip(0), "Auto Attack  [1]");
    EXPECT_EQ(t.icon_path(0), "textures/items/Fist01.png");
    for (std::uint8_t i = 1; i < 5; ++i) {
        EXPECT_TRUE(t.world().children_of(t.slot(i)).empty()) << int{i};
        EXPECT_EQ(t.tooltip(i), "<none>") << int{i};
    }

    World& w = t.world();
    const SlotParts p = t.parts(0);
    EXPECT_TRUE(w.has<ActionbarIcon>(p.icon));
    EXPECT_EQ(*w.get<CooldownFx>(p.overlay), (CooldownFx{false, 255}));
    EXPECT_TRUE(w.has<CooldownSecs>(p.secs));
    EXPECT_EQ(w.get<Text>(p.secs)->text, "");
    EXPECT_EQ(w.get<TextFont>(p.secs)->font_size, 14.0f);
    EXPECT_EQ(w.get<TextColor>(p.secs)->color, Color::white());
    EXPECT_EQ(*w.get<TextShadow>(p.secs), (TextShadow{{1.0f, 1.0f}, Color::srgb(0.0f, 0.0f, 0.0f, 0.9f)}));
    // Nothing inside the slot takes the pointer, so the whole slot does.
    for (Entity e : {p.icon, p.overlay, p.secs}) EXPECT_FALSE(w.has<Interaction>(e));
    EXPECT_TRUE(w.has<IgnorePointer>(p.overlay) && w.has<IgnorePointer>(p.secs));
    t.cursor(t.centre_of(p.secs));
    EXPECT_EQ(*w.get<Interaction>(t.slot(0)), Interaction::Hovered);

    // The overlay covers the slot inside its border; the icon sits centred.
    const auto slot_box = t.ui_box(t.slot(0));
    const auto overlay_box = t.ui_box(p.overlay);
    EXPECT_NEAR(overlay_box.min.x, slot_box.min.x + 1.0f, 0.01f);
    EXPECT_NEAR(overlay_box.min.y, slot_box.min.y + 1.0f, 0.01f);
    EXPECT_NEAR(overlay_box.size().x, 38.0f, 0.01f);
    EXPECT_NEAR(overlay_box.size().y, 38.0f, 0.01f);
    const auto icon_box = t.ui_box(p.icon);
    EXPECT_NEAR(icon_box.size().x, 30.0f, 0.01f);
    EXPECT_NEAR(icon_box.min.x, slot_box.min.x + 5.0f, 0.01f);
}

TEST(ActionbarRebuild, OnlyASlotWhoseContentChangedIsBuiltAgain) {
    Bar t;
    const SlotParts first = t.parts(0);
    t.bar().slots[3] = FAN_OF_KNIVES;
    t.frame();
    ASSERT_TRUE(t.parts(3).complete());
    EXPECT_EQ(t.tooltip(3), "Fan of Knives  [4]");
    EXPECT_EQ(t.icon_path(3), "textures/items/SkillFanOfKnives.png");
    EXPECT_EQ(t.world().get<CooldownFx>(t.parts(3).overlay)->skill, FAN_OF_KNIVES);
    EXPECT_EQ(t.parts(0).overlay, first.overlay) << "slot 0 kept its nodes";

    // A new main-hand weapon: the basic attack's slot shows it by the next frame.
    const SlotParts knives = t.parts(3);
    t.world().resource_mut<PlayerData>().equipment = {{"MainHand", "Sword_04"}};
    t.frame();
    const items::ItemDef* sword = items::item_by_name("Sword_04");
    ASSERT_NE(sword, nullptr);
    EXPECT_EQ(t.icon_path(0), "textures/items/" + sword->icon + ".png");
    EXPECT_NE(t.parts(0).overlay, first.overlay) << "a new overlay with the new icon";
    EXPECT_FALSE(t.world().alive(first.overlay));
    EXPECT_EQ(t.parts(3).overlay, knives.overlay);

    // Emptied: no children, no tooltip.
    t.bar().slots[3] = ActionbarSlots::EMPTY;
    t.frame();
    EXPECT_TRUE(t.world().children_of(t.slot(3)).empty());
    EXPECT_EQ(t.tooltip(3), "<none>");
    EXPECT_FALSE(t.world().alive(knives.icon));
}

TEST(ActionbarRebuild, ANewHudIsBuiltAgainFromTheInitialBar) {
    Bar t;
    t.bar().slots[1] = FAN_OF_KNIVES;
    t.frame();
    t.go(AppState::Intro);
    EXPECT_EQ(t.bar(), ActionbarSlots{});
    // Slot 0 holds what it held before leaving, yet its new node has no tooltip.
    t.enter();
    ASSERT_TRUE(t.parts(0).complete());
    EXPECT_EQ(t.tooltip(0), "Auto Attack  [1]");
    EXPECT_TRUE(t.world().children_of(t.slot(1)).empty());
    EXPECT_EQ(t.tooltip(1), "<none>");
}

TEST(ActionbarMouse, RightEmptiesLeftUsesAndDropsSendTheBar) {
    Bar t;
    (void)t.sent_bytes();
    t.cursor(t.centre_of(t.slot(0)));

    t.right(true);
    t.frame();
    t.right(false);
    EXPECT_EQ(t.sent_bytes(), (std::vector<Bytes>{{0x10, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00}}));
    EXPECT_EQ(t.bar().slots[0], ActionbarSlots::EMPTY);
    t.frame();
    EXPECT_TRUE(t.world().children_of(t.slot(0)).empty());

    // Both buttons in one frame: only the use; the slot keeps its skill.
    t.bar().slots[0] = ActionbarSlots::BASIC_ATTACK;
    t.frame();
    t.mouse(true);
    t.right(true);
    t.frame();
    t.mouse(false);
    t.right(false);
    t.frame();
    EXPECT_EQ(t.sent_bytes(), (std::vector<Bytes>{{0x0E}})) << "ToggleAutoAttack";
    EXPECT_EQ(t.bar().slots[0], ActionbarSlots::BASIC_ATTACK);

    // Empty slots send nothing, for either button.
    t.cursor(t.centre_of(t.slot(1)));
    t.mouse(true);
    t.frame();
    t.mouse(false);
    t.right(true);
    t.frame();
    t.right(false);
    t.frame();
    EXPECT_TRUE(t.sent_bytes().empty());

    // The basic attack dropped into slot 2 while slot 0 holds it too.
    t.world().resource_mut<hud::skills::HeldSkill>() = hud::skills::HeldSkill{ActionbarSlots::BASIC_ATTACK};
    t.cursor(t.centre_of(t.slot(2)));
    t.mouse(true);
    t.frame();
    t.mouse(false);
    t.frame();
    EXPECT_EQ(t.sent_bytes(), (std::vector<Bytes>{{0x10, 0x05, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}}));

    // Offline the right click still empties the slot.
    t.world().resource_mut<net::NetClient>().disconnect();
    t.right(true);
    t.frame();
    EXPECT_EQ(t.bar().slots[2], ActionbarSlots::EMPTY);
}
