// The HUD headless: HudPlugin with the real UI layout on a 1920 × 1080
// window, an asset directory of its own holding the HUD's icons, and the
// world's teardown, so that leaving the game removes the HUD's nodes.
#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/asset/asset_server.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/image.hpp"
#include "engine/ui/ui.hpp"
#include "state.hpp"
#include "support/temp_dir.hpp"
#include "ui/hud/mod.hpp"
#include "ui/hud/windows.hpp"
#include "ui/widgets.hpp"
#include "world/camera.hpp"
#include "world/input.hpp"
#include "world/mod.hpp"

namespace testing_support {

// Every icon the HUD tree asks for.
inline const std::vector<std::string> HUD_ICONS = {"textures/items/Bread.png", "textures/items/Campfire.png",
                                                   "textures/gui/BackPack.png", "textures/gui/Chest.png",
                                                   "textures/items/Sword01.png"};

// A laid-out node's border box in UI pixels.
struct UiBox {
    glm::vec2 min{0.0f};
    glm::vec2 max{0.0f};
    glm::vec2 size() const { return max - min; }
};

class HudApp {
public:
    // `icons`: the files to write into the asset directory (4 × 4 pixels each).
    // Built once per test program, not in every file that opens a HUD.
    explicit HudApp(const std::vector<std::string>& icons = HUD_ICONS);

    engine::World& world() { return app.world(); }
    void frame() { app.update(); }
    void go(AppState s) {
        world().resource_mut<engine::NextState<AppState>>().set(s);
        frame();
    }
    // Lets every requested file finish loading, then runs a frame.
    void settle() {
        ASSERT_TRUE(world().resource_mut<engine::AssetServer>().wait_for_idle());
        frame();
    }

    template <class... Fs>
    std::vector<engine::Entity> all(Fs... filters) {
        std::vector<engine::Entity> out;
        for (engine::Entity e : world().query<engine::Entity>(filters...)) out.push_back(e);
        return out;
    }
    // The one entity with marker M; fails the test when there is not exactly one.
    template <class M>
    engine::Entity one() {
        const auto found = all(engine::With<M>{});
        EXPECT_EQ(found.size(), 1u) << typeid(M).name();
        return found.empty() ? engine::Entity::null() : found.front();
    }
    std::vector<engine::Entity> children(engine::Entity e) {
        const auto kids = world().children_of(e);
        return {kids.begin(), kids.end()};
    }
    // The standing HUD window of `kind`, if one is open.
    std::optional<engine::Entity> window_of(hud::WindowKind kind) {
        for (auto [e, w] : world().query<engine::Entity, const hud::windows::GameWindow&>())
            if (w.kind == kind) return e;
        return std::nullopt;
    }
    // Every node below `root`, sorted.
    std::vector<engine::Entity> nodes_below(engine::Entity root) {
        std::vector<engine::Entity> out;
        std::vector<engine::Entity> todo{root};
        while (!todo.empty()) {
            const engine::Entity e = todo.back();
            todo.pop_back();
            for (engine::Entity c : world().children_of(e)) {
                out.push_back(c);
                todo.push_back(c);
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The entity with component C for which `match` holds; fails the test
    // when there is none.
    template <class C, class F>
    engine::Entity first_with(F match) {
        for (auto [e, c] : world().query<engine::Entity, const C&>())
            if (match(c)) return e;
        ADD_FAILURE() << "no such button";
        return engine::Entity::null();
    }
    // Laid out and in UI pixels: position and size divided by the UI scale.
    UiBox ui_box(engine::Entity e) {
        const auto& c = *world().get<engine::ui::ComputedNode>(e);
        const glm::vec2 min = c.position * c.inverse_scale_factor;
        return {min, min + c.ui_size()};
    }

    TempDir assets;
    engine::App app;
};

}  // namespace testing_support
