// The portal gallery headless: its generated meshes, the six exhibits the
// second map gets, what turns and what stays still, the number labels over
// the exhibits, and the switch that leaves the gallery out.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glm/gtc/quaternion.hpp>

#include "engine/app/app.hpp"
#include "engine/ecs/components.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/platform/time.hpp"
#include "engine/render/light.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "map.hpp"
#include "state.hpp"
#include "support/scoped_env.hpp"
#include "support/world_app.hpp"
#include "ui/hud/hud_state.hpp"
#include "world/camera.hpp"
#include "world/mod.hpp"
#include "world/portal.hpp"
#include "world/portal_gallery.hpp"

using namespace engine;
using testing_support::ScopedEnv;
using world::GalleryIndex;
using world::GalleryLabel;
using world::GalleryLabelMap;
using world::Spin;

namespace {

// Checks the gallery at three levels: mesh and helper functions called directly, the gallery's own
// plugins with a hand-placed camera, and the whole world plugin on the second map. Exhibits are
// found by their index component and labels through the shared label map, which ties an exhibit's
// number to its label entity. Both fixtures advance the app by explicit updates. Labels need two
// of them: the first creates them hidden under the layer, the next places them from the camera's
// view. Tests therefore count frames with care.
constexpr glm::uvec2 kGalleryWindow{1920, 1080};
// The axes the exhibits turn about: Y is upright, and Z is the axis of the ring that turns in its
// own plane.
const glm::vec3 Y{0, 1, 0}, Z{0, 0, 1};

// The exhibits stand in a row at z = 114, so x alone decides the height of their feet.
float foot_height(float x) { return map::ground_height_at(proto::MapId::RemoteIsle, x, 114.0f); }

Window window() {
    Window w;
    w.physical_size = kGalleryWindow;
    return w;
}

// Walks the tree depth first, parents before their children. The starting entity itself is not
// included.
void collect(const World& w, Entity e, std::vector<Entity>& out) {
    for (const Entity c : w.children_of(e)) {
        out.push_back(c);
        collect(w, c, out);
    }
}
std::vector<Entity> descendants(const World& w, Entity e) {
    std::vector<Entity> out;
    collect(w, e, out);
    return out;
}

// The exhibit roots by number.
std::map<std::size_t, Entity> exhibits(World& w) {
    std::map<std::size_t, Entity> out;
    for (auto [e, index] : w.query<Entity, const GalleryIndex&>()) out[index.n] = e;
    return out;
}

// The world plugin in the game on the second map, with a window, the HUD's
// UI scale and a clock the test advances.
class GalleryWorld {
public:
    // The window, clock and UI scale go in before the first update, so the systems find them from
    // the start. The map is entered after that, and the second update brings in its exhibits.
    GalleryWorld() {
        fixture::add_world(app);
        World& w = app.world();
        w.insert_resource(Time{});
        w.insert_resource(window());
        w.insert_resource(ui::UiScale{1.3f});
        app.update();
        fixture::enter_map(app, proto::MapId::RemoteIsle);
        app.update();
    }
    // With the default of zero the systems run but no time passes, so nothing turns.
    void frame(double dt = 0.0) { fixture::frame_after(app, dt); }
    void switch_to(proto::MapId map) {
        fixture::next_snapshot(app, map);
        frame();
    }
    // The new state is just queued here; the frame that follows makes the switch.
    void go(AppState s) {
        app.world().resource_mut<NextState<AppState>>().set(s);
        frame();
    }
    // The GameEntity marker makes the layer go away when the game is left, and its labels go with
    // it as children.
    Entity add_layer() { return app.world().spawn(ui::Node{}, hud::WorldLabelLayer{}, world::GameEntity{}); }
    std::vector<Entity> labels() {
        std::vector<Entity> out;
        for (Entity e : app.world().query<Entity>(With<GalleryLabel>{})) out.push_back(e);
        return out;
    }

