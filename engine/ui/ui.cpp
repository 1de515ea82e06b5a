/*
 * Each frame the entities' UI components are copied into the retained UiTree, the tree is laid
 * out, and its results are written back to the entities and turned into quads. ui_layout_system()
 * does the copying, mostly of what changed, and stores computed boxes and text layouts in
 * UiContext. ui_focus_system() and build_ui_draw_list() then only read that tree, walking its draw
 * order from opposite ends: the pointer from the top, drawing from the bottom. Node ids index
 * parallel arrays in UiContext, so creating and destroying a node must keep the tree, the entity
 * map and those arrays in step. World-space text shares the font and its atlas but bypasses the
 * tree.
 */
#include "engine/ui/ui.hpp"

#include <algorithm>
#include <array>
#include <tuple>
#include <cmath>
#include <functional>
#include <unordered_set>

#include <spdlog/spdlog.h>

#include "engine/app/app.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/platform/utf8.hpp"

namespace engine::ui {
namespace {

// An image node without an explicit size takes its picture's size.
class ImageMeasure final : public Measure {
public:
    explicit ImageMeasure(glm::vec2 size) : size_(size) {}
    glm::vec2 measure(float, float) override { return size_; }
    // Valid as a natural size because measure() ignores both widths: the tree can answer from its
    // stored copy at any width.
    glm::vec2 natural_size() override { return size_; }

private:
    glm::vec2 size_;
};

// An entity without InheritedVisibility counts as visible; only an explicit false hides it.
bool shown(const World& world, Entity e) {
    const InheritedVisibility* v = world.get<InheritedVisibility>(e);
    return v == nullptr || v->visible;
}

glm::vec4 srgba(const Color& c) { return c.to_srgba(); }

}  // namespace

// A missing, zero, negative, infinite or NaN scale falls back to 1, so the layout code can divide
// by the result without meeting zero.
float ui_scale(const World& world) {
    const UiScale* scale = world.get_resource<UiScale>();
    return scale != nullptr && scale->value > 0.0f && std::isfinite(scale->value) ? scale->value : 1.0f;
}

std::size_t UiContext::ShapeKeyHash::operator()(const ShapeKey& k) const noexcept {
    std::size_t h = std::hash<std::string_view>{}(k.text);
    h ^= std::hash<float>{}(k.px) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h ^ (k.wrap ? 0x5bd1e995u : 0u);
}

namespace {

// The storage is absent when the world holds none for T, which counts as 0 entities.
template <class T>
std::size_t count_of(const World& world) {
    const auto* s = world.storage_if<T>();
    return s != nullptr ? s->size() : 0;
}

// Entities that gained T since the running system's previous run.
template <class T>
std::vector<Entity> added(World& world) {
    std::vector<Entity> out;
    for (Entity e : world.query<Entity>(Added<T>{})) out.push_back(e);
    return out;
}

// Appends without clearing, so several component types can gather in one list. An entity may then
// appear more than once; callers either sort and drop duplicates or do work that is harmless to
// repeat.
template <class T, class... Fs>
void collect_changed(World& world, std::vector<Entity>& out, Fs... filters) {
    for (Entity e : world.query<Entity>(Changed<T>{}, filters...)) out.push_back(e);
}

// The components whose presence the tree mirrors, counted after each run:
// queries report what was added or changed but not what was removed, so a
// count below the last one plus the added ones means something went away,
// and that frame mirrors everything.
template <class... Ts>
struct Watched {
    static constexpr std::size_t size = sizeof...(Ts);
    static std::array<std::size_t, size> counts(const World& world) { return {count_of<Ts>(world)...}; }
    // With 10 entities last time, 2 added and 1 removed, the count is 11 rather than 12 and the
    // loss shows. Removing a component from one entity and adding it to another leaves 10, but 10
    // + 1 is expected, so that shows too.
    static std::array<std::size_t, size> added_counts(World& world) {
        return {world.query<Entity>(Added<Ts>{}).count()...};
    }
};
using MirroredComponents = Watched<Node, Parent, Children, GlobalZIndex, Interaction, IgnorePointer, ModalOverlay,
                                   ScrollPosition, Text, TextFont, TextLayout>;
// Adding a type to the list above requires growing the stored array as well, or the two would be
// compared out of step.
static_assert(MirroredComponents::size == std::tuple_size_v<decltype(UiContext::mirrored_counts)>);

// Copies presence as well as values: a missing component writes its neutral state (no global z,
// flag off, zero scroll), so the same call also undoes a removed component.
void mirror_node(World& world, UiContext& ctx, Entity e, NodeId id) {
    const GlobalZIndex* z = world.get<GlobalZIndex>(e);
    ctx.tree.set_global_z(id, z ? std::optional<int>(z->value) : std::nullopt);
    ctx.tree.set_pick_flags(id,
                            PickFlags{world.has<Interaction>(e), world.has<IgnorePointer>(e), world.has<ModalOverlay>(e)});
    const ScrollPosition* sp = world.get<ScrollPosition>(e);
    // Remembered per node so that write_back() looks up ScrollPosition only where there is one.
    ctx.scrolls[id] = sp != nullptr;
    ctx.tree.set_scroll(id, sp ? sp->offset : glm::vec2{0.0f});
}

// Children without a tree node are left out, so the nodes of new entities must exist before any
// list is mirrored. The buffer kids belongs to the caller and is only reused to save allocations.
void mirror_children(World& world, UiContext& ctx, Entity e, NodeId id, std::vector<NodeId>& kids) {
    kids.clear();
    for (Entity c : world.children_of(e)) {
        auto it = ctx.nodes.find(c);
        if (it != ctx.nodes.end()) kids.push_back(it->second);
    }
    ctx.tree.set_children(id, kids);
}

// The entity must have a Node, which is dereferenced unchecked. The id-indexed arrays grow only
// when the id lies past their end, since the tree may hand out an id that was freed earlier.
NodeId create_node(World& world, UiContext& ctx, Entity e) {
    const NodeId id = ctx.tree.create();
    ctx.nodes.emplace(e, id);
    if (ctx.entities.size() <= id) {
        ctx.entities.resize(id + 1, Entity::null());
        ctx.text_slots.resize(id + 1);
        ctx.scrolls.resize(id + 1, 0);
    }
    ctx.entities[id] = e;
    if (ctx.node_by_index.size() <= e.index) ctx.node_by_index.resize(e.index + 1, kNoNode);
    ctx.node_by_index[e.index] = id;
    ctx.tree.set_style(id, *world.get<Node>(e));
    return id;
}

// Shapes the text of a node again when its string, size or wrapping changed.
void mirror_text(World& world, UiContext& ctx, Entity e, float s) {
    const Ref<Text> text = world.get_ref<Text>(e);
    const TextFont* font = world.get<TextFont>(e);
    const TextLayout* style = world.get<TextLayout>(e);
    const NodeId id = ctx.node_of(e);
    UiContext::TextCache& tc = ctx.texts[e];
    UiContext::TextSlot& slot = ctx.text_slots[id];
    // The slot points into ctx.texts, so whoever erases that entry must reset the slot as well;
    // both erasing loops in ui_layout_system() do.
    slot.cache = &tc;
    slot.justify = style ? style->justify : JustifyText::Left;
    tc.seen = ctx.frame;
    // Shaping happens at laid-out pixels: a font size of 16 at scale 1.5 is shaped at 24, and a
    // new scale therefore fails the px comparison below.
    const float px = (font ? font->font_size : TextFont{}.font_size) * s;
    const bool wrap = style ? style->wrap : true;
    // A Text marked as changed but holding the same string keeps its shaping; the strings are
    // compared only when the change mark is set.
    if (tc.shaped && tc.px == px && tc.wrap == wrap && (!text.is_changed() || tc.shaped->source() == text->text))
        return;
    tc.px = px;
    tc.wrap = wrap;
    auto found = ctx.shapes.find(UiContext::ShapeKey{text->text, px, wrap});
    if (found == ctx.shapes.end()) {
        // The node's old shaping goes first, so a changed long text is not
        // held twice while its successor is shaped.
        tc.shaped.reset();
        tc.layout = {};
        auto shaped = std::make_shared<ShapedText>(ctx.font, text->text, px);
        shaped->set_wrap(wrap);
        ++ctx.shaped_last_frame;
        // The key is built from the string the shaping itself holds, not from the component's,
        // which may change or go away while the entry lives.
        found = ctx.shapes.emplace(UiContext::ShapeKey{shaped->source(), px, wrap}, UiContext::SharedShape{shaped}).first;
    }
    // Marks the entry as used this frame, which keeps it in the table; nodes with equal string,
    // size and wrapping share one shaping.
    found->second.used = ctx.frame;
    tc.shaped = found->second.shaped;
    // Invalidates the glyph layout, so write_back() lays the text out again even if the box keeps
    // its width.
    slot.laid_width = -1.0f;
    ctx.tree.set_measure(id, tc.shaped);
}

// Writes what layout made of one node back to its entity.
void write_back(World& world, UiContext& ctx, Entity e, NodeId id, float s) {
    const NodeLayout& l = ctx.tree.layout(id);
    ComputedNode cn{l.position, l.size, l.content_size, l.visible_size, 1.0f / s, l.clip};
    world.set_if_neq(e, cn);
    // The tree's scroll offset is the clamped one: a request of 500 where the content allows 300
    // puts 300 back into the component. Writing only differences avoids marking it changed every
    // frame.
    if (ctx.scrolls[id])
        if (auto sp = world.get_mut<ScrollPosition>(e)) sp.set_if_neq(ScrollPosition{l.scroll});
    // The text itself is reached only when it is to be laid out again.
    UiContext::TextSlot& slot = ctx.text_slots[id];
    // Text under an undisplayed node is not laid out; its slot stays out of date and is caught up
    // once the node is shown and written back.
    if (slot.cache == nullptr || !l.displayed) return;
    // The content width, from the border box: 200 wide with 10 of padding and 1 of border on each
    // side leaves 178.
    const float width = l.size.x - l.padding.x - l.padding.z - l.border.x - l.border.z;
    if ((slot.laid_width != width || slot.laid_justify != slot.justify) && slot.cache->shaped) {
        UiContext::TextCache& tc = *slot.cache;
        // Without wrapping the lines never break, yet the real width is still passed on for
        // justification.
        const float wrap_at = tc.wrap ? width : std::numeric_limits<float>::infinity();
        tc.layout = tc.shaped->layout(wrap_at, slot.justify, width);
        slot.laid_width = width;
        slot.laid_justify = slot.justify;
    }
}

}  // namespace

std::size_t UiContext::text_bytes() const {
    std::unordered_set<const ShapedText*> counted;
    std::size_t bytes = 0;
    // Nodes and the table can hold the same shaping, so each is counted once by its address. Glyph
    // layouts belong to one node each and are added every time.
    const auto shaping = [&](const std::shared_ptr<ShapedText>& s) {
        if (s && counted.insert(s.get()).second) bytes += s->bytes();
    };
    for (const auto& [e, tc] : texts) {
        shaping(tc.shaped);
        bytes += tc.layout.bytes();
    }
    for (const auto& [key, shared] : shapes) shaping(shared.shaped);
    for (const auto& [e, wt] : world_texts) bytes += wt.text.capacity() + wt.layout.bytes();
    return bytes;
}

void ui_layout_system(World& world) {
    if (!world.contains_resource<UiContext>()) return;
    UiContext& ctx = world.resource_mut<UiContext>();
    UiTree& tree = ctx.tree;
    // Read before set_scale() overwrites it; the comparison decides whether everything is mirrored
    // again.
    const float old_scale = tree.scale();
    tree.set_scale(ui_scale(world));
    const float s = tree.scale();
    if (const Window* win = world.get_resource<Window>()) tree.set_viewport(win->logical_size());
    ctx.shaped_last_frame = 0;
    ++ctx.frame;

    // A frame in which only values changed mirrors just those; one in which
    // a mirrored component went away, or the scale changed, mirrors all.
    const auto counts = MirroredComponents::counts(world);
    const auto added_counts = MirroredComponents::added_counts(world);
    // The first run has no earlier counts to compare with, so it mirrors everything too.
    bool full = !ctx.mirrored || old_scale != s;
    for (std::size_t i = 0; i < counts.size() && !full; ++i)
        full = counts[i] != ctx.mirrored_counts[i] + added_counts[i];
    ctx.mirrored = true;
    ctx.mirrored_counts = counts;

    std::vector<NodeId> kids;
    std::vector<std::pair<Entity, NodeId>> live;
    std::vector<Entity> touched_texts;
    if (full) {
        // Nodes that are gone or are no longer nodes.
        for (auto it = ctx.nodes.begin(); it != ctx.nodes.end();) {
            if (!world.alive(it->first) || !world.has<Node>(it->first)) {
                tree.destroy(it->second);
                ctx.entities[it->second] = Entity::null();
                // The slot is cleared before ctx.texts loses the entry it points to.
                ctx.text_slots[it->second] = {};
                ctx.scrolls[it->second] = 0;
                ctx.texts.erase(it->first);
                ctx.image_sizes.erase(it->first);
                it = ctx.nodes.erase(it);
            } else {
                ++it;
            }
        }
        // New nodes in spawn order, so roots stack in spawn order.
        live.reserve(ctx.nodes.size());
        for (auto [e, node] : world.query<Entity, Ref<Node>>()) {
            auto it = ctx.nodes.find(e);
            NodeId id;
            if (it == ctx.nodes.end()) {
                id = create_node(world, ctx, e);
            } else {
                id = it->second;
                if (node.is_changed()) tree.set_style(id, *node);
            }
            // The nodes are collected first and their child lists set in a second loop, because a
            // child may get its tree node after its parent.
            live.emplace_back(e, id);
        }
        for (auto [e, id] : live) {
            mirror_children(world, ctx, e, id, kids);
            mirror_node(world, ctx, e, id);
        }
        for (Entity e : world.query<Entity>(With<Node, Text>{})) mirror_text(world, ctx, e, s);
        for (auto it = ctx.texts.begin(); it != ctx.texts.end();) {
            // mirror_text() has just stamped every node that has Text, so an older stamp means the
            // text was removed from a living node. Entries of dead nodes were erased above, which
            // is why at() finds the node.
            if (it->second.seen != ctx.frame) {
                const NodeId id = ctx.nodes.at(it->first);
                ctx.text_slots[id] = {};
                tree.set_measure(id, nullptr);
                it = ctx.texts.erase(it);
            } else {
                ++it;
            }
        }
    } else {
        std::vector<Entity> fresh;
        for (Entity e : world.query<Entity>(Added<Node>{})) {
            if (ctx.nodes.contains(e)) continue;
            create_node(world, ctx, e);
            fresh.push_back(e);
        }
        // Runs after the loop that creates nodes, since every entity reported here needs its tree
        // node to exist.
        for (auto [e, node] : world.query<Entity, const Node&>(Changed<Node>{})) tree.set_style(ctx.node_of(e), node);
        // Child lists: of nodes whose children changed, and of the parents of
        // nodes that moved or are new.
        std::vector<Entity> lists;
        collect_changed<Children>(world, lists, With<Node>{});
        std::vector<Entity> moved;
        collect_changed<Parent>(world, moved, With<Node>{});
        moved.insert(moved.end(), fresh.begin(), fresh.end());
        // Entities that have no tree node are dropped by the lookup below. The new nodes
        // themselves are listed as well, since they may arrive with children already attached.
        for (Entity e : moved) lists.push_back(world.parent_of(e));
        lists.insert(lists.end(), fresh.begin(), fresh.end());
        std::sort(lists.begin(), lists.end());
        lists.erase(std::unique(lists.begin(), lists.end()), lists.end());
        for (Entity e : lists) {
            auto it = ctx.nodes.find(e);
            if (it != ctx.nodes.end()) mirror_children(world, ctx, e, it->second, kids);
        }
        std::vector<Entity> flagged = fresh;
        collect_changed<GlobalZIndex>(world, flagged, With<Node>{});
        collect_changed<ScrollPosition>(world, flagged, With<Node>{});
        // Only the presence of these three matters to the tree, so additions are enough here; a
        // removal is caught by the counts and mirrors everything.
        for (Entity e : added<Interaction>(world)) flagged.push_back(e);
        for (Entity e : added<IgnorePointer>(world)) flagged.push_back(e);
        for (Entity e : added<ModalOverlay>(world)) flagged.push_back(e);
        for (Entity e : flagged) {
            auto it = ctx.nodes.find(e);
            if (it != ctx.nodes.end()) mirror_node(world, ctx, e, it->second);
        }
        collect_changed<Text>(world, touched_texts, With<Node>{});
        collect_changed<TextFont>(world, touched_texts, With<Node, Text>{});
        collect_changed<TextLayout>(world, touched_texts, With<Node, Text>{});
        for (Entity e : fresh)
            if (world.has<Text>(e)) touched_texts.push_back(e);
        std::sort(touched_texts.begin(), touched_texts.end());
        touched_texts.erase(std::unique(touched_texts.begin(), touched_texts.end()), touched_texts.end());
        for (Entity e : touched_texts) mirror_text(world, ctx, e, s);
        // Every new node gets its ComputedNode, displayed or not.
        for (Entity e : fresh) live.emplace_back(e, ctx.nodes.at(e));
    }
    // The nodes keep their own; the table only bridges a frame.
    std::erase_if(ctx.shapes, [&](const auto& kv) { return kv.second.used + 1 < ctx.frame; });

    // Images size a node that gives no size of its own; a handle's image
    // may arrive in any frame.
    for (auto [e, image] : world.query<Entity, const ImageNode&>(With<Node>{}, Without<Text>{})) {
        const std::shared_ptr<Image>& shown = image.shown();
        // An image that has not arrived counts as 0 by 0, so its arrival shows up as a change of
        // size and sets the measure.
        const glm::uvec2 size = shown ? shown->size : glm::uvec2{0};
        auto it = ctx.image_sizes.find(e);
        if (it != ctx.image_sizes.end() && it->second == size) continue;
        ctx.image_sizes[e] = size;
        tree.set_measure(ctx.nodes.at(e), std::make_shared<ImageMeasure>(glm::vec2(size) * s));
    }
    for (auto it = ctx.image_sizes.begin(); it != ctx.image_sizes.end();) {
        // A node that gained Text only loses its entry here: its measure is already the text's and
        // must not be cleared. Without Text, the picture's measure has to go. Dropping the entry
        // also lets the picture's measure be set again if the text is later removed.
        if (!world.has<ImageNode>(it->first) || world.has<Text>(it->first)) {
            if (!world.has<Text>(it->first)) tree.set_measure(ctx.nodes.at(it->first), nullptr);
            it = ctx.image_sizes.erase(it);
        } else {
            ++it;
        }
    }

    // All styles, lists, scroll offsets and measures must be in the tree by now, and results may
    // be read only after this call.
    tree.compute();

    if (full) {
        for (auto [e, id] : live) write_back(world, ctx, e, id, s);
        return;
    }
    // Nodes the tree did not place kept their results, so their components are already right.
    for (NodeId id : tree.placed())
        if (const Entity e = ctx.entity_of(id); !e.is_null()) write_back(world, ctx, e, id, s);
    for (auto [e, id] : live) write_back(world, ctx, e, id, s);
    // A new string can leave the box exactly as it was, in which case the tree does not list the
    // node as placed, but its glyphs still have to be laid out. Writing a node twice is harmless,
    // since only differences are stored.
    for (Entity e : touched_texts) write_back(world, ctx, e, ctx.nodes.at(e), s);
}

void ui_focus_system(World& world) {
    if (!world.contains_resource<UiContext>()) return;
    UiContext& ctx = world.resource_mut<UiContext>();
    const UiTree& tree = ctx.tree;
    std::optional<glm::vec2> cursor;
    if (const Window* win = world.get_resource<Window>()) cursor = win->cursor_position;
    const ButtonInput<MouseButton>* mouse = world.get_resource<ButtonInput<MouseButton>>();
    const bool held = mouse && mouse->pressed(MouseButton::Left);
    const bool pressed_now = mouse && mouse->just_pressed(MouseButton::Left);

    // A point must lie in the node's own box and in its clip; the right and bottom edges count as
    // outside.
    auto inside = [&](NodeId id, glm::vec2 p) {
        const NodeLayout& l = tree.layout(id);
        return !l.culled && Rect{l.position, l.position + l.size}.contains(p) && l.clip.contains(p);
    };

    // The topmost interactive node under the pointer, from the top of the draw order.
    NodeId hit = kNoNode;
    if (cursor) {
        const auto& order = tree.draw_order();
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            const PickFlags f = tree.pick_flags(*it);
            // Hidden and pointer-ignoring nodes are skipped before the modal test, so a hidden
            // modal blocks nothing.
            if (f.ignore_pointer || !inside(*it, *cursor) || !shown(world, ctx.entity_of(*it))) continue;
            if (f.interactive) hit = *it;
            // A plain node that is neither interactive nor modal lets the search go on, so a label
            // over a button does not block it. A modal that is not interactive ends the search
            // with no hit.
            if (f.interactive || f.modal) break;
        }
    }
    std::vector<Entity> chain;
    // Interactive ancestors react together with the node that was hit, even where that node
    // reaches outside their boxes.
    for (NodeId id = hit; id != kNoNode; id = tree.parent(id)) {
        const PickFlags f = tree.pick_flags(id);
        if (f.interactive && !f.ignore_pointer) chain.push_back(ctx.entity_of(id));
    }

