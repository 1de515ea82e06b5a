// The whole client in a real window against the test server: Escape and the
// pause menu's "Characters" take the character out of the world and back in
// with a fresh HUD; the password dialog on the character screen takes the
// server's no and yes; a click on the own house and "Demolish" ask for the
// house's tile.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

// The client tests' capture of log lines.
#include "../client/support/log_capture.hpp"

#include "engine/anim/player.hpp"
#include "engine/app/app.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/env.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/camera.hpp"
#include "engine/render/image.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "startup.hpp"
#include "state.hpp"
#include "support/client_core.hpp"
#include "support/test_server.hpp"
#include "support/window_client.hpp"
#include "support/window_input.hpp"
#include "theme.hpp"
#include "ui/hud/actionbar.hpp"
#include "ui/hud/house.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/pause.hpp"
#include "ui/hud/windows.hpp"
#include "ui/widgets.hpp"
#include "world/camera.hpp"
#include "world/entities.hpp"
#include "world/input.hpp"
#include "world/mod.hpp"

namespace {

namespace fs = std::filesystem;
using engine::Entity;

const char* const TITLE = "pelmora hud pause e2e";

// The switches hold for the whole run: the pause tests leave the world and
// come back, and the client logs in by itself again.
class Program : private e2e::AutoLogin, public e2e::WindowClient {
public:
    // Bases are built in the order the class lists them, so AutoLogin's switches are set before
    // the window client starts and outlive it.
    explicit Program(const e2e::TestServer& server)
        : AutoLogin(server.port()), WindowClient(TITLE, {1280, 720}, e2e::ClientParts::Whole) {
        // An ASSERT cannot be used in a constructor, because it returns from the function, so a
        // failure here is recorded without ending the test.
        EXPECT_TRUE(AutoLogin::ok);
    }

    // A left click in the middle of a laid-out node.
    bool click(Entity node) {
        const auto* c = world().get<engine::ui::ComputedNode>(node);
        // False for an entity without a computed layout, or when the pointer could not be moved;
        // callers assert on the result.
        if (c == nullptr || !mouse_to(c->position + c->size * 0.5f)) return false;
        // The UI takes in the hover before the click, and the frames after it let the press and
        // its effect through.
        frames(5);
        const bool ok = xdotool("click 1");
        frames(5);
        return ok;
    }
    // Gives the first entity with the marker, or nothing. The tests use it both to wait for a
    // dialog to come or go and to reach its nodes, and dereference the result only after such a
    // wait.
    template <class Marker>
    std::optional<Entity> find() {
        for (Entity e : world().query<Entity>(engine::With<Marker>{})) return e;
        return std::nullopt;
    }
    // The buttons of one menu share a component type and differ in its value, so the value is what
    // picks the button.
    template <class A>
    std::optional<Entity> button(A action) {
        for (auto [e, a] : world().query<Entity, const A&>())
            if (a == action) return e;
        return std::nullopt;
    }
    // Sender and text must both match exactly. The caller chooses the list, since player lines are
    // looked for in ChatLog and server notices in ChatExtras.
    bool chat_has(const std::vector<proto::ChatEntry>& entries, const std::string& sender, const std::string& text) {
        return std::any_of(entries.begin(), entries.end(),
                           [&](const proto::ChatEntry& e) { return e.sender == sender && e.text == text; });
    }
    // Escape, then the pause menu's "Characters".
    void to_characters() {
        // These ASSERTs return from this function only, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE. It expects no open window, because Escape would close that
        // window instead of opening the menu.
        ASSERT_TRUE(xdotool("key Escape"));
        ASSERT_TRUE(frames_until([&] { return find<hud::PauseRoot>().has_value(); }, 2000));
        // The menu's entities exist by now, but click needs their computed positions as well.
        frames(5);
        ASSERT_TRUE(click(*button(hud::pause::PauseAction::Characters)));
        ASSERT_TRUE(frames_until([&] { return state() == AppState::Characters; }, 2000));
    }
};

// Turns the colour's 0 to 1 channels into the 0 to 255 of a screenshot and drops alpha. Callers
// cut the result to whole numbers, 127.5 becoming 127, and their tolerance of 4 covers that.
glm::vec3 srgb_of(const engine::Color& c) { return glm::vec3(c.to_srgba()) * 255.0f; }

}  // namespace

