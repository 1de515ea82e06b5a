// The model viewer's application headless: the studio, the subjects it
// spawns, the wiring of their clips and the clip keys with the status line.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../engine/gltf_fixture.hpp"
#include "engine/anim/player.hpp"
#include "engine/app/app.hpp"
#include "engine/asset/asset_server.hpp"
#include "engine/asset/scene.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/camera.hpp"
#include "engine/render/light.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "state.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/viewer_app.hpp"
#include "viewer/mod.hpp"
#include "viewer/orbit.hpp"
#include "viewer/studio.hpp"
#include "viewer/wiring.hpp"
#include "world/anim.hpp"
#include "world/input.hpp"
#include "world/rig_debug.hpp"
#include "world/toon.hpp"
#include "world/weapon.hpp"

namespace {

namespace fs = std::filesystem;
using engine::Entity;
using engine::KeyCode;
using engine::World;
using testing_support::ScopedEnv;
using viewer::SubjectAnim;
using viewer::ViewerCfg;
using namespace viewer_support;

// In these tests the status line is this text, either alone or followed by a loading note or the
// clip's position.
const std::string kHelp(viewer::STATUS_HELP);

// ---------------------------------------------------------------- studio ---

TEST(ViewerStudio, WithoutSubjectsTheStudioStandsAndNothingWaits) {
    // Without a second argument of false the app has already started when the constructor returns,
    // so the world can be inspected at once.
    ViewerApp v{ViewerCfg{}};
    World& w = v.world();
    EXPECT_EQ(w.resource<engine::State<AppState>>().get(), AppState::Game) << "Game from the first update on";

    int lights = 0, shadowed = 0;
    for (const engine::DirectionalLight& light : w.query<const engine::DirectionalLight&>()) {
        ++lights;
        shadowed += light.shadows_enabled ? 1 : 0;
    }
    EXPECT_EQ(lights, 2);
    EXPECT_EQ(shadowed, 1);
    EXPECT_FLOAT_EQ(w.resource<engine::AmbientLight>().brightness, 70.0f);

    int cameras = 0;
    for (auto [cam, fog, t] : w.query<const engine::Camera&, const engine::DistanceFog&, const engine::Transform&>(
             engine::With<viewer::ViewerCam>{})) {
        ++cameras;
        EXPECT_EQ(fog.start, 10.0f);
        EXPECT_EQ(fog.end, 55.0f);
        const viewer::Orbit& o = w.resource<viewer::Orbit>();
        // Applying the orbit to the camera's own transform gives the place it already has, which
        // shows that the orbit has been applied and has settled.
        EXPECT_EQ(t.translation, viewer::orbit_camera(o, t).translation) << "placed by the orbit";
    }
    EXPECT_EQ(cameras, 1);

    int ground = 0;
    // The ground is the only entity with both a mesh and a material while no subject is loaded, so
    // the query needs no marker.
    for (auto [mesh, mat] : w.query<const engine::Mesh3d&, const engine::MeshMaterial3d&>()) {
        ++ground;
        EXPECT_TRUE(mat.material->fog_enabled);
        const auto box = mesh.mesh->compute_aabb();
        ASSERT_TRUE(box);
        // Half extents of 200 make a flat square 400 units wide, with no thickness.
        EXPECT_EQ(box->half_extents, glm::vec3(200, 0, 200));
    }
    EXPECT_EQ(ground, 1);
    EXPECT_EQ(v.status(), kHelp) << "all (none) wired: the help line alone";
    // Zero of zero subjects are wired, which counts as complete, so no loading note appears.
    EXPECT_EQ(v.rt().wired, 0u);
}

TEST(ViewerStudio, TheGamesDeveloperSwitchesWorkInTheViewer) {
    {
        // The switches are cleared explicitly, so the defaults are tested whatever the surrounding
        // environment holds. The inner block ends this app and restores the variables before the
        // second app is made with them set.
        ScopedEnv toon("PELMORA_TOON", std::nullopt);
        ScopedEnv rig("PELMORA_RIGDBG", std::nullopt);
        ScopedEnv tweak("PELMORA_ARMOR_TWEAK", std::nullopt);
        ViewerApp v{ViewerCfg{}};
        EXPECT_FALSE(v.world().contains_resource<world::ToonCache>());
        EXPECT_FALSE(v.world().resource<world::RigDebug>().on);
        EXPECT_TRUE(v.world().resource<world::ArmorTweaks>().tweaks.empty());
    }
    ScopedEnv toon("PELMORA_TOON", "");  // an empty value counts as set
    // The value freeze turns the overlay on and freezes it as well, so both flags are checked.
    ScopedEnv rig("PELMORA_RIGDBG", "freeze");
    // The text before the colon is the piece's key and the number after it is its inflation,
    // looked up below under that same key.
    ScopedEnv tweak("PELMORA_ARMOR_TWEAK", "armor/plate_chest_m:0.02");
    ViewerApp v{ViewerCfg{}};
    EXPECT_TRUE(v.world().contains_resource<world::ToonCache>());
    EXPECT_TRUE(v.world().resource<world::RigDebug>().on);
    EXPECT_TRUE(v.world().resource<world::RigDebug>().freeze);
    const auto& tweaks = v.world().resource<world::ArmorTweaks>().tweaks;
    ASSERT_EQ(tweaks.count("armor/plate_chest_m"), 1u);
    EXPECT_FLOAT_EQ(tweaks.at("armor/plate_chest_m").inflate, 0.02f);
}

// -------------------------------------------------------------- subjects ---

TEST(ViewerSubjects, RootsCarryTheirModelGearAndPlacement) {
    // Three subjects share one app: the first carries every placement and gear option, while the
    // other two differ in their file names alone, which is what decides the Look component.
    ViewerCfg cfg;
    viewer::Subject a = subject("models/rig.glb");
    a.equip = {{"MainHand", "Staff_04"}};
    a.wear = {"armor/plate_chest_m"};
    a.position = {1, 0, -2};
    a.scale = 1.5f;
    cfg.subjects.push_back(a);
    cfg.subjects.push_back(subject("models/body_f_rogue.glb"));
    cfg.subjects.push_back(subject("models/body_x.glb"));
    ViewerApp v{cfg};
    World& w = v.world();
    const std::vector<Entity> roots = v.roots();
    ASSERT_EQ(roots.size(), 3u);

    const Entity r = roots[0];
    EXPECT_EQ(w.get<engine::Name>(r)->value, "viewer:models/rig.glb");
    // The configured pairs are turned into a map for the comparison, so their order in the
    // configuration does not matter.
    EXPECT_EQ(w.get<world::PreviewEquipment>(r)->slots, proto::EquipmentMap(a.equip.begin(), a.equip.end()));
    EXPECT_NE(w.get<world::GearAttach>(r), nullptr);
    EXPECT_NE(w.get<engine::SceneRoot>(r), nullptr);
    EXPECT_NE(w.get<world::AnimCtl>(r), nullptr) << "the rig debug overlay finds rigs by it";
    const engine::Transform& t = *w.get<engine::Transform>(r);
    EXPECT_EQ(t.translation, a.position);
    EXPECT_EQ(t.scale, glm::vec3(1.5f));
    // glm takes the w part first, so this is the identity: no turn is applied to the subject.
    EXPECT_EQ(t.rotation, glm::quat(1, 0, 0, 0));

    EXPECT_EQ(w.get<world::Look>(r), nullptr);
    // The body comes from the model's file name: body_f_rogue gives f, while rig and body_x give
    // no Look at all.
    ASSERT_NE(w.get<world::Look>(roots[1]), nullptr);
    EXPECT_EQ(w.get<world::Look>(roots[1])->body, "f");
    EXPECT_EQ(w.get<world::Look>(roots[2]), nullptr) << "body_ and another letter is not the female body";

    EXPECT_TRUE(w.query<Entity>(engine::With<viewer::ViewerLabel>{}).empty()) << "labels are off";
}

TEST(ViewerSubjects, LabelsKeepOneSizeAndHeightWhateverTheScale) {
    ViewerCfg cfg;
    cfg.labels = true;
    // The labels are children of scaled roots, so size and height are divided by the scale: at 2
    // the size 0.35 becomes 0.175 and the height 2.05 becomes 1.025. A scale of 0 is taken as
    // 0.01, which gives 35 and 205 and avoids a division by zero.
    for (float s : {1.0f, 2.0f, 0.0f}) {
        viewer::Subject x = subject("models/still.glb");
        x.label = "L";
        x.scale = s;
        cfg.subjects.push_back(x);
    }
    cfg.subjects.push_back(subject("models/still.glb"));  // no label of its own
    ViewerApp v{cfg};
    World& w = v.world();
    struct Want {
        float size, height;
    };
    const Want want[] = {{0.35f, 2.05f}, {0.175f, 1.025f}, {35.0f, 205.0f}};
    int labels = 0;
    for (auto [e, text, t, parent] :
         w.query<Entity, const engine::ui::WorldText&, const engine::Transform&, const engine::Parent&>(
             engine::With<viewer::ViewerLabel>{})) {
        const auto roots = v.roots();
        // The parent's place among the roots picks the expected values, so the test does not
        // depend on the order in which the query visits the labels.
        const std::size_t i =
            static_cast<std::size_t>(std::find(roots.begin(), roots.end(), parent.get()) - roots.begin());
        // The fourth subject has no label text, so a label hanging from it would be index 3 and
        // fail here.
        ASSERT_LT(i, 3u);
        EXPECT_EQ(text.text, "L");
        EXPECT_FLOAT_EQ(text.font_size, want[i].size) << i;
        EXPECT_FLOAT_EQ(t.translation.y, want[i].height) << i;
        EXPECT_EQ(text.color, engine::Color::white());
        ++labels;
    }
    EXPECT_EQ(labels, 3);
}

// ---------------------------------------------------------------- wiring ---

TEST(ViewerWiring, ClipsAreListedByNameThenUnnamedByPlace) {
    ViewerApp v{one("models/rig.glb")};
    EXPECT_EQ(v.status(), kHelp + "   — loading…");
    v.settle();
    ASSERT_NE(v.anim(), nullptr);
    // Named clips come first in name order. The unnamed one follows under its place in the file
    // counted from zero, so #2 is the third animation.
    EXPECT_EQ(v.clip_names(), (std::vector<std::string>{"idle", "walk", "#2"}));
    EXPECT_EQ(v.rt().wired, 1u);
    // SubjectWire marks a subject that still waits for its clips; it must be gone once the subject
    // is wired, or the subject would be handled again.
    EXPECT_EQ(v.world().get<viewer::SubjectWire>(v.roots()[0]), nullptr);
    EXPECT_EQ(v.status(), kHelp + "   — clip 1/3: idle");

    // The player plays the chosen clip's node, repeating.
    const SubjectAnim& a = *v.anim();
    const auto* player = v.world().get<engine::AnimationPlayer>(a.player);
    ASSERT_NE(player, nullptr);
    const auto* playing = player->animation(a.clips[0].node);
    // A node the player has never started gives null, so this shows that the clip is really
    // playing before its repeat mode is read.
    ASSERT_NE(playing, nullptr);
    EXPECT_EQ(playing->repeat_mode(), engine::RepeatAnimation::forever());
    EXPECT_NE(v.world().get<engine::AnimationGraphHandle>(a.player), nullptr);
}

TEST(ViewerWiring, TheClipChoicePicksByNamePlaceOrFallsBack) {
    const std::vector<std::string> names = {"idle", "walk", "#2"};
    struct Case {
        std::optional<std::string> choice;
        std::optional<std::size_t> want;
    };
    // Names match without regard to case and also in part, so dl finds idle. After a # comes a
    // place: 7 is cut to the last, 2, and +1 is accepted. A text that is no usable number, a
    // negative one or one too large to parse falls back to 0. Only a name that matches nothing
    // gives no choice.
    const std::vector<Case> cases = {
        {std::nullopt, 0}, {"", 0},   {"WALK", 1}, {"dl", 0},  {"#2", 2},           {"#+1", 1},
        {"#7", 2},         {"#x", 0}, {"#", 0},    {"#-1", 0}, {"#99999999999", 0}, {"zzz", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(viewer::choose_clip(names, c.choice), c.want) << c.choice.value_or("(none)");
}

TEST(ViewerWiring, TheConfiguredClipPlaysAndAMissSaysSo) {
    {
        ViewerApp v{one("models/rig.glb", "WALK")};
        v.settle();
        ASSERT_NE(v.anim(), nullptr);
        EXPECT_EQ(v.anim()->current, 1u);
        EXPECT_EQ(v.status(), kHelp + "   — clip 2/3: walk");
    }
    {
        ViewerApp v{one("models/rig.glb", "#7")};
        v.settle();
        ASSERT_NE(v.anim(), nullptr);
        EXPECT_EQ(v.anim()->current, 2u) << "beyond the list: the last";
    }
    // Capturing starts before the app is built, and the whole text is compared, so the message
    // must appear exactly once with nothing else beside it.
    testing::internal::CaptureStderr();
    ViewerApp v{one("models/rig.glb", "zzz")};
    v.settle();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[viewer] no clip matching 'zzz' — playing 'idle'\n");
    ASSERT_NE(v.anim(), nullptr);
    // A miss is reported but does not stop the subject: it plays the first clip of the list.
    EXPECT_EQ(v.anim()->current, 0u);
}

TEST(ViewerWiring, AClipSourcesSameNamedClipFollowsTheSubjectsOwn) {
    ViewerCfg cfg = one("models/rig.glb");
    cfg.clip_source = "models/extra.glb";
    // The app is held back from starting because the clip source has to be on disk before anything
    // is loaded.
    ViewerApp v{cfg, false};
    fixture::Builder extra = fixture::two_bone_rig();
    extra.model.animations.resize(2);
    extra.model.animations[0].name = "walk";
    extra.model.animations[1].name = "attack";
    ASSERT_TRUE(extra.write(v.dir / "models/extra.glb"));
    v.start();
    v.settle();
    ASSERT_NE(v.anim(), nullptr);
    const SubjectAnim& a = *v.anim();
    // Both sources are merged into one sorted list. Equal names keep the subject's own clip in
    // front, so index 2 is the rig's walk and index 3 the one from the extra file.
    EXPECT_EQ(v.clip_names(), (std::vector<std::string>{"attack", "idle", "walk", "walk", "#2"}));
    EXPECT_NE(a.clips[2].clip.id(), a.clips[3].clip.id()) << "both walks stay, each its own clip";
    // The subject's own walk first: the same clip as its file's first.
    const engine::Handle<engine::Gltf> file =
        v.world().resource_mut<engine::AssetServer>().load<engine::Gltf>("models/rig.glb");
    // The server hands back the file it has already loaded, so its clip ids can be compared with
    // those in the list.
    ASSERT_TRUE(file.is_loaded());
    // Walk is the first animation in the file but comes after idle in the list, which shows that
    // the list is sorted and not kept in file order.
    EXPECT_EQ(a.clips[2].clip.id(), file->animations[0].id());
}

TEST(ViewerWiring, CensusAndWiredLinesAreLogged) {
    // The capture begins before the app exists, so lines logged while starting are included; the
    // pattern keeps the message text alone.
    testing_support::LogCapture log("%v");
    ViewerApp v{one("models/rig.glb")};
    v.settle();
    const Entity root = v.roots().at(0);
    const std::string id = engine::to_string(root);
    // The root, Armature, Bone0, Bone1, Body and Body's mesh; the mesh is skinned;
    // what lies below the player is driven by it.
    EXPECT_NE(log.text().find("[viewer] census " + id + ": 6 ents, 1 skinned, 4 anim-targets"), std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("[viewer] wired " + id + ": 3 clips, playing 'idle'"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("[joints]"), std::string::npos) << "no joint dump unless asked for";
}

TEST(ViewerWiring, TheJointDumpNamesExactBonesAndSurfaceParts) {
    testing_support::LogCapture log("%v");
    ScopedEnv dump("PELMORA_JOINT_DUMP", "");
    ViewerApp v{one("models/named.glb"), false};
    // The nodes are renamed by index: 1 and 2 are the two bones and 3 is the body. Node 0 keeps
    // its name Armature, which is expected in the dump as well.
    fixture::Builder b = walk_idle_rig();
    b.model.nodes[1].name = "mixamorig:Hips";
    b.model.nodes[2].name = "mixamorig:LeftHandIndex1";  // begins like a dumped bone: not one
    b.model.nodes[3].name = "Body_Alpha_Surface_0";
    ASSERT_TRUE(b.write(v.dir / "models/named.glb"));
    v.start();
    v.settle();
    std::vector<std::string> joints;
    for (const std::string& line : log.lines())
        if (line.starts_with("[joints]")) joints.push_back(line.substr(0, line.find(": gt=")));
    EXPECT_EQ(joints, (std::vector<std::string>{"[joints] Armature", "[joints] Body_Alpha_Surface_0",
                                                "[joints] mixamorig:Hips"}))
        << log.text();
    EXPECT_NE(log.text().find("[joints] Body_Alpha_Surface_0: gt=(0.000, 0.000, 0.000) skinned=false"),
              std::string::npos)
        << log.text();
}

TEST(ViewerWiring, ASubjectWithoutAPlayerIsGivenUpInThe240thFrame) {
    ViewerApp v{one("models/still.glb"), false};
    v.start();  // frame 1
    int frame = 1;
    // Loading is waited for in each round, so the count measures the viewer's own patience and not
    // the speed of the disk. The limit of 400 ends the loop if the subject is never given up.
    while (v.rt().wired == 0 && frame < 400) {
        (void)v.world().resource_mut<engine::AssetServer>().wait_for_idle();
        v.frame();
        ++frame;
    }
    EXPECT_EQ(frame, 240);
    EXPECT_EQ(v.anim(), nullptr);
    // Giving up also removes the waiting mark and raises the wired count, so later steps that wait
    // for all subjects are not held back by this one.
    EXPECT_EQ(v.world().get<viewer::SubjectWire>(v.roots()[0]), nullptr);
    EXPECT_EQ(v.status(), kHelp) << "all given up: the help line alone";
}

// A model that is missing or broken used to count as not loaded yet for
// ever; it now counts as loaded without clips, so everything that waits for
// all subjects goes on.
TEST(ViewerWiring, AMissingOrBrokenModelIsGivenUpAtOnce) {
    // The first path is never written, the second holds bytes that are not a model and the third
    // is sound, so one run shows that failures do not spread to a good subject.
    ViewerCfg cfg = one("models/nowhere.glb");
    cfg.subjects.push_back(subject("models/broken.glb"));
    cfg.subjects.push_back(subject("models/rig.glb"));
    cfg.clip_source = "models/no_clips_here.glb";
    ViewerApp v{cfg, false};
    testing_support::write_file(v.dir / "models/broken.glb", "glTF but not really");
    v.start();
    v.settle();
    // The count covers subjects that are finished with, not just those with clips: two of these
    // three have none.
    EXPECT_EQ(v.rt().wired, 3u);
    EXPECT_EQ(v.anim(0), nullptr);
    EXPECT_EQ(v.anim(1), nullptr);
    EXPECT_EQ(v.clip_names(2), (std::vector<std::string>{"idle", "walk", "#2"}))
        << "a missing clip source only drops its clips";
}

// ------------------------------------------------------ scenes and trees ---

namespace {

// Three cubes, each a tree of its own ("Cube0" to "Cube2"): "Rise" lifts
// cube i from y = 0 to 1 + i over 1 s, "Hop" moves Cube1 alone. The cubes
// stand in a scene "Cubes", beside a scene "Decoy" with one still node.
fixture::Builder cubes(bool cubes_first, int default_scene) {
    fixture::Builder b;
    tinygltf::Animation rise;
    rise.name = "Rise";
    for (int i = 0; i < 3; ++i) {
        // The cubes are added first, so they get node indices 0 to 2, on which both the Hop
        // channel and the scene's node list rely.
        const int n = b.node("Cube" + std::to_string(i), {static_cast<float>(2 * i), 0, 0});
        // The values are two positions in a row, one for each key time. For cube 2 they are (4, 0,
        // 0) and (4, 3, 0), so x must be repeated or the cube would jump sideways.
        b.channel(rise, n, "translation", "LINEAR", {0, 1},
                  {static_cast<float>(2 * i), 0, 0, static_cast<float>(2 * i), 1.0f + static_cast<float>(i), 0},
                  TINYGLTF_TYPE_VEC3, 3);
    }
    b.model.animations.push_back(rise);
    tinygltf::Animation hop;
    hop.name = "Hop";
    // Hop drives node 1 from its resting place at x = 2 to z = 5. It leaves the height alone, so
    // it cannot be mistaken for Rise.
    b.channel(hop, 1, "translation", "LINEAR", {0, 1}, {2, 0, 0, 2, 0, 5}, TINYGLTF_TYPE_VEC3, 3);
    b.model.animations.push_back(hop);
    const int decoy = b.node("Decoy");
    tinygltf::Scene with_cubes;
    with_cubes.name = "Cubes";
    with_cubes.nodes = {0, 1, 2};
    tinygltf::Scene still;
    still.name = "Decoy";
    still.nodes = {decoy};
    b.model.scenes = cubes_first ? std::vector{with_cubes, still} : std::vector{still, with_cubes};
    // An index of -1 means that the file names no default scene.
    b.model.defaultScene = default_scene;
    return b;
}

std::vector<std::string> names_below(World& w, Entity root) {
    std::vector<std::string> out;
    // Only direct children are visited, which is enough because each cube and the decoy are top
    // nodes of their scene; children without a name are skipped.
    for (Entity c : w.children_of(root))
        if (const auto* n = w.get<engine::Name>(c)) out.push_back(n->value);
    return out;
}

}  // namespace

// The file's own scene is shown; scene 0 only when the file names none.
TEST(ViewerSubjects, TheFilesOwnSceneIsTheOneShown) {
    struct Case {
        const char* name;
        bool cubes_first;
        int default_scene;
        std::vector<std::string> shown;
    };
    // The index counts in the order the scenes are written. With the decoy first, 1 means the
    // cubes and 0 the decoy, and -1 falls back to whichever scene comes first.
    const Case cases[] = {
        {"names the second", false, 1, {"Cube0", "Cube1", "Cube2"}},
        {"names the first", false, 0, {"Decoy"}},
        {"names none", true, -1, {"Cube0", "Cube1", "Cube2"}},
        {"names none, decoy first", false, -1, {"Decoy"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerApp v{one("models/cubes.glb"), false};
        ASSERT_TRUE(cubes(c.cubes_first, c.default_scene).write(v.dir / "models/cubes.glb"));
        v.start();
        v.settle();
        EXPECT_EQ(names_below(v.world(), v.roots()[0]), c.shown);
    }
}

// Every tree that a clip moves plays it, on its own player: all three cubes
// rise, and a clip of one tree plays on that tree's player alone.
TEST(ViewerWiring, AClipPlaysOnEveryPlayerThatCarriesIt) {
    ViewerApp v{one("models/cubes.glb", "Rise"), false};
    ASSERT_TRUE(cubes(true, 0).write(v.dir / "models/cubes.glb"));
    v.start();
    v.settle();
    const SubjectAnim* a = v.anim();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->players.size(), 3u) << "one player per animated tree";
    EXPECT_EQ(v.clip_names(), (std::vector<std::string>{"Hop", "Rise"}));
    // Rise has a channel in each tree, so it lists all the players, while Hop touches Cube1 alone
    // and lists just the second.
    EXPECT_EQ(a->clips[1].players, a->players);
    EXPECT_EQ(a->clips[0].players, std::vector<Entity>{a->players[1]});

    // Three frames of 0.25 s add 0.75 s, which stays inside the 1 s clip. A full second would wrap
    // back to the start, where all cubes are at height 0.
    v.fixed_step(0.25);
    v.frame(3);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Entity cube = a->players[i];
        EXPECT_NE(v.world().get<engine::AnimationGraphHandle>(cube), nullptr);
        // Each player has its own graph, but the clip's node is the same in all of them, so one
        // stored node serves for every lookup.
        EXPECT_NE(v.world().get<engine::AnimationPlayer>(cube)->animation(a->clips[1].node), nullptr);
        EXPECT_GT(v.world().get<engine::Transform>(cube)->translation.y, 0.1f) << "every cube rises";
    }

    // With two clips a step in either direction leads from Rise at 1 to Hop at 0.
    v.tap({KeyCode::KeyM});  // to Hop
    EXPECT_EQ(v.anim()->current, 0u);
    // Hop's node must be active on the second player and absent on the other two, as starting it
    // there would play a clip that moves nothing in their trees.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(v.world().get<engine::AnimationPlayer>(a->players[i])->animation(a->clips[0].node) != nullptr, i == 1)
            << i;
}

// ------------------------------------------------------------- clip keys ---

TEST(ViewerClipKeys, NextAndPreviousWrapAndTogetherStepBack) {
    // The subjects have lists of three and two clips, so a key that stepped them by a shared index
    // would show up as a wrong value for one of them.
    ViewerCfg cfg = one("models/rig.glb", "#2");
    cfg.subjects.push_back(subject("models/two.glb"));
    ViewerApp v{cfg, false};
    fixture::Builder two = walk_idle_rig();
    // Dropping the last animation takes away the unnamed clip and leaves only walk and idle.
    two.model.animations.pop_back();
    ASSERT_TRUE(two.write(v.dir / "models/two.glb"));
    v.start();
    v.settle();
    ASSERT_NE(v.anim(0), nullptr);
    ASSERT_NE(v.anim(1), nullptr);
    EXPECT_EQ(v.status(), kHelp + "   — clip 3/3: #2") << "the first subject speaks for all";

    EXPECT_EQ(v.anim(1)->current, 1u) << "#2 beyond a list of two: its last";
    // Each list wraps at its own length: the first subject goes from 2 to 0 and the second from 1
    // to 0.
    v.tap({KeyCode::KeyN});
    EXPECT_EQ(v.anim(0)->current, 0u) << "past the last: the first";
    EXPECT_EQ(v.anim(1)->current, 0u);
    EXPECT_EQ(v.status(), kHelp + "   — clip 1/3: idle");

    // Going back from 0 also wraps per list, to 2 of three and to 1 of two.
    v.tap({KeyCode::ArrowLeft});
    EXPECT_EQ(v.anim(0)->current, 2u) << "before the first: the last";
    EXPECT_EQ(v.anim(1)->current, 1u) << "each subject steps in its own list";
    v.tap({KeyCode::ArrowRight});
    EXPECT_EQ(v.anim(0)->current, 0u);
    // From 0 a step forward would give 1 and two cancelling steps would stay at 0, so the expected
    // 2 shows that the backward key wins.
    v.tap({KeyCode::KeyN, KeyCode::KeyM});
    EXPECT_EQ(v.anim(0)->current, 2u) << "both at once step back";

    // The new clip is started on the player, the earlier ones keep playing.
    const SubjectAnim& a = *v.anim(0);
    const auto* player = v.world().get<engine::AnimationPlayer>(a.player);
    ASSERT_NE(player, nullptr);
    EXPECT_NE(player->animation(a.clips[2].node), nullptr);
    // Stepping does not remove the previous clip from the player, so its node is still found after
    // the change.
    EXPECT_NE(player->animation(a.clips[0].node), nullptr);
}

TEST(ViewerClipKeys, ACapturedKeyboardStepsNothingAndKeepsTheStatus) {
    ViewerApp v{one("models/rig.glb")};
    v.settle();
    const std::string before = v.status();
    // The flag is set only after the subject is wired, so the unchanged clip and status are due to
    // the captured keyboard and not to a missing list.
    v.world().resource_mut<world::input::KeyboardCaptured>().value = true;
    v.tap({KeyCode::KeyN});
    EXPECT_EQ(v.anim()->current, 0u);
    EXPECT_EQ(v.status(), before);
}

TEST(ViewerClipKeys, PausedHoldsTheFirstFrame) {
    ViewerCfg cfg = one("models/rig.glb", "walk");
    cfg.paused = true;
    ViewerApp v{cfg};
    v.settle();
    ASSERT_NE(v.anim(), nullptr);
    // Ten more frames give a running clip time to move on, so a position of exactly 0 afterwards
    // means it was held from the start.
    v.frame(10);
    const SubjectAnim& a = *v.anim();
    const auto* playing = v.world().get<engine::AnimationPlayer>(a.player)->animation(a.clips[a.current].node);
    // A paused clip is still present on its player, started and then held, which keeps the model
    // in the clip's first pose instead of its rest pose.
    ASSERT_NE(playing, nullptr);
    EXPECT_TRUE(playing->is_paused());
    EXPECT_EQ(playing->seek_time(), 0.0f);
}

TEST(ViewerWiring, StepsWrapInBothDirections) {
    EXPECT_EQ(viewer::step_clip(2, 1, 3), 0u);
    // The step is signed while the index is not, so going back from 0 needs the count added before
    // wrapping: 0 - 1 + 3 is 2.
    EXPECT_EQ(viewer::step_clip(0, -1, 3), 2u);
    EXPECT_EQ(viewer::step_clip(1, 0, 3), 1u);
    // With a single clip each step leads back to the same index.
    EXPECT_EQ(viewer::step_clip(0, 1, 1), 0u);
}

}  // namespace
