#include "ui/hud/chat.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/ecs/commands.hpp"
#include "engine/ecs/messages.hpp"
#include "engine/ecs/world.hpp"
#include "engine/ui/ui.hpp"
#include "net.hpp"
#include "theme.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/setup.hpp"
#include "ui/widgets.hpp"
#include "world/input.hpp"

namespace hud::chat {

using engine::Entity;
using engine::World;
using engine::ui::ComputedNode;
using engine::ui::Display;
using engine::ui::Interaction;
using engine::ui::ScrollPosition;
using engine::ui::Val;
using Node = engine::ui::Node;

std::string line_text(const proto::ChatEntry& entry) {
    std::string out;
    std::size_t points = 0;
    // Appends whole code points (counted by their lead bytes) while the
    // bound allows; false once something had to be left out.
    const auto append = [&](std::string_view part) {
        for (std::size_t i = 0; i < part.size(); ++i) {
            const bool lead = (static_cast<unsigned char>(part[i]) & 0xC0) != 0x80;
            if (lead && points++ == LINE_MAX_CODE_POINTS) return false;
            out.push_back(part[i]);
        }
        return true;
    };
    out.reserve(std::min(entry.sender.size() + entry.text.size() + 2, LINE_MAX_CODE_POINTS * 4 + 3));
    if (!append(entry.sender) || !append(": ") || !append(entry.text)) out += "\u2026";
    return out;
}

float scrolled(float offset, float amount, float max) {
    return std::clamp(offset - WHEEL_STEP * amount, 0.0f, std::max(max, 0.0f));
}

Thumb thumb(float visible, float content, float track, float offset) {
    if (!(track > 0.0f) || !(content > 0.0f)) return {};
    const float height = std::min(std::max(visible / content * track, MIN_THUMB), track);
    const float range = content - visible;
    const float ratio = range > 0.0f ? std::clamp(offset / range, 0.0f, 1.0f) : 0.0f;
    return {height, (track - height) * ratio};
}

namespace {

// The one entity with the marker, or none when there are none or several.
template <class Marker>
std::optional<Entity> single(World& world) {
    std::optional<Entity> found;
    for (Entity e : world.query<Entity>(engine::With<Marker>{})) {
        if (found) return std::nullopt;
        found = e;
    }
    return found;
}

// Hovered or pressed; false without exactly one chat box.
bool pointer_on_chat(World& world) {
    const auto box = single<ChatBox>(world);
    const auto* state = box ? world.get<Interaction>(*box) : nullptr;
    return state != nullptr && *state != Interaction::None;
}

bool chat_open(const World& world) {
    const auto* flags = world.get_resource<HudFlags>();
    return flags != nullptr && flags->chat_open;
}

void set_display(World& world, Entity e, bool shown) {
    const Display want = shown ? Display::Flex : Display::None;
    if (const Node* n = world.get<Node>(e); n != nullptr && n->display != want) world.get_mut<Node>(e)->display = want;
}

// The column's scroll offset and heights, in UI pixels.
struct Column {
    Entity entity;
    float offset = 0.0f;
    float visible = 0.0f;
    float content = 0.0f;
    float max() const { return std::max(0.0f, content - visible); }
};
std::optional<Column> column(World& world) {
    const auto e = single<ChatLogText>(world);
    if (!e) return std::nullopt;
    const auto* scroll = world.get<ScrollPosition>(*e);
    const auto* computed = world.get<ComputedNode>(*e);
    if (scroll == nullptr || computed == nullptr) return std::nullopt;
    return Column{*e, scroll->offset.y, computed->ui_visible_size().y, computed->ui_content_size().y};
}

}  // namespace

void update_chat_log(World& world) {
    const auto* log = world.get_resource<ChatLog>();
    if (log == nullptr || !world.resource_changed<ChatLog>()) return;
    const auto col = single<ChatLogText>(world);
    if (!col) return;

    engine::Commands& commands = world.commands();
    for (Entity e : world.query<Entity>(engine::With<ChatLine>{})) commands.entity(e).despawn();
    const auto& entries = log->entries;
    const std::size_t first = entries.size() - std::min(entries.size(), SHOWN_LINES);
    commands.entity(*col).with_children([&](engine::ChildSpawner& c) {
        for (std::size_t i = first; i < entries.size(); ++i)
            c.spawn(Node{}, engine::ui::Text{line_text(entries[i])}, engine::ui::TextFont{LINE_FONT},
                    engine::ui::TextColor{engine::Color::srgb(0.95f, 0.95f, 0.95f, 0.9f)}, ChatLine{});
    });
}

void ChatInput::operator()(World& world) {
    auto flags_res = world.get_resource_mut<HudFlags>();
    if (!flags_res) {
        keys_.clear(world);
        return;
    }
    HudFlags flags = flags_res.get();
    bool enter = false;
    bool escape = false;
    const bool was_open = flags.chat_open;
    for (const engine::KeyboardInput& k : keys_.read(world)) {
        if (k.state != engine::ButtonState::Pressed) continue;
        if (k.logical_key.is(engine::NamedKey::Enter)) {
            if (was_open)
                enter = true;
            else
                flags.chat_open = true;  // the Enter that opens does not also send
        } else if (was_open && k.logical_key.is(engine::NamedKey::Escape)) {
            escape = true;
        }
    }

    const auto bar = single<ChatBar>(world);
    const TextField* field = bar ? world.get<TextField>(*bar) : nullptr;
    if (field == nullptr || world.get<Node>(*bar) == nullptr) {
        flags_res.set_if_neq(std::move(flags));
        return;
    }

    if (flags.chat_open) {
        set_display(world, *bar, true);
        world.set_resource_if_neq(TextFocus{*bar});
        world.set_resource_if_neq(world::input::KeyboardCaptured{true});
        if (enter) {
            std::string text = field->text;
            if (!text.empty()) world.get_mut<TextField>(*bar)->text.clear();
            if (text.empty()) {
                flags.chat_open = false;
            } else if (auto net = world.get_resource_mut<net::NetClient>()) {
                // A line that cannot be sent is dropped; the chat stays open.
                (void)net.bypass_change_detection().send(proto::client::Chat{std::move(text)});
            }
        }
        if (escape) {
            if (!world.get<TextField>(*bar)->text.empty()) world.get_mut<TextField>(*bar)->text.clear();
            flags.chat_open = false;
        }
        if (!flags.chat_open) {
            set_display(world, *bar, false);
            world.set_resource_if_neq(world::input::KeyboardCaptured{false});
            world.set_resource_if_neq(TextFocus{});
        }
    }
    world.get_resource_mut<HudFlags>().set_if_neq(std::move(flags));

    if (const auto text = single<setup::ChatInputText>(world)) {
        const TextField& f = *world.get<TextField>(*bar);
        std::string shown = f.text.empty() ? f.placeholder : f.text + "_";
        world.set_if_neq(*text, engine::ui::Text{std::move(shown)});
        // Dimmed only as the empty field's placeholder: what is typed shows in full.
        world.set_if_neq(*text, engine::ui::TextColor{theme::TEXT.with_alpha(f.text.empty() ? 0.4f : 1.0f)});
    }
}

void ChatScroll::operator()(World& world) {
    const auto wheel = wheel_.read(world);
    const auto col = column(world);
    if (!col) return;
    const bool open = chat_open(world);
    const float max = col->max();
    const auto* pinned_res = world.get_resource<ChatPinned>();
    bool pinned = pinned_res == nullptr || pinned_res->value;
    float offset = col->offset;
    if (open && pointer_on_chat(world)) {
        for (const engine::MouseWheel& w : wheel) offset = scrolled(offset, w.y, max);
        pinned = offset >= max - 0.5f;
        if (pinned) offset = max;
    } else if (pinned) {
        offset = max;
    }
    if (!open) pinned = true;
    world.set_resource_if_neq(ChatPinned{pinned});
    if (offset != col->offset) world.get_mut<ScrollPosition>(col->entity)->offset.y = offset;
}

void chat_scrollbar_system(World& world) {
    const auto track = single<ChatScrollTrack>(world);
    const auto knob = single<ChatScrollThumb>(world);
    if (!track || !knob) return;
    const auto col = column(world);
    const bool shown = col && pointer_on_chat(world) && chat_open(world) && col->content - col->visible > 1.0f;
    set_display(world, *track, shown);
    if (!shown) return;
    const auto* computed = world.get<ComputedNode>(*track);
    const float track_height = computed != nullptr ? computed->ui_size().y : 0.0f;
    const Thumb t = thumb(col->visible, col->content, track_height, col->offset);
    if (const Node* n = world.get<Node>(*knob)) {
        Node next = *n;
        next.height = Val::Px(t.height);
        next.top = Val::Px(t.top);
        if (!(next == *n)) world.get_mut<Node>(*knob).set_if_neq(std::move(next));
    }
}

}  // namespace hud::chat
