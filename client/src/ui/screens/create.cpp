/*
 * Builds and runs the character creation form with its turning preview. setup_create_character
 * spawns the controls with their markers; update_create_character reads them each frame, writes
 * the choices into the session's create_class and create_look, and colors the controls from those
 * same values. update_create_preview compares the two with what its model was built from and
 * replaces the model when they differ. Create only sends a request, while Back asks for the list's
 * state. ensure_create_stage must have set the image before the preview can be shown, and
 * cleanup_create_preview empties the stage for the next visit.
 */
#include "ui/screens/create.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "engine/app/app.hpp"
#include "engine/app/state.hpp"
#include "engine/platform/time.hpp"
#include "engine/ui/ui.hpp"
#include "net.hpp"
#include "proto.hpp"
#include "state.hpp"
#include "ui/screens/characters.hpp"
#include "ui/screens/mod.hpp"
#include "ui/widgets.hpp"
#include "world/assets.hpp"

namespace screens {

using engine::World;
namespace ui = engine::ui;

namespace {

// Applied where the text field is spawned; the send step relies on that and itself tests only for
// an empty name.
constexpr std::size_t NAME_MAX_LEN = 24;

// Replaces the alpha instead of scaling it. The color is taken by value, so the caller's own stays
// as it was.
engine::Color faded(engine::Color c, float alpha) {
    c.linear.a = alpha;
    return c;
}

// The building a class needs on the server, or none for a class that is always open.
const char* building_for(std::string_view class_name) {
    if (class_name == "Rogue") return "Tavern";
    if (class_name == "Priest") return "Chapel";
    return nullptr;
}

// The list holds class names, not buildings. "Warrior" needs no building and is open even with an
// empty list; "Rogue" is open only when the list contains "Rogue".
bool unlocked(std::string_view class_name, const std::vector<std::string>& open) {
    return building_for(class_name) == nullptr || std::find(open.begin(), open.end(), class_name) != open.end();
}

// The row number ties the form together: 0 body, 1 hair, 2 brows, and anything else beard. It must
// agree with field_of and with the look_row calls in setup_create_character.
std::span<const LookOption> options_of(std::uint8_t row) {
    switch (row) {
        case 0:
            return BODY_OPTIONS;
        case 1:
            return HAIR_OPTIONS;
        case 2:
            return BROWS_OPTIONS;
        default:
            return BEARD_OPTIONS;
    }
}

// A template so that it serves both a const copy and the session's own look, returning a reference
// that is const or writable to match. The four fields must share one type, since a single return
// type is deduced from all the branches.
template <class Look>
auto& field_of(Look& look, std::uint8_t row) {
    switch (row) {
        case 0:
            return look.body;
        case 1:
            return look.hair;
        case 2:
            return look.brows;
        default:
            return look.beard;
    }
}

// Returns the row so that the caller can add its controls, which then follow the label.
engine::EntityCommands spawn_labelled_row(engine::ChildSpawner& parent, std::string_view label) {
    ui::Node row;
    row.flex_direction = ui::FlexDirection::Row;
    row.align_items = ui::AlignItems::Center;
    row.column_gap = ui::Val::Px(6);
    auto entity = parent.spawn(std::move(row));
    entity.with_children([&](engine::ChildSpawner& c) {
        ui::Node text;
        // A fixed width makes the controls of all rows start at the same place, however long the
        // label is.
        text.width = ui::Val::Px(56);
        c.spawn(std::move(text), ui::Text{fmt::format("{}:", label)}, ui::TextFont{15},
                ui::TextColor{widgets::text_color(0.7f)});
    });
    return entity;
}

}  // namespace

// A button keeps just its index and row, and update_create_character looks the option up again
// through options_of. The options passed here must therefore be the ones options_of gives for that
// row, or a press would pick something other than the label shows.
void look_row(engine::ChildSpawner& parent, std::string_view label, std::uint8_t row,
              std::span<const LookOption> options) {
    spawn_labelled_row(parent, label).with_children([&](engine::ChildSpawner& c) {
        for (std::size_t i = 0; i < options.size(); ++i) {
            ui::Node node;
            node.padding = ui::UiRect::px(10, 10, 5, 5);
            node.justify_content = ui::JustifyContent::Center;
            node.align_items = ui::AlignItems::Center;
            c.spawn(std::move(node), ui::BorderRadius{4}, ui::BackgroundColor{widgets::button_color()},
                    ui::Interaction::None, LookButton{i, row})
                .with_children([&](engine::ChildSpawner& b) {
                    b.spawn(ui::Node{}, ui::Text{std::string(options[i].label)}, ui::TextFont{14},
                            ui::TextColor{widgets::text_color()});
                });
        }
    });
}

// Unlike a look button, a swatch carries its value, the color itself, so no table is needed when
// it is pressed.
void tint_row(engine::ChildSpawner& parent, std::string_view label, std::uint8_t row,
              std::span<const std::array<float, 3>> swatches) {
    spawn_labelled_row(parent, label).with_children([&](engine::ChildSpawner& c) {
        for (const auto& color : swatches) {
            ui::Node node;
            node.width = ui::Val::Px(26);
            node.height = ui::Val::Px(26);
            // The border shows the choice, because the fill has to stay the color on offer.
            node.border = ui::UiRect::all(ui::Val::Px(2));
            c.spawn(std::move(node), ui::BorderRadius{4},
                    ui::BackgroundColor{engine::Color::srgb(color[0], color[1], color[2])},
                    ui::BorderColor{widgets::frame_color()}, ui::Interaction::None, TintButton{color, row});
        }
    });
}

// Neither reads nor resets the session. The slot line, the hint, the highlights and the picture
// are all filled in by the update functions.
void setup_create_character(World& world) {
    widgets::spawn_screen_root(world.commands()).with_children([](engine::ChildSpawner& c) {
        widgets::spawn_title(c, "Create Character", 48.0f);
        c.spawn(ui::Node{}, ui::Text{}, ui::TextFont{15}, ui::TextColor{widgets::text_color(0.75f)},
                CharacterSlotText{});

        ui::Node body;
        body.flex_direction = ui::FlexDirection::Row;
        body.align_items = ui::AlignItems::Start;
        body.column_gap = ui::Val::Px(20);
        c.spawn(std::move(body)).with_children([](engine::ChildSpawner& b) {
            ui::Node form;
            form.flex_direction = ui::FlexDirection::Column;
            form.align_items = ui::AlignItems::Start;
            form.row_gap = ui::Val::Px(8);
            b.spawn(std::move(form)).with_children([](engine::ChildSpawner& f) {
                widgets::spawn_text_field(f, "character name", NAME_MAX_LEN, widgets::MODE_FREE)
                    .insert(CharNameField{});
                f.spawn(ui::Node{}, ui::Text{"Class:"}, ui::TextFont{18}, ui::TextColor{widgets::text_color(0.7f)});
                ui::Node classes;
                classes.flex_direction = ui::FlexDirection::Row;
                classes.column_gap = ui::Val::Px(8);
                f.spawn(std::move(classes)).with_children([](engine::ChildSpawner& r) {
                    for (std::string_view name : CLASS_NAMES) {
                        ui::Node node;
                        node.width = ui::Val::Px(130);
                        node.height = ui::Val::Px(40);
                        node.justify_content = ui::JustifyContent::Center;
                        node.align_items = ui::AlignItems::Center;
                        r.spawn(std::move(node), ui::BorderRadius{6}, ui::BackgroundColor{widgets::button_color()},
                                ui::Interaction::None, ClassButton{name})
                            .with_children([&](engine::ChildSpawner& t) {
                                t.spawn(ui::Node{}, ui::Text{std::string(name)}, ui::TextFont{18},
                                        ui::TextColor{widgets::text_color()});
                            });
                    }
                });
                // Empty until step 7 of the update finds it by its marker.
                f.spawn(ui::Node{}, ui::Text{}, ui::TextFont{14}, ui::TextColor{widgets::text_color(0.55f)},
                        ClassHintText{});
                // These numbers are the rows that options_of and field_of switch on; a new row
                // needs a case in both.
                look_row(f, "Body", 0, BODY_OPTIONS);
                look_row(f, "Hair", 1, HAIR_OPTIONS);
                look_row(f, "Brows", 2, BROWS_OPTIONS);
                look_row(f, "Beard", 3, BEARD_OPTIONS);
                // Tint rows are numbered on their own: 0 is the skin here, not the body, and 1 is
                // the hair color.
                tint_row(f, "Skin", 0, SKIN_SWATCHES);
                tint_row(f, "Hair col", 1, HAIR_SWATCHES);
            });

            ui::Node panel;
            panel.width = ui::Val::Px(268);
            panel.height = ui::Val::Px(268);
            panel.padding = ui::UiRect::all(ui::Val::Px(4));
            panel.border = ui::UiRect::all(ui::Val::Px(1));
            b.spawn(std::move(panel), ui::BackgroundColor{widgets::field_background()},
                    ui::BorderColor{widgets::frame_color()})
                .with_children([](engine::ChildSpawner& p) {
                    ui::Node image;
                    image.width = ui::Val::Percent(100);
                    image.height = ui::Val::Percent(100);
                    p.spawn(std::move(image), ui::ImageNode{}, CreatePreviewImage{});
                });
        });

        ui::Node buttons;
        buttons.flex_direction = ui::FlexDirection::Row;
        buttons.margin = ui::UiRect::px(0, 0, 10, 0);
        buttons.column_gap = ui::Val::Px(10);
        c.spawn(std::move(buttons)).with_children([](engine::ChildSpawner& r) {
            // CreateCharacter sends the finished form; it is not CreateNew, which opens this
            // screen from the list.
            widgets::spawn_menu_button(r, "Create").insert(MenuButton{}, MenuAction::CreateCharacter);
            widgets::spawn_menu_button(r, "Back").insert(MenuButton{}, MenuAction::Back);
        });
        spawn_notice(c);
    });
}

// The session is read through get() and written only where a value really differs, so a frame
// without input leaves it untouched.
void update_create_character(World& world) {
    auto session = world.get_resource_mut<Session>();
    if (!session) return;

    // 1. The slot line.
    update_slot_lines(world);

    // 2. First-visit defaults.
    if (session.get().create_class.empty()) session->create_class = "Warrior";
    // Fills in only what is empty, so an earlier choice survives. It has to come before the
    // buttons are colored, or no body would be highlighted on the first frame.
    if (session.get().create_look.body.empty()) session->create_look.body = "m";

    // 3-4. Class buttons, against the choice as it stood at the start of the frame.
    const std::vector<std::string> open = session.get().unlocked_classes;
    // A copy, because a press in the loop changes the session. All buttons are compared with the
    // same class, so two are never highlighted at once; the new choice lights up on the next
    // frame.
    const std::string chosen_class = session.get().create_class;
    for (auto [state, button, bg] :
         world.query<const ui::Interaction&, const ClassButton&, engine::Mut<ui::BackgroundColor>>()) {
        const bool pressed = state == ui::Interaction::Pressed;
        engine::Color want;
        if (unlocked(button.class_name, open)) {
            want = button.class_name == chosen_class ? widgets::button_pressed() : widgets::button_color();
            // There is no filter on changed interactions here, so a button held down gets here
            // each frame; the comparison keeps it from writing again.
            if (pressed && session.get().create_class != button.class_name)
                session->create_class = std::string(button.class_name);
        } else {
            want = faded(widgets::button_color(), 0.35f);
            if (pressed) {
                // building_for cannot give null at this point, since unlocked is false only for a
                // class that has a building. For a Rogue the text is "Rogue is locked — this
                // server needs a Tavern."
                std::string notice = fmt::format("{} is locked — this server needs a {}.", button.class_name,
                                                 building_for(button.class_name));
                if (session.get().notice != notice) session->notice = std::move(notice);
            }
        }
        bg.set_if_neq(ui::BackgroundColor{want});
    }

    // 5. Look buttons, against a copy of the look.
    const proto::CharLook look = session.get().create_look;
    for (auto [state, button, bg] :
         world.query<const ui::Interaction&, const LookButton&, engine::Mut<ui::BackgroundColor>>()) {
        const auto options = options_of(button.row);
        // Guards the lookup below against an index beyond the row's options.
        if (button.option >= options.size()) continue;
        // Body "f" has no beard: the whole row is faded, and leaving here, before the press is
        // looked at, makes its buttons do nothing.
        if (button.row == 3 && look.body == "f") {
            bg.set_if_neq(ui::BackgroundColor{faded(widgets::button_color(), 0.3f)});
            continue;
        }
        const std::string_view value = options[button.option].value;
        const auto& current = field_of(look, button.row);
        // Colored from the copy made before the loop, so the buttons of a row agree with each
        // other whatever order they are visited in.
        bg.set_if_neq(ui::BackgroundColor{current == value ? widgets::button_pressed() : widgets::button_color()});
        if (state != ui::Interaction::Pressed) continue;
        // Tested against the live look and not the copy, as another button may already have
        // changed it in this loop.
        if (field_of(session.get().create_look, button.row) != value)
            field_of(session->create_look, button.row) = std::string(value);
        // Changing to "f" also removes a beard picked earlier; otherwise it would still be sent
        // although its buttons are disabled. Going back to "m" does not bring it back.
        if (button.row == 0 && value == "f" && !session.get().create_look.beard.empty())
            session->create_look.beard.clear();
    }

    // 6. Swatches.
    for (auto [state, swatch, border] :
         world.query<const ui::Interaction&, const TintButton&, engine::Mut<ui::BorderColor>>()) {
        const auto& current = swatch.row == 0 ? session.get().create_look.skin : session.get().create_look.hair_color;
        // Set before the press is handled, so a newly picked swatch gets its highlight on the next
        // frame.
        border.set_if_neq(
            ui::BorderColor{current == swatch.color ? widgets::button_pressed() : widgets::frame_color()});
        if (state != ui::Interaction::Pressed || current == swatch.color) continue;
        if (swatch.row == 0)
            session->create_look.skin = swatch.color;
        else
            session->create_look.hair_color = swatch.color;
    }

    // 7. The class hint.
    std::string hint;
    // Uses the class as it stands after the presses above. A locked class cannot be picked by a
    // press, so this covers a chosen class that is missing from the current list: a Priest gives
    // "Locked — needs a Chapel on this server". Otherwise the hint stays empty and clears the old
    // text.
    if (const char* building = building_for(session.get().create_class);
        building != nullptr && !unlocked(session.get().create_class, session.get().unlocked_classes))
        hint = fmt::format("Locked — needs a {} on this server", building);
    for (auto text : world.query<engine::Mut<ui::Text>>(engine::With<ClassHintText>{}))
        if (text.get().text != hint) text->text = hint;

    // 8. The name as typed.
    std::string name;
    // If the field is not there the name stays empty, and Create then does nothing.
    if (auto field = world.query<const TextField&>(engine::With<CharNameField>{}).first())
        name = std::get<0>(*field).text;

    // 9. The buttons, in press order.
    auto net = world.get_resource_mut<net::NetClient>();
    for (MenuAction action : actions(world)) {
        switch (action) {
            case MenuAction::Back:
                world.resource_mut<engine::NextState<AppState>>().set(AppState::Characters);
                break;
            case MenuAction::CreateCharacter:
                // An empty name is ignored without a notice.
                if (name.empty()) break;
                // Asked again at the press, since the class may have been chosen before the list
                // of open classes changed.
                if (!unlocked(session.get().create_class, session.get().unlocked_classes)) {
                    if (session.get().notice != "Pick an unlocked class.") session->notice = "Pick an unlocked class.";
                    break;
                }
                // No change of state is asked for, so the form stays up after the request with the
                // class and look still in the session.
                if (net)
                    (void)net->send(proto::ClientMessage{
                        proto::client::CreateCharacter{name, session.get().create_class, session.get().create_look}});
                break;
            default:
                break;
        }
    }
}

// ------------------------------------------------------------- preview ---

void ensure_create_stage(World& world) {
    // A stage of its own, apart from the list's, with its own resource and marker, so cleaning up
    // one screen does not touch the other's entities.
    auto stage = world.get_resource_mut<CreateStage>();
    if (!stage || stage.get().image) return;
    PreviewStageParts parts = spawn_preview_stage(world.commands(), CREATE_STAGE);
    world.commands().entity(parts.light).insert(CreatePreviewEntity{});
    world.commands().entity(parts.camera).insert(CreatePreviewEntity{});
    stage->image = std::move(parts.image);
}

void update_create_preview(World& world) {
    auto stage = world.get_resource_mut<CreateStage>();
    const Session* session = world.get_resource<Session>();
    if (!stage || session == nullptr) return;

    // Does nothing until the stage has an image, and skips a node that already shows it.
    show_preview_image<CreatePreviewImage>(world, stage.get().image);

    // A new model for every real change of the class or look; none for an equal one.
    const auto& built = stage.get().built_for;
    // An empty built_for counts as different, so the first frame builds a model. Going from
    // Warrior to Rogue builds another; pressing the hair already worn does not. It is worked out
    // here because built refers to the value replaced below.
    const bool same = built && built->first == session->create_look && built->second == session->create_class;
    const world::WorldAssets* assets = world.get_resource<world::WorldAssets>();
    // While the assets are missing built_for stays as it is, so the build is tried again on each
    // frame.
    if (!same && assets != nullptr) {
        stage->built_for.emplace(session->create_look, session->create_class);
        // The old model goes as the new one comes, so two never stand in the same place. The
        // stored entity is emptied first, and one that no longer exists is left alone.
        if (auto old = std::exchange(stage->model, std::nullopt); old && world.alive(*old))
            world.commands().entity(*old).despawn();
        auto model = spawn_preview_model(world.commands(), *assets, session->create_class, session->create_look,
                                         CREATE_STAGE, stage.get().yaw);
        // No equipment is added, unlike on the character list, as a character still being made has
        // none to show.
        model.insert(CreatePreviewEntity{}, CreatePreviewModel{});
        stage->model = model.id();
    }

    const auto* time = world.get_resource<engine::Time>();
    // Without a Time resource the step is 0 and the model just stands still. The angle is kept in
    // the stage, so it carries over from one model to the next.
    stage->yaw += (time != nullptr ? time->delta_secs() : 0.0f) * PREVIEW_TURN_SPEED;
    turn_preview_model<CreatePreviewModel>(world, stage.get().model, stage.get().yaw);
}

// The marker is on the light, the camera and the model, so this one query finds the whole stage.
// The entities are gathered before any is despawned, to keep the query's walk undisturbed.
void cleanup_create_preview(World& world) {
    std::vector<engine::Entity> stage;
    for (engine::Entity e : world.query<engine::Entity>(engine::With<CreatePreviewEntity>{})) stage.push_back(e);
    for (engine::Entity e : stage)
        if (world.alive(e)) world.despawn(e);
    // With the image gone, ensure_create_stage builds again on the next visit, and the empty
    // built_for brings a new model with it.
    if (auto res = world.get_resource_mut<CreateStage>()) *res = CreateStage{};
}

}  // namespace screens
