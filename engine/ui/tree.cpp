#include "engine/ui/tree.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

namespace engine::ui {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

bool same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// The parent's content box matters only to a node with percentages of its own.
bool same_input(const auto& a, const auto& b, bool percent) {
    return same(a.kw, b.kw) && same(a.kh, b.kh) && same(a.aw, b.aw) && same(a.ah, b.ah) &&
           (!percent || (same(a.pw, b.pw) && same(a.ph, b.ph))) && a.content_axis == b.content_axis &&
           a.definite == b.definite;
}

// A full layout's input against the one kept of the last (Laid): the space
// available follows the known size there, so the sizes decide alone.
bool same_laid(const auto& laid, const auto& in, bool percent) {
    return same(laid.kw, in.kw) && same(laid.kh, in.kh) && (!percent || (same(laid.pw, in.pw) && same(laid.ph, in.ph)));
}

bool is_percent(Val v) { return v.kind == Val::Kind::Percent; }
bool is_percent(const UiRect& r) {
    return is_percent(r.left) || is_percent(r.right) || is_percent(r.top) || is_percent(r.bottom);
}
// Whether the node's own lengths resolve against its parent's content box.
bool uses_parent_box(const Node& s) {
    return is_percent(s.width) || is_percent(s.height) || is_percent(s.min_width) || is_percent(s.min_height) ||
           is_percent(s.max_width) || is_percent(s.max_height) || is_percent(s.padding) || is_percent(s.border);
}

// Whether padding or border resolve to anything but +0 on some side.
bool has_edges(const Node& s) {
    const auto zero = [](Val v) {
        return v.kind == Val::Kind::Auto || (v.kind == Val::Kind::Px && std::bit_cast<std::uint32_t>(v.value) == 0);
    };
    const auto zero_rect = [&](const UiRect& r) { return zero(r.left) && zero(r.right) && zero(r.top) && zero(r.bottom); };
    return !zero_rect(s.padding) || !zero_rect(s.border);
}

// Whether the node has a size, a limit, padding or border of its own.
bool has_box_lengths(const Node& s) {
    return !s.width.is_auto() || !s.height.is_auto() || !s.min_width.is_auto() || !s.min_height.is_auto() ||
           !s.max_width.is_auto() || !s.max_height.is_auto() || has_edges(s);
}

float or0(float v) { return std::isnan(v) ? 0.0f : v; }

// A slot given back earlier, else a new one at the end.
template <class Slots>
std::uint32_t take_slot(std::vector<std::uint32_t>& free, Slots& slots) {
    if (free.empty()) {
        slots.emplace_back();
        return static_cast<std::uint32_t>(slots.size() - 1);
    }
    const std::uint32_t at = free.back();
    free.pop_back();
    return at;
}

// How a child sits across its line: its own alignment, else its parent's.
AlignItems align_of(const Node& parent, const Node& child) {
    switch (child.align_self) {
        case AlignSelf::Start:
            return AlignItems::Start;
        case AlignSelf::Center:
            return AlignItems::Center;
        case AlignSelf::End:
            return AlignItems::End;
        case AlignSelf::Stretch:
            return AlignItems::Stretch;
        case AlignSelf::Auto:
            break;
    }
    return parent.align_items;
}

// The share of the free space before an item: 0 at the start, 0.5 centred, 1 at the end.
float share_of(AlignItems a) { return a == AlignItems::Center ? 0.5f : a == AlignItems::End ? 1.0f : 0.0f; }
float share_of(JustifyContent j) {
    return j == JustifyContent::Center ? 0.5f : j == JustifyContent::End ? 1.0f : 0.0f;
}

// Clamps a border-box length to min/max; the border box never gets smaller
// than its padding and border.
float clamp_len(float v, float lo, float hi, float pb) {
    if (std::isnan(v)) return v;
    if (!std::isnan(hi)) v = std::min(v, hi);
    if (!std::isnan(lo)) v = std::max(v, lo);
    return std::max(v, pb);
}

// Equal styles hash equal; a field left out only makes collisions likelier.
std::uint64_t hash_style(const Node& s) {
    std::uint64_t h = 1469598103934665603ull;
    const auto mix = [&h](std::uint32_t v) {
        h ^= v;
        h *= 1099511628211ull;
    };
    const auto val = [&](Val v) {
        mix(static_cast<std::uint32_t>(v.kind));
        // 0 and -0 compare equal
        mix(v.value == 0.0f ? 0u : std::bit_cast<std::uint32_t>(v.value));
    };
    const auto rect = [&](const UiRect& r) {
        val(r.left);
        val(r.right);
        val(r.top);
        val(r.bottom);
    };
    mix(static_cast<std::uint32_t>(s.display) | static_cast<std::uint32_t>(s.position_type) << 4 |
        static_cast<std::uint32_t>(s.flex_direction) << 8 | static_cast<std::uint32_t>(s.justify_content) << 12 |
        static_cast<std::uint32_t>(s.align_items) << 16 | static_cast<std::uint32_t>(s.align_self) << 20 |
        static_cast<std::uint32_t>(s.flex_wrap) << 24 | static_cast<std::uint32_t>(s.overflow.x) << 26 |
        static_cast<std::uint32_t>(s.overflow.y) << 28);
    // The offsets are kept per node, outside the shared styles.
    for (Val v : {s.width, s.height, s.min_width, s.min_height, s.max_width, s.max_height, s.row_gap, s.column_gap})
        val(v);
    rect(s.padding);
    rect(s.margin);
    rect(s.border);
    mix(s.flex_grow == 0.0f ? 0u : std::bit_cast<std::uint32_t>(s.flex_grow));
    mix(s.flex_shrink == 0.0f ? 0u : std::bit_cast<std::uint32_t>(s.flex_shrink));
    return h;
}

}  // namespace

Rect Rect::intersect(const Rect& o) const { return {glm::max(min, o.min), glm::min(max, o.max)}; }

namespace {

// The index's tag of a style hash: its home position is the tag's low bits.
std::uint32_t index_tag(std::uint64_t h) { return static_cast<std::uint32_t>((h * 0x9E3779B97F4A7C15ull) >> 32); }

}  // namespace

std::uint32_t UiTree::find_style(const Node& style, std::uint64_t h) const {
    if (style_index_.empty()) return kNoStyle;
    const std::size_t mask = style_index_.size() - 1;
    const std::uint32_t tag = index_tag(h);
    for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
        const IndexSlot& slot = style_index_[i];
        if (slot.sid == kNoStyle) return kNoStyle;
        if (slot.tag == tag && styles_[slot.sid].hash == h && styles_[slot.sid].node == style) return slot.sid;
    }
}

void UiTree::index_insert(std::uint64_t h, std::uint32_t sid) {
    // At the first empty position from the entry's home.
    const auto put = [this](const IndexSlot& slot) {
        const std::size_t mask = style_index_.size() - 1;
        std::size_t i = slot.tag & mask;
        while (style_index_[i].sid != kNoStyle) i = (i + 1) & mask;
        style_index_[i] = slot;
    };
    if (2 * (style_index_size_ + 1) > style_index_.size()) {
        std::vector<IndexSlot> old(std::max<std::size_t>(64, 2 * style_index_.size()));
        old.swap(style_index_);
        for (const IndexSlot& slot : old)
            if (slot.sid != kNoStyle) put(slot);
    }
    put(IndexSlot{index_tag(h), sid});
    ++style_index_size_;
}

