// The information screen's model browser: scans over temporary trees, its
// buttons, labels, copies and content on a bare world, and the mouse on the
// model view through hand-made input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "engine/platform/clipboard.hpp"
#include "engine/platform/input.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/platform/time.hpp"
#include "engine/render/camera.hpp"
#include "engine/ui/ui.hpp"
#include "state.hpp"
#include "support/log_capture.hpp"
#include "support/screens_app.hpp"
#include "support/temp_dir.hpp"
#include "ui/screens/info.hpp"
#include "ui/widgets.hpp"
#include "world/assets.hpp"

namespace {

namespace fs = std::filesystem;
namespace ui = engine::ui;
using engine::Entity;
using info::InfoPick;
using info::InfoState;
using info::ModelBrowser;
using info::ModelEntry;

// Parent directories are made first, so a test can name a deep path in one call. The bytes are no
// real model, so a scan has to go by name and size alone.
void put(const fs::path& file, std::size_t bytes = 4) {
    fs::create_directories(file.parent_path());
    testing_support::write_file(file, std::string(bytes, 'x'));
}

// Keeps the order of the entries, so comparing against a list checks the sorting as well as the
// contents.
std::vector<std::string> paths(const ModelBrowser& b) {
    std::vector<std::string> out;
    for (const ModelEntry& e : b.entries) out.push_back(e.path);
    return out;
}

// ------------------------------------------------------------------ scans ---

TEST(ModelScan, TheExecutablesDirectoryWinsAndAMissingTreeEmptiesTheList) {
    // Lays out competing trees at once, then takes the winners away one by one, so each rescan
    // shows which candidate comes next.
    testing_support::TempDir tmp;
    put(tmp / "exe/assets/models/beside_exe.glb");
    put(tmp / "cwd/client/assets/models/below_cwd.glb");
    put(tmp / "cwd/assets/models/last.glb");
    // Relative candidates resolve against the working directory. Moving it into the temporary tree
    // keeps the test from finding models of the place it was started in.
    testing_support::ScopedCwd cwd(tmp / "cwd");

    ModelBrowser b;
    // The second argument stands for the executable's directory. Its tree wins although both trees
    // below the working directory exist as well.
    info::rescan_models(b, tmp / "exe");
    EXPECT_FALSE(b.missing);
    EXPECT_EQ(paths(b), std::vector<std::string>{"beside_exe.glb"});
    // Two levels up from the executable, as in a build tree.
    put(tmp / "a/client/assets/models/tree.glb");
    // From a/b/c two levels up is a, where client/assets/models was just made. The deep
    // directories must exist but hold no models themselves.
    fs::create_directories(tmp / "a/b/c");
    info::rescan_models(b, tmp / "a/b/c");
    EXPECT_EQ(paths(b), std::vector<std::string>{"tree.glb"});
    // Then the working directory's candidates, in order.
    info::rescan_models(b, tmp / "nowhere");
    EXPECT_EQ(paths(b), std::vector<std::string>{"below_cwd.glb"});
    // With the client tree gone, the same call falls through to assets/models directly below the
    // working directory.
    fs::remove_all(tmp / "cwd/client");
    info::rescan_models(b, tmp / "nowhere");
    EXPECT_EQ(paths(b), std::vector<std::string>{"last.glb"});

    // That was the last candidate for this executable directory, so the next scan finds no tree at
    // all.
    fs::remove_all(tmp / "cwd/assets");
    info::rescan_models(b, tmp / "nowhere");
    EXPECT_TRUE(b.missing);
    EXPECT_TRUE(b.entries.empty()) << "the old list goes";
    // A later scan that finds a tree has to take the missing flag back, or the screen would go on
    // reporting a lost directory.
    put(tmp / "cwd/assets/models/back.glb");
    info::rescan_models(b, tmp / "nowhere");
    EXPECT_FALSE(b.missing);
}

TEST(ModelScan, NamesSortingSizesAndOddFiles) {
    testing_support::TempDir tmp;
    const fs::path root = tmp / "assets/models";
    // The extension counts in any letter case, so MODEL.GLB and a.Glb are listed. The names a.gltf
    // and a.glb.bak end in something else, and .glb is a bare dot name, which std::filesystem
    // treats as having no extension.
    for (const char* name : {"MODEL.GLB", "a.Glb", "a.gltf", "a.glb.bak", ".glb", "B.glb", "a.glb", "a/b.glb"})
        put(root / name);
    put(root / "items/shield.glb", 2560);
    put(root / "empty.glb", 0);
    // The byte 0xff is not valid UTF-8. The file is still listed, with the replacement character
    // U+FFFD, bytes EF BF BD, in place of the bad byte.
    put(root / "not_text_\xff.glb");
    fs::create_directories(root / "dir.glb");  // a directory is walked, never listed

    ModelBrowser b;
    info::rescan_models(b, tmp.path());
    // The order is by bytes: capitals come before small letters, so B and MODEL lead and a.Glb
    // precedes a.glb. The dot (46) sorts before the slash (47), which puts a.glb ahead of a/b.glb.
    EXPECT_EQ(paths(b), (std::vector<std::string>{"B.glb", "MODEL.GLB", "a.Glb", "a.glb", "a/b.glb", "empty.glb",
                                                  "items/shield.glb", "not_text_\xEF\xBF\xBD.glb"}));
    const auto size_of = [&](const std::string& path) {
        for (const ModelEntry& e : b.entries)
            if (e.path == path) return e.size;
        // No file here has 999 bytes, so a path that is not listed fails the comparison instead of
        // passing as an empty file.
        return std::uint64_t{999};
    };
    EXPECT_EQ(size_of("items/shield.glb"), 2560u);
    EXPECT_EQ(size_of("empty.glb"), 0u);
}

TEST(ModelScan, ALinkCycleEndsAndAnUnlistableDirectoryIsSkipped) {
    testing_support::TempDir tmp;
    const fs::path root = tmp / "assets/models";
    put(root / "top.glb");
    put(root / "sub/deep.glb");
    put(root / "bad/hidden.glb");
    std::error_code ec;
    // The link points from sub back to the root, so a walk that followed it blindly would reach
    // sub/loop/sub/loop and so on. The error code form lets the next line report why a link could
    // not be made.
    fs::create_directory_symlink(root, root / "sub/loop", ec);
    ASSERT_FALSE(ec) << ec.message();

    ModelBrowser b;
    info::rescan_models(b, tmp.path());
    // The directory bad is readable in this first scan, so its file is listed. That makes its
    // absence below the work of the failing listing.
    EXPECT_EQ(paths(b), (std::vector<std::string>{"bad/hidden.glb", "sub/deep.glb", "top.glb"}))
        << "each file once, whatever the links";

    // Tests run as root, where permissions stop nothing: the listing fails on purpose.
    const asset_walk::OpenDir failing_bad = [](const fs::path& dir, std::error_code& err) {
        // Matches the last part of the path, so just the one directory fails. A
        // default-constructed iterator equals the end iterator, so there is nothing to step
        // through even if the error were not looked at.
        if (dir.filename() == "bad") {
            err = std::make_error_code(std::errc::permission_denied);
            return fs::directory_iterator{};
        }
        return fs::directory_iterator(dir, err);
    };
    // The third argument replaces the way directories are opened. The tree is unchanged, and the
    // neighbours of the failing directory must still be listed.
    info::rescan_models(b, tmp.path(), failing_bad);
    EXPECT_EQ(paths(b), (std::vector<std::string>{"sub/deep.glb", "top.glb"}));
}

// ------------------------------------------------------------- bare world ---

struct Browser {
    // Inserts the resources that the systems called in frame() work on, without starting an app.
    // WorldAssets is left out, so no model stands on the stage until a test adds a catalogue.
    Browser() {
        world.insert_resource(InfoState{});
        world.insert_resource(info::InfoStage{});
        world.insert_resource(ModelBrowser{});
        world.insert_resource(engine::Time{});
        world.insert_resource(engine::NextState<AppState>{});
        world.insert_resource(engine::ClipboardHandle{clipboard});
        world.insert_resource(engine::Window{});
        world.insert_resource(engine::ButtonInput<engine::MouseButton>{});
        world.init_messages<engine::MouseWheel>();
        // The screen's content is built below this node, and texts() uses it as the root to search
        // from.
        panel = world.spawn(ui::Node{}, info::InfoContent{});
        state().tab = info::TAB_MODELS;
    }
    InfoState& state() { return world.resource_mut<InfoState>(); }
    ModelBrowser& browser() { return world.resource_mut<ModelBrowser>(); }
    // One frame of the screen's systems; the trackers are cleared first so
    // only what the test did since counts as changed.
    void frame() {
        // The order matters: the content is updated first and its queued commands applied, so the
        // systems after it meet the finished nodes. The labels come last and therefore print
        // values that a button changed in the same frame.
        info::update_info(world);
        world.apply_commands();
        info::info_model_buttons(world);
        info::info_model_view(world);
        info::info_model_labels(world);
        world.apply_commands();
        // Clearing at the end leaves what a test changes before the next call as that frame's
        // changes.
        world.clear_trackers();
        // Moves the message buffers on after the systems have read them, so a wheel turn written
        // before a frame belongs to that frame.
        world.update_messages();
    }
    // A one-frame press of a new node carrying `c`.
    template <class C>
    void press(C c) {
        // The node is born pressed, so its press is a fresh change in this frame. It is despawned
        // afterwards, or it would still stand there pressed in later frames.
        const Entity e = world.spawn(ui::Interaction::Pressed, c);
        frame();
        world.despawn(e);
    }
    // Every text below the panel, with its colour.
    std::vector<std::pair<std::string, engine::Color>> texts() {
        std::vector<std::pair<std::string, engine::Color>> out;
        for (auto [e, text, colour] : world.query<Entity, const ui::Text&, const ui::TextColor&>())
            for (Entity up = e; !up.is_null(); up = world.parent_of(up))
                if (up == panel) {
                    out.emplace_back(text.text, colour.color);
                    break;
                }
        return out;
    }
    // Also serves as a presence test: an empty result means no text below the panel equals the
    // argument exactly.
    std::optional<engine::Color> colour_of(const std::string& text) {
        for (const auto& [t, c] : texts())
            if (t == text) return c;
        return std::nullopt;
    }
    template <class Marker>
    std::string text_with() {
        // Returns at the first match. Where several nodes carry the marker, as the seven value
        // labels do, which one comes back depends on the query's order.
        for (const ui::Text& t : world.query<const ui::Text&>(engine::With<Marker>{})) return t.text;
        return "<none>";
    }
    // Shared with the handle in the world, so a test can read the recorded texts or make copying
    // fail from outside.
    std::shared_ptr<engine::RecordingClipboard> clipboard = std::make_shared<engine::RecordingClipboard>();
    engine::World world;
    Entity panel;
};

TEST(ModelButtons, NudgesResetsAndTheSpin) {
    Browser s;
    // With one entry in the list the next frame picks it, so the view column with its buttons and
    // labels is built.
    s.browser().entries = {{"a.glb", 1}};
    s.frame();
    // 0.07 minus 0.05 would be 0.02, which is below the floor, so the first press lands on 0.05.
    // The second would reach zero and stays at 0.05.
    s.browser().display.s = 0.07f;
    s.press(info::ModelNudge{6, -0.05f});
    EXPECT_FLOAT_EQ(s.browser().display.s, 0.05f);
    s.press(info::ModelNudge{6, -0.05f});
    EXPECT_FLOAT_EQ(s.browser().display.s, 0.05f) << "the scale stops at 0.05";
    // The index runs through the transform: 0 to 2 are the translation, 3 to 5 the rotation and 6
    // the scale. So 0 moves x and 4 turns about y.
    s.press(info::ModelNudge{0, 0.01f});
    s.press(info::ModelNudge{4, -0.05f});
    EXPECT_FLOAT_EQ(s.browser().display.t.x, 0.01f);
    EXPECT_FLOAT_EQ(s.browser().display.r.y, -0.05f);
    s.press(info::ModelNudge{9, 1.0f});  // no such value: nothing happens

    s.press(info::ModelReset{});
    EXPECT_EQ(s.browser().display, world::Grip{});

    s.press(info::ModelSpinToggle{});
    // The browser starts out spinning, so one toggle stops it. The label names what the next press
    // will do, not the present state.
    EXPECT_FALSE(s.browser().spin);
    EXPECT_EQ(s.text_with<info::ModelSpinLabel>(), "Resume spin");
    // All three values are moved off their defaults first, so the reset has something to undo in
    // each of them.
    s.browser().yaw = 2.0f;
    s.browser().distance = 9.0f;
    s.browser().pan = {1.0f, 2.0f};
    s.press(info::ModelViewReset{});
    EXPECT_EQ(s.browser().yaw, 0.0f);
    EXPECT_EQ(s.browser().distance, 3.6f);
    EXPECT_EQ(s.browser().pan, glm::vec2(0.0f));
    EXPECT_FALSE(s.browser().spin) << "the spin is the view reset's to keep";
}

TEST(ModelButtons, RescanClearsThePickOnlyOnTheModelsTab) {
    // Each tab gets its own world, so the rescan on the second one starts from an intact pick and
    // a built panel.
    for (const std::uint8_t tab : {info::TAB_MODELS, info::TAB_BUILDINGS}) {
        Browser s;
        s.state().tab = tab;
        s.browser().entries = {{"a.glb", 1}, {"b.glb", 1}};
        s.state().pick = tab == info::TAB_MODELS ? InfoPick::model(1) : InfoPick::building(proto::HouseKind::Chapel);
        s.frame();
        ASSERT_TRUE(s.state().built);
        const InfoPick before = *s.state().pick;
        // The button's own frame, without the screen's update after it.
        const Entity e = s.world.spawn(ui::Interaction::Pressed, info::ModelRescan{});
        // A full frame() would run the update as well on a later call and pick an entry again,
        // which could hide that the pick was cleared.
        info::info_model_buttons(s.world);
        s.world.despawn(e);
        EXPECT_FALSE(s.state().built) << "every rescan rebuilds";
        // Indices into the old list mean nothing after a rescan, so a model pick is dropped. A
        // building pick does not depend on the list and stays.
        EXPECT_EQ(s.state().pick.has_value(), tab != info::TAB_MODELS);
        if (tab != info::TAB_MODELS) {
            EXPECT_EQ(s.state().pick, before);
        }
    }
}

TEST(ModelButtons, ValueLabelsAndReadoutFollowTheBrowser) {
    Browser s;
    s.browser().entries = {{"a.glb", 1}};
    s.frame();
    // A second frame, so the labels are read after a frame that began with the panel already laid
    // out.
    s.frame();
    EXPECT_EQ(s.text_with<info::ModelValueLabel>(), "+0.00");
    // The value -0.004 rounds to zero but keeps its minus sign as "-0.00", while an exact zero is
    // written "+0.00".
    s.browser().display = world::Grip{{-0.004f, 1.0f, -0.05f}, {0.0f, 0.0f, 0.0f}, 1.0f};
    s.frame();
    std::vector<std::pair<std::uint8_t, std::string>> labels;
    for (auto [label, text] : s.world.query<const info::ModelValueLabel&, const ui::Text&>())
        labels.emplace_back(label.index, text.text);
    // A query promises no useful order, so the pairs are sorted by index before they are compared.
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels,
              (std::vector<std::pair<std::uint8_t, std::string>>{
                  {0, "-0.00"}, {1, "+1.00"}, {2, "-0.05"}, {3, "+0.00"}, {4, "+0.00"}, {5, "+0.00"}, {6, "+1.00"}}));
    // The readout signs translation and rotation like the labels but prints the scale without a
    // plus.
    EXPECT_EQ(s.text_with<info::ModelReadout>(), "T=(-0.00,+1.00,-0.05)\nR=(+0.00,+0.00,+0.00)\nS=1.00");
}

