/*
 * Holds the helpers the gear systems share: anchor lookup, tweak construction, item scene loading,
 * walks below an entity, the queue of outfit stems and a logger. The stems wait in a rig's
 * WearSet, which append_wear fills and take_wear drains. Both leave creating or removing the
 * component to queued commands that look at it again when they run, so an append and a drain may
 * come in either order. The walks keep their own stack instead of recursing and carry nothing over
 * between calls.
 */
#include "world/weapon.hpp"

#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include "engine/asset/asset_server.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/ecs/world.hpp"

namespace world {

using engine::Entity;
using engine::World;

std::optional<Entity> GearAttach::anchor(std::string_view name) const {
    const auto it = anchors.find(name);
    if (it == anchors.end()) return std::nullopt;
    return it->second;
}

ArmorTweak ArmorTweak::from_values(const std::array<float, 10>& v) {
    // Index 0 is inflate, 1 to 3 scale, 4 to 6 offset and 7 to 9 rotate, so {0, 1,1,1, 0,0,0,
    // 0,90,0} only turns the piece 90 degrees about Y.
    return ArmorTweak{v[0], {v[1], v[2], v[3]}, {v[4], v[5], v[6]}, {v[7], v[8], v[9]}};
}

namespace weapon {

namespace {

// Sends what the gear systems log to whatever sinks the default logger has at
// that moment, so the crash log's file layer (added late) and test captures
// see it.
class DefaultSinks final : public spdlog::sinks::sink {
public:
    void log(const spdlog::details::log_msg& msg) override {
        // The calling logger checks only this wrapper's level, so each target's own level has to
        // be tested here.
        for (const auto& s : spdlog::default_logger_raw()->sinks())
            if (s->should_log(msg.level)) s->log(msg);
    }
    void flush() override {
        for (const auto& s : spdlog::default_logger_raw()->sinks()) s->flush();
    }
    // spdlog::set_pattern reaches the sinks of every registered logger. Passing it on from here
    // would change the format of sinks that belong to the default logger.
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
};

}  // namespace

engine::Handle<engine::Scene> load_item(engine::AssetServer* server, std::string_view model) {
    if (server == nullptr) return {};
    std::string path = "models/items/";
    // Lowers ASCII letters only and leaves other bytes alone: "Iron_Sword" loads
    // "models/items/iron_sword.glb#Scene0".
    for (char ch : model) path += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    path += ".glb#Scene0";
    return server->load<engine::Scene>(path);
}

bool is_descendant(const World& world, Entity root, Entity node) {
    const auto top = world.children_of(root);
    std::vector<Entity> stack(top.begin(), top.end());
    while (!stack.empty()) {
        const Entity e = stack.back();
        stack.pop_back();
        if (e == node) return true;
        for (Entity c : world.children_of(e)) stack.push_back(c);
    }
    return false;
}

std::vector<Entity> collect_descendants(const World& world, Entity root, bool leave_out,
                                        const std::unordered_set<Entity>& parts) {
    std::vector<Entity> out;
    const auto top = world.children_of(root);
    std::vector<Entity> stack(top.begin(), top.end());
    while (!stack.empty()) {
        const Entity e = stack.back();
        stack.pop_back();
        // Skipping before the children are pushed is what drops the whole subtree.
        if (leave_out && parts.contains(e)) continue;
        out.push_back(e);
        for (Entity c : world.children_of(e)) stack.push_back(c);
    }
    return out;
}

std::vector<Entity> collect_descendants(const World& world, Entity root) {
    static const std::unordered_set<Entity> none;
    return collect_descendants(world, root, false, none);
}

// -------------------------------------------------------------- WearSet ---

void append_wear(World& world, Entity rig, std::vector<std::string> stems) {
    // Without this an empty list would still create a WearSet.
    if (stems.empty()) return;
    if (auto set = world.get_mut<WearSet>(rig)) {
        auto& list = set->stems;
        list.insert(list.end(), std::make_move_iterator(stems.begin()), std::make_move_iterator(stems.end()));
        return;
    }
    // Another writer may create the set before this applies: join it then.
    world.commands().entity(rig).queue([stems = std::move(stems)](World& w, Entity e) mutable {
        if (auto set = w.get_mut<WearSet>(e)) {
            auto& list = set->stems;
            list.insert(list.end(), std::make_move_iterator(stems.begin()), std::make_move_iterator(stems.end()));
        } else {
            w.insert(e, WearSet{std::move(stems)});
        }
    });
}

std::vector<std::string> take_wear(World& world, Entity holder, WearSet& set) {
    std::vector<std::string> out = std::exchange(set.stems, {});
    // Stems appended after the drain keep the set alive.
    world.commands().entity(holder).queue([](World& w, Entity e) {
        if (const WearSet* s = w.get<WearSet>(e); s != nullptr && s->stems.empty()) w.remove<WearSet>(e);
    });
    return out;
}

spdlog::logger& log() {
    static const std::shared_ptr<spdlog::logger> logger = [] {
        constexpr const char* NAME = "client::world::weapon";
        // register_logger throws on a name already taken, so an existing logger is reused. The
        // static shared_ptr keeps the returned reference valid even if the registry drops the
        // logger.
        if (auto existing = spdlog::get(NAME)) return existing;
        auto made = std::make_shared<spdlog::logger>(NAME, std::make_shared<DefaultSinks>());
        spdlog::register_logger(made);
        return made;
    }();
    return *logger;
}

}  // namespace weapon
}  // namespace world
