/*
 * Wires the HUD into the app and holds the systems that stand above its single windows. In a
 * frame, hover state is settled before picking and keyboard capture before the hot keys;
 * hud_input_system then edits one copy of HudFlags through the round buttons, the world click and
 * the keys, in that order, and writes it back once. ensure_windows follows and sees the result in
 * the same frame. Button tinting runs apart from this, from a resting colour kept in each button's
 * BtnFx. The end of the code reduces the shared chest's contents to one 64-bit number.
 */
#include "ui/hud/mod.hpp"

#include <array>
#include <cmath>
#include <variant>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/input.hpp"
#include "engine/ui/ui.hpp"
#include "net.hpp"
#include "state.hpp"
#include "ui/hud/actionbar.hpp"
#include "ui/hud/admin.hpp"
#include "ui/hud/chat.hpp"
#include "ui/hud/cooldown.hpp"
#include "ui/hud/doll.hpp"
#include "ui/hud/house.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/hud/pause.hpp"
#include "ui/hud/plates.hpp"
#include "ui/hud/setup.hpp"
#include "ui/hud/skills.hpp"
#include "ui/hud/slots.hpp"
#include "ui/hud/tuning.hpp"
#include "ui/hud/windows.hpp"
#include "ui/widgets.hpp"
#include "world/camera.hpp"
#include "world/input.hpp"
#include "world/mod.hpp"

