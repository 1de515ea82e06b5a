// What the item-window tests in a real window share: the icon colour they
// write, the empty slot's colour, pixel reads and the window's plugins.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>
#include <glm/glm.hpp>

#include "engine/app/app.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/image.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "theme.hpp"

namespace testing_support {

inline const glm::ivec3 ICON_RGB{230, 120, 40};
inline const glm::ivec3 SLOT_RGB{20, 20, 26};

inline glm::ivec3 pixel(const engine::Image& img, glm::ivec2 at) {
    const std::size_t i = (static_cast<std::size_t>(at.y) * img.size.x + static_cast<std::size_t>(at.x)) * 4;
    return {img.data[i], img.data[i + 1], img.data[i + 2]};
}
inline int apart(glm::ivec3 a, glm::ivec3 b) {
    return std::abs(a.x - b.x) + std::abs(a.y - b.y) + std::abs(a.z - b.z);
}

// A 4 × 4 icon of ICON_RGB for each item, where the theme looks for it.
inline void write_item_icons(const std::filesystem::path& assets, std::initializer_list<const char*> items) {
    for (const char* item : items) {
        const std::filesystem::path p = assets / theme::item_icon_path(item);
        std::filesystem::create_directories(p.parent_path());
        std::vector<std::uint8_t> px;
        for (int i = 0; i < 16; ++i) px.insert(px.end(), {static_cast<std::uint8_t>(ICON_RGB.x),
                                                          static_cast<std::uint8_t>(ICON_RGB.y),
                                                          static_cast<std::uint8_t>(ICON_RGB.z), 255});
        ASSERT_TRUE(engine::save_png(p, {4, 4}, px));
    }
}

// A real window with the renderer, the assets and the UI; false when there
// is no display to open it on. Scenes are never spawned in these tests.
inline bool open_item_window(engine::App& app, const char* title, glm::uvec2 size,
                             const std::filesystem::path& assets) {
    app.add_plugins(engine::PlatformPlugin{{title, size, engine::WindowMode::Windowed, false, false}},
                    engine::RenderPlugin{}, engine::AssetPlugin{assets, 1},
                    engine::ui::UiPlugin{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"});
    app.allow_missing_label("AnimationSystems");
    return app.world().resource<engine::Platform>().backend->has_window();
}

}  // namespace testing_support
