// A new player's first visit to the demo world "Local Server" shows, in a
// real window driven through the X server: logging in under a name of their
// own, fighting the skeleton beside the spawn until it falls, looting its
// corpse, buying from the vendor, chatting, walking, and out to the
// character list through the pause menu and back into the world.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include <glm/glm.hpp>

#include "effects.hpp"
#include "engine/render/camera.hpp"
#include "engine/ui/ui.hpp"
#include "inventory.hpp"
#include "state.hpp"
#include "support/menu_walk.hpp"
#include "support/test_server.hpp"
#include "ui/hud/chat.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/pause.hpp"
#include "ui/hud/slots.hpp"
#include "ui/hud/windows.hpp"
#include "world/camera.hpp"
#include "world/entities.hpp"
#include "world/input.hpp"
#include "world/mod.hpp"

namespace {

using engine::Entity;
using world::EntityId;

// The first character's row on the list.
const char* const KNIGHT_ROW = "Knight  [Warrior]  Lv 3";

class DemoVisit : public ::testing::Test {
protected:
    // The demo server gives up after 30 s without a player, and a client's
    // first frame can take most of that on a busy machine: the server starts
    // once the client is up.
    DemoVisit() { server.emplace("demo"); }

    void SetUp() override {
        if (!c.has_window()) GTEST_SKIP() << "no display";
        ASSERT_NE(server->port(), 0) << server->read("out");
    }

    engine::World& w() { return c.world(); }
    const proto::WorldSnapshot& snapshot() { return w().resource<WorldState>().snapshot; }
    bool in_world() {
        return c.state() == AppState::Game && w().query<Entity>(engine::With<world::LocalPlayer>{}).count() == 1 &&
               w().resource<PlayerData>().loaded;
    }
    std::optional<proto::Vec2> own_position() {
        const auto it = snapshot().characters.find(c.session().char_key());
        if (it == snapshot().characters.end()) return std::nullopt;
        return it->second.position;
    }
    // Where the game camera shows a synced entity, at the height clicks pick it.
    std::optional<glm::vec2> on_screen(const EntityId& who) {
        const auto view = world::camera::game_camera_view(w());
        if (!view) return std::nullopt;
        for (auto [id, rt] : w().query<const EntityId&, const world::RenderTarget&>())
            if (id == who)
                return engine::world_to_viewport(*view, {rt.pos.x, world::input::PICK_ENTITY_HEIGHT, rt.pos.z});
        return std::nullopt;
    }
    // A click of the X pointer's button ("1" left, "3" right) on that entity.
    bool click_on(const EntityId& who, const char* button) {
        const auto at = on_screen(who);
        if (!at || !c.move_to(*at)) return false;
        c.frames(5);
        const bool ok = c.xdotool(std::string("click ") + button);
        c.frames(5);
        return ok;
    }
    template <class M>
    std::optional<glm::vec2> centre(bool (*pick)(const M&)) {
        for (auto [m, box] : w().query<const M&, const engine::ui::ComputedNode&>())
            if (pick(m) && box.size.x > 0.0f) return box.position + box.size * 0.5f;
        return std::nullopt;
    }

