// The information screen's model browser: the scan of the models directory,
// its buttons, its value labels and the mouse on the model view.
#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "engine/ecs/world.hpp"
#include "engine/platform/env.hpp"
#include "engine/platform/input.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/platform/utf8.hpp"
#include "engine/ui/ui.hpp"
#include "startup.hpp"
#include "ui/screens/info.hpp"
#include "ui/widgets.hpp"

namespace info {

namespace fs = std::filesystem;
using engine::Entity;
using engine::World;
namespace ui = engine::ui;

namespace {

// Exactly "glb" after the last dot, in any ASCII case; a name that is all
// extension (".glb") has none.
bool is_glb(const fs::path& file) {
    // The test uses the file name alone, so a dot in a directory's name has no effect on it.
    const std::string name = engine::path_text_lossy(file.filename());
    const std::size_t dot = name.rfind('.');
    // "orc.GLB" has length 7 and its dot at 3, so 7 - 3 - 1 = 3 passes, while "orc.gltf" gives 4
    // and is refused. The length test also keeps the three reads after the dot inside the string.
    if (dot == std::string::npos || dot == 0 || name.size() - dot - 1 != 3) return false;
    // Only the letters A to Z are changed, so the result does not depend on the locale and other
    // bytes are compared as they are.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(name[dot + 1]) == 'g' && lower(name[dot + 2]) == 'l' && lower(name[dot + 3]) == 'b';
}

// Tries the candidates in order and returns the first that is a directory. The first two start
// from the program's directory and the last two from the working directory. An empty `exe_dir`
// makes the first one relative as well, equal to the last.
std::optional<fs::path> models_root(const fs::path& exe_dir) {
    const std::array<fs::path, 4> candidates = {exe_dir / "assets/models", exe_dir / "../../client/assets/models",
                                                fs::path("client/assets/models"), fs::path("assets/models")};
    for (const fs::path& dir : candidates) {
        // With an error code the check does not throw: a candidate that is absent or can't be
        // examined counts as no directory, and the search goes on.
        std::error_code ec;
        if (fs::is_directory(dir, ec)) return dir;
    }
    return std::nullopt;
}

// Maps a label's or button's index to the number it stands for: 0 to 2 are `t`, 3 to 5 are `r` and
// 6 is `s`, so index 4 is `r[1]`. The pointer leads into `g` and must not outlive it. Any other
// index gives null, which callers have to test.
float* value_slot(world::Grip& g, std::uint8_t index) {
    switch (index) {
        case 0:
        case 1:
        case 2:
            return &g.t[index];
        case 3:
        case 4:
        case 5:
            return &g.r[index - 3];
        case 6:
            return &g.s;
        default:
            return nullptr;
    }
}

// Compares through the read-only view first, so a text that already matches is not written and
// does not count as changed.
void set_text(engine::Mut<ui::Text> text, const std::string& value) {
    if (text.get().text != value) text->text = value;
}

// The wheel's own place in the frame's messages, kept in the world so that
// every App has its own.
struct ModelWheelCursor {
    // Both reading and clearing in `info_model_view` move this place forward, so a notch is
    // handled once at most.
    engine::MessageReader<engine::MouseWheel> wheel;
};

// Stops at the first node under the cursor. With no node carrying `Marker` the answer is false.
template <class Marker>
bool any_over(World& world) {
    for (const ui::RelativeCursorPosition& r : world.query<const ui::RelativeCursorPosition&>(engine::With<Marker>{}))
        if (r.cursor_over()) return true;
    return false;
}

// One drag step: while `held` and (`grabbing` or a drag is under way), the
// cursor's movement since the last frame goes to `apply`; the drag ends
// otherwise, or when the cursor leaves the window.
template <class F>
void drag(std::optional<glm::vec2>& last, bool held, bool grabbing, const std::optional<glm::vec2>& cursor, F apply) {
    // `grabbing` matters only for the start. Once `last` is set, holding the button is enough, so
    // a drag goes on when the cursor slides off the image.
    if (!held || !(grabbing || last)) {
        last.reset();
        return;
    }
    // On the first frame of a drag `last` is still empty, so nothing moves and the position is
    // just stored. If the cursor goes from (100, 50) to (104, 50) by the next frame, `apply` gets
    // (4, 0).
    if (cursor && last) apply(*cursor - *last);
    // A cursor outside the window stores an empty value. This keeps the view from jumping by the
    // whole distance when the cursor comes back somewhere else.
    last = cursor;
}

}  // namespace

// ------------------------------------------------------------ the values ---

float display_value(const world::Grip& display, std::uint8_t index) {
    // `value_slot` needs a Grip it may hand out for writing, so the constant one is copied first.
    // An unknown index reads as 0.
    world::Grip copy = display;
    const float* v = value_slot(copy, index);
    return v != nullptr ? *v : 0.0f;
}

void nudge_display(world::Grip& display, std::uint8_t index, float step) {
    // An index without a slot leaves the display untouched.
    float* v = value_slot(display, index);
    if (v == nullptr) return;
    *v += step;
    // Only the scale has a lower limit; the offsets and rotations may go negative. The limit is
    // applied after the step, so a large negative step stops at the minimum.
    if (index == 6) *v = std::max(*v, MIN_DISPLAY_SCALE);
}

// ------------------------------------------------------------------ scan ---

void rescan_models(ModelBrowser& browser, const fs::path& exe_dir) { rescan_models(browser, exe_dir, {}); }

void rescan_models(ModelBrowser& browser, const fs::path& exe_dir, const asset_walk::OpenDir& open) {
    // Emptied before the search, so that no entry of an earlier scan is left when the directory is
    // gone.
    browser.entries.clear();
    const std::optional<fs::path> root = models_root(exe_dir);
    // Tells a directory that was not found from one that was found but holds no models; `entries`
    // is empty in both cases.
    browser.missing = !root;
    if (!root) return;
    for (const fs::path& file : asset_walk::find_files(*root, is_glb, open)) {
        const fs::path relative = file.lexically_relative(*root);
        // An empty result means that no path relative to the root could be formed, which would
        // leave the entry without a name.
        if (relative.empty()) continue;
        std::string path = client::path_text_lossy(relative);
        // One separator for the list, the sort and the copied text: "npc\orc.glb" becomes
        // "npc/orc.glb".
        std::replace(path.begin(), path.end(), '\\', '/');
        std::error_code ec;
        // A file whose size can't be read, for example because it was deleted after the walk,
        // stays in the list with size 0 instead of ending the scan with an exception.
        const std::uintmax_t size = fs::file_size(file, ec);
        browser.entries.push_back({std::move(path), ec ? 0 : static_cast<std::uint64_t>(size)});
    }
    // Sorts by plain character values, so "Zed.glb" comes before "apple.glb". A pick refers to a
    // model by its position in this order, so an index from before a rescan may mean another file
    // afterwards.
    std::stable_sort(browser.entries.begin(), browser.entries.end(),
                     [](const ModelEntry& a, const ModelEntry& b) { return a.path < b.path; });
}

std::string readout_text(const world::Grip& g) {
    // Offsets and rotations go through the same two-decimal helper as the value labels, so both
    // show the same digits. The scale is printed without it.
    const auto sf = [](float v) { return widgets::signed_fixed(v, 2); };
    return fmt::format("T=({},{},{})\nR=({},{},{})\nS={:.2f}", sf(g.t.x), sf(g.t.y), sf(g.t.z), sf(g.r.x), sf(g.r.y),
                       sf(g.r.z), g.s);
}

// ------------------------------------------------------------------ copy ---

std::string copied_name(const ModelBrowser& browser, const std::optional<InfoPick>& pick) {
    // A pick can be empty or of another kind than a model. Both cases, and an index beyond the
    // present list, give "?" so that the copied text can still be built.
    const InfoPick::Model* m = pick ? pick->as<InfoPick::Model>() : nullptr;
    if (m == nullptr || m->index >= browser.entries.size()) return "?";
    return browser.entries[m->index].path;
}

// Kind 1 leaves the rotation out: t = (0, 1, 0) and s = 1 give "t: [0.000, 1.000, 0.000], s:
// 1.000, // models/orc.glb". Every other kind writes the whole Grip. Three decimals are used here,
// one more than on the labels, and the name goes last because it follows a line comment.
std::string copy_text(const world::Grip& g, std::uint8_t kind, std::string_view name) {
    if (kind == 1)
        return fmt::format("t: [{:.3f}, {:.3f}, {:.3f}], s: {:.3f}, // models/{}", g.t.x, g.t.y, g.t.z, g.s, name);
    // As the grip tables write a Grip, so it pastes straight into one.
    return fmt::format(
        "Grip{{glm::vec3({:.3f}f, {:.3f}f, {:.3f}f), glm::vec3({:.3f}f, {:.3f}f, {:.3f}f), {:.3f}f}}, "
        "// models/{}",
        g.t.x, g.t.y, g.t.z, g.r.x, g.r.y, g.r.z, g.s, name);
}

// --------------------------------------------------------------- buttons ---

engine::EntityCommands model_nudge_button(engine::ChildSpawner& parent, std::uint8_t index, float step,
                                          std::string_view character) {
    // `ModelNudge` carries all that a press needs: `info_model_buttons` passes its index and
    // signed step to `nudge_display`, so a minus button is the same button with a negative step.
    return widgets::spawn_nudge_button(parent, std::string(character)).insert(ModelNudge{index, step});
}

engine::EntityCommands model_copy_button(engine::ChildSpawner& parent, std::uint8_t kind, std::string label) {
    ui::Node node;
    node.flex_direction = ui::FlexDirection::Row;
    node.padding = ui::UiRect::px(10, 10, 4, 4);
    node.column_gap = ui::Val::Px(5);
    node.align_items = ui::AlignItems::Center;
    // The button has its own `Interaction`, which the query in `info_model_buttons` watches, and
    // its `ModelCopy` kind selects the format in `copy_text`.
    engine::EntityCommands button =
        parent.spawn(std::move(node), ui::BorderRadius{4}, ui::BackgroundColor{widgets::button_color()},
                     ui::Interaction::None, ModelCopy{kind});
    button.with_children([&](engine::ChildSpawner& c) {
        widgets::spawn_copy_icon(c);
        c.spawn(ui::Node{}, ui::Text{std::move(label)}, ui::TextFont{12}, ui::TextColor{widgets::text_color()});
    });
    return button;
}

// --------------------------------------------------------------- systems ---

void info_model_buttons(World& world) {
    // The steps below run in a fixed order: nudges, resets, spin, rescan and then the copies. Text
    // copied in the same frame therefore holds the values after the other buttons have acted.
    auto browser = world.get_resource_mut<ModelBrowser>();
    auto state = world.get_resource_mut<InfoState>();
    if (!browser || !state) return;
    // Counts the buttons with this marker that went into the pressed state since the last run. A
    // button that is merely held does not count again. The argument is passed for its type alone.
    const auto pressed = [&](auto marker) {
        using Marker = decltype(marker);
        std::size_t n = 0;
        for (const ui::Interaction& i :
             world.query<const ui::Interaction&>(engine::With<Marker>{}, engine::Changed<ui::Interaction>{}))
            if (i == ui::Interaction::Pressed) ++n;
        return n;
    };

    // Each pressed button adds its own step, so presses of two buttons in one frame both count.
    for (auto [i, nudge] : world.query<const ui::Interaction&, const ModelNudge&>(engine::Changed<ui::Interaction>{}))
        if (i == ui::Interaction::Pressed) nudge_display(browser->display, nudge.index, nudge.step);
    // The comparison avoids writing to a browser that already shows the default Grip.
    if (pressed(ModelReset{}) > 0 && browser.get().display != world::Grip{}) browser->display = world::Grip{};
    if (pressed(ModelViewReset{}) > 0) {
        const ModelBrowser& b = browser.get();
        // Puts back the turn, the distance and the shift together, and only if one of them
        // differs. The display values and the spin are left alone.
        if (b.yaw != 0.0f || b.distance != DEFAULT_VIEW_DISTANCE || b.pan != glm::vec2{0.0f}) {
            browser->yaw = 0.0f;
            browser->distance = DEFAULT_VIEW_DISTANCE;
            browser->pan = glm::vec2{0.0f};
        }
    }
    // Two presses in one frame cancel each other, so only an odd number flips the state.
    if (pressed(ModelSpinToggle{}) % 2 == 1) browser->spin = !browser.get().spin;
    if (pressed(ModelRescan{}) > 0) {
        // If the program's directory is unknown, an empty path is passed and the search falls back
        // to paths relative to the working directory.
        rescan_models(browser.get_mut(), engine::executable_dir().value_or(fs::path{}));
        // The pick is an index into the list just replaced, so keeping it could select a different
        // file. On other tabs the pick is left alone.
        if (state.get().tab == TAB_MODELS) state->pick.reset();
        state->built.reset();
    }

    for (auto [i, copy] : world.query<const ui::Interaction&, const ModelCopy&>(engine::Changed<ui::Interaction>{})) {
        if (i != ui::Interaction::Pressed) continue;
        // Read after a possible rescan. If that dropped the pick, the name is "?" and the values
        // are copied all the same.
        const std::string name = copied_name(browser.get(), state.get().pick);
        const std::string text = copy_text(browser.get().display, copy.kind, name);
        // A missing clipboard is turned into a failed result, so both kinds of failure reach the
        // one warning below.
        const auto* handle = world.get_resource<engine::ClipboardHandle>();
        const engine::ClipboardResult result =
            handle != nullptr ? handle->set_text(text) : engine::ClipboardResult{false, "no clipboard"};
        if (result)
            spdlog::info("model transform copied (models/{})", name);
        else
            spdlog::warn("clipboard copy failed: {}", result.error);
    }
}

void info_model_labels(World& world) {
    // The labels depend on nothing but the browser, so an unchanged one needs no formatting. On
    // the Models tab `info_model_view` takes the browser for writing every frame, which also fills
    // labels that were just built.
    if (!world.resource_changed<ModelBrowser>()) return;
    const ModelBrowser& browser = world.resource<ModelBrowser>();
    for (auto [label, text] : world.query<const ModelValueLabel&, engine::Mut<ui::Text>>())
        set_text(text, widgets::signed_fixed(display_value(browser.display, label.index), 2));
    // The readout is formatted once and only when something shows it, then shared by every node
    // with the marker.
    if (world.query<Entity>(engine::With<ModelReadout>{}).first()) {
        const std::string readout = readout_text(browser.display);
        for (auto text : world.query<engine::Mut<ui::Text>>(engine::With<ModelReadout>{})) set_text(text, readout);
    }
    // The label names what the next press does, not the present state.
    const std::string spin = browser.spin ? "Pause spin" : "Resume spin";
    for (auto text : world.query<engine::Mut<ui::Text>>(engine::With<ModelSpinLabel>{})) set_text(text, spin);
}

void info_model_view(World& world) {
    // Made on the first run and looked up later. Change detection is bypassed because moving the
    // reading place is only bookkeeping.
    auto& cursor = [&]() -> ModelWheelCursor& {
        if (auto c = world.get_resource_mut<ModelWheelCursor>()) return c.bypass_change_detection();
        return world.insert_resource(ModelWheelCursor{});
    }();
    const auto* state = world.get_resource<InfoState>();
    auto browser_res = world.get_resource_mut<ModelBrowser>();
    if (state == nullptr || !browser_res || state->tab != TAB_MODELS) {
        // A notch made on another tab must not act once the Models tab shows.
        cursor.wheel.clear(world);
        return;
    }
    const auto* window = world.get_resource<engine::Window>();
    // Without a window there is no cursor position, which ends both drags in the same way as a
    // cursor that has left.
    const std::optional<glm::vec2> at = window != nullptr ? window->cursor_position : std::nullopt;
    bool image_pressed = false;
    for (const ui::Interaction& i : world.query<const ui::Interaction&>(engine::With<ModelViewImage>{}))
        image_pressed = image_pressed || i == ui::Interaction::Pressed;
    const bool over_image = any_over<ModelViewImage>(world);
    const bool over_list = any_over<ModelListScroll>(world);
    const auto* buttons = world.get_resource<engine::ButtonInput<engine::MouseButton>>();
    const auto held = [&](engine::MouseButton b) { return buttons != nullptr && buttons->pressed(b); };

    // The labels follow the browser every frame this tab is shown.
    ModelBrowser& b = browser_res.get_mut();
    // Starts only from a press on the image. A movement of 50 in x adds 1.0 to the yaw, and one of
    // 100 in y lowers the vertical shift by 0.5, held between -4 and 8.
    drag(b.orbit_drag, held(engine::MouseButton::Left), image_pressed, at, [&](glm::vec2 d) {
        b.yaw += 0.02f * d.x;
        b.pan.y = std::clamp(b.pan.y - 0.005f * d.y, -4.0f, 8.0f);
    });
    // Starts whenever the right button is down over the image, even if it was pressed elsewhere
    // and moved in. The vertical shift is the one the left drag also changes, but with the
    // opposite sign.
    drag(b.pan_drag, held(engine::MouseButton::Right), over_image, at, [&](glm::vec2 d) {
        b.pan.x = std::clamp(b.pan.x - 0.005f * d.x, -8.0f, 8.0f);
        b.pan.y = std::clamp(b.pan.y + 0.005f * d.y, -4.0f, 8.0f);
    });
    // All waiting notches are read, wherever the cursor is, so those made over neither the image
    // nor the list are used up without effect. The image is tested first.
    for (const engine::MouseWheel& wheel : cursor.wheel.read(world)) {
        if (over_image) {
            // One notch of +1 brings the view from 5.0 to 4.7. The limits keep the distance
            // positive and bounded.
            b.distance = std::clamp(b.distance - 0.3f * wheel.y, 0.6f, 30.0f);
        } else if (over_list) {
            for (auto [scroll, computed] : world.query<engine::Mut<ui::ScrollPosition>, const ui::ComputedNode&>(
                     engine::With<ModelListScroll>{})) {
                // A notch of +1 moves the list back by 36: from offset 20 that would be -16, which
                // is held at 0. The other end is the node's computed scroll range.
                const float y = std::clamp(scroll.get().offset.y - 36.0f * wheel.y, 0.0f, computed.ui_scroll_range().y);
                // At either end of the list the offset stays the same and is not written again.
                if (y != scroll.get().offset.y) scroll->offset.y = y;
            }
        }
    }
}

}  // namespace info