    // The pressed set is fixed at the moment of the press and lasts while the button is held, even
    // if the pointer leaves. A press and release within one frame still counts as pressed for that
    // frame, since pressed_now keeps the set from being cleared.
    if (!held && !pressed_now) ctx.pressed.clear();
    if (pressed_now) ctx.pressed = chain;
    std::erase_if(ctx.pressed, [&](Entity e) { return !world.alive(e); });

    // Only the nodes that were or become hovered or pressed, and those whose
    // state someone else wrote, can need another state.
    auto has = [](const std::vector<Entity>& v, Entity e) { return std::find(v.begin(), v.end(), e) != v.end(); };
    // Starts from the nodes set last time, so those left by the pointer return to None.
    std::vector<Entity> touched = std::move(ctx.interacting);
    touched.insert(touched.end(), chain.begin(), chain.end());
    touched.insert(touched.end(), ctx.pressed.begin(), ctx.pressed.end());
    collect_changed<Interaction>(world, touched);
    for (Entity e : touched) {
        auto state = world.get_mut<Interaction>(e);
        // Entities that died or lost their Interaction since are passed over.
        if (!state) continue;
        const Interaction want = has(ctx.pressed, e) ? Interaction::Pressed
                                 : has(chain, e)     ? Interaction::Hovered
                                                     : Interaction::None;
        state.set_if_neq(want);
    }
    ctx.interacting = chain;
    ctx.interacting.insert(ctx.interacting.end(), ctx.pressed.begin(), ctx.pressed.end());

