// The headless client with the HUD against the test server's "hud_bar"
// scenario: the server's bar fills the slots (the basic attack showing the
// main-hand sword), its cooldown, swing, cast and gathering show on the
// overlays and bars, key 2 uses slot 2 and a right click empties a slot and
// sends the bar; the client never answers the bar it was sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "engine/app/app.hpp"
#include "engine/asset/asset_server.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/input.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "items.hpp"
#include "state.hpp"
#include "support/client_core.hpp"
#include "support/test_server.hpp"
#include "ui/hud/actionbar.hpp"
#include "ui/hud/cooldown.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/mod.hpp"
#include "ui/widgets.hpp"
#include "world/camera.hpp"
#include "world/input.hpp"
#include "world/mod.hpp"

namespace {

namespace fs = std::filesystem;
using engine::Entity;
using hud::actionbar::ActionbarSlot;
using hud::actionbar::ActionbarSlots;

// Runs the platform, asset, UI and HUD plugins without a window. Input is pushed into the headless
// backend, and the helpers read the entities the HUD built, so what they return is as of the last
// frame run.
class BarClient : public e2e::ClientApp {
public:
    BarClient() {
        app.add_plugins(engine::PlatformPlugin::headless_with({"hud bar e2e", {1920, 1080}}),
                        engine::AssetPlugin{fs::path(PELMORA_BINARY_DIR) / "assets", 1},
                        engine::ui::UiPlugin{fs::path(PELMORA_BINARY_DIR) / "assets/fonts/DejaVuSans.ttf"});
        e2e::add_client_resources(app);
        engine::World& w = world();
        w.init_resource<TextFocus>();
        w.init_resource<world::input::KeyboardCaptured>();
        w.init_resource<world::input::PickResult>();
        w.init_resource<world::input::PlacingDeed>();
        w.init_resource<world::camera::CharView>();
        e2e::add_net_systems(app);
        app.add_plugin(hud::HudPlugin{});
        // The world's picking and placement and the menus' text fields are not part of this client.
        for (const char* label : {"pick_system", "placement_system", "text_field_system", "AnimationSystems"})
            app.allow_missing_label(label);
    }

    engine::HeadlessBackend& backend() { return *world().resource<engine::Platform>().headless(); }
    // Searches by the slot's own index, not by entity order, and gives the null entity while no
    // slot carries it.
    Entity slot(std::uint8_t i) {
        for (auto [e, s] : world().query<Entity, const ActionbarSlot&>())
            if (s.index == i) return e;
        return Entity::null();
    }
    // The slot's icon and overlay, once built.
    std::optional<std::pair<Entity, Entity>> parts(std::uint8_t i) {
        // The order matters: icon first, overlay second. Another number of children counts as not
        // built yet, so a polling caller just tries again next frame.
        const auto kids = world().children_of(slot(i));
        if (kids.size() != 2) return std::nullopt;
        return std::pair{kids[0], kids[1]};
    }
    // Goes from the slot to its overlay and on to the overlay's one text child. The strings in
    // angle brackets cannot equal a count such as "8", so a comparison made too early is false
    // instead of reading a missing child.
    std::string secs(std::uint8_t i) {
        const auto p = parts(i);
        if (!p) return "<unbuilt>";
        const auto text = world().children_of(p->second);
        return text.size() == 1 ? world().get<engine::ui::Text>(text[0])->text : "<no text>";
    }
    // Empty when no entity has the marker, so a starts_with check on a label fails until the label
    // exists.
    template <class Marker>
    std::string text_of() {
        for (const auto& t : world().query<const engine::ui::Text&>(engine::With<Marker>{})) return t.text;
        return {};
    }
    // A bar that does not exist and one whose display is not Flex both count as hidden.
    template <class Marker>
    bool shown() {
        for (const auto& n : world().query<const engine::ui::Node&>(engine::With<Marker>{}))
            return n.display == engine::ui::Display::Flex;
        return false;
    }
    void key(engine::KeyCode k) {
        backend().push(engine::KeyboardInput{k, {}, engine::ButtonState::Pressed, false});
        backend().push(engine::KeyboardInput{k, {}, engine::ButtonState::Released, false});
    }
};

bool logged(const e2e::TestServer& server, const std::string& line) {
    const auto log = server.log();
    return std::find(log.begin(), log.end(), line) != log.end();
}

}  // namespace

