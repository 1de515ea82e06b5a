/*
 * Requests the shared models, clips and images and collects their handles in one WorldAssets
 * catalogue. init_world_assets creates the material stores, wraps them with the optional
 * AssetServer in a ServerLoader, and lets build_world_assets issue the requests through that
 * interface. Standard materials are created at once, while their images wait in PendingTextures.
 * bind_loaded_textures then works that queue down frame by frame, so a material can be in use
 * before its texture arrives.
 */
#include "world/assets.hpp"

#include <fmt/format.h>

#include "engine/ecs/world.hpp"
#include "engine/render/color.hpp"

namespace world {

using engine::AnimationClip;
using engine::Color;
using engine::Handle;
using engine::Image;
using engine::Scene;
using engine::StandardMaterial;

// The comparisons are exact and case-sensitive, and an unknown text is no error. For example,
// "rogue" with sex "F" matches neither "Rogue" nor "f" and so yields body_warrior.
std::pair<Handle<Scene>, AnimClips> WorldAssets::hero_for(std::string_view class_name, std::string_view sex) const {
    const bool female = sex == "f";
    const Handle<Scene>* body = nullptr;
    if (class_name == "Rogue")
        body = female ? &body_f_rogue : &body_rogue;
    else if (class_name == "Priest")
        body = female ? &body_f_priest : &body_priest;
    else
        body = female ? &body_f_warrior : &body_warrior;
    // All six bodies share these clips. The indices must follow the order of CLIP_ANIMATIONS:
    // clips[3] was loaded from its fourth entry, Animation2, and is used as idle.
    AnimClips c;
    c.walk = clips[0];
    c.run = clips[1];
    c.attack = clips[2];
    c.idle = clips[3];
    c.sit = clips[4];
    c.attack_2h = clips[5];
    c.idle_2h = clips[6];
    c.gather = clips[7];
    c.cast = clips[8];
    c.hold = clips[9];
    return {*body, c};
}

const Handle<Scene>& WorldAssets::mob_scene_for(std::uint8_t kind) const {
    // The upper bound keeps an arbitrary 8-bit kind from indexing past the array: 11 gives the
    // lich, while 12 or 255 falls back to entry 0.
    return kind >= 1 && kind < MOB_KIND_COUNT ? mobs[kind] : mobs[0];
}

engine::ImageLoaderSettings repeating_image_settings() {
    engine::ImageSamplerDescriptor s;
    s.address_mode_u = engine::ImageAddressMode::Repeat;
    s.address_mode_v = engine::ImageAddressMode::Repeat;
    s.address_mode_w = engine::ImageAddressMode::ClampToEdge;
    s.mag_filter = engine::ImageFilterMode::Nearest;
    s.min_filter = engine::ImageFilterMode::Nearest;
    s.mipmap_filter = engine::ImageFilterMode::Nearest;
    s.lod_min_clamp = 0.0f;
    s.lod_max_clamp = 32.0f;
    // A clamp of 1 means no anisotropic filtering, in keeping with the nearest filters above.
    s.anisotropy_clamp = 1;
    engine::ImageLoaderSettings settings;
    settings.sampler = s;
    return settings;
}

std::string scene_path(std::string_view stem) { return fmt::format("models/{}.glb#Scene0", stem); }

// The index is the animation's position within the file, so ("anims", 11) gives
// "models/anims.glb#Animation11".
std::string animation_path(std::string_view stem, int index) {
    return fmt::format("models/{}.glb#Animation{}", stem, index);
}

namespace {

std::string texture_path(std::string_view stem) { return fmt::format("textures/{}.png", stem); }

// The alpha is always written into the base colour, but the alpha mode leaves its default only
// when blend is set. A translucent material therefore needs both arguments, as the two placement
// previews show.
StandardMaterial plain(Color base, float alpha, bool blend) {
    StandardMaterial m;
    m.base_color = base.with_alpha(alpha);
    m.perceptual_roughness = 1.0f;
    if (blend) m.alpha_mode = engine::AlphaMode::blend();
    return m;
}

}  // namespace

// The returned handle refers to a white material that already exists. The image is handed on
// separately, so callers need not wait for the file.
Handle<StandardMaterial> tex(WorldAssetLoader& loader, std::string_view stem, bool repeat) {
    const std::string path = texture_path(stem);
    Handle<Image> image = loader.load_image(path, repeat ? repeating_image_settings() : engine::ImageLoaderSettings{});
    return loader.add_material(plain(Color::white(), 1.0f, false), std::move(image));
}

// Works only through the loader interface, so the numbered steps are also the order in which a
// loader sees the requests. Reordering them changes that sequence even if the resulting catalogue
// is the same.
WorldAssets build_world_assets(WorldAssetLoader& loader) {
    WorldAssets a;

    // 1-2. The water and sea-bed images, then the materials that use them.
    Handle<Image> water_image = loader.load_image(texture_path("water"), repeating_image_settings());
    Handle<Image> beach_image = loader.load_image(texture_path("beach"), engine::ImageLoaderSettings{});
    // Ground 0 is the beach image tinted by this base colour. The untinted beach is ground 4, made
    // in step 11 from the same path.
    a.ground[0] = loader.add_material(plain(Color::srgb(0.55f, 0.62f, 0.55f), 1.0f, false), beach_image);
    // The water material carries its image handle from the start and does not pass through the
    // pending queue.
    a.water = loader.add_water(WaterMaterial{WaterParams{glm::vec4(0.55f, 0.8f, 1.0f, 0.42f)}, water_image});
    // An empty image handle means that no texture will follow, so the sea floor stays a plain
    // colour.
    a.sea_floor = loader.add_material(plain(Color::srgb(0.16f, 0.32f, 0.42f), 1.0f, false), {});

    // 3. Information-screen warrior and the six bodies.
    a.player = loader.load_scene(scene_path("player"));
    a.body_warrior = loader.load_scene(scene_path("body_warrior"));
    a.body_rogue = loader.load_scene(scene_path("body_rogue"));
    a.body_priest = loader.load_scene(scene_path("body_priest"));
    a.body_f_warrior = loader.load_scene(scene_path("body_f_warrior"));
    a.body_f_rogue = loader.load_scene(scene_path("body_f_rogue"));
    a.body_f_priest = loader.load_scene(scene_path("body_f_priest"));

    // 4. The shared player clips.
    for (std::size_t i = 0; i < CLIP_ANIMATIONS.size(); ++i) {
        // Slot i takes the file's animation CLIP_ANIMATIONS[i]: slot 0, the walk clip, comes from
        // Animation11.
        a.clips[i] = loader.load_clip(animation_path("anims", CLIP_ANIMATIONS[i]));
    }

    // 5-6. Monsters, campfire, houses.
    for (std::size_t k = 0; k < MOB_KIND_COUNT; ++k) a.mobs[k] = loader.load_scene(scene_path(MOB_STEMS[k]));
    a.campfire = loader.load_scene(scene_path("campfire"));
    a.house_small = loader.load_scene(scene_path("house_small"));
    a.chapel = loader.load_scene(scene_path("chapel"));
    a.tavern = loader.load_scene(scene_path("tavern"));

    // 7. House-placement previews.
    a.ghost_ok = loader.add_material(plain(Color::srgb(0.2f, 0.9f, 0.3f), 0.35f, true), {});
    a.ghost_bad = loader.add_material(plain(Color::srgb(0.95f, 0.2f, 0.15f), 0.35f, true), {});

    // 8. Whole documents for prop merging.
    a.tree = loader.load_gltf("models/tree.glb");
    a.rock = loader.load_gltf("models/rock.glb");

    // 9. Information-screen rogue and priest.
    a.rogue = loader.load_scene(scene_path("rogue"));
    a.priest = loader.load_scene(scene_path("priest"));

    // 10. Each monster's own clips.
    for (std::size_t k = 0; k < MOB_KIND_COUNT; ++k) {
        for (std::size_t j = 0; j < MOB_CLIP_ANIMATIONS.size(); ++j) {
            // The file's own numbering is remapped here: for the goblin (k = 1), j = 0 loads
            // "models/goblin.glb#Animation2".
            a.mob_clips[k][j] = loader.load_clip(animation_path(MOB_STEMS[k], MOB_CLIP_ANIMATIONS[j]));
        }
    }

    // 11. Ground 1 to 11; only wood repeats.
    for (std::size_t i = 0; i < GROUND_STEMS.size(); ++i) {
        const std::string_view stem = GROUND_STEMS[i];
        // The offset of one leaves ground[0], filled in step 1, untouched. Wood is stem 4 and
        // lands in ground[5].
        a.ground[i + 1] = tex(loader, stem, stem == "wood");
    }
    return a;
}

namespace {

// Requests go to the AssetServer when there is one; without one every handle
// stays empty, as if every file were missing.
class ServerLoader final : public WorldAssetLoader {
public:
    // The loader only borrows the server, the stores and the queue, so it must not outlive them.
    // init_world_assets keeps it as a local for the length of the build.
    ServerLoader(engine::AssetServer* server, engine::Assets<StandardMaterial>& materials,
                 engine::Assets<WaterMaterial>& waters, PendingTextures& pending)
        : server_(server), materials_(materials), waters_(waters), pending_(pending) {}

