// The asset catalogue: what it requests, in which order, with which sampler,
// the materials it makes, and the two lookups.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/asset/scene.hpp"
#include "engine/render/image.hpp"
#include "state.hpp"
#include "support/temp_dir.hpp"
#include "world/assets.hpp"
#include "world/mod.hpp"

using namespace engine;
using world::WorldAssets;

namespace {

// Logs every request as one line and hands out handles that carry the path.
class RecordingLoader final : public world::WorldAssetLoader {
public:
    // One line per call, in call order, so a single vector comparison checks both what is
    // requested and when.
    std::vector<std::string> log;
    // Repeated requests are kept too, along with the settings they came with, so the sampler test
    // sees each call and not just each distinct image.
    std::vector<std::pair<std::string, ImageLoaderSettings>> images;
    // Each material with the texture passed beside it, in the order added. The texture is not
    // written into the material here, so tests have to look it up by position in this list.
    std::vector<std::pair<StandardMaterial, Handle<Image>>> materials;

    Handle<Scene> load_scene(const std::string& path) override {
        log.push_back("scene " + path);
        // The handle carries nothing but its path, which is enough to tell which request ended up
        // in which field; no file is read.
        return Handle<Scene>::make(path);
    }
    Handle<AnimationClip> load_clip(const std::string& path) override {
        log.push_back("clip " + path);
        return Handle<AnimationClip>::make(path);
    }
    Handle<Gltf> load_gltf(const std::string& path) override {
        log.push_back("gltf " + path);
        return Handle<Gltf>::make(path);
    }
    Handle<Image> load_image(const std::string& path, const ImageLoaderSettings& settings) override {
        log.push_back("image " + path + (settings.sampler ? " (own sampler)" : ""));
        // Recorded before the search below returns early, so the second request for the beach
        // image still counts: 13 requests for 12 distinct images.
        images.emplace_back(path, settings);
        // The same path with the same settings is the same image, as in the server.
        for (auto& [p, h] : image_handles_) {
            // The suffix keeps an image with its own sampler apart from the same path without one.
            // It marks only that a sampler is set, not which values it has.
            if (p == path + (settings.sampler ? "#s" : "")) return h;
        }
        image_handles_.emplace_back(path + (settings.sampler ? "#s" : ""), Handle<Image>::make(path));
        return image_handles_.back().second;
    }
    Handle<StandardMaterial> add_material(StandardMaterial material, Handle<Image> texture) override {
        log.push_back("material" + (texture ? " textured " + texture.path() : std::string()));
        // The material is copied into the list first, because the return below moves it into the
        // handle.
        materials.emplace_back(material, texture);
        // Made from a value, the handle counts as loaded at once and can be dereferenced, which
        // the colour and roughness checks depend on.
        return Handle<StandardMaterial>::from_value(std::move(material));
    }
    Handle<world::WaterMaterial> add_water(world::WaterMaterial material) override {
        // The texture path has to be read before the material is moved away. Water is not added to
        // the materials list, so it takes up no position there.
        log.push_back("water textured " + material.texture.path());
        return Handle<world::WaterMaterial>::from_value(std::move(material));
    }

private:
    // Searched from front to back; a dozen entries need no map.
    std::vector<std::pair<std::string, Handle<Image>>> image_handles_;
};

// Every request of the catalogue, in order: 13 image loads and the 89
// requests whose handles the catalogue keeps.
const std::vector<std::string> EXPECTED_REQUESTS = {"image textures/water.png (own sampler)",
                                                    "image textures/beach.png",
                                                    "material textured textures/beach.png",
                                                    "water textured textures/water.png",
                                                    "material",
                                                    "scene models/player.glb#Scene0",
                                                    "scene models/body_warrior.glb#Scene0",
                                                    "scene models/body_rogue.glb#Scene0",
                                                    "scene models/body_priest.glb#Scene0",
                                                    "scene models/body_f_warrior.glb#Scene0",
                                                    "scene models/body_f_rogue.glb#Scene0",
                                                    "scene models/body_f_priest.glb#Scene0",
                                                    "clip models/anims.glb#Animation11",
                                                    "clip models/anims.glb#Animation3",
                                                    "clip models/anims.glb#Animation9",
                                                    "clip models/anims.glb#Animation2",
                                                    "clip models/anims.glb#Animation4",
                                                    "clip models/anims.glb#Animation7",
                                                    "clip models/anims.glb#Animation8",
                                                    "clip models/anims.glb#Animation10",
                                                    "clip models/anims.glb#Animation6",
                                                    "clip models/anims.glb#Animation5",
                                                    "scene models/skeleton.glb#Scene0",
                                                    "scene models/goblin.glb#Scene0",
                                                    "scene models/orc.glb#Scene0",
                                                    "scene models/ghoul.glb#Scene0",
                                                    "scene models/troll.glb#Scene0",
                                                    "scene models/golem.glb#Scene0",
                                                    "scene models/banshee.glb#Scene0",
                                                    "scene models/shadowstalker.glb#Scene0",
                                                    "scene models/minotaur.glb#Scene0",
                                                    "scene models/deathknight.glb#Scene0",
                                                    "scene models/frostgiant.glb#Scene0",
                                                    "scene models/lich.glb#Scene0",
                                                    "scene models/campfire.glb#Scene0",
                                                    "scene models/house_small.glb#Scene0",
                                                    "scene models/chapel.glb#Scene0",
                                                    "scene models/tavern.glb#Scene0",
                                                    "material",
                                                    "material",
                                                    "gltf models/tree.glb",
                                                    "gltf models/rock.glb",
                                                    "scene models/rogue.glb#Scene0",
                                                    "scene models/priest.glb#Scene0",
                                                    "clip models/skeleton.glb#Animation2",
                                                    "clip models/skeleton.glb#Animation0",
                                                    "clip models/skeleton.glb#Animation1",
                                                    "clip models/goblin.glb#Animation2",
                                                    "clip models/goblin.glb#Animation0",
                                                    "clip models/goblin.glb#Animation1",
                                                    "clip models/orc.glb#Animation2",
                                                    "clip models/orc.glb#Animation0",
                                                    "clip models/orc.glb#Animation1",
                                                    "clip models/ghoul.glb#Animation2",
                                                    "clip models/ghoul.glb#Animation0",
                                                    "clip models/ghoul.glb#Animation1",
                                                    "clip models/troll.glb#Animation2",
                                                    "clip models/troll.glb#Animation0",
                                                    "clip models/troll.glb#Animation1",
                                                    "clip models/golem.glb#Animation2",
                                                    "clip models/golem.glb#Animation0",
                                                    "clip models/golem.glb#Animation1",
                                                    "clip models/banshee.glb#Animation2",
                                                    "clip models/banshee.glb#Animation0",
                                                    "clip models/banshee.glb#Animation1",
                                                    "clip models/shadowstalker.glb#Animation2",
                                                    "clip models/shadowstalker.glb#Animation0",
                                                    "clip models/shadowstalker.glb#Animation1",
                                                    "clip models/minotaur.glb#Animation2",
                                                    "clip models/minotaur.glb#Animation0",
                                                    "clip models/minotaur.glb#Animation1",
                                                    "clip models/deathknight.glb#Animation2",
                                                    "clip models/deathknight.glb#Animation0",
                                                    "clip models/deathknight.glb#Animation1",
                                                    "clip models/frostgiant.glb#Animation2",
                                                    "clip models/frostgiant.glb#Animation0",
                                                    "clip models/frostgiant.glb#Animation1",
                                                    "clip models/lich.glb#Animation2",
                                                    "clip models/lich.glb#Animation0",
                                                    "clip models/lich.glb#Animation1",
                                                    "image textures/grass.png",
                                                    "material textured textures/grass.png",
                                                    "image textures/path.png",
                                                    "material textured textures/path.png",
                                                    "image textures/desert.png",
                                                    "material textured textures/desert.png",
                                                    "image textures/beach.png",
                                                    "material textured textures/beach.png",
                                                    "image textures/wood.png (own sampler)",
                                                    "material textured textures/wood.png",
                                                    "image textures/deadgrass.png",
                                                    "material textured textures/deadgrass.png",
                                                    "image textures/darkmoss.png",
                                                    "material textured textures/darkmoss.png",
                                                    "image textures/crag.png",
                                                    "material textured textures/crag.png",
                                                    "image textures/ash.png",
                                                    "material textured textures/ash.png",
                                                    "image textures/snow.png",
                                                    "material textured textures/snow.png",
                                                    "image textures/crypt.png",
                                                    "material textured textures/crypt.png"};

}  // namespace

