/*
 * Puts up the viewer's set and brings the subjects onto it step by step. spawn_subjects gives each
 * root an empty SceneRoot and a SubjectWire that holds the handle of its file. show_subject_scene
 * then polls that handle and fills in the scene once the file is there, which is what gives the
 * wiring code a hierarchy to search for animation players. The empty scene handle on the root is
 * itself the mark of a subject still to be shown, so no separate flag is kept.
 */
#include "viewer/studio.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/asset/asset_server.hpp"
#include "engine/asset/scene.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/render/camera.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "viewer/mod.hpp"
#include "world/anim.hpp"
#include "world/mod.hpp"
#include "world/weapon.hpp"

namespace viewer {

namespace {

using engine::Color;
using engine::Transform;

// A flat square facing +y, centred on the origin.
engine::Mesh ground_mesh(float half_size) {
    engine::Mesh m;
    const float h = half_size;
    m.positions = {{-h, 0.0f, -h}, {h, 0.0f, -h}, {h, 0.0f, h}, {-h, 0.0f, h}};
    m.normals.assign(4, glm::vec3(0.0f, 1.0f, 0.0f));
    m.uvs = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
    // Both triangles wind counter-clockwise seen from above, to agree with the +y normals: for 0,
    // 2, 1 the edges (2h, 0, 2h) and (2h, 0, 0) have the cross product (0, 4h², 0). Swapping two
    // indices would turn that face downwards.
    m.indices = {0, 2, 1, 0, 3, 2};
    return m;
}

}  // namespace

void setup_studio(engine::World& world) {
    auto& commands = world.commands();
    world::spawn_scene_lights(commands);

    auto material = std::make_shared<engine::StandardMaterial>();
    material->base_color = Color::srgb(0.055f, 0.06f, 0.065f);
    material->perceptual_roughness = 0.95f;
    commands.spawn(engine::Mesh3d{std::make_shared<engine::Mesh>(ground_mesh(200.0f))},
                   engine::MeshMaterial3d{std::move(material)}, Transform{}, engine::Visibility::Inherited);

    // The fog is full at 55 units, well inside the ground's 200 from centre to edge, so the rim of
    // the plane does not show from near the origin.
    commands.spawn(ViewerCam{}, engine::Camera{}, engine::PerspectiveProjection{},
                   Transform::from_xyz(3.0f, 3.0f, 3.0f).looking_at({0.0f, 1.0f, 0.0f}),
                   engine::DistanceFog::linear(Color::srgb(0.03f, 0.035f, 0.05f), 10.0f, 55.0f));

    engine::ui::Node node;
    node.position_type = engine::ui::PositionType::Absolute;
    node.left = engine::ui::Val::Px(10.0f);
    node.bottom = engine::ui::Val::Px(10.0f);
    // Starts empty; clip_keys finds the node by its tag and writes the line.
    commands.spawn(ViewerStatusText{}, node, engine::ui::Text{}, engine::ui::TextFont{13.0f},
                   engine::ui::TextColor{Color::srgb(0.8f, 0.9f, 0.8f)});
}

void spawn_subjects(engine::World& world) {
    const ViewerRt* rt = world.get_resource<ViewerRt>();
    if (rt == nullptr) return;
    auto server = world.get_resource_mut<engine::AssetServer>();
    auto& commands = world.commands();
    for (const Subject& subject : rt->cfg.subjects) {
        SubjectWire wire;
        if (server) {
            // The scene to show follows once the file is read (show_subject_scene).
            wire.gltf = server.get_mut().load<engine::Gltf>(subject.model);
            if (rt->cfg.clip_source) wire.extra = server.get_mut().load<engine::Gltf>(*rt->cfg.clip_source);
        }
        Transform placed = Transform::from_translation(subject.position);
        placed.scale = glm::vec3(subject.scale);
        auto root =
            commands.spawn(SubjectTag{}, std::move(wire), engine::Name("viewer:" + subject.model), engine::SceneRoot{},
                           placed, engine::Visibility::Inherited, world::GearAttach{},
                           world::PreviewEquipment{proto::EquipmentMap(subject.equip.begin(), subject.equip.end())},
                           world::WearSet{subject.wear},
                           // The rig debug overlay looks for rigs by their animation control.
                           world::AnimCtl{});
        // The text may stand anywhere in the model's path. Other subjects get no Look from here.
        if (subject.model.find("body_f") != std::string::npos) {
            world::Look look;
            look.body = "f";
            root.insert(std::move(look));
        }

        if (subject.label && rt->cfg.labels) {
            // Divided by the root's scale: the same size and height whatever it is.
            const float s = std::max(subject.scale, 0.01f);
            // At scale 0.5 the text has size 0.7 and height 4.1 in the root's space, which the
            // root shrinks back to 0.35 and 2.05. The floor of 0.01 keeps a scale of zero from
            // dividing by zero.
            const auto label =
                commands.spawn(ViewerLabel{}, engine::ui::WorldText{*subject.label, 0.35f / s, Color::white()},
                               Transform::from_xyz(0.0f, 2.05f / s, 0.0f), engine::Visibility::Inherited);
            root.add_child(label);
        }
    }
}

void show_subject_scene(engine::World& world) {
    // Gathered first and written after the loop, so that no SceneRoot changes while the query is
    // still going over them.
    std::vector<std::pair<engine::Entity, engine::Handle<engine::Scene>>> shown;
    for (auto [e, wire, root] :
         world.query<engine::Entity, const SubjectWire&, const engine::SceneRoot&>(engine::With<SubjectTag>{})) {
        if (!root.scene.is_null() || !wire.gltf.is_loaded()) continue;
        // The scene the file names as its own (`scene`), else its first.
        const engine::Gltf& file = *wire.gltf.get();
        // An index past the end, as in a file without scenes, shows nothing; the subject then runs
        // out of patience in wire_one.
        const std::size_t index = file.default_scene.value_or(0);
        if (index < file.scenes.size()) shown.emplace_back(e, file.scenes[index]);
    }
    for (auto& [e, scene] : shown) world.get_mut<engine::SceneRoot>(e)->scene = std::move(scene);
}

}  // namespace viewer
