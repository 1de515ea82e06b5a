/*
 * Offers the demolition of the player's selected building, from the button through the
 * confirmation to the request sent to the server. The ensure_ functions make the UI match the
 * state: the panel follows SelectedHouse and the snapshot, the dialog follows
 * HudFlags.demolish_confirm. The two press systems only change that state or send the message, and
 * never spawn or despawn UI themselves. Ownership is worked out afresh from the snapshot wherever
 * it matters, so no system relies on a building found in an earlier frame.
 */
#include "ui/hud/house.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "engine/ecs/commands.hpp"
#include "engine/ecs/world.hpp"
#include "engine/ui/ui.hpp"
#include "net.hpp"
#include "state.hpp"
#include "theme.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/pause.hpp"
#include "world/mod.hpp"

namespace hud::house {

using engine::ChildSpawner;
using engine::Entity;
using engine::World;
namespace ui = engine::ui;

std::string_view kind_name(proto::HouseKind kind) {
    switch (kind) {
        case proto::HouseKind::Chapel:
            return "Chapel";
        case proto::HouseKind::Tavern:
            return "Tavern";
        case proto::HouseKind::House:
            // Leaves the switch for the shared return below, which also catches a value outside
            // the enum.
            break;
    }
    return "House";
}

bool same_account(std::string_view owner, std::string_view account) {
    // Has to come first: the loop indexes both names by the owner's length.
    if (owner.size() != account.size()) return false;
    // Folds A to Z by hand, independent of the locale. "Anna" matches "aNNA", while the bytes of a
    // non-ASCII letter must be identical.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < owner.size(); ++i)
        if (lower(owner[i]) != lower(account[i])) return false;
    return true;
}

// The result points into the snapshot's own list, so use it at once and do not keep it across a
// snapshot update.
const proto::HouseSnapshot* selected_building(const SelectedHouse& selected, const WorldState& state) {
    if (!selected.tile) return nullptr;
    for (const proto::HouseSnapshot& h : state.snapshot.houses)
        if (h.tx == selected.tile->first && h.ty == selected.tile->second) return &h;
    return nullptr;
}

// A missing resource gives the same null as a building owned by someone else, so callers need just
// one test.
const proto::HouseSnapshot* selected_own_building(const World& world) {
    const auto* selected = world.get_resource<SelectedHouse>();
    const auto* state = world.get_resource<WorldState>();
    const auto* session = world.get_resource<Session>();
    if (selected == nullptr || state == nullptr || session == nullptr) return nullptr;
    const proto::HouseSnapshot* b = selected_building(*selected, *state);
    return b != nullptr && same_account(b->owner, session->account) ? b : nullptr;
}

namespace {

template <class Marker>
std::optional<Entity> first_with(World& world) {
    for (Entity e : world.query<Entity>(engine::With<Marker>{})) return e;
    return std::nullopt;
}

std::string panel_label(proto::HouseKind kind) { return fmt::format("Demolish {}", kind_name(kind)); }

std::string dialog_title(const proto::HouseSnapshot* building) {
    // Copied into a string because the name is lowercased in place: a chapel gives "Demolish this
    // chapel?". Without a building the title falls back to "Demolish this house?".
    std::string kind(building != nullptr ? kind_name(building->kind) : kind_name(proto::HouseKind::House));
    for (char& c : kind)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return fmt::format("Demolish this {}?", kind);
}

// Rewrites the one text node with Marker when it says something else.
template <class Marker>
void retitle(World& world, const std::string& text) {
    // Compares through get() and writes only on a difference, so an unchanged label is not marked
    // as changed every frame.
    for (auto t : world.query<engine::Mut<ui::Text>>(engine::With<Marker>{}))
        if (t.get().text != text) t->text = text;
}

void spawn_panel(engine::Commands& commands, proto::HouseKind kind) {
    ui::Node root{.position_type = ui::PositionType::Absolute, .left = ui::Val::Percent(50), .bottom = ui::Val::Px(96)};
    // Half the button's width: the button stands on the screen's middle.
    root.margin.left = ui::Val::Px(-85);
    commands.spawn(std::move(root), HousePanel{}, world::GameEntity{}).with_children([&](ChildSpawner& c) {
        // BlocksClicks keeps a press on the button from also counting as a click on the world
        // behind it, where buildings are selected.
        c.spawn(ui::Node{.width = ui::Val::Px(170),
                         .height = ui::Val::Px(38),
                         .justify_content = ui::JustifyContent::Center,
                         .align_items = ui::AlignItems::Center,
                         .border = ui::UiRect::all(ui::Val::Px(1))},
                ui::BorderRadius{6}, ui::BackgroundColor{theme::BUTTON_FACE}, ui::BorderColor{theme::FRAME},
                ui::Interaction::None, DemolishButton{}, BlocksClicks{})
            .with_children([&](ChildSpawner& b) {
                b.spawn(ui::Node{}, ui::Text{panel_label(kind)}, ui::TextFont{15}, ui::TextColor{theme::TEXT},
                        DemolishLabel{});
            });
    });
}

void spawn_dialog(engine::Commands& commands, std::string title) {
    pause::spawn_overlay_root(commands, 0.6f).insert(DemolishConfirmRoot{}).with_children([&](ChildSpawner& c) {
        c.spawn(ui::Node{}, ui::Text{std::move(title)}, ui::TextFont{24}, ui::TextColor{theme::TEXT}, DemolishTitle{});
        c.spawn(ui::Node{}, ui::Text{"You get back 40% of the materials\n(20x Log + 8x Stone). The deed is lost."},
                ui::TextFont{14}, ui::TextColor{theme::TEXT.with_alpha(0.75f)});
        // The action is itself the component on the button, so demolish_confirm_system learns from
        // the pressed node which of the two was meant.
        pause::spawn_overlay_button(c, "Demolish", 40, 16).insert(DemolishAction::Demolish);
        pause::spawn_overlay_button(c, "Cancel", 40, 16).insert(DemolishAction::Cancel);
    });
}

}  // namespace

// --------------------------------------------------------------- systems ---

void ensure_house_panel(World& world) {
    // The clean-up runs before the panel is decided on, so a building that has gone loses its
    // selection and its panel in the same run.
    if (auto selected = world.get_resource_mut<SelectedHouse>(); selected && selected.get().tile) {
        const auto* state = world.get_resource<WorldState>();
        // Only a tile where no building stands any more is dropped; another
        // account's building stays selected.
        if (state == nullptr || selected_building(selected.get(), *state) == nullptr) selected->tile.reset();
    }
    const proto::HouseSnapshot* own = selected_own_building(world);
    const std::optional<Entity> panel = first_with<HousePanel>(world);
    // Three cases act: own building without a panel, panel without an own building, and both
    // present. With neither there is nothing to do.
    if (own != nullptr && !panel) {
        spawn_panel(world.commands(), own->kind);
    } else if (own == nullptr && panel) {
        world.commands().entity(*panel).despawn();
    } else if (own != nullptr) {
        // Straight from one own building to another: the label names the new one.
        retitle<DemolishLabel>(world, panel_label(own->kind));
    }
}

void house_panel_system(World& world) {
    if (pause::new_presses<DemolishButton>(world).empty() || selected_own_building(world) == nullptr) return;
    // Only raises the flag; ensure_demolish_confirm spawns the dialog when it sees it.
    if (auto flags = world.get_resource_mut<HudFlags>(); flags && !flags.get().demolish_confirm)
        flags->demolish_confirm = true;
}

void ensure_demolish_confirm(World& world) {
    const HudFlags* flags = world.get_resource<HudFlags>();
    const bool wanted = flags != nullptr && flags->demolish_confirm;
    const std::optional<Entity> root = first_with<DemolishConfirmRoot>(world);
    if (wanted && !root) {
        spawn_dialog(world.commands(), dialog_title(selected_own_building(world)));
    } else if (!wanted && root) {
        world.commands().entity(*root).despawn();
    } else if (wanted) {
        // Also runs when the selection is lost while the dialog is open. The dialog then stays,
        // with the fallback title, until a button is pressed or the flag is cleared elsewhere.
        retitle<DemolishTitle>(world, dialog_title(selected_own_building(world)));
    }
}

void demolish_confirm_system(World& world) {
    // If several presses arrive in one run, the first "Demolish" clears the selection, so a second
    // one finds no own building and sends nothing.
    for (DemolishAction action : pause::new_presses<DemolishAction>(world)) {
        if (action == DemolishAction::Demolish) {
            // Tested again at the press: only the own building the title names goes.
            if (const proto::HouseSnapshot* own = selected_own_building(world)) {
                const proto::client::DemolishHouse msg{own->tx, own->ty};
                // The result of the send is dropped on purpose and the dialog closes either way.
                // Bypassing change detection keeps a mere send from marking NetClient as changed.
                if (auto net = world.get_resource_mut<net::NetClient>()) (void)net.bypass_change_detection().send(msg);
            }
            // Outside the ownership test: confirming drops the selection even when nothing was
            // sent, and ensure_house_panel then removes the panel.
            if (auto selected = world.get_resource_mut<SelectedHouse>(); selected && selected.get().tile)
                selected->tile.reset();
        }
        // Reached by both actions, so "Cancel" closes the dialog and keeps the selection and its
        // panel.
        if (auto flags = world.get_resource_mut<HudFlags>(); flags && flags.get().demolish_confirm)
            flags->demolish_confirm = false;
    }
}

}  // namespace hud::house