namespace hud {

using engine::Color;
using engine::Entity;
using engine::KeyCode;
using engine::World;
using engine::ui::BackgroundColor;
using engine::ui::Display;
using engine::ui::Interaction;

// CharView, PickResult, KeyboardCaptured, Session and NetClient are used by the root systems but
// not created here, so those systems test for each of them before use and do nothing, or take a
// default, when one is absent.
void HudPlugin::build(engine::App& app) const {
    // Each only if no other unit made it first.
    app.init_resource<HeldItem>();
    app.init_resource<VendorUi>();
    app.init_resource<UiHovered>();
    app.init_resource<ChatLog>();
    app.init_resource<ChatExtras>();
    app.init_resource<ChatPinned>();
    app.init_resource<FpsMode>();
    app.init_resource<Dragging>();
    app.init_resource<WindowPositions>();
    app.init_resource<VendorShop>();
    app.init_resource<CorpseLootState>();
    app.init_resource<HouseChestState>();
    app.init_resource<WorldLabels>();
    app.init_resource<HudFlags>();
    app.init_resource<SelectedHouse>();
    app.init_resource<admin::AdminState>();
    app.init_resource<doll::PaperdollStage>();
    app.init_resource<actionbar::ActionbarSlots>();
    app.init_resource<skills::HeldSkill>();
    app.init_resource<cooldown::HudClock>();
    app.init_resource<tuning::TuneState>();
    app.init_resource<admin::SpeedTune>();

    app.add_systems(engine::OnEnter(AppState::Game), engine::system("setup_hud", setup::setup_hud));
    app.add_systems(engine::OnExit(AppState::Game), engine::system("teardown_hud", setup::teardown_hud));

    using engine::group;
    using engine::system;
    // Every Update group below carries this condition, so none of the HUD's per-frame systems runs
    // outside the Game state.
    const auto in_game = [] { return engine::in_state(AppState::Game); };
    // The frame's input flows hover -> picking -> HUD -> house placement;
    // the world's two links are declared here, beside the HUD's systems.
    app.add_systems(
        engine::Update,
        group(system("apply_icon_paths", setup::apply_icon_paths),
              system("ui_hover_system", ui_hover_system).before("pick_system"),
              system("game_field_capture", game_field_capture).after("text_field_system"),
              // After the keyboard capture, so a key in the frame in which a
              // click focuses a text field types and fires no hot key.
              system("hud_input_system", hud_input_system)
                  .after("pick_system")
                  .after("game_field_capture")
                  .before("placement_system"),
              system("gather_bar_system", setup::gather_bar_system), system("cast_bar_system", setup::cast_bar_system),
              system("actionbar_rebuild_system", actionbar::ActionbarRebuild{}),
              system("actionbar_mouse_system", actionbar::actionbar_mouse_system),
              system("cooldown_overlay_system", cooldown::cooldown_overlay_system),
              system("skill_grab_system", skills::skill_grab_system),
              system("skill_drop_system", skills::skill_drop_system),
              // What the keys open this frame shows this frame.
              system("ensure_windows", windows::EnsureWindows{}).after("hud_input_system"),
              // A press and a release in one frame make a plain click.
              system("slot_click_system", slots::slot_click_system),
              system("mouse_click_system", slots::mouse_click_system),
              system("held_drop_system", slots::held_drop_system).after("slot_click_system"),
              system("vendor_tab_system", slots::vendor_tab_system), system("tooltip_system", slots::tooltip_system),
              system("held_item_follow", slots::held_item_follow), system("held_item_visual", slots::HeldItemIcon{}),
              system("window_drag_system", windows::window_drag_system),
              system("window_close_system", windows::window_close_system),
              system("ensure_pause_menu", pause::ensure_pause_menu),
              system("pause_menu_system", pause::pause_menu_system))
            .run_if(in_game()));
    // Chat, plates, labels and the frame-rate overlay. The chat reads keys
    // after the HUD, so the Escape that closes the chat closes nothing else,
    // and after the text fields, so it sends and shows this frame's typing.
    app.add_systems(
        engine::Update,
        group(system("chat_input_system", chat::ChatInput{}).after("hud_input_system").after("text_field_system"),
              system("update_chat_log", chat::update_chat_log), system("chat_scroll_system", chat::ChatScroll{}),
              system("chat_scrollbar_system", chat::chat_scrollbar_system),
              system("update_player_plate", plates::update_player_plate),
              system("update_target_plate", plates::update_target_plate),
              system("update_world_labels", plates::update_world_labels), system("fps_overlay", plates::FpsOverlay{}))
            .run_if(in_game()));
    app.add_systems(engine::Update, group(system("admin_visibility_system", admin_visibility_system),
                                          system("ensure_pw_change", pause::ensure_pw_change),
                                          // Its Escape drops the focus: after the HUD's keys have seen them captured.
                                          system("pw_change_system", pause::pw_change_system).after("hud_input_system"),
                                          system("ensure_house_panel", house::ensure_house_panel),
                                          system("house_panel_system", house::house_panel_system),
                                          system("ensure_demolish_confirm", house::ensure_demolish_confirm),
                                          system("demolish_confirm_system", house::demolish_confirm_system))
                                        .run_if(in_game()));
    app.add_systems(engine::Update, group(system("charview_tpose_visibility", charview_tpose_visibility),
                                          system("charview_tpose_click", charview_tpose_click))
                                        .run_if(in_game()));
    app.add_systems(engine::Update, group(system("paperdoll_stage_system", doll::paperdoll_stage_system),
                                          system("paperdoll_equip_system", doll::paperdoll_equip_system),
                                          system("paperdoll_image_system", doll::paperdoll_image_system),
                                          system("paperdoll_drag_system", doll::PaperdollDrag{}))
                                        .run_if(in_game()));
    // No order is declared against the systems that recolour buttons. It copes by comparing the
    // colour it finds with the three it could have written itself.
    app.add_systems(engine::Update, system("hud_fx_system", hud_fx_system).run_if(in_game()));
    app.add_systems(engine::Update, group(system("tuning_window_system", tuning::tuning_window_system),
                                          system("tuning_button_system", tuning::tuning_button_system),
                                          system("armor_button_system", tuning::armor_button_system),
                                          system("worn_labels_system", tuning::worn_labels_system),
                                          system("held_labels_system", tuning::held_labels_system),
                                          system("armor_labels_system", tuning::armor_labels_system))
                                        .run_if(in_game()));
    app.add_systems(engine::Update, group(system("admin::admin_window_system", admin::admin_window_system),
                                          system("admin::admin_button_system", admin::admin_button_system),
                                          system("grip_labels_system", admin::grip_labels_system),
                                          system("speed_labels_system", admin::speed_labels_system))
                                        .run_if(in_game()));
}

// ------------------------------------------------------------- HUD pixels ---

glm::vec2 to_hud_px(const World& world, glm::vec2 logical) { return logical / engine::ui::ui_scale(world); }

namespace {

// Sending goes past change detection, so a message by itself does not mark NetClient as changed.
void send(World& world, const proto::ClientMessage& msg) {
    // A message that cannot be sent is dropped; the state set beside it stays.
    if (auto net = world.get_resource_mut<net::NetClient>()) (void)net.bypass_change_detection().send(msg);
}

// Planar distance in tiles; NaN when either point is not a number, and then
// within no bound.
double distance(glm::vec2 a, glm::vec2 b) {
    // Both differences are taken in double. From (1, 2) to (4, 6) they are -3 and -4, which gives
    // 5.
    return std::hypot(static_cast<double>(a.x) - b.x, static_cast<double>(a.y) - b.y);
}

// Pressed in this frame, after having been something else.
template <class Marker>
std::vector<const Marker*> newly_pressed(World& world) {
    // The result holds pointers to the components, not copies. Use them before anything spawns,
    // despawns or inserts, since that may move what they point to.
    std::vector<const Marker*> out;
    // A button held down over several frames is reported once, because its Interaction does not
    // change again until it is released or left.
    for (auto [m, i] : world.query<const Marker&, const Interaction&>(engine::Changed<Interaction>{}))
        if (i == Interaction::Pressed) out.push_back(&m);
    return out;
}

// Each press flips the flag of its window, so one button both opens and closes. Window kinds
// without a case here are ignored.
void circle_buttons(World& world, HudFlags& flags) {
    for (const setup::CircleButton* b : newly_pressed<setup::CircleButton>(world)) {
        switch (b->kind) {
            case WindowKind::Inventory:
                flags.inventory = !flags.inventory;
                break;
            case WindowKind::Player:
                flags.player = !flags.player;
                break;
            case WindowKind::Skills:
                flags.skills = !flags.skills;
                break;
            default:
                break;
        }
    }
}

// Turns a click on a world entity into a flag, a request or both. Each kind has its own reach in
// tiles, and a click from too far away is dropped silently; the player does not walk there.
void world_click(World& world, HudFlags& flags) {
    const auto* pick = world.get_resource<world::input::PickResult>();
    const auto* session = world.get_resource<Session>();
    if (pick == nullptr || !pick->picked || session == nullptr) return;
    const auto own = slots::local_pos(*session, world);
    if (!own) return;
    // The ground plane is x and z in the world but x and y in player positions, so the point's z
    // becomes the second coordinate and its height is dropped.
    const glm::vec2 point{pick->point.x, pick->point.z};
    const auto& picked = pick->picked->value;

    if (const auto* npc = std::get_if<world::EntityId::Npc>(&picked)) {
        // The test is written as "not within" so that a NaN distance is refused too; "greater than
        // 10" would let it pass. A vendor that is already open is not requested again.
        if (!(distance(own->pos, point) <= 10.0) || flags.vendor == npc->id) return;
        flags.vendor = npc->id;
        // The tab is compared first, so VendorUi is not marked as changed when it already shows
        // the buying side.
        if (auto ui = world.get_resource_mut<VendorUi>(); ui && ui.get().tab != VendorUi::BUY) ui->tab = VendorUi::BUY;
        send(world, proto::client::OpenVendor{npc->id});
    } else if (const auto* corpse = std::get_if<world::EntityId::Corpse>(&picked)) {
        // No flag is set here: the click just asks the server for the corpse.
        if (distance(own->pos, point) <= 6.0) send(world, proto::client::LootCorpse{corpse->id});
    } else if (const auto* house = std::get_if<world::EntityId::House>(&picked)) {
        // Reach is measured to the house's own tile, not to the point hit on its walls. A player
        // at (16, 14) is about 7.2 tiles from a house on (10, 10) and may open it.
        const glm::vec2 tile{static_cast<float>(house->tx), static_cast<float>(house->ty)};
        if (!(distance(own->pos, tile) <= 8.0)) return;
        // The chest of this very house is already open, so there is nothing to ask for.
        if (flags.house_chest == std::pair{house->tx, house->ty}) return;
        const auto* state = world.get_resource<WorldState>();
        if (state == nullptr) return;
        // The pick carries just the tile, so kind and owner are looked up in the latest snapshot.
        // If no house of this account stands on that tile, the click has no effect.
        for (const proto::HouseSnapshot& h : state->snapshot.houses) {
            if (h.tx != house->tx || h.ty != house->ty) continue;
            if (h.kind == proto::HouseKind::House && house::same_account(h.owner, session->account)) {
                send(world, proto::client::OpenHouseChest{h.tx, h.ty});
                return;
            }
        }
    } else if (std::holds_alternative<world::EntityId::Chest>(picked)) {
        // This chest is opened by the flag alone, without a message. A further click leaves it
        // open, as the flag is set and not flipped.
        if (distance(own->pos, point) <= 6.0) flags.trade_chest = true;
    }
}

// Closes the first open thing in Escape's order; false when nothing was open.
bool escape_close(HudFlags& f, world::camera::CharView& view) {
    // The assignment yields false, so its negation returns true: the view was open and is now
    // closed. CharView's tpose is left for charview_tpose_visibility to clear.
    if (view.active) return !(view.active = false);
    // Returns whether the flag was set, and clears it if so. The lambda below does the same for
    // optionals, where holding a value means open.
    auto close = [](bool& b) { return b ? !(b = false) : false; };
    auto drop = [](auto& o) { return o ? (o.reset(), true) : false; };
    // The chain stops at the first success, so one Escape closes one thing. With a vendor and the
    // inventory open, the first press drops the vendor and the second closes the inventory. The
    // order of the operands is therefore behaviour, with the two dialogs that count as modal in
    // hot_keys ahead of the windows. The pause menu is not in the list; hot_keys flips it when
    // this returns false.
    return close(f.demolish_confirm) || close(f.pw_change) || drop(f.vendor) || drop(f.corpse) || drop(f.house_chest) ||
           close(f.trade_chest) || close(f.inventory) || close(f.player) || close(f.skills) || close(f.admin) ||
           close(f.tune);
}

void hot_keys(World& world, HudFlags& flags) {
    const auto* captured = world.get_resource<world::input::KeyboardCaptured>();
    const auto* keys = world.get_resource<engine::ButtonInput<KeyCode>>();
    // Captured keys silence everything below, Escape included, which is why the chat and the
    // password dialog read their own Escape.
    if (keys == nullptr || (captured != nullptr && captured->value)) return;

    // Keys work on a copy that is written back once at the end. Without a CharView resource the
    // copy is a throwaway, and the other keys still work.
    auto view_res = world.get_resource_mut<world::camera::CharView>();
    world::camera::CharView view = view_res ? view_res.get() : world::camera::CharView{};
    // Beneath a modal overlay the window keys open nothing: what they opened
    // would stand under it, out of reach.
    const bool modal = flags.pause || flags.pw_change || flags.demolish_confirm;
    // The digits and Escape stand outside this block, so they act beneath an overlay as well;
    // Escape has to, since it is what closes the overlay from the keyboard.
    if (!modal) {
        if (keys->just_pressed(KeyCode::KeyQ)) {
            if (view.active)
                view.active = false;
            else
                view.enter();
        }
        if (keys->just_pressed(KeyCode::KeyI)) flags.inventory = !flags.inventory;
        if (keys->just_pressed(KeyCode::KeyE)) flags.player = !flags.player;
        if (keys->just_pressed(KeyCode::KeyK)) flags.skills = !flags.skills;
    }

    static constexpr std::array<KeyCode, 5> DIGITS = {KeyCode::Digit1, KeyCode::Digit2, KeyCode::Digit3,
                                                      KeyCode::Digit4, KeyCode::Digit5};
    if (const auto* bar = world.get_resource<actionbar::ActionbarSlots>()) {
        // Key 1 belongs to slot 0 and key 5 to slot 4. An empty slot makes its key do nothing.
        for (std::size_t i = 0; i < DIGITS.size(); ++i) {
            const std::uint8_t v = bar->slots[i];
            if (!keys->just_pressed(DIGITS[i]) || v == actionbar::ActionbarSlots::EMPTY) continue;
            if (auto net = world.get_resource_mut<net::NetClient>())
                actionbar::activate_skill(net.bypass_change_detection(), v);
        }
    }

    const auto* deed = world.get_resource<world::input::PlacingDeed>();
    // escape_close changes state as it answers, so it must stay last in the condition: while a
    // deed is being placed it may not run at all. This system runs before placement_system, so the
    // deed is seen as it stood before that system handles the same key press.
    if (keys->just_pressed(KeyCode::Escape) && !(deed != nullptr && deed->active) && !escape_close(flags, view)) {
        auto target = world.get_resource_mut<CurrentTarget>();
        // Reading through get() leaves the target unmarked. Escape flips the pause menu when
        // nothing is selected; otherwise it clears the selection and leaves the menu for the next
        // press.
        if (!target || target.get().kind == proto::TargetType::None) {
            flags.pause = !flags.pause;
        } else {
            // The selection is cleared here at once, without waiting for an answer, and the server
            // is told afterwards.
            target->kind = proto::TargetType::None;
            target->id.clear();
            send(world, proto::client::SetTarget{proto::TargetType::None, "", false});
        }
    }
    // Written back on a difference alone: charview_tpose_visibility relies on CharView's change
    // mark to decide whether to rewrite its text.
    if (view_res) view_res.set_if_neq(view);
}

void show(World& world, Entity e, bool shown) {
    const Display want = shown ? Display::Flex : Display::None;
    // Compared before writing, so calling this every frame does not mark an unchanged Node as
    // changed. An entity without a Node is skipped.
    if (auto node = world.get_mut<engine::ui::Node>(e); node && node.get().display != want) node->display = want;
}

template <class Marker>
void show_all(World& world, bool shown) {
    // The entities are gathered first so that no Node is borrowed for writing while the query is
    // still being walked.
    std::vector<Entity> nodes;
    for (Entity e : world.query<Entity>(engine::With<Marker>{})) nodes.push_back(e);
    for (Entity e : nodes) show(world, e, shown);
}

}  // namespace

// ---------------------------------------------------------- root systems ---

void hud_input_system(World& world) {
    auto flags_res = world.get_resource_mut<HudFlags>();
    if (!flags_res) return;
    HudFlags flags = flags_res.get();
    circle_buttons(world, flags);
    world_click(world, flags);
    hot_keys(world, flags);
    // The resource is fetched anew after the steps, which had the whole world in hand. Equal flags
    // are not stored, so a frame without input leaves HudFlags unmarked.
    world.get_resource_mut<HudFlags>().set_if_neq(std::move(flags));
}

void ui_hover_system(World& world) {
    bool hovered = false;
    // One node under the pointer is enough, so the walk stops at the first. Nodes without
    // BlocksClicks let a click through to the world even while hovered.
    for (Interaction i : world.query<const Interaction&>(engine::With<BlocksClicks>{})) {
        if (i != Interaction::None) {
            hovered = true;
            break;
        }
    }
    if (auto r = world.get_resource_mut<UiHovered>()) r->value = hovered;
}

void game_field_capture(World& world) {
    const auto* flags = world.get_resource<HudFlags>();
    const bool chat_open = flags != nullptr && flags->chat_open;
    bool captured = chat_open;
    // A focused chat bar counts while the chat is open and any other live text field counts by
    // itself. A focus on an entity that has been despawned or is no text field falls back to the
    // chat's state, so a closed dialog cannot keep the keyboard captured.
    if (const auto* focus = world.get_resource<TextFocus>(); focus != nullptr && focus->field) {
        const Entity f = *focus->field;
        if (world.alive(f) && world.has<TextField>(f)) captured = world.has<ChatBar>(f) ? chat_open : true;
    }
    if (auto r = world.get_resource_mut<world::input::KeyboardCaptured>()) r->value = captured;
}

void charview_tpose_click(World& world) {
    const std::size_t presses = newly_pressed<CharViewTpose>(world).size();
    // Two presses in one frame cancel out. An even count, zero included, returns before CharView
    // is touched and so leaves it unmarked.
    if (presses % 2 == 0) return;  // every press flips
    if (auto view = world.get_resource_mut<world::camera::CharView>()) view->tpose = !view.get().tpose;
}

void charview_tpose_visibility(World& world) {
    auto view = world.get_resource_mut<world::camera::CharView>();
    if (!view) return;
    // Leaving the character view also ends the pose, however the view was closed, so it does not
    // come back posed the next time.
    if (view.get().tpose && !view.get().active) view->tpose = false;
    const bool active = view.get().active;
    const bool tpose = view.get().tpose;
    show_all<CharViewTposeWrap>(world, active);
    // Visibility is set on every run, the caption just when CharView was marked as changed. The
    // write above counts as such a change and brings the caption back to its plain form.
    if (!world.resource_changed<world::camera::CharView>()) return;
    const std::string text = tpose ? "T-Pose: ON" : "T-Pose";
    for (auto t : world.query<engine::Mut<engine::ui::Text>>(engine::With<CharViewTposeText>{}))
        t.set_if_neq(engine::ui::Text{text});
}

void admin_visibility_system(World& world) {
    const auto* session = world.get_resource<Session>();
    // Without a session the button is hidden as well. Running every frame lets it follow a change
    // of session or rights without an event.
    show_all<admin::AdminOpenButton>(world, session != nullptr && session->is_admin);
}

void hud_fx_system(World& world) {
    auto hover_of = [](const Color& b) {
        const glm::vec4 c = b.to_srgba();
        // Moves each channel 22 percent of its way to white: 0.5 becomes 0.61, and 1 stays 1, so
        // the result cannot exceed the range. Alpha is kept.
        return Color::srgb(c.r + (1 - c.r) * 0.22f, c.g + (1 - c.g) * 0.22f, c.b + (1 - c.b) * 0.22f, c.a);
    };
    auto press_of = [](const Color& b) {
        const glm::vec4 c = b.to_srgba();
        // Scales each channel to 70 percent, so 0.5 becomes 0.35. Alpha is kept here too.
        return Color::srgb(c.r * 0.7f, c.g * 0.7f, c.b * 0.7f, c.a);
    };
    engine::Commands& commands = world.commands();
    std::vector<std::pair<Entity, Color>> rebased;
    // Only a node whose state or colour moved, or that is new, can need work.
    for (auto [e, interaction, bg, fx] :
         world.query<Entity, const Interaction&, engine::Mut<BackgroundColor>, const BtnFx*>(
             engine::Without<NoFx>{},
             engine::Or<engine::Changed<Interaction>, engine::Changed<BackgroundColor>, engine::Added<BtnFx>>{})) {
        const Color current = bg.get().color;
        // A node met for the first time takes its present colour as its resting colour. The insert
        // is queued as a command, and the Added filter brings the node back on a later run, which
        // then tints it if it is hovered.
        if (fx == nullptr) {
            commands.entity(e).insert(BtnFx{current});
            continue;
        }
        Color base = fx->base;
        // Exact comparison works because the same functions applied to the same base give the same
        // floats. Changing either formula changes both sides together.
        const bool ours = current == base || current == hover_of(base) || current == press_of(base);
        if (interaction == Interaction::None) {
            if (ours && current != base) bg->color = base;
            // Recoloured by someone else: that is the new resting colour.
            if (!ours) rebased.emplace_back(e, current);
            continue;
        }
        // Recoloured while hovered or pressed: the new colour becomes the base and is tinted at
        // once. A channel set to 0.3 under the pointer shows as 0.454 and returns to 0.3 when the
        // pointer leaves.
        if (!ours) {
            base = current;
            rebased.emplace_back(e, base);
        }
        // An equal colour is not stored. Otherwise each write would match the Changed filter again
        // and keep the node in the query every frame.
        bg.set_if_neq(BackgroundColor{interaction == Interaction::Hovered ? hover_of(base) : press_of(base)});
    }
    // New bases are stored after the loop, because the query reads BtnFx while it runs.
    for (const auto& [e, base] : rebased) world.set_if_neq(e, BtnFx{base});
}

// ------------------------------------------------------------ chest hash ---

namespace {

// b must lie from 1 to 63: a shift by 64, which b = 0 would cause, is undefined. The callers pass
// constants within that range.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// One SipHash round, mixing the four words in place. Additions wrap at 64 bits by design, and the
// order of the steps and the rotation counts are part of the algorithm.
void sip_round(std::uint64_t (&v)[4]) {
    v[0] += v[1];
    v[1] = rotl(v[1], 13);
    v[1] ^= v[0];
    v[0] = rotl(v[0], 32);
    v[2] += v[3];
    v[3] = rotl(v[3], 16);
    v[3] ^= v[2];
    v[0] += v[3];
    v[3] = rotl(v[3], 21);
    v[3] ^= v[0];
    v[2] += v[1];
    v[1] = rotl(v[1], 17);
    v[1] ^= v[2];
    v[2] = rotl(v[2], 32);
}

// Writes the lowest N bytes of value, least significant first, whatever the machine's byte order.
// With N = 4, 258 goes in as 2, 1, 0, 0.
template <std::size_t N>
void write_le(SipHasher& h, std::uint64_t value) {
    for (std::size_t i = 0; i < N; ++i) h.write_u8(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

// The constants are SipHash's fixed starting words. k0 is mixed into the first and third, k1 into
// the second and fourth.
SipHasher::SipHasher(std::uint64_t k0, std::uint64_t k1, int c_rounds, int d_rounds)
    : v_{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
         k1 ^ 0x7465646279746573ULL},
      c_(c_rounds),
      d_(d_rounds) {}

// The message word enters the fourth state word before the rounds and the first after them; both
// halves are needed for the standard result.
void SipHasher::compress(std::uint64_t m) {
    v_[3] ^= m;
    for (int i = 0; i < c_; ++i) sip_round(v_);
    v_[0] ^= m;
}

void SipHasher::write_u8(std::uint8_t b) {
    // The byte goes to its place in the current 8-byte block: the third byte of a block is shifted
    // by 16. Or-ing it in relies on those bits still being zero.
    tail_ |= std::uint64_t{b} << (8 * (length_ % 8));
    ++length_;
    // A full block is mixed in at once and the tail emptied, so between calls the tail holds at
    // most seven bytes and its top byte is free.
    if (length_ % 8 == 0) {
        compress(tail_);
        tail_ = 0;
    }
}

// How a stream is cut into calls makes no difference to the hash, since every byte passes through
// write_u8.
void SipHasher::write(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) write_u8(b);
}

std::uint64_t SipHasher::finish() const {
    // Finishing works on a copy, so this hasher keeps its state and can be fed further.
    SipHasher h = *this;
    // The last block holds the pending bytes, with the total length modulo 256 in its top byte.
    // After 258 bytes two are pending and the top byte is 2. It is mixed in even when nothing is
    // pending.
    h.compress(h.tail_ | (h.length_ << 56));
    h.v_[2] ^= 0xff;
    for (int i = 0; i < h.d_; ++i) sip_round(h.v_);
    return h.v_[0] ^ h.v_[1] ^ h.v_[2] ^ h.v_[3];
}

std::uint64_t chest_signature(const std::optional<proto::ChestSnapshot>& chest) {
    SipHasher h(0, 0, 1, 3);
    if (!chest) return h.finish();
    // Slots are fed in order and empty ones are counted too, so moving a stack to another slot
    // changes the input of the hash.
    for (const std::optional<proto::ItemStack>& slot : chest->items.slots) {
        if (!slot) {
            h.write_u8(0);
            continue;
        }
        // The name's bytes are read in place. A slot with 3 of "ab" feeds 0x61, 0x62, 0xFF, 3, 0,
        // 0, 0.
        h.write({reinterpret_cast<const std::uint8_t*>(slot->name.data()), slot->name.size()});
        // Ends the name, which has no length before it. The byte does not occur in valid UTF-8, so
        // such a name cannot run into the amount behind it.
        h.write_u8(0xFF);
        write_le<4>(h, static_cast<std::uint32_t>(slot->amount));
    }
    // The coins are fed even when they are zero, so a chest of empty slots still differs in input
    // from no chest.
    write_le<8>(h, static_cast<std::uint64_t>(chest->coins));
    return h.finish();
}

}  // namespace hud
