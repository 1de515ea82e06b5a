#include "effects.hpp"

#include <algorithm>
#include <cmath>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "engine/app/app.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/time.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "fx_event.hpp"
#include "map.hpp"
#include "state.hpp"
#include "ui/hud/mod.hpp"
#include "world/camera.hpp"
#include "world/mod.hpp"

namespace effects {

using engine::Color;
using engine::Entity;
using engine::Mut;
using engine::StandardMaterial;
using engine::Transform;
using engine::World;
namespace ui = engine::ui;

namespace {

constexpr float DEG = 0.017453292f;

// Where spawn_fx stands in the FxEvent stream, kept in the world so that every
// App has its own.
struct SpawnFxCursor {
    engine::MessageReader<FxEvent> reader;
};

const Color SWING_COLOR = Color::srgb(1.0f, 0.95f, 0.6f, EFFECT_ALPHA);
const Color MISS_COLOR = Color::srgb(0.8f, 0.3f, 1.0f);
const Color HEAL_COLOR = Color::srgb(0.2f, 0.9f, 0.2f);
const Color XP_COLOR = MISS_COLOR;
constexpr float HIT_FONT = 20.0f;
constexpr float GAIN_FONT = 18.0f;

bool is_priest(proto::AbilityId a) {
    const auto v = static_cast<unsigned>(a);
    return v >= static_cast<unsigned>(proto::AbilityId::Smite) &&
           v <= static_cast<unsigned>(proto::AbilityId::HolyWrath);
}

// The colour of the Priest abilities and of Venom Edge; none for the others.
std::optional<Color> ability_color(std::optional<proto::AbilityId> ability) {
    if (ability && is_priest(*ability)) return Color::srgb(1.0f, 0.85f, 0.35f);
    if (ability == proto::AbilityId::VenomEdge) return Color::srgb(0.45f, 0.9f, 0.35f);
    return std::nullopt;
}

bool finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The spawn point over the current map's ground at a server position.
glm::vec3 over_ground(proto::MapId map, proto::Vec2 at, float height) {
    return {at.x, map::ground_height_at(map, at.x, at.y) + height, at.y};
}

// A transform that can be drawn; an effect without one is hidden rather than
// handed to the renderer, and still ages and expires.
bool drawable(const Transform& t) {
    return finite(t.translation) && std::isfinite(t.rotation.x) && std::isfinite(t.rotation.y) &&
           std::isfinite(t.rotation.z) && std::isfinite(t.rotation.w);
}

void set_color(StandardMaterial* m, const Color& c) {
    if (m != nullptr && !(m->base_color == c)) m->base_color = c;
}

// How many effects of each kind a frame's events make.
struct FxCount {
    std::size_t swings = 0;
    std::size_t flashes = 0;
    std::size_t texts = 0;

    void operator()(const FxEvent::Attack& a) {
        ++swings;
        if (a.dodged || a.damage >= 1) ++texts;
    }
    void operator()(const FxEvent::Cast&) { ++flashes; }
    void operator()(const FxEvent::Heal&) { ++texts; }
    void operator()(const FxEvent::Xp&) { ++texts; }
    template <class Other>
    void operator()(const Other&) {}
};

class Spawner {
public:
    // `skip` holds, per kind, how many of the frame's first effects are left
    // out: only the newest within the bound are made.
    Spawner(World& world, const SwingMesh& arc, FxCount skip)
        : commands_(world.commands()), arc_(arc.mesh.get()), map_(map_of(world)), skip_(skip) {}

    void operator()(const FxEvent::Attack& a) {
        if (!skipped(skip_.swings)) {
            const float angle = std::atan2(a.target_pos.y - a.attacker_pos.y, a.target_pos.x - a.attacker_pos.x);
            Transform t = Transform::from_translation(over_ground(map_, a.attacker_pos, SWING_HEIGHT));
            t.rotation = arc_rotation(angle);
            arc(t, SwordSwing{SWING_LIFE, angle}, SWING_COLOR);
        }
        if (!a.dodged && a.damage < 1) return;
        if (skipped(skip_.texts)) return;
        if (a.dodged) {
            text(over_ground(map_, a.target_pos, TEXT_HEIGHT), "Miss", MISS_COLOR, HIT_FONT);
        } else {
            text(over_ground(map_, a.target_pos, TEXT_HEIGHT), fmt::format("{}", a.damage), damage_color(a.ability),
                 HIT_FONT);
        }
    }
    void operator()(const FxEvent::Cast& c) {
        if (skipped(skip_.flashes)) return;
        const proto::Vec2 at = c.target_pos.value_or(c.caster_pos);
        arc(Transform::from_translation(over_ground(map_, at, FLASH_HEIGHT)), CastFlash{}, flash_color(c.ability));
    }
    void operator()(const FxEvent::Heal& h) {
        if (skipped(skip_.texts)) return;
        text(over_ground(map_, h.target_pos, TEXT_HEIGHT), fmt::format("+{}", h.amount), HEAL_COLOR, GAIN_FONT);
    }
    void operator()(const FxEvent::Xp& x) {
        if (skipped(skip_.texts)) return;
        text(over_ground(map_, x.target_pos, XP_TEXT_HEIGHT), fmt::format("+{} XP", x.amount), XP_COLOR, GAIN_FONT);
    }
    // The cast phases and projectiles belong to the spell balls.
    template <class Other>
    void operator()(const Other&) {}

private:
    static proto::MapId map_of(const World& world) {
        const WorldState* ws = world.get_resource<WorldState>();
        return ws != nullptr ? ws->snapshot.map_id : proto::MapId::Main;
    }