TEST(WorldAssetsCatalogue, RequestsEverythingOnceInOrder) {
    RecordingLoader loader;
    const WorldAssets a = world::build_world_assets(loader);
    // Compares length, content and order together: a request added, dropped or moved in the
    // catalogue has to be matched in the expected list.
    EXPECT_EQ(loader.log, EXPECTED_REQUESTS);

    std::size_t kept = 0;
    // rfind with position 0 tests for a prefix, so this counts the lines that are not image loads.
    // Image handles are left out because they go into materials rather than into fields of the
    // catalogue.
    for (const auto& line : loader.log) kept += line.rfind("image ", 0) == 0 ? 0 : 1;
    // Made up of 25 scenes, 46 clips, 2 whole glTF files, 15 standard materials and the water. The
    // clips are the 10 shared ones plus 3 for each of 12 mobs.
    EXPECT_EQ(kept, 89u);

    // The handles land in the fields the lookups and builders read.
    EXPECT_EQ(a.player.path(), "models/player.glb#Scene0");
    EXPECT_EQ(a.body_f_priest.path(), "models/body_f_priest.glb#Scene0");
    // The slot number is not the animation number in the file: the clips are requested in slot
    // order, so slot 0 holds Animation11 and slot 9 Animation5.
    EXPECT_EQ(a.clips[0].path(), "models/anims.glb#Animation11");  // walk
    EXPECT_EQ(a.clips[9].path(), "models/anims.glb#Animation5");   // hold
    // The index is the mob kind, counted from 0 in request order: skeleton 0, goblin 1, and so on
    // up to lich 11.
    EXPECT_EQ(a.mobs[7].path(), "models/shadowstalker.glb#Scene0");
    // First the mob kind, then the clip slot. Slots 0, 1 and 2 take animations 2, 0 and 1 of the
    // mob's own file, so the slots do not follow the numbering in the file.
    EXPECT_EQ(a.mob_clips[1][0].path(), "models/goblin.glb#Animation2");
    EXPECT_EQ(a.mob_clips[1][1].path(), "models/goblin.glb#Animation0");
    EXPECT_EQ(a.mob_clips[1][2].path(), "models/goblin.glb#Animation1");
    EXPECT_EQ(a.mob_clips[11][2].path(), "models/lich.glb#Animation1");
    EXPECT_EQ(a.campfire.path(), "models/campfire.glb#Scene0");
    EXPECT_EQ(a.tavern.path(), "models/tavern.glb#Scene0");
    // Tree and rock are requested as whole glTF files, so their paths carry no scene label, unlike
    // the models around them.
    EXPECT_EQ(a.tree.path(), "models/tree.glb");
    EXPECT_EQ(a.rock.path(), "models/rock.glb");
    EXPECT_EQ(a.rogue.path(), "models/rogue.glb#Scene0");
    for (const auto& h : a.ground) EXPECT_TRUE(h.is_loaded());
    EXPECT_TRUE(a.water.is_loaded());
    EXPECT_TRUE(a.sea_floor.is_loaded());
}