TEST(ModelCopy, TextsNamesAndAFailingClipboard) {
    const world::Grip identity;
    // Kind 1 copies translation and scale, kind 0 below copies the rotation too. The file is named
    // in a trailing comment either way.
    EXPECT_EQ(info::copy_text(identity, 1, "a.glb"), "t: [0.000, 0.000, 0.000], s: 1.000, // models/a.glb");
    const std::string grip = info::copy_text(identity, 0, "a.glb");
    std::size_t zeros = 0;
    // Counts the zeros of translation and rotation, three each. The scale "1.000" does not contain
    // "0.000", so it adds none.
    for (std::size_t at = grip.find("0.000"); at != std::string::npos; at = grip.find("0.000", at + 1)) ++zeros;
    EXPECT_EQ(zeros, 6u) << grip;
    EXPECT_LT(grip.rfind("0.000"), grip.find("1.000")) << "t, r, then s";
    EXPECT_TRUE(grip.ends_with("// models/a.glb")) << grip;
    // Three decimals, rounded: 0.4776 becomes 0.478. Short values are filled up, so 1.25 is
    // written 1.250.
    EXPECT_EQ(info::copy_text(world::Grip{{0.18f, -0.01f, 0.4776f}, {}, 1.25f}, 1, "x"),
              "t: [0.180, -0.010, 0.478], s: 1.250, // models/x");

    Browser s;
    s.browser().entries = {{"a.glb", 1}};
    // No pick, an index past the list and a pick of another kind all give the same placeholder, so
    // a log line never needs a valid entry.
    EXPECT_EQ(info::copied_name(s.browser(), std::nullopt), "?");
    EXPECT_EQ(info::copied_name(s.browser(), InfoPick::model(3)), "?");
    EXPECT_EQ(info::copied_name(s.browser(), InfoPick::class_("Rogue")), "?");
    s.frame();  // picks the first file
    // The pattern puts the level before the message, which the check for "warning clipboard copy
    // failed" below relies on.
    testing_support::LogCapture log("%l %v");
    s.press(info::ModelCopy{1});
    EXPECT_EQ(s.clipboard->texts, std::vector<std::string>{"t: [0.000, 0.000, 0.000], s: 1.000, // models/a.glb"});
    // From here on copying fails. The press must end in a warning, and the one earlier text must
    // remain the only one recorded.
    s.clipboard->fail = true;
    s.press(info::ModelCopy{0});
    const std::string lines = log.text();
    EXPECT_NE(lines.find("info model transform copied (models/a.glb)"), std::string::npos) << lines;
    EXPECT_NE(lines.find("warning clipboard copy failed: clipboard unavailable"), std::string::npos) << lines;
    EXPECT_EQ(s.clipboard->texts.size(), 1u);
}