// Removes by shifting later entries of the probe run back, so that lookups
// stop at the first empty position without markers for removed entries.
void UiTree::index_erase(std::uint64_t h, std::uint32_t sid) {
    const std::size_t mask = style_index_.size() - 1;
    std::size_t hole = index_tag(h) & mask;
    while (style_index_[hole].sid != sid) hole = (hole + 1) & mask;
    for (std::size_t j = (hole + 1) & mask; style_index_[j].sid != kNoStyle; j = (j + 1) & mask) {
        // An entry may fill the hole unless its home lies cyclically in (hole, j].
        const std::size_t home = style_index_[j].tag & mask;
        if (((j - home) & mask) >= ((j - hole) & mask)) {
            style_index_[hole] = style_index_[j];
            hole = j;
        }
    }
    style_index_[hole] = IndexSlot{};
    --style_index_size_;
}

std::uint32_t UiTree::intern_style(const Node& style, std::uint32_t spare) {
    if (styles_[0].node == style) return 0;
    const std::uint64_t h = hash_style(style);
    if (const std::uint32_t sid = find_style(style, h); sid != kNoStyle) {
        ++styles_[sid].refs;
        return sid;
    }
    // The spare slot is rewritten where it is: its line is in the cache from
    // the caller's comparison, and no slot changes hands.
    if (spare != 0) index_erase(styles_[spare].hash, spare);
    const std::uint32_t sid = spare != 0 ? spare : take_slot(free_styles_, styles_);
    styles_[sid] = StyleSlot{style, 1, uses_parent_box(style), has_edges(style), has_box_lengths(style), h};
    index_insert(h, sid);
    return sid;
}

void UiTree::release_style(std::uint32_t sid) {
    if (sid == 0 || --styles_[sid].refs > 0) return;
    index_erase(styles_[sid].hash, sid);
    free_styles_.push_back(sid);
}

NodeId UiTree::create() {
    NodeId id;
    if (!free_.empty()) {
        id = free_.back();
        free_.pop_back();
    } else {
        id = static_cast<NodeId>(nodes_.size());
        nodes_.emplace_back();
        boxes_.emplace_back();
        laid_.emplace_back();
        cache_of_.push_back(kNoCache);
        outs_.emplace_back();
        cold_.emplace_back();
        natural_.emplace_back(-1.0f);
        offsets_.emplace_back();
        areas_.emplace_back();
    }
    nodes_[id].alive = true;
    cold_[id].seq = next_seq_++;
    add_root(id);
    layout_dirty_ = roots_dirty_ = stack_dirty_ = true;
    return id;
}

// Roots are kept as the tree changes, so that finding them reads no other node.
void UiTree::add_root(NodeId id) {
    if (cold_[id].root_pos != kNoNode) return;
    cold_[id].root_pos = static_cast<NodeId>(roots_.size());
    nodes_[id].root = true;
    roots_.push_back(id);
    roots_dirty_ = true;
}

void UiTree::remove_root(NodeId id) {
    const NodeId pos = cold_[id].root_pos;
    if (pos == kNoNode) return;
    const NodeId last = roots_.back();
    roots_[pos] = last;
    cold_[last].root_pos = pos;
    roots_.pop_back();
    cold_[id].root_pos = kNoNode;
    nodes_[id].root = false;
    roots_dirty_ = true;
}

std::uint32_t UiTree::size_cache_for(NodeId id) {
    std::uint32_t& at = cache_of_[id];
    if (at == kNoCache) at = take_slot(free_caches_, size_caches_);
    return at;
}

// Whether layout sees the node as a container: a child that is displayed.
void UiTree::refresh_shown_children(NodeId id) {
    bool shown = false;
    for (NodeId c : children(id))
        if (style_of(c).display != Display::None) {
            shown = true;
            break;
        }
    nodes_[id].shown_children = shown;
}

void UiTree::detach(NodeId child) {
    NodeId p = cold_[child].parent;
    if (p == kNoNode) return;
    Entry& pe = nodes_[p];
    NodeId* begin = child_pool_.data() + pe.first_child;
    NodeId* end = std::remove(begin, begin + pe.child_count, child);
    pe.child_count = static_cast<std::uint32_t>(end - begin);
    refresh_shown_children(p);
    cold_[child].parent = kNoNode;
    add_root(child);
    roots_dirty_ = stack_dirty_ = true;
    forget_up(p);
}

void UiTree::destroy(NodeId id) {
    if (!valid(id)) return;
    detach(id);
    for (NodeId c : children(id)) {
        cold_[c].parent = kNoNode;
        add_root(c);
        forget_up(c);
    }
    remove_root(id);
    child_garbage_ += cold_[id].child_capacity;
    release_style(nodes_[id].style);
    nodes_[id] = Entry{};
    boxes_[id] = Box{};
    laid_[id] = Laid{};
    if (cache_of_[id] != kNoCache) {
        free_caches_.push_back(cache_of_[id]);
        cache_of_[id] = kNoCache;
    }
    outs_[id] = NodeLayout{};
    cold_[id] = Cold{};
    natural_[id] = glm::vec2{-1.0f};
    offsets_[id] = Offsets{};
    areas_[id] = AbsoluteArea{};
    free_.push_back(id);
    layout_dirty_ = roots_dirty_ = stack_dirty_ = true;
}

Node UiTree::style(NodeId id) const {
    Node n = style_of(id);
    const Offsets& o = offsets_[id];
    n.left = o.left;
    n.right = o.right;
    n.top = o.top;
    n.bottom = o.bottom;
    return n;
}

void UiTree::set_style(NodeId id, const Node& style) {
    const Offsets offsets{style.left, style.right, style.top, style.bottom};
    Node shape = style;
    shape.left = shape.right = shape.top = shape.bottom = Val::Auto();
    const std::uint32_t old = nodes_[id].style;
    const bool moved = !(offsets_[id] == offsets);
    const bool reshaped = !(styles_[old].node == shape);
    if (!moved && !reshaped) return;
    offsets_[id] = offsets;
    const Display was_display = styles_[old].node.display;
    const bool was_absolute = styles_[old].node.position_type == PositionType::Absolute;
    if (reshaped) {
        // A slot this node alone holds may take the new style in place.
        const std::uint32_t sid = intern_style(shape, styles_[old].refs == 1 ? old : 0);
        if (sid != old) release_style(old);
        nodes_[id].style = sid;
    }
    const bool root = nodes_[id].root;  // read here rather than the parent, which lies elsewhere
    if (was_display != shape.display) {
        stack_dirty_ = true;
        if (!root) refresh_shown_children(cold_[id].parent);
    } else if (!root && was_absolute && shape.position_type == PositionType::Absolute) {
        // Its parent's size does not depend on it: it is laid out and placed
        // again alone, under a parent that keeps its own layout.
        if (reshaped) nodes_[id].forget_layout();
        layout_dirty_ = true;
        if (!nodes_[id].queued) {
            nodes_[id].queued = true;
            moved_.push_back(id);
        }
        return;
    } else if (!reshaped) {
        // Only moved: its own layout stands. A root is placed at every
        // compute(); an item is placed by its parent.
        if (root)
            layout_dirty_ = true;
        else
            forget_up(cold_[id].parent);
        return;
    }
    forget_up(id);
}

