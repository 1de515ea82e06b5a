// The six item windows drawn in a real window from fixed data: the icons
// show in their boxes, the two-handed ghost is dimmer than the same icon in
// the main hand, and the selected vendor tab has its colour.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/asset/asset_server.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/image.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "state.hpp"
#include "support/item_window_gl.hpp"
#include "support/temp_dir.hpp"
#include "theme.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/slots.hpp"

using namespace engine;
using namespace engine::ui;
using namespace hud::slots;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Wide enough for three panels of 320 starting at 0, 330 and 660, the last ending at 980, and high
// enough for a second row that starts at 420.
constexpr glm::uvec2 kSize{1000, 800};

proto::Inventory bread(std::size_t n) {
    proto::Inventory inv;
    for (std::size_t i = 0; i < n; ++i) inv.slots.push_back(proto::ItemStack{"Bread", 3, 20, "Food"});
    return inv;
}

}  // namespace

TEST(HudItemWindowsDrawn, IconsGhostAndTheSelectedTab) {
    // Declared before the App so that it is destroyed after it: the asset server reads the icons
    // from this directory and the screenshot is written into it.
    testing_support::TempDir assets;
    ASSERT_NO_FATAL_FAILURE(
        write_item_icons(assets.path(), {"Bread", "staff_04", "GoldCoin", "SilverCoin", "CopperCoin"}));
    App app;
    if (!open_item_window(app, "item windows", kSize, assets.path())) GTEST_SKIP() << "no window (run under xvfb-run)";
    World& w = app.world();

    PlayerData data;
    // Four filled slots leave the later ones empty, among them slot 10, which is sampled below as
    // the plain background.
    data.inventory = bread(4);
    data.equipment = {{"MainHand", "Staff_04"}};
    data.coins = 12345;
    // The id "n1" has to equal the one handed to build_vendor_content, or the window would show
    // its loading line in place of the bread.
    VendorShop shop{"n1", {{"Bread", 250, true, {}}}, {}, 1};
    hud::VendorUi ui;
    WorldState state;
    state.snapshot.chest = proto::ChestSnapshot{{0, 0}, bread(2), 500};
    HouseChestState house;
    house.items = bread(1);
    CorpseLootState loot;
    loot.corpse_id = 1u;
    loot.items = {proto::ItemStack{"Bread", 1, 20, "Food"}};

    // Six panels in two rows, each a content node like a window's.
    Commands& cmds = w.commands();
    const Entity root =
        cmds.spawn(ui::Node{.width = Val::Percent(100), .height = Val::Percent(100)}, BackgroundColor{theme::PANEL});
    auto panel = [&](float left, float top) {
        const Entity e = cmds.spawn(ui::Node{.position_type = PositionType::Absolute,
                                             .left = Val::Px(left),
                                             .top = Val::Px(top),
                                             .width = Val::Px(320),
                                             .flex_direction = FlexDirection::Column,
                                             .row_gap = Val::Px(6),
                                             .padding = UiRect::all(Val::Px(10))});
        cmds.entity(root).add_child(e);
        return e;
    };
    AssetServer& loader = w.resource_mut<AssetServer>();
    build_inventory_content(cmds, panel(0, 0), data, loader);
    build_player_content(cmds, panel(330, 0), data, loader, std::nullopt);
    build_vendor_content(cmds, panel(660, 0), shop, "n1", ui, loader);
    build_chest_content(cmds, panel(0, 420), state, loader);
    build_house_chest_content(cmds, panel(330, 420), house, data, loader);
    build_corpse_content(cmds, panel(660, 420), loot, loader);
    w.apply_commands();
    // The first update gets the new nodes going, the wait lets the icon files finish loading, and
    // the further updates give the loaded images time to reach the screen before the picture is
    // taken.
    app.update();
    ASSERT_TRUE(w.resource_mut<AssetServer>().wait_for_idle());
    for (int i = 0; i < 3; ++i) app.update();

    const fs::path shot_path = assets / "item_windows.png";
    w.resource_mut<Screenshots>().save_to(shot_path);
    // save_to just files the request, and the picture is taken in the course of this update, so
    // the file can be read only afterwards.
    app.update();
    const auto shot = load_image(shot_path);
    ASSERT_TRUE(shot);
    // Takes layout positions directly as pixels of the picture, which holds as long as this window
    // is drawn without a UI scale.
    auto centre = [&](Entity e) {
        const auto& c = *w.get<ComputedNode>(e);
        return glm::ivec2(c.position + c.size * 0.5f);
    };
    auto icon_in = [&](Entity slot) {
        for (Entity c : w.children_of(slot))
            if (w.has<ImageNode>(c)) return c;
        return Entity::null();
    };

    // Every slot with a known item, in all six windows, shows its icon.
    int icons = 0;
    // The argument is a mere tag that picks the slot type. The query also asks for TooltipItem,
    // which a slot has only for a known item, so empty slots are passed over.
    auto check_icons = [&]<class Marker>(Marker) {
        for (auto [slot, tip] : w.query<Entity, const TooltipItem&>(With<Marker>{})) {
            if (tip.item == "Staff_04") continue;  // the hands, below
            const glm::ivec3 got = pixel(*shot, centre(icon_in(slot)));
            // Two bounds, because they catch different failures: a missing icon leaves the slot's
            // own colour, and a wrong or blended one is too far from the icon's colour.
            EXPECT_GT(apart(got, SLOT_RGB), 150) << typeid(Marker).name();
            EXPECT_LT(apart(got, ICON_RGB), 12) << typeid(Marker).name();
            ++icons;
        }
    };
    check_icons(InvSlot{});
    check_icons(VendorItemButton{});
    check_icons(ChestSlot{});
    check_icons(HouseChestSlot{});
    check_icons(CorpseSlot{});
    // Four breads in the bag, one on offer, two in the chest, one in the house chest and one on
    // the corpse make 9. Without this count, a query that found no slots would pass unnoticed.
    EXPECT_EQ(icons, 4 + 1 + 2 + 1 + 1);
    // An empty slot shows its background.
    for (auto [slot, m] : w.query<Entity, const InvSlot&>())
        if (m.index == 10) {
            EXPECT_LT(apart(pixel(*shot, centre(slot)), SLOT_RGB), 6);
        }

    // Both start black, so if the main hand's tile were missing, the brightness comparison below
    // could not hold.
    glm::ivec3 main{0};
    glm::ivec3 ghost{0};
    for (auto [tile, b] : w.query<Entity, const EquipSlotButton&>()) {
        if (b.slot == equipment::EquipSlot::MainHand) main = pixel(*shot, centre(icon_in(tile)));
        if (b.slot == equipment::EquipSlot::OffHand) ghost = pixel(*shot, centre(icon_in(tile)));
    }
    EXPECT_LT(apart(main, ICON_RGB), 12);
    // Compares the sums of the three channels: the ghost has to be at least 150 darker in total,
    // yet more than 40 away from the slot's colour, so that it does not vanish.
    EXPECT_LT(ghost.x + ghost.y + ghost.z + 150, main.x + main.y + main.z) << "the ghost is dimmer";
    EXPECT_GT(apart(ghost, SLOT_RGB), 40) << "but still shows";

    // The selected tab's face, left of its label.
    for (auto [tab, t] : w.query<Entity, const VendorTabButton&>()) {
        const auto& c = *w.get<ComputedNode>(tab);
        const glm::ivec3 face = pixel(*shot, glm::ivec2(c.position + glm::vec2(4.0f, c.size.y * 0.5f)));
        // The first colour is srgb(0.2, 0.6, 0.7) in bytes: 0.2 * 255 = 51, 0.6 * 255 = 153 and
        // 0.7 * 255 = 178.5, rounded to 179. The allowance of 4 absorbs rounding in drawing.
        const glm::ivec3 want = t.tab == ui.tab ? glm::ivec3{51, 153, 179} : glm::ivec3{64, 71, 77};
        EXPECT_LE(apart(face, want), 4) << "tab " << int(t.tab) << ": " << face.x << ", " << face.y << ", " << face.z;
    }
}