TEST(ModelContent, ListMessagesAndTheViewColumn) {
    // Both colours are spelled out here, so a change to the screen's palette shows up as a failure
    // of this test.
    const engine::Color red = engine::Color::srgb(0.90f, 0.30f, 0.30f, 0.8f);
    const engine::Color gold = engine::Color::srgb(0.95f, 0.80f, 0.25f);
    {
        Browser s;
        // A missing tree and an empty one are told apart by this flag alone, since the list is
        // empty in both worlds. Here the column names the places searched and the prompt to pick a
        // model is not shown.
        s.browser().missing = true;
        s.frame();
        EXPECT_EQ(
            s.colour_of("models dir not found\n(looked in assets/models,\nclient/assets/models,\nexe-dir variants)"),
            red);
        EXPECT_TRUE(s.colour_of("(none)"));
        EXPECT_FALSE(s.colour_of("Pick a model on the left."));
    }
    {
        Browser s;
        s.frame();
        EXPECT_TRUE(s.colour_of("(no .glb files)"));
        EXPECT_TRUE(s.colour_of("Pick a model on the left."));
        EXPECT_FALSE(s.state().pick);
    }
    {
        Browser s;
        // 2560 bytes divided by 1024 give the 2.5 KB expected below. The path beginning with
        // suggested/ earns its entry a star and the gold colour.
        s.browser().entries = {{"a.glb", 2560}, {"items/Shield.glb", 10}, {"suggested/x.glb", 5}};
        s.frame();
        EXPECT_EQ(s.state().pick, InfoPick::model(0));
        EXPECT_EQ(s.colour_of("★ suggested/x.glb"), gold);
        EXPECT_EQ(s.colour_of("a.glb"), widgets::text_color());
        EXPECT_TRUE(s.colour_of("models/a.glb — 2.5 KB"));
        EXPECT_TRUE(s.colour_of("Copy Grip"));
        EXPECT_TRUE(s.colour_of("Pause spin"));

        // A filter in capitals matches any case; the view keeps showing the pick.
        const Entity field = s.world.spawn(TextField{"SHIELD", "", 40, 0}, info::ModelFilter{});
        s.frame();
        EXPECT_TRUE(s.colour_of("items/Shield.glb"));
        EXPECT_FALSE(s.colour_of("★ suggested/x.glb"));
        // The filter narrows the list and leaves the pick alone, so a.glb stays in view although
        // its own entry is hidden.
        EXPECT_TRUE(s.colour_of("models/a.glb — 2.5 KB"));
        s.world.get_mut<TextField>(field)->text = "zzz";
        s.frame();
        EXPECT_TRUE(s.colour_of("(no matches)"));
        // Only the letter case changed: the same key, no rebuild.
        s.world.get_mut<TextField>(field)->text = "ZZZ";
        // A rebuild would replace the panel's children. Taken after the "zzz" frame, this entity
        // tells whether the next frame built anything new.
        const Entity first = s.world.children_of(s.panel).front();
        s.frame();
        EXPECT_EQ(s.world.children_of(s.panel).front(), first);
    }
}