    App app;
};

// Only the gallery's plugin, the exhibits spawned by hand and a game camera
// the test places.
class LabelApp {
public:
    LabelApp() {
        app.add_plugins(world::PortalMaterialPlugin{}, world::PortalGalleryPlugin{});
        World& w = app.world();
        // These two asset stores are created by hand because no render plugin is added. The stores
        // for the portal materials are not created here and have to come from the plugins above.
        w.init_resource<Assets<Mesh>>();
        w.init_resource<Assets<StandardMaterial>>();
        w.insert_resource(window());
        w.insert_resource(ui::UiScale{1.3f});
        layer = w.spawn(ui::Node{}, hud::WorldLabelLayer{});
        // Level with the first exhibit's label, looking at it from beside the row.
        eye = {96.0f, foot_height(83.5f) + 3.6f, 122.0f};
        camera = w.spawn(world::camera::GameCamera{}, Camera{}, PerspectiveProjection{},
                         Transform::from_translation(eye).looking_at({83.5f, eye.y, 114.0f}));
        world::spawn_gallery(w.commands(), w.resource_mut<Assets<Mesh>>(), w.resource_mut<Assets<StandardMaterial>>(),
                             w.resource_mut<Assets<world::PortalMaterial>>(),
                             w.resource_mut<Assets<world::PortalSurfaceMaterial>>());
        // Spawning goes through the command queue, so the exhibits do not exist until it is
        // applied. Without this the update below would find none to label.
        w.apply_commands();
        app.update();
    }
    // Throws when the number has no label, so a missing one ends the test instead of giving a
    // wrong entity.
    Entity label(std::size_t n) { return app.world().resource<GalleryLabelMap>().labels.at(n); }
    const ui::Node& node(std::size_t n) { return *app.world().get<ui::Node>(label(n)); }
    // Where the label's anchor shows, in window pixels.
    std::optional<glm::vec2> anchor_on_screen(std::size_t n) {
        World& w = app.world();
        const Entity root = exhibits(w).at(n);
        const CameraView view = camera_view(*w.get<Camera>(camera), *w.get<PerspectiveProjection>(camera),
                                            *w.get<GlobalTransform>(camera), w.resource<Window>());
        return world_to_viewport(view, w.get<GlobalTransform>(root)->translation() + glm::vec3(0, 3.6f, 0));
    }

    App app;
    Entity layer, camera;
    glm::vec3 eye{0.0f};
};

}  // namespace

