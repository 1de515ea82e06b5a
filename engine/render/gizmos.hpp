#pragma once
// Immediate-mode line drawing in world space. Lines given during a frame
// are drawn over that frame's scene (not hidden by what stands in front)
// on every camera, then dropped: draw them again each frame to keep them.
//
//   auto& g = world.resource_mut<Gizmos>();
//   g.line({0, 0, 0}, {0, 2, 0}, Color::srgb(1, 0.2f, 0.8f));
//   g.sphere({0, 2, 0}, 0.05f, Color::srgb(1, 0.2f, 0.8f));

#include "engine/render/color.hpp"

#include <glm/glm.hpp>

#include <vector>

namespace engine {

struct GizmoLine {
    glm::vec3 start{0.0f};
    glm::vec3 end{0.0f};
    Color color;
};

struct Gizmos {
    std::vector<GizmoLine> lines;

    void line(glm::vec3 start, glm::vec3 end, Color color) { lines.push_back({start, end, color}); }
    // A circle of `segments` lines around `normal`.
    void circle(glm::vec3 center, glm::vec3 normal, float radius, Color color, unsigned segments = 32);
    // Three circles around the world axes.
    void sphere(glm::vec3 center, float radius, Color color, unsigned segments = 32);
    void clear() { lines.clear(); }
};

}  // namespace engine