TEST(WorldAssetsCatalogue, MaterialsAndSamplers) {
    RecordingLoader loader;
    const WorldAssets a = world::build_world_assets(loader);

    // Only water and wood get the repeating, nearest-filtered sampler.
    for (const auto& [path, settings] : loader.images) {
        const bool repeats = path == "textures/water.png" || path == "textures/wood.png";
        // Checks both directions: water and wood must bring a sampler, and the other images must
        // leave it unset.
        EXPECT_EQ(settings.sampler.has_value(), repeats) << path;
        EXPECT_TRUE(settings.is_srgb) << path;
        // Images without a sampler stop here, since the next line dereferences the optional.
        if (!repeats) continue;
        const ImageSamplerDescriptor& s = *settings.sampler;
        EXPECT_EQ(s.address_mode_u, ImageAddressMode::Repeat);
        EXPECT_EQ(s.address_mode_v, ImageAddressMode::Repeat);
        // A flat texture is addressed by u and v alone, so only these two need to repeat and w can
        // stay clamped.
        EXPECT_EQ(s.address_mode_w, ImageAddressMode::ClampToEdge);
        EXPECT_EQ(s.mag_filter, ImageFilterMode::Nearest);
        EXPECT_EQ(s.min_filter, ImageFilterMode::Nearest);
        EXPECT_EQ(s.mipmap_filter, ImageFilterMode::Nearest);
        EXPECT_EQ(s.lod_min_clamp, 0.0f);
        EXPECT_EQ(s.lod_max_clamp, 32.0f);
        EXPECT_EQ(s.anisotropy_clamp, 1);
    }

    auto texture_of = [&](const Handle<StandardMaterial>& h) {
        // Materials are added in catalogue order; find this one's texture by position.
        std::size_t i = 0;
        // This list must mirror the order of the add_material calls. Ground 0 comes first, then
        // the sea floor and the two ghosts, then ground 1 to 11; so ground 5 is entry 8. A new
        // material in the catalogue shifts the entries behind it and needs its place here as well.
        for (const auto* field : {&a.ground[0], &a.sea_floor, &a.ghost_ok, &a.ghost_bad, &a.ground[1], &a.ground[2],
                                  &a.ground[3], &a.ground[4], &a.ground[5], &a.ground[6], &a.ground[7], &a.ground[8],
                                  &a.ground[9], &a.ground[10], &a.ground[11]}) {
            if (*field == h) return loader.materials[i].second;
            ++i;
        }
        // A handle outside the list gives a null texture, the same answer as for a listed material
        // added without one.
        return Handle<Image>{};
    };

    // Water tile kind: the beach image, tinted; Beach: the same image, white.
    EXPECT_EQ(a.ground[0]->base_color, Color::srgb(0.55f, 0.62f, 0.55f));
    EXPECT_EQ(a.ground[4]->base_color, Color::white());
    EXPECT_EQ(texture_of(a.ground[0]).path(), "textures/beach.png");
    // Holds because both requests use the same path without a sampler, so the loader hands out its
    // stored handle the second time. A sampler on just one of them would split the image in two.
    EXPECT_TRUE(texture_of(a.ground[0]) == texture_of(a.ground[4]));
    EXPECT_EQ(texture_of(a.ground[5]).path(), "textures/wood.png");
    EXPECT_EQ(texture_of(a.ground[11]).path(), "textures/crypt.png");
    // The sea floor is plain colour: its material is added with an empty texture handle.
    EXPECT_TRUE(texture_of(a.sea_floor).is_null());

    // The ground must be fully rough, opaque, non-metallic and lit for each tile kind, including
    // those whose colour is tinted.
    for (const auto& g : a.ground) {
        EXPECT_EQ(g->perceptual_roughness, 1.0f);
        EXPECT_EQ(g->alpha_mode.kind, AlphaModeKind::Opaque);
        EXPECT_EQ(g->metallic, 0.0f);
        EXPECT_FALSE(g->unlit);
    }
    EXPECT_EQ(a.sea_floor->base_color, Color::srgb(0.16f, 0.32f, 0.42f));
    EXPECT_EQ(a.ghost_ok->base_color, Color::srgb(0.2f, 0.9f, 0.3f, 0.35f));
    EXPECT_EQ(a.ghost_bad->base_color, Color::srgb(0.95f, 0.2f, 0.15f, 0.35f));
    // The ghost colours have an alpha of 0.35, which shows only with blending; an opaque material
    // would draw them solid.
    EXPECT_EQ(a.ghost_ok->alpha_mode.kind, AlphaModeKind::Blend);
    EXPECT_EQ(a.ghost_bad->alpha_mode.kind, AlphaModeKind::Blend);
    EXPECT_EQ(a.ghost_ok->perceptual_roughness, 1.0f);

    EXPECT_EQ(a.water->params.color, glm::vec4(0.55f, 0.8f, 1.0f, 0.42f));
    // Water carries its texture inside its own material type, so the path can be read from it
    // without the positional search.
    EXPECT_EQ(a.water->texture.path(), "textures/water.png");
}