// Children lists live one after another in one pool, in the order they were
// set: a pass over the tree reads them as it reads the nodes. A list that
// outgrows its place moves to the end; the pool is packed again once most of
// it is left behind.
void UiTree::assign_children(NodeId id, std::span<const NodeId> list) {
    Entry& e = nodes_[id];
    std::uint32_t& capacity = cold_[id].child_capacity;
    if (list.size() > capacity) {
        child_garbage_ += capacity;
        e.first_child = static_cast<std::uint32_t>(child_pool_.size());
        capacity = static_cast<std::uint32_t>(list.size());
        child_pool_.resize(child_pool_.size() + list.size());
    }
    std::copy(list.begin(), list.end(), child_pool_.begin() + e.first_child);
    e.child_count = static_cast<std::uint32_t>(list.size());
    if (child_garbage_ > 1024 && child_garbage_ > child_pool_.size() / 2) compact_children();
}

void UiTree::compact_children() {
    std::vector<NodeId> pool;
    pool.reserve(child_pool_.size() - child_garbage_);
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        Entry& e = nodes_[i];
        const std::uint32_t first = static_cast<std::uint32_t>(pool.size());
        pool.insert(pool.end(), child_pool_.begin() + e.first_child,
                    child_pool_.begin() + e.first_child + e.child_count);
        e.first_child = first;
        cold_[i].child_capacity = e.child_count;
    }
    child_pool_ = std::move(pool);
    child_garbage_ = 0;
}

void UiTree::set_children(NodeId id, std::span<const NodeId> children) {
    const std::span<const NodeId> now = this->children(id);
    if (std::equal(now.begin(), now.end(), children.begin(), children.end())) return;
    for (NodeId c : now) {
        cold_[c].parent = kNoNode;
        add_root(c);
    }
    // A copy: the list given may lie in the pool, which the detaching below changes.
    std::vector<NodeId> list(children.begin(), children.end());
    for (NodeId c : list) {
        if (cold_[c].parent != kNoNode && cold_[c].parent != id) detach(c);
        cold_[c].parent = id;
        remove_root(c);
        // Shown again by the next placement if its new place is displayed.
        hide(c);
        forget_up(c);
    }
    roots_dirty_ = stack_dirty_ = true;
    assign_children(id, list);
    refresh_shown_children(id);
    // Containers are measured most and again: their slots are found here,
    // in the order the tree is built, and not while laying out.
    if (!list.empty()) size_cache_for(id);
    forget_up(id);
}

void UiTree::set_measure(NodeId id, std::shared_ptr<Measure> measure) {
    nodes_[id].has_measure = measure != nullptr;
    cold_[id].measure = std::move(measure);
    mark_dirty(id);
}

void UiTree::mark_dirty(NodeId id) {
    Measure* m = cold_[id].measure.get();
    natural_[id] = m ? m->natural_size() : glm::vec2{-1.0f};
    forget_up(id);
}

void UiTree::forget_up(NodeId id) {
    layout_dirty_ = true;
    // Walk to the root every time: a hidden subtree may keep stale flags.
    while (id != kNoNode) {
        nodes_[id].forget_layout();
        id = cold_[id].parent;
    }
}

void UiTree::set_scroll(NodeId id, glm::vec2 offset_ui) {
    Cold& c = cold_[id];
    if (c.scroll_request == offset_ui) return;
    c.scroll_request = offset_ui;
    Entry& e = nodes_[id];
    e.scroll_requested = (std::bit_cast<std::uint32_t>(offset_ui.x) | std::bit_cast<std::uint32_t>(offset_ui.y)) != 0;
    e.needs_place = true;
    mark_place_below(c.parent);
}

void UiTree::mark_place_below(NodeId id) {
    place_dirty_ = true;
    for (; id != kNoNode && !nodes_[id].needs_place_below; id = cold_[id].parent) nodes_[id].needs_place_below = true;
}

void UiTree::set_global_z(NodeId id, std::optional<int> z) {
    if (cold_[id].global_z == z) return;
    cold_[id].global_z = z;
    nodes_[id].has_global_z = z.has_value();
    stack_dirty_ = true;
}

void UiTree::set_viewport(glm::vec2 size_px) {
    if (viewport_ == size_px) return;
    viewport_ = size_px;
    layout_dirty_ = true;
}

void UiTree::set_scale(float scale) {
    if (!(scale > 0.0f) || scale == scale_) return;
    scale_ = scale;
    layout_dirty_ = true;
    for (std::size_t i = 0; i < nodes_.size(); ++i)
        if (nodes_[i].alive) nodes_[i].forget_layout();
}

float UiTree::res(Val v, float basis) const {
    switch (v.kind) {
        case Val::Kind::Px:
            return v.value * scale_;
        case Val::Kind::Percent:
            return std::isnan(basis) ? kNaN : basis * v.value / 100.0f;
        case Val::Kind::Auto:
            break;
    }
    return kNaN;
}

float UiTree::res0(Val v, float basis) const { return or0(res(v, basis)); }

