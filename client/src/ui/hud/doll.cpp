/*
 * Keeps a small 3D scene alive behind the Player window and lets the mouse steer its camera. The
 * systems share the PaperdollStage resource: the stage system builds, rebuilds or tears down the
 * light, camera and model, the equip system copies changed gear onto the model, the image system
 * hands the render target to the UI nodes, and PaperdollDrag writes the orbit that the stage
 * system turns into a camera transform on its next run. Whether `image` is set tells them if a
 * stage stands. Spawns go through the command queue, so an entity may be recorded before its
 * components can be reached.
 */
#include "ui/hud/doll.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/asset/scene.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "state.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/slots.hpp"
#include "world/anim.hpp"
#include "world/assets.hpp"
#include "world/entities.hpp"
#include "world/mod.hpp"
#include "world/weapon.hpp"

namespace hud::doll {

using engine::Entity;
using engine::Transform;
using engine::World;
using engine::ui::Interaction;

proto::CharLook initial_look() {
    proto::CharLook look;
    look.skin = {1.0f, 1.0f, 1.0f};
    look.hair_color = {1.0f, 1.0f, 1.0f};
    return look;
}

glm::vec3 aim_point(const PaperdollStage& stage) {
    return {STAGE_ORIGIN.x, STAGE_ORIGIN.y + AIM_HEIGHT + stage.lift, STAGE_ORIGIN.z};
}

// The rise grows with the distance, so zooming keeps the same downward angle of about 12 degrees.
// With the defaults (yaw pi, distance 3.6, lift 0) the aim is (-600, 0.95, -600) and the eye about
// (-600, 1.742, -603.6); yaw 0 would put it on the +Z side.
Transform camera_transform(const PaperdollStage& stage) {
    const glm::vec3 aim = aim_point(stage);
    const glm::vec3 eye{aim.x + stage.distance * std::sin(stage.yaw), aim.y + CAMERA_RISE * stage.distance,
                        aim.z + stage.distance * std::cos(stage.yaw)};
    return Transform::from_translation(eye).looking_at(aim, {0.0f, 1.0f, 0.0f});
}

bool same_look(const proto::CharLook& a, const proto::CharLook& b) {
    // With a plain float comparison a NaN colour would differ from itself and the model would be
    // rebuilt on every run. The price is that 0.0 and -0.0 count as different, which costs one
    // extra rebuild.
    auto same_bits = [](const std::array<float, 3>& x, const std::array<float, 3>& y) {
        return std::ranges::equal(
            x, y, [](float p, float q) { return std::bit_cast<std::uint32_t>(p) == std::bit_cast<std::uint32_t>(q); });
    };
    return a.body == b.body && a.hair == b.hair && a.brows == b.brows && a.beard == b.beard &&
           same_bits(a.skin, b.skin) && same_bits(a.hair_color, b.hair_color);
}

namespace {

engine::PointLight stage_light() {
    engine::PointLight light;
    light.intensity = 400000.0f;
    // build() hangs the light about 10.8 units from the stage origin, well within this range.
    light.range = 80.0f;
    light.radius = 0.0f;
    light.shadows_enabled = false;
    return light;
}

engine::Camera stage_camera(std::shared_ptr<engine::Image> image) {
    engine::Camera camera;
    camera.target = std::move(image);
    camera.clear_color = engine::ClearColorConfig::custom(engine::Color::srgb(0.15f, 0.15f, 0.18f));
    return camera;
}

// The wanted class and look: the own record in the snapshot, else a Warrior
// with the initial look. Read in place: nothing is copied unless it changed.
struct Wanted {
    // Both members refer into the snapshot's record or to the statics in wanted(), so a Wanted
    // must not be kept past a change of the snapshot.
    std::string_view class_;
    const proto::CharLook& look;
};
Wanted wanted(World& world) {
    // Static because the result only refers to them; plain locals would leave it dangling.
    static const std::string fallback_class = FALLBACK_CLASS;
    static const proto::CharLook fallback_look = initial_look();
    const auto* session = world.get_resource<Session>();
    const auto* state = world.get_resource<WorldState>();
    if (session != nullptr && state != nullptr) {
        const auto& chars = state->snapshot.characters;
        if (const auto it = chars.find(session->char_key()); it != chars.end())
            return {it->second.class_, it->second.look};
    }
    return {fallback_class, fallback_look};
}

// Without PlayerData this is an empty map, so the model starts bare and paperdoll_equip_system
// dresses it once the data is there.
proto::EquipmentMap own_equipment(const World& world) {
    const auto* data = world.get_resource<PlayerData>();
    return data != nullptr ? data->equipment : proto::EquipmentMap{};
}

void despawn(engine::Commands& commands, World& world, std::optional<Entity> e) {
    // Ids are generational: a stage entity that went with the game is skipped.
    if (e && world.alive(*e)) commands.entity(*e).despawn();
}

void build(World& world, PaperdollStage& stage) {
    engine::Commands& commands = world.commands();
    stage.light = commands
                      .spawn(PaperdollEntity{}, world::GameEntity{}, stage_light(),
                             Transform::from_xyz(STAGE_ORIGIN.x + 4.0f, 8.0f, STAGE_ORIGIN.z + 6.0f))
                      .id();
    // A new image for each build: its pointer differs from the one the UI nodes still hold, which
    // is how paperdoll_image_system notices that it has to swap them.
    auto image = std::make_shared<engine::Image>(engine::Image::new_render_target(IMAGE_SIZE));
    stage.camera = commands
                       .spawn(PaperdollEntity{}, world::GameEntity{}, stage_camera(image),
                              engine::PerspectiveProjection{}, camera_transform(stage))
                       .id();
    // Stored last because the camera takes its own share of the pointer first. From here on the
    // other systems regard the stage as standing.
    stage.image = std::move(image);
}

// Replaces the model and records what it was built from. Those records are what later runs compare
// against, so anything new that shapes the model needs a record and a test in
// paperdoll_stage_system too.
void rebuild_model(World& world, PaperdollStage& stage, const world::WorldAssets& assets, const std::string& cls,
                   const proto::CharLook& look) {
    engine::Commands& commands = world.commands();
    despawn(commands, world, stage.model);
    auto [scene, clips] = assets.hero_for(cls, look.body);
    proto::EquipmentMap equipment = own_equipment(world);
    // glm::quat takes w first, so the model is spawned unrotated; the doll seems to turn because
    // the camera circles it.
    stage.model = commands
                      .spawn(PaperdollEntity{}, world::GameEntity{}, engine::SceneRoot{scene},
                             engine::Visibility::Inherited, world::GearAttach{}, world::look_from(look),
                             world::PreviewEquipment{equipment}, std::move(clips), world::AnimCtl{}, world::Moving{},
                             Transform{STAGE_ORIGIN, glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(MODEL_SCALE)})
                      .id();
    stage.class_ = cls;
    stage.look = look;
    // The new model already wears this equipment, so paperdoll_equip_system finds nothing to copy
    // until the player's gear changes.
    stage.equipment = std::move(equipment);
}

// Forgets the entities, the image and the copied equipment but leaves yaw, distance and lift
// alone, so the next build() starts from the last view.
void tear_down(World& world, PaperdollStage& stage) {
    engine::Commands& commands = world.commands();
    for (std::optional<Entity>* e : {&stage.camera, &stage.model, &stage.light})
        despawn(commands, world, std::exchange(*e, std::nullopt));
    stage.image.reset();
    stage.equipment.reset();
}

}  // namespace

void paperdoll_stage_system(World& world) {
    const auto* flags = world.get_resource<HudFlags>();
    const auto* current = world.get_resource<PaperdollStage>();
    if (flags == nullptr || current == nullptr) return;

    if (!flags->player) {
        // The mutable resource is fetched only when there is something to tear down; a closed
        // window costs just this test.
        if (current->image) tear_down(world, world.get_resource_mut<PaperdollStage>().get_mut());
        return;
    }
    const auto* assets = world.get_resource<world::WorldAssets>();
    // Nothing is recorded here, so the build is simply tried again on the next run.
    if (assets == nullptr) return;

    // A stage left behind by the game the player has left (the window open
    // again before a frame saw it closed) is gone: build it anew.
    const bool stale = current->image && !(current->camera && world.alive(*current->camera));
    // This clears the image and the model handle that `current` still points at, so both tests
    // below come out true and the whole stage is built again.
    if (stale) tear_down(world, world.get_resource_mut<PaperdollStage>().get_mut());

    const Wanted want = wanted(world);
    const bool build_stage = !current->image;
    // Separate from build_stage: a new class or look replaces the model alone, while the camera,
    // light and image stay.
    const bool rebuild = !current->model || !world.alive(*current->model) || want.class_ != current->class_ ||
                         !same_look(want.look, current->look);
    if (build_stage || rebuild) {
        PaperdollStage& stage = world.get_resource_mut<PaperdollStage>().get_mut();
        if (build_stage) build(world, stage);
        if (rebuild) rebuild_model(world, stage, *assets, std::string(want.class_), want.look);
    }

    const PaperdollStage& stage = *world.get_resource<PaperdollStage>();
    if (stage.camera && world.alive(*stage.camera)) {
        // Writes only when the orbit has moved, so a doll at rest does not mark its camera's
        // transform as changed.
        if (auto t = world.get_mut<Transform>(*stage.camera)) t.set_if_neq(camera_transform(stage));
    }
}

void paperdoll_equip_system(World& world) {
    const auto* stage = world.get_resource<PaperdollStage>();
    const auto* data = world.get_resource<PlayerData>();
    if (stage == nullptr || data == nullptr || !stage->model) return;
    if (stage->equipment && *stage->equipment == data->equipment) return;
    // Not there yet while the model's spawn is still queued: tried next frame.
    auto preview = world.get_mut<world::PreviewEquipment>(*stage->model);
    if (!preview) return;
    preview->slots = data->equipment;
    // Recorded only after the copy succeeded. Set any earlier, the early return above would leave
    // the model in its old gear with nothing left to trigger another try.
    world.get_resource_mut<PaperdollStage>()->equipment = data->equipment;
}

void paperdoll_image_system(World& world) {
    const auto* stage = world.get_resource<PaperdollStage>();
    if (stage == nullptr || !stage->image) return;
    const std::shared_ptr<engine::Image>& image = stage->image;
    // All nodes are checked on every run, so one that is spawned after the stage was built still
    // gets the picture.
    for (auto node : world.query<engine::Mut<engine::ui::ImageNode>>(engine::With<slots::PaperdollImage>{})) {
        if (node.get().image != image) node->image = image;
    }
}

void PaperdollDrag::operator()(World& world) {
    const auto* stage_now = world.get_resource<PaperdollStage>();
    // Left unread: a wheel turned just before the window opens still counts.
    if (stage_now == nullptr || !stage_now->image) return;
    const auto* window = world.get_resource<engine::Window>();
    if (window == nullptr) return;
    const std::optional<glm::vec2> cursor = window->cursor_position;

    bool hovered = false;
    bool pressed = false;
    // The states of all doll nodes are merged. A pressed node counts as hovered too, so the wheel
    // also zooms during a press.
    for (Interaction i : world.query<const Interaction&>(engine::With<slots::PaperdollImage>{})) {
        hovered = hovered || i != Interaction::None;
        pressed = pressed || i == Interaction::Pressed;
    }
    const auto* buttons = world.get_resource<engine::ButtonInput<engine::MouseButton>>();
    auto held = [&](engine::MouseButton b) { return buttons != nullptr && buttons->pressed(b); };

    // Only the orbit is worked on; the stage is written when it moved.
    struct Orbit {
        float yaw, distance, lift;
        std::optional<glm::vec2> left, right;
        bool operator==(const Orbit&) const = default;
    };
    const Orbit was{stage_now->yaw, stage_now->distance, stage_now->lift, stage_now->left_drag, stage_now->right_drag};
    Orbit next = was;
    // The factor is negative: 100 px further down takes the lift from 0 to -0.5, and another 100
    // px stops at -0.6.
    auto lift_by = [&](float dy) { next.lift = std::clamp(next.lift + dy * LIFT_PER_PX, MIN_LIFT, MAX_LIFT); };
    // A drag goes on while its button stays held, also over a rebuilt node
    // that is not pressed; it starts only from a press on the doll.
    auto drag = [&](std::optional<glm::vec2>& last, engine::MouseButton button, bool turns) {
        if (!held(button) || !(pressed || last)) {
            last.reset();
            return;
        }
        // The first frame of a drag has no earlier position and only stores one, so the view does
        // not jump on the press. After that, 50 px sideways turn the camera by 1 radian.
        if (cursor && last) {
            if (turns) next.yaw += (cursor->x - last->x) * YAW_PER_PX;
            lift_by(cursor->y - last->y);
        }
        // Without a cursor position this clears `last`, so movement made meanwhile is not applied
        // in one leap when the cursor returns.
        last = cursor;
    };
    drag(next.left, engine::MouseButton::Left, true);
    drag(next.right, engine::MouseButton::Right, false);

    // The messages are read even when the pointer is elsewhere; otherwise old wheel turns would
    // zoom the doll as soon as the pointer reached it. One unit takes 3.6 to 3.4, and ten would
    // give 1.6 but stop at 1.8.
    for (const engine::MouseWheel& ev : wheel_.read(world)) {
        if (hovered) next.distance = std::clamp(next.distance + ev.y * DISTANCE_PER_WHEEL, MIN_DISTANCE, MAX_DISTANCE);
    }

    // The drag positions are part of the comparison, so the start of a drag is saved although the
    // view has not moved yet.
    if (next == was) return;
    PaperdollStage& stage = world.get_resource_mut<PaperdollStage>().get_mut();
    stage.yaw = next.yaw;
    stage.distance = next.distance;
    stage.lift = next.lift;
    stage.left_drag = next.left;
    stage.right_drag = next.right;
}

}  // namespace hud::doll