// The counts follow from the grids. The torus has 49 rings of 9 vertices, 441 in all, and 48 × 8
// quads of 6 indices, 2304. The first ring is repeated at the end so that the texture can run up
// to 1 there.
TEST(PortalGallery, GeneratedMeshes) {
    struct Case {
        const char* name;
        Mesh mesh;
        std::size_t vertices, indices;
    };
    const Case cases[] = {
        {"torus", world::gallery_torus_mesh(), 441, 2304},
        {"band", world::gallery_band_mesh(), 98, 288},
        {"helix", world::gallery_helix_mesh(), 194, 576},
        {"mobius", world::gallery_mobius_mesh(), 657, 3456},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.mesh.positions.size(), c.vertices);
        EXPECT_EQ(c.mesh.normals.size(), c.vertices);
        EXPECT_EQ(c.mesh.uvs.size(), c.vertices);
        EXPECT_EQ(c.mesh.indices.size(), c.indices);
        EXPECT_TRUE(c.mesh.is_valid());
        for (const glm::vec3& n : c.mesh.normals) EXPECT_NEAR(glm::length(n), 1.0f, 1e-5f);
    }
    const Mesh& torus = cases[0].mesh;
    // Each vertex lies 0.07 from a circle of radius 1.15 in the xy plane: the first hypot gives
    // the distance from the axis, the second the distance from that circle.
    for (const glm::vec3& p : torus.positions) {
        const float r = std::hypot(p.x, p.y);
        EXPECT_NEAR(std::hypot(r - 1.15f, p.z), 0.07f, 1e-5f);
    }
    // Index 440 is the last vertex of the last ring, where both texture coordinates have to reach
    // 1.
    EXPECT_EQ(torus.uvs[9 * 48 + 8], glm::vec2(1.0f, 1.0f));
    // The band has just its two rims at y = ±1.35, with no vertices between them.
    for (const glm::vec3& p : cases[1].mesh.positions) {
        EXPECT_NEAR(std::hypot(p.x, p.z), 1.05f, 1e-5f);
        EXPECT_EQ(std::abs(p.y), 1.35f);
    }
    const Mesh& helix = cases[2].mesh;
    EXPECT_EQ(helix.positions.front().y, -1.5f);
    EXPECT_EQ(helix.positions.back().y, 1.5f);
    // Vertices come in pairs, the inner edge at an even index and the outer edge after it.
    EXPECT_NEAR(std::hypot(helix.positions[0].x, helix.positions[0].z), 0.8f, 1e-6f);
    EXPECT_NEAR(std::hypot(helix.positions[1].x, helix.positions[1].z), 1.3f, 1e-6f);
    // 1.75 turns: the last edge points the way a quarter turn before the first.
    EXPECT_NEAR(glm::distance(glm::normalize(glm::vec3(helix.positions.back().x, 0, helix.positions.back().z)),
                              glm::vec3(0, 0, -1)),
                0.0f, 1e-5f);
    // The Möbius band comes round turned over: its last ring is its first
    // read backwards, and the normals there point the other way.
    const Mesh& mobius = cases[3].mesh;
    // There are 73 rings of 9 vertices, so the last ring starts at 9 × 72 = 648. Vertex 648 meets
    // vertex 8, and 652 meets 4 in the middle of the strip.
    for (std::size_t k = 0; k <= 8; ++k) {
        EXPECT_NEAR(glm::distance(mobius.positions[9 * 72 + k], mobius.positions[8 - k]), 0.0f, 1e-5f);
        // Vertices at the seam share a position but not a normal, so merging the two rings would
        // spoil the shading there.
        EXPECT_LT(glm::dot(mobius.normals[9 * 72 + k], mobius.normals[8 - k]), -0.99f);
    }
}

TEST(PortalGallery, NormalFallsBackWhenTheLengthHasNoReciprocal) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        glm::vec3 v, expected;
    };
    // 1e-30 is not zero, but its square is too small for a float, so the length comes out as zero.
    // An infinite length has a reciprocal of zero, which would not give a unit vector either.
    const Case cases[] = {
        {{3, 0, 4}, {0.6f, 0, 0.8f}}, {{0, 0, 0}, Z}, {{1e-30f, 0, 0}, Z}, {{nan, 1, 0}, Z}, {{inf, 0, 0}, Z},
        {{0, -2, 0}, {0, -1, 0}},
    };
    for (const Case& c : cases) {
        const glm::vec3 n = world::unit_or(c.v, Z);
        EXPECT_NEAR(glm::distance(n, c.expected), 0.0f, 1e-6f) << c.v.x << "," << c.v.y << "," << c.v.z;
    }
}