glm::vec2 UiTree::compute_node(NodeId id, const Input& given, bool perform) {
    Entry& e = nodes_[id];
    const StyleSlot& slot = styles_[e.style];
    const bool percent = slot.percent;
    const bool has_children = e.shown_children;
    // A node without children ignores the space across it and whether its
    // sizes are definite, and a known width leaves it nothing to measure
    // against: inputs differing only there share one cache entry.
    // Taken field by field: the caller has just written them one by one, and
    // a wider load of them would wait for those stores to reach the cache.
    // What Laid leaves out must hold for every full layout.
    assert(!perform || (given.content_axis == -1 && same(given.aw, given.kw) && same(given.ah, given.kh)));
    Input in;
    in.kw = given.kw;
    in.kh = given.kh;
    in.aw = has_children || (std::isnan(given.kw) && e.has_measure) ? given.aw : 0.0f;
    in.ah = has_children ? given.ah : 0.0f;
    in.pw = given.pw;
    in.ph = given.ph;
    in.content_axis = given.content_axis;
    in.definite = has_children ? given.definite : std::uint8_t{0};
    if (perform) {
        if (e.laid_out && !e.dirty && e.laid_definite == in.definite && same_laid(laid_[id], in, percent))
            return boxes_[id].size;
    } else {
        // A text without lengths of its own that its natural size answers:
        // worked out again faster than looked up, so it takes no cache slot.
        const glm::vec2 natural = natural_[id];
        if (!slot.lengths && e.has_measure && !has_children && natural.x >= 0.0f) {
            if (!std::isnan(in.kw) && !std::isnan(in.kh)) return {in.kw, in.kh};
            const float max_w = std::isnan(in.kw) ? std::max(0.0f, in.aw) : std::max(0.0f, in.kw);
            if (max_w >= natural.x)
                return {std::isnan(in.kw) ? clamp_len(natural.x + 0.0f, kNaN, kNaN, 0.0f) : in.kw,
                        std::isnan(in.kh) ? clamp_len(natural.y + 0.0f, kNaN, kNaN, 0.0f) : in.kh};
        }
        if (e.cache_count > 0) {
            const SizeCache& sc = size_caches_[cache_of_[id]];
            for (int i = 0; i < e.cache_count; ++i)
                if (same_input(sc.slot[i].in, in, percent)) return sc.slot[i].out;
        }
    }
    const Node& s = slot.node;
    if (perform) ++relayouts_;
    const float pbw = res0(s.padding.left, in.pw) + res0(s.padding.right, in.pw) + res0(s.border.left, in.pw) +
                      res0(s.border.right, in.pw);
    const float pbh = res0(s.padding.top, in.pw) + res0(s.padding.bottom, in.pw) + res0(s.border.top, in.pw) +
                      res0(s.border.bottom, in.pw);
    const bool cx = in.content_axis == 0, cy = in.content_axis == 1;
    const float minw = cx ? kNaN : res(s.min_width, in.pw), maxw = cx ? kNaN : res(s.max_width, in.pw);
    const float minh = cy ? kNaN : res(s.min_height, in.ph), maxh = cy ? kNaN : res(s.max_height, in.ph);
    float w = in.kw, h = in.kh;
    if (std::isnan(w) && !cx) w = clamp_len(res(s.width, in.pw), minw, maxw, pbw);
    if (std::isnan(h) && !cy) h = clamp_len(res(s.height, in.ph), minh, maxh, pbh);

    glm::vec2 out;
    if (e.has_measure && !has_children) {
        glm::vec2 c{0.0f};
        if (std::isnan(w) || std::isnan(h)) {
            float known = std::isnan(w) ? kNaN : std::max(0.0f, w - pbw);
            float avail = std::isnan(w) ? std::max(0.0f, in.aw - pbw) : known;
            Measure& m = *cold_[id].measure;
            // Wide enough for the natural size: answered without reaching
            // the measure, which lies elsewhere in memory.
            const glm::vec2 natural = natural_[id];
            const auto measure_at = [&](float kw, float aw) {
                if (natural.x >= 0.0f && (std::isnan(kw) ? aw : kw) >= natural.x) return natural;
                return m.measure(kw, aw);
            };
            c = measure_at(known, avail);
            if (std::isnan(w)) {
                w = clamp_len(c.x + pbw, minw, maxw, pbw);
                // A clamped width changes where text wraps.
                if (std::isnan(h) && w - pbw != c.x) c = measure_at(w - pbw, w - pbw);
            }
            if (std::isnan(h)) h = clamp_len(c.y + pbh, minh, maxh, pbh);
        }
        out = {w, h};
        if (perform) {
            Box& b = boxes_[id];
            b.size = out;
            b.content = out;
            b.visible = out;
            e.overflows = false;
        }
    } else {
        out = layout_flex(id, in, w, h, perform);
    }

    Entry& e2 = nodes_[id];  // layout_flex never reallocates, but keep the reference fresh
    if (perform) {
        e2.laid_out = true;
        laid_[id] = {in.kw, in.kh, in.pw, in.ph};
        e2.laid_definite = in.definite & 3;
        e2.dirty = false;
        e2.needs_place = true;
    } else {
        size_caches_[size_cache_for(id)].slot[e2.cache_next] = {in, out};
        e2.cache_next = static_cast<std::uint8_t>((e2.cache_next + 1) % 4);
        e2.cache_count = static_cast<std::uint8_t>(std::min(e2.cache_count + 1, 4));
    }
    return out;
}

