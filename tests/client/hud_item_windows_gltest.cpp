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
#include "support/temp_dir.hpp"
#include "theme.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/slots.hpp"

using namespace engine;
using namespace engine::ui;
using namespace hud::slots;
namespace fs = std::filesystem;

namespace {

constexpr glm::uvec2 kSize{1000, 800};
const glm::ivec3 ICON_RGB{230, 120, 40};
const glm::ivec3 SLOT_RGB{20, 20, 26};

glm::ivec3 pixel(const Image& img, glm::ivec2 at) {
    const std::size_t i = (static_cast<std::size_t>(at.y) * img.size.x + static_cast<std::size_t>(at.x)) * 4;
    return {img.data[i], img.data[i + 1], img.data[i + 2]};
}
int apart(glm::ivec3 a, glm::ivec3 b) { return std::abs(a.x - b.x) + std::abs(a.y - b.y) + std::abs(a.z - b.z); }

proto::Inventory bread(std::size_t n) {
    proto::Inventory inv;
    for (std::size_t i = 0; i < n; ++i) inv.slots.push_back(proto::ItemStack{"Bread", 3, 20, "Food"});
    return inv;
}

}  // namespace

TEST(HudItemWindowsDrawn, IconsGhostAndTheSelectedTab) {
    testing_support::TempDir assets;
    for (const char* icon : {"Bread", "staff_04", "GoldCoin", "SilverCoin", "CopperCoin"}) {
        const fs::path p = assets / theme::item_icon_path(icon);
        fs::create_directories(p.parent_path());
        std::vector<std::uint8_t> px;
        for (int i = 0; i < 16; ++i) px.insert(px.end(), {230, 120, 40, 255});
        ASSERT_TRUE(save_png(p, {4, 4}, px));
    }
    App app;
    app.add_plugins(PlatformPlugin{{"item windows", kSize, WindowMode::Windowed, false, false}}, RenderPlugin{},
                    AssetPlugin{assets.path(), 1}, UiPlugin{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"});
    if (!app.world().resource<Platform>().backend->has_window()) GTEST_SKIP() << "no window (run under xvfb-run)";
    // Scenes are never spawned here.
    app.allow_missing_label("AnimationSystems");
    World& w = app.world();

    PlayerData data;
    data.inventory = bread(4);
    data.equipment = {{"MainHand", "Staff_04"}};
    data.coins = 12345;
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
    app.update();
    ASSERT_TRUE(w.resource_mut<AssetServer>().wait_for_idle());
    for (int i = 0; i < 3; ++i) app.update();

    const fs::path shot_path = assets / "item_windows.png";
    w.resource_mut<Screenshots>().save_to(shot_path);
    app.update();
    const auto shot = load_image(shot_path);
    ASSERT_TRUE(shot);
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
    auto check_icons = [&]<class Marker>(Marker) {
        for (auto [slot, tip] : w.query<Entity, const TooltipItem&>(With<Marker>{})) {
            if (tip.item == "Staff_04") continue;  // the hands, below
            const glm::ivec3 got = pixel(*shot, centre(icon_in(slot)));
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
    EXPECT_EQ(icons, 4 + 1 + 2 + 1 + 1);
    // An empty slot shows its background.
    for (auto [slot, m] : w.query<Entity, const InvSlot&>())
        if (m.index == 10) {
            EXPECT_LT(apart(pixel(*shot, centre(slot)), SLOT_RGB), 6);
        }

    glm::ivec3 main{0};
    glm::ivec3 ghost{0};
    for (auto [tile, b] : w.query<Entity, const EquipSlotButton&>()) {
        if (b.slot == equipment::EquipSlot::MainHand) main = pixel(*shot, centre(icon_in(tile)));
        if (b.slot == equipment::EquipSlot::OffHand) ghost = pixel(*shot, centre(icon_in(tile)));
    }
    EXPECT_LT(apart(main, ICON_RGB), 12);
    EXPECT_LT(ghost.x + ghost.y + ghost.z + 150, main.x + main.y + main.z) << "the ghost is dimmer";
    EXPECT_GT(apart(ghost, SLOT_RGB), 40) << "but still shows";

    // The selected tab's face, left of its label.
    for (auto [tab, t] : w.query<Entity, const VendorTabButton&>()) {
        const auto& c = *w.get<ComputedNode>(tab);
        const glm::ivec3 face = pixel(*shot, glm::ivec2(c.position + glm::vec2(4.0f, c.size.y * 0.5f)));
        const glm::ivec3 want = t.tab == ui.tab ? glm::ivec3{51, 153, 179} : glm::ivec3{64, 71, 77};
        EXPECT_LE(apart(face, want), 4) << "tab " << int(t.tab) << ": " << face.x << ", " << face.y << ", " << face.z;
    }
}
