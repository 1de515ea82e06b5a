#pragma once
// The entity-component world: entities, components in per-type sparse sets,
// resources by type, change ticks, queries, deferred commands and messages.
//
// Usage (a system is any callable taking World&; state between runs lives in
// the callable's captures):
//
//   struct Velocity { glm::vec3 v; };
//   struct Frozen {};
//
//   void move_system(World& world) {
//     const float dt = world.resource<Time>().delta_secs();
//     for (auto [e, t, v] : world.query<Entity, Transform&, const Velocity&>(Without<Frozen>{})) {
//       t.translation += v.v * dt;                    // Transform& marks it changed
//     }
//     for (auto [label, text] : world.query<const Label&, Mut<Text>>(Changed<Score>{})) {
//       text.set_if_neq(Text{label.text});            // marks only on a different value
//     }
//     if (auto hit = world.query<Entity>(With<Player>{}).first()) {
//       auto [player] = *hit;                         // first in spawn order
//       world.commands().entity(player).insert(Frozen{});   // applied after the system
//     }
//   }
//
// Change detection: every system run gets a new tick; a component or resource
// counts as changed (or added) for a system when that happened after the
// system's previous run. Outside any system, queries compare against the tick
// of the last clear_trackers() (0 at first: everything counts as new).
//
// Iteration order is spawn order. Structural changes (spawn, despawn, insert,
// remove) while a query is being iterated are allowed: the iteration does not
// visit entities that gain the queried components meanwhile. They may move
// component values, though, so pointers, references and Mut handles from
// get/get_mut or from earlier items are valid only until the next structural
// change. Deferred commands avoid the question altogether.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engine/ecs/change.hpp"
#include "engine/ecs/entity.hpp"
#include "engine/ecs/hierarchy.hpp"
#include "engine/ecs/messages.hpp"
#include "engine/ecs/storage.hpp"

namespace engine {

class World;
class Commands;

namespace detail {

template <class T>
struct is_tuple : std::false_type {};
template <class... Ts>
struct is_tuple<std::tuple<Ts...>> : std::true_type {};

template <class... Ts>
struct TypeList {};

}  // namespace detail

// Defined in engine/ecs/query.hpp.
template <class Terms, class Filters>
class Query;

// ------------------------------------------------------------------ world ---

class World {
public:
    World();
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // ---- entities

    // Spawns an entity with the given components (std::tuple arguments are
    // unpacked, so bundles can be returned from helper functions).
    template <class... Cs>
    Entity spawn(Cs&&... components) {
        Entity e = allocate_entity(false);
        insert(e, std::forward<Cs>(components)...);
        return e;
    }
    Entity spawn_empty() { return allocate_entity(false); }
    // Spawns an entity as the last child of parent (a root when parent is gone).
    template <class... Cs>
    Entity spawn_child(Entity parent, Cs&&... components) {
        Entity e = spawn(std::forward<Cs>(components)...);
        add_child(parent, e);
        return e;
    }

    // Removes the entity, all its components and all its descendants, and
    // unlinks it from its parent. False when it was already gone.
    bool despawn(Entity e);
    // Despawns every descendant; the entity itself stays.
    void despawn_descendants(Entity e);
    bool alive(Entity e) const {
        return e.index < metas_.size() && metas_[e.index].alive && metas_[e.index].generation == e.generation;
    }
    std::size_t entity_count() const { return alive_count_; }

    // ---- components

    // Inserts or overwrites components; false (and nothing happens) when e is gone.
    template <class... Cs>
    bool insert(Entity e, Cs&&... components) {
        if (!alive(e)) return false;
        (insert_one(e, std::forward<Cs>(components)), ...);
        return true;
    }

    // Removes components; true when at least one was present.
    template <class... Ts>
    bool remove(Entity e) {
        static_assert(sizeof...(Ts) > 0);
        static_assert((!std::is_same_v<Ts, Parent> && ...), "use World::remove_parent");
        static_assert((!std::is_same_v<Ts, Children> && ...),
                      "use World::despawn_descendants or remove_parent on the children");
        if (!alive(e)) return false;
        bool any = false;
        ((any = remove_one<Ts>(e) || any), ...);
        return any;
    }

    // Removes a component and hands it back.
    template <class T>
    std::optional<T> take(Entity e) {
        static_assert(!std::is_same_v<T, Parent> && !std::is_same_v<T, Children>);
        auto* s = storage_if<T>();
        if (s == nullptr || !alive(e)) return std::nullopt;
        return s->take(e);
    }

