// The house panel: while the player has selected an own building in the
// world, a "Demolish {kind}" button at the bottom centre opens a
// confirmation dialog whose "Demolish" asks the server to tear the building
// down. The client changes no world data: the building goes when a later
// snapshot no longer holds it.
//
// The panel's label and the dialog's title follow the selection, and
// "Demolish" acts only on the own building that is selected at the press.
#pragma once

#include <cstdint>
#include <string_view>

#include "proto.hpp"

namespace engine {
class World;
}
struct Session;
struct SelectedHouse;
struct WorldState;

namespace hud::house {

// The panel's root; at most one.
struct HousePanel {};
// The panel's button.
struct DemolishButton {};
// The dialog's root; at most one.
struct DemolishConfirmRoot {};
enum class DemolishAction : std::uint8_t { Demolish = 0, Cancel = 1 };
// The text nodes that name the selected building's kind.
struct DemolishLabel {};
struct DemolishTitle {};

// "House", "Chapel", "Tavern".
std::string_view kind_name(proto::HouseKind kind);

// An owner and an account name are the same when equal byte for byte with
// ASCII letters taken without case; two empty names count as equal.
bool same_account(std::string_view owner, std::string_view account);

// The first building of the snapshot at the selected tile; none without a
// selection or when no building stands there.
const proto::HouseSnapshot* selected_building(const SelectedHouse& selected, const WorldState& state);
// The selected building when it is the player's own.
const proto::HouseSnapshot* selected_own_building(const engine::World& world);

// --------------------------------------------------------------- systems ---

// Every frame in Game: drops a selection whose building has gone, keeps one
// panel exactly while an own building is selected, and renames its label
// when the selected building's kind changes.
void ensure_house_panel(engine::World& world);
// Every frame in Game: the panel's button opens the confirmation, while the
// selection is still an own building.
void house_panel_system(engine::World& world);
// Every frame in Game: one dialog exactly while HudFlags.demolish_confirm is
// set, its title naming the selected building's kind.
void ensure_demolish_confirm(engine::World& world);
// Every frame in Game: "Demolish" sends DemolishHouse for the selected own
// building, then closes the dialog and drops the selection; "Cancel" only
// closes the dialog.
void demolish_confirm_system(engine::World& world);

}  // namespace hud::house