    Handle<Scene> load_scene(const std::string& path) override {
        return server_ ? server_->load<Scene>(path) : Handle<Scene>{};
    }
    Handle<AnimationClip> load_clip(const std::string& path) override {
        return server_ ? server_->load<AnimationClip>(path) : Handle<AnimationClip>{};
    }
    Handle<engine::Gltf> load_gltf(const std::string& path) override {
        return server_ ? server_->load<engine::Gltf>(path) : Handle<engine::Gltf>{};
    }
    Handle<Image> load_image(const std::string& path, const engine::ImageLoaderSettings& settings) override {
        return server_ ? server_->load_with_settings(path, settings) : Handle<Image>{};
    }
    Handle<StandardMaterial> add_material(StandardMaterial material, Handle<Image> texture) override {
        Handle<StandardMaterial> h = materials_.add(std::move(material));
        // Only a non-empty image handle is queued. Without a server the images are empty, so the
        // materials still exist but nothing waits for a texture.
        if (texture) pending_.entries.emplace_back(h, std::move(texture));
        return h;
    }
    Handle<WaterMaterial> add_water(WaterMaterial material) override { return waters_.add(std::move(material)); }

private:
    engine::AssetServer* server_;
    engine::Assets<StandardMaterial>& materials_;
    engine::Assets<WaterMaterial>& waters_;
    PendingTextures& pending_;
};

}  // namespace

void init_world_assets(engine::World& world) {
    // The stores and the queue have to exist before the loader below takes references to them.
    world.init_resource<engine::Assets<StandardMaterial>>();
    world.init_resource<engine::Assets<WaterMaterial>>();
    world.init_resource<PendingTextures>();
    auto server = world.get_resource_mut<engine::AssetServer>();
    ServerLoader loader(server ? &server.bypass_change_detection() : nullptr,
                        world.resource_mut<engine::Assets<StandardMaterial>>(),
                        world.resource_mut<engine::Assets<WaterMaterial>>(), world.resource_mut<PendingTextures>());
    WorldAssets assets = build_world_assets(loader);
    world.commands().insert_resource(std::move(assets));
}

void bind_loaded_textures(engine::World& world) {
    auto pending = world.get_resource_mut<PendingTextures>();
    // The emptiness test reads through get(), and the mutable access follows only when there is
    // work to do.
    if (!pending || pending.get().entries.empty()) return;
    auto& entries = pending->entries;
    // Returning true removes the entry. Loaded and failed images both leave the queue, and one
    // still loading stays for the next frame.
    std::erase_if(entries, [](const auto& entry) {
        const auto& [material, image] = entry;
        if (image.load_state() == engine::LoadState::Loaded) {
            // If the material can no longer be found, the assignment is skipped and the entry is
            // dropped all the same.
            if (StandardMaterial* m = material.get().get()) m->base_color_texture = image.get();
            return true;
        }
        return image.load_state() == engine::LoadState::Failed;
    });
}

}  // namespace world
