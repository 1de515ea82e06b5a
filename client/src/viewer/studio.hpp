// The viewer's studio (lights, ground, the camera with its fog, the status
// line) and its subjects: one root per configured model, dressed by the gear
// systems and waiting to be wired to its clips.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/asset/gltf.hpp"
#include "engine/asset/handle.hpp"

namespace engine {
class World;
}

namespace viewer {

// The studio camera.
struct ViewerCam {};
// The status line's text node.
struct ViewerStatusText {};
// A subject's root.
struct SubjectTag {};
// A subject's text label, a child of its root.
struct ViewerLabel {};

// Frames a subject may go without a scene or an animation player before it
// is given up on.
inline constexpr std::uint32_t WIRE_PATIENCE = 240;

// On a subject's root until its clips are wired or it is given up on.
struct SubjectWire {
    engine::Handle<engine::Gltf> gltf;                  // the subject's own file
    std::optional<engine::Handle<engine::Gltf>> extra;  // the clip source's file
    std::uint32_t patience = WIRE_PATIENCE;
};

// Start-up: two directional lights, the ambient light, a dark ground plane,
// the camera with distance fog and the status line.
void setup_studio(engine::World& world);
// Start-up, after setup_studio: one root per subject of ViewerRt, loading its
// model, with its equipment, outfit and (with labels on) its label.
void spawn_subjects(engine::World& world);
// Every frame: a waiting subject whose file has been read gets the file's
// own scene (the one it names, else its first) as the scene to show, once.
void show_subject_scene(engine::World& world);

}  // namespace viewer