glm::vec2 UiTree::layout_flex(NodeId id, const Input& in, float w, float h, bool perform) {
    const Node& s = style_of(id);
    // This call's working lists; deeper calls use the next set.
    if (depth_ == scratch_.size()) scratch_.emplace_back();
    Scratch& scratch = scratch_[depth_];
    struct Depth {
        std::size_t& d;
        explicit Depth(std::size_t& depth) : d(depth) { ++d; }
        ~Depth() { --d; }
    } const nested(depth_);
    const bool row = s.flex_direction == FlexDirection::Row;
    const float pl = res0(s.padding.left, in.pw), pr = res0(s.padding.right, in.pw);
    const float pt = res0(s.padding.top, in.pw), pb = res0(s.padding.bottom, in.pw);
    const float bl = res0(s.border.left, in.pw), br = res0(s.border.right, in.pw);
    const float bt = res0(s.border.top, in.pw), bb = res0(s.border.bottom, in.pw);
    const float pbw = pl + pr + bl + br, pbh = pt + pb + bt + bb;
    const bool cx = in.content_axis == 0, cy = in.content_axis == 1;
    const float minw = cx ? kNaN : res(s.min_width, in.pw), maxw = cx ? kNaN : res(s.max_width, in.pw);
    const float minh = cy ? kNaN : res(s.min_height, in.ph), maxh = cy ? kNaN : res(s.max_height, in.ph);

    float inner_w = std::isnan(w) ? kNaN : std::max(0.0f, w - pbw);
    float inner_h = std::isnan(h) ? kNaN : std::max(0.0f, h - pbh);
    const float avail_w = std::isnan(inner_w) ? std::max(0.0f, in.aw - pbw) : inner_w;
    const float avail_h = std::isnan(inner_h) ? std::max(0.0f, in.ah - pbh) : inner_h;

    auto mainv = [row](float x, float y) { return row ? x : y; };
    auto crossv = [row](float x, float y) { return row ? y : x; };
    float inner_main = mainv(inner_w, inner_h);
    float inner_cross = crossv(inner_w, inner_h);
    const float avail_cross = crossv(avail_w, avail_h);
    // Sizes given by the style or by the parent as definite, not found from
    // the content: percentages of gaps resolve only against those.
    const bool def_w = !cx && !std::isnan(w) && (!std::isnan(res(s.width, in.pw)) || (in.definite & 1) != 0);
    const bool def_h = !cy && !std::isnan(h) && (!std::isnan(res(s.height, in.ph)) || (in.definite & 2) != 0);
    const bool def_main = row ? def_w : def_h, def_cross = row ? def_h : def_w;
    const std::uint8_t main_bit = row ? 1 : 2, cross_bit = row ? 2 : 1;
    auto gap_of = [&](Val v, float basis, bool definite) {
        return v.kind == Val::Kind::Percent && !definite ? 0.0f : res0(v, basis);
    };
    const float gap = gap_of(row ? s.column_gap : s.row_gap, inner_main, def_main);

    // Sizes a child along both axes, given what is known of its main and cross sizes.
    auto measure_child = [&](NodeId c, float km, float kc, float am, float ac, bool content_main = false) {
        const std::uint8_t definite = static_cast<std::uint8_t>((!std::isnan(km) && def_main ? main_bit : 0) |
                                                                (!std::isnan(kc) && def_cross ? cross_bit : 0));
        Input ci{row ? km : kc,
                 row ? kc : km,
                 row ? am : ac,
                 row ? ac : am,
                 inner_w,
                 inner_h,
                 static_cast<std::int8_t>(content_main ? (row ? 0 : 1) : -1),
                 definite};
        glm::vec2 r = compute_node(c, ci, false);
        return std::pair{mainv(r.x, r.y), crossv(r.x, r.y)};
    };

    std::vector<Item>& items = scratch.items;
    std::vector<NodeId>& absolutes = scratch.absolutes;
    items.clear();
    absolutes.clear();
    for (NodeId c : children(id)) {
        const Node& cs = style_of(c);
        if (cs.display == Display::None) continue;
        if (cs.position_type == PositionType::Absolute) {
            absolutes.push_back(c);
            continue;
        }
        // Filled in place: a copy of a freshly written item costs a stall on every child.
        Item& it = items.emplace_back();
        it.id = c;
        const float mw = inner_w;  // margins and padding resolve against the content width
        const float ml = res0(cs.margin.left, mw), mr = res0(cs.margin.right, mw);
        const float mt = res0(cs.margin.top, mw), mb = res0(cs.margin.bottom, mw);
        it.m_main0 = row ? ml : mt;
        it.m_main1 = row ? mr : mb;
        it.m_cross0 = row ? mt : ml;
        it.m_cross1 = row ? mb : mr;
        const float cpw = res0(cs.padding.left, mw) + res0(cs.padding.right, mw) + res0(cs.border.left, mw) +
                          res0(cs.border.right, mw);
        const float cph = res0(cs.padding.top, mw) + res0(cs.padding.bottom, mw) + res0(cs.border.top, mw) +
                          res0(cs.border.bottom, mw);
        it.pb_main = mainv(cpw, cph);
        it.pb_cross = crossv(cpw, cph);
        const float cminw = res(cs.min_width, inner_w), cmaxw = res(cs.max_width, inner_w);
        const float cminh = res(cs.min_height, inner_h), cmaxh = res(cs.max_height, inner_h);
        it.min_main = mainv(cminw, cminh);
        it.max_main = mainv(cmaxw, cmaxh);
        it.min_cross = crossv(cminw, cminh);
        it.max_cross = crossv(cmaxw, cmaxh);
        it.auto_min = std::isnan(it.min_main);
        const OverflowAxis main_overflow = row ? cs.overflow.x : cs.overflow.y;
        if (it.auto_min && main_overflow != OverflowAxis::Visible) {
            it.auto_min = false;  // a clipping item may shrink to nothing
            it.min_main = 0.0f;
        }
        const float cw = res(cs.width, inner_w), ch = res(cs.height, inner_h);
        const float main_size = mainv(cw, ch);
        it.main_def = clamp_len(main_size, it.auto_min ? kNaN : it.min_main, it.max_main, it.pb_main);
        it.cross_def = clamp_len(crossv(cw, ch), it.min_cross, it.max_cross, it.pb_cross);
        it.stretch = align_of(s, cs) == AlignItems::Stretch && std::isnan(it.cross_def);
        float kc = it.cross_def;
        // A wrapping node stretches its items to their line, known only later.
        if (std::isnan(kc) && it.stretch && !std::isnan(inner_cross) && s.flex_wrap == FlexWrap::NoWrap)
            kc = clamp_len(inner_cross - it.m_cross0 - it.m_cross1, it.min_cross, it.max_cross, it.pb_cross);
        // The base size is the item's own size, or its content's: its min /
        // max apply when its length is frozen, not before.
        if (!std::isnan(main_size)) {
            it.base = std::max(main_size, it.pb_main);
        } else {
            it.base = measure_child(c, kNaN, kc, kInf, avail_cross - it.m_cross0 - it.m_cross1, true).first;
        }
        it.cross = kc;
        it.hyp = clamp_len(it.base, it.auto_min ? kNaN : it.min_main, it.max_main, it.pb_main);
    }

    // Break the items into lines: one unless the node wraps and its main
    // size (or the space it may take) runs out.
    const bool wrap = s.flex_wrap == FlexWrap::Wrap;
    const float line_gap = wrap ? gap_of(row ? s.row_gap : s.column_gap, inner_cross, def_cross) : 0.0f;
    const float pbm = mainv(pbw, pbh);
    // Lines break at the main size, else at the space there is within the
    // node's own min and max.
    const float limit = !wrap                   ? kInf
                        : !std::isnan(inner_main) ? inner_main
                                                  : clamp_len(mainv(avail_w, avail_h) + pbm, mainv(minw, minh),
                                                              mainv(maxw, maxh), pbm) -
                                                        pbm;
    std::vector<Line>& lines = scratch.lines;
    lines.clear();
    {
        std::size_t begin = 0;
        float run = 0.0f;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const float outer = items[i].hyp + items[i].m_main0 + items[i].m_main1;
            if (i > begin && run + gap + outer > limit) {
                lines.push_back({begin, i});
                begin = i;
                run = outer;
            } else {
                run += (i > begin ? gap : 0.0f) + outer;
            }
        }
        lines.push_back({begin, items.size()});
    }
    auto line_gaps = [&](const Line& l) {
        return l.end > l.begin ? gap * static_cast<float>(l.end - l.begin - 1) : 0.0f;
    };
    auto line_sum = [&](const Line& l) {
        float sum = line_gaps(l);
        for (std::size_t i = l.begin; i < l.end; ++i) sum += items[i].hyp + items[i].m_main0 + items[i].m_main1;
        return sum;
    };
    if (std::isnan(inner_main)) {
        float longest = 0.0f;
        for (const Line& l : lines) longest = std::max(longest, line_sum(l));
        // A row that had to wrap fills the space it broke its lines at.
        if (wrap && row && lines.size() > 1 && std::isfinite(limit)) longest = std::max(longest, limit);
        const float outer = clamp_len(longest + pbm, mainv(minw, minh), mainv(maxw, maxh), pbm);
        inner_main = outer - pbm;
        (row ? inner_w : inner_h) = inner_main;
    }

    auto auto_min_of = [&](Item& it) {
        if (!it.auto_min) return;
        it.auto_min = false;
        float content = measure_child(it.id, kNaN, it.cross, 0.0f, avail_cross - it.m_cross0 - it.m_cross1, true).first;
        if (!std::isnan(it.max_main)) content = std::min(content, it.max_main);
        if (!std::isnan(it.main_def)) content = std::min(content, it.main_def);
        it.min_main = std::max(content, it.pb_main);
    };
    // Resolve flexible lengths, line by line.
    for (const Line& l : lines) {
        const std::span<Item> line(items.data() + l.begin, l.end - l.begin);
        const float gaps = line_gaps(l);
        const float initial_free = inner_main - line_sum(l);
        const bool growing = initial_free > 0.0f;
        for (Item& it : line) {
            const float factor = growing ? style_of(it.id).flex_grow : style_of(it.id).flex_shrink;
            it.frozen = factor <= 0.0f || initial_free == 0.0f || (growing && it.base > it.hyp) ||
                        (!growing && it.base < it.hyp);
            it.target = it.hyp;
        }
        for (std::size_t round = 0; round <= line.size(); ++round) {
            float used = gaps, sum_factor = 0.0f, sum_scaled = 0.0f;
            bool any = false;
            for (Item& it : line) {
                used += it.m_main0 + it.m_main1 + (it.frozen ? it.target : it.base);
                if (it.frozen) continue;
                any = true;
                const Node& cs = style_of(it.id);
                sum_factor += growing ? cs.flex_grow : cs.flex_shrink;
                sum_scaled += cs.flex_shrink * it.base;
            }
            if (!any) break;
            float free = inner_main - used;
            if (sum_factor < 1.0f && std::abs(initial_free * sum_factor) < std::abs(free))
                free = initial_free * sum_factor;
            float violation = 0.0f;
            for (Item& it : line) {
                if (it.frozen) continue;
                const Node& cs = style_of(it.id);
                float t = it.base;
                if (growing) {
                    if (sum_factor > 0.0f) t += free * cs.flex_grow / sum_factor;
                } else if (sum_scaled > 0.0f) {
                    t += free * cs.flex_shrink * it.base / sum_scaled;
                }
                auto_min_of(it);
                const float c = clamp_len(t, it.min_main, it.max_main, it.pb_main);
                violation += c - t;
                it.target = c;
            }
            constexpr float eps = 1e-4f;
            for (Item& it : line) {
                if (it.frozen) continue;
                if (std::abs(violation) < eps) {
                    it.frozen = true;
                } else if (violation > 0.0f) {
                    if (!std::isnan(it.min_main) && it.target <= it.min_main + eps) it.frozen = true;
                    if (it.target <= it.pb_main + eps) it.frozen = true;
                } else if (!std::isnan(it.max_main) && it.target >= it.max_main - eps) {
                    it.frozen = true;
                }
            }
        }
    }

    // Cross sizes. A single line fills a node of known cross size; wrapped
    // lines are as thick as their thickest item.
    for (Item& it : items) {
        if (!std::isnan(it.cross)) continue;
        const float ac = avail_cross - it.m_cross0 - it.m_cross1;
        it.cross = measure_child(it.id, it.target, kNaN, it.target, ac).second;
    }
    float lines_cross = 0.0f;
    for (Line& l : lines) {
        for (std::size_t i = l.begin; i < l.end; ++i)
            l.cross = std::max(l.cross, items[i].cross + items[i].m_cross0 + items[i].m_cross1);
        lines_cross += l.cross;
    }
    lines_cross += line_gap * static_cast<float>(lines.size() - 1);
    if (std::isnan(inner_cross)) {
        const float pbc = crossv(pbw, pbh);
        inner_cross = clamp_len(lines_cross + pbc, crossv(minw, minh), crossv(maxw, maxh), pbc) - pbc;
        (row ? inner_h : inner_w) = inner_cross;
    }
    // Only a single-line node spans its cross size with its line; the lines
    // of a wrapping node are packed at the start.
    if (!wrap) lines[0].cross = inner_cross;
    for (const Line& l : lines)
        for (std::size_t i = l.begin; i < l.end; ++i) {
            Item& it = items[i];
            if (it.stretch)
                it.cross = clamp_len(l.cross - it.m_cross0 - it.m_cross1, it.min_cross, it.max_cross, it.pb_cross);
        }

    w = inner_w + pbw;
    h = inner_h + pbh;
    if (!perform) return {w, h};

    // Place each line's items along the main axis, then across. Content
    // that overflows a box scrolling along the main axis starts at its start
    // edge, whatever the alignment: before it would be out of reach.
    const bool scrolls_main = (row ? s.overflow.x : s.overflow.y) == OverflowAxis::Scroll;
    glm::vec2 extent{0.0f};
    bool overflows = false;
    float line_start = row ? bt + pt : bl + pl;
    for (const Line& l : lines) {
        float used = line_gaps(l);
        for (std::size_t i = l.begin; i < l.end; ++i) used += items[i].target + items[i].m_main0 + items[i].m_main1;
        const float free = scrolls_main ? std::max(inner_main - used, 0.0f) : inner_main - used;
        float cursor = row ? bl + pl : bt + pt;
        float between = gap;
        switch (s.justify_content) {
            case JustifyContent::Start:
                break;
            case JustifyContent::Center:
                cursor += free / 2.0f;
                break;
            case JustifyContent::End:
                cursor += free;
                break;
            case JustifyContent::SpaceBetween:
                if (l.end - l.begin > 1 && free > 0.0f) between += free / static_cast<float>(l.end - l.begin - 1);
                break;
        }
        for (std::size_t i = l.begin; i < l.end; ++i) {
            const Item& it = items[i];
            const Node& cs = style_of(it.id);
            const float pos_main = cursor + it.m_main0;
            cursor = pos_main + it.target + it.m_main1 + between;
            float off = 0.0f;
            const float free_c = l.cross - it.cross - it.m_cross0 - it.m_cross1;
            switch (align_of(s, cs)) {
                case AlignItems::Center:
                    off = free_c / 2.0f;
                    break;
                case AlignItems::End:
                    off = free_c;
                    break;
                default:
                    break;
            }
            const float pos_cross = line_start + off + it.m_cross0;
            glm::vec2 pos = row ? glm::vec2{pos_main, pos_cross} : glm::vec2{pos_cross, pos_main};
            // Relative offsets move the box without affecting its siblings.
            const Offsets& offs = offsets_[it.id];
            const float lo = res(offs.left, inner_w), ro = res(offs.right, inner_w);
            const float to = res(offs.top, inner_h), bo = res(offs.bottom, inner_h);
            pos.x += !std::isnan(lo) ? lo : (!std::isnan(ro) ? -ro : 0.0f);
            pos.y += !std::isnan(to) ? to : (!std::isnan(bo) ? -bo : 0.0f);
            const glm::vec2 size = row ? glm::vec2{it.target, it.cross} : glm::vec2{it.cross, it.target};
            // Flexed in a definite main size, stretched in a single line of definite cross size.
            const std::uint8_t definite = static_cast<std::uint8_t>(
                (def_main ? main_bit : 0) | (def_cross && !wrap && it.stretch ? cross_bit : 0));
            compute_node(it.id, Input{size.x, size.y, size.x, size.y, inner_w, inner_h, -1, definite}, true);
            boxes_[it.id].rel_pos = pos;
            overflows = overflows || nodes_[it.id].overflows || pos.x < 0.0f || pos.y < 0.0f || pos.x + size.x > w ||
                        pos.y + size.y > h;
            const glm::vec2 m_end = row ? glm::vec2{it.m_main1, it.m_cross1} : glm::vec2{it.m_cross1, it.m_main1};
            extent = glm::max(extent, pos + size + m_end);
        }
        line_start += l.cross + line_gap;
    }
    const glm::vec2 box{w - bl - br, h - bt - bb};
    AbsoluteArea& area = areas_[id];
    area.origin = {bl, bt};
    area.box = box;
    area.end_padding = {pr, pb};
    area.static_origin = {bl + pl, bt + pt};
    area.static_size = {inner_w, inner_h};
    area.main_share = share_of(s.justify_content);
    area.row = row;
    area.flow_extent = extent;
    area.flow_overflows = overflows;
    Box& b = boxes_[id];
    b.size = {w, h};
    b.visible = box;
    for (NodeId c : absolutes) layout_absolute(c, area.origin, area.box, static_area_of(id, c), 3);
    finish_extent(id, absolutes);
    return {w, h};
}

