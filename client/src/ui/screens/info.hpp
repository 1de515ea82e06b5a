// The information screen's pieces that other screens share: the square image
// a menu preview's camera draws into.
//
// The information screen itself: an out-of-game reference of the monsters,
// the classes and the buildings, each entry with its numbers from the shared
// rules and a turning 3D preview drawn off-screen, plus the model browser's
// state. `InfoState` is what the screen shows; `InfoState.built` holds the
// key the detail panel was last built for, and the panel is rebuilt only when
// that key changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "asset_walk.hpp"
#include "engine/asset/handle.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/ecs/entity.hpp"
#include "engine/render/image.hpp"
#include "proto.hpp"
#include "world/weapon.hpp"

namespace engine {
class AssetServer;
class World;
struct Scene;
}  // namespace engine
namespace world {
struct WorldAssets;
}

namespace info {

// A new `size` x `size` image that a camera can draw into and a UI image node
// can show; transparent black until the first frame is drawn into it.
std::shared_ptr<engine::Image> render_target(std::uint32_t size);

// ------------------------------------------------------------------ state ---

// One entry of the screen. Class names are the static texts "Warrior",
// "Rogue" and "Priest" (compared as texts).
struct InfoPick {
    struct Mob {
        proto::MobKind kind = proto::MobKind::Skeleton;
        friend bool operator==(const Mob&, const Mob&) = default;
    };
    struct Class {
        std::string_view name;
        friend bool operator==(const Class&, const Class&) = default;
    };
    struct Building {
        proto::HouseKind kind = proto::HouseKind::House;
        friend bool operator==(const Building&, const Building&) = default;
    };
    struct Model {
        std::size_t index = 0;
        friend bool operator==(const Model&, const Model&) = default;
    };
    std::variant<Mob, Class, Building, Model> value;

    static InfoPick mob(proto::MobKind kind) { return {Mob{kind}}; }
    static InfoPick class_(std::string_view name) { return {Class{name}}; }
    static InfoPick building(proto::HouseKind kind) { return {Building{kind}}; }
    static InfoPick model(std::size_t index) { return {Model{index}}; }

