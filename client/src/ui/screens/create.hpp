// The character creation screen: a name, one of three classes and a look
// (body, hair, brows, beard, skin and hair colour), kept in `Session` so the
// preview shows them and a later visit starts from them. It only sends the
// request; the dispatcher applies the reply.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "engine/ecs/commands.hpp"
#include "proto.hpp"
#include "ui/screens/characters.hpp"

namespace engine {
class World;
}

namespace screens {

struct CharNameField {};
struct ClassButton {
    std::string_view class_name;
    friend bool operator==(const ClassButton&, const ClassButton&) = default;
};
struct ClassHintText {};
// `row`: 0 body, 1 hair, 2 brows, 3 beard.
struct LookButton {
    std::size_t option = 0;
    std::uint8_t row = 0;
    friend bool operator==(const LookButton&, const LookButton&) = default;
};
// `row`: 0 skin, 1 hair colour.
struct TintButton {
    std::array<float, 3> color{};
    std::uint8_t row = 0;
    friend bool operator==(const TintButton&, const TintButton&) = default;
};
struct CreatePreviewImage {};

// A look option: what its button shows and what goes on the wire.
struct LookOption {
    std::string_view label;
    std::string_view value;
};

inline constexpr std::array<std::string_view, 3> CLASS_NAMES{"Warrior", "Rogue", "Priest"};
inline constexpr std::array<LookOption, 2> BODY_OPTIONS{{{"Male", "m"}, {"Female", "f"}}};
inline constexpr std::array<LookOption, 6> HAIR_OPTIONS{{{"Bald", ""},
                                                         {"Long", "hair_long"},
                                                         {"Buns", "hair_buns"},
                                                         {"Buzzed", "hair_buzzed"},
                                                         {"Buzzed F", "hair_buzzed_f"},
                                                         {"Parted", "hair_simple_parted"}}};
inline constexpr std::array<LookOption, 3> BROWS_OPTIONS{
    {{"None", ""}, {"Regular", "brows_regular"}, {"Female", "brows_female"}}};
inline constexpr std::array<LookOption, 2> BEARD_OPTIONS{{{"None", ""}, {"Beard", "beard"}}};
inline constexpr std::array<std::array<float, 3>, 5> SKIN_SWATCHES{
    {{1.0f, 1.0f, 1.0f}, {1.12f, 1.06f, 0.98f}, {0.85f, 0.7f, 0.55f}, {0.6f, 0.47f, 0.35f}, {0.42f, 0.33f, 0.26f}}};
inline constexpr std::array<std::array<float, 3>, 7> HAIR_SWATCHES{{{1.0f, 1.0f, 1.0f},
                                                                    {0.22f, 0.2f, 0.18f},
                                                                    {0.5f, 0.34f, 0.2f},
                                                                    {1.05f, 0.85f, 0.45f},
                                                                    {0.8f, 0.32f, 0.18f},
                                                                    {1.15f, 1.15f, 1.2f},
                                                                    {0.35f, 0.5f, 0.95f}}};

// One labelled row of look option buttons.
void look_row(engine::ChildSpawner& parent, std::string_view label, std::uint8_t row,
              std::span<const LookOption> options);
// One labelled row of colour swatches.
void tint_row(engine::ChildSpawner& parent, std::string_view label, std::uint8_t row,
              std::span<const std::array<float, 3>> swatches);

// On entering `AppState::CreateCharacter`.
void setup_create_character(engine::World& world);
// While the screen is shown: the choices, their colours, the hint and the buttons.
void update_create_character(engine::World& world);

// The creation preview: the chosen class and look, dressed and turning.
struct CreatePreviewEntity {};
struct CreatePreviewModel {};
struct CreateStage {
    std::optional<std::pair<proto::CharLook, std::string>> built_for;  // (look, class) of the model
    std::shared_ptr<engine::Image> image;                              // none: not built in this visit
    std::optional<engine::Entity> model;
    float yaw = 0.0f;
};
inline constexpr PreviewPlace CREATE_STAGE{
    {700.0f, 0.0f, -700.0f}, {700.0f, 1.8f, -696.6f}, {700.0f, 0.85f, -700.0f}, {704.0f, 8.0f, -694.0f}, 260};

// Every frame on the creation screen: builds the stage once per visit.
void ensure_create_stage(engine::World& world);
// Every frame on the creation screen: the image node, the model for the choice, the turn.
void update_create_preview(engine::World& world);
// On leaving the creation screen: the whole stage goes.
void cleanup_create_preview(engine::World& world);

}  // namespace screens
