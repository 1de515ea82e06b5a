// Skin and hair tints: a rig's own skin and hair materials, and every mesh of
// its worn hair outfits, recoloured from its look once.
#include <array>
#include <cmath>
#include <memory>
#include <string_view>
#include <unordered_set>

#include <spdlog/spdlog.h>

#include "engine/asset/scene.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/ecs/world.hpp"
#include "engine/render/render_plugin.hpp"
#include "world/weapon.hpp"

namespace world::weapon {

using engine::Entity;
using engine::World;

namespace {

constexpr std::string_view SKIN_PREFIX = "MI_Superhero";
constexpr std::string_view HAIR_PREFIX = "MI_Hair";
constexpr std::string_view HAIR_STEM = "hair/";

// A look colour as factors; a component that is no finite number counts as 1,
// since a NaN colour would spread through the bloom.
glm::vec3 tint_of(const std::array<float, 3>& c) {
    glm::vec3 out;
    for (int i = 0; i < 3; ++i) out[i] = std::isfinite(c[i]) ? c[i] : 1.0f;
    return out;
}

bool neutral(glm::vec3 tint) { return tint == glm::vec3(1.0f); }

// Gives the mesh its own copy of its material with the base colour multiplied
// in sRGB; false (and nothing changes) when it has no material.
bool recolour(World& world, Entity mesh, glm::vec3 tint) {
    const engine::MeshMaterial3d* current = world.get<engine::MeshMaterial3d>(mesh);
    if (current == nullptr || current->material == nullptr) return false;
    auto copy = std::make_shared<engine::StandardMaterial>(*current->material);
    const glm::vec4 s = copy->base_color.to_srgba();
    copy->base_color = engine::Color::srgb(s.r * tint.r, s.g * tint.g, s.b * tint.b, s.a);
    world.commands().entity(mesh).insert(engine::MeshMaterial3d{std::move(copy)});
    return true;
}

bool is_hair_outfit(const World& world, Entity e) {
    if (const SkinnedPart* p = world.get<SkinnedPart>(e)) return p->stem.starts_with(HAIR_STEM);
    if (const WornOutfit* o = world.get<WornOutfit>(e)) return o->stem.starts_with(HAIR_STEM);
    return false;
}

}  // namespace

void look_tint_system(World& world) {
    auto& commands = world.commands();
    std::unordered_set<Entity> hair_outfits;
    for (auto [rig, look] : world.query<Entity, const Look&>(engine::Without<LookTintApplied>{})) {
        const glm::vec3 skin = tint_of(look.skin);
        const glm::vec3 hair = tint_of(look.hair_color);
        if (neutral(skin) && neutral(hair)) {
            commands.entity(rig).insert(LookTintApplied{});
            continue;
        }
        // Hair outfits take their colour from look_part_tint_system alone:
        // tinted here as well, a hair mesh would be multiplied twice.
        hair_outfits.clear();
        for (Entity c : world.children_of(rig))
            if (is_hair_outfit(world, c)) hair_outfits.insert(c);

        bool named = false;
        std::size_t recoloured = 0;
        for (Entity e : collect_descendants(world, rig, true, hair_outfits)) {
            if (world.has<WornOutfit>(e)) continue;
            const engine::GltfMaterialName* material = world.get<engine::GltfMaterialName>(e);
            if (material == nullptr || !world.has<engine::MeshMaterial3d>(e)) continue;
            named = true;
            const std::string_view name = material->name;
            glm::vec3 tint;
            if (name.starts_with(SKIN_PREFIX))
                tint = skin;
            else if (name.starts_with(HAIR_PREFIX))
                tint = hair;
            else
                continue;
            if (!neutral(tint) && recolour(world, e, tint)) ++recoloured;
        }
        // Nothing named yet: the rig's model has not spawned its meshes.
        if (!named) continue;
        if (recoloured > 0) log().info("look_tint: rig {} recolored {} meshes", engine::to_string(rig), recoloured);
        commands.entity(rig).insert(LookTintApplied{});
    }
}

void look_part_tint_system(World& world) {
    auto& commands = world.commands();
    for (auto [outfit, worn] : world.query<Entity, const WornOutfit&>(engine::With<engine::Parent>{},
                                                                      engine::Without<LookPartTintApplied>{})) {
        commands.entity(outfit).insert(LookPartTintApplied{});
        if (!worn.stem.starts_with(HAIR_STEM)) continue;
        const Look* look = world.get<Look>(world.parent_of(outfit));
        if (look == nullptr) continue;
        const glm::vec3 hair = tint_of(look->hair_color);
        if (neutral(hair)) continue;
        for (Entity e : collect_descendants(world, outfit))
            if (world.has<engine::MeshMaterial3d>(e)) recolour(world, e, hair);
    }
}

}  // namespace world::weapon