    template <class T>
    const T* get(Entity e) const {
        const auto* s = storage_if<T>();
        if (s == nullptr) return nullptr;
        const std::uint32_t p = s->find(e);
        return p == detail::kNoPos ? nullptr : &s->data[p];
    }

    // Mutable access; marks the component changed once written through.
    template <class T>
    Mut<T> get_mut(Entity e) {
        static_assert(!std::is_same_v<T, Parent> && !std::is_same_v<T, Children>, "hierarchy links are read-only");
        auto* s = storage_if<T>();
        if (s == nullptr) return {};
        const std::uint32_t p = s->find(e);
        if (p == detail::kNoPos) return {};
        return s->mut_at(p, last_run_, current_tick());
    }

    template <class T>
    Ref<T> get_ref(Entity e) const {
        const auto* s = storage_if<T>();
        if (s == nullptr) return {};
        const std::uint32_t p = s->find(e);
        if (p == detail::kNoPos) return {};
        return Ref<T>(&s->data[p], s->changed_at(p), s->added[p], last_run_);
    }

    template <class T>
    bool has(Entity e) const {
        const auto* s = storage_if<T>();
        return s != nullptr && s->contains(e);
    }

    // Writes and marks only when the value differs (or the component is new).
    // False when nothing was written (equal value, or e gone).
    template <class T>
    bool set_if_neq(Entity e, T value) {
        if (auto m = get_mut<T>(e)) return m.set_if_neq(std::move(value));
        return insert(e, std::move(value));
    }

    // Changed/added since the running system's previous run.
    template <class T>
    bool is_changed(Entity e) const {
        auto r = get_ref<T>(e);
        return r && r.is_changed();
    }
    template <class T>
    bool is_added(Entity e) const {
        auto r = get_ref<T>(e);
        return r && r.is_added();
    }

    // When T is inserted on an entity without R, R{} is inserted too.
    template <class T, class R>
    void require_component() {
        add_required(detail::component_id<T>(), [](World& w, Entity e) {
            if (!w.has<R>(e)) w.insert_one(e, R{});
        });
    }

    // ---- hierarchy

    // Makes child the last child of parent, detaching it from a previous parent.
    // Refused (false) when either is gone, they are the same, or the child is an
    // ancestor of the parent.
    bool add_child(Entity parent, Entity child);
    // Detaches the entity from its parent (it becomes a root). False when it had none.
    bool remove_parent(Entity child);
    // The parent, or the null id.
    Entity parent_of(Entity e) const {
        const Parent* p = get<Parent>(e);
        return p != nullptr ? p->get() : Entity::null();
    }
    std::span<const Entity> children_of(Entity e) const {
        const Children* c = get<Children>(e);
        return c != nullptr ? c->as_span() : std::span<const Entity>{};
    }

    // ---- resources

    template <class T>
    T& insert_resource(T value) {
        const std::size_t id = detail::resource_id<T>();
        if (resources_.size() <= id) resources_.resize(id + 1);
        const Tick t = current_tick();
        if (resources_[id]) {
            auto& box = static_cast<detail::ResourceBox<T>&>(*resources_[id]);
            box.value = std::move(value);
            box.changed = t;
            return box.value;
        }
        auto box = std::make_unique<detail::ResourceBox<T>>(std::move(value));
        box->added = box->changed = t;
        T& ref = box->value;
        resources_[id] = std::move(box);
        return ref;
    }

    // Inserts T{} unless T is already present.
    template <class T>
    T& init_resource() {
        if (T* existing = resource_ptr<T>()) return *existing;
        return insert_resource(T{});
    }

