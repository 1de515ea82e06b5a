// A vendor's long stock in a real window: the mouse wheel over the list,
// sent through the X server, scrolls it a row a notch, and the rows that
// come into view are drawn where the list shows them.
#include <cstdlib>
#include <filesystem>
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
#include "ui/widgets.hpp"

using namespace engine;
using namespace engine::ui;
using namespace hud::slots;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr glm::uvec2 kSize{600, 600};
constexpr const char* kTitle = "pelmora long list window";

}  // namespace

TEST(HudLongListDrawn, TheWheelScrollsALongStock) {
    testing_support::TempDir assets;
    ASSERT_NO_FATAL_FAILURE(write_item_icons(assets.path(), {"Bread"}));
    App app;
    if (!open_item_window(app, kTitle, kSize, assets.path())) GTEST_SKIP() << "no window (run under xvfb-run)";
    app.add_systems(Update, system("scroll_virtual_lists", widgets::scroll_virtual_lists));
    app.add_systems(Update, system("refresh_item_lists", refresh_item_lists).after("scroll_virtual_lists"));
    World& w = app.world();

    // Three rows of Bread (drawn with its icon), then rows of an item whose
    // icon is missing (drawn as bare slots).
    VendorShop shop{"n1", {}, {}, 1};
    for (int i = 0; i < 15; ++i) shop.stock.push_back({"Bread", 10, true, {}});
    for (int i = 0; i < 500; ++i) shop.stock.push_back({"Log_01", 10, true, {}});
    w.insert_resource(shop);
    hud::VendorUi ui;
    Commands& cmds = w.commands();
    const Entity panel = cmds.spawn(ui::Node{.width = Val::Percent(100),
                                             .height = Val::Percent(100),
                                             .flex_direction = FlexDirection::Column,
                                             .row_gap = Val::Px(6),
                                             .padding = UiRect::all(Val::Px(10))},
                                    BackgroundColor{theme::PANEL})
                             .id();
    build_vendor_content(cmds, panel, shop, "n1", ui, w.resource_mut<AssetServer>());
    w.apply_commands();
    app.update();
    ASSERT_TRUE(w.resource_mut<AssetServer>().wait_for_idle());
    for (int i = 0; i < 3; ++i) app.update();

    auto box_query = w.query<Entity>(With<StockList>{}).first();
    ASSERT_TRUE(box_query);
    const Entity box = std::get<0>(*box_query);
    const auto& list = *w.get<widgets::VirtualList>(box);
    const ComputedNode& c = *w.get<ComputedNode>(box);
    // The first slot of the top row in view, in window pixels.
    const glm::ivec2 top_slot = glm::ivec2(c.position + glm::vec2(20.0f, 20.0f));
    const glm::ivec2 middle = glm::ivec2(c.position + c.size * 0.5f);

    auto shot = [&](const char* name) {
        const fs::path path = assets / name;
        w.resource_mut<Screenshots>().save_to(path);
        app.update();
        return load_image(path);
    };
    const auto before = shot("before.png");
    ASSERT_TRUE(before);
    EXPECT_LT(apart(pixel(*before, top_slot), ICON_RGB), 12) << "Bread at the top";

    // Three notches down over the list, through the X server.
    int status = -1;
    for (int attempt = 0; attempt < 5 && status != 0; ++attempt) {
        const std::string command = std::string("xdotool search --name '^") + kTitle +
                                    "$' windowfocus --sync mousemove --window %1 " + std::to_string(middle.x) + " " +
                                    std::to_string(middle.y) + " sleep 0.2 click --repeat 3 --delay 50 5 >/dev/null 2>&1";
        status = std::system(command.c_str());
        if (status != 0) app.update();
    }
    ASSERT_EQ(status, 0);
    for (int i = 0; i < 200 && w.get<ScrollPosition>(box)->offset.y < 3.0f * list.pitch; ++i) app.update();
    EXPECT_FLOAT_EQ(w.get<ScrollPosition>(box)->offset.y, 3.0f * list.pitch);
    for (int i = 0; i < 3; ++i) app.update();

    const auto after = shot("after.png");
    ASSERT_TRUE(after);
    EXPECT_LT(apart(pixel(*after, top_slot), SLOT_RGB), 6) << "the bare slots of row 3 at the top";
    // Only the rows in view (and a few more) stand.
    EXPECT_LT(w.children_of(list.body).size(), 16u);
}