TEST(PortalGallery, SixExhibitsStandInARowOnTheSecondMap) {
    GalleryWorld t;
    World& w = t.app.world();
    const auto roots = exhibits(w);
    ASSERT_EQ(roots.size(), 6u);
    // Exhibit 4 has a single metal part and no stone, so the first standard material below it is
    // the metal one. The pointer then serves to recognise metal in all exhibits, which also
    // demands that they share one material.
    const auto* metal = [&]() -> const StandardMaterial* {
        for (const Entity e : descendants(w, roots.at(4)))
            if (const auto* m = w.get<MeshMaterial3d>(e)) return m->material.get();
        return nullptr;
    }();
    ASSERT_NE(metal, nullptr);
    EXPECT_EQ(metal->base_color, Color::srgb(0.18f, 0.19f, 0.26f));
    EXPECT_EQ(metal->perceptual_roughness, 0.35f);
    EXPECT_EQ(metal->metallic, 0.85f);
    EXPECT_FALSE(metal->cull_mode.has_value());

    // Per exhibit: portal quads and their scale, see-through surfaces, metal
    // and stone parts, and what turns.
    struct Expect {
        int quads;
        float quad_scale;
        int surfaces, metal, stone;
        std::vector<Spin> spins;
    };
    const std::map<std::size_t, Expect> table = {
        {1, {1, 0.8f, 0, 2, 0, {{Y, 0.7f}}}},   {2, {0, 0.0f, 1, 0, 1, {}}},
        {3, {0, 0.0f, 1, 0, 0, {{Y, 0.9f}}}},   {4, {1, 0.8f, 0, 1, 0, {}}},
        {5, {1, 0.8f, 0, 13, 0, {{Z, 0.45f}}}}, {6, {1, 0.7f, 0, 1, 0, {{Y, 0.5f}}}},
    };
    for (const auto& [n, root] : roots) {
        SCOPED_TRACE(n);
        // The row runs from 83.5 for the first exhibit to 108.5 for the sixth.
        const float x = 83.5f + 5.0f * static_cast<float>(n - 1);
        EXPECT_EQ(w.get<Name>(root)->value, "PG0" + std::to_string(n));
        EXPECT_EQ(*w.get<Transform>(root), Transform::from_xyz(x, foot_height(x), 114.0f));
        EXPECT_EQ(*w.get<Visibility>(root), Visibility::Inherited);
        EXPECT_TRUE(w.has<world::GameEntity>(root) && w.has<world::MapEntity>(root));

        const Expect& e = table.at(n);
        int quads = 0, surfaces = 0, metals = 0, stones = 0, lights = 0;
        std::vector<Spin> spins;
        for (const Entity d : descendants(w, root)) {
            // The markers that tie an entity to the game and the map sit on the root alone; the
            // parts go with their root.
            EXPECT_FALSE(w.has<world::GameEntity>(d) || w.has<world::MapEntity>(d));
            if (const auto* s = w.get<Spin>(d)) spins.push_back(*s);
            if (w.has<world::PortalMaterial3d>(d)) {
                ++quads;
                EXPECT_EQ(*w.get<Transform>(d), Transform::from_xyz(0, 1.5f, 0).with_scale(glm::vec3(e.quad_scale)));
                // The quad hangs directly from the root and not from a turning part, so the portal
                // stays still while the frame around it moves.
                EXPECT_EQ(w.parent_of(d), root) << "a portal never turns";
            }
            if (w.has<world::PortalSurfaceMaterial3d>(d)) ++surfaces;
            // Parts with any other standard material are left out of both counts.
            if (const auto* m = w.get<MeshMaterial3d>(d)) {
                if (m->material.get() == metal)
                    ++metals;
                else if (m->material->base_color == Color::srgb(0.24f, 0.23f, 0.21f))
                    ++stones;
            }
            if (const auto* l = w.get<PointLight>(d)) {
                ++lights;
                EXPECT_EQ(*w.get<Transform>(d), Transform::from_xyz(0, 1.5f, 0.4f));
                EXPECT_EQ(l->color, Color::srgb(0.3f, 0.36f, 1.0f));
                EXPECT_EQ(l->intensity, 6000.0f);
                EXPECT_EQ(l->range, 7.0f);
                EXPECT_EQ(l->radius, 0.5f);
                EXPECT_FALSE(l->shadows_enabled);
            }
        }
        EXPECT_EQ(quads, e.quads);
        EXPECT_EQ(surfaces, e.surfaces);
        EXPECT_EQ(metals, e.metal);
        EXPECT_EQ(stones, e.stone);
        EXPECT_EQ(lights, 1);
        // No exhibit has more than one turning part, so the order in which they are collected does
        // not matter.
        EXPECT_EQ(spins, e.spins);
    }

    // The ring of blocks: twelve around the pivot, each turned to face out.
    const auto ring5 = descendants(w, roots.at(5));
    int blocks = 0;
    for (const Entity d : ring5) {
        const Mesh* m = w.has<Mesh3d>(d) ? w.get<Mesh3d>(d)->mesh.get() : nullptr;
        // A box has four vertices on each of its six faces, 24 in all, which picks the blocks out
        // from the other meshes of this exhibit.
        if (m == nullptr || m->positions.size() != 24) continue;
        const Transform& tr = *w.get<Transform>(d);
        // The angle comes from the block's own position, and its local x axis must then point the
        // same way, straight out from the middle.
        const float a = std::atan2(tr.translation.y, tr.translation.x);
        EXPECT_NEAR(glm::length(tr.translation), 1.3f, 1e-5f);
        EXPECT_NEAR(glm::distance(tr.rotation * glm::vec3(1, 0, 0), glm::vec3(std::cos(a), std::sin(a), 0)), 0.0f,
                    1e-5f);
        ++blocks;
    }
    EXPECT_EQ(blocks, 12);
}

