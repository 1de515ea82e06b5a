// The whole client in a real window, logged in by itself with the inventory
// and player windows open, against the test server's item scene: items
// dragged, eaten and unequipped with the X server's pointer; a click on the
// vendor where the camera shows it opens its window (and the corpse's, which
// the server sends along); buying, looting and selling reach the server with
// their fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include <glm/glm.hpp>

#include "engine/platform/env.hpp"
#include "engine/platform/input.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/camera.hpp"
#include "engine/ui/ui.hpp"
#include "state.hpp"
#include "support/client_core.hpp"
#include "support/test_server.hpp"
#include "support/window_client.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/slots.hpp"
#include "ui/hud/windows.hpp"
#include "world/camera.hpp"
#include "world/entities.hpp"
#include "world/mod.hpp"

namespace {

using engine::Entity;
using namespace hud::slots;

const char* const TITLE = "pelmora hud items e2e";

class Program : public e2e::WindowClient {
public:
    Program() : WindowClient(TITLE, {1280, 720}, e2e::ClientParts::Whole) {}

    // The pointer there, once the program has seen it arrive.
    bool point_at(glm::vec2 logical) {
        if (!mouse_to(logical)) return false;
        const bool seen = frames_until(
            [&] {
                const auto at = world().resource<engine::Window>().cursor_position;
                return at && glm::distance(*at, logical) < 2.0f;
            },
            400);
        frames(1);  // the UI's hover follows it
        return seen;
    }

    // The middle of the first laid-out node with marker M that `pick` takes.
    template <class M>
    std::optional<glm::vec2> centre(std::function<bool(const M&)> pick = [](const M&) { return true; }) {
        for (auto [m, c] : world().query<const M&, const engine::ui::ComputedNode&>())
            if (pick(m) && c.size.x > 0.0f) return c.position + c.size * 0.5f;
        return std::nullopt;
    }
    std::optional<glm::vec2> inv(std::uint64_t i) {
        return centre<InvSlot>([i](const InvSlot& s) { return s.index == i; });
    }

    // Where the game camera shows a synced entity, `lift` above its feet.
    std::optional<glm::vec2> on_screen(const world::EntityId& who, float lift) {
        auto& w = world();
        for (auto [id, rt] : w.query<const world::EntityId&, const world::RenderTarget&>()) {
            if (id != who) continue;
            for (auto [cam, proj, gt] :
                 w.query<const engine::Camera&, const engine::PerspectiveProjection&, const engine::GlobalTransform&>(
                     engine::With<world::camera::GameCamera>{})) {
                const auto view = engine::camera_view(cam, proj, gt, w.resource<engine::Window>());
                return engine::world_to_viewport(view, {rt.pos.x, lift, rt.pos.z});
            }
        }
        return std::nullopt;
    }

    // A button of the X pointer ("1" left, "3" right) down or up where `at`
    // is, once the program has seen it go.
    bool button_at(std::optional<glm::vec2> at, const char* button, bool down) {
        if (!at || !point_at(*at)) return false;
        if (!xdotool(std::string(down ? "mousedown " : "mouseup ") + button)) return false;
        const auto which = std::string(button) == "3" ? engine::MouseButton::Right : engine::MouseButton::Left;
        const bool seen = frames_until(
            [&] { return world().resource<engine::ButtonInput<engine::MouseButton>>().pressed(which) == down; }, 400);
        frames(1);
        return seen;
    }
    bool press_at(std::optional<glm::vec2> at, const char* button = "1") { return button_at(at, button, true); }
    bool release_at(std::optional<glm::vec2> at, const char* button = "1") { return button_at(at, button, false); }
    bool click_at(std::optional<glm::vec2> at, const char* button = "1") {
        return press_at(at, button) && release_at(at, button);
    }
    bool drag(std::optional<glm::vec2> from, std::optional<glm::vec2> to) { return press_at(from) && release_at(to); }
};

}  // namespace