    for (auto [e, rel] : world.query<Entity, Mut<RelativeCursorPosition>>()) {
        RelativeCursorPosition r;
        auto it = ctx.nodes.find(e);
        if (cursor && it != ctx.nodes.end()) {
            const NodeLayout& l = tree.layout(it->second);
            // An empty box would mean dividing by zero; such nodes, and all nodes when there is no
            // cursor, get the default value.
            if (l.displayed && l.size.x > 0.0f && l.size.y > 0.0f) {
                // Measured from the top left: a cursor at x 150 over a node at 100 that is 200
                // wide gives 0.25. Outside the box the value runs below 0 or above 1 while over
                // stays false.
                r.normalized = (*cursor - l.position) / l.size;
                r.over = shown(world, e) && inside(it->second, *cursor);
            }
        }
        rel.set_if_neq(r);
    }
}

UiDrawList build_ui_draw_list(World& world) {
    UiDrawList out;
    if (!world.contains_resource<UiContext>()) return out;
    UiContext& ctx = world.resource_mut<UiContext>();
    const UiTree& tree = ctx.tree;
    const float s = tree.scale();
    out.viewport = tree.viewport();
    // Within a node the quads go box, image, text shadow, text, each covering the earlier ones.
    for (NodeId id : tree.draw_order()) {
        const Entity e = ctx.entity_of(id);
        const NodeLayout& l = tree.layout(id);
        if (l.clip.intersect(Rect{l.position, l.position + l.size}).empty()) continue;
        // The entity may have died since the last layout, so the tree's order can still name it.
        if (e.is_null() || !world.alive(e) || !shown(world, e)) continue;
        const Rect box{l.position, l.position + l.size};
        const float radius = [&] {
            const BorderRadius* r = world.get<BorderRadius>(e);
            // Half the shorter side is the limit: on a box of 100 by 40 a radius of 30 becomes 20.
            return r ? std::clamp(r->px * s, 0.0f, std::min(l.size.x, l.size.y) / 2.0f) : 0.0f;
        }();

        const BackgroundColor* bg = world.get<BackgroundColor>(e);
        const BorderColor* bc = world.get<BorderColor>(e);
        const bool has_border =
            bc && bc->color.linear.a > 0.0f && (l.border.x > 0 || l.border.y > 0 || l.border.z > 0 || l.border.w > 0);
        // A border without a background still needs the quad; its fill is then fully transparent.
        if ((bg && bg->color.linear.a > 0.0f) || has_border) {
            UiQuad q;
            q.kind = UiQuad::Kind::Rect;
            q.rect = box;
            q.clip = l.clip;
            q.color = bg ? srgba(bg->color) : glm::vec4{0.0f};
            q.border_color = has_border ? srgba(bc->color) : glm::vec4{0.0f};
            q.border = has_border ? l.border : glm::vec4{0.0f};
            q.radius = radius;
            out.quads.push_back(std::move(q));
        }
        const glm::vec2 content_min = l.position + glm::vec2{l.border.x + l.padding.x, l.border.y + l.padding.y};
        const glm::vec2 content_max =
            l.position + l.size - glm::vec2{l.border.z + l.padding.z, l.border.w + l.padding.w};
        if (const ImageNode* img = world.get<ImageNode>(e); img && (img->shown() || img->is_placeholder())) {
            UiQuad q;
            q.kind = UiQuad::Kind::Image;
            q.rect = {content_min, content_max};
            q.clip = l.clip;
            q.color = srgba(img->color);
            // Flipping swaps the texture coordinates of the two edges and leaves the rectangle
            // alone.
            q.uv_min = {img->flip_x ? 1.0f : 0.0f, img->flip_y ? 1.0f : 0.0f};
            q.uv_max = {img->flip_x ? 0.0f : 1.0f, img->flip_y ? 0.0f : 1.0f};
            q.image = img->shown();
            out.quads.push_back(std::move(q));
        }
        const UiContext::TextCache* tc = id < ctx.text_slots.size() ? ctx.text_slots[id].cache : nullptr;
        if (tc != nullptr && ctx.font && !tc->layout.glyphs.empty()) {
            const TextLayoutInfo& tl = tc->layout;
            const TextColor* color = world.get<TextColor>(e);
            const glm::vec4 text_color = srgba(color ? color->color : Color::white());
            // Only glyphs that can show: a long text in a small box or far
            // off the screen costs what it shows.
            const Rect seen = out.viewport.x > 0.0f && out.viewport.y > 0.0f
                                  ? l.clip.intersect(Rect{{0.0f, 0.0f}, out.viewport})
                                  : l.clip;
            auto emit = [&](glm::vec2 offset, glm::vec4 c) {
                const glm::vec2 origin = content_min + offset;
                // The visible area is moved into the text's own coordinates by subtracting the
                // origin, the shadow's offset included.
                for_each_glyph_near(tl, seen.min - origin, seen.max - origin, [&](const PositionedGlyph& g) {
                    const AtlasGlyph& ag = ctx.font->atlas_glyph(g.glyph, tl.px);
                    // Glyphs without a bitmap, such as spaces, give no quad.
                    if (ag.size.x <= 0.0f) return;
                    // Whole pixels keep small text crisp.
                    const glm::vec2 pen = glm::floor(content_min + g.pen + offset + 0.5f);
                    UiQuad q;
                    q.kind = UiQuad::Kind::Glyph;
                    q.rect = {pen + ag.offset, pen + ag.offset + ag.size};
                    q.clip = l.clip;
                    q.color = c;
                    q.uv_min = ag.uv_min;
                    q.uv_max = ag.uv_max;
                    out.quads.push_back(std::move(q));
                });
            };
            // Emitted first so that the text itself lies over its shadow.
            if (const TextShadow* sh = world.get<TextShadow>(e)) emit(sh->offset * s, srgba(sh->color));
            emit({0.0f, 0.0f}, text_color);
        }
    }
    if (ctx.font) out.atlas = &ctx.font->atlas();
    return out;
}