// ----------------------------------------------------------- model view ---

struct View : Browser {
    // The first frame picks the entry before the image and the list are added by hand. No layout
    // runs here, so the sizes the scrolling depends on are written into the computed node.
    View() {
        browser().entries = {{"a.glb", 1}};
        frame();
        image = world.spawn(ui::Interaction::None, ui::RelativeCursorPosition{}, info::ModelViewImage{});
        ui::ComputedNode computed;
        computed.size = {230, 560};
        computed.visible_size = {230, 560};
        // The furthest scroll offset is content minus visible height, 660 - 560 = 100.
        computed.content_size = {230, 660};  // 100 px to scroll
        list = world.spawn(ui::ScrollPosition{}, ui::RelativeCursorPosition{}, computed, info::ModelListScroll{});
    }
    // An empty position stands for a cursor that is outside the window.
    void cursor(std::optional<glm::vec2> at) { world.resource_mut<engine::Window>().cursor_position = at; }
    void over(Entity e, bool yes) { world.get_mut<ui::RelativeCursorPosition>(e)->over = yes; }
    void hold(engine::MouseButton b, bool down) {
        auto& buttons = world.resource_mut<engine::ButtonInput<engine::MouseButton>>();
        down ? buttons.press(b) : buttons.release(b);
    }
    void wheel(float y) { world.write_message(engine::MouseWheel{engine::MouseScrollUnit::Line, 0.0f, y}); }
    float scroll() { return world.get<ui::ScrollPosition>(list)->offset.y; }
    Entity image, list;
};