// Compares the world before and during the pause, leaves some traces in the HUD, goes to the
// character screen and back, and expects default state. The server's log then shows that the login
// lasted throughout.
TEST(HudPauseEndToEnd, CharactersLeavesTheWorldAndReentryStartsAFreshHud) {
    e2e::TestServer server("hud_pause");
    ASSERT_NE(server.port(), 0) << server.read("out");
    Program p(server);
    if (!p.has_window()) GTEST_SKIP() << "no display";
    auto& w = p.world();
    ASSERT_TRUE(p.frames_until([&] { return p.in_world(); }));
    // Waiting for this line gives its absence after re-entry a meaning: it was in the log once and
    // has been cleared.
    ASSERT_TRUE(p.frames_until(
        [&] { return p.chat_has(w.resource<hud::ChatLog>().entries, "Bob", "before the pause"); }, 20000));
    ASSERT_TRUE(p.mouse_to({1100.0f, 120.0f}));  // over the world, away from every button
    p.frames(20);
    // The pointer stays where it is until the paused picture is taken, so no hover effect differs
    // between the two.
    const auto before = p.screenshot(e2e::own_temp_file("hud_pause_before"));
    ASSERT_TRUE(before);

    ASSERT_TRUE(p.xdotool("key Escape"));
    ASSERT_TRUE(p.frames_until([&] { return p.find<hud::PauseRoot>().has_value(); }, 2000));
    p.frames(10);
    const auto paused = p.screenshot(e2e::own_temp_file("hud_pause"));
    ASSERT_TRUE(paused);
    const float scale = w.resource<engine::Window>().scale_factor;
    // The world beneath is darkened to about half.
    for (glm::vec2 at : {glm::vec2(1100, 120), glm::vec2(200, 400)}) {
        const glm::vec3 a = e2e::pixel(*before, at.x * scale, at.y * scale);
        const glm::vec3 b = e2e::pixel(*paused, at.x * scale, at.y * scale);
        // Compares the sums of the channels: (120, 150, 90) darkened to (60, 75, 45) gives 180 /
        // 360 = 0.5. The floor of 1 avoids a division by zero on a black pixel, and the wide band
        // leaves room for movement in the world.
        const float ratio = (b.x + b.y + b.z) / std::max(1.0f, a.x + a.y + a.z);
        EXPECT_GT(ratio, 0.35f) << at.x << "," << at.y;
        EXPECT_LT(ratio, 0.65f) << at.x << "," << at.y;
    }
    // Every button's face, beside its label.
    for (auto [e, action, c] : w.query<Entity, const hud::pause::PauseAction&, const engine::ui::ComputedNode&>()) {
        (void)e;
        // Samples 12 units in from the left edge at half height: a button at (530, 300) of size
        // 220 by 40 is read at (542, 320) when the window scale is 1.
        const glm::vec2 at = (c.position + glm::vec2(12.0f, c.size.y * 0.5f)) * scale;
        const glm::ivec3 got = e2e::pixel(*paused, at.x, at.y);
        EXPECT_TRUE(e2e::near(got, glm::ivec3(srgb_of(theme::BUTTON_FACE)), 4))
            << static_cast<int>(action) << ": " << got.x << "," << got.y << "," << got.z;
    }
    ASSERT_TRUE(p.xdotool("key Escape"));  // Escape again resumes
    ASSERT_TRUE(p.frames_until([&] { return !p.find<hud::PauseRoot>(); }, 2000));

    // Something of this stay to be forgotten: a window, a bar slot.
    ASSERT_TRUE(p.xdotool("key i"));
    ASSERT_TRUE(p.frames_until([&] { return w.resource<hud::HudFlags>().inventory; }, 2000));
    // Written straight into the resource, as a leftover for the comparison with a default
    // ActionbarSlots after re-entry.
    w.resource_mut<hud::actionbar::ActionbarSlots>().slots[2] = 255;
    ASSERT_TRUE(p.xdotool("key Escape"));  // closes the inventory
    // The inventory has to be closed before to_characters sends its own Escape, or that key would
    // not open the pause menu.
    ASSERT_TRUE(p.frames_until([&] { return !w.resource<hud::HudFlags>().inventory; }, 2000));
    ASSERT_NO_FATAL_FAILURE(p.to_characters());
    // Leaving the world keeps the connection; the same one carries the next SelectCharacter.
    EXPECT_TRUE(p.net().connected);

    // The character list's "Join Server" again.
    (void)p.net().send(proto::client::SelectCharacter{"Knight"});
    ASSERT_TRUE(p.frames_until([&] { return p.in_world(); }, 20000));
    p.frames(20);
    EXPECT_EQ(w.resource<hud::HudFlags>(), hud::HudFlags{});
    // The flags alone would not reveal a window entity left over from the earlier stay, so the
    // entities are counted too.
    EXPECT_EQ(w.query<Entity>(engine::With<hud::windows::GameWindow>{}).count(), 0u);
    EXPECT_FALSE(p.chat_has(w.resource<hud::ChatLog>().entries, "Bob", "before the pause"));
    EXPECT_EQ(w.resource<hud::actionbar::ActionbarSlots>(), hud::actionbar::ActionbarSlots{});

    p.net().disconnect();
    EXPECT_TRUE(server.finished_ok()) << server.read("out");
    const auto log = server.log();
    // The automatic login has already logged a SelectCharacter, so the search for the second one
    // starts at LeaveWorld.
    const auto leave = std::find(log.begin(), log.end(), "LeaveWorld");
    ASSERT_NE(leave, log.end()) << server.read("log");
    const auto back = std::find(leave, log.end(), "SelectCharacter Knight");
    ASSERT_NE(back, log.end()) << server.read("log");
    // std::find returns the end of its range when nothing matches, so equality with back means no
    // Logout between leaving and returning.
    EXPECT_EQ(std::find(leave, back, "Logout"), back) << "still logged in: " << server.read("log");
}

