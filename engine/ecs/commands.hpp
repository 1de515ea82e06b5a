#pragma once
// Deferred structural changes. A system queues commands on world.commands();
// they are applied after the system ends, in queue order. A command whose
// entity is gone by then does nothing.
//
//   auto& cmds = world.commands();
//   Entity root = cmds.spawn(Node{}, MenuRoot{})
//                     .with_children([](ChildSpawner& c) {
//                       c.spawn(Text{"Connect"}, MenuButton{});
//                     });
//   cmds.entity(old).despawn();                 // with its descendants
//   cmds.insert_resource(HudFlags{});

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/ecs/world.hpp"

namespace engine {

class EntityCommands;
class ChildSpawner;

class Commands {
public:
    explicit Commands(World& world) : world_(&world) {}
    Commands(const Commands&) = delete;
    Commands& operator=(const Commands&) = delete;

    // Reserves an id now; the entity (with these components) appears when the
    // command is applied.
    template <class... Cs>
    EntityCommands spawn(Cs&&... components);
    // Commands for an existing entity.
    EntityCommands entity(Entity e);

    template <class T>
    void insert_resource(T value) {
        queue([v = std::move(value)](World& w) mutable { w.insert_resource(std::move(v)); });
    }
    template <class T>
    void init_resource() {
        queue([](World& w) { w.init_resource<T>(); });
    }
    template <class T>
    void remove_resource() {
        queue([](World& w) { w.remove_resource<T>(); });
    }

    // Any deferred work: f(World&).
    template <class F>
    void queue(F&& f) {
        commands_.push_back(std::make_unique<Fn<std::decay_t<F>>>(std::forward<F>(f)));
    }

    std::size_t size() const { return commands_.size(); }
    bool empty() const { return commands_.empty(); }

    // Applies every queued command in order, then those queued meanwhile.
    void apply();

    World& world() { return *world_; }

private:
    struct Command {
        virtual ~Command() = default;
        virtual void apply(World& w) = 0;
    };
    template <class F>
    struct Fn final : Command {
        explicit Fn(F&& f) : f(std::move(f)) {}
        explicit Fn(const F& f) : f(f) {}
        void apply(World& w) override { f(w); }
        F f;
    };

    World* world_;
    std::vector<std::unique_ptr<Command>> commands_;
    bool applying_ = false;
};

class EntityCommands {
public:
    EntityCommands(Commands& commands, Entity e) : commands_(&commands), entity_(e) {}

    Entity id() const { return entity_; }
    operator Entity() const { return entity_; }

    template <class... Cs>
    EntityCommands& insert(Cs&&... components) {
        commands_->queue(
            [e = entity_, ... cs = std::forward<Cs>(components)](World& w) mutable { w.insert(e, std::move(cs)...); });
        return *this;
    }
    template <class... Ts>
    EntityCommands& remove() {
        commands_->queue([e = entity_](World& w) { w.remove<Ts...>(e); });
        return *this;
    }
    // Despawns the entity and its descendants.
    EntityCommands& despawn() {
        commands_->queue([e = entity_](World& w) { w.despawn(e); });
        return *this;
    }
    EntityCommands& despawn_descendants() {
        commands_->queue([e = entity_](World& w) { w.despawn_descendants(e); });
        return *this;
    }
    EntityCommands& add_child(Entity child) {
        commands_->queue([e = entity_, child](World& w) { w.add_child(e, child); });
        return *this;
    }
    EntityCommands& set_parent(Entity parent) {
        commands_->queue([e = entity_, parent](World& w) { w.add_child(parent, e); });
        return *this;
    }
    EntityCommands& remove_parent() {
        commands_->queue([e = entity_](World& w) { w.remove_parent(e); });
        return *this;
    }
    // f(ChildSpawner&): every entity spawned through it becomes a child, in order.
    template <class F>
    EntityCommands& with_children(F&& f);
    // Deferred work on this entity: f(World&, Entity), skipped when the entity is gone.
    template <class F>
    EntityCommands& queue(F&& f) {
        commands_->queue([e = entity_, fn = std::forward<F>(f)](World& w) mutable {
            if (w.alive(e)) fn(w, e);
        });
        return *this;
    }

    Commands& commands() { return *commands_; }

private:
    Commands* commands_;
    Entity entity_;
};

class ChildSpawner {
public:
    ChildSpawner(Commands& commands, Entity parent) : commands_(&commands), parent_(parent) {}

    template <class... Cs>
    EntityCommands spawn(Cs&&... components) {
        EntityCommands child = commands_->spawn(std::forward<Cs>(components)...);
        adopt(child.id());
        return child;
    }
    Entity parent() const { return parent_; }
    Commands& commands() { return *commands_; }

private:
    // One command type for every spawn, whatever its components.
    void adopt(Entity child) {
        commands_->queue([p = parent_, child](World& w) { w.add_child(p, child); });
    }

    Commands* commands_;
    Entity parent_;
};

template <class... Cs>
EntityCommands Commands::spawn(Cs&&... components) {
    const Entity e = world_->reserve_entity();
    queue([e, ... cs = std::forward<Cs>(components)](World& w) mutable {
        if (w.activate_reserved(e)) w.insert(e, std::move(cs)...);
    });
    return EntityCommands(*this, e);
}

inline EntityCommands Commands::entity(Entity e) { return EntityCommands(*this, e); }

template <class F>
EntityCommands& EntityCommands::with_children(F&& f) {
    ChildSpawner spawner(*commands_, entity_);
    f(spawner);
    return *this;
}

}  // namespace engine
