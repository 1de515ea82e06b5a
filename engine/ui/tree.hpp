// The retained UI tree: styles, hierarchy, flexbox layout, stacking order and
// clipping. Pure computation; the ECS systems mirror node entities into it.
//
// Laid-out lengths are logical window pixels: every style length (UI pixels)
// is multiplied by the global UI scale. Scroll offsets are kept in UI pixels.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include <glm/common.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "engine/ui/style.hpp"

namespace engine::ui {

using NodeId = std::uint32_t;
inline constexpr NodeId kNoNode = std::numeric_limits<NodeId>::max();

struct Rect {
    glm::vec2 min{0.0f};
    glm::vec2 max{0.0f};

    static Rect everything() {
        constexpr float big = std::numeric_limits<float>::max();
        return {{-big, -big}, {big, big}};
    }
    bool contains(glm::vec2 p) const { return p.x >= min.x && p.y >= min.y && p.x < max.x && p.y < max.y; }
    bool empty() const { return !(min.x < max.x && min.y < max.y); }
    Rect intersect(const Rect& o) const;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Content that gives a leaf node its size (text, an image). Sizes are in
// laid-out pixels. `known_width` is NaN when the width is still open;
// `available_width` may be infinite (max-content) or 0 (min-content).
class Measure {
public:
    virtual ~Measure() = default;
    virtual glm::vec2 measure(float known_width, float available_width) = 0;
    // The size measure() gives for every width at or above this size's x
    // (its max-content size); negative when there is no such size. Layout
    // keeps it beside the node so that wide-enough measures never reach the
    // measure itself.
    virtual glm::vec2 natural_size() { return glm::vec2{-1.0f}; }
};

// What layout produced for one node.
struct NodeLayout {
    glm::vec2 position{0.0f};        // top-left of the border box in the window, scrolling applied
    glm::vec2 size{0.0f};            // border box
    glm::vec2 content_size{0.0f};    // extent of the children (scroll range), at least the visible size
    glm::vec2 visible_size{0.0f};    // padding box: the part of a scrolled node its children show in
    Rect clip = Rect::everything();  // what of this node may be seen (ancestors' clipping)
    glm::vec4 border{0.0f};          // widths left, top, right, bottom
    glm::vec4 padding{0.0f};         // left, top, right, bottom
    glm::vec2 scroll{0.0f};          // applied offset in UI pixels, after clamping
    bool displayed = false;          // false under a display-none node or when detached
    // In a clipping container and wholly outside what it shows, with all of
    // its subtree: not drawn, not picked. The node itself keeps an up-to-date
    // box; its descendants keep the boxes of when they were last seen.
    bool culled = false;
};

// How the pointer treats a node.
struct PickFlags {
    bool interactive = false;     // carries an interaction state
    bool ignore_pointer = false;  // neither takes the pointer nor hides what lies beneath
    bool modal = false;           // blocks everything beneath it
};

class UiTree {
public:
    UiTree() = default;

    NodeId create();
    // Removes the node; its children become detached roots until re-parented.
    void destroy(NodeId id);
    bool valid(NodeId id) const { return id < nodes_.size() && nodes_[id].alive; }

    void set_style(NodeId id, const Node& style);
    Node style(NodeId id) const;
    void set_children(NodeId id, std::span<const NodeId> children);
    std::span<const NodeId> children(NodeId id) const {
        return {child_pool_.data() + nodes_[id].first_child, nodes_[id].child_count};
    }
    NodeId parent(NodeId id) const { return cold_[id].parent; }
    void set_measure(NodeId id, std::shared_ptr<Measure> measure);
    // The node's content changed (new text, another image size): its
    // measure's natural size is read again.
    void mark_dirty(NodeId id);
    void set_scroll(NodeId id, glm::vec2 offset_ui);
    void set_global_z(NodeId id, std::optional<int> z);
    std::optional<int> global_z(NodeId id) const { return cold_[id].global_z; }
    void set_pick_flags(NodeId id, PickFlags flags) { cold_[id].pick = flags; }
    PickFlags pick_flags(NodeId id) const { return cold_[id].pick; }

