/*
 * Fills the skills window and carries a skill from there to the action bar. build_skills_content
 * gives each row a SkillButton with its skill byte and lock state; skill_grab_system copies that
 * byte into HeldSkill on a press, and skill_drop_system takes it out again when the left button is
 * released, writing it to the slot under the pointer and sending the bar. HeldSkill is the one
 * piece of state the two systems share.
 */
#include "ui/hud/skills.hpp"

#include <array>
#include <string>

#include <fmt/format.h>
// The shared skill table; quoted, the name would find this directory's header.
#include <skills.hpp>

#include "engine/asset/asset_server.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/input.hpp"
#include "engine/ui/ui.hpp"
#include "net.hpp"
#include "theme.hpp"
#include "ui/hud/hud_state.hpp"

namespace hud::skills {

using engine::Color;
using engine::World;
using engine::ui::Interaction;
using engine::ui::Val;

namespace {
// Indexed by an ability's place within its class, so the order must match that of the ability ids.
constexpr std::array<std::uint32_t, 6> UNLOCK_LEVELS = {1, 4, 8, 12, 16, 20};
constexpr std::uint8_t LAST_ABILITY = static_cast<std::uint8_t>(proto::AbilityId::HolyWrath);
}  // namespace

// Relies on ability ids running in blocks of six per class. An ability byte of 8 has place 8 % 6 =
// 2 and unlocks at level 8.
std::uint32_t unlock_level(std::uint8_t skill) { return skill <= LAST_ABILITY ? UNLOCK_LEVELS[skill % 6] : 0; }

void build_skills_content(engine::Commands& commands, engine::Entity content, std::string_view class_name,
                          std::uint32_t level, engine::AssetServer& loader) {
    using namespace engine::ui;
    engine::ChildSpawner rows(commands, content);
    for (const proto::SkillId id : ::skills::class_skills(class_name)) {
        const std::uint32_t unlock = unlock_level(id.value);
        const bool locked = level < unlock;
        const std::string_view name = ::skills::name(id);
        rows.spawn(Node{.align_items = AlignItems::Center,
                        .column_gap = Val::Px(8),
                        .padding = UiRect::all(Val::Px(4)),
                        .border = UiRect::all(Val::Px(1))},
                   BorderRadius{4}, BackgroundColor{Color::srgb(0.08f, 0.08f, 0.10f, 1.0f)}, BorderColor{theme::FRAME},
                   SkillButton{locked, id.value}, Interaction::None, TooltipText{::skills::tooltip(id)})
            .with_children([&](engine::ChildSpawner& row) {
                ImageNode icon;
                icon.handle = loader.load<engine::Image>(fmt::format("textures/items/{}.png", ::skills::icon(id)));
                icon.color = locked ? Color::srgb(0.95f, 0.95f, 0.95f, 0.35f) : Color::white();
                row.spawn(Node{.width = Val::Px(30), .height = Val::Px(30)}, std::move(icon));
                row.spawn(Node{}, Text{locked ? fmt::format("{}  (Lv {})", name, unlock) : std::string(name)},
                          TextFont{13}, TextColor{Color::srgb(0.95f, 0.95f, 0.95f, locked ? 0.4f : 1.0f)});
            });
    }
}

void skill_grab_system(World& world) {
    const auto* held = world.get_resource<HeldItem>();
    // The cursor carries one thing at a time, so an item in hand blocks picking up a skill.
    if (held != nullptr && held->held()) return;
    std::optional<std::uint8_t> grabbed;
    // The change filter makes this react to a new press, not to a button being held down. If
    // several rows changed at once, the last one wins.
    for (auto [b, i] : world.query<const SkillButton&, const Interaction&>(engine::Changed<Interaction>{}))
        if (i == Interaction::Pressed && !b.locked) grabbed = b.skill;
    if (grabbed)
        if (auto skill = world.get_resource_mut<HeldSkill>()) skill.set_if_neq(HeldSkill{*grabbed});
}

void skill_drop_system(World& world) {
    const auto* buttons = world.get_resource<engine::ButtonInput<engine::MouseButton>>();
    if (buttons == nullptr || !buttons->just_released(engine::MouseButton::Left)) return;
    auto held = world.get_resource_mut<HeldSkill>();
    if (!held || held.get().value == actionbar::ActionbarSlots::EMPTY) return;
    const std::uint8_t skill = held.get().value;
    // Emptied before the slot is looked up, so the early returns below drop the skill instead of
    // leaving it on the cursor.
    held->value = actionbar::ActionbarSlots::EMPTY;

    std::optional<std::uint8_t> slot;
    for (auto [s, i] : world.query<const actionbar::ActionbarSlot&, const Interaction&>()) {
        // The first slot with any pointer state, hovered or pressed, is taken as the target.
        if (i == Interaction::None) continue;
        slot = s.index;
        break;
    }
    auto bar = world.get_resource_mut<actionbar::ActionbarSlots>();
    if (!slot || !bar || *slot >= bar.get().slots.size()) return;
    // The slot is written only when its value differs, but the bar is sent in either case.
    if (bar.get().slots[*slot] != skill) bar->slots[*slot] = skill;
    if (auto net = world.get_resource_mut<net::NetClient>())
        actionbar::push_actionbar(net.bypass_change_detection(), bar.get().slots);
}

}  // namespace hud::skills