    template <class V>
    const V* as() const {
        return std::get_if<V>(&value);
    }
    // The entry's name: the monster's or class's name, the building's, or "model".
    std::string label() const;
    friend bool operator==(const InfoPick&, const InfoPick&) = default;
};

// What the detail panel was last built for.
struct InfoBuildKey {
    std::string filter;  // lower-cased
    std::optional<InfoPick> pick;
    bool stage_ready = false;  // the preview image existed
    std::uint8_t tab = 0;
    std::int32_t level = 1;  // as stored, not clamped
    friend bool operator==(const InfoBuildKey&, const InfoBuildKey&) = default;
};

inline constexpr std::uint8_t TAB_MOBS = 0;
inline constexpr std::uint8_t TAB_CLASSES = 1;
inline constexpr std::uint8_t TAB_BUILDINGS = 2;
inline constexpr std::uint8_t TAB_MODELS = 3;
inline constexpr std::int32_t MIN_LEVEL = 1;
inline constexpr std::int32_t MAX_LEVEL = 20;

// Kept for the whole run: tab, pick and angle survive a visit; leaving the
// screen drops `built` and puts the level back to 1.
struct InfoState {
    std::uint8_t tab = TAB_MOBS;
    std::optional<InfoPick> pick;
    std::int32_t level = MIN_LEVEL;
    float angle = 0.0f;  // radians about +Y, off the Models tab
    std::optional<InfoBuildKey> built;
    friend bool operator==(const InfoState&, const InfoState&) = default;
};

struct InfoTabButton {
    std::uint8_t tab = 0;
};
struct InfoEntryButton {
    InfoPick pick;
};
struct InfoLevelNudge {
    std::int32_t delta = 0;
};
// The detail panel: its children are rebuilt with the key.
struct InfoContent {};

// The tab's first entry, picked while nothing is; none on the Models tab
// without files.
std::optional<InfoPick> first_entry(std::uint8_t tab, std::size_t model_count);
// `level + delta` within 1 to 20, without overflow for any stored level.
std::int32_t nudged_level(std::int32_t level, std::int32_t delta);

// ---------------------------------------------------------- model browser ---

struct ModelEntry {
    std::string path;  // below the models directory, "/"-separated
    std::uint64_t size = 0;
    friend bool operator==(const ModelEntry&, const ModelEntry&) = default;
};

inline constexpr float DEFAULT_VIEW_DISTANCE = 3.6f;

struct ModelBrowser {
    std::vector<ModelEntry> entries;  // sorted by path
    bool missing = false;             // the last scan found no models directory
    world::Grip display;              // how the browsed model is shown
    float yaw = 0.0f;
    float distance = DEFAULT_VIEW_DISTANCE;
    glm::vec2 pan{0.0f};
    bool spin = true;
    std::optional<glm::vec2> orbit_drag;  // cursor at the drag's previous frame
    std::optional<glm::vec2> pan_drag;
    friend bool operator==(const ModelBrowser&, const ModelBrowser&) = default;
};

// The browser's nodes (the filter row and its field and button are fixed
// nodes of the screen; the rest is the Models tab's content).
struct ModelFilter {};
struct ModelFilterRow {};
struct ModelRescan {};
struct ModelListScroll {};
struct ModelViewImage {};
struct ModelViewReset {};
struct ModelSpinToggle {};
struct ModelSpinLabel {};
struct ModelReset {};
struct ModelReadout {};
struct ModelNudge {
    std::uint8_t index = 0;  // into the seven display values
    float step = 0.0f;
};
struct ModelValueLabel {
    std::uint8_t index = 0;
};
struct ModelCopy {
    std::uint8_t kind = 0;  // 0 the whole grip, 1 translation and scale
};

// The seven display values in order: t.x, t.y, t.z, r.x, r.y, r.z, s.
inline constexpr std::size_t DISPLAY_VALUES = 7;
inline constexpr float MIN_DISPLAY_SCALE = 0.05f;
// The display value at `index` (0 past the seventh).
float display_value(const world::Grip& display, std::uint8_t index);
// Adds `step` to the value at `index`; the scale stays at 0.05 or above.
void nudge_display(world::Grip& display, std::uint8_t index, float step);

// Lists every .glb below the first models directory found: beside the
// executable (`exe_dir`; empty when unknown), then below the working
// directory. Sets `missing` and empties the list when there is none.
void rescan_models(ModelBrowser& browser, const std::filesystem::path& exe_dir);
// As above, opening each directory through `open` (tests make listings fail).
void rescan_models(ModelBrowser& browser, const std::filesystem::path& exe_dir, const asset_walk::OpenDir& open);

// "T=(+x,+y,+z)\nR=(+x,+y,+z)\nS=s" with two decimals.
std::string readout_text(const world::Grip& display);
// The name a copy uses: the picked entry's path, or "?" without a valid pick.
std::string copied_name(const ModelBrowser& browser, const std::optional<InfoPick>& pick);
// What a copy button of `kind` puts on the clipboard, in the grip tables'
// notation for kind 0 and as translation and scale for kind 1.
std::string copy_text(const world::Grip& display, std::uint8_t kind, std::string_view name);

// A 26 x 24 "-" or "+" button adding `step` to display value `index`.
engine::EntityCommands model_nudge_button(engine::ChildSpawner& parent, std::uint8_t index, float step,
                                          std::string_view character);
// A copy button with its icon and label.
engine::EntityCommands model_copy_button(engine::ChildSpawner& parent, std::uint8_t kind, std::string label);

// ---------------------------------------------------------- preview stage ---

// One light, one camera drawing into `image` and the shown model, all around
// (600, 0, 600) and all marked `InfoStageEntity`.
struct InfoStage {
    std::shared_ptr<engine::Image> image;  // none until built in a visit
    std::optional<engine::Entity> model;
    friend bool operator==(const InfoStage&, const InfoStage&) = default;
};
struct InfoStageEntity {};
struct InfoRotateButton {
    float step = 0.0f;  // radians
};

inline constexpr glm::vec3 STAGE_CENTRE{600.0f, 0.0f, 600.0f};
inline constexpr std::uint32_t STAGE_IMAGE_SIZE = 300;
inline constexpr float TURN_SPEED = 0.5f;  // radians per second
inline constexpr float QUARTER_TURN = 0.7853982f;

struct CameraPlace {
    glm::vec3 eye;
    glm::vec3 target;
    friend bool operator==(const CameraPlace&, const CameraPlace&) = default;
};
// Where the camera stands for the pick's kind (no pick counts as a monster).
CameraPlace fixed_placement(const std::optional<InfoPick>& pick);
// The model browser's orbit around its panned target.
CameraPlace orbit_placement(const ModelBrowser& browser);
// The camera's transform for a placement, looking at its target with +Y up.
engine::Transform camera_transform(const CameraPlace& place);
// The browser's display transform, moved to the stage.
engine::Transform display_transform(const world::Grip& display);

// The scene a monster, class or building pick shows; null for a model pick.
engine::Handle<engine::Scene> scene_for(const world::WorldAssets& assets, const InfoPick& pick);

// Replaces the stage's model with the pick's (none for no pick, or a model
// index past the list) and, when `camera` is given and there is a model,
// places it for the pick.
void refresh_stage(engine::Commands& commands, InfoStage& stage, const world::WorldAssets& assets,
                   engine::AssetServer* server, const ModelBrowser& browser, std::optional<InfoPick> pick,
                   std::optional<engine::Entity> camera);

// A round 30 x 30 button that turns the preview by `step` radians.
engine::EntityCommands rotate_button(engine::ChildSpawner& parent, float step, std::string_view character);

// ---------------------------------------------------------- detail content ---

using DetailLine = std::pair<std::string, std::string>;  // (label, value)

// "+1 every level", "+1 every 4 levels" or "+2, +1 repeating".
std::string growth_text(const std::vector<std::int32_t>& pattern);
// A deed's cost: "{count} {item name}" joined by " + "; an item key the
// item table does not know stands for itself.
std::string cost_text(const std::vector<std::pair<std::string_view, std::int32_t>>& cost);
// The labelled values of a pick; a class at `level` clamped to 1 to 20.
std::vector<DetailLine> detail_lines(const InfoPick& pick, std::int32_t level);
// The dimmed line under the values, for the picks that have one.
std::optional<std::string> description(const InfoPick& pick);

// A 30 x 24 level button adding `delta`.
engine::EntityCommands level_nudge_button(engine::ChildSpawner& parent, std::int32_t delta, std::string label);

// Fills the detail panel for the state's tab and pick.
void build_info_content(engine::Commands& commands, engine::Entity panel, const InfoState& state,
                        const InfoStage& stage, const ModelBrowser& browser, std::string_view filter);

// ----------------------------------------------------------------- systems ---

// On entering `AppState::Info`: the screen's fixed nodes. The state is kept.
void setup_info(engine::World& world);
// While the screen is shown: presses, the turn, the model's transform and the
// panel's rebuild when its key changed.
void update_info(engine::World& world);
// While the screen is shown: builds the stage once the asset catalogue exists.
void ensure_info_stage(engine::World& world);
// On leaving the screen: the stage goes, the view and level are reset.
void cleanup_info(engine::World& world);
// While the screen is shown: the browser's buttons.
void info_model_buttons(engine::World& world);
// While the screen is shown: the value labels, the readout and the spin
// label follow the browser whenever it changed.
void info_model_labels(engine::World& world);
// On the Models tab: orbit and pan drags and the wheel over the model view,
// the wheel over the list.
void info_model_view(engine::World& world);

}  // namespace info