TEST(ModelView, OrbitDragStartsQuietlyAndEndsOnRelease) {
    View v;
    // With the spin off, a change of yaw can come from the drag alone.
    v.browser().spin = false;
    v.cursor(glm::vec2{100, 100});
    v.hold(engine::MouseButton::Left, true);
    *v.world.get_mut<ui::Interaction>(v.image) = ui::Interaction::Pressed;
    v.frame();
    EXPECT_EQ(v.browser().yaw, 0.0f) << "the first frame only records the position";
    EXPECT_EQ(v.browser().orbit_drag, glm::vec2(100, 100));

    *v.world.get_mut<ui::Interaction>(v.image) = ui::Interaction::None;  // the drag goes on outside the image
    v.cursor(glm::vec2{110, 120});
    v.frame();
    // The cursor went 10 right and 20 down. Yaw grows by 0.02 per pixel to 0.2, and the vertical
    // part moves the pan by -0.005 per pixel to -0.1.
    EXPECT_FLOAT_EQ(v.browser().yaw, 0.2f);
    EXPECT_FLOAT_EQ(v.browser().pan.y, -0.1f);

    v.hold(engine::MouseButton::Left, false);
    v.over(v.image, true);
    v.frame();
    EXPECT_FALSE(v.browser().orbit_drag) << "a release ends the drag, over the image too";
    // The button is down and the cursor is over the image, but its interaction is still None. A
    // drag needs a press on the image to begin.
    v.hold(engine::MouseButton::Left, true);
    v.cursor(glm::vec2{300, 300});
    v.frame();
    EXPECT_FLOAT_EQ(v.browser().yaw, 0.2f) << "a held button without a press on the image drags nothing";
}

