/*
 * Swaps standard materials for toon copies: build registers the material kind, the cache and the
 * system, then toonify walks the unmarked mesh entities and takes each copy from the cache.
 */
#include "world/toon.hpp"

#include "engine/app/app.hpp"
#include "engine/ecs/world.hpp"
#include "engine/render/render_plugin.hpp"
#include "state.hpp"

namespace world {

void ToonPlugin::build(engine::App& app) const {
    app.add_plugin(CustomMaterialPlugin<ToonMaterial>{});
    app.init_resource<ToonCache>();
    app.add_systems(engine::Update, engine::system("toonify", toonify)
                                        .run_if(engine::in_state(AppState::Info) || engine::in_state(AppState::Game)));
}

void toonify(engine::World& world) {
    auto cache = world.get_resource_mut<ToonCache>();
    auto toons = world.get_resource_mut<engine::Assets<ToonMaterial>>();
    if (!cache || !toons) return;
    auto& commands = world.commands();
    for (auto [e, m] :
         world.query<engine::Entity, const engine::MeshMaterial3d&>(engine::Without<ShadingClassified>{})) {
        const std::shared_ptr<engine::StandardMaterial>& standard = m.material;
        if (!standard) continue;  // not loaded yet: next frame
        // Marking follows the null test because a marked entity drops out of the query, and
        // precedes the opacity test so that unlit or translucent ones are not examined every
        // frame.
        commands.entity(e).insert(ShadingClassified{});
        if (standard->unlit || standard->alpha_mode.kind != engine::AlphaModeKind::Opaque) continue;
        auto found = cache.get().entries.find(standard);
        // Ten entities sharing one material add one copy; two separate materials with equal
        // settings add two.
        if (found == cache.get().entries.end())
            found = cache->entries.emplace(standard, toons->add(ToonMaterial{*standard, {}})).first;
        commands.entity(e).remove<engine::MeshMaterial3d>().insert(ToonMaterial3d{found->second});
    }
}

}  // namespace world
