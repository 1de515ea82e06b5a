// Spell balls: the parts of a ball by style and their animation, the balls in
// casters' hands and in flight, and the style keys.
#include <cmath>
#include <numbers>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "effects.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/hierarchy.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/input.hpp"
#include "engine/platform/parse.hpp"
#include "engine/platform/time.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "fx_event.hpp"
#include "ui/hud/hud_state.hpp"
#include "world/camera.hpp"
#include "world/weapon.hpp"

namespace effects {

using engine::ChildSpawner;
using engine::Entity;
using engine::GlobalTransform;
using engine::Mut;
using engine::Transform;
using engine::Visibility;
using engine::With;
using engine::Without;
using engine::World;
using world::EntityId;

namespace {

// Full turns are enough where an angle goes only into sine and cosine, as in the mote orbit.
// Quaternion angles use the period below.
constexpr double TAU = 2.0 * std::numbers::pi;
// Rotations go through half angles: reducing by two turns keeps the same
// quaternion, not just the same rotation, so a pose never flips sign.
constexpr double TWO_TURNS = 2.0 * TAU;

// rate × t reduced by `period` in double precision, then narrowed: an angle
// taken from a long uptime keeps its fraction.
float phase(float rate, double t, double period) {
    // At rate 1.5 and t = 100000 s the angle is 150000, where neighbouring floats lie about 0.016
    // apart, a large part of the 0.025 a 60 Hz frame adds. Reduced first, it keeps fine steps.
    // fmod keeps the sign, so a negative rate still turns backwards.
    return static_cast<float>(std::fmod(static_cast<double>(rate) * t, period));
}

glm::quat rot_x(float a) { return glm::angleAxis(a, glm::vec3(1.0f, 0.0f, 0.0f)); }
glm::quat rot_y(float a) { return glm::angleAxis(a, glm::vec3(0.0f, 1.0f, 0.0f)); }
glm::quat rot_z(float a) { return glm::angleAxis(a, glm::vec3(0.0f, 0.0f, 1.0f)); }

// The elongated cores lie along z, the axis projectiles fly along.
glm::quat core_rotation(std::uint8_t mesh) {
    // glm takes w first, so this is a quarter turn about x, which carries the y axis onto z. The
    // other shapes get the identity.
    return mesh == CORE_TALL_OCTAHEDRON || mesh == CORE_CAPSULE ? glm::quat(0.70710677f, 0.70710677f, 0.0f, 0.0f)
                                                                : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
}

// The scale of a glow quad relative to the style's glow, and the roll it hands to BallBillboard.
struct GlowQuad {
    float factor;
    float roll_speed;
};
constexpr std::array<GlowQuad, 3> GLOW_QUADS{{{0.34f, 0.0f}, {2.0f, 0.0f}, {0.75f, 0.45f}}};

constexpr float RING_SPIN = 1.5f;
constexpr float LIGHT_PER_UNIT = 400.0f;
constexpr float LIGHT_RANGE = 7.0f;
constexpr float LIGHT_RADIUS = 0.15f;
constexpr float MOTE_RADIUS = 0.24f;
constexpr float MOTE_BOB = 0.05f;
constexpr float MOTE_ORBIT = 3.5f;  // radians per second
constexpr float PULSES_PER_SECOND = 3.0f;

bool finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A ball at a point that cannot be drawn is hidden, its light with it.
Visibility shown_at(glm::vec3 p) { return finite(p) ? Visibility::Inherited : Visibility::Hidden; }

double elapsed(const World& world) {
    const engine::Time* time = world.get_resource<engine::Time>();
    return time != nullptr ? time->elapsed_secs_f64() : 0.0;
}

// No value for a dead entity or one without a GlobalTransform. Balls store plain entity handles
// that can outlive the entity, so the alive check comes before the component lookup.
std::optional<glm::vec3> position_of(const World& world, Entity e) {
    if (!world.alive(e)) return std::nullopt;
    const GlobalTransform* g = world.get<GlobalTransform>(e);
    if (g == nullptr) return std::nullopt;
    return g->translation();
}

// The first synchronised entity (query order) with this identity.
std::optional<Entity> find_entity(World& world, const EntityId& id) {
    for (auto [e, eid] : world.query<Entity, const EntityId&>(Without<SpellProjectile>{}))
        if (eid == id) return e;
    return std::nullopt;
}

// Player and NPC ids are taken as they come, but a mob's must parse as a 32-bit unsigned number.
// Without a target, CastRelease makes no projectile.
std::optional<EntityId> release_target(proto::TargetType type, const std::string& id) {
    switch (type) {
        case proto::TargetType::Player:
            return EntityId{EntityId::Player{id}};
        case proto::TargetType::Npc:
            return EntityId{EntityId::Npc{id}};
        case proto::TargetType::Mob:
            if (const std::optional<std::uint32_t> n = engine::parse_u32(id)) return EntityId{EntityId::Mob{*n}};
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// The first entity (query order) of each identity, rebuilt every frame in
// which something flies; kept to reuse its buckets.
struct FlightTargets {
    std::unordered_map<EntityId, Entity, world::EntityIdHash> first;
};

// Where spell_balls stands in the FxEvent stream.
struct SpellBallsCursor {
    engine::MessageReader<FxEvent> reader;
};

// What one run of spell_balls queued: the spawns are not visible to any
// query before the commands are applied, so later messages of the same batch
// find them here.
struct Queued {
    // A hand ball spawned in this batch. The caster is kept beside the root because the HandBall
    // component cannot be queried yet.
    struct Hand {
        Entity root, caster;
    };
    struct Flight {
        Entity root;
        std::uint32_t id;
    };
    std::vector<Hand> hands;
    std::vector<Flight> flights;
};

// Visitor for one batch of events. Style and time are read once at construction, so all balls of a
// batch share them, and the queued lists end with the batch. Each handler therefore has to look in
// two places: the balls standing in the world and those in queued_.
class BallEvents {
public:
    BallEvents(World& world, std::uint32_t style, const SpellStyleAssets& assets)
        : world_(world), commands_(world.commands()), style_(style), assets_(assets), now_(elapsed(world)) {}

    // Keeps one hand ball per caster: a new cast replaces the standing ball and one queued earlier
    // in the batch. An unknown caster gets no ball.
    void operator()(const FxEvent::CastStart& e) {
        const std::optional<Entity> caster = find_caster(e.caster_id);
        if (!caster) return;
        for (auto [ball, hand] : world_.query<Entity, const HandBall&>())
            if (hand.caster == *caster) commands_.entity(ball).despawn();
        // Must run before the new ball is pushed below, or it would match its own caster and be
        // dropped at once.
        drop_queued_hands([&](const Queued::Hand& h) { return h.caster == *caster; });
        const glm::vec3 at = start_point(*caster);
        const Entity root = spawn_root(at, HandBall{*caster});
        queued_.hands.push_back({root, *caster});
    }

    // Compares the identity of each ball's caster instead of looking up one entity, so the ball
    // goes even if several entities share that identity. A dead caster matches nothing here;
    // move_spell_balls removes its ball.
    void operator()(const FxEvent::CastInterrupt& e) {
        const EntityId who{EntityId::Player{e.caster_id}};
        const auto named = [&](Entity caster) {
            const EntityId* id = world_.alive(caster) ? world_.get<EntityId>(caster) : nullptr;
            return id != nullptr && *id == who;
        };
        for (auto [ball, hand] : world_.query<Entity, const HandBall&>())
            if (named(hand.caster)) commands_.entity(ball).despawn();
        drop_queued_hands([&](const Queued::Hand& h) { return named(h.caster); });
    }

    // The projectile starts where the hand ball was last seen, or at the fallback above the caster
    // if there was none. The hand ball goes in either case, even when no projectile follows.
    void operator()(const FxEvent::CastRelease& e) {
        const std::optional<Entity> caster = find_caster(e.caster_id);
        if (!caster) return;
        glm::vec3 at = start_point(*caster);
        // Despawns are deferred, so this query can still find a ball that a CastStart in the same
        // batch has replaced. The queued check below then overrides the old ball's position.
        for (auto [ball, hand, g] : world_.query<Entity, const HandBall&, const GlobalTransform&>()) {
            if (hand.caster != *caster) continue;
            at = g.translation();
            commands_.entity(ball).despawn();
        }
        // A ball queued in this batch has not moved from its start point.
        if (drop_queued_hands([&](const Queued::Hand& h) { return h.caster == *caster; })) at = start_point(*caster);
        // Has to come after the hand ball's removal: a release without a projectile still ends the
        // cast.
        if (!e.projectile_id) return;
        std::optional<EntityId> target = release_target(e.target_type, e.target_id);
        if (!target) return;
        // A release at 10 s expires at 14 s. At 12 units per second that allows about 48 units of
        // flight before move_spell_balls gives up.
        const float expires =
            (static_cast<float>(now_) + PROJECTILE_FLIGHT) + PROJECTILE_GRACE;  // single precision, as compared
        const Entity root = spawn_root(at, SpellProjectile{std::move(*target), *e.projectile_id, expires});
        queued_.flights.push_back({root, *e.projectile_id});
    }

    // Searching the queued flights too lets a release and its fizzle in one batch cancel out,
    // leaving no ball behind.
    void operator()(const FxEvent::ProjectileFizzle& e) {
        for (auto [ball, flight] : world_.query<Entity, const SpellProjectile&>())
            if (flight.id == e.projectile_id) commands_.entity(ball).despawn();
        std::erase_if(queued_.flights, [&](const Queued::Flight& f) {
            if (f.id != e.projectile_id) return false;
            commands_.entity(f.root).despawn();
            return true;
        });
    }

    // Swings, flashes and texts belong to spawn_fx.
    template <class Other>
    void operator()(const Other&) {}

private:
    std::optional<Entity> find_caster(const std::string& key) {
        return find_entity(world_, EntityId{EntityId::Player{key}});
    }

    // A caster without a position gives the origin. A hand ball placed there is removed by
    // move_spell_balls if the caster still has no position when that runs.
    glm::vec3 start_point(Entity caster) const {
        const std::optional<glm::vec3> p = position_of(world_, caster);
        return p ? *p + HAND_FALLBACK : glm::vec3(0.0f);
    }

    template <class Kind>
    Entity spawn_root(glm::vec3 at, Kind kind) {
        // The parts are spawned with inherited visibility, so setting it on the root shows or
        // hides the whole ball. The root's id can be used before the spawn is applied, which is
        // what lets Queued store it.
        auto root = commands_.spawn(world::GameEntity{}, SpellBall{}, std::move(kind), shown_at(at),
                                    Transform::from_translation(at));
        root.with_children([&](ChildSpawner& c) { build_ball_parts(c, style_, assets_); });
        return root.id();
    }

    // Despawns the queued hand balls that match; whether there were any.
    template <class Pred>
    bool drop_queued_hands(Pred matches) {
        // Despawning inside the predicate works because std::erase_if calls it exactly once per
        // element.
        return std::erase_if(queued_.hands, [&](const Queued::Hand& h) {
                   if (!matches(h)) return false;
                   commands_.entity(h.root).despawn();
                   return true;
               }) != 0;
    }

    World& world_;
    engine::Commands& commands_;
    std::uint32_t style_;
    const SpellStyleAssets& assets_;
    double now_;
    Queued queued_;
};

}  // namespace

// ------------------------------------------------------------------- parts ---

void build_ball_parts(ChildSpawner& root, std::uint32_t style, const SpellStyleAssets& assets) {
    // Both lookups are unchecked: style must be below STYLE_COUNT and assets.styles must hold a
    // row for it. The callers reduce the index first.
    const StyleDef& def = STYLES[style];
    const StyleAssets& a = assets.styles[style];
    // For parts without a mesh, such as the light. Like drawn, it tags the entity with BallPart,
    // without which restyle would leave the part behind.
    const auto part = [&](const Transform& t) { return root.spawn(BallPart{}, Visibility::Inherited, t); };
    const auto drawn = [&](const engine::Handle<engine::Mesh>& mesh,
                           const engine::Handle<engine::StandardMaterial>& material, const Transform& t) {
        return root.spawn(BallPart{}, Visibility::Inherited, t, engine::Mesh3d{mesh.get()},
                          engine::MeshMaterial3d{material.get()});
    };

    const glm::quat r = core_rotation(def.mesh);
    auto core = drawn(a.core_mesh, a.core_mat, Transform::from_rotation(r).with_scale(glm::vec3(def.core_scale)));
    // The animation overwrites the whole rotation, so the resting pose has to travel along as the
    // base; otherwise an elongated core would lose its alignment with z.
    if (def.spin != 0.0f) core.insert(BallSpin{r, def.spin, def.tumble});
    // Likewise the pulse overwrites the scale and needs the core's own scale to swing around.
    if (def.pulse != 0.0f) core.insert(BallPulse{def.pulse, def.core_scale});

    for (std::uint8_t i = 0; i < def.motes; ++i)
        drawn(assets.mote_mesh, a.mote_mat, Transform{}).insert(BallMote{i, def.motes});

    if (def.light != 0.0f) {
        engine::PointLight light;
        light.color = engine::Color::srgb(def.color.r, def.color.g, def.color.b, 1.0f);
        light.intensity = def.light * LIGHT_PER_UNIT;
        light.range = LIGHT_RANGE;
        light.radius = LIGHT_RADIUS;
        part(Transform{}).insert(light);
    }
    if (def.ring) drawn(assets.ring_mesh, a.ring_mat, Transform{}).insert(BallSpin{glm::quat(1, 0, 0, 0), RING_SPIN});
    if (def.shell != 0.0f) drawn(assets.shell_mesh, a.shell_mat, Transform::from_scale(glm::vec3(def.shell)));
    if (def.glow != 0.0f) {
        const std::size_t quads = def.star ? 3 : 2;
        for (std::size_t i = 0; i < quads; ++i)
            drawn(assets.quad_mesh, a.glow_mats[i], Transform::from_scale(glm::vec3(def.glow * GLOW_QUADS[i].factor)))
                .insert(BallBillboard{GLOW_QUADS[i].roll_speed});
    }
}

std::string style_label(std::uint32_t style) {
    return fmt::format("{}/{}  {}", style + 1, STYLE_COUNT, STYLES[style % STYLE_COUNT].name);
}

// ----------------------------------------------------------- animation ---

void ball_style_anim(World& world) {
    // Poses are computed from absolute time rather than accumulated, so they do not drift, and
    // rebuilt parts continue at the current phase.
    const double t = elapsed(world);
    for (auto [tf, spin] : world.query<Mut<Transform>, const BallSpin&>(Without<BallPulse, BallMote>{})) {
        const float a = phase(spin.speed, t, TWO_TURNS);
        const float b = spin.tumble ? phase(0.6f * spin.speed, t, TWO_TURNS) : 0.0f;
        // The rightmost factor acts first: tumble about the part's x, then spin about y, then the
        // resting pose. A speed of 2 tumbles at 1.2 radians per second.
        tf.set_if_neq(tf.get().with_rotation(spin.base * rot_y(a) * rot_x(b)));
    }
    // One sine shared by all pulsing parts, so they beat together. Amplitude 0.2 around a base
    // scale of 0.5 swings between 0.4 and 0.6.
    const float s =
        std::sin(static_cast<float>(std::fmod(static_cast<double>(PULSES_PER_SECOND) * t, 1.0)) * 6.2831855f);
    for (auto [tf, pulse] : world.query<Mut<Transform>, const BallPulse&>(Without<BallSpin, BallMote>{}))
        tf.set_if_neq(tf.get().with_scale(glm::vec3((pulse.amplitude * s + 1.0f) * pulse.base_scale)));
    const float orbit = phase(MOTE_ORBIT, t, TAU);
    for (auto [tf, mote] : world.query<Mut<Transform>, const BallMote&>(Without<BallSpin, BallPulse>{})) {
        // A default BallMote has count 0; dividing by 1 instead keeps the angle finite.
        const float n = mote.count == 0 ? 1.0f : static_cast<float>(mote.count);
        const float a = static_cast<float>(mote.index) * 6.2831855f / n + orbit;
        // A circle in the x–z plane whose height rises and falls twice per orbit. Mote 1 of 8 at
        // orbit 0 has a = π/4 and stands near (0.17, 0.05, 0.17).
        tf.set_if_neq(tf.get().with_translation(
            {MOTE_RADIUS * std::cos(a), MOTE_BOB * std::sin(2.0f * a), MOTE_RADIUS * std::sin(a)}));
    }
}

void ball_billboards(World& world) {
    const GlobalTransform* camera = nullptr;
    std::size_t cameras = 0;
    for (const GlobalTransform& g : world.query<const GlobalTransform&>(With<world::camera::GameCamera>{})) {
        camera = &g;
        ++cameras;
    }
    // With no camera or several there is no single direction to face, so the quads keep their last
    // rotation.
    if (cameras != 1) return;
    const glm::quat c = camera->rotation();
    const double t = elapsed(world);
    for (auto [tf, quad, parent] : world.query<Mut<Transform>, const BallBillboard&, const engine::Parent&>()) {
        const GlobalTransform* p = world.get<GlobalTransform>(parent.get());
        // The quad's rotation is local to the ball's root, and a projectile's root turns with its
        // heading. Undoing the parent's rotation leaves the camera's; the roll comes last, so it
        // acts about the quad's own z.
        const glm::quat inv = p != nullptr ? glm::inverse(p->rotation()) : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
        tf.set_if_neq(tf.get().with_rotation(inv * c * rot_z(phase(quad.roll_speed, t, TWO_TURNS))));
    }
}

// ---------------------------------------------------- balls and flights ---

void spell_balls(World& world) {
    const SpellStyleAssets* assets = world.get_resource<SpellStyleAssets>();
    const SpellStyleIdx* idx = world.get_resource<SpellStyleIdx>();
    if (assets == nullptr || idx == nullptr) return;  // the messages stay unread for this reader
    auto& cursor = world.init_resource<SpellBallsCursor>();
    BallEvents handle(world, idx->value % STYLE_COUNT, *assets);
    for (const FxEvent& ev : cursor.reader.read(world)) std::visit(handle, ev.event);
}

void move_spell_balls(World& world) {
    auto& commands = world.commands();
    for (auto [ball, tf, vis, hand] :
         world.query<Entity, Mut<Transform>, Mut<Visibility>, const HandBall&>(Without<SpellProjectile>{})) {
        // Also catches casters that vanish without a CastInterrupt: their ball goes here.
        const std::optional<glm::vec3> caster = position_of(world, hand.caster);
        if (!caster) {
            commands.entity(ball).despawn();
            continue;
        }
        glm::vec3 at = *caster + HAND_FALLBACK;
        // Needs the gear, the named bone and the bone's transform; if one is missing the ball
        // stays at the fallback above the caster. transform_point applies the bone's rotation, so
        // the offset follows the hand.
        if (const world::GearAttach* gear = world.get<world::GearAttach>(hand.caster))
            if (const std::optional<Entity> bone = gear->anchor(HAND_BONE))
                if (const GlobalTransform* g = world.alive(*bone) ? world.get<GlobalTransform>(*bone) : nullptr)
                    at = g->transform_point(HAND_OFFSET);
        tf.set_if_neq(tf.get().with_translation(at));
        vis.set_if_neq(shown_at(at));
    }

    // Without a clock both values are 0: flights neither advance nor time out, though one already
    // within arrival distance still ends.
    const engine::Time* time = world.get_resource<engine::Time>();
    const float dt = time != nullptr ? time->delta_secs() : 0.0f;
    const float now = time != nullptr ? time->elapsed_secs() : 0.0f;
    const float step = PROJECTILE_SPEED * dt;
    // One pass over the synchronised entities for all flights, rather than one
    // per flight: a frame stays linear in balls plus entities.
    auto& targets = world.init_resource<FlightTargets>().first;
    // emplace does not overwrite, so entries left from an earlier frame would hide the current
    // entities.
    targets.clear();
    // The scan is skipped when nothing flies. With duplicate identities the first entity wins, as
    // in find_entity.
    if (!world.query<Entity>(With<SpellProjectile>{}, Without<HandBall>{}).empty())
        for (auto [e, id] : world.query<Entity, const EntityId&>(Without<SpellProjectile>{})) targets.emplace(id, e);
    for (auto [ball, tf, vis, flight] :
         world.query<Entity, Mut<Transform>, Mut<Visibility>, const SpellProjectile&>(Without<HandBall>{})) {
        const auto target = targets.find(flight.target);
        const std::optional<glm::vec3> at = target != targets.end() ? position_of(world, target->second) : std::nullopt;
        if (!at) {
            commands.entity(ball).despawn();
            continue;
        }
        const glm::vec3 p = tf.get().translation;
        const glm::vec3 d = *at + TARGET_HEIGHT - p;
        const float dist = glm::length(d);
        // Non-finite distances never arrive; such a flight ends at its timeout.
        if (std::max(step, ARRIVAL_DISTANCE) >= dist || now > flight.expires_at) {
            commands.entity(ball).despawn();
            continue;
        }
        // Past the check above, a finite distance exceeds both 0.4 and the step, so the division
        // is defined and the ball cannot overshoot. At 60 Hz the step is 0.2; a 0.1 s frame makes
        // it 1.2, and arrival then counts from 1.2.
        Transform next = tf.get().with_translation(p + d / dist * step);
        // Only the horizontal direction counts, so the ball stays level while it climbs or sinks.
        // Within 0.01 units horizontally the direction is too short to normalise reliably, and the
        // old heading stays.
        if (d.x * d.x + d.z * d.z > FACING_THRESHOLD)
            next.rotation = Transform{}.looking_at(glm::normalize(glm::vec3(d.x, 0.0f, d.z))).rotation;
        tf.set_if_neq(next);
        vis.set_if_neq(shown_at(next.translation));
    }
}

// ------------------------------------------------------------- style keys ---

namespace {

// Every ball's parts rebuilt in `style`; roots, places and timers stay.
void restyle(World& world, std::uint32_t style, const SpellStyleAssets& assets) {
    // The child list is read before the commands apply, so the queued despawns hit the old parts
    // and not the new ones. Children without BallPart are left alone.
    auto& commands = world.commands();
    for (auto [ball, children] : world.query<Entity, const engine::Children*>(With<SpellBall>{})) {
        if (children != nullptr)
            for (Entity child : *children)
                if (world.has<BallPart>(child)) commands.entity(child).despawn();
        auto root = commands.entity(ball);
        root.with_children([&](ChildSpawner& c) { build_ball_parts(c, style, assets); });
    }
}

}  // namespace

void spell_style_system(World& world) {
    const SpellStyleIdx* idx = world.get_resource<SpellStyleIdx>();
    if (idx == nullptr) return;
    // Read whatever has the keyboard focus: the keys step the style also
    // while a text field takes typing.
    const auto* keys = world.get_resource<engine::ButtonInput<engine::KeyCode>>();
    int step = 0;
    if (keys != nullptr && keys->just_pressed(engine::KeyCode::Numpad8))
        step = 1;
    else if (keys != nullptr && keys->just_pressed(engine::KeyCode::Numpad7))
        step = -1;
    std::uint32_t style = idx->value % STYLE_COUNT;
    if (step != 0) {
        const auto count = static_cast<std::int64_t>(STYLE_COUNT);
        // The remainder takes the dividend's sign, hence the added count: from style 0 a step of
        // -1 gives (-1 + 20) % 20 = 19, and from 19 a step of 1 gives 0. Signed arithmetic is
        // needed for the -1.
        style = static_cast<std::uint32_t>(((static_cast<std::int64_t>(style) + step) % count + count) % count);
        world.resource_mut<SpellStyleIdx>().value = style;
        // Without the assets the index still changes, and balls built later use it.
        if (const SpellStyleAssets* assets = world.get_resource<SpellStyleAssets>()) restyle(world, style, *assets);
    }
    // Checked every run, not just after a key press, so a label that appears later is filled in
    // too. The comparison avoids marking unchanged text as written.
    const std::string label = style_label(style);
    for (Mut<engine::ui::Text> text : world.query<Mut<engine::ui::Text>>(With<hud::SpellStyleLabel>{}))
        if (text.get().text != label) text->text = label;
}

}  // namespace effects