TEST(ModelView, PanZoomAndScrollStopAtTheirLimits) {
    View v;
    v.browser().spin = false;
    // The right button's drag starts from the cursor being over the image. The first frame records
    // the position, the next ones move.
    v.over(v.image, true);
    v.hold(engine::MouseButton::Right, true);
    v.cursor(glm::vec2{0, 0});
    v.frame();
    // Far more than the range in both directions. Left and down raise the pan to 8 on each axis,
    // and the opposite pull below stops at -8 across but already at -4 vertically.
    v.cursor(glm::vec2{-10000, 10000});
    v.frame();
    EXPECT_EQ(v.browser().pan, glm::vec2(8.0f, 8.0f));
    v.cursor(glm::vec2{10000, -10000});
    v.frame();
    EXPECT_EQ(v.browser().pan, glm::vec2(-8.0f, -4.0f));
    v.hold(engine::MouseButton::Right, false);
    v.cursor(std::nullopt);
    v.frame();
    EXPECT_FALSE(v.browser().pan_drag);

    // Two hundred separate turns in one frame, all of which are read and end at the near limit.
    for (int i = 0; i < 200; ++i) v.wheel(1.0f);
    v.frame();
    EXPECT_FLOAT_EQ(v.browser().distance, 0.6f);
    // A single turn of a thousand lines has to end exactly on the far limit too, however extreme
    // the factor it gives.
    v.wheel(-1000.0f);
    v.frame();
    EXPECT_FLOAT_EQ(v.browser().distance, 30.0f);

    // The wheel goes to whatever the cursor is over, so moving it from image to list switches
    // between zooming and scrolling.
    v.over(v.image, false);
    v.over(v.list, true);
    v.wheel(-1.0f);
    v.frame();
    // One line scrolls 36 pixels. Five more would reach 216 and stop at 100, and ten back would
    // pass zero and stop there.
    EXPECT_EQ(v.scroll(), 36.0f);
    v.wheel(-5.0f);
    v.frame();
    EXPECT_EQ(v.scroll(), 100.0f);
    v.wheel(10.0f);
    v.frame();
    EXPECT_EQ(v.scroll(), 0.0f);
    EXPECT_FLOAT_EQ(v.browser().distance, 30.0f) << "the list's wheel leaves the zoom";

    // Off the Models tab the wheel does nothing, then or later.
    v.state().tab = info::TAB_MOBS;
    v.over(v.image, true);
    // Five lines up would bring the camera nearer. The turn has to be used up on the other tab, or
    // it would be applied on the return to Models.
    v.wheel(5.0f);
    v.frame();
    v.state().tab = info::TAB_MODELS;
    v.frame();
    EXPECT_FLOAT_EQ(v.browser().distance, 30.0f);
}