    void set_scale(float scale);
    float scale() const { return scale_; }
    void set_viewport(glm::vec2 size_px);
    glm::vec2 viewport() const { return viewport_; }

    // Lays out whatever changed since the last call and places what that
    // moved; with no change it does nothing.
    void compute();
    const NodeLayout& layout(NodeId id) const { return outs_[id]; }
    // Nodes whose layout result was written by the last compute(), parents
    // before children: everything else kept its result.
    const std::vector<NodeId>& placed() const { return placed_; }

    // Displayed nodes that are not culled, from the bottom of the stack to the top.
    const std::vector<NodeId>& draw_order() const { return draw_order_; }
    // Times the stacking was built again: for tests.
    std::size_t restack_count() const { return restacks_; }

    // Nodes laid out (not served from a cache) by the last compute(): for tests.
    std::size_t relayout_count() const { return relayouts_; }
    // Distinct styles held, the default one left out: for tests.
    std::size_t style_count() const { return style_index_size_; }

private:
    struct Input {
        float kw, kh;  // known border-box size, NaN when open
        float aw, ah;  // space available to the border box
        float pw, ph;  // parent's content box, for percentages
        std::int8_t content_axis = -1;  // 0 or 1: size that axis from the content alone
        // Bit 0: kw is a definite width, bit 1: kh a definite height (not
        // one found from the content).
        std::uint8_t definite = 0;
    };
    struct CacheEntry {
        Input in;
        glm::vec2 out;
    };
    // A node's data is split by when layout reads it, so that a pass over a
    // large tree streams only what it uses: `Entry` is what every pass
    // touches (four nodes a cache line), `Box` the results of the full
    // layout, `Laid` its input, `SizeCache` what measuring reads, `Cold` what
    // only some nodes or changes need.
    // Styles are shared: nodes with equal styles hold one copy.
    struct Entry {
        std::uint32_t style = 0;  // in styles_
        std::uint32_t first_child = 0;  // children in child_pool_
        std::uint32_t child_count = 0;
        bool alive : 1 = false;
        bool dirty : 1 = true;
        bool laid_out : 1 = false;  // Laid holds the input of the last full layout
        bool needs_place : 1 = true;  // laid out anew or scrolled since it was last placed
        bool needs_place_below : 1 = false;  // a descendant needs placing
        bool overflows : 1 = false;  // some descendant's box reaches outside this node's box
        bool shown_children : 1 = false;  // some child is not display-none
        bool has_global_z : 1 = false;
        // NodeLayout::displayed and culled, kept here for the passes that read only them
        bool displayed : 1 = false;
        bool culled : 1 = false;
        bool has_measure : 1 = false;  // Cold::measure is set
        bool scroll_requested : 1 = false;  // Cold::scroll_request is other than +0, +0
        bool queued : 1 = false;  // in moved_
        bool root : 1 = false;    // Cold::root_pos is set
        std::uint8_t laid_definite : 2 = 0;  // Input::definite of the last full layout
        std::uint8_t cache_count = 0;
        std::uint8_t cache_next = 0;
        // The sizing cache restarts at its first slot: lookups read slots
        // 0..cache_count-1, so a ring position left behind would hand out
        // sizes measured before the change.
        void forget_layout() {
            dirty = true;
            cache_count = 0;
            cache_next = 0;
            laid_out = false;
        }
    };
    static_assert(sizeof(Entry) == 16, "four nodes a cache line");
    // Results relative to the parent's border box.
    struct alignas(32) Box {
        glm::vec2 rel_pos{0.0f};
        glm::vec2 size{0.0f};
        glm::vec2 content{0.0f};
        glm::vec2 visible{0.0f};
    };
    // A full layout is always asked with the space available equal to the
    // known size and no content axis, so those are not kept.
    struct Laid {
        float kw = 0.0f, kh = 0.0f;
        float pw = 0.0f, ph = 0.0f;
    };
    struct SizeCache {
        CacheEntry slot[4];
    };
    static constexpr std::uint32_t kNoCache = std::numeric_limits<std::uint32_t>::max();
    struct Cold {
        glm::vec2 scroll_request{0.0f};
        std::shared_ptr<Measure> measure;
        std::optional<int> global_z;
        std::uint64_t seq = 0;
        NodeId parent = kNoNode;
        std::uint32_t child_capacity = 0;  // slots of child_pool_ the node's list may fill
        NodeId root_pos = kNoNode;  // in roots_, for a root
        PickFlags pick;
    };
    // Where a node stands against its parent, kept apart from the shared
    // styles: a node that only moves changes no style.
    struct Offsets {
        Val left, right, top, bottom;
        friend bool operator==(const Offsets&, const Offsets&) = default;
    };
    struct StyleSlot {
        Node node;  // its offsets are always auto
        std::uint32_t refs = 0;
        bool percent = false;  // some length of its own resolves against the parent's box
        bool edges = false;    // padding or border other than 0 (the default style has none)
        bool lengths = false;  // a size, limit, padding or border of its own (the default style has none)
        std::uint64_t hash = 0;
    };
    struct Item {
        NodeId id;
        float base, hyp, target;
        float min_main, max_main;
        bool auto_min;  // min_main still to be found from the content
        float main_def, cross_def;
        float min_cross, max_cross, pb_main, pb_cross;
        float m_main0, m_main1, m_cross0, m_cross1;
        float cross;
        bool frozen;
        bool stretch;
    };
    struct Line {
        std::size_t begin, end;
        float cross = 0.0f;
    };
    // Working lists of one layout_flex call, one set per nesting depth and
    // kept between calls: laying out allocates nothing once they have grown.
    struct Scratch {
        std::vector<Item> items;
        std::vector<NodeId> absolutes;
        std::vector<Line> lines;
    };