UiTree::StaticArea UiTree::static_area_of(NodeId parent, NodeId child) const {
    const AbsoluteArea& a = areas_[parent];
    // Across, the child sits as its own alignment would place it.
    const float cross = share_of(align_of(style_of(parent), style_of(child)));
    return {a.static_origin, a.static_size, a.row ? glm::vec2{a.main_share, cross} : glm::vec2{cross, a.main_share}};
}

void UiTree::finish_extent(NodeId id, std::span<const NodeId> absolutes) {
    const AbsoluteArea& a = areas_[id];
    Box& b = boxes_[id];
    const float w = b.size.x, h = b.size.y;
    glm::vec2 extent = a.flow_extent;
    bool overflows = a.flow_overflows;
    for (NodeId c : absolutes) {
        const Box& cb = boxes_[c];
        extent = glm::max(extent, cb.rel_pos + cb.size);
        overflows = overflows || nodes_[c].overflows || cb.rel_pos.x < 0.0f || cb.rel_pos.y < 0.0f ||
                    cb.rel_pos.x + cb.size.x > w || cb.rel_pos.y + cb.size.y > h;
    }
    nodes_[id].overflows = overflows;
    // Scrollable extent, measured from the padding box, with the end padding.
    b.content = glm::max(a.box, extent - a.origin + a.end_padding);
}

