// The model browser in a real window over the default art's models: the
// first file is picked and put on the stage, and a wheel notch over the
// preview, sent through the X server, zooms the view.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <glm/glm.hpp>

#include <unistd.h>

#include "engine/asset/asset_server.hpp"
#include "engine/asset/scene.hpp"
#include "engine/render/image.hpp"
#include "engine/ui/ui.hpp"
#include "support/menu_walk.hpp"
#include "support/program.hpp"
#include "ui/screens/info.hpp"
#include "ui/widgets.hpp"

namespace {

namespace fs = std::filesystem;
using info::InfoPick;

// The scan looks below the working directory, where the build tree keeps the default art.
struct InBuildTree {
    // Initialised before the constructor body runs, so it holds the directory from before the
    // change.
    fs::path old = fs::current_path();
    InBuildTree() { fs::current_path(PELMORA_BINARY_DIR); }
    ~InBuildTree() { fs::current_path(old); }
};

// Fixture for the model browser; the working directory is process-wide, so it is switched for the
// length of each test and then put back.
class ModelsOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        if (!c.has_window()) GTEST_SKIP() << "no display";
    }
    // The preview's pixels that differ between two shots.
    double changed_share(const engine::Image& a, const engine::Image& b, glm::ivec2 min, glm::ivec2 max) {
        // Sums the differences of the three channels and counts a pixel when the sum exceeds 24: 8
        // + 8 + 8 does not count, 9 + 8 + 8 does. The offset uses the width of `a` for both
        // images, so the shots must be the same size.
        int changed = 0, all = 0;
        for (int y = min.y; y < max.y; ++y)
            for (int x = min.x; x < max.x; ++x, ++all) {
                const std::size_t i = (static_cast<std::size_t>(y) * a.size.x + static_cast<std::size_t>(x)) * 4;
                const int d = std::abs(a.data[i] - b.data[i]) + std::abs(a.data[i + 1] - b.data[i + 1]) +
                              std::abs(a.data[i + 2] - b.data[i + 2]);
                changed += d > 24 ? 1 : 0;
            }
        return all == 0 ? 0.0 : static_cast<double>(changed) / all;
    }
    void settle() {
        ASSERT_TRUE(c.world().resource_mut<engine::AssetServer>().wait_for_idle());
        c.frames(10);
    }
    fs::path shot(const char* name) { return e2e::own_temp_file("models_" + std::string(name)); }

    // Declared before the client, so it is built first and destroyed last: the client starts and
    // shuts down inside the build tree.
    InBuildTree cwd;
    e2e::ScreenClient c;
};

TEST_F(ModelsOnScreen, TheFirstFileIsShownAndTheWheelZooms) {
    c.world().resource_mut<info::InfoState>().tab = info::TAB_MODELS;
    c.request(AppState::Info);
    ASSERT_TRUE(c.frames_until([&] { return c.world().resource<info::InfoStage>().image != nullptr; }, 2000));
    ASSERT_NO_FATAL_FAILURE(settle());

    const info::ModelBrowser& browser = c.world().resource<info::ModelBrowser>();
    ASSERT_FALSE(browser.missing);
    ASSERT_GT(browser.entries.size(), 100u) << "every .glb of the default art";
    // The test has set only the tab, so the pick of the first entry is not its own doing.
    EXPECT_EQ(c.world().resource<info::InfoState>().pick, InfoPick::model(0));
    const std::string first = browser.entries[0].path;
    const std::optional<engine::Entity> label = c.find(first);
    ASSERT_TRUE(label);
    EXPECT_EQ(c.world().get<engine::ui::BackgroundColor>(c.world().parent_of(*label))->color,
              widgets::button_pressed());
    const auto model = c.world().resource<info::InfoStage>().model;
    ASSERT_TRUE(model);
    EXPECT_EQ(c.world().get<engine::SceneRoot>(*model)->scene.path(), "models/" + first + "#Scene0");

    // A figure, standing still, for the zoom to show.
    std::size_t player = 0;
    while (player < browser.entries.size() && browser.entries[player].path != "player.glb") ++player;
    // Without a player.glb in the list the search stops at the size, and this check fails before
    // the index is used.
    ASSERT_LT(player, browser.entries.size());
    c.world().resource_mut<info::InfoState>().pick = InfoPick::model(player);
    // With the turning off, a difference between the two shots can be put down to the zoom.
    c.world().resource_mut<info::ModelBrowser>().spin = false;
    // Gives the new pick time to be taken up; otherwise `settle` could find the asset server idle
    // before the model is asked for.
    c.frames(2);
    ASSERT_NO_FATAL_FAILURE(settle());

    engine::Entity view = engine::Entity::null();
    for (engine::Entity e : c.world().query<engine::Entity>(engine::With<info::ModelViewImage>{})) view = e;
    ASSERT_FALSE(view.is_null());
    const auto* box = c.world().get<engine::ui::ComputedNode>(view);
    ASSERT_NE(box, nullptr);
    // The box is taken once and used for both shots, so the preview must not move or change size
    // in between.
    const glm::ivec2 min(box->position), max(box->position + box->size);

    const auto before = c.screenshot(shot("before"));
    ASSERT_TRUE(before);
    ASSERT_TRUE(c.move_to(box->position + box->size * 0.5f));
    // The pointer move arrives through the X server some frames later. The wheel notch waits until
    // the preview reports the cursor over it, or it could be sent too early.
    ASSERT_TRUE(
        c.frames_until([&] { return c.world().get<engine::ui::RelativeCursorPosition>(view)->cursor_over(); }, 2000))
        << "hover";
    ASSERT_TRUE(c.xdotool("click 4"));  // one notch away from the user: closer
    ASSERT_TRUE(c.frames_until([&] { return c.world().resource<info::ModelBrowser>().distance < 3.5f; }, 2000))
        << "wheel";
    c.frames(5);
    const auto after = c.screenshot(shot("after"));
    ASSERT_TRUE(after);
    // More than one pixel in a hundred must change, which a slightly different edge would hardly
    // reach.
    EXPECT_GT(changed_share(*before, *after, min, max), 0.01) << "the figure is drawn larger";
}

}  // namespace
