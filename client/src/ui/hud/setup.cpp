/*
 * Builds the in-game HUD as a tree of nodes, puts the shared HUD state back on leaving, and holds
 * the systems that load icons and drive the cast and gather bars. setup_hud hands its root to the
 * spawn functions one after another; they tag nodes with marker components, and those markers are
 * how later systems find the texts, fills and boxes that start out empty or hidden. Icons start as
 * a bare path that apply_icon_paths turns into an image handle. The two bar systems turn elapsed
 * time into a percentage and write it through shared helpers. teardown_hud resets resources and
 * despawns no nodes.
 */
#include "ui/hud/setup.hpp"

#include <utility>

#include <fmt/format.h>

#include <skills.hpp>
#include "engine/asset/asset_server.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/ecs/world.hpp"
#include "engine/ui/ui.hpp"
#include "map.hpp"
#include "state.hpp"
#include "theme.hpp"
#include "ui/hud/actionbar.hpp"
#include "ui/hud/admin.hpp"
#include "ui/hud/cooldown.hpp"
#include "ui/hud/skills.hpp"
#include "ui/hud/tuning.hpp"
#include "ui/widgets.hpp"
#include "world/camera.hpp"
#include "world/input.hpp"
#include "world/mod.hpp"

namespace hud::setup {

using engine::ChildSpawner;
using engine::Color;
using engine::EntityCommands;
using engine::World;
using engine::ui::AlignItems;
using engine::ui::BackgroundColor;
using engine::ui::BorderColor;
using engine::ui::BorderRadius;
using engine::ui::Display;
using engine::ui::FlexDirection;
using engine::ui::GlobalZIndex;
using engine::ui::IgnorePointer;
using engine::ui::ImageNode;
using engine::ui::Interaction;
using engine::ui::JustifyContent;
using engine::ui::JustifyText;
using engine::ui::Overflow;
using engine::ui::PositionType;
using engine::ui::UiRect;
using engine::ui::Val;
using Node = engine::ui::Node;

namespace {

// Scales a plate measurement. PLATE_K is 1.1 / 1.3, so k(220) is about 186.2 units, which the UI
// scale of 1.3 brings to 242 pixels on screen.
constexpr float k(float n) { return n * PLATE_K; }
Val px(float v) { return Val::Px(v); }
Val pct(float v) { return Val::Percent(v); }

// Used by both the player and the target plate, so the two health bars keep the same colours.
const Color HEALTH_BACK = Color::srgb(0.2f, 0.08f, 0.08f, 1.0f);
const Color HEALTH_FILL = Color::srgb(0.75f, 0.2f, 0.2f, 1.0f);

// Hidden nodes take no space and are not drawn until their drivers show them.
Node hidden(Node n) {
    // The node is taken by value and handed back, so a Node literal can be wrapped right where it
    // is spawned. A driver shows it again by setting display to Flex, as show_bars does.
    n.display = Display::None;
    return n;
}

// Returns the new entity's commands so that a caller can chain an insert of its marker. Many
// callers pass an empty string: the marker is then what a later system needs to find the text and
// fill it.
EntityCommands text(ChildSpawner& parent, std::string value, float size, Color color) {
    return parent.spawn(Node{}, engine::ui::Text{std::move(value)}, engine::ui::TextFont{size},
                        engine::ui::TextColor{color});
}

// A bar of `height` over the full width, its fill `fill_width` wide.
template <class FillMarker>
void spawn_bar(ChildSpawner& parent, float height, Color back, Color fill, float fill_width) {
    // The outer node is the track and keeps its full width. The marker goes on the inner node,
    // whose width is a percentage of the track, so a driver sets a value from 0 to 100 without
    // knowing the bar's size in pixels.
    parent.spawn(Node{.width = pct(100), .height = px(height)}, BackgroundColor{back})
        .with_children([&](ChildSpawner& bar) {
            bar.spawn(Node{.width = pct(fill_width), .height = pct(100)}, BackgroundColor{fill}, FillMarker{});
        });
}

// The plate is always displayed and carries BlocksClicks with an interaction state, unlike the HUD
// root, so a click on it stays with the HUD. Its children stack downwards: name text, three bars,
// then the row of buffs.
void spawn_player_plate(ChildSpawner& root) {
    root.spawn(Node{.position_type = PositionType::Absolute,
                    .left = px(12),
                    .top = px(12),
                    .width = px(k(220)),
                    .height = px(k(70)),
                    .flex_direction = FlexDirection::Column,
                    .row_gap = px(k(4)),
                    .padding = UiRect::all(px(k(8)))},
               BorderRadius{k(6)}, BackgroundColor{theme::PANEL}, BlocksClicks{}, Interaction::None)
        .with_children([](ChildSpawner& plate) {
            // The insert lands on the text node just spawned, not on the plate.
            text(plate, "", k(15), theme::TEXT).insert(PlayerPlateText{});
            spawn_bar<PlayerHpBar>(plate, k(10), HEALTH_BACK, HEALTH_FILL, 100);
            spawn_bar<PlayerManaBar>(plate, k(8), Color::srgb(0.08f, 0.12f, 0.22f), Color::srgb(0.2f, 0.4f, 0.85f),
                                     100);
            // Experience starts empty while health and mana start full. These widths are starting
            // values that hold until the marked fill nodes are written.
            spawn_bar<PlayerXpBar>(plate, k(6), Color::srgb(0.2f, 0.1f, 0.3f), Color::srgb(0.6f, 0.2f, 0.9f), 0);
            plate.spawn(Node{.height = px(k(16)), .align_items = AlignItems::Center, .column_gap = px(k(4))})
                .with_children([](ChildSpawner& buffs) {
                    // One hidden template serves both buff icons. Each gets its own marker, so
                    // either can be shown alone, and while hidden they leave no gap beside the
                    // buff text.
                    const Node icon = hidden(Node{.width = px(k(16)), .height = px(k(16))});
                    buffs.spawn(icon, ImageNode{}, IconPath{theme::item_icon_path("Bread")}, BuffIconBread{});
                    text(buffs, "", k(12), Color::srgb(0.2f, 0.9f, 0.2f)).insert(PlayerBuffText{});
                    buffs.spawn(icon, ImageNode{}, IconPath{theme::item_icon_path("Campfire")}, BuffIconCampfire{});
                });
        });
}

// The whole plate starts hidden and TargetPlate marks the node to show. Its left edge repeats the
// player plate's left and width: 12 + 186.2 + 8 is about 206.2. Moving or widening the player
// plate means changing this sum too. The 12 and 8 are plain units while the width goes through k.
void spawn_target_plate(ChildSpawner& root) {
    root.spawn(hidden(Node{.position_type = PositionType::Absolute,
                           .left = px(12 + k(220) + 8),  // 8 right of the player plate
                           .top = px(12),
                           .width = px(k(220)),
                           .height = px(k(54)),
                           .flex_direction = FlexDirection::Column,
                           .row_gap = px(k(4)),
                           .padding = UiRect::all(px(k(8)))}),
               BorderRadius{k(6)}, BackgroundColor{theme::PANEL}, TargetPlate{}, BlocksClicks{}, Interaction::None)
        .with_children([](ChildSpawner& plate) {
            text(plate, "", k(15), theme::TEXT).insert(TargetPlateText{});
            // Written out instead of calling spawn_bar, because the track needs a marker of its
            // own here and spawn_bar marks the fill alone.
            plate.spawn(Node{.width = pct(100), .height = px(k(10))}, BackgroundColor{HEALTH_BACK}, TargetHpBarBg{})
                .with_children([](ChildSpawner& back) {
                    back.spawn(Node{.width = pct(100), .height = pct(100)}, BackgroundColor{HEALTH_FILL},
                               TargetHpBar{});
                });
        });
}

// The sizes fit the input box below: that box starts 12 from the lower edge and is 36 high, so a
// bottom of 54 leaves a gap of 6. The width of 428 is the log's 420 plus 8 for the scroll track at
// its right.
void spawn_chat_area(ChildSpawner& root) {
    root.spawn(Node{.position_type = PositionType::Absolute,
                    .left = px(12),
                    .bottom = px(54),
                    .width = px(428),
                    .height = px(220)},
               ChatBox{}, BlocksClicks{}, Interaction::None)
        .with_children([](ChildSpawner& chat) {
            // The newest lines sit at the bottom.
            chat.spawn(Node{.width = px(420),
                            .height = pct(100),
                            .flex_direction = FlexDirection::Column,
                            .justify_content = JustifyContent::End,
                            .padding = UiRect::all(px(6)),
                            .overflow = Overflow::scroll_y()},
                       BorderRadius{4}, BackgroundColor{Color::srgb(0.05f, 0.05f, 0.08f, 0.55f)},
                       engine::ui::ScrollPosition{}, ChatLogText{});
            // With a right offset of 1 and a width of 5 the track covers 422 to 427 of the 428
            // wide area, 2 clear of the log. It is a sibling of the log rather than a child, so it
            // does not scroll along with the lines.
            chat.spawn(hidden(Node{.position_type = PositionType::Absolute,
                                   .right = px(1),
                                   .top = px(4),
                                   .bottom = px(4),
                                   .width = px(5)}),
                       BorderRadius{2.5f}, BackgroundColor{Color::srgb(1, 1, 1, 0.08f)}, ChatScrollTrack{})
                .with_children([](ChildSpawner& track) {
                    // Top and height are starting values. The thumb is placed absolutely within
                    // the track, so it can be moved and resized without disturbing any other node.
                    track.spawn(
                        Node{
                            .position_type = PositionType::Absolute, .top = px(0), .width = pct(100), .height = px(20)},
                        BorderRadius{2.5f}, BackgroundColor{Color::srgb(1, 1, 1, 0.35f)}, ChatScrollThumb{});
                });
        });
}

// No left or top is given, so the position has to come from whatever shows the icon. The global z
// index of 50 lifts it over the windows and bars that follow it in child order.
void spawn_held_item_icon(ChildSpawner& root) {
    root.spawn(hidden(Node{.position_type = PositionType::Absolute, .width = px(32), .height = px(32)}), ImageNode{},
               GlobalZIndex{50}, HeldItemVisual{});
}

// The box itself holds the TextField and its child shows the text, so the edited value and the
// drawn string are two separate things that a system must keep in step. The box starts hidden.
void spawn_chat_input(ChildSpawner& root) {
    // Used both for the field and for the text drawn at first, so the dimmed hint is already in
    // place before anything updates the child.
    constexpr const char* PLACEHOLDER = "Say something...";
    root.spawn(hidden(Node{.position_type = PositionType::Absolute,
                           .left = px(12),
                           .bottom = px(12),
                           .width = px(420),
                           .height = px(36),
                           .align_items = AlignItems::Center,
                           .padding = UiRect::px(8, 8, 0, 0)}),
               BorderRadius{4}, BackgroundColor{Color::srgb(0.15f, 0.15f, 0.18f, 1.0f)},
               TextField{"", PLACEHOLDER, 120, 0}, ChatBar{}, BlocksClicks{}, Interaction::None)
        .with_children([&](ChildSpawner& bar) {
            text(bar, PLACEHOLDER, 14, Color::srgb(0.95f, 0.95f, 0.95f, 0.4f)).insert(ChatInputText{});
        });
}

// Lays out the round buttons from a table, so a further window button needs just one more entry.
// The row grows leftwards from the lower right corner, in table order from left to right.
void spawn_window_buttons(ChildSpawner& root) {
    struct Button {
        const char* icon;
        WindowKind kind;
    };
    // Static storage lets the lambda below walk the table without a capture; an automatic array
    // would have to be captured. The kind decides which window a button toggles, and the picture's
    // file name need not match it: Chest.png stands for the Player window.
    static constexpr Button BUTTONS[] = {{"textures/gui/BackPack.png", WindowKind::Inventory},
                                         {"textures/gui/Chest.png", WindowKind::Player},
                                         {"textures/items/Sword01.png", WindowKind::Skills}};
    root.spawn(Node{.position_type = PositionType::Absolute, .right = px(16), .bottom = px(16), .column_gap = px(10)})
        .with_children([](ChildSpawner& row) {
            for (const Button& b : BUTTONS) {
                // A radius of 24 is half the side of 48, which makes the button a circle. The
                // icon's 26 plus margins of 9 on both sides is 44, and the two borders of 2 bring
                // that to 48, so the icon sits centred without any alignment settings.
                row.spawn(Node{.width = px(48), .height = px(48), .border = UiRect::all(px(2))}, BorderRadius{24},
                          BackgroundColor{theme::BUTTON_FACE}, BorderColor{theme::FRAME}, CircleButton{b.kind},
                          BlocksClicks{}, Interaction::None)
                    .with_children([&](ChildSpawner& button) {
                        button.spawn(Node{.width = px(26), .height = px(26), .margin = UiRect::all(px(9))}, ImageNode{},
                                     IconPath{b.icon});
                    });
            }
        });
}

// The text's left edge stands at half the screen width, so a longer text grows to the right. The
// shadow keeps it readable over a bright scene, as it has no panel behind it.
void spawn_fps_text(ChildSpawner& root) {
    root.spawn(Node{.position_type = PositionType::Absolute, .left = pct(50), .top = px(8)}, engine::ui::Text{""},
               engine::ui::TextFont{14}, engine::ui::TextColor{Color::srgb(0.95f, 0.95f, 0.95f, 0.9f)},
               engine::ui::TextShadow{{1.5f, 1.5f}, theme::TEXT_SHADOW}, FpsText{});
}

// "Tune" shows to every player; "Admin" until the administrator check hides it.
void spawn_tool_buttons(ChildSpawner& root) {
    root.spawn(Node{.position_type = PositionType::Absolute, .right = px(16), .top = px(12), .column_gap = px(8)})
        .with_children([](ChildSpawner& row) {
            // Builds the shared look and returns the button's own commands. The caller then
            // inserts the component that tells the two buttons apart; the label child carries no
            // marker.
            auto button = [&](const char* label) {
                EntityCommands b = row.spawn(Node{.padding = UiRect::px(14, 14, 6, 6), .border = UiRect::all(px(2))},
                                             BorderRadius{6}, BackgroundColor{theme::BUTTON_FACE},
                                             BorderColor{theme::FRAME}, BlocksClicks{}, Interaction::None);
                b.with_children([&](ChildSpawner& face) { text(face, label, 13, theme::TEXT); });
                return b;
            };
            button("Tune").insert(tuning::TuningOpenButton{});
            button("Admin").insert(admin::AdminOpenButton{});
        });
}

// A progress bar centred in a strip `bottom` above the lower edge.
template <class Bar, class Fill, class Label>
void spawn_progress_bar(ChildSpawner& root, float bottom, Color fill) {
    // The strip is pinned to both sides and centres the bar, so no screen width is needed here. It
    // stays displayed but draws nothing; the inner box carries the Bar marker and is the part that
    // show_bars hides and shows.
    root.spawn(Node{.position_type = PositionType::Absolute,
                    .left = px(0),
                    .right = px(0),
                    .bottom = px(bottom),
                    .justify_content = JustifyContent::Center})
        .with_children([&](ChildSpawner& strip) {
            strip
                .spawn(hidden(Node{.width = px(280), .height = px(22), .border = UiRect::all(px(2))}), BorderRadius{4},
                       BackgroundColor{theme::PANEL}, BorderColor{theme::FRAME}, Bar{})
                .with_children([&](ChildSpawner& bar) {
                    // Absolute placement takes the fill out of the flow, so it can lie beneath the
                    // label. Top and bottom are pinned and the width starts at zero percent,
                    // leaving the width as the one value fill_bars has to write.
                    bar.spawn(Node{.position_type = PositionType::Absolute,
                                   .left = px(0),
                                   .top = px(0),
                                   .bottom = px(0),
                                   .width = pct(0)},
                              BorderRadius{2}, BackgroundColor{fill}, Fill{});
                    // Spans the whole bar instead of the filled part, so the text stays centred
                    // while the fill grows. It is spawned after the fill because later siblings
                    // draw on top.
                    bar.spawn(Node{.position_type = PositionType::Absolute,
                                   .left = px(0),
                                   .right = px(0),
                                   .top = px(2),
                                   .justify_content = JustifyContent::Center},
                              engine::ui::Text{""}, engine::ui::TextFont{13}, engine::ui::TextColor{theme::TEXT},
                              engine::ui::TextLayout{JustifyText::Center},
                              engine::ui::TextShadow{{1, 1}, theme::TEXT_SHADOW}, Label{});
                });
        });
}

// The wrapper runs the full height of the screen to centre its text vertically at the right edge.
// It takes IgnorePointer because a strip that tall would otherwise lie between the pointer and
// what is behind it.
void spawn_spell_style_label(ChildSpawner& root) {
    root.spawn(Node{.position_type = PositionType::Absolute,
                    .right = px(12),
                    .top = px(0),
                    .bottom = px(0),
                    .flex_direction = FlexDirection::Column,
                    .justify_content = JustifyContent::Center},
               IgnorePointer{})
        .with_children([](ChildSpawner& wrap) { text(wrap, "", 14, Color::white()).insert(SpellStyleLabel{}); });
}

// Visibility and clicks sit on different nodes: CharViewTposeWrap marks the full-width strip that
// is hidden or shown, CharViewTpose the button inside it. The text has a third marker, so the
// label can be changed on its own.
void spawn_tpose_button(ChildSpawner& root) {
    root.spawn(hidden(Node{.position_type = PositionType::Absolute,
                           .left = px(0),
                           .right = px(0),
                           .top = px(10),
                           .justify_content = JustifyContent::Center}),
               CharViewTposeWrap{})
        .with_children([](ChildSpawner& wrap) {
            wrap.spawn(Node{.justify_content = JustifyContent::Center,
                            .align_items = AlignItems::Center,
                            .padding = UiRect::px(12, 12, 5, 5),
                            .border = UiRect::all(px(1))},
                       BorderRadius{4}, BackgroundColor{theme::PANEL}, BorderColor{theme::FRAME}, CharViewTpose{},
                       TooltipText{"T-Pose  (inspect armor fit)"}, BlocksClicks{}, Interaction::None)
                .with_children(
                    [](ChildSpawner& button) { text(button, "T-Pose", 13, theme::TEXT).insert(CharViewTposeText{}); });
        });
}

// The frame carries TooltipRoot and the text within it TooltipBox. A maximum width instead of a
// fixed one lets short texts have a small frame and makes long ones wrap at 260. IgnorePointer
// matters here: a tooltip lying under the pointer could otherwise take the hover away from the
// thing it describes.
void spawn_tooltip(ChildSpawner& root) {
    root.spawn(hidden(Node{.position_type = PositionType::Absolute,
                           .max_width = px(260),
                           .padding = UiRect::all(px(8)),
                           .border = UiRect::all(px(1))}),
               BorderRadius{4}, BackgroundColor{Color::srgb(0.04f, 0.04f, 0.08f, 0.95f)}, BorderColor{theme::FRAME},
               GlobalZIndex{50}, IgnorePointer{}, TooltipRoot{})
        .with_children([](ChildSpawner& tip) { text(tip, "", 13, theme::TEXT).insert(TooltipBox{}); });
}

// Each reset marks its resource changed, also when the value stays the same.
template <class T, class F>
void reset(World& world, F&& f) {
    // A resource that does not exist is skipped, so leaving the game works in a world that was
    // given only some of them.
    if (auto r = world.get_resource_mut<T>()) f(r.get_mut());
}

}  // namespace

// Call this on each entry to the game, paired with teardown_hud on leaving. It spawns without
// checking for an existing tree, so a second call without removing the first tree's nodes would
// leave two HUDs.
void setup_hud(World& world) {
    // Leaves the resource alone when the scale is already 1.3, so that no needless change is
    // reported.
    world.set_resource_if_neq(engine::ui::UiScale{UI_SCALE});
    auto& commands = world.commands();

    // World labels get a root of their own instead of a place in the HUD tree. The z index of -10
    // keeps them beneath the plates and windows, and IgnorePointer is needed because the layer
    // covers the entire screen.
    commands.spawn(Node{.position_type = PositionType::Absolute,
                        .left = px(0),
                        .top = px(0),
                        .width = pct(100),
                        .height = pct(100)},
                   GlobalZIndex{-10}, IgnorePointer{}, WorldLabelLayer{}, world::GameEntity{});

    // No interaction state: the root must never hide the world from clicks.
    commands
        .spawn(Node{.position_type = PositionType::Absolute, .width = pct(100), .height = pct(100)},
               BackgroundColor{Color::none()}, HudRoot{}, world::GameEntity{})
        .with_children([](ChildSpawner& root) {
            // Child order is draw order: later siblings draw over earlier ones.
            spawn_player_plate(root);
            spawn_target_plate(root);
            spawn_chat_area(root);
            // Comes early in child order, yet its global z index draws it above the siblings
            // spawned after it.
            spawn_held_item_icon(root);
            spawn_chat_input(root);
            spawn_window_buttons(root);
            spawn_fps_text(root);
            spawn_tool_buttons(root);
            spawn_progress_bar<GatherBar, GatherBarFill, GatherBarLabel>(root, 46,
                                                                         Color::srgb(0.55f, 0.42f, 0.2f, 1.0f));
            // The gather bar stands 46 above the lower edge and is 22 high, so it ends at 68.
            // Starting the cast bar at 76 leaves 8 between them, and the two can be shown together
            // without overlapping.
            spawn_progress_bar<CastBar, CastBarFill, CastBarLabel>(root, 76, Color::srgb(0.72f, 0.58f, 0.22f, 1.0f));
            spawn_spell_style_label(root);
            actionbar::spawn_actionbar(root);
            spawn_tpose_button(root);
            spawn_tooltip(root);
        });
}

// Each step touches a resource of its own, so their order does not matter. State added to the HUD
// later needs a line here if it must not survive into the next visit.
void teardown_hud(World& world) {
    // The scale of 1.3 belongs to the game alone; screens shown afterwards are laid out at 1.0.
    reset<engine::ui::UiScale>(world, [](auto& s) { s = engine::ui::UiScale{1.0f}; });
    reset<HudFlags>(world, [](auto& f) { f = HudFlags{}; });
    reset<HeldItem>(world, [](auto& h) { h = HeldItem{}; });
    // The label nodes go with the game's entities; only the records go here.
    reset<WorldLabels>(world, [](auto& l) { l.labels.clear(); });
    reset<ChatLog>(world, [](auto& c) { c.entries.clear(); });
    reset<ChatExtras>(world, [](auto& c) { c.entries.clear(); });
    reset<CurrentTarget>(world, [](auto& t) { t = CurrentTarget{}; });
    // Capture and text focus are released together. A focus left behind would point at a field
    // whose node goes with the game's entities, and a capture left set would carry over into the
    // next visit.
    reset<world::input::KeyboardCaptured>(world, [](auto& k) { k.value = false; });
    reset<TextFocus>(world, [](auto& f) { f.field.reset(); });
    reset<admin::AdminState>(world, [](auto& a) { a = admin::AdminState{}; });
    // Angles, distance and the T-pose choice carry over to the next visit.
    reset<world::camera::CharView>(world, [](auto& v) { v.active = false; });
    reset<actionbar::ActionbarSlots>(world, [](auto& b) { b = actionbar::ActionbarSlots{}; });
    // A default HeldSkill holds the EMPTY value, so a drag that was under way when the game was
    // left does not resume.
    reset<skills::HeldSkill>(world, [](auto& s) { s = skills::HeldSkill{}; });
    reset<CastProgress>(world, [](auto& c) { c.clear(); });
}

// Works on the nodes spawned with an IconPath and an empty ImageNode. Without an asset server it
// returns and the nodes keep their placeholder.
void apply_icon_paths(World& world) {
    auto server = world.get_resource_mut<engine::AssetServer>();
    if (!server) return;
    // Loading is not a change of the server's own state.
    engine::AssetServer& loader = server.bypass_change_detection();
    // Only nodes that are new or whose image was set since the last run can
    // still be the placeholder; the rest were requested (or set) before.
    for (auto [path, image] : world.query<const IconPath&, engine::Mut<ImageNode>>(
             engine::Or<engine::Changed<ImageNode>, engine::Changed<IconPath>>{})) {
        // A picture that some other code has set is left as it is. The check reads through get(),
        // so nodes that are skipped do not count as changed.
        if (!image.get().is_placeholder()) continue;
        image->handle = loader.load<engine::Image>(path.path);
    }
}

namespace {

// Time comes from the HudClock resource when it exists and has a function set, which lets a caller
// supply its own time; otherwise from the steady clock, which changes to the system time do not
// affect. Start times compared with this must come from the same clock.
Instant hud_now(const World& world) {
    const auto* clock = world.get_resource<cooldown::HudClock>();
    return clock != nullptr && clock->now ? clock->now() : std::chrono::steady_clock::now();
}

// Others lists the markers a node must not carry, so the queries for bar, fill and label cover
// separate nodes.
template <class Marker, class... Others>
void show_bars(World& world, bool shown) {
    const Display want = shown ? Display::Flex : Display::None;
    // The value is compared before writing. Writing it on each run would mark the node as changed
    // although nothing on screen differs.
    for (auto node : world.query<engine::Mut<Node>>(engine::With<Marker>{}, engine::Without<Others...>{}))
        if (node.get().display != want) node->display = want;
}

// Fill widths to `percent` and labels to `label`, every node of the markers alike.
template <class Fill, class Label, class Bar>
void fill_bars(World& world, float percent, const std::string& label) {
    // Mind the template order: fill, label, then bar, whereas show_bars takes the bar first. All
    // three are plain marker types, so a swapped pair would compile and write to the wrong nodes.
    for (auto node : world.query<engine::Mut<Node>>(engine::With<Fill>{}, engine::Without<Bar, Label>{}))
        if (node.get().width != pct(percent)) node->width = pct(percent);
    for (auto [text, node] : world.query<engine::Mut<engine::ui::Text>, engine::Mut<Node>>(
             engine::With<Label>{}, engine::Without<Bar, Fill>{})) {
        if (text.get().text != label) text->text = label;
        if (node.get().display != Display::Flex) node->display = Display::Flex;
    }
}

}  // namespace

// Both the idle and the finished case fall through to the one show_bars call at the end, so the
// bar is hidden in the same run that clears the cast.
void cast_bar_system(World& world) {
    auto cast = world.get_resource_mut<CastProgress>();
    bool shown = false;
    if (cast && cast.get().active) {
        // Read through get(), so a running cast does not mark CastProgress as changed on each run.
        // The writing access is kept for clear().
        const CastProgress& c = cast.get();
        // Not "elapsed >= length": a NaN length must end the cast too.
        if (!(cooldown::secs_between(c.start, hud_now(world)) < c.cast_secs)) {
            // The reference c names the resource being cleared here, so its values must not be
            // read after this.
            cast->clear();
        } else {
            // The clock is read a second time and may be slightly later than in the check above,
            // so the quotient can pass 1; unit_fraction keeps it within range. For example, 1.5
            // seconds into a cast of 2.0 gives 0.75, a width of 75 percent and a label ending in
            // "75%".
            const float elapsed = cooldown::secs_between(c.start, hud_now(world));
            const float percent = cooldown::unit_fraction(elapsed / c.cast_secs) * 100.0f;
            // The leading colons are needed: within this namespace a plain skills would find
            // hud::skills, the skills window, instead of the shared skill table.
            const auto name = ::skills::name(proto::SkillId::ability(c.ability));
            fill_bars<CastBarFill, CastBarLabel, CastBar>(world, percent, fmt::format("{}  {:.0f}%", name, percent));
            shown = true;
        }
    }
    show_bars<CastBar, CastBarFill, CastBarLabel>(world, shown);
}

// Unlike the cast bar this system never ends the activity: GatherProgress is read as const, and
// the bar stays full until active is cleared elsewhere.
void gather_bar_system(World& world) {
    const auto* gather = world.get_resource<GatherProgress>();
    if (gather == nullptr || !gather->active) {
        show_bars<GatherBar, GatherBarFill, GatherBarLabel>(world, false);
        return;
    }
    const float elapsed = cooldown::secs_between(gather->start, hud_now(world));
    // A zero or NaN duration reads full or empty, never "NaN%".
    const float percent = cooldown::unit_fraction(elapsed / gather->duration_secs) * 100.0f;
    // The tile is looked up on each run, so the verb follows the map. A tile without a prop reads
    // "Gathering", a tree "Chopping" and any other prop "Mining"; 3 seconds of 4 at a tree gives
    // "Chopping… 75%".
    const auto prop = map::prop_at(gather->tx, gather->ty);
    const char* verb = !prop ? "Gathering" : *prop == map::PropKind::Tree ? "Chopping" : "Mining";
    fill_bars<GatherBarFill, GatherBarLabel, GatherBar>(world, percent, fmt::format("{}\u2026 {:.0f}%", verb, percent));
    // Shown after filling, so the bar does not appear with the width and label of the previous
    // gathering.
    show_bars<GatherBar, GatherBarFill, GatherBarLabel>(world, true);
}

}  // namespace hud::setup
