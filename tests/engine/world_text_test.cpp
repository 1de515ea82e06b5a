// Text standing in the world: the glyph quads the UI's font gives a
// WorldText, placed by its entity's world transform.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "engine/app/app.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/ui/ui.hpp"

using namespace engine;

namespace {

constexpr const char* kWorldFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The box starts inside out, so the first corner replaces both bounds. Over no quads it stays that
// way and gives a negative size, which can't pass for real text.
struct QuadBox {
    glm::vec3 lo{1e9f}, hi{-1e9f};
};

class WorldTextTest : public ::testing::Test {
protected:
    WorldTextTest() {
        app.add_plugins(PlatformPlugin::headless_with(), ui::UiPlugin{kWorldFont});
        app.update();
    }
    // Runs a frame first, so entities spawned or changed just before the call are seen in their
    // current state. The atlas view is cleared on each call, so what a test reads from it comes
    // from this build and not from an earlier one.
    std::vector<TextQuad3d> quads() {
        app.update();
        std::vector<TextQuad3d> out;
        atlas = TextAtlasView{};
        ui::build_world_text(app.world(), out, atlas);
        return out;
    }
    static QuadBox box(const std::vector<TextQuad3d>& qs) {
        QuadBox b;
        for (const auto& q : qs)
            for (const glm::vec3& c : q.corners) b.lo = glm::min(b.lo, c), b.hi = glm::max(b.hi, c);
        return b;
    }
    App app;
    TextAtlasView atlas;
};

TEST_F(WorldTextTest, GlyphsAreCentredOnTheEntityAndScaleWithTheFontSize) {
    World& w = app.world();
    const Entity e = w.spawn(ui::WorldText{"HH", 0.5f, Color::linear_rgb(1, 0, 0)}, Transform::from_xyz(2, 3, 4));
    const std::vector<TextQuad3d> small = quads();
    ASSERT_EQ(small.size(), 2u);
    EXPECT_NE(atlas.pixels, nullptr);
    EXPECT_GT(atlas.width, 0);
    EXPECT_EQ(small[0].color, glm::vec4(1, 0, 0, 1));
    const QuadBox b = box(small);
    EXPECT_NEAR((b.lo.x + b.hi.x) / 2, 2.0f, 0.02f) << "centred across";
    EXPECT_NEAR((b.lo.y + b.hi.y) / 2, 3.0f, 0.15f) << "about centred up and down";
    EXPECT_FLOAT_EQ(b.lo.z, 4.0f);
    EXPECT_FLOAT_EQ(b.hi.z, 4.0f);
    const float height = b.hi.y - b.lo.y;
    EXPECT_GT(height, 0.25f);
    EXPECT_LT(height, 0.5f) << "a capital is shorter than the font size";
    // Glyph tops are up: the first corner is the top left.
    EXPECT_GT(small[0].corners[0].y, small[0].corners[3].y);
    EXPECT_LT(small[0].corners[0].x, small[0].corners[1].x);

    // The entity goes from size 0.5 to 1.0, so the height must double; the first height is already
    // stored as a number.
    w.get_mut<ui::WorldText>(e)->font_size = 1.0f;
    const QuadBox big = box(quads());
    EXPECT_NEAR(big.hi.y - big.lo.y, 2 * height, 1e-3f);
}

TEST_F(WorldTextTest, TheTransformTurnsAndScalesTheText) {
    World& w = app.world();
    Transform t = Transform::from_xyz(0, 0, 0);
    // A quarter turn about y carries local x onto world -z, so the line of text loses its extent
    // along x and gains it along z.
    t.rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
    // Plain text of size 0.5 is between 0.25 and 0.5 high, as the test above fixes, so at scale 2
    // it must pass 0.5.
    t.scale = glm::vec3(2.0f);
    w.spawn(ui::WorldText{"HH", 0.5f}, t);
    const QuadBox b = box(quads());
    EXPECT_NEAR(b.hi.x - b.lo.x, 0.0f, 1e-4f) << "turned a quarter, it reads along z";
    EXPECT_GT(b.hi.z - b.lo.z, 0.3f);
    EXPECT_GT(b.hi.y - b.lo.y, 0.5f) << "twice the size of the plain text";
}

TEST_F(WorldTextTest, HiddenEmptyOrSizelessTextGivesNothing) {
    World& w = app.world();
    w.spawn(ui::WorldText{"", 1.0f}, Transform{});
    w.spawn(ui::WorldText{"A", 0.0f}, Transform{});
    w.spawn(ui::WorldText{"A", 1.0f}, Transform{}, Visibility::Hidden);
    // A space has no visible shape, so it must not yield a quad.
    w.spawn(ui::WorldText{" ", 1.0f}, Transform{});
    EXPECT_TRUE(quads().empty());
    EXPECT_EQ(atlas.pixels, nullptr);
}

}  // namespace
