// A bare World with what the entity and animation systems read: the asset
// catalogue with handles named by their paths, a snapshot, a session and a
// clock that tests move by hand.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "engine/asset/scene.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/time.hpp"
#include "map.hpp"
#include "state.hpp"
#include "world/anim.hpp"
#include "world/assets.hpp"
#include "world/camera.hpp"
#include "world/entities.hpp"
#include "world/input.hpp"

namespace fixture {

// Every request becomes a handle that only records its path.
class PathLoader final : public world::WorldAssetLoader {
public:
    // Nothing is read from disk: the handle is made from the path string alone, so a wrong path
    // still yields a handle here, and only a check on the recorded path will reveal it.
    engine::Handle<engine::Scene> load_scene(const std::string& p) override {
        return engine::Handle<engine::Scene>::make(p);
    }
    engine::Handle<engine::AnimationClip> load_clip(const std::string& p) override {
        return engine::Handle<engine::AnimationClip>::make(p);
    }
    engine::Handle<engine::Gltf> load_gltf(const std::string& p) override {
        return engine::Handle<engine::Gltf>::make(p);
    }
    // The loader settings are ignored, so two requests for one path with different settings give
    // handles that record the same thing.
    engine::Handle<engine::Image> load_image(const std::string& p, const engine::ImageLoaderSettings&) override {
        return engine::Handle<engine::Image>::make(p);
    }
    // Materials have no path, so the handle is made from the value itself. The image handle passed
    // alongside is dropped, which means a test cannot learn from the result which texture came
    // with the material.
    engine::Handle<engine::StandardMaterial> add_material(engine::StandardMaterial m,
                                                          engine::Handle<engine::Image>) override {
        return engine::Handle<engine::StandardMaterial>::from_value(std::move(m));
    }
    engine::Handle<world::WaterMaterial> add_water(world::WaterMaterial m) override {
        return engine::Handle<world::WaterMaterial>::from_value(std::move(m));
    }
};

// The loader is a local that dies on return, so the catalogue has to stand on the handles it was
// given and not on the loader.
inline world::WorldAssets path_assets() {
    PathLoader loader;
    return world::build_world_assets(loader);
}

inline proto::CharacterSnapshot character(std::string key, float x, float y, std::string class_ = "Warrior",
                                          std::string body = "m") {
    proto::CharacterSnapshot c;
    c.key = key;
    c.class_ = std::move(class_);
    c.position = {x, y};
    // The look is filled by position, so reordering the string fields of CharLook would still
    // compile and silently put the values in the wrong places.
    c.look = proto::CharLook{std::move(body), "hair_long", "brows_regular", "", {1.0f, 0.9f, 0.8f}, {0.2f, 0.1f, 0.0f}};
    return c;
}

// Only id, kind and position are set. A test that depends on another field must assign it on the
// returned value.
inline proto::MobSnapshot mob(std::uint32_t id, float x, float y, proto::MobKind kind = proto::MobKind::Goblin) {
    proto::MobSnapshot m;
    m.id = id;
    m.kind = kind;
    m.position = {x, y};
    return m;
}

// The world the systems run in; each system keeps its own change tick.
class SyncWorld {
public:
    engine::World world;

    // The resources are inserted before any system can run. No snapshot is marked as received
    // here; that happens on the first call to snapshot().
    explicit SyncWorld(std::string account = "Ann", std::string character_name = "Hero") {
        world.insert_resource(path_assets());
        world.insert_resource(WorldState{});
        Session s;
        s.account = std::move(account);
        s.character = std::move(character_name);
        world.insert_resource(std::move(s));
        world.insert_resource(engine::Time{});
        world.init_resource<GatherProgress>();
        world.init_resource<world::camera::CharView>();
    }

    // Even a call that only reads sets the received flag. The result refers to the snapshot inside
    // the world, so edits made through it are what the next system run sees, with no step to store
    // them back.
    proto::WorldSnapshot& snapshot() {
        auto& ws = world.resource_mut<WorldState>();
        ws.received = true;
        return ws.snapshot;
    }

    // Moves the clock; the next systems see this frame time.
    void advance(double dt) { world.resource_mut<engine::Time>().advance_by(dt); }

    // Each wrapper runs just one system, once, and does not move the clock. Tests choose the order
    // themselves, for example advance(0.1), then sync(), then lerp().
    void sync() { world.run_system(sync_tick_, world::entities::sync_entities); }
    void lerp() { world.run_system(lerp_tick_, world::entities::lerp_to_target); }
    void tumble() { world.run_system(tumble_tick_, world::entities::corpse_tumble_system); }
    void ground() { world.run_system(ground_tick_, world::entities::corpse_ground_system); }
    void animate() { world.run_system(anim_tick_, world::anim::animate_walks); }
    void triggers() { world.run_system(trigger_tick_, world::anim::trigger_attack_anims); }

    // A linear scan that returns the first match, so a duplicate id would go unnoticed here;
    // synced_count() can help to expose one.
    std::optional<engine::Entity> find(const world::EntityId& id) {
        for (auto [e, eid] : world.query<engine::Entity, const world::EntityId&>()) {
            if (eid == id) return e;
        }
        return std::nullopt;
    }
    // A missing id gives the null entity instead of an empty optional, so compare with
    // Entity::null() before using the result.
    engine::Entity get(const world::EntityId& id) {
        auto e = find(id);
        return e ? *e : engine::Entity::null();
    }
    // Counts entities that carry both components. One with an EntityId but no YawTarget can be
    // found by find() yet is left out of this number.
    std::size_t synced_count() {
        return world.query<engine::Entity>(engine::With<world::EntityId, world::YawTarget>{}).count();
    }

    // Gives nullptr when no entity has the id. Otherwise the pointer comes from the world, so look
    // it up again after running a system that may add or remove entities or components.
    template <class T>
    const T* component(const world::EntityId& id) {
        auto e = find(id);
        return e ? world.get<T>(*e) : nullptr;
    }

private:
    // The ticks outlive each call, so a system's change detection can continue from its own
    // previous run. With one shared tick, running sync() could hide changes that lerp() has not
    // yet seen.
    engine::Tick sync_tick_ = 0, lerp_tick_ = 0, tumble_tick_ = 0, ground_tick_ = 0, anim_tick_ = 0, trigger_tick_ = 0;
};

// The wrapped type is part of the identity: mob_id(7) and corpse_id(7) hold the same number under
// different kinds.
inline world::EntityId player_id(std::string key) { return world::EntityId{world::EntityId::Player{std::move(key)}}; }
inline world::EntityId mob_id(std::uint32_t id) { return world::EntityId{world::EntityId::Mob{id}}; }
inline world::EntityId npc_id(std::string id) { return world::EntityId{world::EntityId::Npc{std::move(id)}}; }
inline world::EntityId corpse_id(std::uint32_t id) { return world::EntityId{world::EntityId::Corpse{id}}; }
// Both coordinates are signed, unlike mob and corpse ids, so a pair such as (-1, 2) is kept as
// given.
inline world::EntityId house_id(std::int32_t tx, std::int32_t ty) {
    return world::EntityId{world::EntityId::House{tx, ty}};
}

}  // namespace fixture
