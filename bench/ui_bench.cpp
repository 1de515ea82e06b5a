// UI layout of a tree of about 2,000 nodes (half of them texts) and of one
// ten times its size: from scratch, after one leaf or one text changes, and
// when nothing changed; and a scrolled list of 10,000 rows, idle and scrolled
// by one row.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/ecs/world.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/ui/ui.hpp"

using namespace engine;
using namespace engine::ui;

namespace {

constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Scene passes this on as UiScale; TreeScene gives it to the tree and also multiplies its font
// size by it.
constexpr float kScale = 1.3f;

const std::shared_ptr<Font>& font() {
    // Loaded on the first call and shared from then on. The scenes call it while they are being
    // built, before the timed loops, so reading the file is not measured.
    static std::shared_ptr<Font> f = Font::load(kFont);
    return f;
}

std::string item_text(int i) { return "Item " + std::to_string(i) + " of the list"; }

// The styles of the scene, shared by the ECS scene and the tree-only one:
// a full-screen column of windows, each a column of ten rows of nine items
// (texts and icons alternating). 20 windows give 2,021 nodes.
ui::Node root_style() {
    ui::Node full;
    full.width = Val::Percent(100);
    full.height = Val::Percent(100);
    full.flex_direction = FlexDirection::Column;
    return full;
}
ui::Node window_style(int w) {
    ui::Node window;
    window.flex_direction = FlexDirection::Column;
    window.padding = UiRect::all(Val::Px(4));
    window.row_gap = Val::Px(2);
    // Odd windows scroll and even ones don't, so both kinds of overflow are laid out in equal
    // numbers.
    window.overflow = w % 2 ? Overflow::scroll_y() : Overflow::visible();
    return window;
}
ui::Node row_style() {
    ui::Node row;
    row.column_gap = Val::Px(6);
    row.align_items = AlignItems::Center;
    return row;
}
ui::Node icon_style(float width = 20.0f) {
    ui::Node icon;
    icon.width = Val::Px(width);
    icon.height = Val::Px(20.0f);
    return icon;
}

struct Scene {
    World world;
    std::vector<Entity> texts;
    // Counted by spawn: 1 root, and per window 1 + 10 × (1 + 9) = 101 nodes, so 20 windows give
    // 2,021 and 200 give 20,201.
    std::size_t nodes = 0;

    explicit Scene(int windows = 20) {
        Window win;
        win.physical_size = {1920, 1080};
        world.insert_resource(win);
        world.insert_resource(UiScale{kScale});
        reset_context();
        Entity root = spawn(Entity::null(), root_style());
        for (int w = 0; w < windows; ++w) {
            Entity win_e = spawn(root, window_style(w), BackgroundColor{Color::srgb(0.2f, 0.2f, 0.2f)});
            for (int r = 0; r < 10; ++r) {
                Entity row_e = spawn(win_e, row_style());
                for (int c = 0; c < 9; ++c) {
                    // Columns 0, 2, 4, 6 and 8 are texts and the other four icons: 50 texts and 40
                    // icons per window. TreeScene repeats this pattern and the numbering of the
                    // labels, and the two must stay alike to be comparable.
                    if (c % 2 == 0) {
                        // The digits of the label are window, row and column, so no two texts are
                        // equal: window 3, row 4, column 6 reads "Item 346 of the list".
                        Entity te = spawn(row_e, ui::Node{}, Text{item_text(w * 100 + r * 10 + c)}, TextFont{14});
                        texts.push_back(te);
                    } else {
                        spawn(row_e, icon_style(), BackgroundColor{Color::white()}, Interaction::None);
                    }
                }
            }
        }
    }
    void reset_context() {
        // Replaces the whole context, and with it whatever layout state the old one held, while
        // the entities stay. The font has to be set again because the new context starts without
        // the one given before.
        UiContext ctx;
        ctx.font = font();
        world.insert_resource(std::move(ctx));
    }
    // Creates a node with its extra components, hangs it under the parent and counts it. A null
    // parent makes a root.
    template <class... Cs>
    Entity spawn(Entity parent, ui::Node n, Cs&&... cs) {
        Entity e = world.spawn(std::move(n), std::forward<Cs>(cs)...);
        if (!parent.is_null()) world.add_child(parent, e);
        ++nodes;
        return e;
    }
};

// The same scene straight in a UiTree, texts shaped beforehand: what layout
// alone costs.
struct TreeScene {
    UiTree tree;
    std::vector<NodeId> texts, icons;
    std::size_t nodes = 0;