TEST(WorldAssetsCatalogue, HeroFor) {
    RecordingLoader loader;
    const WorldAssets a = world::build_world_assets(loader);
    // The body is a pointer into the catalogue built above, so each row names the expected field
    // itself and the catalogue has to outlive the table.
    struct Case {
        const char* class_name;
        const char* sex;
        const Handle<Scene>* body;
    };
    // Names match exactly, including case and spaces: "rogue" and "Priest " fall back to the
    // warrior, and "F" counts as male. The two choices are independent, so the unknown class
    // "Mage" with "f" still gets the female warrior.
    const Case cases[] = {
        {"Rogue", "f", &a.body_f_rogue}, {"Rogue", "m", &a.body_rogue},     {"rogue", "m", &a.body_warrior},
        {"Priest", "F", &a.body_priest}, {"Priest", "f", &a.body_f_priest}, {"Warrior", "f", &a.body_f_warrior},
        {"", "", &a.body_warrior},       {"Mage", "f", &a.body_f_warrior},  {"Priest ", "m", &a.body_warrior},
    };
    for (const Case& c : cases) {
        const auto [body, clips] = a.hero_for(c.class_name, c.sex);
        EXPECT_TRUE(body == *c.body) << c.class_name << "/" << c.sex << " gave " << body.path();
        // The ten clips are the shared ones, slot by slot, whatever the body.
        const Handle<AnimationClip>* slots[] = {&clips.walk, &clips.run,       &clips.attack,  &clips.idle,
                                                &clips.sit,  &clips.attack_2h, &clips.idle_2h, &clips.gather,
                                                &clips.cast, &clips.hold};
        for (std::size_t i = 0; i < 10; ++i) EXPECT_TRUE(*slots[i] == a.clips[i]) << i;
    }
    // Idle is slot 3, the fourth shared clip requested, which is Animation2.
    EXPECT_EQ(a.hero_for("Warrior", "m").second.idle.path(), "models/anims.glb#Animation2");
}

