// The world's own shader materials (water, portals, flames, ...): one
// material asset type per kind, held by the entities that draw it and handed
// to the renderer as a CustomMaterial once its shader and every image it
// samples have loaded. Until then the entity draws nothing, quietly. A kind
// that holds a standard material as `base` keeps the standard shading but
// for its fragment stage, which its shader file replaces: it is handed to
// the renderer as an ExtendedMaterial.
//
//   struct WaterMaterial {
//       static constexpr const char* NAME = "water";
//       static CustomMaterialSettings settings() { return {"shaders/water.glsl", AlphaMode::blend()}; }
//       std::optional<MaterialBindings> bindings() const;  // none while its image loads
//   };
//   app.add_plugin(CustomMaterialPlugin<WaterMaterial>{});
//   commands.spawn(Mesh3d{mesh}, Material3d<WaterMaterial>{handle}, ...);
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/asset/asset_server.hpp"
#include "engine/asset/handle.hpp"
#include "engine/ecs/world.hpp"
#include "engine/render/material.hpp"
#include "engine/render/render_plugin.hpp"

namespace world {

// How the renderer draws one kind of world material.
struct CustomMaterialSettings {
    const char* shader = "";  // the GLSL file holding both stages
    engine::AlphaMode alpha_mode;
    std::optional<engine::Face> cull_mode = engine::Face::Back;
};

// A world material kind: a name for its systems ("load_{NAME}_shader",
// "prepare_{NAME}_materials"), its draw settings, and the uniform block and
// textures of one material, or none while an image it samples is loading.
template <class M>
concept WorldMaterial = requires(const M& m) {
    { M::NAME } -> std::convertible_to<const char*>;
    { M::settings() } -> std::same_as<CustomMaterialSettings>;
    { m.bindings() } -> std::same_as<std::optional<engine::MaterialBindings>>;
};

// The base of a kind drawn wholly by its shader, with nothing bound of its
// own (flames, portals): such a material has no parameters, so a kind
// declares only its name and settings.
//
//   struct FireMaterial : ShaderOnlyMaterial {
//       static constexpr const char* NAME = "fire";
//       static CustomMaterialSettings settings() { return {"shaders/campfire.glsl", AlphaMode::blend()}; }
//   };
struct ShaderOnlyMaterial {
    std::optional<engine::MaterialBindings> bindings() const { return engine::MaterialBindings{}; }
};

// A kind that extends the standard material: its parameters are `base`,
// its shader file is a fragment stage only (alpha mode and culling are the
// base's).
template <class M>
concept StandardExtension = requires(const M& m) {
    { m.base } -> std::convertible_to<const engine::StandardMaterial&>;
};

// What the renderer draws a kind with, and the component that carries it.
template <class M>
struct GpuMaterialOf {
    using type = engine::CustomMaterial;
    using component = engine::CustomMaterial3d;
};
template <StandardExtension M>
struct GpuMaterialOf<M> {
    using type = engine::ExtendedMaterial;
    using component = engine::ExtendedMaterial3d;
};

// Draws the entity's mesh with the world material M.
template <class M>
struct Material3d {
    engine::Handle<M> material;
};

// The shader of M, and the GPU material made for each material asset, shared
// by every entity that draws that asset.
template <class M>
struct MaterialShader {
    engine::Handle<engine::Shader> shader;
    std::unordered_map<engine::AssetId, std::weak_ptr<typename GpuMaterialOf<M>::type>> made;
};

// A GPU material from a loaded shader and a material's bindings.
std::shared_ptr<engine::CustomMaterial> make_custom_material(const CustomMaterialSettings& settings,
                                                             const engine::Shader& shader,
                                                             engine::MaterialBindings bindings);
// The standard material `base` with the shader's fragment stage.
std::shared_ptr<engine::ExtendedMaterial> make_extended_material(const CustomMaterialSettings& settings,
                                                                 const engine::Shader& shader,
                                                                 const engine::StandardMaterial& base,
                                                                 engine::MaterialBindings bindings);

// Start-up: requests M's shader (when there is an AssetServer).
template <WorldMaterial M>
void load_material_shader(engine::World& world) {
    auto server = world.get_resource_mut<engine::AssetServer>();
    auto state = world.get_resource_mut<MaterialShader<M>>();
    if (!server || !state) return;
    state->shader = server.bypass_change_detection().template load<engine::Shader>(M::settings().shader);
}

// Every frame: entities that draw an M and have no GPU material yet get one,
// once the shader has loaded and the material's images have.
template <WorldMaterial M>
void prepare_materials(engine::World& world) {
    using Gpu = typename GpuMaterialOf<M>::type;
    using GpuComponent = typename GpuMaterialOf<M>::component;
    auto state = world.get_resource_mut<MaterialShader<M>>();
    if (!state || !state.get().shader.is_loaded()) return;
    std::vector<std::pair<engine::Entity, engine::Handle<M>>> bare;
    for (auto [e, m] : world.query<engine::Entity, const Material3d<M>&>(engine::Without<GpuComponent>{}))
        bare.emplace_back(e, m.material);
    if (bare.empty()) return;
    // The cache is this system's own bookkeeping: nobody watches it for changes.
    MaterialShader<M>& own = state.bypass_change_detection();
    for (auto& [entity, handle] : bare) {
        const M* material = handle.get().get();
        if (material == nullptr) continue;
        std::shared_ptr<Gpu> gpu = own.made[handle.id()].lock();
        if (!gpu) {
            std::optional<engine::MaterialBindings> bindings = material->bindings();
            if (!bindings) continue;  // an image is still loading (or never will)
            std::erase_if(own.made, [](const auto& entry) { return entry.second.expired(); });
            if constexpr (StandardExtension<M>)
                gpu = make_extended_material(M::settings(), *own.shader.get(), material->base, std::move(*bindings));
            else
                gpu = make_custom_material(M::settings(), *own.shader.get(), std::move(*bindings));
            own.made[handle.id()] = gpu;
        }
        world.insert(entity, GpuComponent{std::move(gpu)});
    }
}

// Registers the material kind M: its asset store, its shader, and the two
// systems above.
template <WorldMaterial M>
struct CustomMaterialPlugin {
    void build(engine::App& app) const {
        app.init_resource<engine::Assets<M>>();
        app.init_resource<MaterialShader<M>>();
        const std::string name = M::NAME;
        app.add_systems(engine::Startup, engine::system("load_" + name + "_shader", load_material_shader<M>));
        app.add_systems(engine::Update, engine::system("prepare_" + name + "_materials", prepare_materials<M>));
    }
};

}  // namespace world