TEST(PortalGallery, WhatTurnsAndWhatStaysStill) {
    GalleryWorld t;
    World& w = t.app.world();
    std::map<Entity, glm::quat> before;
    // Starting rotations are stored for each part because some may be tilted from the beginning.
    for (const auto& [n, root] : exhibits(w))
        for (const Entity d : descendants(w, root)) before[d] = w.get<Transform>(d)->rotation;

    t.frame(0.5);
    for (const auto& [n, root] : exhibits(w)) {
        EXPECT_EQ(w.get<Transform>(root)->rotation, glm::quat(1, 0, 0, 0));
        for (const Entity d : descendants(w, root)) {
            const glm::quat now = w.get<Transform>(d)->rotation;
            const Spin* spin = w.get<Spin>(d);
            if (spin == nullptr) {
                EXPECT_EQ(now, before[d]) << "exhibit " << n;
                continue;
            }
            // speed × 0.5 s about the entity's own axis.
            const glm::quat turn = glm::inverse(before[d]) * now;
            EXPECT_NEAR(glm::angle(turn), spin->speed * 0.5f, 1e-5f) << "exhibit " << n;
            EXPECT_NEAR(glm::distance(glm::axis(turn), spin->axis), 0.0f, 1e-4f) << "exhibit " << n;
        }
    }
    // The first exhibit's rings turn by 0.35 rad about the upright.
    const Entity pivot = w.children_of(exhibits(w).at(1))[0];
    EXPECT_NEAR(glm::angle(w.get<Transform>(pivot)->rotation), 0.35f, 1e-6f);
    EXPECT_NEAR(glm::distance(w.get<Transform>(pivot)->rotation * Y, Y), 0.0f, 1e-6f);
}

TEST(PortalGallery, SpinStaysARotationOverHours) {
    World w;
    Time time;
    time.advance_by(1.0 / 240.0);
    w.insert_resource(time);
    const Entity e = w.spawn(Spin{glm::normalize(glm::vec3(0.3f, 1.0f, 0.2f)), 0.7f},
                             Transform::from_rotation(glm::angleAxis(0.4f, glm::vec3(1, 0, 0))));
    // The clock is not advanced again, so each of the 288000 calls sees the same step of 1/240 s.
    // Rounding errors from that many products would pull the quaternion away from length 1 if they
    // were left to add up.
    for (int i = 0; i < 240 * 60 * 20; ++i) world::spin_system(w);  // twenty minutes at 240 frames a second
    EXPECT_NEAR(glm::length(w.get<Transform>(e)->rotation), 1.0f, 1e-6f);
}