TEST(WorldAssetsCatalogue, MobSceneFor) {
    RecordingLoader loader;
    const WorldAssets a = world::build_world_assets(loader);
    // 11 is the last known kind, 12 the first beyond the table and 255 the largest value the type
    // can hold; both of the latter must give the skeleton instead of reading past the end.
    const std::pair<int, const char*> cases[] = {
        {0, "skeleton"}, {1, "goblin"}, {11, "lich"}, {12, "skeleton"}, {255, "skeleton"}};
    for (auto [kind, stem] : cases) {
        // The kind stays an int until the call, because a std::uint8_t streamed into the failure
        // message would print as a character.
        EXPECT_EQ(a.mob_scene_for(static_cast<std::uint8_t>(kind)).path(), world::scene_path(stem)) << kind;
    }
}

// The real asset server: textures reach their materials once loaded, a
// missing one leaves its material plain, and nothing fails.
TEST(WorldAssetsCatalogue, TexturesReachTheirMaterialsThroughTheAssetServer) {
    testing_support::TempDir dir;
    // The folder has to exist before the images can be saved into it.
    std::filesystem::create_directories(dir / "textures");
    // Four bytes for each of the 4 by 4 pixels, 64 in all; the colour is irrelevant because only
    // the presence and the sampler of the textures are checked.
    const std::vector<std::uint8_t> px(4 * 4 * 4, 200);
    // One image with the default sampler and one with its own are enough to see both paths. The
    // other textures and the models do not exist in this folder, so their requests fail.
    ASSERT_TRUE(save_png(dir / "textures/grass.png", {4, 4}, px));
    ASSERT_TRUE(save_png(dir / "textures/wood.png", {4, 4}, px));

    App app;
    app.init_state(AppState::Intro);
    app.allow_missing_label("AnimationSystems");  // scenes only, no animation player
    // The temporary folder is the asset root, so the catalogue's relative paths such as
    // textures/grass.png resolve inside it.
    app.add_plugin(AssetPlugin{dir.path(), 1});
    app.add_plugin(world::WorldPlugin{});
    app.update();
    // The first update has already built the catalogue, before the loads need to be finished.
    ASSERT_TRUE(app.world().contains_resource<WorldAssets>());
    // Loading runs alongside the updates; without this wait the result would depend on timing. The
    // updates that follow give the systems their chance to pass finished images on to the
    // materials.
    ASSERT_TRUE(app.world().resource_mut<AssetServer>().wait_for_idle());
    app.update();
    app.update();

    const WorldAssets& a = app.world().resource<WorldAssets>();
    const auto& grass = a.ground[1]->base_color_texture;
    // The ASSERT guards the dereference below: a texture that never arrived ends the test here
    // instead of reading through an empty pointer.
    ASSERT_TRUE(grass);
    // Grass is requested without a sampler and gets the clamping default, while the wood image
    // further down must keep the repeating one it was requested with.
    EXPECT_EQ(grass->sampler.address_mode_u, ImageAddressMode::ClampToEdge);
    const auto& wood = a.ground[5]->base_color_texture;
    ASSERT_TRUE(wood);
    EXPECT_EQ(wood->sampler.address_mode_u, ImageAddressMode::Repeat);
    EXPECT_EQ(wood->sampler.mag_filter, ImageFilterMode::Nearest);
    EXPECT_FALSE(a.ground[2]->base_color_texture);  // textures/path.png is missing
    // The failure is recorded on the handle and goes no further: the updates above ran to the end
    // despite the missing models.
    EXPECT_EQ(a.player.load_state(), LoadState::Failed);
    // Failed textures have to leave the waiting list just like finished ones, or the missing
    // images would stay in it for good.
    EXPECT_TRUE(app.world().resource<world::PendingTextures>().entries.empty());
}

// Without an asset loader the catalogue still exists, its handles empty.
TEST(WorldAssetsCatalogue, NoAssetServer) {
    App app;
    app.init_state(AppState::Intro);
    app.add_plugin(world::WorldPlugin{});
    app.update();
    const WorldAssets* a = app.world().get_resource<WorldAssets>();
    // get_resource gives a pointer that may be null, so the test must stop here before
    // dereferencing it.
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->player.is_null());
    // Materials need no file, so they are created even without a loader; only the model handles
    // are null and the textures absent. Code that reads a material's colour therefore works in
    // both setups.
    EXPECT_TRUE(a->ground[3]);
    EXPECT_FALSE(a->ground[3]->base_color_texture);
    EXPECT_TRUE(a->sea_floor);
}
