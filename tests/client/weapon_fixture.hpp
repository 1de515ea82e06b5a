// Rigs as named entity trees, and the world plugin headless in a state whose
// gear chain runs, with an asset server over an empty directory (every model
// request is recorded in its handle's path and never loads).
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/asset/asset_server.hpp"
#include "engine/asset/scene.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "state.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/world_app.hpp"
#include "world/mod.hpp"
#include "world/weapon.hpp"

namespace fixture {

// The default bodies' joint tree: (node, parent); "" is the rig's root.
inline const std::vector<std::pair<std::string, std::string>>& skeleton() {
    static const std::vector<std::pair<std::string, std::string>> tree = {
        {"Armature", ""},        {"hips", "Armature"},          {"spine_pivot", "hips"},   {"neck", "spine_pivot"},
        {"head", "neck"},        {"shoulder_l", "spine_pivot"}, {"arm_l", "shoulder_l"},   {"fore_l", "arm_l"},
        {"hand_l", "fore_l"},    {"shoulder_r", "spine_pivot"}, {"arm_r", "shoulder_r"},   {"fore_r", "arm_r"},
        {"hand_r", "fore_r"},    {"leg_l_pivot", "hips"},       {"shin_l", "leg_l_pivot"}, {"foot_l", "shin_l"},
        {"leg_r_pivot", "hips"}, {"shin_r", "leg_r_pivot"},     {"foot_r", "shin_r"},      {"body", "Armature"},
    };
    return tree;
}

// The "mixamorig:" joint of a rig bone.
inline std::string mixamo(std::string_view bone) {
    static const std::map<std::string, std::string, std::less<>> names = {
        {"hips", "mixamorig:Hips"},
        {"neck", "mixamorig:Neck"},
        {"spine_pivot", "mixamorig:Spine1"},
        {"leg_l_pivot", "mixamorig:LeftUpLeg"},
        {"leg_r_pivot", "mixamorig:RightUpLeg"},
        {"shin_l", "mixamorig:LeftLeg"},
        {"shin_r", "mixamorig:RightLeg"},
        {"foot_l", "mixamorig:LeftFoot"},
        {"foot_r", "mixamorig:RightFoot"},
        {"arm_l", "mixamorig:LeftArm"},
        {"arm_r", "mixamorig:RightArm"},
        {"fore_l", "mixamorig:LeftForeArm"},
        {"fore_r", "mixamorig:RightForeArm"},
        {"hand_l", "mixamorig:LeftHand"},
        {"hand_r", "mixamorig:RightHand"},
    };
    const auto it = names.find(bone);
    return it == names.end() ? std::string(bone) : it->second;
}

struct Rig {
    engine::Entity root;
    std::map<std::string, engine::Entity, std::less<>> nodes;  // by skeleton name
    engine::Entity operator[](std::string_view n) const { return nodes.find(n)->second; }
};

// The skeleton's nodes below `root`; `rename` gives each node its name (an
// empty result leaves the node unnamed).
inline Rig add_skeleton(engine::World& w, engine::Entity root,
                        const std::function<std::string(const std::string&)>& rename = {}) {
    Rig rig{root, {}};
    for (const auto& [name, parent] : skeleton()) {
        const engine::Entity up = parent.empty() ? root : rig.nodes.at(parent);
        const std::string shown = rename ? rename(name) : name;
        const engine::Entity e = shown.empty() ? w.spawn_child(up, engine::Transform{})
                                               : w.spawn_child(up, engine::Transform{}, engine::Name(shown));
        rig.nodes.emplace(name, e);
    }
    return rig;
}

// A rig root with a default GearAttach and its skeleton.
inline Rig spawn_rig(engine::World& w, const std::function<std::string(const std::string&)>& rename = {}) {
    const engine::Entity root = w.spawn(world::GearAttach{}, engine::Transform{}, engine::Visibility::Inherited);
    return add_skeleton(w, root, rename);
}

// Keeps the names of the first `n` rig bones (in RIG_BONES order) and hides
// the others behind other names.
inline std::function<std::string(const std::string&)> with_bones(std::size_t n) {
    return [n](const std::string& name) {
        const auto& bones = world::weapon::RIG_BONES;
        const auto at = std::find(bones.begin(), bones.end(), name);
        if (at == bones.end() || static_cast<std::size_t>(at - bones.begin()) < n) return name;
        return "x_" + name;
    };
}

// What the gear logger said at one level ("info", "warning"), line by line,
// captured with kGearLogPattern.
inline constexpr const char* kGearLogPattern = "%n|%l|%v";
inline std::vector<std::string> gear_lines(const testing_support::LogCapture& log, std::string_view level) {
    const std::string prefix = "client::world::weapon|" + std::string(level) + "|";
    std::vector<std::string> out;
    for (const std::string& line : log.lines())
        if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
    return out;
}
inline std::vector<std::string> gear_info(const testing_support::LogCapture& log) { return gear_lines(log, "info"); }
inline std::vector<std::string> gear_warnings(const testing_support::LogCapture& log) {
    return gear_lines(log, "warning");
}

// The world plugin in one of the states whose gear chain runs.
class GearApp {
public:
    explicit GearApp(AppState state = AppState::Characters) {
        app.allow_missing_label("AnimationSystems");  // rigs at rest, no animation player
        app.add_plugin(engine::AssetPlugin{dir.path(), 1});
        app.init_state(state);
        fixture::add_world(app);
        app.update();
    }

    engine::World& world() { return app.world(); }
    void frames(int n = 1) {
        for (int i = 0; i < n; ++i) app.update();
    }
    // Frames until every model asked for has loaded and been taken up.
    void settle(int rounds = 3) {
        for (int i = 0; i < rounds; ++i) {
            world().resource_mut<engine::AssetServer>().wait_for_idle();
            frames(2);
        }
    }

    template <class T, class... Fs>
    std::vector<engine::Entity> all(Fs... filters) {
        std::vector<engine::Entity> out;
        for (engine::Entity e : world().query<engine::Entity>(engine::With<T>{}, filters...)) out.push_back(e);
        return out;
    }
    // The entities with T whose parent is `parent`.
    template <class T>
    std::vector<engine::Entity> below(engine::Entity parent) {
        std::vector<engine::Entity> out;
        for (engine::Entity e : all<T>())
            if (world().parent_of(e) == parent) out.push_back(e);
        return out;
    }
    // The model path a gear entity asked for.
    std::string model_path(engine::Entity e) {
        const auto* root = world().get<engine::SceneRoot>(e);
        return root != nullptr ? root->scene.path() : std::string{};
    }

    testing_support::TempDir dir;
    engine::App app;
};

}  // namespace fixture
