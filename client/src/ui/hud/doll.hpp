// The paper doll: a live 3D picture of the own character in the Player
// window. A small stage of its own (a light, a camera rendering into an
// image, the hero model) stands around (-600, 0, -600), far from any map, and
// is built while the window is open. The player turns it with a left drag,
// raises it with a vertical drag and zooms it with the wheel over the doll.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <glm/gtc/constants.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "engine/ecs/entity.hpp"
#include "engine/ecs/messages.hpp"
#include "engine/platform/input.hpp"
#include "proto.hpp"

namespace engine {
class Image;
class World;
struct Transform;
}  // namespace engine

namespace hud::doll {

// ------------------------------------------------------------------ stage ---

inline constexpr glm::vec3 STAGE_ORIGIN{-600.0f, 0.0f, -600.0f};
inline constexpr float MODEL_SCALE = 1.14f;
inline constexpr glm::uvec2 IMAGE_SIZE{240, 320};
inline constexpr float AIM_HEIGHT = 0.95f;
inline constexpr float CAMERA_RISE = 0.22f;  // camera height above the aim point per unit of distance
inline constexpr float YAW_PER_PX = 0.02f;
inline constexpr float LIFT_PER_PX = -0.005f;
inline constexpr float DISTANCE_PER_WHEEL = -0.2f;
inline constexpr float MIN_DISTANCE = 1.8f, MAX_DISTANCE = 6.0f;
inline constexpr float MIN_LIFT = -0.6f, MAX_LIFT = 0.8f;
inline constexpr const char* FALLBACK_CLASS = "Warrior";

// Empty texts, white skin and hair.
proto::CharLook initial_look();

// The doll's state. Kept across closing the window and leaving the game, so
// the doll comes back at the angle and distance last used.
struct PaperdollStage {
    std::string class_;                     // class the model was built for
    proto::CharLook look = initial_look();  // look the model was built for
    std::shared_ptr<engine::Image> image;   // the render target; set exactly while the stage stands
    std::optional<engine::Entity> camera;
    std::optional<engine::Entity> model;
    std::optional<engine::Entity> light;
    std::optional<proto::EquipmentMap> equipment;  // last copied onto the model
    std::optional<glm::vec2> left_drag;            // cursor (logical px) at the drag's last frame
    std::optional<glm::vec2> right_drag;
    float yaw = glm::pi<float>();  // radians around the model's axis; not wrapped
    float distance = 3.6f;         // horizontal, kept in [MIN_DISTANCE, MAX_DISTANCE]
    float lift = 0.0f;             // camera and aim offset, kept in [MIN_LIFT, MAX_LIFT] by drags
};

// Marker on the stage's light, camera and model.
struct PaperdollEntity {};

// Where the camera looks: the model's axis at chest height, raised by `lift`.
glm::vec3 aim_point(const PaperdollStage& stage);
// The camera on its orbit, looking at the aim point with +Y up.
engine::Transform camera_transform(const PaperdollStage& stage);

// Looks compared as the gear sees them: texts exactly, colours by bit
// pattern, so a NaN colour equals itself and builds once.
bool same_look(const proto::CharLook& a, const proto::CharLook& b);

// ---------------------------------------------------------------- systems ---

// Builds the stage while HudFlags.player is set and WorldAssets exists,
// rebuilds the model on a class or look change, places the camera; tears the
// stage down once the flag is clear.
void paperdoll_stage_system(engine::World& world);
// Copies PlayerData's equipment onto the model whenever it changes.
void paperdoll_equip_system(engine::World& world);
// Shows the stage's image in every PaperdollImage node.
void paperdoll_image_system(engine::World& world);

// Drags and the wheel over the doll move the orbit. Keeps its own wheel
// cursor; while the stage is down the wheel is left unread for later.
class PaperdollDrag {
public:
    void operator()(engine::World& world);

private:
    engine::MessageReader<engine::MouseWheel> wheel_;
};

}  // namespace hud::doll
