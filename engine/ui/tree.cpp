#include "engine/ui/tree.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

namespace engine::ui {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

bool same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

bool same_input(const auto& a, const auto& b) {
    return same(a.kw, b.kw) && same(a.kh, b.kh) && same(a.aw, b.aw) && same(a.ah, b.ah) && same(a.pw, b.pw) &&
           same(a.ph, b.ph) && a.content_axis == b.content_axis;
}

float or0(float v) { return std::isnan(v) ? 0.0f : v; }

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

// Clamps a border-box length to min/max; the border box never gets smaller
// than its padding and border.
float clamp_len(float v, float lo, float hi, float pb) {
    if (std::isnan(v)) return v;
    if (!std::isnan(hi)) v = std::min(v, hi);
    if (!std::isnan(lo)) v = std::max(v, lo);
    return std::max(v, pb);
}

}  // namespace

Rect Rect::intersect(const Rect& o) const { return {glm::max(min, o.min), glm::min(max, o.max)}; }

NodeId UiTree::create() {
    NodeId id;
    if (!free_.empty()) {
        id = free_.back();
        free_.pop_back();
        nodes_[id] = Entry{};
    } else {
        id = static_cast<NodeId>(nodes_.size());
        nodes_.emplace_back();
    }
    nodes_[id].alive = true;
    nodes_[id].seq = next_seq_++;
    return id;
}

void UiTree::detach(NodeId child) {
    NodeId p = nodes_[child].parent;
    if (p == kNoNode) return;
    auto& siblings = nodes_[p].children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), child), siblings.end());
    nodes_[child].parent = kNoNode;
    mark_dirty(p);
}

void UiTree::destroy(NodeId id) {
    if (!valid(id)) return;
    detach(id);
    for (NodeId c : nodes_[id].children) {
        nodes_[c].parent = kNoNode;
        mark_dirty(c);
    }
    nodes_[id] = Entry{};
    free_.push_back(id);
}

void UiTree::set_style(NodeId id, const Node& style) {
    if (nodes_[id].style == style) return;
    nodes_[id].style = style;
    mark_dirty(id);
}

void UiTree::set_children(NodeId id, std::span<const NodeId> children) {
    auto& e = nodes_[id];
    if (std::equal(e.children.begin(), e.children.end(), children.begin(), children.end())) return;
    for (NodeId c : e.children) nodes_[c].parent = kNoNode;
    std::vector<NodeId> list(children.begin(), children.end());
    for (NodeId c : list) {
        if (nodes_[c].parent != kNoNode && nodes_[c].parent != id) detach(c);
        nodes_[c].parent = id;
        mark_dirty(c);
    }
    nodes_[id].children = std::move(list);
    mark_dirty(id);
}

void UiTree::set_measure(NodeId id, std::shared_ptr<Measure> measure) {
    nodes_[id].measure = std::move(measure);
    mark_dirty(id);
}

void UiTree::mark_dirty(NodeId id) {
    // Walk to the root every time: a hidden subtree may keep stale flags.
    while (id != kNoNode) {
        auto& e = nodes_[id];
        e.forget_layout();
        id = e.parent;
    }
}

void UiTree::set_scroll(NodeId id, glm::vec2 offset_ui) { nodes_[id].scroll_request = offset_ui; }

void UiTree::set_global_z(NodeId id, std::optional<int> z) { nodes_[id].global_z = z; }

