// Skinned outfits: hair stems from the look, one outfit entity per queued
// stem, and the binding of each instantiated outfit to its rig's skeleton.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "engine/asset/asset_server.hpp"
#include "engine/asset/scene.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/ecs/world.hpp"
#include "engine/render/render_plugin.hpp"
#include "world/weapon.hpp"

namespace world::weapon {

using engine::Entity;
using engine::Transform;
using engine::World;

namespace {

// An outfit is waited for during this many counted frames, then given up
// (no scene) or bound as far as the rig allows (bones missing).
constexpr std::uint32_t WAIT_FRAMES = 3600;

bool is_mesh(const World& world, Entity e) { return world.has<engine::Mesh3d>(e) || world.has<engine::SkinnedMesh>(e); }

const std::string* name_of(const World& world, Entity e) {
    const engine::Name* n = world.get<engine::Name>(e);
    return n != nullptr ? &n->value : nullptr;
}

// Pushes every entity below `root` in walk order (a node before its
// descendants, the last sibling first), leaving out the outfits still being
// bound with everything below them.
void walk_below(const World& world, Entity root, std::vector<Entity>& stack, std::vector<Entity>& out,
                bool skip_pending) {
    const auto top = world.children_of(root);
    stack.assign(top.begin(), top.end());
    while (!stack.empty()) {
        const Entity e = stack.back();
        stack.pop_back();
        if (skip_pending && world.has<SkinnedPart>(e)) continue;
        out.push_back(e);
        for (Entity c : world.children_of(e)) stack.push_back(c);
    }
}

// A rig's nodes by name: the first met in the walk wins. The views point
// into the nodes' Name components, which stay put while the system runs.
class BoneMap {
public:
    BoneMap(const World& world, Entity rig, std::vector<Entity>& stack) {
        std::vector<Entity> nodes;
        walk_below(world, rig, stack, nodes, true);
        for (Entity e : nodes)
            if (const std::string* n = name_of(world, e)) by_name_.emplace_back(*n, e);
        // Stable, so the first of equal names stays first and unique keeps it.
        std::stable_sort(by_name_.begin(), by_name_.end(),
                         [](const auto& a, const auto& b) { return before(a.first, b.first); });
        by_name_.erase(std::unique(by_name_.begin(), by_name_.end(),
                                   [](const auto& a, const auto& b) { return a.first == b.first; }),
                       by_name_.end());
    }
    std::optional<Entity> find(std::string_view name) const {
        const auto at = std::lower_bound(by_name_.begin(), by_name_.end(), name,
                                         [](const auto& entry, std::string_view n) { return before(entry.first, n); });
        if (at == by_name_.end() || at->first != name) return std::nullopt;
        return at->second;
    }
    bool contains(std::string_view name) const { return find(name).has_value(); }

private:
    // Shorter names first: most comparisons end at the length.
    static bool before(std::string_view a, std::string_view b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    }
    std::vector<std::pair<std::string_view, Entity>> by_name_;
};

// Sorted, each name once: the order the warnings print lists in.
void sort_unique(std::vector<std::string_view>& names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
}

// Calls f with the name of each named joint of the meshes that the rig does
// not hold, until f returns false.
template <class F>
void each_missing(const World& world, const std::vector<Entity>& meshes, const BoneMap& bones, F f) {
    for (Entity m : meshes) {
        const engine::SkinnedMesh* skin = world.get<engine::SkinnedMesh>(m);
        if (skin == nullptr) continue;
        for (Entity j : skin->joints)
            if (const std::string* n = name_of(world, j); n != nullptr && !bones.contains(*n) && !f(*n)) return;
    }
}

bool all_joints_found(const World& world, const std::vector<Entity>& meshes, const BoneMap& bones) {
    bool found = true;
    each_missing(world, meshes, bones, [&](std::string_view) { return found = false; });
    return found;
}

// The missing names.
std::vector<std::string_view> missing_names(const World& world, const std::vector<Entity>& meshes,
                                            const BoneMap& bones) {
    std::vector<std::string_view> out;
    each_missing(world, meshes, bones, [&](std::string_view n) {
        out.push_back(n);
        return true;
    });
    sort_unique(out);
    return out;
}

// Queues `e` as a direct child of `outfit` at the world place it has now.
void move_under(World& world, Entity outfit, Entity e) {
    auto cmd = world.commands().entity(e);
    cmd.set_parent(outfit);
    const auto* outfit_world = world.get<engine::GlobalTransform>(outfit);
    const auto* e_world = world.get<engine::GlobalTransform>(e);
    if (outfit_world != nullptr && e_world != nullptr)
        cmd.insert(Transform::from_matrix(glm::inverse(outfit_world->matrix) * e_world->matrix));
}

// Binds one instantiated outfit: its joints onto the rig's nodes, its meshes
// straight below it, the rest of its scene gone.
void bind_outfit(World& world, Entity outfit, Entity rig, const std::string& stem, const std::vector<Entity>& meshes,
                 const BoneMap& bones) {
    // Joints the rig cannot serve stay on the outfit's own skeleton. Those
    // nodes are kept (hidden, below the outfit) so the part keeps its bind
    // pose on the rig root: a gone joint would put it at the world origin.
    std::vector<std::string_view> unresolved;
    std::vector<Entity> kept;
    for (Entity m : meshes) {
        auto skin = world.get_mut<engine::SkinnedMesh>(m);
        if (!skin) continue;
        for (Entity& j : skin.get_mut().joints) {
            const std::string* n = name_of(world, j);
            if (n != nullptr) {
                if (const auto found = bones.find(*n)) {
                    j = *found;
                    continue;
                }
                unresolved.push_back(*n);
            }
            if (world.alive(j) && std::find(kept.begin(), kept.end(), j) == kept.end() &&
                is_descendant(world, outfit, j))
                kept.push_back(j);
        }
    }
    if (!unresolved.empty()) {
        sort_unique(unresolved);
        log().warn("skinned_attach: '{}' joints w/o rig bone: {}", stem, unresolved);
    }

    // Every mesh (and kept joint) leaves its old parent before the rest of
    // the scene, the outfit's skeleton included, is despawned.
    std::unordered_set<Entity> stays(meshes.begin(), meshes.end());
    stays.insert(kept.begin(), kept.end());
    for (Entity m : meshes) move_under(world, outfit, m);
    for (Entity j : kept) {
        move_under(world, outfit, j);
        world.commands().entity(j).insert(engine::Visibility::Hidden);
    }
    auto& commands = world.commands();
    const auto prune_children = [&](Entity of) {
        for (Entity c : world.children_of(of))
            if (!stays.contains(c)) commands.entity(c).despawn();
    };
    prune_children(outfit);
    for (Entity j : kept) prune_children(j);

    log().info("skinned_attach: '{}' -> {} meshes on rig {}", stem, meshes.size(), engine::to_string(rig));
    commands.entity(outfit).remove<SkinnedPart>().insert(WornOutfit{stem}, engine::Visibility::Visible);
}

}  // namespace

bool is_plain_stem(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
               ch == '-';
    });
}