// Submits the same two passwords twice: the scenario refuses the first try and accepts the second.
// Along the way it checks how the dialog is drawn, and at the end that neither password reached a
// log.
TEST(HudPauseEndToEnd, ThePasswordDialogOnTheCharacterScreenTakesTheServersNoAndYes) {
    e2e::TestServer server("hud_password");
    ASSERT_NE(server.port(), 0) << server.read("out");
    Program p(server);
    if (!p.has_window()) GTEST_SKIP() << "no display";
    auto& w = p.world();
    // Started before the login and kept to the end of the test, so that it covers all the typing
    // and both submissions.
    testing_support::LogCapture client_log;
    ASSERT_TRUE(p.frames_until([&] { return p.in_world(); }));
    p.frames(20);
    ASSERT_NO_FATAL_FAILURE(p.to_characters());

    // What the list's "Password" button does.
    w.resource_mut<hud::HudFlags>().pw_change = true;
    ASSERT_TRUE(p.frames_until([&] { return p.find<hud::pause::PwChangeRoot>().has_value(); }, 2000));
    p.frames(10);
    // The pointer goes to the corner so that no button is drawn in a hover colour when its face is
    // compared.
    ASSERT_TRUE(p.mouse_to({5.0f, 5.0f}));
    p.frames(5);
    const auto shot = p.screenshot(e2e::own_temp_file("hud_password"));
    ASSERT_TRUE(shot);
    const float scale = w.resource<engine::Window>().scale_factor;
    for (auto action : {hud::pause::PwAction::Submit, hud::pause::PwAction::Cancel}) {
        const auto& c = *w.get<engine::ui::ComputedNode>(*p.button(action));
        // The computed size includes the UI scale: at the HUD's 1.3 the same button would be 286
        // wide.
        EXPECT_NEAR(c.size.x, 220.0f, 0.5f) << "at the character screen's scale of 1";
        const glm::vec2 at = (c.position + glm::vec2(12.0f, c.size.y * 0.5f)) * scale;
        const glm::ivec3 got = e2e::pixel(*shot, at.x, at.y);
        EXPECT_TRUE(e2e::near(got, glm::ivec3(srgb_of(theme::BUTTON_FACE)), 4))
            << got.x << "," << got.y << "," << got.z;
    }

    // The click gives the field the keyboard; what xdotool types goes to whichever field has it.
    ASSERT_TRUE(p.click(*p.find<hud::pause::PwOldField>()));
    ASSERT_TRUE(p.xdotool("type --delay 20 hunter2"));
    ASSERT_TRUE(p.click(*p.find<hud::pause::PwNewField>()));
    ASSERT_TRUE(p.xdotool("type --delay 20 sesame42"));
    // Keystrokes arrive over several frames, so Submit has to wait for the last one. The new
    // password is typed second, so its complete text means the old one has been entered too.
    ASSERT_TRUE(
        p.frames_until([&] { return w.get<TextField>(*p.find<hud::pause::PwNewField>())->text == "sesame42"; }, 2000));
    ASSERT_TRUE(p.click(*p.button(hud::pause::PwAction::Submit)));
    ASSERT_TRUE(p.frames_until([&] { return p.session().notice == "Wrong password."; }, 20000));
    p.frames(10);
    ASSERT_TRUE(p.find<hud::pause::PwChangeRoot>()) << "a refusal keeps the dialog";
    // The fields keep their text after a refusal, which is why the second Submit below needs no
    // typing.
    EXPECT_EQ(w.get<TextField>(*p.find<hud::pause::PwOldField>())->text, "hunter2");
    EXPECT_TRUE(p.chat_has(w.resource<hud::ChatExtras>().entries, "[SERVER]", "Wrong password."));

    ASSERT_TRUE(p.click(*p.button(hud::pause::PwAction::Submit)));
    ASSERT_TRUE(p.frames_until([&] { return p.session().notice == "Password changed."; }, 20000));
    // Success closes the dialog, unlike the refusal before it.
    ASSERT_TRUE(p.frames_until([&] { return !p.find<hud::pause::PwChangeRoot>(); }, 2000));
    EXPECT_TRUE(p.chat_has(w.resource<hud::ChatExtras>().entries, "[SERVER]", "Password changed."));

    p.net().disconnect();
    EXPECT_TRUE(server.finished_ok()) << server.read("out");
    // The client's log, the server's log and the server's output are each searched for both
    // passwords.
    for (const char* secret : {"hunter2", "sesame42"}) {
        EXPECT_EQ(client_log.count(secret), 0u) << secret;
        EXPECT_EQ(server.read("log").find(secret), std::string::npos) << secret;
        EXPECT_EQ(server.read("out").find(secret), std::string::npos) << secret;
    }
}

