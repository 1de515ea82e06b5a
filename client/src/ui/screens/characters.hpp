// The character list: the account's characters as rows, the slot count, a
// preview frame of the selected one and the buttons that enter the world,
// create, delete, change the password, manage accounts or go back. It only
// sends requests; the dispatcher applies the replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "engine/ecs/commands.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/ui/ui.hpp"

struct Session;
namespace proto {
struct CharLook;
}
namespace world {
struct WorldAssets;
}

namespace engine {
class World;
class Image;
}  // namespace engine

namespace screens {

// The column that holds the rows.
struct CharacterListRoot {};
// One row: its index into `Session.characters`.
struct CharacterRow {
    std::size_t index = 0;
    friend bool operator==(const CharacterRow&, const CharacterRow&) = default;
};
// The slot line; the creation screen shows one too.
struct CharacterSlotText {};
// The image node of the preview frame.
struct CharPreviewImage {};

// The list revision the rows were last built from; kept for the whole run, so
// a return to the screen waits for the reply to its own list request.
struct CharacterListBuilt {
    std::uint64_t revision = 0;
};

// "Characters: used/limit", or "Characters: used (∞)" without a limit.
std::string slot_line(const Session& session);
// Every `CharacterSlotText` whose text differs from `slot_line` takes it.
void update_slot_lines(engine::World& world);

// On entering `AppState::Characters`: no selection, the list asked for, the screen built.
void setup_characters(engine::World& world);
// While the list is shown: row presses, the buttons, and the rows rebuilt
// when the list's revision or the selection changed.
void update_characters(engine::World& world);
// Replaces the rows under `list` from `session`. A list longer than the
// screen has room for scrolls in a box, starting at `offset`, with only the
// rows in view built.
void rebuild_character_list(engine::Commands& commands, const Session& session, engine::Entity list,
                            float offset = 0.0f);

// ------------------------------------------------------------- previews ---

// Where a menu preview stands in the scene, far from every map.
struct PreviewPlace {
    glm::vec3 model;
    glm::vec3 camera;
    glm::vec3 focus;  // what the camera looks at
    glm::vec3 light;
    std::uint32_t size;  // of the square image, pixels
};

// The turntable's speed, radians per second.
inline constexpr float PREVIEW_TURN_SPEED = 0.5f;
inline constexpr float PREVIEW_MODEL_SCALE = 1.14f;

// Spawns the stage's light and its camera drawing into a new render target,
// each with `Marker`; returns the target.
struct PreviewStageParts {
    std::shared_ptr<engine::Image> image;
    engine::Entity light;
    engine::Entity camera;
};
PreviewStageParts spawn_preview_stage(engine::Commands& commands, const PreviewPlace& place);
// Spawns a hero standing idle in `look` at the stage's model place, turned by
// `yaw`; the caller adds its markers and equipment.
engine::EntityCommands spawn_preview_model(engine::Commands& commands, const world::WorldAssets& assets,
                                           std::string_view class_name, const proto::CharLook& look,
                                           const PreviewPlace& place, float yaw);
// Rotation by `yaw` about +Y.
glm::quat preview_rotation(float yaw);

// Every image node with `Marker` that does not show `image` is pointed at it.
template <class Marker>
void show_preview_image(engine::World& world, const std::shared_ptr<engine::Image>& image) {
    if (!image) return;
    for (auto node : world.query<engine::Mut<engine::ui::ImageNode>>(engine::With<Marker>{}))
        if (node.get().image != image) node->image = image;
}
// Turns `model`, while it still exists with `Marker` and a transform, to `yaw`.
template <class Marker>
void turn_preview_model(engine::World& world, std::optional<engine::Entity> model, float yaw) {
    if (!model || !world.alive(*model) || world.get<Marker>(*model) == nullptr) return;
    if (auto t = world.get_mut<engine::Transform>(*model)) t->rotation = preview_rotation(yaw);
}

// The character list's stage: the selected row's hero, dressed and turning.
struct CharPreviewEntity {};
struct CharPreviewModel {};
struct CharPreviewStage {
    std::optional<std::pair<std::size_t, std::uint64_t>> built_for;  // (selection, list revision)
    std::shared_ptr<engine::Image> image;                            // none: not built in this visit
    std::optional<engine::Entity> model;
    float yaw = 0.0f;
};
inline constexpr PreviewPlace CHAR_STAGE{
    {600.0f, 0.0f, -600.0f}, {600.0f, 1.8f, -596.6f}, {600.0f, 0.85f, -600.0f}, {604.0f, 8.0f, -594.0f}, 280};

// Every frame on the list: builds the stage once per visit.
void ensure_char_stage(engine::World& world);
// Every frame on the list: the image node, the model for the selection, the turn.
void update_char_preview(engine::World& world);
// On leaving the list: the whole stage goes.
void cleanup_char_preview(engine::World& world);

}  // namespace screens