    const Node& style_of(NodeId id) const { return styles_[nodes_[id].style].node; }
    // A slot holding the style with hash `h`, or kNoStyle.
    std::uint32_t find_style(const Node& style, std::uint64_t h) const;
    // A slot holding `style`, with one more reference. `spare` (0 for none)
    // is a slot only the caller holds and gives up: a style not found is
    // written there, and then the caller keeps it.
    std::uint32_t intern_style(const Node& style, std::uint32_t spare = 0);
    void release_style(std::uint32_t sid);
    void index_insert(std::uint64_t h, std::uint32_t sid);
    void index_erase(std::uint64_t h, std::uint32_t sid);
    // The node and its ancestors are laid out again by the next compute().
    void forget_up(NodeId id);
    void refresh_shown_children(NodeId id);
    void assign_children(NodeId id, std::span<const NodeId> children);
    void compact_children();
    void add_root(NodeId id);
    std::uint32_t size_cache_for(NodeId id);
    void remove_root(NodeId id);

    glm::vec2 compute_node(NodeId id, const Input& in, bool perform);
    glm::vec2 layout_flex(NodeId id, const Input& in, float w, float h, bool perform);
    // Where an absolute child goes on an axis without offsets: placed in `box`
    // as the parent's alignment would place it as its only item; `align` is
    // the share of the free space before it (0 start, 0.5 centre, 1 end).
    struct StaticArea {
        glm::vec2 origin{0.0f};
        glm::vec2 size{0.0f};
        glm::vec2 align{0.0f};
    };
    void layout_absolute(NodeId child, glm::vec2 origin, glm::vec2 box, const StaticArea& static_area,
                         std::uint8_t box_definite);
    // What a container's last full layout gave its absolutely placed
    // children, and what its other children reached, so that one of them can
    // be laid out and placed again without the rest.
    struct AbsoluteArea {
        glm::vec2 origin{0.0f};  // of the padding box in the border box
        glm::vec2 box{0.0f};     // padding box
        glm::vec2 end_padding{0.0f};
        glm::vec2 static_origin{0.0f};
        glm::vec2 static_size{0.0f};
        glm::vec2 flow_extent{0.0f};  // of the children in the flow
        float main_share = 0.0f;
        bool row = true;
        bool flow_overflows = false;
    };
    StaticArea static_area_of(NodeId parent, NodeId child) const;
    // Content size and overflow from the children in the flow, as last laid
    // out, and the absolutely placed ones as they stand.
    void finish_extent(NodeId id, std::span<const NodeId> absolutes);
    void place_alone(NodeId id);
    void refresh_extent(NodeId id);
    // The node and its ancestors are visited by the next placement.
    void mark_place_below(NodeId id);
    float res(Val v, float basis) const;
    float res0(Val v, float basis) const;
    void place(NodeId id, glm::vec2 parent_pos, const Rect& clip);
    // Returns the scroll offset applied.
    glm::vec2 write_out(NodeId id, glm::vec2 position, const Rect& clip);
    void cull(NodeId id, glm::vec2 position, const Rect& clip);
    void set_culled_below(NodeId id, bool culled);
    void hide(NodeId id);
    void stack(NodeId id, std::vector<std::pair<int, NodeId>>& contexts);
    void restack();
    void detach(NodeId child);