void UiTree::set_scale(float scale) {
    if (!(scale > 0.0f) || scale == scale_) return;
    scale_ = scale;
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

struct UiTree::Item {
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

glm::vec2 UiTree::compute_node(NodeId id, const Input& in, bool perform) {
    Entry& e = nodes_[id];
    if (perform) {
        if (e.laid_out && !e.dirty && same_input(e.laid_out_in, in)) return e.size;
    } else {
        for (int i = 0; i < e.cache_count; ++i)
            if (same_input(e.cache[i].in, in)) return e.cache[i].out;
    }
    const Node& s = e.style;
    if (perform) {
        ++relayouts_;
        e.border = {res0(s.border.left, in.pw), res0(s.border.top, in.pw), res0(s.border.right, in.pw),
                    res0(s.border.bottom, in.pw)};
        e.padding = {res0(s.padding.left, in.pw), res0(s.padding.top, in.pw), res0(s.padding.right, in.pw),
                     res0(s.padding.bottom, in.pw)};
        e.border_tl = {e.border.x, e.border.y};
    }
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
    bool has_children = false;
    for (NodeId c : e.children)
        if (nodes_[c].style.display != Display::None) {
            has_children = true;
            break;
        }

    if (e.measure && !has_children) {
        glm::vec2 c{0.0f};
        if (std::isnan(w) || std::isnan(h)) {
            float known = std::isnan(w) ? kNaN : std::max(0.0f, w - pbw);
            float avail = std::isnan(w) ? std::max(0.0f, in.aw - pbw) : known;
            c = e.measure->measure(known, avail);
            if (std::isnan(w)) {
                w = clamp_len(c.x + pbw, minw, maxw, pbw);
                // A clamped width changes where text wraps.
                if (std::isnan(h) && w - pbw != c.x) c = e.measure->measure(w - pbw, w - pbw);
            }
            if (std::isnan(h)) h = clamp_len(c.y + pbh, minh, maxh, pbh);
        }
        out = {w, h};
        if (perform) {
            e.size = out;
            e.content = out;
            e.visible = out;
        }
    } else {
        out = layout_flex(id, in, w, h, perform);
    }

    Entry& e2 = nodes_[id];  // layout_flex never reallocates, but keep the reference fresh
    if (perform) {
        e2.laid_out = true;
        e2.laid_out_in = in;
        e2.dirty = false;
    } else {
        e2.cache[e2.cache_next] = {in, out};
        e2.cache_next = (e2.cache_next + 1) % 4;
        e2.cache_count = std::min(e2.cache_count + 1, 4);
    }
    return out;
}

glm::vec2 UiTree::layout_flex(NodeId id, const Input& in, float w, float h, bool perform) {
    const Node s = nodes_[id].style;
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
    const float gap = res0(row ? s.column_gap : s.row_gap, inner_main);

    // Sizes a child along both axes, given what is known of its main and cross sizes.
    auto measure_child = [&](NodeId c, float km, float kc, float am, float ac, bool content_main = false) {
        Input ci{row ? km : kc,
                 row ? kc : km,
                 row ? am : ac,
                 row ? ac : am,
                 inner_w,
                 inner_h,
                 content_main ? (row ? 0 : 1) : -1};
        glm::vec2 r = compute_node(c, ci, false);
        return std::pair{mainv(r.x, r.y), crossv(r.x, r.y)};
    };

    std::vector<Item> items;
    std::vector<NodeId> absolutes;
    for (NodeId c : nodes_[id].children) {
        const Node& cs = nodes_[c].style;
        if (cs.display == Display::None) continue;
        if (cs.position_type == PositionType::Absolute) {
            absolutes.push_back(c);
            continue;
        }
        Item it{};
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
        items.push_back(it);
    }

    // Break the items into lines: one unless the node wraps and its main
    // size (or the space it may take) runs out.
    const bool wrap = s.flex_wrap == FlexWrap::Wrap;
    const float line_gap = wrap ? res0(row ? s.row_gap : s.column_gap, inner_cross) : 0.0f;
    struct Line {
        std::size_t begin, end;
        float cross = 0.0f;
    };
    std::vector<Line> lines;
    {
        const float limit = !wrap ? kInf : !std::isnan(inner_main) ? inner_main : mainv(avail_w, avail_h);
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
        const float pbm = mainv(pbw, pbh);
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
            const float factor = growing ? nodes_[it.id].style.flex_grow : nodes_[it.id].style.flex_shrink;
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
                const Node& cs = nodes_[it.id].style;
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
                const Node& cs = nodes_[it.id].style;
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
    if (lines.size() == 1) lines[0].cross = inner_cross;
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
            const Node& cs = nodes_[it.id].style;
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
            const float lo = res(cs.left, inner_w), ro = res(cs.right, inner_w);
            const float to = res(cs.top, inner_h), bo = res(cs.bottom, inner_h);
            pos.x += !std::isnan(lo) ? lo : (!std::isnan(ro) ? -ro : 0.0f);
            pos.y += !std::isnan(to) ? to : (!std::isnan(bo) ? -bo : 0.0f);
            const glm::vec2 size = row ? glm::vec2{it.target, it.cross} : glm::vec2{it.cross, it.target};
            compute_node(it.id, Input{size.x, size.y, size.x, size.y, inner_w, inner_h}, true);
            Entry& ce = nodes_[it.id];
            ce.rel_pos = pos;
            const glm::vec2 m_end = row ? glm::vec2{it.m_main1, it.m_cross1} : glm::vec2{it.m_cross1, it.m_main1};
            extent = glm::max(extent, pos + size + m_end);
        }
        line_start += l.cross + line_gap;
    }
    const glm::vec2 box{w - bl - br, h - bt - bb};
    const auto share = [](int i) { return i == 1 ? 0.5f : i == 2 ? 1.0f : 0.0f; };
    const float main_share = share(s.justify_content == JustifyContent::Center ? 1
                                   : s.justify_content == JustifyContent::End  ? 2
                                                                               : 0);
    const float cross_share = share(s.align_items == AlignItems::Center ? 1 : s.align_items == AlignItems::End ? 2 : 0);
    const StaticArea static_area{{bl + pl, bt + pt},
                                 {inner_w, inner_h},
                                 row ? glm::vec2{main_share, cross_share} : glm::vec2{cross_share, main_share}};
    for (NodeId c : absolutes) {
        layout_absolute(c, {bl, bt}, box, static_area);
        const Entry& ce = nodes_[c];
        extent = glm::max(extent, ce.rel_pos + ce.size);
    }
    Entry& e = nodes_[id];
    e.size = {w, h};
    e.visible = box;
    // Scrollable extent, measured from the padding box, with the end padding.
    e.content = glm::max(box, extent - glm::vec2{bl, bt} + glm::vec2{pr, pb});
    return {w, h};
}

void UiTree::layout_absolute(NodeId child, glm::vec2 origin, glm::vec2 box, const StaticArea& static_area) {
    const Node cs = nodes_[child].style;
    const float l = res(cs.left, box.x), r = res(cs.right, box.x);
    const float t = res(cs.top, box.y), b = res(cs.bottom, box.y);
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
    if (std::isnan(w) || std::isnan(h)) {
        const float aw = std::max(0.0f, box.x - or0(l) - or0(r) - ml - mr);
        const float ah = std::max(0.0f, box.y - or0(t) - or0(b) - mt - mb);
        const glm::vec2 sz = compute_node(child, Input{w, h, aw, ah, box.x, box.y}, false);
        w = sz.x;
        h = sz.y;
    }
    // Without offsets on an axis: the static position, as the only item would sit.
    const glm::vec2 static_pos =
        static_area.origin + (static_area.size - glm::vec2{w + ml + mr, h + mt + mb}) * static_area.align;
    float x = !std::isnan(l) ? origin.x + l + ml : !std::isnan(r) ? origin.x + box.x - r - w - mr : static_pos.x + ml;
    float y = !std::isnan(t) ? origin.y + t + mt : !std::isnan(b) ? origin.y + box.y - b - h - mb : static_pos.y + mt;
    compute_node(child, Input{w, h, w, h, box.x, box.y}, true);
    nodes_[child].rel_pos = {x, y};
}

void UiTree::compute() {
    relayouts_ = 0;
    std::vector<NodeId> roots;
    for (NodeId i = 0; i < nodes_.size(); ++i)
        if (nodes_[i].alive && nodes_[i].parent == kNoNode) roots.push_back(i);
    std::sort(roots.begin(), roots.end(), [&](NodeId a, NodeId b) { return nodes_[a].seq < nodes_[b].seq; });

    for (auto& e : nodes_) e.out.displayed = false;
    for (NodeId r : roots) {
        if (nodes_[r].style.display == Display::None) continue;
        // Roots sit in the viewport as in a padding box of their own.
        layout_absolute(r, {0.0f, 0.0f}, viewport_, StaticArea{{0.0f, 0.0f}, viewport_, {0.0f, 0.0f}});
        place(r, {0.0f, 0.0f}, Rect::everything());
    }

    // Stacking: each root and each node with a global z-index opens a context;
    // contexts are ordered by z, then by the order they were found in.
    std::vector<std::pair<int, NodeId>> contexts;
    for (NodeId r : roots)
        if (nodes_[r].out.displayed) contexts.emplace_back(nodes_[r].global_z.value_or(0), r);
    draw_order_.clear();
    std::vector<std::vector<NodeId>> per_context;
    for (std::size_t i = 0; i < contexts.size(); ++i) {
        std::size_t before = draw_order_.size();
        stack(contexts[i].second, contexts);
        per_context.emplace_back(draw_order_.begin() + static_cast<std::ptrdiff_t>(before), draw_order_.end());
        draw_order_.resize(before);
    }
    std::vector<std::size_t> idx(contexts.size());
    for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    std::stable_sort(idx.begin(), idx.end(),
                     [&](std::size_t a, std::size_t b) { return contexts[a].first < contexts[b].first; });
    draw_order_.clear();
    for (std::size_t i : idx) draw_order_.insert(draw_order_.end(), per_context[i].begin(), per_context[i].end());
}

void UiTree::stack(NodeId id, std::vector<std::pair<int, NodeId>>& contexts) {
    draw_order_.push_back(id);
    for (NodeId c : nodes_[id].children) {
        if (!nodes_[c].out.displayed) continue;
        if (nodes_[c].global_z) {
            contexts.emplace_back(*nodes_[c].global_z, c);
            continue;
        }
        stack(c, contexts);
    }
}

void UiTree::place(NodeId id, glm::vec2 parent_pos, const Rect& clip) {
    Entry& e = nodes_[id];
    NodeLayout& o = e.out;
    o.displayed = true;
    o.position = parent_pos + e.rel_pos;
    o.size = e.size;
    o.content_size = e.content;
    o.visible_size = e.visible;
    o.border = e.border;
    o.padding = e.padding;
    o.clip = clip;

    const Node& s = e.style;
    // Clamp the requested scroll offset to [0, content - visible] per scrolling axis.
    glm::vec2 scroll{0.0f};
    const glm::vec2 range = glm::max(glm::vec2{0.0f}, (e.content - e.visible) / scale_);
    if (s.overflow.x == OverflowAxis::Scroll) scroll.x = std::clamp(or0(e.scroll_request.x), 0.0f, range.x);
    if (s.overflow.y == OverflowAxis::Scroll) scroll.y = std::clamp(or0(e.scroll_request.y), 0.0f, range.y);
    o.scroll = scroll;

    Rect inner = clip;
    if (s.overflow.clips()) {
        Rect pad{o.position + e.border_tl, o.position + e.border_tl + e.visible};
        if (s.overflow.x != OverflowAxis::Visible) {
            inner.min.x = std::max(inner.min.x, pad.min.x);
            inner.max.x = std::min(inner.max.x, pad.max.x);
        }
        if (s.overflow.y != OverflowAxis::Visible) {
            inner.min.y = std::max(inner.min.y, pad.min.y);
            inner.max.y = std::min(inner.max.y, pad.max.y);
        }
    }
    const glm::vec2 child_origin = o.position - scroll * scale_;
    for (std::size_t i = 0; i < nodes_[id].children.size(); ++i) {
        NodeId c = nodes_[id].children[i];
        if (nodes_[c].style.display == Display::None) continue;
        place(c, child_origin, inner);
    }
}

}  // namespace engine::ui