    template <class T>
    const T* get_resource() const {
        return resource_ptr<T>();
    }
    template <class T>
    Mut<T> get_resource_mut() {
        const std::size_t id = detail::resource_id<T>();
        if (id >= resources_.size() || !resources_[id]) return {};
        auto& box = static_cast<detail::ResourceBox<T>&>(*resources_[id]);
        return Mut<T>(&box.value, &box.changed, &box.changed, box.added, last_run_, current_tick());
    }
    // The resource; a missing resource is a programming error and stops the program.
    template <class T>
    const T& resource() const {
        const T* r = resource_ptr<T>();
        if (r == nullptr) detail::missing_resource(typeid(T).name());
        return *r;
    }
    // Mutable access; marks the resource changed.
    template <class T>
    T& resource_mut() {
        const std::size_t id = detail::resource_id<T>();
        if (id >= resources_.size() || !resources_[id]) detail::missing_resource(typeid(T).name());
        auto& box = static_cast<detail::ResourceBox<T>&>(*resources_[id]);
        box.changed = current_tick();
        return box.value;
    }
    template <class T>
    bool contains_resource() const {
        return resource_ptr<T>() != nullptr;
    }
    template <class T>
    bool remove_resource() {
        const std::size_t id = detail::resource_id<T>();
        if (id >= resources_.size() || !resources_[id]) return false;
        resources_[id].reset();
        return true;
    }
    template <class T>
    std::optional<T> take_resource() {
        const std::size_t id = detail::resource_id<T>();
        if (id >= resources_.size() || !resources_[id]) return std::nullopt;
        std::optional<T> out(std::move(static_cast<detail::ResourceBox<T>&>(*resources_[id]).value));
        resources_[id].reset();
        return out;
    }
    // Changed (or added) since the running system's previous run; false when absent.
    template <class T>
    bool resource_changed() const {
        const std::size_t id = detail::resource_id<T>();
        return id < resources_.size() && resources_[id] && resources_[id]->changed > last_run_;
    }
    template <class T>
    bool resource_added() const {
        const std::size_t id = detail::resource_id<T>();
        return id < resources_.size() && resources_[id] && resources_[id]->added > last_run_;
    }
    // Writes and marks only when the value differs (or the resource is new).
    template <class T>
    bool set_resource_if_neq(T value) {
        if (auto m = get_resource_mut<T>()) return m.set_if_neq(std::move(value));
        insert_resource(std::move(value));
        return true;
    }

    // ---- messages

    // Registers the message type (idempotent); the App rotates its buffers every frame.
    template <class T>
    Messages<T>& init_messages() {
        if (Messages<T>* m = resource_ptr<Messages<T>>()) return *m;
        message_updaters_.push_back([](World& w) {
            if (Messages<T>* m = w.resource_ptr<Messages<T>>()) m->update();
        });
        return insert_resource(Messages<T>{});
    }
    // Writes a message (registering the type when needed).
    template <class T>
    std::uint64_t write_message(T message) {
        init_messages<T>();
        return resource_mut<Messages<T>>().write(std::move(message));
    }
    // Starts a new message frame for every registered type: drops the older buffer.
    void update_messages();

    // ---- queries

    // world.query<Entity, Transform&, const Velocity&, Mut<Text>, const Name*, Has<Hidden>>(With<A>{}, Changed<B>{})
    // Terms: Entity; const T& (read); T& (write, marks changed); Mut<T> (marks
    // on write); Ref<T> (read with change info); const T* / T* (optional, null
    // when absent); Has<T> (bool).
    template <class... Qs, class... Fs>
    Query<detail::TypeList<Qs...>, detail::TypeList<Fs...>> query(Fs... filters);

    // ---- commands

    // The deferred command queue; applied after the running system (or by apply_commands()).
    Commands& commands();
    // Applies queued commands in queue order, including those they queue.
    void apply_commands();

    // ---- change ticks

    Tick change_tick() const { return change_tick_; }
    // The previous run of the running system (outside systems: the last clear_trackers()).
    Tick last_run() const { return last_run_; }
    // The tick stamped on writes made now.
    Tick current_tick() const { return in_system_ ? this_run_ : change_tick_; }

    // Brackets a system run. begin_system returns the run's tick, which becomes
    // the system's last_run for its next run.
    Tick begin_system(Tick system_last_run);
    void end_system();
    // Outside systems: later change queries compare against now.
    void clear_trackers();

    // Runs f(world) as a system with its own last-run tick, then applies its commands.
    template <class F>
    void run_system(Tick& system_last_run, F&& f) {
        const Tick t = begin_system(system_last_run);
        f(*this);
        end_system();
        system_last_run = t;
        apply_commands();
    }

    // ---- internals used by queries and commands