    explicit TreeScene(int windows) {
        tree.set_scale(kScale);
        // The same size as the window in Scene, so both lay out against equal bounds.
        tree.set_viewport({1920.0f, 1080.0f});
        const NodeId root = add(root_style());
        std::vector<NodeId> win_ids;
        for (int w = 0; w < windows; ++w) {
            const NodeId win = add(window_style(w));
            std::vector<NodeId> rows;
            for (int r = 0; r < 10; ++r) {
                const NodeId row = add(row_style());
                std::vector<NodeId> items;
                for (int c = 0; c < 9; ++c) {
                    if (c % 2 == 0) {
                        const NodeId t = add(ui::Node{});
                        // The tree gets its text as a ready measure on a leaf with a default
                        // style; no Text component is involved.
                        tree.set_measure(t, shaped(item_text(w * 100 + r * 10 + c)));
                        texts.push_back(t);
                        items.push_back(t);
                    } else {
                        const NodeId i = add(icon_style());
                        icons.push_back(i);
                        items.push_back(i);
                    }
                }
                // Children are attached from the bottom up: a row's items, then a window's rows,
                // then the root's windows, each list complete before it is handed over.
                tree.set_children(row, items);
                rows.push_back(row);
            }
            tree.set_children(win, rows);
            win_ids.push_back(win);
        }
        tree.set_children(root, win_ids);
    }
    // Every node is made here, which keeps the count in step with the tree.
    NodeId add(const ui::Node& style) {
        const NodeId id = tree.create();
        tree.set_style(id, style);
        ++nodes;
        return id;
    }
    static std::shared_ptr<ShapedText> shaped(const std::string& text) {
        // 14 × 1.3 = 18.2: the text is shaped at the scaled size, since its measure goes to the
        // tree directly.
        return std::make_shared<ShapedText>(font(), text, 14.0f * kScale);
    }
};

// The benchmark argument is a number of windows, not of nodes.
int windows_of(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

void BM_UiTreeFirstLayout(benchmark::State& state) {
    const TreeScene scene(windows_of(state));
    for (auto _ : state) {
        state.PauseTiming();
        // The scene's own tree is never computed, so each copy still has its first layout ahead of
        // it. Copying and freeing happen while the timer is paused.
        auto tree = std::make_unique<UiTree>(scene.tree);
        state.ResumeTiming();
        tree->compute();
        state.PauseTiming();
        tree.reset();
        state.ResumeTiming();
    }
    state.counters["nodes"] = static_cast<double>(scene.nodes);
}
BENCHMARK(BM_UiTreeFirstLayout)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_UiTreeUnchanged(benchmark::State& state) {
    TreeScene scene(windows_of(state));
    // The first layout is done before the loop; otherwise the first iteration would include it.
    scene.tree.compute();
    for (auto _ : state) scene.tree.compute();
    state.counters["nodes"] = static_cast<double>(scene.nodes);
}
BENCHMARK(BM_UiTreeUnchanged)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

// One icon in the middle of the tree changes its width back and forth; its
// row keeps its size, the icons after it move.
void BM_UiTreeOneLeaf(benchmark::State& state) {
    TreeScene scene(windows_of(state));
    scene.tree.compute();
    // With 20 windows this is icon 400 of 800: window 10, first row, column 1, so eight items
    // follow it in the row.
    const NodeId leaf = scene.icons[scene.icons.size() / 2];
    bool flip = false;
    for (auto _ : state) {
        // The icon starts 20 wide and flip starts false, so the first iteration sets 26 and is
        // already a real change.
        scene.tree.set_style(leaf, icon_style(flip ? 20.0f : 26.0f));
        flip = !flip;
        scene.tree.compute();
    }
    state.counters["nodes"] = static_cast<double>(scene.nodes);
    state.counters["relayouts"] = static_cast<double>(scene.tree.relayout_count());
}
BENCHMARK(BM_UiTreeOneLeaf)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

// One text in the middle of the tree swaps between two pre-shaped strings.
void BM_UiTreeOneText(benchmark::State& state) {
    TreeScene scene(windows_of(state));
    scene.tree.compute();
    const NodeId leaf = scene.texts[scene.texts.size() / 2];
    // Both strings are shaped before the loop, so an iteration pays for the swap and the new
    // layout but not for shaping.
    const auto a = TreeScene::shaped("Short");
    const auto b = TreeScene::shaped("A somewhat longer text than before");
    bool flip = false;
    for (auto _ : state) {
        scene.tree.set_measure(leaf, flip ? a : b);
        flip = !flip;
        scene.tree.compute();
    }
    state.counters["nodes"] = static_cast<double>(scene.nodes);
    state.counters["relayouts"] = static_cast<double>(scene.tree.relayout_count());
}
BENCHMARK(BM_UiTreeOneText)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

// The tree alone, without the ECS mirroring: a leaf marked changed with the same content.
void BM_UiTreeRelayoutOneLeaf(benchmark::State& state) {
    TreeScene scene(20);
    scene.tree.compute();
    const NodeId leaf = scene.texts[scene.texts.size() / 2];
    for (auto _ : state) {
        // Style and measure stay the same, so the cost is that of the relayout the mark causes.
        scene.tree.mark_dirty(leaf);
        scene.tree.compute();
    }
}
BENCHMARK(BM_UiTreeRelayoutOneLeaf)->Unit(benchmark::kMicrosecond);

// ---- the whole UI layout system, ECS mirroring included

void BM_UiLayoutFromScratch(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) {
        state.PauseTiming();
        // Done with the timer paused, so dropping the old context is not counted. The next call
        // has to lay out the same entities with an empty context.
        scene.reset_context();
        state.ResumeTiming();
        ui_layout_system(scene.world);
        scene.world.clear_trackers();
    }
    state.counters["nodes"] = static_cast<double>(scene.nodes);
}
BENCHMARK(BM_UiLayoutFromScratch)->Unit(benchmark::kMicrosecond);

void BM_UiLayoutAfterOneTextChange(benchmark::State& state) {
    Scene scene;
    // The first layout and the clearing of the trackers come before the loop, so that an iteration
    // finds only its own text change.
    ui_layout_system(scene.world);
    scene.world.clear_trackers();
    const Entity t = scene.texts[scene.texts.size() / 2];
    bool flip = false;
    for (auto _ : state) {
        // Only the string is handed over, so whatever shaping it needs falls into the timed
        // layout, unlike in BM_UiTreeOneText.
        scene.world.get_mut<Text>(t)->text = flip ? "Short" : "A somewhat longer text than before";
        flip = !flip;
        ui_layout_system(scene.world);
        scene.world.clear_trackers();  // as between frames of the App
    }
    state.counters["nodes"] = static_cast<double>(scene.nodes);
}
BENCHMARK(BM_UiLayoutAfterOneTextChange)->Unit(benchmark::kMicrosecond);

void BM_UiLayoutUnchanged(benchmark::State& state) {
    Scene scene;
    ui_layout_system(scene.world);
    scene.world.clear_trackers();
    for (auto _ : state) {
        ui_layout_system(scene.world);
        scene.world.clear_trackers();
    }
}
BENCHMARK(BM_UiLayoutUnchanged)->Unit(benchmark::kMicrosecond);

// ---- a scrolled list of 10,000 rows: a frame's UI work (picking, layout,
// the draw list) with the cursor over the list

struct ListScene {
    World world;
    Entity list;
    static constexpr int kRows = 10000;
    // 26 + 4, from the row's height and the list's row_gap below; change them together, or a
    // scroll step is no longer one row.
    static constexpr float kRowStep = 30.0f;  // row height and gap

