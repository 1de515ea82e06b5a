// The information screen in a real window with the default art: the picked
// entry's highlight, and the off-screen preview drawing the figure and
// turning it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <glm/glm.hpp>

#include <unistd.h>

#include "engine/asset/asset_server.hpp"
#include "engine/render/image.hpp"
#include "engine/ui/ui.hpp"
#include "support/menu_walk.hpp"
#include "support/program.hpp"
#include "ui/screens/info.hpp"

namespace {

namespace fs = std::filesystem;
using info::InfoPick;

// Reads the red, green and blue of one pixel from rows packed at four bytes per pixel; the fourth
// byte is dropped. In an image 1280 wide, {3, 2} starts at byte (2 * 1280 + 3) * 4 = 10252. The
// position is not range-checked, so callers must stay inside the image.
glm::ivec3 pixel(const engine::Image& im, glm::ivec2 at) {
    const std::size_t i = (static_cast<std::size_t>(at.y) * im.size.x + static_cast<std::size_t>(at.x)) * 4;
    return {im.data[i], im.data[i + 1], im.data[i + 2]};
}

// Each channel must be within the tolerance by itself; the differences are not summed. With 6,
// {44, 38, 46} still matches {38, 38, 46}, but {45, 38, 46} does not.
bool near(glm::ivec3 a, glm::ivec3 b, int tolerance) {
    const glm::ivec3 d = glm::abs(a - b);
    return d.x <= tolerance && d.y <= tolerance && d.z <= tolerance;
}

// Half-open pixel rectangle: `share` visits `min` but stops before `max`.
struct Box {
    glm::ivec2 min, max;
};

// Share of the box's pixels for which `pred` holds.
template <class F>
double share(const Box& box, F pred) {
    int hits = 0, all = 0;
    for (int y = box.min.y; y < box.max.y; ++y)
        for (int x = box.min.x; x < box.max.x; ++x, ++all) hits += pred(glm::ivec2{x, y}) ? 1 : 0;
    // An empty box gives 0 instead of dividing by zero, so the "greater than" expectations fail on
    // it.
    return all == 0 ? 0.0 : static_cast<double>(hits) / all;
}

class InfoOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        if (!c.has_window()) GTEST_SKIP() << "no display";
    }

    // Opens the screen on `tab` with `pick` and waits until the preview's
    // model has loaded and been drawn.
    void open(std::uint8_t tab, InfoPick pick, std::int32_t level) {
        // The tab, pick and level are written before the state is requested, so they are in place
        // when the screen is entered.
        auto& state = c.world().resource_mut<info::InfoState>();
        state.tab = tab;
        state.pick = pick;
        state.level = level;
        if (c.state() != AppState::Info) c.request(AppState::Info);
        ASSERT_TRUE(c.frames_until([&] { return c.world().resource<info::InfoStage>().image != nullptr; }, 2000));
        // A failed ASSERT leaves only this helper, which is why the tests wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(c.world().resource_mut<engine::AssetServer>().wait_for_idle());
        c.frames(10);
    }
    // The laid-out box of the image node that shows the stage.
    std::optional<Box> preview_box() {
        // Finds the node by the identity of the stage's image. The extra null check keeps a
        // missing stage image from matching a node that has no image either.
        const auto image = c.world().resource<info::InfoStage>().image;
        for (auto [node, computed] : c.world().query<const engine::ui::ImageNode&, const engine::ui::ComputedNode&>())
            if (node.image == image && image)
                return Box{glm::ivec2(computed.position), glm::ivec2(computed.position + computed.size)};
        return std::nullopt;
    }
    fs::path shot_path(const char* name) { return e2e::own_temp_file("info_" + std::string(name)); }
    // Share of the preview that is not the stage's clear colour.
    double figure_share(const engine::Image& shot, const Box& box) {
        return share(box, [&](glm::ivec2 p) { return !near(pixel(shot, p), {38, 38, 46}, 6); });
    }

    e2e::ScreenClient c;
};

TEST_F(InfoOnScreen, ClassesAtLevelTwentyShowTheHighlightAndTheFigure) {
    ASSERT_NO_FATAL_FAILURE(open(info::TAB_CLASSES, InfoPick::class_("Warrior"), 20));
    const std::optional<engine::Entity> label = c.find("Warrior");
    ASSERT_TRUE(label);
    // `find` gives the text label; the highlight colour belongs to the button around it, its
    // parent.
    const engine::Entity entry = c.world().parent_of(*label);
    const auto* computed = c.world().get<engine::ui::ComputedNode>(entry);
    ASSERT_NE(computed, nullptr);
    const std::optional<Box> box = preview_box();
    ASSERT_TRUE(box);

    const auto shot = c.screenshot(shot_path("classes"));
    ASSERT_TRUE(shot);
    // Inside the entry button, clear of its label.
    const glm::ivec2 fill{static_cast<int>(computed->position.x) + 6,
                          static_cast<int>(computed->position.y + computed->size.y * 0.5f)};
    EXPECT_TRUE(near(pixel(*shot, fill), {51, 153, 179}, 2)) << "the picked entry";
    EXPECT_GT(figure_share(*shot, *box), 0.03) << "the Warrior stands in the preview";
    // Checking a corner as well keeps `figure_share` honest: a preview filled with some other
    // colour would also count as "not clear colour".
    EXPECT_TRUE(near(pixel(*shot, box->min + glm::ivec2{3, 3}), {38, 38, 46}, 6)) << "the clear colour around it";
}

TEST_F(InfoOnScreen, TheSkeletonIsShownAndTurns) {
    ASSERT_NO_FATAL_FAILURE(open(info::TAB_MOBS, InfoPick::mob(proto::MobKind::Skeleton), 1));
    const std::optional<Box> box = preview_box();
    ASSERT_TRUE(box);
    const auto first = c.screenshot(shot_path("skeleton_a"));
    ASSERT_TRUE(first);
    EXPECT_GT(figure_share(*first, *box), 0.02) << "the skeleton stands in the preview";

    // The wait is in real time, but frames keep running so that the figure can go on turning.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < until) c.frames(1);
    const auto second = c.screenshot(shot_path("skeleton_b"));
    ASSERT_TRUE(second);
    // Both shots are compared inside the same box. For a box of 400 by 300, which is 120000
    // pixels, more than 600 must differ by over 8 in some channel.
    EXPECT_GT(share(*box, [&](glm::ivec2 p) { return !near(pixel(*first, p), pixel(*second, p), 8); }), 0.005)
        << "a second later the figure has turned";
}

}  // namespace
