#pragma once
// Messages between systems. `Messages<T>` is a resource holding two buffers:
// the messages written since the last frame start and those of the frame
// before. At each frame start the older buffer is dropped, so a message lives
// for two frames. Every reader keeps its own cursor (a message id) and sees
// each message once, in write order, as long as it runs at least once in
// those two frames.
//
//   MessageReader<FxEvent> reader;                       // in a system's captures
//   for (const FxEvent& ev : reader.read(world)) { ... }
//   world.write_message(FxEvent{...});

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace engine {

class World;

template <class T>
class MessageRange;

template <class T>
class Messages {
public:
    struct Entry {
        std::uint64_t id;
        T message;
    };

    // Appends a message; returns its id.
    std::uint64_t write(T message) {
        const std::uint64_t id = next_id_++;
        current_.push_back(Entry{id, std::move(message)});
        return id;
    }

    // Drops the older buffer and starts a new current one. The App calls this
    // once at the start of every frame.
    void update() {
        previous_.swap(current_);
        current_.clear();
        previous_start_ = current_start_;
        current_start_ = next_id_;
    }

    // Forgets every message; readers then see only later ones.
    void clear() {
        previous_.clear();
        current_.clear();
        previous_start_ = current_start_ = next_id_;
    }

    // Messages held in either buffer.
    std::size_t len() const { return previous_.size() + current_.size(); }
    bool is_empty() const { return len() == 0; }
    // Id of the next message to be written.
    std::uint64_t next_id() const { return next_id_; }
    // Id of the oldest message still held.
    std::uint64_t oldest_id() const { return previous_.empty() ? current_start_ : previous_start_; }

private:
    template <class U>
    friend class MessageRange;

    std::vector<Entry> previous_;
    std::vector<Entry> current_;
    std::uint64_t previous_start_ = 0;
    std::uint64_t current_start_ = 0;
    std::uint64_t next_id_ = 0;
};

// The messages from a cursor onwards; iterates const T&.
template <class T>
class MessageRange {
public:
    class iterator {
    public:
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        iterator(const Messages<T>* m, std::size_t prev, std::size_t cur) : m_(m), prev_(prev), cur_(cur) {}
        const T& operator*() const {
            return prev_ < m_->previous_.size() ? m_->previous_[prev_].message : m_->current_[cur_].message;
        }
        const T* operator->() const { return &**this; }
        iterator& operator++() {
            if (prev_ < m_->previous_.size()) {
                ++prev_;
            } else {
                ++cur_;
            }
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.prev_ == b.prev_ && a.cur_ == b.cur_; }

    private:
        const Messages<T>* m_ = nullptr;
        std::size_t prev_ = 0;
        std::size_t cur_ = 0;
    };

    MessageRange() = default;
    MessageRange(const Messages<T>* m, std::uint64_t from) : m_(m) {
        if (m_ == nullptr) return;
        prev_from_ = from > m_->previous_start_ ? static_cast<std::size_t>(from - m_->previous_start_) : 0;
        if (prev_from_ > m_->previous_.size()) prev_from_ = m_->previous_.size();
        cur_from_ = from > m_->current_start_ ? static_cast<std::size_t>(from - m_->current_start_) : 0;
        if (cur_from_ > m_->current_.size()) cur_from_ = m_->current_.size();
    }

    iterator begin() const {
        if (m_ == nullptr) return iterator{};
        return iterator{m_, prev_from_, cur_from_};
    }
    iterator end() const {
        if (m_ == nullptr) return iterator{};
        return iterator{m_, m_->previous_.size(), m_->current_.size()};
    }
    std::size_t size() const {
        if (m_ == nullptr) return 0;
        return (m_->previous_.size() - prev_from_) + (m_->current_.size() - cur_from_);
    }
    bool empty() const { return size() == 0; }

private:
    const Messages<T>* m_ = nullptr;
    std::size_t prev_from_ = 0;
    std::size_t cur_from_ = 0;
};

// A reader's cursor. Keep one per reading system (in its captures); two
// readers see the same messages independently.
template <class T>
class MessageReader {
public:
    // Every message not yet seen by this reader; advances the cursor past them.
    MessageRange<T> read(const Messages<T>& messages) {
        MessageRange<T> range(&messages, cursor_);
        cursor_ = messages.next_id();
        return range;
    }
    // As above, for the world's `Messages<T>` (nothing when it was never registered).
    MessageRange<T> read(const World& world);

    // Unread messages, without advancing.
    std::size_t len(const Messages<T>& messages) const { return MessageRange<T>(&messages, cursor_).size(); }
    std::size_t len(const World& world) const;
    bool is_empty(const World& world) const { return len(world) == 0; }

    // Marks everything written so far as seen.
    void clear(const World& world);

private:
    std::uint64_t cursor_ = 0;
};

}  // namespace engine