TEST(PortalGallery, LabelsFloatOverTheExhibits) {
    LabelApp t;
    World& w = t.app.world();
    const auto& map = w.resource<GalleryLabelMap>().labels;
    ASSERT_EQ(map.size(), 6u);
    for (std::size_t n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        const Entity l = t.label(n);
        EXPECT_EQ(w.parent_of(l), t.layer);
        EXPECT_TRUE(w.has<GalleryLabel>(l));
        EXPECT_EQ(w.get<ui::Text>(l)->text, std::to_string(n));
        EXPECT_EQ(w.get<ui::TextFont>(l)->font_size, 18.0f);
        EXPECT_EQ(w.get<ui::TextColor>(l)->color, Color::white());
        EXPECT_EQ(*w.get<ui::TextShadow>(l), (ui::TextShadow{{4, 4}, Color::linear_rgb(0, 0, 0, 0.75f)}));
        EXPECT_EQ(t.node(n).position_type, ui::PositionType::Absolute);
        // A new label has no position yet and would flash in the corner of the window if it were
        // visible.
        EXPECT_EQ(t.node(n).display, ui::Display::None) << "not shown before it is placed";
    }

    t.app.update();
    // Node positions are in scaled units, so the right edge lies at 1920 / 1.3, about 1477.
    const float right_edge = static_cast<float>(kGalleryWindow.x) / 1.3f;
    for (std::size_t n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        const auto at = t.anchor_on_screen(n);
        const ui::Node& node = t.node(n);
        // The camera looks along (−12.5, −8) in x and z. From the eye, exhibit 4 lies at (2.5,
        // −8), a dot product of 32.75 and so in front; exhibit 5 lies at (7.5, −8), which gives
        // −29.75 and so behind.
        if (n >= 5) {  // behind the camera
            EXPECT_FALSE(at.has_value());
            EXPECT_EQ(node.display, ui::Display::None);
            continue;
        }
        ASSERT_TRUE(at.has_value());
        EXPECT_EQ(node.display, ui::Display::Flex);
        // The pixel position is divided by the UI scale before the fixed offset is taken off, so
        // the offset is in UI units. For the first label that is 960 / 1.3 − 10, about 728.5.
        EXPECT_EQ(node.left, ui::Val::Px(at->x / 1.3f - 10.0f));
        EXPECT_EQ(node.top, ui::Val::Px(at->y / 1.3f - 20.0f));
        const bool inside = node.left.value > 0.0f && node.left.value < right_edge;
        EXPECT_EQ(inside, n <= 2) << "3 and 4 are in front, out of the window: shown there anyway";
    }
    // Straight ahead, level with the camera: the middle of the window.
    EXPECT_NEAR(t.anchor_on_screen(1)->x, 960.0f, 0.01f);
    EXPECT_NEAR(t.anchor_on_screen(1)->y, 540.0f, 0.01f);

    // At another UI scale the labels follow it.
    w.resource_mut<ui::UiScale>().value = 1.0f;
    t.app.update();
    // With a scale of 1 the first label stands at 950 and 520.
    EXPECT_EQ(t.node(1).left, ui::Val::Px(t.anchor_on_screen(1)->x - 10.0f));
    EXPECT_EQ(t.node(1).top, ui::Val::Px(t.anchor_on_screen(1)->y - 20.0f));
}

TEST(PortalGallery, LabelsWaitForOneCameraAndOneLayer) {
    LabelApp t;
    World& w = t.app.world();
    t.app.update();
    const auto placed = w.resource<GalleryLabelMap>().labels;
    // Copied by value, since the accessor returns a reference that would show later changes as
    // well.
    const ui::Node before = t.node(1);

    // A second layer: the frame is skipped, even the removal of stale labels.
    const Entity second = w.spawn(ui::Node{}, hud::WorldLabelLayer{});
    // The exhibits go and the camera moves, so a label system that ran would have to change both
    // the map and the node. That neither changes proves the skip.
    for (const auto& [n, root] : exhibits(w)) w.despawn(root);
    w.insert(t.camera, Transform::from_translation(t.eye + glm::vec3(0, 5, 0)).looking_at({83.5f, 0, 114.0f}));
    t.app.update();
    // The second update rules out a change that arrives a frame late.
    t.app.update();
    EXPECT_EQ(w.resource<GalleryLabelMap>().labels, placed);
    EXPECT_EQ(t.node(1), before);
    // Removed with no update in between, so the system never sees one camera with one layer before
    // the next case is set up.
    w.despawn(second);

    // Two game cameras: skipped as well.
    const Entity other = w.spawn(world::camera::GameCamera{}, Camera{}, PerspectiveProjection{}, Transform{});
    t.app.update();
    EXPECT_EQ(w.resource<GalleryLabelMap>().labels, placed);
    w.despawn(other);

    // One of each again: the labels of the gone exhibits go.
    t.app.update();
    EXPECT_TRUE(w.resource<GalleryLabelMap>().labels.empty());
    // The label entities themselves must be gone too, and not just their entries in the map.
    for (const auto& [n, label] : placed) EXPECT_FALSE(w.alive(label));
}