    // A swing or flash: the shared arc under a material of its own, held by
    // the entity alone, so that it goes with it.
    template <class Kind>
    void arc(const Transform& t, Kind kind, const Color& color) {
        StandardMaterial m;
        m.base_color = color;
        m.unlit = true;
        m.alpha_mode = engine::AlphaMode::blend();
        auto e = commands_.spawn(world::GameEntity{}, kind, engine::Mesh3d{arc_},
                                 engine::MeshMaterial3d{std::make_shared<StandardMaterial>(std::move(m))}, t);
        if (!drawable(t)) e.insert(engine::Visibility::Hidden);
    }

    void text(glm::vec3 at, std::string s, const Color& color, float size) {
        ui::Node node;
        node.position_type = ui::PositionType::Absolute;
        node.left = ui::Val::Px(OFF_SCREEN_LEFT);
        commands_.spawn(world::GameEntity{}, FloatingNumber{at, TEXT_LIFE}, ui::Text{std::move(s)}, ui::TextFont{size},
                        ui::TextColor{color}, node);
    }

    static bool skipped(std::size_t& left) {
        if (left == 0) return false;
        --left;
        return true;
    }

    engine::Commands& commands_;
    std::shared_ptr<engine::Mesh> arc_;
    proto::MapId map_;
    FxCount skip_;
};

// Makes room for `coming` new effects of kind `Kind` within `bound`: the
// standing ones with the least life left (the oldest; among equals the first
// spawned) are removed. `coming` is at most `bound`.
template <class Kind>
void make_room(World& world, std::size_t coming, std::size_t bound) {
    std::vector<std::pair<float, Entity>> standing;
    for (auto [e, kind] : world.query<Entity, const Kind&>()) standing.emplace_back(kind.life, e);
    if (standing.size() + coming <= bound) return;
    const std::size_t drop = standing.size() + coming - bound;
    std::stable_sort(standing.begin(), standing.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    engine::Commands& commands = world.commands();
    for (std::size_t i = 0; i < drop; ++i) commands.entity(standing[i].second).despawn();
}

}  // namespace

// ----------------------------------------------------------------- colours ---

Color flash_color(std::optional<proto::AbilityId> ability) {
    return ability_color(ability).value_or(Color::srgb(0.75f, 0.75f, 0.9f)).with_alpha(EFFECT_ALPHA);
}

Color damage_color(std::optional<proto::AbilityId> ability) { return ability_color(ability).value_or(Color::white()); }

glm::quat arc_rotation(float angle) { return glm::angleAxis(-angle, glm::vec3(0.0f, 1.0f, 0.0f)); }

// ----------------------------------------------------------------- systems ---

void spawn_fx(World& world) {
    const SwingMesh* arc = world.get_resource<SwingMesh>();
    if (arc == nullptr) return;  // the messages stay unread for this reader
    auto& cursor = world.init_resource<SpawnFxCursor>();
    const auto events = cursor.reader.read(world);
    FxCount made;
    for (const FxEvent& ev : events) std::visit(made, ev.event);
    if (made.swings + made.flashes + made.texts == 0) return;
    const auto over = [](std::size_t n, std::size_t bound) {
        const std::size_t b = std::min(bound, MAX_NEW_PER_FRAME);
        return n > b ? n - b : 0;
    };
    const FxCount skip{over(made.swings, MAX_SWINGS), over(made.flashes, MAX_FLASHES), over(made.texts, MAX_TEXTS)};
    make_room<SwordSwing>(world, made.swings - skip.swings, MAX_SWINGS);
    make_room<CastFlash>(world, made.flashes - skip.flashes, MAX_FLASHES);
    make_room<FloatingNumber>(world, made.texts - skip.texts, MAX_TEXTS);
    Spawner spawn(world, *arc, skip);
    for (const FxEvent& ev : events) std::visit(spawn, ev.event);
}

namespace {

void age_swings(World& world, float dt, std::vector<Entity>& expired) {
    for (auto [e, swing, t, mat] :
         world.query<Entity, Mut<SwordSwing>, Mut<Transform>, const engine::MeshMaterial3d*>()) {
        const float l = swing.get().life - dt;
        const float p = 1.0f - std::clamp(l / SWING_LIFE, 0.0f, 1.0f);
        // From 60° before the attack's direction to 60° past it.
        const float phi = swing.get().angle + (120.0f * p - 60.0f) * DEG;
        swing.set_if_neq(SwordSwing{l, swing.get().angle});
        t.set_if_neq(t.get().with_rotation(arc_rotation(phi)));
        if (mat != nullptr) set_color(mat->material.get(), SWING_COLOR.with_alpha((1.0f - p) * EFFECT_ALPHA));
        if (l <= 0.0f) expired.push_back(e);
    }
}

void age_flashes(World& world, float dt, std::vector<Entity>& expired) {
    for (auto [e, flash, mat] : world.query<Entity, Mut<CastFlash>, const engine::MeshMaterial3d*>()) {
        const float l = flash.get().life - dt;
        flash.set_if_neq(CastFlash{l});
        if (mat != nullptr && mat->material)
            set_color(mat->material.get(),
                      mat->material->base_color.with_alpha(std::clamp(2.0f * l, 0.0f, 1.0f) * EFFECT_ALPHA));
        if (l <= 0.0f) expired.push_back(e);
    }
}

// Texts wait, unchanged, until exactly one game camera can place them.
void age_texts(World& world, float dt, std::vector<Entity>& expired) {
    const std::optional<engine::CameraView> view = world::camera::game_camera_view(world);
    if (!view) return;
    const engine::ViewportProjection project(*view);
    for (auto [e, text, node, color] : world.query<Entity, Mut<FloatingNumber>, Mut<ui::Node>, Mut<ui::TextColor>>()) {
        const float l = text.get().life - dt;
        text.set_if_neq(FloatingNumber{text.get().world_pos, l});
        const float p = 1.0f - std::clamp(l, 0.0f, 1.0f);
        const glm::vec3 point = text.get().world_pos + glm::vec3(0.0f, TEXT_RISE * p, 0.0f);
        ui::Val left = ui::Val::Px(OFF_SCREEN_LEFT);
        ui::Val top = node.get().top;
        if (const std::optional<glm::vec2> at = project(point)) {
            // The text's top-left corner sits on the point, in the HUD's pixels.
            const glm::vec2 hud_at = hud::to_hud_px(world, *at);
            left = ui::Val::Px(hud_at.x);
            top = ui::Val::Px(hud_at.y);
            color.set_if_neq(ui::TextColor{color.get().color.with_alpha(1.0f - p)});
        }
        if (node.get().left != left || node.get().top != top) {
            node->left = left;
            node->top = top;
        }
        if (l <= 0.0f) expired.push_back(e);
    }
}

}  // namespace

void update_fx(World& world) {
    const engine::Time* time = world.get_resource<engine::Time>();
    const float dt = time != nullptr ? time->delta_secs() : 0.0f;
    std::vector<Entity> expired;
    age_swings(world, dt, expired);
    age_flashes(world, dt, expired);
    age_texts(world, dt, expired);
    // One command for the frame's expired effects rather than one each.
    if (!expired.empty())
        world.commands().queue([expired = std::move(expired)](World& w) {
            for (Entity e : expired) w.despawn(e);
        });
}

// ------------------------------------------------------------------ plugin ---

void EffectsPlugin::build(engine::App& app) const {
    using engine::system;
    app.add_message<FxEvent>();
    app.add_systems(engine::Startup, system("init_effects", init_effects));
    // One unordered group. update_fx is registered first so that an effect's
    // life counts from the frame after its spawn: the time of the spawn frame
    // passed before the message arrived, and a new text is placed by its
    // first update, not before.
    app.add_systems(
        engine::Update,
        engine::group(system("update_fx", update_fx), system("spawn_fx", spawn_fx), system("spell_balls", spell_balls),
                      system("move_spell_balls", move_spell_balls), system("spell_style_system", spell_style_system),
                      system("ball_style_anim", ball_style_anim), system("ball_billboards", ball_billboards))
            .run_if(engine::in_state(AppState::Game)));
}

}  // namespace effects
