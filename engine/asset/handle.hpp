#pragma once
// Asset handles: a shared reference to an asset that may still be loading.
// Copying a handle shares the asset; the asset lives while any handle to it
// does. Handles are read and written on the main thread only: worker threads
// hand their results to the AssetServer, which installs them at a frame
// boundary.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace engine {

enum class LoadState : std::uint8_t { NotLoaded, Loading, Loaded, Failed };

const char* to_string(LoadState s);

// Identity of one asset (its slot), stable for the run; 0 names nothing.
struct AssetId {
    std::uint64_t value = 0;
    friend constexpr bool operator==(AssetId, AssetId) = default;
    friend constexpr auto operator<=>(AssetId, AssetId) = default;
};

namespace detail {
inline std::uint64_t next_asset_id() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

template <class T>
struct AssetSlot {
    AssetId id{next_asset_id()};
    std::string path;  // empty for assets made at run time
    LoadState state = LoadState::NotLoaded;
    std::shared_ptr<T> value;
};
}  // namespace detail

template <class T>
class Handle {
public:
    // A null handle: no asset, state NotLoaded.
    Handle() = default;

    // A handle to an asset that exists already (made at run time).
    static Handle from_value(std::shared_ptr<T> value, std::string path = {}) {
        Handle h = make(std::move(path));
        h.slot_->value = std::move(value);
        h.slot_->state = h.slot_->value ? LoadState::Loaded : LoadState::Failed;
        return h;
    }
    static Handle from_value(T value) { return from_value(std::make_shared<T>(std::move(value))); }

    bool is_null() const { return slot_ == nullptr; }
    explicit operator bool() const { return slot_ != nullptr; }
    AssetId id() const { return slot_ ? slot_->id : AssetId{}; }
    LoadState load_state() const { return slot_ ? slot_->state : LoadState::NotLoaded; }
    bool is_loaded() const { return load_state() == LoadState::Loaded; }
    // The asset path ("models/a.glb#Scene0"); empty for run-time assets.
    const std::string& path() const {
        static const std::string empty;
        return slot_ ? slot_->path : empty;
    }

    // The asset once loaded, else nullptr.
    const std::shared_ptr<T>& get() const {
        static const std::shared_ptr<T> none;
        return slot_ ? slot_->value : none;
    }
    const T* operator->() const { return get().get(); }

    friend bool operator==(const Handle& a, const Handle& b) { return a.slot_ == b.slot_; }

    // For the AssetServer and asset stores.
    static Handle make(std::string path) {
        Handle h;
        h.slot_ = std::make_shared<detail::AssetSlot<T>>();
        h.slot_->path = std::move(path);
        return h;
    }
    detail::AssetSlot<T>* slot() const { return slot_.get(); }

private:
    std::shared_ptr<detail::AssetSlot<T>> slot_;
};

// The store of one asset type (a resource): adds run-time assets and gives
// mutable access to any asset, loaded or made. Mutable access marks meshes and
// images modified, so the renderer uploads them again.
template <class T>
class Assets {
public:
    Handle<T> add(T value) { return Handle<T>::from_value(std::make_shared<T>(std::move(value))); }
    Handle<T> add(std::shared_ptr<T> value) { return Handle<T>::from_value(std::move(value)); }

    const T* get(const Handle<T>& h) const { return h.get().get(); }
    T* get_mut(const Handle<T>& h) {
        T* v = h.get().get();
        if constexpr (requires(T & t) { t.mark_changed(); }) {
            if (v != nullptr) v->mark_changed();
        }
        return v;
    }
    bool contains(const Handle<T>& h) const { return h.get() != nullptr; }
    // Replaces the asset behind a handle (every holder sees the new value).
    bool insert(const Handle<T>& h, T value) {
        if (h.is_null()) return false;
        h.slot()->value = std::make_shared<T>(std::move(value));
        h.slot()->state = LoadState::Loaded;
        return true;
    }
};

}  // namespace engine

template <class T>
struct std::hash<engine::Handle<T>> {
    std::size_t operator()(const engine::Handle<T>& h) const noexcept {
        return std::hash<std::uint64_t>{}(h.id().value);
    }
};
template <>
struct std::hash<engine::AssetId> {
    std::size_t operator()(engine::AssetId id) const noexcept { return std::hash<std::uint64_t>{}(id.value); }
};
