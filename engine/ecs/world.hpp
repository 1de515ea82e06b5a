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

#include <algorithm>
#include <array>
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

#include "engine/ecs/entity.hpp"
#include "engine/ecs/hierarchy.hpp"
#include "engine/ecs/messages.hpp"

namespace engine {

using Tick = std::uint64_t;

class World;
class Commands;

// ---------------------------------------------------------------- filters ---

// Entity has every listed component.
template <class... Ts>
struct With {};
// Entity has none of the listed components.
template <class... Ts>
struct Without {};
// T was written (or added) since the running system's previous run.
template <class T>
struct Changed {};
// T was added since the running system's previous run.
template <class T>
struct Added {};
// Any of the filters holds.
template <class... Fs>
struct Or {};

// Query term yielding whether the entity has T (never filters).
template <class T>
struct Has {};

// ------------------------------------------------------ change-aware refs ---

// Mutable access that marks the value changed only when it is written through
// (operator*, operator->, get_mut, set_if_neq with a different value).
// Empty (false) when the component or resource is absent.
template <class T>
class Mut {
public:
    Mut() = default;
    Mut(T* value, Tick* changed, Tick added, Tick last_run, Tick this_run)
        : value_(value), changed_(changed), added_(added), last_run_(last_run), this_run_(this_run) {}

    explicit operator bool() const { return value_ != nullptr; }
    T& operator*() const { return get_mut(); }
    T* operator->() const { return &get_mut(); }
    T& get_mut() const {
        *changed_ = this_run_;
        return *value_;
    }
    // Read without marking.
    const T& get() const { return *value_; }
    // Write without marking (use sparingly: readers will not notice).
    T& bypass_change_detection() const { return *value_; }

    // Writes and marks only when the new value differs; returns whether it did.
    template <class U = T>
    bool set_if_neq(U&& value) const {
        if (*value_ == value) return false;
        *value_ = std::forward<U>(value);
        *changed_ = this_run_;
        return true;
    }

    bool is_changed() const { return *changed_ > last_run_; }
    bool is_added() const { return added_ > last_run_; }

private:
    T* value_ = nullptr;
    Tick* changed_ = nullptr;
    Tick added_ = 0;
    Tick last_run_ = 0;
    Tick this_run_ = 0;
};

// Read access that can tell whether the value changed since the system's previous run.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(const T* value, Tick changed, Tick added, Tick last_run)
        : value_(value), changed_(changed), added_(added), last_run_(last_run) {}
    explicit operator bool() const { return value_ != nullptr; }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }
    const T& get() const { return *value_; }
    bool is_changed() const { return changed_ > last_run_; }
    bool is_added() const { return added_ > last_run_; }

private:
    const T* value_ = nullptr;
    Tick changed_ = 0;
    Tick added_ = 0;
    Tick last_run_ = 0;
};

// Compare-then-write helper for plain references.
template <class T, class U>
bool set_if_neq(Mut<T> target, U&& value) {
    return target.set_if_neq(std::forward<U>(value));
}

// ---------------------------------------------------------------- storage ---

namespace detail {

inline constexpr std::uint32_t kNoPos = 0xFFFFFFFFu;

struct EntityMeta {
    std::uint32_t generation = 0;
    bool alive = false;
    bool reserved = false;
    std::uint64_t serial = 0;     // spawn order
    std::uint32_t order_pos = 0;  // position in the world's spawn-order list
};

std::size_t next_component_id();
std::size_t next_resource_id();

// Types are named plainly: get<const Pos> would otherwise be a different, empty storage.
template <class T>
std::size_t component_id() {
    static_assert(std::is_same_v<T, std::remove_cvref_t<T>>, "name the plain component type (no const or &)");
    static const std::size_t id = next_component_id();
    return id;
}
template <class T>
std::size_t resource_id() {
    static_assert(std::is_same_v<T, std::remove_cvref_t<T>>, "name the plain resource type (no const or &)");
    static const std::size_t id = next_resource_id();
    return id;
}

[[noreturn]] void missing_resource(const char* type_name);

struct StorageBase {
    virtual ~StorageBase() = default;
    virtual bool remove(Entity e) = 0;
    // Compacts away removed entries and restores spawn order where inserts broke
    // it; a no-op while a query iterates the storage.
    virtual void maintain() = 0;