TEST(HudBarEndToEnd, TheServersBarCooldownsAndCastsShowAndClicksSendTheBar) {
    e2e::TestServer server("hud_bar");
    const auto port = server.port();
    ASSERT_NE(port, 0) << server.read("out");
    {
        BarClient c;
        // A failed ASSERT inside enter_game only returns from that function; the wrapper makes it
        // end this test too.
        ASSERT_NO_FATAL_FAILURE(e2e::enter_game(c, port));
        engine::World& w = c.world();
        const items::ItemDef* sword = items::item_by_name("Sword_04");
        ASSERT_NE(sword, nullptr);
        const std::string sword_icon = "textures/items/" + sword->icon + ".png";

        // Everything the server sent on entry shows, each in its time.
        bool bar = false, sword_shown = false, sunder = false, swing = false, cast = false, gather = false;
        // Each flag stays true once set. Cooldown, swing and cast run out by themselves and need
        // not show in one common frame, so it is enough that each was seen once. On a timeout the
        // printed flags tell which one was missing.
        ASSERT_TRUE(c.frames_until([&] {
            // 255 is the basic attack and 254 an empty slot, so the log would write this bar as
            // "auto 1 9 - 12".
            bar = bar || w.resource<ActionbarSlots>().slots == std::array<std::uint8_t, 5>{255, 1, 9, 254, 12};
            if (const auto p = c.parts(0)) {
                sword_shown = sword_shown || w.get<engine::ui::ImageNode>(p->first)->handle.path() == sword_icon;
                swing = swing || (w.get<hud::cooldown::CooldownFx>(p->second)->active && !c.secs(0).empty());
            }
            // The countdown may have dropped by a second before the overlay is first read.
            sunder = sunder || c.secs(1) == "8" || c.secs(1) == "7";
            cast = cast || (c.shown<hud::CastBar>() && c.text_of<hud::CastBarLabel>().starts_with("Heavy Blow  "));
            gather = gather ||
                     (c.shown<hud::GatherBar>() && c.text_of<hud::GatherBarLabel>().starts_with("Chopping\u2026 "));
            return bar && sword_shown && sunder && swing && cast && gather;
        })) << bar
            << sword_shown << sunder << swing << cast << gather;
        // This has to come before the right click below, which sends a bar of its own.
        EXPECT_FALSE(logged(server, "SetActionbar auto 1 9 - 12")) << "nothing answers the server's bar";

        // Key 2 means index 1, and the bar {255, 1, 9, 254, 12} holds ability 1 there.
        c.key(engine::KeyCode::Digit2);
        ASSERT_TRUE(c.frames_until([&] { return logged(server, "UseAbility 1"); })) << server.read("log");

        // A right click on slot 4 (Smite) empties it and sends the whole bar.
        const auto& node = *w.get<engine::ui::ComputedNode>(c.slot(4));
        c.backend().push(engine::CursorMoved{node.position + node.size * 0.5f});
        // The pointer's move gets frames of its own, so the UI knows which slot it is over before
        // the button goes down.
        c.frames(2);
        c.backend().push(engine::MouseButtonInput{engine::MouseButton::Right, engine::ButtonState::Pressed});
        c.backend().push(engine::MouseButtonInput{engine::MouseButton::Right, engine::ButtonState::Released});
        // The last entry, 12, has become empty and the other four are sent unchanged.
        ASSERT_TRUE(c.frames_until([&] { return logged(server, "SetActionbar auto 1 9 - -"); })) << server.read("log");
        EXPECT_EQ(w.resource<ActionbarSlots>().slots[4], ActionbarSlots::EMPTY);

        // Then the server interrupts the cast and ends the gathering.
        ASSERT_TRUE(c.frames_until([&] { return !c.shown<hud::GatherBar>() && !c.shown<hud::CastBar>(); }));
        EXPECT_FALSE(w.resource<CastProgress>().active);
        EXPECT_FALSE(w.resource<GatherProgress>().active);
    }
    // The client was destroyed with the block above, so the server's script can run to its end.
    EXPECT_TRUE(server.finished_ok()) << server.read("out");
    const auto log = server.log();
    // Counts over the whole session: the one line is the right click's, which also rules out a
    // late answer to the server's bar.
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("SetActionbar"); }),
              1)
        << server.read("log");
}
