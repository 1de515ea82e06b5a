// The HUD root's types: its state resources (what is open, what the cursor
// carries, the chat history, window positions, label bookkeeping) and the
// marker components by which the HUD's systems find the nodes of its tree.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/ecs/entity.hpp"
#include "engine/render/color.hpp"
#include "equipment.hpp"
#include "proto.hpp"
#include "world/mod.hpp"

namespace hud {

// ------------------------------------------------------------- resources ---

// Open and closed HUD windows, dialogs and overlays; all closed by default.
// The one source of truth for what is open: input only writes these fields
// and the ensure_ systems make the UI follow.
struct HudFlags {
    std::optional<std::string> vendor;  // NPC id of the open vendor
    std::optional<std::uint32_t> corpse;
    std::optional<std::pair<std::int32_t, std::int32_t>> house_chest;  // house tile
    bool inventory = false;
    bool player = false;
    bool trade_chest = false;
    bool pause = false;
    bool chat_open = false;
    bool admin = false;
    bool tune = false;
    bool pw_change = false;
    bool demolish_confirm = false;
    bool skills = false;
    friend bool operator==(const HudFlags&, const HudFlags&) = default;
};

// The stack on the cursor during drag and drop. Nothing leaves the container
// until the drop sends its request.
struct HeldItem {
    static constexpr std::uint8_t INVENTORY = 0;
    static constexpr std::uint8_t EQUIPMENT = 1;
    static constexpr std::uint8_t TRADE_CHEST = 2;
    static constexpr std::uint8_t HOUSE_CHEST = 3;
    static constexpr std::uint8_t NOTHING = 255;

    // Empty also for an item the item table cannot make (source still set).
    std::optional<proto::ItemStack> stack;
    std::uint8_t source = NOTHING;
    equipment::EquipSlot equip_slot = equipment::EquipSlot::MainHand;  // source EQUIPMENT only
    std::uint64_t index = 0;                                           // the other sources only
    // What was picked up, also when `stack` is empty: a drop first checks
    // that the source slot still holds this key, so that a slot refilled
    // meanwhile is never moved or sold in its place.
    std::string key{};
    std::int32_t amount = 0;                                          // moved by an inventory drop; 1 for a split
    std::optional<std::pair<std::int32_t, std::int32_t>> house_tile{};  // source HOUSE_CHEST only

    bool held() const { return source != NOTHING; }
    friend bool operator==(const HeldItem&, const HeldItem&) = default;
};

// The vendor tab, and what the vendor, corpse and house-chest window contents
// were last built from. Never reset: it carries over between stays in Game.
struct VendorUi {
    static constexpr std::uint8_t BUY = 0;
    static constexpr std::uint8_t SELL = 1;
    static constexpr std::uint8_t NONE_BUILT = 2;  // matches neither tab

    std::uint8_t tab = BUY;
    std::uint8_t built_tab = NONE_BUILT;
    std::optional<std::string> built_for;  // NPC id
    std::uint64_t built_revision = 0;
    std::uint64_t built_corpse_revision = 0;
    std::uint64_t built_house_revision = 0;
    friend bool operator==(const VendorUi&, const VendorUi&) = default;
};

// The pointer is over a HUD node that hides world clicks. Written by the
// HUD's hover system every frame; read by picking and placement.
struct UiHovered {
    bool value = false;
    friend bool operator==(const UiHovered&, const UiHovered&) = default;
};

// The chat lines the HUD shows, oldest first.
struct ChatLog {
    std::vector<proto::ChatEntry> entries;
    friend bool operator==(const ChatLog&, const ChatLog&) = default;
};

// Private and "[SERVER]" lines, kept so that a full snapshot's chat history
// does not wipe them out.
struct ChatExtras {
    std::vector<proto::ChatEntry> entries;
    friend bool operator==(const ChatExtras&, const ChatExtras&) = default;
};

// The chat view follows the newest line.
struct ChatPinned {
    bool value = true;
    friend bool operator==(const ChatPinned&, const ChatPinned&) = default;
};

// Frame-rate overlay: 0 hidden, 1 frames per second, 2 also the frame time.
struct FpsMode {
    std::uint8_t value = 0;
    friend bool operator==(const FpsMode&, const FpsMode&) = default;
};

// A movable HUD window's kind: the key of its remembered position.
enum class WindowKind : std::uint8_t {
    Inventory = 0,
    Player = 1,
    Vendor = 2,
    Admin = 3,
    TradeChest = 4,
    Corpse = 5,
    HouseChest = 6,
    Tune = 7,
    Skills = 8,
};

// The window being dragged by its title bar, with the cursor's offset from
// the window's left and top when the drag began (UI pixels).
struct Dragging {
    struct Drag {
        engine::Entity root;
        float grab_x = 0.0f;
        float grab_y = 0.0f;
        friend bool operator==(const Drag&, const Drag&) = default;
    };
    std::optional<Drag> drag;
    friend bool operator==(const Dragging&, const Dragging&) = default;
};

// Where the player last dropped each window (left, top in UI pixels), for the
// whole run; entries are never removed.
struct WindowPositions {
    std::map<WindowKind, std::pair<float, float>> positions;
    friend bool operator==(const WindowPositions&, const WindowPositions&) = default;
};

// The name-label node of each labelled world entity. A node may be gone; its
// label is then made anew.
struct WorldLabels {
    std::unordered_map<world::EntityId, engine::Entity, world::EntityIdHash> labels;
    friend bool operator==(const WorldLabels&, const WorldLabels&) = default;
};

// ------------------------------------------------- markers of the HUD tree ---

// Swallows world clicks while the pointer is over (or pressing) the node.
struct BlocksClicks {};
// Exempts a node from the HUD's hover and press tint.
struct NoFx {};
// The resting background of a tinted HUD node: what the hover and press
// shades are made from, and what the node returns to.
struct BtnFx {
    engine::Color base;
    friend bool operator==(const BtnFx&, const BtnFx&) = default;
};
// The fixed tooltip of a HUD node, shown while it is hovered.
struct TooltipText {
    std::string text;
    friend bool operator==(const TooltipText&, const TooltipText&) = default;
};

// The full-screen root of the HUD; it takes no pointer state of its own, so
// it never hides the world.
struct HudRoot {};
// The full-screen layer under all other UI that holds the world labels.
struct WorldLabelLayer {};

struct PlayerPlateText {};
struct PlayerHpBar {};
struct PlayerManaBar {};
struct PlayerXpBar {};
struct BuffIconBread {};
struct PlayerBuffText {};
struct BuffIconCampfire {};

struct TargetPlate {};
struct TargetPlateText {};
struct TargetHpBarBg {};
struct TargetHpBar {};

struct ChatBox {};
struct ChatLogText {};
struct ChatScrollTrack {};
struct ChatScrollThumb {};
struct ChatBar {};

struct HeldItemVisual {};
struct FpsText {};

struct GatherBar {};
struct GatherBarFill {};
struct GatherBarLabel {};
struct CastBar {};
struct CastBarFill {};
struct CastBarLabel {};

struct SpellStyleLabel {};

struct CharViewTposeWrap {};
struct CharViewTpose {};
struct CharViewTposeText {};

struct TooltipRoot {};
struct TooltipBox {};

}  // namespace hud
