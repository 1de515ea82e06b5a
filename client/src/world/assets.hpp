// The catalogue of every model, animation clip and material the world and the
// menu previews share, requested once at start-up.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/asset/asset_server.hpp"
#include "engine/asset/gltf.hpp"
#include "engine/asset/handle.hpp"
#include "engine/render/material.hpp"
#include "world/mod.hpp"
#include "world/terrain.hpp"

namespace engine {
class World;
}

namespace world {

inline constexpr std::size_t MOB_KIND_COUNT = 12;

// Model stems by MobKind.
inline constexpr std::array<const char*, MOB_KIND_COUNT> MOB_STEMS = {
    "skeleton", "goblin",        "orc",      "ghoul",       "troll",      "golem",
    "banshee",  "shadowstalker", "minotaur", "deathknight", "frostgiant", "lich"};

// Texture stems of ground 1 to 11 (TileKind Grass to Crypt).
inline constexpr std::array<const char*, 11> GROUND_STEMS = {"grass",    "path", "desert", "beach", "wood", "deadgrass",
                                                             "darkmoss", "crag", "ash",    "snow",  "crypt"};

// Animation indices of models/anims.glb in AnimClips slot order.
inline constexpr std::array<int, 10> CLIP_ANIMATIONS = {11, 3, 9, 2, 4, 7, 8, 10, 6, 5};
// Animation indices of each monster file, in the order the catalogue holds them.
inline constexpr std::array<int, 3> MOB_CLIP_ANIMATIONS = {2, 0, 1};

struct WorldAssets {
    engine::Handle<engine::Scene> player;
    engine::Handle<engine::Scene> body_warrior, body_rogue, body_priest, body_f_warrior, body_f_rogue, body_f_priest;
    std::array<engine::Handle<engine::AnimationClip>, 10> clips;  // AnimClips slot order
    std::array<engine::Handle<engine::Scene>, MOB_KIND_COUNT> mobs;
    engine::Handle<engine::Scene> campfire;
    engine::Handle<engine::Scene> house_small, chapel, tavern;
    engine::Handle<engine::StandardMaterial> ghost_ok, ghost_bad;
    engine::Handle<engine::Gltf> tree, rock;
    engine::Handle<engine::Scene> rogue, priest;
    // Per MobKind: that file's animations 2, 0 and 1.
    std::array<std::array<engine::Handle<engine::AnimationClip>, 3>, MOB_KIND_COUNT> mob_clips;
    std::array<engine::Handle<engine::StandardMaterial>, 12> ground;  // by TileKind
    engine::Handle<WaterMaterial> water;
    engine::Handle<engine::StandardMaterial> sea_floor;

    // Body scene and clips: female only for sex exactly "f"; rogue and priest
    // bodies only for those exact class texts, the warrior's otherwise.
    std::pair<engine::Handle<engine::Scene>, AnimClips> hero_for(std::string_view class_name,
                                                                 std::string_view sex) const;
    // The kind's scene for kinds 1 to 11, the skeleton's for anything else.
    const engine::Handle<engine::Scene>& mob_scene_for(std::uint8_t kind) const;
};

// What the catalogue asks of the asset loader and the material stores, one
// call per request, so a test can watch the requests.
class WorldAssetLoader {
public:
    virtual ~WorldAssetLoader() = default;
    virtual engine::Handle<engine::Scene> load_scene(const std::string& path) = 0;
    virtual engine::Handle<engine::AnimationClip> load_clip(const std::string& path) = 0;
    virtual engine::Handle<engine::Gltf> load_gltf(const std::string& path) = 0;
    virtual engine::Handle<engine::Image> load_image(const std::string& path,
                                                     const engine::ImageLoaderSettings& settings) = 0;
    // `texture` becomes the material's base-colour texture once it has loaded.
    virtual engine::Handle<engine::StandardMaterial> add_material(engine::StandardMaterial material,
                                                                  engine::Handle<engine::Image> texture) = 0;
    virtual engine::Handle<WaterMaterial> add_water(WaterMaterial material) = 0;
};

// Repeat in u and v, clamp in w, nearest filtering everywhere: for the water
// and wood images.
engine::ImageLoaderSettings repeating_image_settings();

// "models/{stem}.glb#Scene0" and "models/{stem}.glb#Animation{n}".
std::string scene_path(std::string_view stem);
std::string animation_path(std::string_view stem, int index);

// "textures/{stem}.png" as a white, fully rough material; repeating only
// when `repeat` is set.
engine::Handle<engine::StandardMaterial> tex(WorldAssetLoader& loader, std::string_view stem, bool repeat);

// Requests every asset and creates the 16 materials, in the catalogue's order.
WorldAssets build_world_assets(WorldAssetLoader& loader);

// Start-up system: the catalogue from the AssetServer (null handles when the
// application has none), inserted as a resource.
void init_world_assets(engine::World& world);

// Materials waiting for their base-colour texture to load.
struct PendingTextures {
    std::vector<std::pair<engine::Handle<engine::StandardMaterial>, engine::Handle<engine::Image>>> entries;
};

// Every frame: hands each loaded texture to its material; a failed image is
// dropped and its material stays untextured.
void bind_loaded_textures(engine::World& world);

}  // namespace world