    ListScene() {
        Window win;
        win.physical_size = {1920, 1080};
        win.cursor_position = glm::vec2{200.0f, 300.0f};
        world.insert_resource(win);
        world.insert_resource(ButtonInput<MouseButton>{});
        UiContext ctx;
        ctx.font = font();
        world.insert_resource(std::move(ctx));
        ui::Node full = root_style();
        full.justify_content = JustifyContent::Center;
        full.align_items = AlignItems::Center;
        const Entity root = world.spawn(full, BackgroundColor{Color::srgb(0.1f, 0.1f, 0.15f)});
        ui::Node l;
        l.flex_direction = FlexDirection::Column;
        l.width = Val::Px(230);
        // The rows need 10,000 × 26 + 9,999 × 4 + 8 = 300,004 px with the padding, so fewer than
        // 20 of them are in view at a time.
        l.max_height = Val::Px(560);
        l.overflow = Overflow::scroll_y();
        l.row_gap = Val::Px(4);
        l.padding = UiRect::all(Val::Px(4));
        list = world.spawn(l, BackgroundColor{Color::srgb(0.15f, 0.15f, 0.18f)}, ScrollPosition{},
                           RelativeCursorPosition{});
        world.add_child(root, list);
        for (int i = 0; i < kRows; ++i) {
            ui::Node row;
            row.width = Val::Px(214);
            row.height = Val::Px(26);
            // Otherwise the column could squeeze the rows towards the list's maximum height, and
            // kRowStep would no longer hold.
            row.flex_shrink = 0.0f;
            row.padding = UiRect::px(8, 0, 0, 0);
            row.align_items = AlignItems::Center;
            const Entity r = world.spawn(row, BorderRadius{4}, BackgroundColor{Color::srgb(0.25f, 0.28f, 0.3f)},
                                         Interaction::None);
            const Entity t = world.spawn(ui::Node{}, Text{"set" + std::to_string(i % 37) + "/model_" +
                                                          std::to_string(i) + ".glb"},
                                         TextFont{12});
            world.add_child(r, t);
            world.add_child(list, r);
        }
        // Picking runs before layout in a frame, so the first one has no layout to pick from.
        // These frames get the first layout out of the way before anything is timed.
        for (int i = 0; i < 3; ++i) frame();
    }
    // Picking works on the layout of the frame before, and the draw list on the one just made. The
    // trackers are cleared last, so the next frame sees only changes made after this one.
    std::size_t frame() {
        ui_focus_system(world);
        ui_layout_system(world);
        const std::size_t quads = build_ui_draw_list(world).quads.size();
        world.clear_trackers();
        return quads;
    }
};

void BM_UiScrolledListIdle(benchmark::State& state) {
    ListScene scene;
    std::size_t quads = 0;
    for (auto _ : state) quads = scene.frame();
    state.counters["quads"] = static_cast<double>(quads);
}
BENCHMARK(BM_UiScrolledListIdle)->Unit(benchmark::kMicrosecond);

void BM_UiScrolledListOneRow(benchmark::State& state) {
    ListScene scene;
    float offset = 0.0f;
    std::size_t quads = 0;
    for (auto _ : state) {
        offset += ListScene::kRowStep;
        // The offset runs 30, 60, … 3,000 and then jumps back to 0, one long jump in 101 frames.
        // It stays far below the end of the list, so every step really scrolls.
        if (offset > 100.0f * ListScene::kRowStep) offset = 0.0f;
        scene.world.get_mut<ScrollPosition>(scene.list)->offset.y = offset;
        quads = scene.frame();
    }
    // The count from the last frame only, as each iteration overwrites it.
    state.counters["quads"] = static_cast<double>(quads);
}
BENCHMARK(BM_UiScrolledListOneRow)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
