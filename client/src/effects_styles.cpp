// The spell-ball style table and every asset the effects need, built once at
// start-up so that making or restyling a ball allocates nothing.
#include <algorithm>
#include <cmath>

#include "effects.hpp"
#include "engine/ecs/commands.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/env.hpp"
#include "engine/platform/parse.hpp"

namespace effects {

using engine::Assets;
using engine::Color;
using engine::Handle;
using engine::Image;
using engine::Mesh;
using engine::StandardMaterial;

namespace {

// Turns the rows of the style table into meshes, textures and materials, and picks the style to
// begin with. The builder functions make plain geometry and pixels, and the two material helpers
// tint them with a row's colour. init_effects drives them all: it adds each result to the world's
// asset stores and gathers the handles into SwingMesh and SpellStyleAssets. The textures are added
// before the glow materials that refer to them. A row's position in STYLES is the style's number,
// because the assets are pushed in table order.
constexpr glm::vec3 GOLD{1.0f, 0.9f, 0.6f};
constexpr glm::vec3 WHITE{0.95f, 0.98f, 1.0f};
constexpr glm::vec3 EMBER{1.0f, 0.45f, 0.15f};
constexpr glm::vec3 ICE{0.55f, 0.85f, 1.0f};

// Side length in pixels of both square glow textures. It must stay above 1, because glow_image
// divides by GLOW_SIZE - 1.
constexpr std::uint32_t GLOW_SIZE = 128;

}  // namespace

// clang-format off
const std::array<StyleDef, STYLE_COUNT> STYLES = {{
    //  name               color                  emis  core  spin  pulse light glow shell motes mesh tumble ring  star
    {"Holy Orb",           GOLD,                  1.9f, 1.0f, 0.0f, 0.2f,  8.0f, 1.0f, 0.0f, 0, 0, false, true,  true},
    {"Radiant Shell",      GOLD,                  1.6f, 0.8f, 0.0f, 0.15f, 4.0f, 0.9f, 1.7f, 0, 0, false, false, false},
    {"Halo Ring",          GOLD,                  1.7f, 1.0f, 3.0f, 0.0f,  0.0f, 0.8f, 0.0f, 0, 1, true,  false, false},
    {"Sun Disc",           GOLD,                  1.8f, 1.0f, 4.5f, 0.0f,  0.0f, 1.0f, 0.0f, 0, 4, false, false, true},
    {"Sacred Gem",         WHITE,                 1.9f, 1.0f, 2.2f, 0.0f,  0.0f, 0.9f, 0.0f, 0, 3, true,  true,  true},
    {"Mote Choir",         GOLD,                  1.8f, 0.5f, 0.0f, 0.0f,  0.0f, 0.9f, 0.0f, 5, 0, false, false, false},
    {"Choir of Sparks",    GOLD,                  1.7f, 0.35f, 0.0f, 0.0f, 0.0f, 1.4f, 0.0f, 8, 0, false, false, true},
    {"Seraph Host",        WHITE,                 1.8f, 0.9f, 0.0f, 0.15f, 5.0f, 1.2f, 0.0f, 6, 0, false, true,  true},
    {"Dawn Lantern",       EMBER,                 1.8f, 0.9f, 0.0f, 0.12f, 6.0f, 0.7f, 1.5f, 0, 0, false, false, false},
    {"Ember Cross",        EMBER,                 1.6f, 0.45f, 0.0f, 0.0f, 4.0f, 0.8f, 0.0f, 4, 0, false, false, false},
    {"Chastise Shard",     EMBER,                 1.7f, 1.0f, 4.0f, 0.0f,  0.0f, 0.9f, 0.0f, 0, 2, true,  false, false},
    {"Wrath Streak",       EMBER,                 1.8f, 1.0f, 0.0f, 0.2f,  3.0f, 1.1f, 0.0f, 0, 5, false, false, true},
    {"Pulse Bolt",         {0.6f, 0.8f, 1.0f},    1.8f, 1.0f, 0.0f, 0.45f, 0.0f, 1.0f, 0.0f, 0, 0, false, false, false},
    {"Frozen Star",        ICE,                   1.9f, 1.0f, 3.5f, 0.0f,  0.0f, 1.0f, 0.0f, 3, 3, true,  false, true},
    {"Comet",              ICE,                   1.9f, 1.0f, 0.0f, 0.0f,  0.0f, 1.2f, 0.0f, 2, 5, false, false, true},
    {"Tide Bell",          {0.45f, 0.95f, 0.85f}, 1.7f, 1.1f, 1.8f, 0.0f,  0.0f, 0.8f, 1.4f, 0, 1, false, false, false},
    {"Judgement Nail",     WHITE,                 1.9f, 1.0f, 5.0f, 0.0f,  0.0f, 1.0f, 0.0f, 0, 2, false, false, true},
    {"Penance",            GOLD,                  1.4f, 0.8f, 1.2f, 0.0f,  0.0f, 0.35f, 0.0f, 0, 2, false, false, false},
    {"Vespers",            {0.72f, 0.55f, 1.0f},  2.0f, 0.9f, 0.0f, 0.18f, 3.0f, 0.9f, 0.0f, 3, 0, false, true,  true},
    {"Bare Bolt",          GOLD,                  0.9f, 0.9f, 0.0f, 0.0f,  0.0f, 0.0f, 0.0f, 0, 0, false, false, false},
}};
// clang-format on

// ------------------------------------------------------------------ meshes ---

Mesh swing_arc_mesh() {
    // A flat ring segment in the XZ plane, built as 25 inner and outer vertex pairs, which makes
    // 50 vertices and 24 quads.
    constexpr int steps = 24;
    constexpr float inner = 0.70000005f;
    constexpr float outer = 1.6f;
    Mesh m;
    m.positions.reserve(2 * (steps + 1));
    for (int k = 0; k <= steps; ++k) {
        // The angle runs from -60 to +60 degrees, so the arc is centred on +X: k = 0 gives -1.047,
        // k = 12 gives 0 and k = 24 gives +1.047. The loop includes k = steps because 24 quads
        // need 25 edges.
        const float theta = (static_cast<float>(k) / static_cast<float>(steps)) * 2.0943952f - 1.0471976f;
        const float c = std::cos(theta), s = std::sin(theta);
        m.positions.emplace_back(inner * c, 0.0f, inner * s);
        m.positions.emplace_back(outer * c, 0.0f, outer * s);
    }
    m.normals.assign(m.positions.size(), glm::vec3(0.0f, 1.0f, 0.0f));
    m.colors.assign(m.positions.size(), glm::vec4(1.0f));
    m.indices.reserve(6 * steps);
    for (std::uint32_t k = 0; k < steps; ++k) {
        const std::uint32_t i = 2 * k;
        // Even indices lie on the inner edge and odd ones on the outer. Both triangles wind
        // counter-clockwise seen from above, which agrees with the +Y normals; swapping two
        // indices would turn the face downwards.
        m.indices.insert(m.indices.end(), {i, i + 2, i + 1, i + 1, i + 2, i + 3});
    }
    return m;
}

// Each of the 8 faces gets its own 3 vertices, 24 in all, because a corner shared between faces
// could hold only one normal and the facets would lose their hard edges. At most one component of
// half may be zero, otherwise a face has no area and its normal cannot be normalised.
Mesh octahedron_mesh(glm::vec3 half) {
    const glm::vec3 top{0.0f, half.y, 0.0f};
    const glm::vec3 bottom{0.0f, -half.y, 0.0f};
    const std::array<glm::vec3, 4> equator = {
        {{half.x, 0.0f, 0.0f}, {0.0f, 0.0f, half.z}, {-half.x, 0.0f, 0.0f}, {0.0f, 0.0f, -half.z}}};
    Mesh m;
    m.positions.reserve(24);
    m.normals.reserve(24);
    auto face = [&m](glm::vec3 p, glm::vec3 q, glm::vec3 r) {
        // The normal follows from the winding, so the order in which the corners are passed
        // decides which way the face points.
        const glm::vec3 n = glm::normalize(glm::cross(q - p, r - p));
        for (const glm::vec3& v : {p, q, r}) {
            m.positions.push_back(v);
            m.normals.push_back(n);
        }
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const glm::vec3& c = equator[i];
        const glm::vec3& next = equator[(i + 1) % 4];
        // The equator runs from +X to +Z to -X to -Z. The top face takes next before c and the
        // bottom face the reverse, so that both normals point outwards: the first top face of a
        // regular octahedron gets a normal along (1, 1, 1).
        face(top, next, c);
        face(bottom, c, next);
    }
    // No vertex is shared, so the index list simply counts from 0 to 23.
    m.indices.resize(m.positions.size());
    for (std::uint32_t i = 0; i < m.indices.size(); ++i) m.indices[i] = i;
    return m;
}

// Adds a new mesh on every call, so two styles of the same kind hold separate copies. A kind
// without a case of its own becomes a sphere.
Handle<Mesh> style_mesh(std::uint8_t kind, Assets<Mesh>& meshes) {
    switch (kind) {
        case CORE_TORUS:
            return meshes.add(engine::torus_mesh(0.057500005f, 0.0925f));
        case CORE_TALL_OCTAHEDRON:
            return meshes.add(octahedron_mesh({0.09f, 0.24f, 0.09f}));
        case CORE_OCTAHEDRON:
            return meshes.add(octahedron_mesh({0.16f, 0.16f, 0.16f}));
        case CORE_DISC:
            return meshes.add(engine::cylinder_mesh(0.19f, 0.0175f));
        case CORE_CAPSULE:
            return meshes.add(engine::capsule_mesh(0.09f, 0.21f));
        default:
            return meshes.add(engine::sphere_mesh(0.14f));
    }
}

// ---------------------------------------------------------------- textures ---

Image glow_image(GlowTexture kind) {
    Image im;
    im.size = {GLOW_SIZE, GLOW_SIZE};
    im.format = engine::ImageFormat::Rgba8Srgb;
    im.keep_data_after_upload = false;
    im.data.resize(std::size_t{GLOW_SIZE} * GLOW_SIZE * 4);
    // Dividing by 127 rather than 128 puts the outermost pixels exactly at -1 and +1. There r is
    // at least 1, both patterns fall to zero, and the quad's border does not show.
    constexpr float last = static_cast<float>(GLOW_SIZE - 1);
    for (std::uint32_t j = 0; j < GLOW_SIZE; ++j) {
        const float y = (static_cast<float>(j) / last) * 2.0f - 1.0f;
        for (std::uint32_t i = 0; i < GLOW_SIZE; ++i) {
            const float x = (static_cast<float>(i) / last) * 2.0f - 1.0f;
            const float r = std::sqrt(x * x + y * y);
            float v = 0.0f;
            if (kind == GlowTexture::Radial) {
                const float t = std::clamp(1.0f - r, 0.0f, 1.0f);
                // Smoothstep falloff, flat at the centre and at the rim. Halfway out, t = 0.5
                // gives 0.5 * 255 = 127.5, stored as 127.
                v = (3.0f - 2.0f * t) * t * t * 255.0f;
            } else {
                const float d = std::min(1.0f, r);
                const float f = std::max(0.0f, 1.0f - d * d);
                // cos(2 * angle) is 1 or -1 along the axes and 0 on the diagonals. Its sixth power
                // narrows that to four arms over a round base of one quarter: at r = 0.5 the fade
                // f is 0.75, so an arm stores 191 and a diagonal 47.
                const float c = std::cos(2.0f * std::atan2(y, x));
                const float c2 = c * c;
                v = (0.75f * c2 * c2 * c2 + 0.25f) * f * 255.0f;
            }
            // The clamp comes before the cast because converting an out-of-range float to an 8-bit
            // integer is undefined.
            const auto byte = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
            const std::size_t at = (std::size_t{j} * GLOW_SIZE + i) * 4;
            // The same byte goes into all four channels, so the texture is a grey mask and the hue
            // comes from the material.
            std::fill_n(im.data.begin() + static_cast<std::ptrdiff_t>(at), 4, byte);
        }
    }
    return im;
}

// --------------------------------------------------------------- materials ---

Handle<StandardMaterial> style_mat(Assets<StandardMaterial>& materials, const StyleDef& style, float factor,
                                   float alpha) {
    StandardMaterial m;
    m.base_color = Color::srgb(style.color.r, style.color.g, style.color.b, alpha);
    // The factor scales only the emitted light, and may push it past 1: GOLD's red at 1.9 becomes
    // 1.9. The base colour keeps the table's values.
    m.emissive = Color::linear_rgb(style.color.r * factor, style.color.g * factor, style.color.b * factor, 1.0f);
    // Only a material with alpha below 1 is blended, so cores and motes are opaque while rings and
    // shells let the scene through.
    m.alpha_mode = alpha < 1.0f ? engine::AlphaMode::blend() : engine::AlphaMode::opaque();
    return materials.add(std::move(m));
}

Handle<StandardMaterial> glow_mat(Assets<StandardMaterial>& materials, const Handle<Image>& texture, glm::vec3 color) {
    StandardMaterial m;
    // Black with zero alpha, so the base adds nothing and the glow comes from the emissive colour
    // and its texture alone.
    m.base_color = Color::srgb(0.0f, 0.0f, 0.0f, 0.0f);
    m.emissive = Color::linear_rgb(color.r, color.g, color.b, 1.0f);
    m.emissive_texture = texture.get();
    m.alpha_mode = engine::AlphaMode::add();
    m.unlit = true;
    m.cull_mode.reset();  // a quad seen from either side
    return materials.add(std::move(m));
}

// ------------------------------------------------------------ start style ---

std::uint32_t start_style(const std::optional<std::string>& value) {
    if (!value) return 0;
    const std::optional<std::uint64_t> n = engine::parse_u64(*value);
    // The remainder is taken before narrowing, so large numbers wrap correctly. With 20 styles, 23
    // selects 3. An unset or unparsable value selects 0.
    return n ? static_cast<std::uint32_t>(*n % STYLE_COUNT) : 0;
}

// ---------------------------------------------------------------- start-up ---

void init_effects(engine::World& world) {
    auto& commands = world.commands();
    auto& meshes = world.init_resource<Assets<Mesh>>();
    auto& materials = world.init_resource<Assets<StandardMaterial>>();
    auto& images = world.init_resource<Assets<Image>>();

    commands.insert_resource(SwingMesh{meshes.add(swing_arc_mesh())});

    // Only the glow materials keep the textures alive once this returns.
    const Handle<Image> radial = images.add(glow_image(GlowTexture::Radial));
    const Handle<Image> cross = images.add(glow_image(GlowTexture::Cross));

    SpellStyleAssets assets;
    assets.styles.reserve(STYLES.size());
    // Every style gets the full set of one mesh and seven materials, even where its row turns the
    // ring, motes or shell off, so no handle in StyleAssets is left empty.
    for (const StyleDef& s : STYLES) {
        StyleAssets a;
        a.core_mesh = style_mesh(s.mesh, meshes);
        a.core_mat = style_mat(materials, s, s.emissive, 1.0f);
        a.mote_mat = style_mat(materials, s, 1.3f, 1.0f);
        a.ring_mat = style_mat(materials, s, 1.6f, 0.5f);
        a.shell_mat = style_mat(materials, s, 0.9f, 0.16f);
        // Slots 0 and 1 share the round texture at a strong and a faint strength; slot 2 uses the
        // cross.
        a.glow_mats[0] = glow_mat(materials, radial, s.color * 1.6f);
        a.glow_mats[1] = glow_mat(materials, radial, s.color * 0.5f);
        a.glow_mats[2] = glow_mat(materials, cross, s.color * 1.0f);
        assets.styles.push_back(std::move(a));
    }
    assets.mote_mesh = meshes.add(engine::sphere_mesh(0.045f));
    assets.ring_mesh = meshes.add(engine::torus_mesh(0.0875f, 0.112500004f));
    // Same radius as the default core sphere, so at equal scale the two surfaces would coincide.
    assets.shell_mesh = meshes.add(engine::sphere_mesh(0.14f));
    assets.quad_mesh = meshes.add(engine::rectangle_mesh(1.0f, 1.0f));
    commands.insert_resource(std::move(assets));

    commands.insert_resource(SpellStyleIdx{start_style(engine::env_var("PELMORA_SPELLSTYLE"))});
}

}  // namespace effects
