/*
 * Turns a loaded shader, a kind's settings and one material's bindings into the object the
 * renderer draws with; prepare_materials caches the result only weakly, so the components holding
 * the pointer keep it alive.
 */
#include "world/custom_material.hpp"

namespace world {

std::shared_ptr<engine::CustomMaterial> make_custom_material(const CustomMaterialSettings& settings,
                                                             const engine::Shader& shader,
                                                             engine::MaterialBindings bindings) {
    auto m = std::make_shared<engine::CustomMaterial>();
    m->name = settings.shader;
    m->shader_source = shader.source;
    m->bindings = std::move(bindings);
    m->alpha_mode = settings.alpha_mode;
    m->cull_mode = settings.cull_mode;
    return m;
}

std::shared_ptr<engine::ExtendedMaterial> make_extended_material(const CustomMaterialSettings& settings,
                                                                 const engine::Shader& shader,
                                                                 const engine::StandardMaterial& base,
                                                                 engine::MaterialBindings bindings) {
    auto m = std::make_shared<engine::ExtendedMaterial>();
    m->base = base;
    // Only the shader path is taken from the settings: an alpha or cull mode set there has no
    // effect on an extending kind and belongs in its base.
    m->name = settings.shader;
    m->fragment_source = shader.source;
    m->bindings = std::move(bindings);
    return m;
}

}  // namespace world