TEST(ModelView, TheModelAndTheCameraOnTheModelsTab) {
    View v;
    // The camera is spawned by hand with the stage's marker, because the stage itself is not built
    // in this world.
    const Entity camera = v.world.spawn(engine::Camera{}, engine::Transform{}, info::InfoStageEntity{});
    v.world.insert_resource(world::WorldAssets{});
    v.state().built.reset();  // rebuilt with the catalogue, so the model stands on the stage
    v.browser().spin = false;
    v.browser().display.t = {0.0f, 0.5f, 0.0f};
    v.frame();
    // The model is dereferenced next, so the test stops here if none was put up.
    ASSERT_TRUE(v.world.resource<info::InfoStage>().model);
    const auto* model = v.world.get<engine::Transform>(*v.world.resource<info::InfoStage>().model);
    // The stage centre is (600, 0, 600), and the display transform's 0.5 is added to its height.
    EXPECT_EQ(model->translation, glm::vec3(600.0f, 0.5f, 600.0f));
    // At yaw 0 and the default distance the eye is 3.6 in front of the centre along z.
    EXPECT_EQ(v.world.get<engine::Transform>(camera)->translation, glm::vec3(600.0f, 1.8f, 603.6f));

    // The spin turns the camera, not the model, and not the other tabs' angle.
    v.browser().spin = true;
    // One second at half a radian per second gives the yaw of 0.5 expected below.
    v.world.resource_mut<engine::Time>().advance_by(1.0);
    v.frame();
    EXPECT_FLOAT_EQ(v.browser().yaw, 0.5f);
    EXPECT_EQ(v.state().angle, 0.0f);
    const glm::vec3 eye = v.world.get<engine::Transform>(camera)->translation;
    // The eye moves on a circle of radius 3.6 about the centre, here to about x 601.73 and z
    // 603.16. Neighbouring floats near 600 are about 0.00006 apart, so the tolerance cannot be
    // much tighter.
    EXPECT_NEAR(eye.x, 600.0f + 3.6f * std::sin(0.5f), 1e-4f);
    EXPECT_NEAR(eye.z, 600.0f + 3.6f * std::cos(0.5f), 1e-4f);
}

}  // namespace