void look_cosmetics_system(World& world) {
    auto& commands = world.commands();
    for (auto [rig, look, gear] :
         world.query<Entity, const Look&, const GearAttach&>(engine::Without<LookCosmeticsApplied>{})) {
        if (!gear.resolved) continue;
        std::vector<std::string> stems;
        std::vector<std::string_view> refused;
        const std::pair<std::string_view, std::string_view> fields[] = {
            {"hair", look.hair}, {"brows", look.brows}, {"beard", look.beard}};
        for (const auto& [field, value] : fields) {
            if (value.empty()) continue;
            // The names come from the server and become paths below models/.
            if (!is_plain_stem(value)) {
                refused.push_back(field);
                continue;
            }
            stems.push_back(fmt::format("hair/{}", value));
        }
        if (!refused.empty())
            log().warn("look_cosmetics: rig {} left out its {}: not a plain model name", engine::to_string(rig),
                       fmt::join(refused, ", "));
        append_wear(world, rig, std::move(stems));
        commands.entity(rig).insert(LookCosmeticsApplied{});
    }
}

void wear_spawn_system(World& world) {
    auto server = world.get_resource_mut<engine::AssetServer>();
    engine::AssetServer* assets = server ? &server.bypass_change_detection() : nullptr;
    auto& commands = world.commands();
    for (auto [holder, set, gear] : world.query<Entity, engine::Mut<WearSet>, const GearAttach*>()) {
        if (gear != nullptr && !gear->resolved) continue;
        for (std::string& stem : take_wear(world, holder, set.get_mut())) {
            engine::Handle<engine::Scene> scene;
            if (assets != nullptr) scene = assets->load<engine::Scene>(fmt::format("models/{}.glb#Scene0", stem));
            commands
                .spawn(SkinnedPart{std::move(stem), 0}, engine::SceneRoot{std::move(scene)}, Transform{},
                       engine::Visibility::Hidden)
                .set_parent(holder);
        }
    }
}

void skinned_attach_system(World& world) {
    // Waiting outfits leave the rig's tree as it is, so one map per rig and
    // frame serves all of its outfits.
    std::unordered_map<Entity, BoneMap> maps;
    std::vector<Entity> stack;
    std::vector<Entity> meshes;
    for (auto [outfit, part] : world.query<Entity, engine::Mut<SkinnedPart>>()) {
        const Entity rig = world.parent_of(outfit);
        if (rig.is_null()) continue;

        meshes.clear();
        walk_below(world, outfit, stack, meshes, false);
        std::erase_if(meshes, [&](Entity e) { return !is_mesh(world, e); });
        if (meshes.empty()) {
            if (++part.get_mut().tries <= WAIT_FRAMES) continue;
            log().warn("skinned_attach: '{}' never instanced", part.get().stem);
            world.commands().entity(outfit).remove<SkinnedPart>();
            continue;
        }

        auto at = maps.find(rig);
        if (at == maps.end()) at = maps.emplace(rig, BoneMap(world, rig, stack)).first;
        const BoneMap& bones = at->second;
        if (!all_joints_found(world, meshes, bones)) {
            if (++part.get_mut().tries <= WAIT_FRAMES) continue;
            const std::vector<std::string_view> missing = missing_names(world, meshes, bones);
            log().warn("skinned_attach: '{}' rig never resolved {} bones — attaching degraded: {}", part.get().stem,
                       missing.size(), missing);
        }
        bind_outfit(world, outfit, rig, part.get().stem, meshes, bones);
    }
}

}  // namespace world::weapon
