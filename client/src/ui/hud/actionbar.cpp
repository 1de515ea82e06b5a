#include "ui/hud/actionbar.hpp"

#include "engine/ecs/commands.hpp"
#include "engine/ui/ui.hpp"
#include "net.hpp"
#include "proto.hpp"
#include "theme.hpp"
#include "ui/hud/hud_state.hpp"

namespace hud::actionbar {

void activate_skill(net::NetClient& net, std::uint8_t skill) {
    if (skill == ActionbarSlots::BASIC_ATTACK) {
        (void)net.send(proto::client::ToggleAutoAttack{});
    } else if (const auto ability = proto::from_ability_byte(skill)) {
        (void)net.send(proto::client::UseAbility{*ability});
    }
}

void push_actionbar(net::NetClient& net, const std::array<std::uint8_t, 5>& slots) {
    proto::client::SetActionbar msg;
    for (std::uint8_t s : slots) msg.slots.push_back(proto::from_slot_byte(s));
    (void)net.send(proto::ClientMessage{std::move(msg)});
}

void spawn_actionbar(engine::ChildSpawner& parent) {
    using namespace engine::ui;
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

}  // namespace hud::actionbar