    template <class T>
    detail::Storage<T>* storage_if() {
        const std::size_t id = detail::component_id<T>();
        return id < storages_.size() ? static_cast<detail::Storage<T>*>(storages_[id].get()) : nullptr;
    }
    template <class T>
    const detail::Storage<T>* storage_if() const {
        const std::size_t id = detail::component_id<T>();
        return id < storages_.size() ? static_cast<const detail::Storage<T>*>(storages_[id].get()) : nullptr;
    }
    // Spawn-order list of every entity id handed out (null where freed).
    std::vector<Entity>& spawn_order() { return spawn_order_; }
    void maintain_spawn_order();
    int& spawn_order_locks() { return spawn_order_locks_; }
    const std::vector<detail::EntityMeta>& metas() const { return metas_; }

    // An id for a deferred spawn: not alive (invisible to queries) until activate_reserved.
    Entity reserve_entity() { return allocate_entity(true); }
    // Makes a reserved id alive; false when it was not reserved.
    bool activate_reserved(Entity e);

private:
    template <class T>
    T* resource_ptr() const {
        const std::size_t id = detail::resource_id<T>();
        if (id >= resources_.size() || !resources_[id]) return nullptr;
        return &static_cast<detail::ResourceBox<T>&>(*resources_[id]).value;
    }

    template <class T>
    detail::Storage<T>& storage() {
        const std::size_t id = detail::component_id<T>();
        if (storages_.size() <= id) storages_.resize(id + 1);
        if (!storages_[id]) {
            storages_[id] = std::make_unique<detail::Storage<T>>();
            storages_[id]->metas = &metas_;
        }
        return static_cast<detail::Storage<T>&>(*storages_[id]);
    }

    template <class C>
    void insert_one(Entity e, C&& component) {
        using T = std::remove_cvref_t<C>;
        if constexpr (detail::is_tuple<T>::value) {
            std::apply([&](auto&&... parts) { (insert_one(e, std::forward<decltype(parts)>(parts)), ...); },
                       std::forward<C>(component));
        } else {
            static_assert(!std::is_same_v<T, Parent>, "use World::add_child");
            static_assert(!std::is_same_v<T, Children>, "use World::add_child");
            insert_component<T>(e, T(std::forward<C>(component)));
        }
    }

    template <class T>
    void insert_component(Entity e, T&& value) {
        const bool fresh = storage<T>().insert(e, metas_[e.index].serial, std::move(value), current_tick());
        const std::size_t id = detail::component_id<T>();
        if (fresh && id < required_.size()) {
            for (auto& req : required_[id]) req(*this, e);
        }
    }

    template <class T>
    bool remove_one(Entity e) {
        auto* s = storage_if<T>();
        return s != nullptr && s->remove(e);
    }

    void add_required(std::size_t component, void (*insert_if_missing)(World&, Entity)) {
        if (required_.size() <= component) required_.resize(component + 1);
        required_[component].push_back(insert_if_missing);
    }

    Entity allocate_entity(bool reserved);
    void free_entity(Entity e);
    void unlink_from_parent(Entity child);

    std::vector<detail::EntityMeta> metas_;
    std::vector<std::uint32_t> free_;
    std::vector<Entity> spawn_order_;
    std::size_t spawn_order_holes_ = 0;
    int spawn_order_locks_ = 0;
    std::uint64_t next_serial_ = 1;
    std::size_t alive_count_ = 0;

    std::vector<std::unique_ptr<detail::StorageBase>> storages_;
    std::vector<std::unique_ptr<detail::ResourceBase>> resources_;
    std::vector<std::vector<void (*)(World&, Entity)>> required_;
    std::vector<void (*)(World&)> message_updaters_;
    std::unique_ptr<Commands> commands_;

    Tick change_tick_ = 1;
    Tick last_run_ = 0;
    Tick this_run_ = 0;
    Tick outside_last_run_ = 0;
    bool in_system_ = false;
};

// ------------------------------------------------------- message readers ---

template <class T>
MessageRange<T> MessageReader<T>::read(const World& world) {
    const Messages<T>* m = world.get_resource<Messages<T>>();
    if (m == nullptr) return {};
    return read(*m);
}
template <class T>
std::size_t MessageReader<T>::len(const World& world) const {
    const Messages<T>* m = world.get_resource<Messages<T>>();
    return m == nullptr ? 0 : len(*m);
}
template <class T>
void MessageReader<T>::clear(const World& world) {
    if (const Messages<T>* m = world.get_resource<Messages<T>>()) cursor_ = m->next_id();
}

}  // namespace engine

#include "engine/ecs/commands.hpp"
#include "engine/ecs/query.hpp"
