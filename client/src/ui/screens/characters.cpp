/*
 * Builds and runs the character list together with its turning preview. setup_characters asks the
 * server for the list and spawns the frame with no rows in it; update_characters fills the rows
 * when the session's list revision moves, and turns presses into a selection, a request or a state
 * change. The selected index and the revision in Session are the shared state: the rows and the
 * preview model are both derived from them. ensure_char_stage must have set the stage's image
 * before update_char_preview can show it, and cleanup_char_preview empties the stage so that the
 * next visit builds a new one.
 */
#include "ui/screens/characters.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/app/app.hpp"
#include "engine/app/state.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/time.hpp"
#include "engine/render/camera.hpp"
#include "engine/render/light.hpp"
#include "engine/ui/ui.hpp"
#include "net.hpp"
#include "proto.hpp"
#include "state.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/screens/info.hpp"
#include "ui/screens/mod.hpp"
#include "ui/widgets.hpp"
#include "world/anim.hpp"
#include "world/assets.hpp"
#include "world/camera.hpp"
#include "world/entities.hpp"
#include "world/weapon.hpp"

namespace screens {

using engine::World;
namespace ui = engine::ui;

namespace {

// The label is borrowed, so it must outlive the spawning; setup_characters passes string literals.
struct ButtonSpec {
    const char* label;
    MenuAction action;
};

// The action is spawned as a component of the button itself, next to its Interaction, so a press
// is tied to an action and not to the label's wording.
void spawn_list_button(engine::ChildSpawner& parent, const ButtonSpec& spec) {
    ui::Node node;
    node.width = ui::Val::Px(170);
    node.height = ui::Val::Px(48);
    node.justify_content = ui::JustifyContent::Center;
    node.align_items = ui::AlignItems::Center;
    parent
        .spawn(std::move(node), ui::BorderRadius{6}, ui::BackgroundColor{widgets::button_color()},
               ui::Interaction::None, MenuButton{}, spec.action)
        .with_children([&](engine::ChildSpawner& c) {
            c.spawn(ui::Node{}, ui::Text{spec.label}, ui::TextFont{18}, ui::TextColor{widgets::text_color()});
        });
}

}  // namespace

std::string slot_line(const Session& session) {
    // The sentinel is tested first, or it would be printed as if it were a real limit. With 3
    // characters and a limit of 5 the line is "Characters: 3/5".
    if (session.max_characters == Session::NO_CHARACTER_LIMIT)
        return fmt::format("Characters: {} (∞)", session.characters.size());
    return fmt::format("Characters: {}/{}", session.characters.size(), session.max_characters);
}

void update_slot_lines(World& world) {
    const Session* session = world.get_resource<Session>();
    if (session == nullptr) return;
    const std::string line = slot_line(*session);
    // Compares through a read and writes only on a difference, so a line that is already right is
    // not written again each frame.
    for (auto text : world.query<engine::Mut<ui::Text>>(engine::With<CharacterSlotText>{}))
        if (text.get().text != line) text->text = line;
}

// Without a Session nothing is built at all; without a net client the screen is still built, but
// no list is asked for.
void setup_characters(World& world) {
    auto session = world.get_resource_mut<Session>();
    if (!session) return;
    // An index kept from an earlier visit could point at a different character once the new list
    // arrives.
    session->selected = Session::NO_SELECTION;
    if (auto net = world.get_resource_mut<net::NetClient>())
        (void)net->send(proto::ClientMessage{proto::client::ListCharacters{}});
    // Decides once, for this visit, whether the Accounts button exists.
    const bool admin = session.get().is_admin;

    std::vector<ButtonSpec> buttons{{"Join Server", MenuAction::EnterWorld},
                                    {"Create New", MenuAction::CreateNew},
                                    {"Delete Selected", MenuAction::DeleteSelected},
                                    {"Password", MenuAction::ChangePassword}};
    // Pushed before Back, since the vector's order is the order of the buttons in the row.
    if (admin) buttons.push_back({"Accounts", MenuAction::Accounts});
    buttons.push_back({"Back", MenuAction::Back});

    widgets::spawn_screen_root(world.commands()).with_children([&](engine::ChildSpawner& c) {
        widgets::spawn_title(c, "Characters", 48.0f);
        // Spawned empty; update_slot_lines finds it by its marker and fills it in.
        c.spawn(ui::Node{}, ui::Text{}, ui::TextFont{15}, ui::TextColor{widgets::text_color(0.75f)},
                CharacterSlotText{});

        ui::Node body;
        body.flex_direction = ui::FlexDirection::Row;
        body.column_gap = ui::Val::Px(18);
        body.align_items = ui::AlignItems::Start;
        c.spawn(std::move(body)).with_children([&](engine::ChildSpawner& b) {
            ui::Node list;
            list.flex_direction = ui::FlexDirection::Column;
            list.row_gap = ui::Val::Px(6);
            // Keeps the column from collapsing while it has no rows yet.
            list.min_height = ui::Val::Px(180);
            b.spawn(std::move(list), CharacterListRoot{});

            ui::Node frame;
            frame.width = ui::Val::Px(288);
            frame.height = ui::Val::Px(288);
            frame.padding = ui::UiRect::all(ui::Val::Px(4));
            frame.border = ui::UiRect::all(ui::Val::Px(1));
            b.spawn(std::move(frame), ui::BackgroundColor{widgets::field_background()},
                    ui::BorderColor{widgets::frame_color()})
                .with_children([](engine::ChildSpawner& f) {
                    // Has no picture until show_preview_image points it at the stage's render
                    // target.
                    ui::Node image;
                    image.width = ui::Val::Percent(100);
                    image.height = ui::Val::Percent(100);
                    f.spawn(std::move(image), ui::ImageNode{}, CharPreviewImage{});
                });
        });

        ui::Node row;
        row.flex_direction = ui::FlexDirection::Row;
        row.column_gap = ui::Val::Px(10);
        c.spawn(std::move(row)).with_children([&](engine::ChildSpawner& r) {
            for (const ButtonSpec& spec : buttons) spawn_list_button(r, spec);
        });
        spawn_notice(c);
    });
}

namespace {

// Used for the plain rows and for the virtual list's layout alike, so both kinds of list look the
// same.
constexpr float ROW_HEIGHT = 44.0f;
// Spaces the virtual list only. Plain rows take their gap from the row_gap of 6 in
// setup_characters, so change both together.
constexpr float ROW_GAP = 6.0f;
// A list of more rows scrolls in a box of this many; its buttons stay put.
constexpr std::size_t ROWS_SHOWN = 8;
// A row's line of more code points than this may not fit: it is clipped at
// the row's padding.
constexpr std::size_t LINE_FITS = 30;

// Adds the look of a row to a node the caller supplies: an empty one in a short list, a placed one
// in a virtual list. j indexes the characters directly and must be below their number.
engine::EntityCommands spawn_character_row(engine::ChildSpawner& c, ui::Node node, const Session& session,
                                           std::size_t j) {
    const proto::CharacterSummary& ch = session.characters[j];
    node.width = ui::Val::Px(400);
    node.height = ui::Val::Px(ROW_HEIGHT);
    node.padding = ui::UiRect::px(12, 12, 0, 0);
    node.align_items = ui::AlignItems::Center;
    node.justify_content = ui::JustifyContent::Start;
    // The highlight is fixed when the row is spawned, which is why a change of selection has to
    // build the rows again.
    const engine::Color bg = j == session.selected ? widgets::button_pressed() : widgets::button_color();
    engine::EntityCommands row =
        c.spawn(std::move(node), ui::BorderRadius{4}, ui::BackgroundColor{bg}, ui::Interaction::None, CharacterRow{j});
    row.with_children([&](engine::ChildSpawner& r) {
        // "Anna  [Rogue]  Lv 7" has 19 code points and takes the plain path. A name of 24 with
        // "[Warrior]" and "Lv 10" comes to 42 and is clipped.
        std::string line = fmt::format("{}  [{}]  Lv {}", ch.name, ch.class_, ch.level);
        if (widgets::code_points(line) <= LINE_FITS) {
            r.spawn(ui::Node{}, ui::Text{std::move(line)}, ui::TextFont{18}, ui::TextColor{widgets::text_color()});
            return;
        }
        // The wrapper is limited to the row's inner width and cuts off what sticks out. The text
        // is aligned left, so the name stays in view and the level is lost first.
        ui::Node clip;
        clip.max_width = ui::Val::Percent(100);
        clip.overflow = ui::Overflow::clip();
        r.spawn(std::move(clip)).with_children([&](engine::ChildSpawner& box) {
            box.spawn(ui::Node{}, ui::Text{std::move(line)}, ui::TextFont{18}, ui::TextColor{widgets::text_color()},
                      ui::TextLayout{ui::JustifyText::Left, false});
        });
    });
    return row;
}

// Used by both the first build and the later refresh, so a row scrolled into view looks like those
// built at the start.
engine::EntityCommands spawn_virtual_character_row(engine::ChildSpawner& body, const widgets::VirtualList& list,
                                                   const Session& session, std::size_t j) {
    return spawn_character_row(body, widgets::virtual_row_node(list, j), session, j);
}

}  // namespace

// Removes what is under the list entity but keeps the entity, so its CharacterListRoot marker is
// still there for the next frame's query.
void rebuild_character_list(engine::Commands& commands, const Session& session, engine::Entity list,
                            float offset) {
    commands.entity(list).despawn_descendants().with_children([&](engine::ChildSpawner& c) {
        if (session.characters.empty()) {
            c.spawn(ui::Node{}, ui::Text{"No characters yet — create one!"}, ui::TextFont{18},
                    ui::TextColor{widgets::text_color(0.6f)});
            return;
        }
        // Eight characters are still laid out as plain rows; the ninth switches the list to the
        // scrolling box.
        if (session.characters.size() <= ROWS_SHOWN) {
            for (std::size_t j = 0; j < session.characters.size(); ++j) spawn_character_row(c, ui::Node{}, session, j);
            return;
        }
        ui::Node box;
        box.width = ui::Val::Px(400);
        // The box is 8 * (44 + 6) - 6 = 394 pixels high: eight rows and the seven gaps between
        // them, without a gap after the last.
        widgets::spawn_virtual_list(
            c, std::move(box), static_cast<float>(ROWS_SHOWN) * (ROW_HEIGHT + ROW_GAP) - ROW_GAP,
            session.characters.size(), ROW_HEIGHT, ROW_GAP,
            [&](engine::ChildSpawner& body, const widgets::VirtualList& vl, std::size_t j) {
                return spawn_virtual_character_row(body, vl, session, j);
            },
            offset);
    });
}

// The order of the steps matters. Row presses come before the buttons, so a button acts on a row
// picked in the same frame, and the rows come last, so they show the selection that results from
// both.
void update_characters(World& world) {
    auto session = world.get_resource_mut<Session>();
    if (!session) return;

    // 1. The slot line.
    update_slot_lines(world);

    // 2. Row presses: the last one visited wins.
    bool selection_changed = false;
    // The filter passes rows whose interaction has just changed, so a row held down is not
    // selected anew each frame.
    for (auto [state, row] :
         world.query<const ui::Interaction&, const CharacterRow&>(engine::Changed<ui::Interaction>{})) {
        if (state != ui::Interaction::Pressed) continue;
        session->selected = row.index;
        selection_changed = true;
    }

    // 3. The buttons, in press order.
    auto net = world.get_resource_mut<net::NetClient>();
    // Gives null when the index is outside the current list, for example after the list has become
    // shorter. The pointer leads into the session's vector and must not be kept across a change of
    // the list.
    auto selected_name = [&]() -> const std::string* {
        const Session& s = session.get();
        return s.selected < s.characters.size() ? &s.characters[s.selected].name : nullptr;
    };
    // Only records the wanted state; the rest of this function still runs for the current screen.
    auto request = [&](AppState next) { world.resource_mut<engine::NextState<AppState>>().set(next); };
    for (MenuAction action : actions(world)) {
        switch (action) {
            case MenuAction::Back:
                request(AppState::Login);
                break;
            case MenuAction::EnterWorld:
                if (const std::string* name = selected_name()) {
                    // The name is needed twice: it is stored in the session and then moved into
                    // the message.
                    std::string chosen = *name;
                    session->character = chosen;
                    if (net) (void)net->send(proto::ClientMessage{proto::client::SelectCharacter{std::move(chosen)}});
                }
                break;
            case MenuAction::CreateNew:
                // With 4 of 5 slots used the creation screen opens; with 5 of 5 the player gets
                // the notice and stays here.
                if (session.get().characters.size() < session.get().max_characters)
                    request(AppState::CreateCharacter);
                else
                    session->notice = "No free character slots — a Small House adds 2.";
                break;
            case MenuAction::DeleteSelected:
                if (const std::string* name = selected_name()) {
                    if (net) (void)net->send(proto::ClientMessage{proto::client::DeleteCharacter{*name}});
                    // Sent once: a second press must not ask again for a row that is on its way out.
                    session->selected = Session::NO_SELECTION;
                    // Makes the rows drop their highlight now. The deleted character's row itself
                    // stays until a list with a new revision arrives.
                    selection_changed = true;
                }
                break;
            case MenuAction::Accounts:
                // Tested again at the press, because the button was built from the value read when
                // the screen was set up.
                if (session.get().is_admin) request(AppState::Accounts);
                break;
            case MenuAction::ChangePassword:
                if (auto hud = world.get_resource_mut<hud::HudFlags>(); hud && !hud.get().pw_change)
                    hud->pw_change = true;
                break;
            // MenuAction also holds actions of other screens, such as CreateCharacter; they do
            // nothing here.
            default:
                break;
        }
    }

    // 4. The rows, when the list or the selection changed; a long list's
    //    rows also when its scroll position brings others into view.
    auto& built = world.resource_mut<CharacterListBuilt>();
    const bool new_list = built.revision != session.get().characters_rev;
    if (new_list) built.revision = session.get().characters_rev;
    auto lists = world.query<engine::Entity>(engine::With<CharacterListRoot>{});
    std::vector<engine::Entity> found;
    for (engine::Entity e : lists) found.push_back(e);
    // Expects exactly one list root. With none there is nothing to fill, and with several there is
    // no telling which one to use.
    if (found.size() != 1) return;
    // No value means the list is not in a scrolling box, which picks the path below. It is read
    // before a rebuild, since the rebuild removes the box that holds the position.
    const std::optional<float> offset = widgets::virtual_list_offset(world, found.front());
    // A new list replaces all rows but keeps the scroll position. The return skips the refresh,
    // whose box has just been replaced.
    if (new_list) {
        rebuild_character_list(world.commands(), session.get(), found.front(), offset.value_or(0.0f));
        return;
    }
    // A short list has all its rows built, so only a change of the highlight calls for new ones.
    if (!offset) {
        if (selection_changed) rebuild_character_list(world.commands(), session.get(), found.front());
        return;
    }
    // Scrolling comes first, so the refresh below works from the new position. It is also told of
    // a changed selection, as the rows in view then need new colors even if the list did not move.
    widgets::scroll_virtual_lists(world);
    for (engine::Entity box : world.children_of(found.front()))
        widgets::refresh_virtual_list(
            world, box,
            [&](engine::ChildSpawner& body, const widgets::VirtualList& vl, std::size_t j) {
                return spawn_virtual_character_row(body, vl, session.get(), j);
            },
            selection_changed);
}

// ------------------------------------------------------------- previews ---

glm::quat preview_rotation(float yaw) { return world::yaw_rotation(yaw); }

// Neither entity is marked here. The caller must insert its own marker into both, or its cleanup
// will not find them.
PreviewStageParts spawn_preview_stage(engine::Commands& commands, const PreviewPlace& place) {
    engine::PointLight light;
    light.color = engine::Color::white();
    light.intensity = 400000.0f;
    light.range = 80.0f;
    light.radius = 0.0f;
    light.shadows_enabled = false;
    const engine::Entity light_entity =
        commands.spawn(light, engine::Transform::from_translation(place.light), engine::Visibility::Inherited).id();

    std::shared_ptr<engine::Image> image = info::render_target(place.size);
    engine::Camera camera;
    // The camera and the returned parts share the image, so the screen can show what the camera
    // draws.
    camera.target = image;
    // The same color as the frame's background, so the picture blends into the frame around the
    // model.
    camera.clear_color = engine::ClearColorConfig::custom(widgets::field_background());
    // With CHAR_STAGE the camera stands 3.4 units from the model along +Z (-596.6 against -600)
    // and 0.95 above the focus point (1.8 against 0.85), so it looks slightly down.
    engine::Transform at = engine::Transform::from_translation(place.camera);
    world::camera::look_at_guarded(at, place.focus);
    const engine::Entity camera_entity = commands.spawn(camera, engine::PerspectiveProjection{}, at).id();
    return {std::move(image), light_entity, camera_entity};
}

// Takes the turntable's current yaw, so a model that replaces another goes on from the same angle
// instead of jumping back to the start.
engine::EntityCommands spawn_preview_model(engine::Commands& commands, const world::WorldAssets& assets,
                                           std::string_view class_name, const proto::CharLook& look,
                                           const PreviewPlace& place, float yaw) {
    auto [scene, clips] = assets.hero_for(class_name, look.body);
    return commands.spawn(engine::SceneRoot{std::move(scene)}, engine::Visibility::Inherited,
                          engine::Transform{place.model, preview_rotation(yaw), glm::vec3(PREVIEW_MODEL_SCALE)},
                          world::look_from(look), std::move(clips), world::AnimCtl{}, world::Moving{0.0f, false, true},
                          world::GearAttach{});
}

void ensure_char_stage(World& world) {
    auto stage = world.get_resource_mut<CharPreviewStage>();
    // The image doubles as the sign that the stage is built, which makes this cheap to call each
    // frame.
    if (!stage || stage.get().image) return;
    PreviewStageParts parts = spawn_preview_stage(world.commands(), CHAR_STAGE);
    world.commands().entity(parts.light).insert(CharPreviewEntity{});
    world.commands().entity(parts.camera).insert(CharPreviewEntity{});
    stage->image = std::move(parts.image);
}

void update_char_preview(World& world) {
    auto stage = world.get_resource_mut<CharPreviewStage>();
    const Session* session = world.get_resource<Session>();
    if (!stage || session == nullptr) return;

    // 1. The frame shows the stage's image.
    show_preview_image<CharPreviewImage>(world, stage.get().image);

    // 2. The model follows the (selection, revision) pair.
    const std::pair<std::size_t, std::uint64_t> key{session->selected, session->characters_rev};
    // An empty built_for differs from any key, so a fresh stage always gets here. The revision is
    // part of the key because the same index may mean another character, look or equipment in a
    // new list.
    if (stage.get().built_for != key) {
        // Clears the stored entity before despawning it, so no stale handle remains, and skips a
        // model that is already gone.
        auto drop_model = [&] {
            if (auto old = std::exchange(stage->model, std::nullopt); old && world.alive(*old))
                world.commands().entity(*old).despawn();
        };
        const world::WorldAssets* assets = world.get_resource<world::WorldAssets>();
        // With nothing selected the key is still recorded, so the old model is dropped once and
        // not looked at again each frame.
        if (session->selected >= session->characters.size()) {
            stage->built_for = key;
            drop_model();
        } else if (assets != nullptr) {
            // Recorded only when the assets are there. Until then the key stays different and the
            // build is tried again on the next frame.
            stage->built_for = key;
            drop_model();
            const proto::CharacterSummary& row = session->characters[session->selected];
            auto model =
                spawn_preview_model(world.commands(), *assets, row.class_, row.look, CHAR_STAGE, stage.get().yaw);
            // The first marker lets the cleanup find the model; the second is the one
            // turn_preview_model insists on.
            model.insert(CharPreviewEntity{}, CharPreviewModel{}, world::PreviewEquipment{row.equipment});
            stage->model = model.id();
        }
    }

    // 3-4. The turntable.
    const auto* time = world.get_resource<engine::Time>();
    // At 0.5 radians per second a frame of 0.016 seconds adds 0.008, and a full turn takes about
    // 12.6 seconds. The angle advances even while no model stands there.
    stage->yaw += (time != nullptr ? time->delta_secs() : 0.0f) * PREVIEW_TURN_SPEED;
    turn_preview_model<CharPreviewModel>(world, stage.get().model, stage.get().yaw);
}

// Gathers the entities first, so the world is not changed while the query is being walked.
void cleanup_char_preview(World& world) {
    std::vector<engine::Entity> stage;
    for (engine::Entity e : world.query<engine::Entity>(engine::With<CharPreviewEntity>{})) stage.push_back(e);
    for (engine::Entity e : stage)
        if (world.alive(e)) world.despawn(e);
    // Drops the image and the key and sets the yaw back to 0, which lets ensure_char_stage build
    // again.
    if (auto res = world.get_resource_mut<CharPreviewStage>()) *res = CharPreviewStage{};
}

}  // namespace screens
