/*
 * Places a small sphere at a key-driven offset from a hand bone, and separately logs where gear
 * models sit. ball_tune_setup creates the BallTune resource, the sphere and the text node;
 * ball_tune_system does nothing until that resource exists. Each frame it goes from keys to
 * offset, from offset to sphere position, and last to the text line. gear_dbg shares none of this
 * state and keeps its own counter resource.
 */
#include "viewer/ball.hpp"

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "effects.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/hierarchy.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/env.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/material.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "viewer/mod.hpp"
#include "viewer/orbit.hpp"
#include "viewer/studio.hpp"
#include "world/input.hpp"
#include "world/weapon.hpp"

namespace viewer {

namespace {

using engine::Color;
using engine::Entity;
using engine::KeyCode;
using engine::Transform;
using engine::World;

// Indexed by BallTune::axis, so the letters must stay in the component order of glm::vec3.
constexpr std::string_view AXES = "XYZ";

// gear_dbg's own count of the frames it found the switch set.
struct GearDbgRuns {
    std::uint32_t runs = 0;
};

// The first subject's left-hand bone in the world, if it has one.
std::optional<engine::GlobalTransform> anchor(World& world) {
    // The loop body returns on its first pass: if the first subject has no such bone, or the bone
    // has no GlobalTransform, the result is empty and later subjects are not tried.
    for (const world::GearAttach& gear : world.query<const world::GearAttach&>(engine::With<SubjectTag>{})) {
        const std::optional<Entity> bone = gear.anchor(BALL_ANCHOR);
        const auto* gt = bone ? world.get<engine::GlobalTransform>(*bone) : nullptr;
        if (gt == nullptr) return std::nullopt;
        return *gt;
    }
    return std::nullopt;
}

void copy(World& world, const BallTune& ball) {
    const std::string text = ball_snippet(ball.offset);
    // A missing clipboard is turned into a failed result, so both kinds of failure reach the same
    // warning, which carries the value so that it can still be taken from the log.
    const auto* clipboard = world.get_resource<engine::ClipboardHandle>();
    const engine::ClipboardResult result =
        clipboard != nullptr ? clipboard->set_text(text) : engine::ClipboardResult{false, "no clipboard"};
    if (result)
        spdlog::info("ball offset copied: {}", text);
    else
        spdlog::warn("clipboard copy failed: {} — value: {}", result.error, text);
}

// Some("hand_r"), with the escapes a debug print gives a text.
std::string debug_name(std::string_view name) {
    std::string out = "Some(\"";
    for (char ch : name) {
        // Only the quote and the backslash are escaped: a"b becomes Some("a\"b").
        if (ch == '"' || ch == '\\') out.push_back('\\');
        out.push_back(ch);
    }
    return out + "\")";
}

std::string debug_parent(const World& world, Entity e) {
    // An entity without a parent and a parent without a Name both give "None".
    const auto* parent = world.get<engine::Parent>(e);
    const auto* name = parent != nullptr ? world.get<engine::Name>(parent->get()) : nullptr;
    return name != nullptr ? debug_name(name->value) : "None";
}

template <class Marker>
void report(World& world, std::string_view kind) {
    for (auto [e, gt] : world.query<Entity, const engine::GlobalTransform&>(engine::With<Marker>{}))
        spdlog::info("[gear] {} {} at {} parent={}", kind, engine::to_string(e), debug_vec3(gt.translation()),
                     debug_parent(world, e));
}

}  // namespace

std::string ball_snippet(glm::vec3 offset) {
    return fmt::format("Vec3::new({:.3f}, {:.3f}, {:.3f})", offset.x, offset.y, offset.z);
}

std::string ball_line(const BallTune& ball) {
    // The remainder keeps the index inside AXES for whatever axis value a caller passes.
    return fmt::format(
        "ball offset  x:{:+.3f}  y:{:+.3f}  z:{:+.3f}   [x/y/z] select ({})  [up/dn] nudge  [shift] fast  [c] copy",
        ball.offset.x, ball.offset.y, ball.offset.z, AXES[ball.axis % 3]);
}

void ball_tune_setup(World& world) {
    const ViewerRt* rt = world.get_resource<ViewerRt>();
    if (rt == nullptr || !rt->cfg.ball_tune) return;
    auto& commands = world.commands();
    commands.insert_resource(BallTune{});

    // The spell balls' plain core: a sphere of 0.14.
    engine::Assets<engine::Mesh> own_meshes;
    // With no mesh store in the world, the local one is used, so style_mesh gets a store either
    // way.
    auto meshes = world.get_resource_mut<engine::Assets<engine::Mesh>>();
    const engine::Handle<engine::Mesh> mesh =
        effects::style_mesh(effects::CORE_SPHERE, meshes ? meshes.get_mut() : own_meshes);
    auto material = std::make_shared<engine::StandardMaterial>();
    material->base_color = Color::srgb(0.25f, 0.5f, 1.0f);
    material->emissive = Color::linear_rgb(0.08f, 0.35f, 1.4f);
    // Must come before the move below, which empties `material`. Without a material store the
    // entity still gets the material through its own pointer.
    if (auto materials = world.get_resource_mut<engine::Assets<engine::StandardMaterial>>())
        (void)materials.get_mut().add(material);
    // Starts hidden because its place is unknown until ball_tune_system has found the hand.
    commands.spawn(TuneBall{}, engine::Mesh3d{mesh.get()}, engine::MeshMaterial3d{std::move(material)}, Transform{},
                   engine::Visibility::Hidden);

    engine::ui::Node node;
    node.position_type = engine::ui::PositionType::Absolute;
    node.left = engine::ui::Val::Px(10.0f);
    node.bottom = engine::ui::Val::Px(30.0f);
    commands.spawn(TuneText{}, node, engine::ui::Text{}, engine::ui::TextFont{15.0f},
                   engine::ui::TextColor{Color::srgb(0.55f, 0.75f, 1.0f)});
}

void ball_tune_system(World& world) {
    const BallTune* seen = world.get_resource<BallTune>();
    if (seen == nullptr) return;
    const auto* captured = world.get_resource<world::input::KeyboardCaptured>();
    // Returning here also skips the follow and text steps, so the ball keeps its last place while
    // text is typed.
    if (captured != nullptr && captured->value) return;

    // Edits go to a copy that is written back only if it differs, so idle frames do not mark the
    // resource as changed.
    BallTune ball = *seen;
    if (const auto* keys = world.get_resource<engine::ButtonInput<KeyCode>>()) {
        if (keys->just_pressed(KeyCode::KeyX)) ball.axis = 0;
        if (keys->just_pressed(KeyCode::KeyY)) ball.axis = 1;
        if (keys->just_pressed(KeyCode::KeyZ)) ball.axis = 2;
        const float speed = keys->any_pressed({KeyCode::ShiftLeft, KeyCode::ShiftRight}) ? BALL_SPEED_FAST : BALL_SPEED;
        // Holding both arrows gives 0, which is no nudge.
        const int d = (keys->pressed(KeyCode::ArrowUp) ? 1 : 0) - (keys->pressed(KeyCode::ArrowDown) ? 1 : 0);
        if (d != 0) {
            const auto* time = world.get_resource<engine::Time>();
            // Scaled by frame time, so the speed does not depend on the frame rate: over a 0.5 s
            // step, Up adds 0.08 * 0.5 = 0.04, or 0.2 with Shift. Without a Time resource the step
            // is 0.
            ball.offset[static_cast<int>(ball.axis)] +=
                speed * static_cast<float>(d) * (time != nullptr ? time->delta_secs() : 0.0f);
        }
        // Comes after the nudge, so the copied offset includes this frame's movement.
        if (keys->just_pressed(KeyCode::KeyC)) copy(world, ball);
    }
    world.set_resource_if_neq(ball);

    if (const std::optional<engine::GlobalTransform> hand = anchor(world)) {
        std::optional<Entity> only;
        bool several = false;
        // Finds out whether exactly one ball exists; with none or several, nothing is moved.
        for (Entity e : world.query<Entity>(engine::With<TuneBall, Transform>{})) {
            several = only.has_value();
            only = e;
        }
        if (only && !several) {
            auto t = world.get_mut<Transform>(*only);
            Transform placed = t.get();
            // The offset turns with the bone, because transform_point takes it from the bone's
            // space to the world. Rotation and scale of the ball stay as they were.
            placed.translation = hand->transform_point(ball.offset);
            t.set_if_neq(placed);
            // Nothing in this system hides the ball again: if the hand is lost later, it stays
            // visible at its last place.
            if (auto vis = world.get_mut<engine::Visibility>(*only)) vis.set_if_neq(engine::Visibility::Visible);
        }
    }

    const std::string line = ball_line(ball);
    for (auto text : world.query<engine::Mut<engine::ui::Text>>(engine::With<TuneText>{}))
        text.set_if_neq(engine::ui::Text{line});
}

void gear_dbg(World& world) {
    if (!engine::env_is_set("PELMORA_GEARDBG")) return;
    GearDbgRuns* state = nullptr;
    // Counting bypasses change detection, so the counter does not show up as a changed resource
    // every frame.
    if (auto s = world.get_resource_mut<GearDbgRuns>())
        state = &s.bypass_change_detection();
    else
        state = &world.insert_resource(GearDbgRuns{});
    // The equality lets the report through on the frame where the count reaches GEAR_REPORT_FRAME,
    // not on those that follow.
    if (++state->runs != GEAR_REPORT_FRAME) return;
    report<world::WeaponModel>(world, "weapon");
    report<world::WornPiece>(world, "worn");
}

}  // namespace viewer
