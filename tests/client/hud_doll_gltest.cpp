// The paper doll in a real window with the default art: the whole client in
// Game with the Player window open shows the own character in the doll node,
// and turned half round the doll shows another picture (its other side).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "support/game_window.hpp"
#include "ui/hud/doll.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/slots.hpp"
#include "world/mod.hpp"

using namespace engine;

namespace {

constexpr glm::uvec2 kSize{1280, 720};

struct Rect {
    unsigned x0, y0, x1, y1;
    unsigned area() const { return (x1 - x0) * (y1 - y0); }
};

int channel_gap(const Image& a, std::size_t i, const std::uint8_t (&rgb)[3]) {
    int gap = 0;
    for (int c = 0; c < 3; ++c) gap = std::max(gap, std::abs(int{a.data[i + c]} - int{rgb[c]}));
    return gap;
}

class DollWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(game.has_window) << "no window (run under xvfb-run)";
        World& w = game.app.world();
        // A doll node like the Player window's, clear of the HUD's own nodes.
        node = w.spawn(ui::Node{.position_type = ui::PositionType::Absolute,
                                .left = ui::Val::Px(700),
                                .top = ui::Val::Px(150),
                                .width = ui::Val::Px(150),
                                .height = ui::Val::Px(200)},
                       ui::ImageNode{}, hud::slots::PaperdollImage{}, ui::Interaction::None, world::GameEntity{});
        w.resource_mut<hud::HudFlags>().player = true;
        game.settle();
    }

    Image shoot(const std::string& name) {
        const auto path = std::filesystem::path(PELMORA_BINARY_DIR) / ("hud_doll_gltest_" + name + ".png");
        std::filesystem::remove(path);
        game.app.world().resource_mut<Screenshots>().save_to(path);
        game.app.update();
        auto shot = load_image(path);
        EXPECT_TRUE(shot) << path;
        return shot ? *shot : Image{};
    }

    // The node's inside in window pixels, its border left out.
    Rect inner() {
        const auto& c = *game.app.world().get<ui::ComputedNode>(node);
        const unsigned inset = 4;
        return {static_cast<unsigned>(c.position.x) + inset, static_cast<unsigned>(c.position.y) + inset,
                static_cast<unsigned>(c.position.x + c.size.x) - inset,
                static_cast<unsigned>(c.position.y + c.size.y) - inset};
    }

    testing_support::GameWindow game{kSize};
    Entity node;
};

TEST_F(DollWindow, ShowsTheCharacterAndItsOtherSideWhenTurned) {
    const auto& stage = game.app.world().resource<hud::doll::PaperdollStage>();
    ASSERT_TRUE(stage.image);
    ASSERT_EQ(game.app.world().get<ui::ImageNode>(node)->image, stage.image);
    const Image front = shoot("front");
    ASSERT_EQ(front.size, kSize);
    const Rect r = inner();
    ASSERT_GT(r.area(), 150u * 200u);  // 1.3 times the HUD pixels

    // The clear colour as shown: the inside's top left corner, which the
    // figure does not reach.
    const std::size_t corner = (std::size_t{r.y0} * kSize.x + r.x0) * 4;
    const std::uint8_t clear[3] = {front.data[corner], front.data[corner + 1], front.data[corner + 2]};
    unsigned figure = 0;
    for (unsigned y = r.y0; y < r.y1; ++y)
        for (unsigned x = r.x0; x < r.x1; ++x)
            figure += channel_gap(front, (std::size_t{y} * kSize.x + x) * 4, clear) > 10 ? 1 : 0;
    // The slim figure of the default art covers about a tenth of the doll at
    // the first orbit.
    RecordProperty("figure_pixels", static_cast<int>(figure));
    EXPECT_GE(figure, r.area() * 6 / 100) << "of " << r.area();

    // A left drag of 157 px turns the doll by 3.14 (the headless tests drive
    // the drag itself); seen from behind the picture is another.
    game.app.world().resource_mut<hud::doll::PaperdollStage>().yaw += 157 * hud::doll::YAW_PER_PX;
    game.app.update();
    const Image back = shoot("back");
    ASSERT_EQ(back.size, kSize);
    unsigned moved = 0;
    for (unsigned y = r.y0; y < r.y1; ++y) {
        for (unsigned x = r.x0; x < r.x1; ++x) {
            const std::size_t i = (std::size_t{y} * kSize.x + x) * 4;
            const std::uint8_t was[3] = {front.data[i], front.data[i + 1], front.data[i + 2]};
            moved += channel_gap(back, i, was) > 10 ? 1 : 0;
        }
    }
    RecordProperty("moved_pixels", static_cast<int>(moved));
    EXPECT_GE(moved, r.area() * 3 / 100) << "of " << r.area();
}

}  // namespace
