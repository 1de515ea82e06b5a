/*
 * Spawns the row of action bar slots, keeps its look in step with ActionbarSlots and turns mouse
 * presses into messages to the server. The slots are spawned bare; ActionbarRebuild then compares
 * each slot's value and icon name with what it last built and refills only those that differ. The
 * mouse system edits ActionbarSlots directly, so a cleared slot loses its icon through that same
 * comparison, not through a call from here.
 */
#include "ui/hud/actionbar.hpp"

#include <fmt/format.h>

#include <skills.hpp>
#include "engine/asset/asset_server.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/input.hpp"
#include "engine/render/image.hpp"
#include "engine/ui/ui.hpp"
#include "equipment.hpp"
#include "net.hpp"
#include "proto.hpp"
#include "state.hpp"
#include "theme.hpp"
#include "ui/hud/cooldown.hpp"
#include "ui/hud/hud_state.hpp"

namespace hud::actionbar {

// The basic attack is tested first because it has a message of its own. A byte that
// from_ability_byte does not map to an ability sends nothing.
void activate_skill(net::NetClient& net, std::uint8_t skill) {
    if (skill == ActionbarSlots::BASIC_ATTACK) {
        (void)net.send(proto::client::ToggleAutoAttack{});
    } else if (const auto ability = proto::from_ability_byte(skill)) {
        (void)net.send(proto::client::UseAbility{*ability});
    }
}

void push_actionbar(net::NetClient& net, const std::array<std::uint8_t, 5>& slots) {
    proto::client::SetActionbar msg;
    // An entry's position in the message is its slot index, so empty slots are sent too and not
    // left out.
    for (std::uint8_t s : slots) msg.slots.push_back(proto::from_slot_byte(s));
    (void)net.send(proto::ClientMessage{std::move(msg)});
}

void spawn_actionbar(engine::ChildSpawner& parent) {
    using namespace engine::ui;
    // Left and right both at 0 stretch the row over the parent's width, which is what lets the
    // slots be centred: five of 40 with four gaps of 6 take 224 pixels.
    parent
        .spawn(Node{.position_type = PositionType::Absolute,
                    .left = Val::Px(0),
                    .right = Val::Px(0),
                    .bottom = Val::Px(BAR_BOTTOM),
                    .justify_content = JustifyContent::Center,
                    .column_gap = Val::Px(SLOT_GAP)})
        .with_children([](engine::ChildSpawner& row) {
            // In index order, so that slot 0 is the leftmost.
            for (std::uint8_t i = 0; i < ActionbarSlots{}.slots.size(); ++i) {
                row.spawn(Node{.width = Val::Px(SLOT_SIZE),
                               .height = Val::Px(SLOT_SIZE),
                               .justify_content = JustifyContent::Center,
                               .align_items = AlignItems::Center,
                               .border = UiRect::all(Val::Px(1))},
                          BackgroundColor{theme::SLOT_BACKGROUND}, BorderColor{theme::FRAME}, ActionbarSlot{i},
                          BlocksClicks{}, Interaction::None);
            }
        });
}

std::string slot_icon(std::uint8_t value, const proto::EquipmentMap& equipment) {
    if (value == ActionbarSlots::EMPTY) return {};
    // This icon depends on the equipment, so it can change while the slot value stays 255.
    if (value == ActionbarSlots::BASIC_ATTACK) return equipment::main_hand_weapon_image(equipment);
    return std::string(::skills::icon(proto::SkillId{value}));
}

std::string slot_tooltip(std::uint8_t value, std::uint8_t index) {
    // The index counts from 0 and the label from 1, so index 4 reads "[5]".
    return fmt::format("{}  [{}]", ::skills::name(proto::SkillId{value}), index + 1);
}

namespace {

// The icon, then the overlay above it with its seconds text. Nothing of it
// takes the pointer, so the whole slot does.
void spawn_slot_content(engine::ChildSpawner& slot, std::uint8_t value, const std::string& icon,
                        engine::AssetServer* loader, engine::Assets<engine::Image>* images) {
    using namespace engine::ui;
    ImageNode icon_image;
    // Without a loader the icon node is still spawned, with its handle left at the default.
    if (loader != nullptr) icon_image.handle = loader->load<engine::Image>(theme::item_icon_path(icon));
    slot.spawn(Node{.width = Val::Px(30), .height = Val::Px(30)}, std::move(icon_image), ActionbarIcon{});

    ImageNode overlay_image;
    overlay_image.handle = images != nullptr
                               ? images->add(cooldown::new_cooldown_image())
                               : engine::Handle<engine::Image>::from_value(cooldown::new_cooldown_image());
    // Absolute with all four edges at 0, the overlay covers the whole slot and takes no room in
    // the layout beside the icon. CooldownFx carries the slot value.
    slot.spawn(Node{.position_type = PositionType::Absolute,
                    .left = Val::Px(0),
                    .right = Val::Px(0),
                    .top = Val::Px(0),
                    .bottom = Val::Px(0),
                    .justify_content = JustifyContent::Center,
                    .align_items = AlignItems::Center},
               std::move(overlay_image), IgnorePointer{}, cooldown::CooldownFx{false, value})
        .with_children([](engine::ChildSpawner& overlay) {
            overlay.spawn(Node{}, Text{""}, TextFont{14}, TextColor{engine::Color::white()},
                          TextShadow{{1.0f, 1.0f}, engine::Color::srgb(0.0f, 0.0f, 0.0f, 0.9f)}, IgnorePointer{},
                          cooldown::CooldownSecs{});
        });
}

}  // namespace

void ActionbarRebuild::operator()(engine::World& world) {
    const auto* bar = world.get_resource<ActionbarSlots>();
    if (bar == nullptr) return;
    // Static, so the reference below stays valid when there is no PlayerData.
    static const proto::EquipmentMap NO_EQUIPMENT;
    const auto* player = world.get_resource<PlayerData>();
    const proto::EquipmentMap& equipment = player != nullptr ? player->equipment : NO_EQUIPMENT;

    engine::Commands& commands = world.commands();
    for (auto [e, slot, tooltip] : world.query<engine::Entity, const ActionbarSlot&, const TooltipText*>()) {
        // built_ and the bar's slots both have five entries, so this one check covers both
        // lookups.
        if (slot.index >= built_.size()) continue;
        const std::uint8_t v = bar->slots[slot.index];
        std::string icon = slot_icon(v, equipment);
        auto& built = built_[slot.index];
        const bool filled = v != ActionbarSlots::EMPTY;
        // The icon is compared as well as the value: after a weapon change the basic attack is
        // still 255 but needs a new picture. A filled slot without a tooltip belongs to a freshly
        // spawned bar and is built despite a matching record.
        if (built && built->first == icon && built->second == v && (tooltip != nullptr) == filled) continue;

        // The old icon and overlay go first, or the new ones would be added beside them.
        commands.entity(e).despawn_descendants();
        if (!filled) {
            commands.entity(e).remove<TooltipText>();
        } else {
            commands.entity(e).insert(TooltipText{slot_tooltip(v, slot.index)});
            // Loading is not a change of the loader's own state.
            auto server = world.get_resource_mut<engine::AssetServer>();
            auto images = world.get_resource_mut<engine::Assets<engine::Image>>();
            engine::ChildSpawner children(commands, e);
            spawn_slot_content(children, v, icon, server ? &server.bypass_change_detection() : nullptr,
                               images ? &images.get_mut() : nullptr);
        }
        // Empty slots are recorded too, as an empty name with 254, so they are skipped on the next
        // frame. The icon name is moved only here, after its last use.
        built = std::pair{std::move(icon), v};
    }
}

void actionbar_mouse_system(engine::World& world) {
    const auto* mouse = world.get_resource<engine::ButtonInput<engine::MouseButton>>();
    if (mouse == nullptr) return;
    const bool left = mouse->just_pressed(engine::MouseButton::Left);
    const bool right = mouse->just_pressed(engine::MouseButton::Right);
    if (!left && !right) return;
    auto bar = world.get_resource_mut<ActionbarSlots>();
    auto net = world.get_resource_mut<net::NetClient>();
    if (!bar) return;

    for (auto [slot, interaction] : world.query<const ActionbarSlot&, const engine::ui::Interaction&>()) {
        // Hovering is enough here, since the press itself was read from the mouse above.
        if (interaction == engine::ui::Interaction::None || slot.index >= bar.get().slots.size()) continue;
        const std::uint8_t v = bar.get().slots[slot.index];
        // Skipping empty slots keeps 254 away from activate_skill and spares a send when a right
        // press would change nothing.
        if (v == ActionbarSlots::EMPTY) continue;
        // With both buttons pressed in one frame the skill is used and the slot keeps its content.
        if (left) {
            if (net) activate_skill(net.bypass_change_detection(), v);
        } else {
            bar->slots[slot.index] = ActionbarSlots::EMPTY;
            // Emptied here even when the send fails: the bar is the client's to show.
            if (net) push_actionbar(net.bypass_change_detection(), bar.get().slots);
        }
    }
}

}  // namespace hud::actionbar
