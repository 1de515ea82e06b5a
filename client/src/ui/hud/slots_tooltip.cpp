// The tooltip beside the cursor and the icon of what the cursor carries.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>

// The shared skill table; quoted, the name would find this directory's header.
#include <skills.hpp>

#include "engine/asset/asset_server.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/input.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/image.hpp"
#include "engine/ui/ui.hpp"
#include "items.hpp"
#include "theme.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/mod.hpp"
#include "ui/hud/skills.hpp"
#include "ui/hud/slots.hpp"

namespace hud::slots {

using engine::Entity;
using engine::World;
using engine::ui::Display;
using engine::ui::Interaction;
using engine::ui::Val;
using Node = engine::ui::Node;

namespace {

constexpr float TOOLTIP_OFFSET = 14.0f;
constexpr float ICON_OFFSET = 6.0f;

// The one entity with marker M, or none when there is not exactly one.
template <class M>
std::optional<Entity> single(World& world) {
    std::optional<Entity> found;
    for (Entity e : world.query<Entity>(engine::With<M>{})) {
        if (found) return std::nullopt;
        found = e;
    }
    return found;
}

// The cursor in HUD pixels, while it is inside the window.
std::optional<glm::vec2> cursor(const World& world) {
    const auto* window = world.get_resource<engine::Window>();
    if (window == nullptr || !window->cursor_position) return std::nullopt;
    return to_hud_px(world, *window->cursor_position);
}

bool over(Interaction i) { return i == Interaction::Hovered || i == Interaction::Pressed; }

bool carrying(const World& world) {
    const auto* item = world.get_resource<HeldItem>();
    const auto* skill = world.get_resource<skills::HeldSkill>();
    return (item != nullptr && item->stack) || (skill != nullptr && skill->value != actionbar::ActionbarSlots::EMPTY);
}

std::optional<std::string> tooltip_text(World& world) {
    if (carrying(world)) return std::nullopt;
    const auto* keys = world.get_resource<engine::ButtonInput<engine::KeyCode>>();
    const bool detailed = keys != nullptr && keys->pressed(engine::KeyCode::Tab);
    for (auto [i, tip] : world.query<const Interaction&, const TooltipItem&>()) {
        if (!over(i)) continue;
        // An unknown item shows nothing, even where the node has a fixed text.
        const items::ItemDef* def = items::item_by_name(tip.item);
        if (def == nullptr) return std::nullopt;
        std::string text = def->full_tooltip(detailed);
        if (!tip.extra.empty()) (text += '\n') += tip.extra;
        return text;
    }
    for (auto [i, tip] : world.query<const Interaction&, const TooltipText&>(engine::Without<TooltipItem>{}))
        if (over(i)) return tip.text;
    return std::nullopt;
}

// Left and top in HUD pixels, written only when they move.
void place(World& world, Entity e, glm::vec2 at) {
    auto node = world.get_mut<Node>(e);
    if (!node) return;
    if (node.get().left != Val::Px(at.x) || node.get().top != Val::Px(at.y)) {
        node->left = Val::Px(at.x);
        node->top = Val::Px(at.y);
    }
}

void show(World& world, Entity e, bool shown) {
    auto node = world.get_mut<Node>(e);
    const Display d = shown ? Display::Flex : Display::None;
    if (node && node.get().display != d) node->display = d;
}

}  // namespace

void tooltip_system(World& world) {
    const auto root = single<TooltipRoot>(world);
    if (!root) return;
    const std::optional<std::string> text = tooltip_text(world);
    const auto at = cursor(world);
    if (!at || !text) return show(world, *root, false);
    place(world, *root, *at + glm::vec2(TOOLTIP_OFFSET));
    show(world, *root, true);
    if (const auto box = single<TooltipBox>(world))
        if (auto t = world.get_mut<engine::ui::Text>(*box); t && t.get().text != *text) t->text = *text;
}

void held_item_follow(World& world) {
    const auto at = cursor(world);
    if (!at) return;
    std::vector<Entity> icons;
    for (Entity e : world.query<Entity>(engine::With<HeldItemVisual>{})) icons.push_back(e);
    for (Entity e : icons) place(world, e, *at + glm::vec2(ICON_OFFSET));
}

void HeldItemIcon::operator()(World& world) {
    const auto node = single<HeldItemVisual>(world);
    if (!node) return;
    std::optional<std::string> icon;
    const auto* item = world.get_resource<HeldItem>();
    const auto* skill = world.get_resource<skills::HeldSkill>();
    if (item != nullptr && item->stack)
        if (const items::ItemDef* def = items::item_by_name(item->stack->name)) icon = def->icon;
    if (!icon && skill != nullptr && skill->value != actionbar::ActionbarSlots::EMPTY)
        icon = std::string(::skills::icon(proto::SkillId{skill->value}));
    if (!icon) {
        shown_.reset();
        return show(world, *node, false);
    }
    show(world, *node, true);
    if (icon == shown_) return;
    auto loader = world.get_resource_mut<engine::AssetServer>();
    auto image = world.get_mut<engine::ui::ImageNode>(*node);
    if (!loader || !image) return;
    shown_ = icon;
    engine::ui::ImageNode fresh;
    fresh.handle = loader.bypass_change_detection().load<engine::Image>(theme::item_icon_path(*icon));
    *image = std::move(fresh);
}

}  // namespace hud::slots
