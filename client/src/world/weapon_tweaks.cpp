// armor_tweak_system: worn armour meshes rebuilt from their untouched vertex
// data whenever the tweak they should carry differs from the one they do.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "engine/ecs/world.hpp"
#include "engine/render/render_plugin.hpp"
#include "world/weapon.hpp"

namespace world::weapon {

using engine::Entity;
using engine::World;

namespace {

constexpr float DEG_TO_RAD = 0.017453292f;
constexpr float MIN_NORMAL_SCALE = 0.05f;

// The centre of the positions' bounding box (NaN coordinates ignored); `fallback`
// without positions to go by.
template <class Keep>
glm::vec3 box_centre(const std::vector<glm::vec3>& positions, Keep keep, glm::vec3 fallback) {
    constexpr float BIG = std::numeric_limits<float>::max();
    glm::vec3 lo(BIG), hi(-BIG);
    bool any = false;
    for (const glm::vec3& p : positions) {
        if (!keep(p)) continue;
        any = true;
        for (int a = 0; a < 3; ++a) {
            if (p[a] < lo[a]) lo[a] = p[a];
            if (p[a] > hi[a]) hi[a] = p[a];
        }
    }
    return any ? (lo + hi) * 0.5f : fallback;
}

// Intrinsic Y, X, Z: a vector turns about Z first, then X, then Y.
glm::quat rotation_yxz(float y, float x, float z) {
    return glm::angleAxis(y, glm::vec3(0, 1, 0)) * glm::angleAxis(x, glm::vec3(1, 0, 0)) *
           glm::angleAxis(z, glm::vec3(0, 0, 1));
}

// How one side of a piece moves.
struct Side {
    glm::vec3 centre;
    glm::quat rotation;
    glm::vec3 offset;
};

// Writes `t` applied to `original` into `mesh`. Mirror pieces (boots, bracers)
// hold a left and a right half: the half below the centre in x takes the
// tweak reflected across x = 0, each half about its own centre.
void rebuild(engine::Mesh& mesh, const MeshVertices& original, const ArmorTweak& t, bool mirror) {
    const std::vector<glm::vec3>& ps = original.positions;
    const std::vector<glm::vec3>& ns = original.normals;
    const glm::vec3 c = box_centre(
        ps, [](const glm::vec3&) { return true; }, glm::vec3(0.0f));
    const glm::vec3 rad = t.rotate * DEG_TO_RAD;
    Side high{c, rotation_yxz(rad.y, rad.x, rad.z), t.offset};
    Side low = high;
    if (mirror) {
        low.centre = box_centre(
            ps, [&](const glm::vec3& p) { return p.x < c.x; }, c);
        high.centre = box_centre(
            ps, [&](const glm::vec3& p) { return p.x >= c.x; }, c);
        low.rotation = rotation_yxz(-rad.y, rad.x, -rad.z);
        low.offset = glm::vec3(-t.offset.x, t.offset.y, t.offset.z);
    }
    // Only the whole piece's centre decides the side of a vertex.
    const auto side_of = [&](std::size_t i) -> const Side& { return mirror && c.x > ps[i].x ? low : high; };

    mesh.positions.resize(ps.size());
    for (std::size_t i = 0; i < ps.size(); ++i) {
        const Side& s = side_of(i);
        const glm::vec3 n = i < ns.size() ? ns[i] : glm::vec3(0.0f);
        const glm::vec3 d = (ps[i] + n * t.inflate - s.centre) * t.scale;
        mesh.positions[i] = s.centre + s.rotation * d + s.offset;
    }
    if (ns.size() == ps.size()) {
        // Clamped so a flattened or flipped axis keeps the normals finite and unflipped.
        const glm::vec3 divisor = glm::max(t.scale, glm::vec3(MIN_NORMAL_SCALE));
        mesh.normals.resize(ns.size());
        for (std::size_t i = 0; i < ns.size(); ++i) {
            const glm::vec3 r = side_of(i).rotation * (ns[i] / divisor);
            const float len = glm::length(r);
            mesh.normals[i] = len > 0.0f ? r / len : glm::vec3(0.0f);
        }
    }
    mesh.mark_changed();
}

struct Pass {
    engine::Mut<ArmorOriginals>& originals;
    engine::Mut<ArmorApplied>& applied;

    void apply(const std::shared_ptr<engine::Mesh>& mesh, const ArmorTweak& t, bool mirror) {
        if (!mesh) return;
        auto& done = applied.get().meshes;
        if (const auto at = done.find(mesh); at != done.end() && at->second == t) return;
        auto& stored = originals.get().meshes;
        auto orig = stored.find(mesh);
        if (orig == stored.end())
            orig = originals.get_mut().meshes.emplace(mesh, MeshVertices{mesh->positions, mesh->normals}).first;
        rebuild(*mesh, orig->second, t, mirror);
        applied.get_mut().meshes.insert_or_assign(mesh, t);
    }
};

}  // namespace

void armor_tweak_system(World& world) {
    const ArmorTweaks* tweaks = world.get_resource<ArmorTweaks>();
    auto originals = world.get_resource_mut<ArmorOriginals>();
    auto applied = world.get_resource_mut<ArmorApplied>();
    if (tweaks == nullptr || !originals || !applied) return;
    // Ordinary play: nothing was ever tweaked.
    if (tweaks->tweaks.empty() && applied.get().meshes.empty()) return;

    Pass pass{originals, applied};
    std::vector<Entity> stack;
    for (auto [outfit, worn] : world.query<Entity, const WornOutfit&>(engine::With<engine::Children>{})) {
        // Hair, brows, beards and outfits of non-player characters keep their shape.
        const std::string_view stem = worn.stem;
        if (!stem.starts_with("armor/")) continue;
        const auto found = tweaks->tweaks.find(stem);
        const ArmorTweak& t = found != tweaks->tweaks.end() ? found->second : IDENTITY_TWEAK;
        const bool mirror =
            stem.find("_feet_") != std::string_view::npos || stem.find("_wrists_") != std::string_view::npos;

        const auto top = world.children_of(outfit);
        stack.assign(top.begin(), top.end());
        while (!stack.empty()) {
            const Entity e = stack.back();
            stack.pop_back();
            if (const engine::Mesh3d* m = world.get<engine::Mesh3d>(e)) pass.apply(m->mesh, t, mirror);
            for (Entity c : world.children_of(e)) stack.push_back(c);
        }
    }
}

}  // namespace world::weapon