// An absolutely placed node whose parent keeps its layout: laid out in the
// area that parent gave it. The parent's extent is brought up to date later,
// once for all of its children placed so.
void UiTree::place_alone(NodeId id) {
    Entry& e = nodes_[id];
    if (!e.queued) return;
    e.queued = false;
    const NodeId p = cold_[id].parent;
    const Node& s = style_of(id);
    // A parent to be laid out lays out its children itself, now or once it
    // shows; a hidden node is not laid out.
    if (p == kNoNode || s.display == Display::None || s.position_type != PositionType::Absolute || nodes_[p].dirty ||
        !nodes_[p].laid_out)
        return;
    layout_absolute(id, areas_[p].origin, areas_[p].box, static_area_of(p, id), 3);
    mark_place_below(p);
    refresh_.push_back(p);
}

void UiTree::refresh_extent(NodeId id) {
    if (nodes_[id].dirty) return;  // laid out again whole
    lone_.clear();
    for (NodeId c : children(id)) {
        const Node& cs = style_of(c);
        if (cs.display != Display::None && cs.position_type == PositionType::Absolute) lone_.push_back(c);
    }
    const bool overflowed = nodes_[id].overflows;
    finish_extent(id, lone_);
    // Its ancestors see whether anything of it reaches out: they are laid
    // out again with it. Its new content size and scroll are written out
    // by the placement its moved children ask for.
    if (nodes_[id].overflows != overflowed) forget_up(id);
}

void UiTree::layout_absolute(NodeId child, glm::vec2 origin, glm::vec2 box, const StaticArea& static_area,
                             std::uint8_t box_definite) {
    const Node& cs = style_of(child);
    const Offsets& off = offsets_[child];
    const float l = res(off.left, box.x), r = res(off.right, box.x);
    const float t = res(off.top, box.y), b = res(off.bottom, box.y);
    const float ml = res0(cs.margin.left, box.x), mr = res0(cs.margin.right, box.x);
    const float mt = res0(cs.margin.top, box.x), mb = res0(cs.margin.bottom, box.x);
    const float pbw = res0(cs.padding.left, box.x) + res0(cs.padding.right, box.x) + res0(cs.border.left, box.x) +
                      res0(cs.border.right, box.x);
    const float pbh = res0(cs.padding.top, box.x) + res0(cs.padding.bottom, box.x) + res0(cs.border.top, box.x) +
                      res0(cs.border.bottom, box.x);
    const float minw = res(cs.min_width, box.x), maxw = res(cs.max_width, box.x);
    const float minh = res(cs.min_height, box.y), maxh = res(cs.max_height, box.y);
    float w = clamp_len(res(cs.width, box.x), minw, maxw, pbw);
    float h = clamp_len(res(cs.height, box.y), minh, maxh, pbh);
    if (std::isnan(w) && !std::isnan(l) && !std::isnan(r)) w = clamp_len(box.x - l - r - ml - mr, minw, maxw, pbw);
    if (std::isnan(h) && !std::isnan(t) && !std::isnan(b)) h = clamp_len(box.y - t - b - mt - mb, minh, maxh, pbh);
    // Sizes known before the content is asked are definite.
    const std::uint8_t definite = static_cast<std::uint8_t>(((box_definite & 1) && !std::isnan(w) ? 1 : 0) |
                                                            ((box_definite & 2) && !std::isnan(h) ? 2 : 0));
    if (std::isnan(w) || std::isnan(h)) {
        const float aw = std::max(0.0f, box.x - or0(l) - or0(r) - ml - mr);
        const float ah = std::max(0.0f, box.y - or0(t) - or0(b) - mt - mb);
        const glm::vec2 sz = compute_node(child, Input{w, h, aw, ah, box.x, box.y, -1, definite}, false);
        w = sz.x;
        h = sz.y;
    }
    // Without offsets on an axis: the static position, as the only item would sit.
    const glm::vec2 static_pos =
        static_area.origin + (static_area.size - glm::vec2{w + ml + mr, h + mt + mb}) * static_area.align;
    float x = !std::isnan(l) ? origin.x + l + ml : !std::isnan(r) ? origin.x + box.x - r - w - mr : static_pos.x + ml;
    float y = !std::isnan(t) ? origin.y + t + mt : !std::isnan(b) ? origin.y + box.y - b - h - mb : static_pos.y + mt;
    compute_node(child, Input{w, h, w, h, box.x, box.y, -1, definite}, true);
    boxes_[child].rel_pos = {x, y};
}

void UiTree::compute() {
    relayouts_ = 0;
    placed_.clear();
    if (!layout_dirty_ && !place_dirty_ && !stack_dirty_ && !roots_dirty_) return;
    if (roots_dirty_) {
        std::sort(roots_.begin(), roots_.end(), [&](NodeId a, NodeId b) { return cold_[a].seq < cold_[b].seq; });
        for (std::size_t i = 0; i < roots_.size(); ++i) cold_[roots_[i]].root_pos = static_cast<NodeId>(i);
        roots_dirty_ = false;
    }
    for (NodeId id : moved_) place_alone(id);
    moved_.clear();
    std::sort(refresh_.begin(), refresh_.end());
    refresh_.erase(std::unique(refresh_.begin(), refresh_.end()), refresh_.end());
    for (NodeId id : refresh_) refresh_extent(id);
    refresh_.clear();
    for (NodeId r : roots_) {
        if (style_of(r).display == Display::None) {
            hide(r);
            continue;
        }
        // Roots sit in the viewport as in a padding box of their own.
        layout_absolute(r, {0.0f, 0.0f}, viewport_, StaticArea{{0.0f, 0.0f}, viewport_, {0.0f, 0.0f}}, 3);
    }
    for (NodeId r : roots_)
        if (style_of(r).display != Display::None) place(r, {0.0f, 0.0f}, Rect::everything());
    layout_dirty_ = place_dirty_ = false;
    if (stack_dirty_) {
        restack();
        stack_dirty_ = false;
        cull_dirty_ = true;
    }
    if (cull_dirty_) {
        draw_order_.clear();
        for (NodeId id : stack_order_)
            if (!nodes_[id].culled) draw_order_.push_back(id);
        cull_dirty_ = false;
    }
}