// Finds the house on the screen, selects it with a real click, confirms the demolition and waits
// for the server's refusal, which arrives as a chat notice.
TEST(HudPauseEndToEnd, AClickOnTheOwnHouseAndDemolishAskForItsTile) {
    e2e::TestServer server("hud_house");
    ASSERT_NE(server.port(), 0) << server.read("out");
    Program p(server);
    if (!p.has_window()) GTEST_SKIP() << "no display";
    auto& w = p.world();
    ASSERT_TRUE(p.frames_until([&] { return p.in_world(); }));
    // A house is identified by its tile, and the same pair, 150 and 490, returns in the selection
    // and in the request.
    const world::EntityId house{world::EntityId::House{150, 490}};
    std::optional<glm::vec2> px;
    // Looks again each frame, since the house may not have been synced yet or may have no point on
    // the screen.
    ASSERT_TRUE(p.frames_until(
        [&] {
            for (auto [id, rt] : w.query<const world::EntityId&, const world::RenderTarget&>()) {
                if (id != house) continue;
                for (auto [cam, proj, gt] :
                     w.query<const engine::Camera&, const engine::PerspectiveProjection&,
                             const engine::GlobalTransform&>(engine::With<world::camera::GameCamera>{})) {
                    const auto view = engine::camera_view(cam, proj, gt, w.resource<engine::Window>());
                    // Aims at the height that the world's picking uses, in place of the entity's
                    // own y, so that the click meets the house where picking looks for it.
                    px = engine::world_to_viewport(view, {rt.pos.x, world::input::PICK_ENTITY_HEIGHT, rt.pos.z});
                }
            }
            return px.has_value();
        },
        5000));
    p.frames(30);  // the camera settles behind the character
    ASSERT_TRUE(p.mouse_to(*px));
    p.frames(5);
    ASSERT_TRUE(p.xdotool("click 1"));
    // The panel follows from the selection. The message separates a click that missed the house
    // from a panel that did not open.
    ASSERT_TRUE(p.frames_until([&] { return p.find<hud::house::HousePanel>().has_value(); }, 2000))
        << "selected: " << w.resource<SelectedHouse>().tile.has_value();
    EXPECT_EQ(w.resource<SelectedHouse>().tile, (std::pair{150, 490}));
    p.frames(5);
    ASSERT_TRUE(p.click(*p.find<hud::house::DemolishButton>()));
    // The panel's button only opens this question; the request goes out on its Demolish button.
    ASSERT_TRUE(p.frames_until([&] { return p.find<hud::house::DemolishConfirmRoot>().has_value(); }, 2000));
    p.frames(5);
    ASSERT_TRUE(p.click(*p.button(hud::house::DemolishAction::Demolish)));
    // Confirming clears the selection, and the refusal does not bring it back, as the panel check
    // below confirms.
    ASSERT_TRUE(p.frames_until([&] { return !w.resource<SelectedHouse>().tile; }, 2000));
    ASSERT_TRUE(p.frames_until(
        [&] {
            return p.chat_has(w.resource<hud::ChatExtras>().entries, "[SERVER]", "You cannot demolish this house now.");
        },
        20000));
    EXPECT_FALSE(p.find<hud::house::HousePanel>());

    p.net().disconnect();
    EXPECT_TRUE(server.finished_ok()) << server.read("out");
    const auto log = server.log();
    // Exactly one request: opening the question sends none, and confirming does not send it twice.
    EXPECT_EQ(std::count(log.begin(), log.end(), "DemolishHouse 150 490"), 1) << server.read("log");
}