    std::uint32_t find(Entity e) const {
        if (e.index >= sparse.size()) return kNoPos;
        const std::uint32_t p = sparse[e.index];
        if (p == kNoPos || entities[p] != e) return kNoPos;
        return p;
    }
    bool contains(Entity e) const { return find(e) != kNoPos; }
    std::size_t size() const { return entities.size() - tombstones; }
    bool needs_compaction() const { return tombstones > 64 && tombstones * 4 > entities.size(); }

    std::vector<std::uint32_t> sparse;  // entity index -> dense position
    std::vector<Entity> entities;       // dense, null where removed
    std::vector<Tick> added;
    std::vector<Tick> changed;
    std::size_t tombstones = 0;
    std::uint64_t tail_serial = 0;
    bool unsorted = false;
    int locks = 0;                                   // queries iterating this storage; no compaction meanwhile
    const std::vector<EntityMeta>* metas = nullptr;  // the world's, for spawn order
};

template <class T>
struct Storage final : StorageBase {
    std::vector<T> data;

    // Inserts or overwrites; returns true when the component is new on e.
    bool insert(Entity e, std::uint64_t serial, T&& value, Tick tick) {
        const std::uint32_t p = find(e);
        if (p != kNoPos) {
            data[p] = std::move(value);
            changed[p] = tick;
            return false;
        }
        if (e.index >= sparse.size()) sparse.resize(static_cast<std::size_t>(e.index) + 1, kNoPos);
        sparse[e.index] = static_cast<std::uint32_t>(entities.size());
        entities.push_back(e);
        data.push_back(std::move(value));
        added.push_back(tick);
        changed.push_back(tick);
        if (serial < tail_serial) {
            unsorted = true;
        } else {
            tail_serial = serial;
        }
        return true;
    }

    std::optional<T> take(Entity e) {
        const std::uint32_t p = find(e);
        if (p == kNoPos) return std::nullopt;
        std::optional<T> out(std::move(data[p]));
        erase_at(e, p);
        return out;
    }

    bool remove(Entity e) override {
        const std::uint32_t p = find(e);
        if (p == kNoPos) return false;
        {
            // Release what the value owns now; the moved-from husk stays until compaction.
            [[maybe_unused]] T gone(std::move(data[p]));
        }
        erase_at(e, p);
        return true;
    }

    void maintain() override {
        if (locks > 0) return;
        if (!unsorted && !needs_compaction() && !(tombstones > 0 && tombstones == entities.size())) return;
        if (!unsorted) {
            // Order is intact: squeeze out the holes in place.
            std::size_t w = 0;
            for (std::size_t r = 0; r < entities.size(); ++r) {
                if (entities[r].is_null()) continue;
                if (w != r) {
                    entities[w] = entities[r];
                    data[w] = std::move(data[r]);
                    added[w] = added[r];
                    changed[w] = changed[r];
                }
                sparse[entities[w].index] = static_cast<std::uint32_t>(w);
                ++w;
            }
            entities.resize(w);
            data.erase(data.begin() + static_cast<std::ptrdiff_t>(w), data.end());
            added.resize(w);
            changed.resize(w);
            tombstones = 0;
            return;
        }
        std::vector<std::uint32_t> order;
        order.reserve(entities.size() - tombstones);
        for (std::uint32_t i = 0; i < entities.size(); ++i) {
            if (!entities[i].is_null()) order.push_back(i);
        }
        if (unsorted) {
            std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
                return (*metas)[entities[a].index].serial < (*metas)[entities[b].index].serial;
            });
        }
        std::vector<Entity> ne;
        std::vector<T> nd;
        std::vector<Tick> na, nc;
        ne.reserve(order.size());
        nd.reserve(order.size());
        na.reserve(order.size());
        nc.reserve(order.size());
        for (std::uint32_t p : order) {
            sparse[entities[p].index] = static_cast<std::uint32_t>(ne.size());
            ne.push_back(entities[p]);
            nd.push_back(std::move(data[p]));
            na.push_back(added[p]);
            nc.push_back(changed[p]);
        }
        entities.swap(ne);
        data.swap(nd);
        added.swap(na);
        changed.swap(nc);
        tombstones = 0;
        unsorted = false;
        tail_serial = entities.empty() ? 0 : (*metas)[entities.back().index].serial;
    }