    std::vector<Entry> nodes_;
    std::vector<Box> boxes_;
    std::vector<Laid> laid_;
    // Sizing slots only for the nodes that are measured: a container gets
    // its own with its children, any other node when it is first measured.
    std::vector<SizeCache> size_caches_;
    std::vector<std::uint32_t> cache_of_;  // each node's slots in size_caches_, or kNoCache
    std::vector<std::uint32_t> free_caches_;
    std::vector<NodeLayout> outs_;
    std::vector<Cold> cold_;
    // Measure::natural_size() of each node's measure, taken when it is set.
    std::vector<glm::vec2> natural_;
    std::vector<Offsets> offsets_;
    std::vector<AbsoluteArea> areas_;
    // Absolutely placed nodes changed under parents that may keep their
    // layout, and the parents whose extent they changed.
    std::vector<NodeId> moved_;
    std::vector<NodeId> refresh_;
    std::vector<NodeId> lone_;
    std::vector<NodeId> child_pool_;
    std::size_t child_garbage_ = 0;  // slots of child_pool_ no node uses
    std::vector<StyleSlot> styles_ = std::vector<StyleSlot>(1);  // slot 0: the default style, never freed
    std::vector<std::uint32_t> free_styles_;
    // Slots by hash, slot 0 left out: open addressing with linear probing in
    // a power-of-two table at most half full. A moving node gets a new
    // style every frame, and a node-based map cost an allocation and a few
    // cache misses per change.
    static constexpr std::uint32_t kNoStyle = std::numeric_limits<std::uint32_t>::max();
    struct IndexSlot {
        std::uint32_t tag = 0;  // from the style's hash; picks the home position
        std::uint32_t sid = kNoStyle;
    };
    std::vector<IndexSlot> style_index_;
    std::size_t style_index_size_ = 0;
    std::deque<Scratch> scratch_;
    std::size_t depth_ = 0;
    std::vector<NodeId> free_;
    std::uint64_t next_seq_ = 0;
    float scale_ = 1.0f;
    glm::vec2 viewport_{0.0f};
    std::vector<NodeId> roots_;        // in spawn order once compute() has sorted them
    std::vector<NodeId> stack_order_;  // every displayed node, bottom to top
    std::vector<NodeId> draw_order_;   // stack_order_ without culled nodes
    std::vector<NodeId> placed_;
    std::size_t relayouts_ = 0;
    std::size_t restacks_ = 0;
    // What the next compute() has to do.
    bool layout_dirty_ = true;  // a node's content, style or hierarchy, the scale or the viewport
    bool place_dirty_ = true;   // a scroll offset
    bool stack_dirty_ = true;   // hierarchy, display or global z
    bool roots_dirty_ = true;   // a node became or stopped being a root
    bool cull_dirty_ = true;    // a node was culled or shown again
};

}  // namespace engine::ui
