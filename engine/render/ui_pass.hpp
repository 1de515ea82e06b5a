// Draws the UI's draw list over the window's back buffer: rounded boxes with
// borders, images (textures from the renderer) and glyphs from the UI's
// glyph atlas, each clipped to its rectangle, in list order.
#pragma once

#include <memory>

#include <glm/vec2.hpp>

#include "engine/ui/ui.hpp"

namespace engine {

class Renderer;
class World;

class UiPass {
public:
    // Needs the window's OpenGL context current; nullptr (logged) when the
    // shaders cannot be built.
    static std::unique_ptr<UiPass> create();
    ~UiPass();
    UiPass(const UiPass&) = delete;
    UiPass& operator=(const UiPass&) = delete;

    // Draws into the window's framebuffer after the 3D frame.
    // `scale_factor` is physical pixels per laid-out pixel.
    void draw(const ui::UiDrawList& list, Renderer& renderer, glm::uvec2 physical_size, float scale_factor);

    struct Impl;

private:
    UiPass() = default;
    std::unique_ptr<Impl> impl_;
};

// The pass kept between frames for draw_world_ui.
struct UiRenderState {
    std::unique_ptr<UiPass> pass;
    bool failed = false;  // the shaders did not build: stop trying
};

// Draws the World's UI (from its last layout) over the window after the 3D
// frame, before the buffers swap or a screenshot is read. The pass is made
// on first use and kept in UiRenderState.
void draw_world_ui(World& world, Renderer& renderer, glm::uvec2 physical_size, float scale_factor);

}  // namespace engine