private:
    void erase_at(Entity e, std::uint32_t p) {
        entities[p] = Entity::null();
        sparse[e.index] = kNoPos;
        ++tombstones;
        // Keep churned storages bounded even when nothing queries them.
        if (locks == 0 && (needs_compaction() || tombstones == entities.size())) maintain();
    }
};

struct ResourceBase {
    virtual ~ResourceBase() = default;
    Tick added = 0;
    Tick changed = 0;
};

template <class T>
struct ResourceBox final : ResourceBase {
    template <class... A>
    explicit ResourceBox(A&&... a) : value(std::forward<A>(a)...) {}
    T value;
};

template <class T>
struct is_tuple : std::false_type {};
template <class... Ts>
struct is_tuple<std::tuple<Ts...>> : std::true_type {};

template <class... Ts>
struct TypeList {};

struct QueryTicks {
    Tick last_run;
    Tick this_run;
};

template <class Q>
struct Term;
template <class F>
struct Filter;

}  // namespace detail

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
        return Mut<T>(&s->data[p], &s->changed[p], s->added[p], last_run_, current_tick());
    }

    template <class T>
    Ref<T> get_ref(Entity e) const {
        const auto* s = storage_if<T>();
        if (s == nullptr) return {};
        const std::uint32_t p = s->find(e);
        if (p == detail::kNoPos) return {};
        return Ref<T>(&s->data[p], s->changed[p], s->added[p], last_run_);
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
        return Mut<T>(&box.value, &box.changed, box.added, last_run_, current_tick());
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

// ------------------------------------------------------------ query terms ---

namespace detail {

template <>
struct Term<Entity> {
    using Item = Entity;
    bool init(World&) { return true; }
    StorageBase* driver() { return nullptr; }
    void lock(int d) { (void)d; }
    bool match(Entity, const StorageBase*, std::size_t) { return true; }
    Item fetch(Entity e, const QueryTicks&) { return e; }
};

template <class T>
struct RequiredTerm {
    Storage<T>* s = nullptr;
    std::uint32_t pos = kNoPos;
    bool init(World& w) {
        s = w.storage_if<T>();
        return s != nullptr;
    }
    StorageBase* driver() { return s; }
    void lock(int d) {
        if (s) s->locks += d;
    }
    // i is the position in the driving storage: no lookup needed when that is ours.
    bool match(Entity e, const StorageBase* driving, std::size_t i) {
        if (driving == s) {
            pos = static_cast<std::uint32_t>(i);
            return true;
        }
        pos = s->find(e);
        return pos != kNoPos;
    }
};

template <class T>
struct Term<const T&> : RequiredTerm<T> {
    using Item = const T&;
    Item fetch(Entity, const QueryTicks&) { return this->s->data[this->pos]; }
};

template <class T>
struct Term<T&> : RequiredTerm<T> {
    static_assert(!std::is_same_v<T, Parent> && !std::is_same_v<T, Children>, "hierarchy links are read-only");
    using Item = T&;
    Item fetch(Entity, const QueryTicks& t) {
        this->s->changed[this->pos] = t.this_run;
        return this->s->data[this->pos];
    }
};

template <class T>
struct Term<Mut<T>> : RequiredTerm<T> {
    using Item = Mut<T>;
    Item fetch(Entity, const QueryTicks& t) {
        auto* s = this->s;
        const auto p = this->pos;
        return Mut<T>(&s->data[p], &s->changed[p], s->added[p], t.last_run, t.this_run);
    }
};

template <class T>
struct Term<Ref<T>> : RequiredTerm<T> {
    using Item = Ref<T>;
    Item fetch(Entity, const QueryTicks& t) {
        auto* s = this->s;
        const auto p = this->pos;
        return Ref<T>(&s->data[p], s->changed[p], s->added[p], t.last_run);
    }
};

template <class T>
struct OptionalTerm {
    Storage<T>* s = nullptr;
    std::uint32_t pos = kNoPos;
    bool init(World& w) {
        s = w.storage_if<T>();
        return true;
    }
    StorageBase* driver() { return nullptr; }
    void lock(int d) {
        if (s) s->locks += d;
    }
    bool match(Entity e, const StorageBase*, std::size_t) {
        pos = s ? s->find(e) : kNoPos;
        return true;
    }
};

template <class T>
struct Term<const T*> : OptionalTerm<T> {
    using Item = const T*;
    Item fetch(Entity, const QueryTicks&) { return this->pos == kNoPos ? nullptr : &this->s->data[this->pos]; }
};

template <class T>
struct Term<T*> : OptionalTerm<T> {
    static_assert(!std::is_same_v<T, Parent> && !std::is_same_v<T, Children>, "hierarchy links are read-only");
    using Item = T*;
    Item fetch(Entity, const QueryTicks& t) {
        if (this->pos == kNoPos) return nullptr;
        this->s->changed[this->pos] = t.this_run;
        return &this->s->data[this->pos];
    }
};

template <class T>
struct Term<Has<T>> : OptionalTerm<T> {
    using Item = bool;
    Item fetch(Entity, const QueryTicks&) { return this->pos != kNoPos; }
};

// ---- filters

template <class... Ts>
struct Filter<With<Ts...>> {
    std::tuple<Storage<Ts>*...> s{};
    bool init(World& w) {
        s = std::tuple<Storage<Ts>*...>{w.storage_if<Ts>()...};
        return std::apply([](auto*... p) { return ((p != nullptr) && ...); }, s);
    }
    void drivers(std::vector<StorageBase*>& out) {
        std::apply([&](auto*... p) { (out.push_back(p), ...); }, s);
    }
    void lock(int d) {
        std::apply([&](auto*... p) { ((p ? (void)(p->locks += d) : (void)0), ...); }, s);
    }
    bool match(Entity e, const QueryTicks&, const StorageBase*, std::size_t) {
        return std::apply([&](auto*... p) { return (p->contains(e) && ...); }, s);
    }
};

template <class... Ts>
struct Filter<Without<Ts...>> {
    std::tuple<Storage<Ts>*...> s{};
    bool init(World& w) {
        s = std::tuple<Storage<Ts>*...>{w.storage_if<Ts>()...};
        return true;
    }
    void drivers(std::vector<StorageBase*>&) {}
    void lock(int d) {
        std::apply([&](auto*... p) { ((p ? (void)(p->locks += d) : (void)0), ...); }, s);
    }
    bool match(Entity e, const QueryTicks&, const StorageBase*, std::size_t) {
        return std::apply([&](auto*... p) { return ((p == nullptr || !p->contains(e)) && ...); }, s);
    }
};

// Changed<T> and Added<T> differ only in which tick column they compare with
// the running system's last run.
template <class T, std::vector<Tick> StorageBase::*Ticks>
struct TickFilter {
    Storage<T>* s = nullptr;
    bool init(World& w) {
        s = w.storage_if<T>();
        return s != nullptr;
    }
    void drivers(std::vector<StorageBase*>& out) { out.push_back(s); }
    void lock(int d) {
        if (s) s->locks += d;
    }
    bool match(Entity e, const QueryTicks& t, const StorageBase* driving, std::size_t i) {
        const std::uint32_t p = driving == s ? static_cast<std::uint32_t>(i) : s->find(e);
        return p != kNoPos && ((*s).*Ticks)[p] > t.last_run;
    }
};

template <class T>
struct Filter<Changed<T>> : TickFilter<T, &StorageBase::changed> {};

template <class T>
struct Filter<Added<T>> : TickFilter<T, &StorageBase::added> {};

template <class... Fs>
struct Filter<Or<Fs...>> {
    std::tuple<Filter<Fs>...> parts;
    std::array<bool, sizeof...(Fs)> usable{};
    bool init(World& w) {
        bool any = false;
        std::size_t i = 0;
        std::apply([&](auto&... f) { ((usable[i] = f.init(w), any = any || usable[i], ++i), ...); }, parts);
        return any;
    }
    void drivers(std::vector<StorageBase*>&) {}
    void lock(int d) {
        std::size_t i = 0;
        std::apply([&](auto&... f) { ((usable[i] ? f.lock(d) : void(), ++i), ...); }, parts);
    }
    bool match(Entity e, const QueryTicks& t, const StorageBase*, std::size_t) {
        bool hit = false;
        std::size_t k = 0;
        std::apply([&](auto&... f) { ((hit = hit || (usable[k] && f.match(e, t, nullptr, 0)), ++k), ...); }, parts);
        return hit;
    }
};

}  // namespace detail

// ------------------------------------------------------------------ query ---

// A view over the entities matching every term and filter, in spawn order.
// Range-for yields the single term's item, or a std::tuple of the items for
// several terms (use structured bindings). Build one per use; do not keep it
// across frames.
template <class... Qs, class... Fs>
class Query<detail::TypeList<Qs...>, detail::TypeList<Fs...>> {
    static_assert(sizeof...(Qs) > 0, "a query needs at least one term");

public:
    using Tuple = std::tuple<typename detail::Term<Qs>::Item...>;
    using Item = std::conditional_t<sizeof...(Qs) == 1, std::tuple_element_t<0, Tuple>, Tuple>;

    Query(World& world, Tick last_run, Tick this_run) : world_(&world), ticks_{last_run, this_run} {
        ok_ = std::apply([&](auto&... t) { return (t.init(world) && ...); }, terms_);
        ok_ = std::apply([&](auto&... f) { return (f.init(world) && ...); }, filters_) && ok_;
        if (!ok_) return;
        // Drive from the smallest storage every match must be in.
        // Filters come first so that a tie goes to a storage the filters would look up.
        std::vector<detail::StorageBase*> candidates;
        std::apply([&](auto&... f) { (f.drivers(candidates), ...); }, filters_);
        std::apply([&](auto&... t) { (push_driver(candidates, t.driver()), ...); }, terms_);
        for (detail::StorageBase* c : candidates) {
            if (c == nullptr) continue;
            if (driver_ == nullptr || c->size() < driver_->size()) driver_ = c;
        }
        if (driver_ != nullptr) {
            driver_->maintain();
            list_ = &driver_->entities;
        } else {
            world.maintain_spawn_order();
            list_ = &world.spawn_order();
            check_alive_ = true;
        }
        end_ = list_->size();
        lock(+1);
    }
    ~Query() {
        if (ok_) lock(-1);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    class iterator {
    public:
        using value_type = Item;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        iterator(Query* q, std::size_t i) : q_(q), i_(i) { settle(); }
        Item operator*() const { return q_->fetch_current(); }
        iterator& operator++() {
            ++i_;
            settle();
            return *this;
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.i_ == b.i_; }

    private:
        void settle() {
            while (i_ < q_->end_ && !q_->match_index(i_)) ++i_;
        }
        Query* q_ = nullptr;
        std::size_t i_ = 0;
    };

    iterator begin() { return ok_ ? iterator(this, 0) : iterator{}; }
    iterator end() {
        if (!ok_) return iterator{};
        iterator it;
        it = iterator(this, end_);
        return it;
    }

    // Calls f with the items of every match (unpacked for several terms).
    template <class F>
    void each(F&& f) {
        for (auto&& item : *this) {
            if constexpr (sizeof...(Qs) == 1) {
                f(item);
            } else {
                std::apply(f, item);
            }
        }
    }

    std::size_t count() {
        std::size_t n = 0;
        for (auto it = begin(), e = end(); it != e; ++it) ++n;
        return n;
    }
    bool empty() { return begin() == end(); }

    // The first match in spawn order.
    std::optional<Tuple> first() {
        auto it = begin();
        if (it == end()) return std::nullopt;
        return as_tuple(*it);
    }
    // The match when there is exactly one.
    std::optional<Tuple> single() {
        auto it = begin();
        if (it == end()) return std::nullopt;
        std::optional<Tuple> out(as_tuple(*it));
        ++it;
        if (it != end()) return std::nullopt;
        return out;
    }
    // The items of one entity, when it matches.
    std::optional<Tuple> get(Entity e) {
        if (!matches(e)) return std::nullopt;
        current_ = e;
        return fetch_tuple();
    }
    bool contains(Entity e) { return matches(e); }

private:
    friend class iterator;

    static void push_driver(std::vector<detail::StorageBase*>& out, detail::StorageBase* s) {
        if (s) out.push_back(s);
    }
    static Tuple as_tuple(Item item) {
        if constexpr (sizeof...(Qs) == 1) {
            return Tuple(std::forward<Item>(item));
        } else {
            return item;
        }
    }
    void lock(int d) {
        std::apply([&](auto&... t) { (t.lock(d), ...); }, terms_);
        std::apply([&](auto&... f) { (f.lock(d), ...); }, filters_);
        if (check_alive_) world_->spawn_order_locks() += d;
    }
    bool matches(Entity e) {
        if (!ok_ || !world_->alive(e)) return false;
        const bool t = std::apply([&](auto&... term) { return (term.match(e, nullptr, 0) && ...); }, terms_);
        return t && std::apply([&](auto&... f) { return (f.match(e, ticks_, nullptr, 0) && ...); }, filters_);
    }
    bool match_index(std::size_t i) {
        const Entity e = (*list_)[i];
        if (e.is_null()) return false;
        if (check_alive_ && !world_->alive(e)) return false;
        if (!std::apply([&](auto&... term) { return (term.match(e, driver_, i) && ...); }, terms_)) return false;
        if (!std::apply([&](auto&... f) { return (f.match(e, ticks_, driver_, i) && ...); }, filters_)) return false;
        current_ = e;
        return true;
    }
    Tuple fetch_tuple() {
        return std::apply([&](auto&... term) { return Tuple(term.fetch(current_, ticks_)...); }, terms_);
    }
    Item fetch_current() {
        if constexpr (sizeof...(Qs) == 1) {
            return std::get<0>(terms_).fetch(current_, ticks_);
        } else {
            return fetch_tuple();
        }
    }

    World* world_;
    detail::QueryTicks ticks_;
    std::tuple<detail::Term<Qs>...> terms_;
    std::tuple<detail::Filter<Fs>...> filters_;
    detail::StorageBase* driver_ = nullptr;
    const std::vector<Entity>* list_ = nullptr;
    std::size_t end_ = 0;
    Entity current_;
    bool ok_ = false;
    bool check_alive_ = false;
};

template <class... Qs, class... Fs>
Query<detail::TypeList<Qs...>, detail::TypeList<Fs...>> World::query(Fs...) {
    return Query<detail::TypeList<Qs...>, detail::TypeList<Fs...>>(*this, last_run_, current_tick());
}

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