TEST(PortalGallery, LabelsFollowTheMapAndTheGame) {
    GalleryWorld t;
    World& w = t.app.world();
    t.add_layer();
    t.frame();
    // The first frame creates the labels and this one places them.
    t.frame();
    ASSERT_EQ(t.labels().size(), 6u);

    // Back to Main: the first frame the label system finds no exhibit clears them.
    t.switch_to(proto::MapId::Main);
    ASSERT_TRUE(exhibits(w).empty());
    // The labels may go in the same frame as the exhibits or one frame later, depending on which
    // system runs first, so one more frame is allowed.
    if (!t.labels().empty()) t.frame();
    EXPECT_TRUE(t.labels().empty());
    EXPECT_TRUE(w.resource<GalleryLabelMap>().labels.empty());

    // On the isle again, then out of the game and in again: the layer goes
    // with the game, the map keeps its entries, and the next entry replaces
    // them with new labels over new exhibits.
    t.switch_to(proto::MapId::RemoteIsle);
    t.frame();
    const auto first = w.resource<GalleryLabelMap>().labels;
    ASSERT_EQ(first.size(), 6u);
    t.go(AppState::Characters);
    EXPECT_TRUE(exhibits(w).empty());
    EXPECT_TRUE(t.labels().empty());
    // The map now holds ids of entities that are gone, so the next entry must not take a present
    // number as proof of a living label.
    EXPECT_EQ(w.resource<GalleryLabelMap>().labels, first);
    t.go(AppState::Game);
    // The old layer went with the game and nothing in this app makes a new one, so the test has to
    // add it before labels can appear.
    t.add_layer();
    t.frame();
    const auto second = w.resource<GalleryLabelMap>().labels;
    ASSERT_EQ(second.size(), 6u);
    for (const auto& [n, label] : second) {
        EXPECT_NE(label, first.at(n));
        EXPECT_TRUE(w.alive(label));
    }
    EXPECT_EQ(exhibits(w).size(), 6u);
}

TEST(PortalGallery, TheSwitchThatLeavesItOut) {
    struct Case {
        std::optional<std::string> value;
        bool off;
    };
    // The value has to be exactly "0". A leading space, a second zero or an empty value leaves the
    // gallery on, just as an unset variable does.
    const Case cases[] = {{std::nullopt, false}, {"0", true}, {"00", false}, {"", false}, {" 0", false}, {"1", false}};
    for (const Case& c : cases) {
        // The view points into the string held by the case, which outlives the call.
        const auto view = c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
        EXPECT_EQ(world::gallery_switched_off(view), c.off) << c.value.value_or("(unset)");
    }

    for (const Case& c : {cases[1], cases[2], cases[3]}) {
        // Declared before the world, so the variable is set while the plugins are built and is
        // restored after the world is gone.
        ScopedEnv env("PELMORA_PORTAL_GALLERY", c.value);
        GalleryWorld t;
        t.add_layer();
        t.frame();
        EXPECT_EQ(exhibits(t.app.world()).size(), c.off ? 0u : 6u) << *c.value;
        EXPECT_EQ(t.labels().size(), c.off ? 0u : 6u) << *c.value;
        // The portal stands either way.
        EXPECT_EQ(t.app.world().query<Entity>(With<world::PortalMaterial3d, world::MapEntity>{}).count(), 1u);
    }
}