// ------------------------------------------------------- whole client ---

TEST(ModelsTabWalk, TheTabsButtonsAsAPlayerUsesThem) {
    testing_support::TempDir tmp;
    put(tmp / "assets/models/a.glb");
    put(tmp / "assets/models/b.glb");
    // Set before the app is made, so its scan looks in the temporary tree. Being declared after
    // the directory, it is also undone before that is deleted.
    testing_support::ScopedCwd cwd(tmp.path());
    fixture::ScreensApp s;
    const auto shown = [&](std::string_view text) { return ui_driver::find_text(s.world(), text).has_value(); };
    s.ui.click("Info");
    EXPECT_FALSE(shown("filter models...")) << "the filter row is for the Models tab only";
    s.ui.click("Models");
    // One more frame, because the panel is built again once the stage's image exists.
    s.ui.frame();
    ASSERT_TRUE(shown("filter models..."));
    EXPECT_EQ(s.world().resource<InfoState>().pick, InfoPick::model(0));
    // The files hold 4 bytes, which is 0.004 KB and rounds to 0.0.
    EXPECT_TRUE(shown("models/a.glb — 0.0 KB"));

    s.ui.click("Copy t/s");
    // The handle holds the general clipboard type. The cast yields null if the app runs with
    // another kind, and the assertion stops the test before it is used.
    auto clipboard =
        std::dynamic_pointer_cast<engine::RecordingClipboard>(s.world().resource<engine::ClipboardHandle>().clipboard);
    ASSERT_NE(clipboard, nullptr);
    EXPECT_EQ(clipboard->texts, std::vector<std::string>{"t: [0.000, 0.000, 0.000], s: 1.000, // models/a.glb"});

    s.ui.click("+");  // the first value, Move X
    EXPECT_FLOAT_EQ(s.world().resource<ModelBrowser>().display.t.x, 0.01f);
    EXPECT_TRUE(shown("+0.01"));
    s.ui.click("Pause spin");
    EXPECT_FALSE(s.world().resource<ModelBrowser>().spin);
    EXPECT_TRUE(shown("Resume spin"));

    // A filter typed in capitals; then a file that appeared meanwhile, after a rescan.
    s.ui.click("filter models...");
    // The dot matters: a plain B would match a.glb as well, through the b in its extension. With
    // it just b.glb fits.
    s.ui.type("B.");
    s.ui.frame();
    EXPECT_TRUE(ui_driver::find_text(s.world(), "b.glb", true));
    EXPECT_FALSE(ui_driver::find_text(s.world(), "a.glb", true));
    put(tmp / "assets/models/c.glb");
    s.ui.click("Rescan");
    // The filter is still set, yet the count is 3: it narrows what is shown, not the scanned list.
    EXPECT_EQ(s.world().resource<ModelBrowser>().entries.size(), 3u);
    // The rescan dropped the pick and the update took the first entry again, even though the
    // filter hides that one.
    EXPECT_EQ(s.world().resource<InfoState>().pick, InfoPick::model(0));
}
