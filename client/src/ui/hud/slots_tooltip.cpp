// The tooltip beside the cursor and the icon of what the cursor carries.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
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
#include "engine/ui/text.hpp"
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

float px_or_0(Val v) { return v.kind == Val::Kind::Px ? v.value : 0.0f; }

// The size in HUD pixels the layout gives the tooltip root for `text` when
// nothing crowds it: the text wrapped at the box's widest, plus padding and
// border. Measured here rather than taken from the last layout, which was of
// another text, or of a box squeezed against the edge it is about to leave.
glm::vec2 tooltip_size(World& world, Entity root, std::optional<Entity> box, const std::string& text) {
    const Node* style = world.get<Node>(root);
    if (style == nullptr) return glm::vec2{0.0f};
    const glm::vec2 frame{px_or_0(style->padding.left) + px_or_0(style->padding.right) + px_or_0(style->border.left) +
                              px_or_0(style->border.right),
                          px_or_0(style->padding.top) + px_or_0(style->padding.bottom) + px_or_0(style->border.top) +
                              px_or_0(style->border.bottom)};
    const float widest =
        style->max_width.kind == Val::Kind::Px ? style->max_width.value : std::numeric_limits<float>::infinity();
    const auto* ctx = world.get_resource<engine::ui::UiContext>();
    if (ctx == nullptr || !ctx->font || !box) return frame;
    const float s = engine::ui::ui_scale(world);
    const auto* font = world.get<engine::ui::TextFont>(*box);
    const float px = (font != nullptr ? font->font_size : engine::ui::TextFont{}.font_size) * s;
    // The layout's own shaping of the text when it is the one shown already.
    std::shared_ptr<engine::ui::ShapedText> shaped;
    if (auto it = ctx->texts.find(*box); it != ctx->texts.end() && it->second.shaped &&
        it->second.shaped->source() == text && it->second.px == px)
        shaped = it->second.shaped;
    if (!shaped) shaped = std::make_shared<engine::ui::ShapedText>(ctx->font, text, px);
    const glm::vec2 measured = shaped->measure(std::numeric_limits<float>::quiet_NaN(), (widest - frame.x) * s) / s;
    return {std::min(measured.x + frame.x, widest), measured.y + frame.y};
}

// Beside the cursor, below and to the right of it; on an axis where the box
// would pass the viewport's edge, on the other side of the cursor instead,
// anchored by its right or bottom edge at the same distance.
void place_tooltip(World& world, Entity root, glm::vec2 at, glm::vec2 size, glm::vec2 viewport) {
    auto node = world.get_mut<Node>(root);
    if (!node) return;
    auto side = [](float cursor, float extent, float room, Val& start, Val& end) {
        const bool flipped = cursor + TOOLTIP_OFFSET + extent > room;
        start = flipped ? Val::Auto() : Val::Px(cursor + TOOLTIP_OFFSET);
        end = flipped ? Val::Px(room - (cursor - TOOLTIP_OFFSET)) : Val::Auto();
    };
    Node next = node.get();
    side(at.x, size.x, viewport.x, next.left, next.right);
    side(at.y, size.y, viewport.y, next.top, next.bottom);
    if (next.left != node.get().left || next.right != node.get().right || next.top != node.get().top ||
        next.bottom != node.get().bottom)
        *node = std::move(next);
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
    const auto box = single<TooltipBox>(world);
    const auto* window = world.get_resource<engine::Window>();
    const glm::vec2 viewport = to_hud_px(world, window->logical_size());
    place_tooltip(world, *root, *at, tooltip_size(world, *root, box, *text), viewport);
    show(world, *root, true);
    if (box)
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