    std::optional<e2e::TestServer> server;  // declared first, so it ends after the client has left
    e2e::ScreenClient c;
    e2e::MenuWalk walk{c};
};

TEST_F(DemoVisit, ANewPlayerFightsLootsTradesChatsWalksAndComesBack) {
    ASSERT_NO_FATAL_FAILURE(walk.to_characters("127.0.0.1:" + std::to_string(server->port()), "Wanderer", "pw"));
    ASSERT_NO_FATAL_FAILURE(walk.enter_world(KNIGHT_ROW));
    ASSERT_TRUE(c.frames_until([&] { return in_world(); })) << c.session().notice;
    EXPECT_EQ(c.session().char_key(), "wanderer:knight");
    // The containers' windows at the right edge, clear of the world clicks.
    auto& at = w().resource_mut<hud::WindowPositions>().positions;
    at[hud::WindowKind::Vendor] = {900, 0};
    at[hud::WindowKind::Corpse] = {900, 300};
    c.frames(30);  // the camera settles behind the character
    ASSERT_TRUE(c.move_to({640.0f, 700.0f}));

    // A right click on the skeleton attacks it: a number rises, its health falls.
    // Clicked again should the settling camera have put the own character under the pointer.
    const EntityId skeleton{EntityId::Mob{7}};
    const auto targeted = [&] {
        const auto& t = w().resource<CurrentTarget>();
        return t.kind == proto::TargetType::Mob && t.id == "7";
    };
    for (int i = 0; i < 5 && !targeted(); ++i) {
        ASSERT_TRUE(click_on(skeleton, "3"));
        c.frames_until(targeted, 100);
    }
    ASSERT_TRUE(targeted());
    ASSERT_TRUE(c.frames_until(
        [&] { return w().query<Entity>(engine::With<effects::FloatingNumber>{}).count() > 0; }, 20000))
        << server->read("log");
    ASSERT_TRUE(c.frames_until(
        [&] {
            const auto it = snapshot().mobs.find(7);
            return it == snapshot().mobs.end() || it->second.health < it->second.max_health;
        },
        5000));
    // It falls to a corpse.
    ASSERT_TRUE(c.frames_until([&] { return !snapshot().corpses.empty(); }, 60000)) << server->read("log");
    const std::uint32_t corpse = snapshot().corpses.begin()->first;
    c.frames(20);

    // A click on the corpse opens it: its coins go to the purse, its first item to the bags.
    const std::int64_t coins_before_loot = w().resource<PlayerData>().coins;
    const auto corpse_open = [&] {
        return centre<hud::slots::CorpseSlot>([](const auto&) { return true; }).has_value();
    };
    for (int i = 0; i < 5 && !corpse_open(); ++i) {
        ASSERT_TRUE(click_on(EntityId{EntityId::Corpse{corpse}}, "1"));
        c.frames_until(corpse_open, 300);
    }
    ASSERT_TRUE(corpse_open()) << server->read("log");
    EXPECT_TRUE(c.frames_until([&] { return w().resource<PlayerData>().coins > coins_before_loot; }, 5000));
    const proto::Inventory bags_before = *w().resource<PlayerData>().inventory;
    ASSERT_TRUE(c.click_at(*centre<hud::slots::CorpseSlot>([](const auto& s) { return s.index == 0; })));
    ASSERT_TRUE(c.frames_until([&] { return *w().resource<PlayerData>().inventory != bags_before; }, 5000))
        << server->read("log");

    // The vendor: its offer, and a loaf of bread for a copper.
    const std::int64_t coins_before_buy = w().resource<PlayerData>().coins;
    const std::int32_t bread = inventory::count_item(*w().resource<PlayerData>().inventory, "Bread");
    const auto offered = [&] {
        return centre<hud::slots::VendorItemButton>([](const auto& b) { return b.key == "Bread"; }).has_value();
    };
    for (int i = 0; i < 5 && !offered(); ++i) {
        ASSERT_TRUE(click_on(EntityId{EntityId::Npc{"vendor_demo"}}, "1"));
        c.frames_until(offered, 300);
    }
    ASSERT_TRUE(offered()) << server->read("log");
    ASSERT_TRUE(
        c.click_at(*centre<hud::slots::VendorItemButton>([](const auto& b) { return b.key == "Bread"; })));
    ASSERT_TRUE(c.frames_until([&] { return w().resource<PlayerData>().coins == coins_before_buy - 1; }, 5000))
        << server->read("log");
    EXPECT_EQ(inventory::count_item(*w().resource<PlayerData>().inventory, "Bread"), bread + 1);

    // A chat line comes back from the own character and shows in the column.
    ASSERT_TRUE(c.move_to({640.0f, 700.0f}));
    ASSERT_TRUE(c.key("Return"));
    ASSERT_TRUE(c.frames_until([&] { return w().resource<hud::HudFlags>().chat_open; }, 2000));
    ASSERT_TRUE(c.type("hello demo"));
    c.frames(10);
    ASSERT_TRUE(c.key("Return"));
    ASSERT_TRUE(c.frames_until(
        [&] {
            for (auto [e, text] : w().query<Entity, const engine::ui::Text&>(engine::With<hud::chat::ChatLine>{})) {
                (void)e;
                if (text.text == "Knight: hello demo") return true;
            }
            return false;
        },
        5000))
        << server->read("log");

    // The chat stays open for the next line; Escape closes it and gives the keys back.
    ASSERT_TRUE(c.key("Escape"));
    ASSERT_TRUE(c.frames_until([&] { return !w().resource<hud::HudFlags>().chat_open; }, 2000));
    c.frames(5);

    // W held walks the own character away.
    const auto before_walk = own_position();
    ASSERT_TRUE(before_walk);
    ASSERT_TRUE(c.xdotool("keydown w"));
    const bool walked = c.frames_until(
        [&] {
            const auto now = own_position();
            return now && std::hypot(now->x - before_walk->x, now->y - before_walk->y) > 1.0f;
        },
        5000);
    ASSERT_TRUE(c.xdotool("keyup w"));
    ASSERT_TRUE(walked) << server->read("log");

    // Escape (clearing a target first, closing what is open) up to the pause
    // menu, "Characters", and Join Server again.
    for (int i = 0; i < 8 && !w().resource<hud::HudFlags>().pause; ++i) {
        ASSERT_TRUE(c.key("Escape"));
        c.frames(10);
    }
    ASSERT_TRUE(c.frames_until([&] { return w().query<Entity>(engine::With<hud::PauseRoot>{}).count() == 1; }, 2000));
    c.frames(5);
    std::optional<Entity> characters;
    for (auto [e, action] : w().query<Entity, const hud::pause::PauseAction&>())
        if (action == hud::pause::PauseAction::Characters) characters = e;
    ASSERT_TRUE(characters);
    ASSERT_TRUE(c.click_at(*c.centre(*characters)));
    ASSERT_TRUE(c.frames_until([&] { return c.state() == AppState::Characters; }, 5000));
    ASSERT_TRUE(c.frames_until([&] { return c.find(KNIGHT_ROW).has_value(); }, 5000));
    ASSERT_NO_FATAL_FAILURE(walk.enter_world(KNIGHT_ROW));
    ASSERT_TRUE(c.frames_until([&] { return in_world() && own_position().has_value(); }))
        << c.session().notice << "\n"
        << server->read("log");

    c.net().disconnect();
    const auto log = server->log();
    for (const char* line : {"Login Wanderer <password withheld>", "SelectCharacter Knight", "SetTarget", "LootCorpse",
                             "OpenVendor", "BuyItem vendor=vendor_demo item=Bread amount=1", "Chat hello demo", "Move",
                             "LeaveWorld"})
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line << "\n" << server->read("log");
    EXPECT_EQ(std::count(log.begin(), log.end(), "SelectCharacter Knight"), 2);
}

}  // namespace