// Glyphs are rasterised at this size and scaled to the text's world size.
constexpr float kWorldTextPx = 64.0f;

// Appends to quads without clearing them, and leaves atlas untouched when no glyph was added.
void build_world_text(World& world, std::vector<TextQuad3d>& quads, TextAtlasView& atlas) {
    if (!world.contains_resource<UiContext>()) return;
    UiContext& ctx = world.resource_mut<UiContext>();
    if (!ctx.font) return;
    bool any = false;
    for (auto [e, text, transform, vis] :
         world.query<Entity, const WorldText&, const GlobalTransform&, const InheritedVisibility*>()) {
        if (vis != nullptr && !vis->visible) continue;
        // Written as a negated comparison so that a NaN size is rejected too.
        if (text.text.empty() || !(text.font_size > 0.0f) || !std::isfinite(text.font_size)) continue;
        UiContext::WorldTextCache& cache = ctx.world_texts[e];
        // Font size is not compared: it only changes the factor k, so resizing a text does not
        // shape it again.
        if (cache.layout.glyphs.empty() || cache.text != text.text) {
            const ShapedText shaped(ctx.font, text.text, kWorldTextPx);
            // Two passes: the first finds the widest line without wrapping, the second centres
            // every line within that width.
            const float width = shaped.layout(INFINITY, JustifyText::Left, 0.0f).size.x;
            cache.text = text.text;
            cache.layout = shaped.layout(INFINITY, JustifyText::Center, width);
        }
        const TextLayoutInfo& tl = cache.layout;
        // World units per text pixel: a font size of 0.5 gives 0.5 / 64, about 0.0078.
        const float k = text.font_size / kWorldTextPx;
        const glm::vec2 half = tl.size * 0.5f;
        // Linear colour here, whereas the quads of the UI carry sRGB.
        const glm::vec4 color = text.color.linear;
        // Text pixels (y down from the box's top left) to local units (y up, centred).
        auto local = [&](glm::vec2 p) {
            return glm::vec3(transform.matrix * glm::vec4((p.x - half.x) * k, (half.y - p.y) * k, 0.0f, 1.0f));
        };
        for (const PositionedGlyph& g : tl.glyphs) {
            const AtlasGlyph& ag = ctx.font->atlas_glyph(g.glyph, kWorldTextPx);
            if (ag.size.x <= 0.0f) continue;
            const glm::vec2 lo = g.pen + ag.offset, hi = lo + ag.size;
            TextQuad3d q;
            // The corners run top left, top right, bottom right, bottom left as seen in the text's
            // own plane.
            q.corners[0] = local({lo.x, lo.y});
            q.corners[1] = local({hi.x, lo.y});
            q.corners[2] = local({hi.x, hi.y});
            q.corners[3] = local({lo.x, hi.y});
            q.uv_min = ag.uv_min;
            q.uv_max = ag.uv_max;
            q.color = color;
            quads.push_back(q);
            any = true;
        }
    }
    // Caches of entities that are gone or lost their WorldText are dropped after the query, on
    // every call that has a font.
    std::erase_if(ctx.world_texts,
                  [&](const auto& kv) { return !world.alive(kv.first) || !world.has<WorldText>(kv.first); });
    if (!any) return;
    // Taken after every glyph is rasterised: the atlas may have grown.
    const GlyphAtlas& a = ctx.font->atlas();
    atlas = TextAtlasView{&a, a.pixels.data(), a.width, a.height, a.revision};
}

void UiPlugin::build(App& app) const {
    app.init_resource<UiScale>();
    UiContext ctx;
    if (!font_path.empty()) {
        ctx.font = Font::load(font_path);
        // A failed load is no error: ctx.font stays null, and both drawing functions check for
        // that.
        if (!ctx.font)
            spdlog::warn("ui: font {} could not be loaded; text will not show", engine::path_text_lossy(font_path));
    }
    app.insert_resource(std::move(ctx));
    // Placed after the platform pump so that it sees this frame's cursor and buttons; the boxes it
    // tests are those of the last layout run.
    app.add_systems(PreUpdate, system("ui_focus_system", ui_focus_system).after("platform_pump_system"));
    app.add_systems(PostUpdate, system("ui_layout_system", ui_layout_system).before(TransformPropagate));
}

}  // namespace engine::ui