// Stacking: each root and each node with a global z-index opens a context;
// contexts are ordered by z, then by the order they were found in.
void UiTree::restack() {
    ++restacks_;
    std::vector<std::pair<int, NodeId>> contexts;
    for (NodeId r : roots_)
        if (nodes_[r].displayed) contexts.emplace_back(cold_[r].global_z.value_or(0), r);
    stack_order_.clear();
    std::vector<std::pair<std::size_t, std::size_t>> ranges;  // per context, in stack_order_
    for (std::size_t i = 0; i < contexts.size(); ++i) {
        const std::size_t before = stack_order_.size();
        stack(contexts[i].second, contexts);
        ranges.emplace_back(before, stack_order_.size());
    }
    std::vector<std::size_t> idx(contexts.size());
    for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    std::stable_sort(idx.begin(), idx.end(),
                     [&](std::size_t a, std::size_t b) { return contexts[a].first < contexts[b].first; });
    std::vector<NodeId> ordered;
    ordered.reserve(stack_order_.size());
    for (std::size_t i : idx)
        ordered.insert(ordered.end(), stack_order_.begin() + static_cast<std::ptrdiff_t>(ranges[i].first),
                       stack_order_.begin() + static_cast<std::ptrdiff_t>(ranges[i].second));
    stack_order_ = std::move(ordered);
}

void UiTree::stack(NodeId id, std::vector<std::pair<int, NodeId>>& contexts) {
    stack_order_.push_back(id);
    for (NodeId c : children(id)) {
        if (!nodes_[c].displayed) continue;
        if (nodes_[c].has_global_z) {
            contexts.emplace_back(*cold_[c].global_z, c);
            continue;
        }
        stack(c, contexts);
    }
}

void UiTree::hide(NodeId id) {
    Entry& e = nodes_[id];
    if (!e.displayed) return;
    NodeLayout& o = outs_[id];
    o.displayed = e.displayed = false;
    o.culled = e.culled = false;
    stack_dirty_ = true;
    for (NodeId c : children(id)) hide(c);
}

glm::vec2 UiTree::write_out(NodeId id, glm::vec2 position, const Rect& clip) {
    Entry& e = nodes_[id];
    const Box& b = boxes_[id];
    NodeLayout& o = outs_[id];
    if (!e.displayed) stack_dirty_ = true;
    o.displayed = e.displayed = true;
    o.position = position;
    o.size = b.size;
    o.content_size = b.content;
    o.visible_size = b.visible;
    // Resolved here rather than kept from the full layout: most nodes have
    // none, and the others' styles are few and at hand.
    const StyleSlot& slot = styles_[e.style];
    const Node& s = slot.node;
    if (slot.edges) {
        const float basis = slot.percent ? laid_[id].pw : kNaN;
        o.border = {res0(s.border.left, basis), res0(s.border.top, basis), res0(s.border.right, basis),
                    res0(s.border.bottom, basis)};
        o.padding = {res0(s.padding.left, basis), res0(s.padding.top, basis), res0(s.padding.right, basis),
                     res0(s.padding.bottom, basis)};
    } else {
        o.border = o.padding = glm::vec4{0.0f};
    }
    o.clip = clip;
    // Clamp the requested scroll offset to [0, content - visible] per scrolling axis.
    glm::vec2 scroll{0.0f};
    // No request clamps to +0, which scroll holds: most scrolling nodes never
    // reach their cold data here.
    if (e.scroll_requested) {
        const glm::vec2 range = glm::max(glm::vec2{0.0f}, (b.content - b.visible) / scale_);
        const glm::vec2 request = cold_[id].scroll_request;
        if (s.overflow.x == OverflowAxis::Scroll) scroll.x = std::clamp(or0(request.x), 0.0f, range.x);
        if (s.overflow.y == OverflowAxis::Scroll) scroll.y = std::clamp(or0(request.y), 0.0f, range.y);
    }
    o.scroll = scroll;
    e.needs_place = false;
    placed_.push_back(id);
    return scroll;
}

void UiTree::set_culled_below(NodeId id, bool culled) {
    for (NodeId c : children(id)) {
        Entry& ce = nodes_[c];
        if (!ce.displayed || ce.culled == culled) continue;
        outs_[c].culled = ce.culled = culled;
        set_culled_below(c, culled);
    }
}

// A node wholly outside its clipping ancestor's box, with nothing of its
// subtree reaching out of it: its own box stays current, its subtree is
// neither placed nor drawn until it comes back into view.
void UiTree::cull(NodeId id, glm::vec2 position, const Rect& clip) {
    Entry& e = nodes_[id];
    NodeLayout& o = outs_[id];
    const bool shown = e.displayed;
    const bool was = shown && e.culled;
    if (was && !e.needs_place && o.position == position && o.clip == clip) return;
    write_out(id, position, clip);
    if (!was) {
        o.culled = e.culled = true;
        cull_dirty_ = true;
        // A node not shown until now has no shown descendant to hide.
        if (shown) set_culled_below(id, true);
    }
}

void UiTree::place(NodeId id, glm::vec2 parent_pos, const Rect& clip) {
    Entry& e = nodes_[id];
    const Box& b = boxes_[id];
    NodeLayout& o = outs_[id];
    const glm::vec2 position = parent_pos + b.rel_pos;
    // Nothing in this subtree moved, changed size or scrolled.
    if (!e.needs_place && !e.needs_place_below && e.displayed && !e.culled && o.position == position &&
        o.clip == clip)
        return;
    e.needs_place_below = false;
    if (e.culled) {
        o.culled = e.culled = false;
        cull_dirty_ = true;
    }
    // What was just written is not read back: those stores may still wait
    // for their cache lines.
    const glm::vec2 scroll = write_out(id, position, clip);
    const Node& s = style_of(id);

    Rect inner = clip;
    if (s.overflow.clips()) {
        const glm::vec2 border_tl{o.border.x, o.border.y};
        Rect pad{position + border_tl, position + border_tl + b.visible};
        if (s.overflow.x != OverflowAxis::Visible) {
            inner.min.x = std::max(inner.min.x, pad.min.x);
            inner.max.x = std::min(inner.max.x, pad.max.x);
        }
        if (s.overflow.y != OverflowAxis::Visible) {
            inner.min.y = std::max(inner.min.y, pad.min.y);
            inner.max.y = std::min(inner.max.y, pad.max.y);
        }
    }
    const bool clips = s.overflow.clips();
    const glm::vec2 child_origin = position - scroll * scale_;
    for (NodeId c : children(id)) {
        if (style_of(c).display == Display::None) {
            hide(c);
            continue;
        }
        const Box& cb = boxes_[c];
        const glm::vec2 child_pos = child_origin + cb.rel_pos;
        if (clips && !nodes_[c].overflows && inner.intersect(Rect{child_pos, child_pos + cb.size}).empty()) {
            cull(c, child_pos, inner);
            continue;
        }
        place(c, child_origin, inner);
    }
}

}  // namespace engine::ui