TEST(HudItemsEndToEnd, DragEatUnequipBuyLootAndSell) {
    // The item scene; the vendor's opening also brings the corpse's loot, so
    // that its window opens without a second world click.
    e2e::TestServer server(e2e::TestServer::Script{
        e2e::auto_login_walk("items", "items", "on OpenVendor send vendor_stock\non OpenVendor send corpse_loot\n") +
        "expect Logout 900000\n"});
    ASSERT_NE(server.port(), 0) << server.read("out");
    e2e::AutoLogin login(server.port(), {{"PELMORA_OPEN", "inventory,player"}});
    ASSERT_TRUE(login.ok);
    Program p;
    if (!p.has_window()) GTEST_SKIP() << "no display";
    auto& w = p.world();
    ASSERT_TRUE(login.enter_world(p, [&] { return w.resource<PlayerData>().inventory && p.inv(1).has_value(); }));
    p.frames(10);
    const auto flags = [&] { return w.resource<hud::HudFlags>(); };
    // The containers' windows stacked at the right edge, clear of the world
    // in the middle of the screen that the clicks aim at.
    auto& at = w.resource_mut<hud::WindowPositions>().positions;
    at[hud::WindowKind::Vendor] = {685, 0};
    at[hud::WindowKind::Corpse] = {685, 150};
    at[hud::WindowKind::TradeChest] = {685, 300};
    ASSERT_TRUE(flags().inventory && flags().player);

    // Log_01 x5 from slot 0 to slot 3; a right click on the Bread of slot 1;
    // the sword from the main hand onto the inventory.
    ASSERT_TRUE(p.drag(p.inv(0), p.inv(3)));
    ASSERT_TRUE(p.click_at(p.inv(1), "3"));
    const auto main_hand =
        p.centre<EquipSlotButton>([](const EquipSlotButton& b) { return b.slot == equipment::EquipSlot::MainHand; });
    ASSERT_TRUE(p.drag(main_hand, p.inv(7)));
    EXPECT_FALSE(w.resource<hud::HeldItem>().held());

    // The windows out of the way of the world clicks.
    ASSERT_TRUE(p.point_at({640, 700}));
    ASSERT_TRUE(p.xdotool("key i"));
    ASSERT_TRUE(p.xdotool("key e"));
    ASSERT_TRUE(p.frames_until([&] { return !flags().inventory && !flags().player; }, 600));
    p.frames(3);

    // The vendor: its window fills with the offer; buy the bread.
    ASSERT_TRUE(p.click_at(p.on_screen(world::EntityId{world::EntityId::Npc{"vendor_hud"}}, 0.9f)));
    ASSERT_TRUE(p.frames_until([&] { return p.centre<VendorItemButton>().has_value(); }, 600)) << server.read("log");
    ASSERT_TRUE(p.click_at(p.centre<VendorItemButton>([](const VendorItemButton& b) { return b.key == "Bread"; })));

    // The corpse's loot came with the offer: take its item.
    ASSERT_TRUE(p.frames_until([&] { return p.centre<CorpseSlot>().has_value(); }, 600)) << server.read("log");
    ASSERT_TRUE(p.click_at(p.centre<CorpseSlot>()));

    // Sell the logs of slot 0 on the Sell tab.
    ASSERT_TRUE(p.click_at(p.centre<VendorTabButton>([](const VendorTabButton& b) { return b.tab == 1; })));
    ASSERT_TRUE(p.frames_until([&] { return p.centre<SellPane>().has_value(); }, 600));
    ASSERT_TRUE(p.xdotool("key i"));
    ASSERT_TRUE(p.frames_until([&] { return p.inv(0).has_value(); }, 600));
    p.frames(3);
    ASSERT_TRUE(p.drag(p.inv(0), p.centre<SellPane>()));

    p.frames(5);
    p.net().disconnect();
    server.wait();
    const auto log = server.log();
    for (const char* line : {"InventoryMove from=0 to=3 amount=5", "UseItem index=1", "UnequipItem slot=MainHand",
                             "OpenVendor", "BuyItem vendor=vendor_hud item=Bread amount=1",
                             "LootCorpseItem corpse=21 index=0", "SellItem vendor=vendor_hud index=0"})
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line << "\n" << server.read("log");
}
