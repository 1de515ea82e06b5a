// Ground tiles, sky faces, item, skill and HUD icons.
#include "textures.hpp"

#include <algorithm>
#include <cmath>

#include "kit.hpp"
#include "style.hpp"

namespace assetgen {

namespace {

constexpr float kPi = 3.14159265f;

// ---- tileable noise -------------------------------------------------------

float lattice(int x, int y, int period, std::uint32_t seed) {
    // Wraps the coordinate into 0..period-1. The second modulo is needed because C++ keeps the
    // sign: with period 4, -1 % 4 is -1, and adding 4 makes it 3. Cell 4 becomes cell 0, which is
    // what joins opposite edges of a tile.
    x = ((x % period) + period) % period;
    y = ((y % period) + period) % period;
    return hashf(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), seed);
}

// Smooth 2D noise: hashes the four surrounding lattice points and blends them, so the result stays
// between the four values. period is the number of cells after which the pattern repeats.
float vnoise(float x, float y, int period, std::uint32_t seed) {
    const int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
    float fx = x - static_cast<float>(xi), fy = y - static_cast<float>(yi);
    // Smoothstep makes the blend start and end with zero slope, which hides the creases that plain
    // linear blending shows along the cell lines.
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    const float a = lattice(xi, yi, period, seed), b = lattice(xi + 1, yi, period, seed);
    const float c = lattice(xi, yi + 1, period, seed), d = lattice(xi + 1, yi + 1, period, seed);
    return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}

// fbm over a tile of size n pixels; base period cells across the tile.
float fbm(int px, int py, int n, int period, std::uint32_t seed, int octaves = 4) {
    float sum = 0, amp = 0.5f, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        // Each octave doubles the cells across the tile and passes that same count as the wrap
        // period. At px = n the coordinate is exactly p, which wraps to 0, so each layer repeats
        // at the tile edge. The shifted seed keeps the layers from being scaled copies of one
        // another.
        const int p = period << o;
        sum += amp * vnoise(static_cast<float>(px) * static_cast<float>(p) / static_cast<float>(n),
                            static_cast<float>(py) * static_cast<float>(p) / static_cast<float>(n), p,
                            seed + static_cast<std::uint32_t>(o));
        norm += amp;
        amp *= 0.5f;
    }
    // Dividing by the summed amplitudes, 0.9375 for four octaves, gives the same range for each
    // octave count, so thresholds in ground do not depend on it.
    return sum / norm;
}

// Distance to the nearest and second nearest jittered cell point (tileable).
vec2 voronoi(int px, int py, int n, int cells, std::uint32_t seed) {
    // Size of one cell in pixels; a 64 pixel tile with 4 cells has cells of 16.
    const float cs = static_cast<float>(n) / static_cast<float>(cells);
    const float x = static_cast<float>(px) + 0.5f, y = static_cast<float>(py) + 0.5f;
    const int cx = static_cast<int>(x / cs), cy = static_cast<int>(y / cs);
    float d1 = 1e9f, d2 = 1e9f;
    for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
            const int gx = cx + i, gy = cy + j;
            // The hash uses the wrapped cell and the position below uses the unwrapped one. Left
            // of the tile, cell -1 takes the jitter of the last cell but sits at a negative
            // position, so distances match across the seam.
            const int wx = ((gx % cells) + cells) % cells, wy = ((gy % cells) + cells) % cells;
            // For hash values in 0..1 the point lies between 20 and 80 percent of its cell, so
            // neighbouring points cannot coincide. The y offset uses another seed, as otherwise x
            // and y would be equal and the points would sit on diagonals.
            const float ox = 0.2f + 0.6f * hashf(static_cast<std::uint32_t>(wx), static_cast<std::uint32_t>(wy), seed);
            const float oy =
                0.2f + 0.6f * hashf(static_cast<std::uint32_t>(wx), static_cast<std::uint32_t>(wy), seed + 7);
            const float qx = (static_cast<float>(gx) + ox) * cs, qy = (static_cast<float>(gy) + oy) * cs;
            const float d = std::hypot(x - qx, y - qy);
            if (d < d1) {
                // The old nearest distance moves to second place before it is overwritten; in the
                // other order it would be lost.
                d2 = d1;
                d1 = d;
            } else if (d < d2) {
                d2 = d;
            }
        }
    }
    return vec2(d1, d2);
}

// Clamping t lets callers write a threshold as a slope. For (g - 0.55) * 3, g = 0.5 leaves the
// first colour untouched and g = 0.75 mixes in 60 percent of the second.
vec4 mix4(vec4 a, vec4 b, float t) { return a + (b - a) * std::clamp(t, 0.0f, 1.0f); }

// Paints one 64 by 64 ground tile, choosing the recipe by name. A name that matches no branch
// gives a plain white tile, so a new kind needs a branch here as well as an entry in build_images.
Image ground(const std::string& kind) {
    const int n = 64;
    Image img(n, n);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            vec4 c(1.0f);
            // f varies broadly and blends the two base colours, g has twice as many cells and
            // places patches, and sp changes from pixel to pixel and picks out single specks.
            const float f = fbm(x, y, n, 4, 1);
            const float g = fbm(x, y, n, 8, 2, 3);
            const float sp = hashf(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 99);
            if (kind == "grass") {
                c = mix4(hex(0x4F8A34), hex(0x6FA544), f);
                c = mix4(c, hex(0x3C6E2A), (g - 0.55f) * 3.0f);
                if (sp > 0.93f) c = shade(c, 1.18f);
            } else if (kind == "beach") {
                c = mix4(hex(0xD9C48E), hex(0xE8D8A8), f);
                if (sp > 0.97f) c = hex(0xB0A080);
            } else if (kind == "desert") {
                c = mix4(hex(0xD8A860), hex(0xE6BE7A), f);
                c = mix4(c, hex(0xC48E4C), (g - 0.6f) * 2.5f);
            } else if (kind == "deadgrass") {
                c = mix4(hex(0x9A8A4A), hex(0xB8A35E), f);
                c = mix4(c, hex(0x7A6A3A), (g - 0.55f) * 3.0f);
                if (sp > 0.94f) c = shade(c, 1.15f);
            } else if (kind == "darkmoss") {
                c = mix4(hex(0x2E4A2A), hex(0x3E5E32), f);
                c = mix4(c, hex(0x5E7A3A), (g - 0.62f) * 4.0f);
            } else if (kind == "snow") {
                c = mix4(hex(0xDDE6F0), hex(0xF6F9FC), f);
                if (sp > 0.985f) c = hex(0xFFFFFF);
            } else if (kind == "ash") {
                c = mix4(hex(0x3A3836), hex(0x56524E), f);
                if (sp > 0.992f) c = hex(0xE0702A);
            } else if (kind == "water") {
                c = mix4(hex(0x2A6A9A), hex(0x3E8AB8), f);
                // Pixels where the noise is close to 0.5 form thin bands along its contour lines,
                // which read as ripples of light.
                const float w = std::abs(g - 0.5f);
                if (w < 0.03f) c = shade(c, 1.3f);
            } else if (kind == "path") {
                const vec2 v = voronoi(x, y, n, 4, 5);
                // The two nearest points are equally far on a cell border, so this difference
                // falls to 0 there and grows inward. It marks the joints between paving stones.
                const float edge = v.y - v.x;
                c = mix4(hex(0x9A8C74), hex(0xB4A68A), f);
                // The joint fades into the stone instead of ending sharply: a difference of 0 is
                // fully dark, and 1.1 is half way.
                if (edge < 2.2f) c = mix4(hex(0x6A5E4C), c, edge / 2.2f);
            } else if (kind == "crag") {
                const vec2 v = voronoi(x, y, n, 3, 11);
                c = mix4(hex(0x6E6A64), hex(0x8E8A82), f);
                c = mix4(c, hex(0x5A5650), (g - 0.5f) * 2.0f);
                if (v.y - v.x < 1.5f) c = hex(0x3E3A36);
            } else if (kind == "crypt") {
                c = mix4(hex(0x5E5A62), hex(0x726E76), f);
                // Slabs of 32 pixels, two across the tile. The first two pixels of each are the
                // dark joint and the third is a lighter edge that makes the slab look raised.
                const int lx = x % 32, ly = y % 32;
                if (lx < 2 || ly < 2)
                    c = hex(0x3A363E);
                else if (lx < 3 || ly < 3)
                    c = shade(c, 1.12f);
                if (g > 0.72f) c = mix4(c, hex(0x4E6A4A), 0.5f);
            } else if (kind == "wood") {
                // boards along v (the image's vertical axis)
                const int board = x / 16, bx = x % 16;
                // Scaling x and n by 4 together leaves the noise unchanged across the board and
                // slows it to a quarter along it, which draws the pattern out into long grain. The
                // seed depends on the board, so the grain breaks at each gap.
                const float grain = fbm(x * 4, y, n * 4, 2, 30u + static_cast<std::uint32_t>(board), 3);
                const float tone = hashf(static_cast<std::uint32_t>(board), 77u);
                // One tone for a whole board, so neighbouring boards differ slightly in colour.
                c = mix4(hex(0x8A5A32), hex(0xA8743E), 0.3f + 0.5f * tone);
                c = shade(c, 0.85f + 0.3f * grain);
                // Column 0 of a board is the gap and column 1 its shadow. These lines come after
                // the grain so that the grain does not lighten the gap.
                if (bx == 0) c = hex(0x3A2414);
                if (bx == 1) c = shade(c, 0.8f);
                // Nail heads near both sides of a board, 32 rows apart and shifted by 20 rows per
                // board. Board 0 has them on rows 4 and 36, board 1 on rows 16 and 48.
                if ((bx == 3 || bx == 12) && ((y + board * 20) % 32 == 4)) c = hex(0x4A4A4A);
            }
            img.set(x, y, c);
        }
    }
    return img;
}

// ---- sky ------------------------------------------------------------------

float vnoise3(vec3 p, std::uint32_t seed) {
    // The 3D form of vnoise, blending eight lattice corners. It has no wrap period, since
    // sky_colour samples it by direction and the faces of the cube meet without one.
    const vec3 i = glm::floor(p);
    vec3 f = p - i;
    f = f * f * (vec3(3.0f) - 2.0f * f);
    auto h = [&](int dx, int dy, int dz) {
        // The offset of 1000 keeps the lattice numbers positive: the largest coordinate sky_colour
        // passes is about 1.4 / 0.12 * 8, or 93. The hash takes three values, so z and the seed
        // are folded into the last.
        return hashf(static_cast<std::uint32_t>(static_cast<int>(i.x) + dx + 1000),
                     static_cast<std::uint32_t>(static_cast<int>(i.y) + dy + 1000),
                     static_cast<std::uint32_t>(static_cast<int>(i.z) + dz + 1000) * 31u + seed);
    };
    const float x00 = h(0, 0, 0) + (h(1, 0, 0) - h(0, 0, 0)) * f.x, x10 = h(0, 1, 0) + (h(1, 1, 0) - h(0, 1, 0)) * f.x;
    const float x01 = h(0, 0, 1) + (h(1, 0, 1) - h(0, 0, 1)) * f.x, x11 = h(0, 1, 1) + (h(1, 1, 1) - h(0, 1, 1)) * f.x;
    const float y0 = x00 + (x10 - x00) * f.y, y1 = x01 + (x11 - x01) * f.y;
    return y0 + (y1 - y0) * f.z;
}

// Colour of the sky in a direction. It depends on nothing but that direction, so pixels on both
// sides of a cube edge agree and the faces show no seam.
vec4 sky_colour(vec3 d) {
    d = glm::normalize(d);
    const float e = d.y;
    const vec3 zenith(0.22f, 0.42f, 0.78f), horizon(0.74f, 0.84f, 0.93f), below(0.52f, 0.58f, 0.62f);
    // The exponent below 1 makes the blue come in quickly above the horizon: at a height of 0.1
    // the mix is already about 28 percent. Below the horizon the ground tint is complete at a
    // height of -0.25.
    vec3 c =
        e >= 0.0f ? glm::mix(horizon, zenith, std::pow(e, 0.55f)) : glm::mix(horizon, below, std::min(1.0f, -e * 4.0f));
    const vec3 sun = glm::normalize(vec3(0.45f, 0.5f, -0.6f));
    const float sd = glm::dot(d, sun);
    c += vec3(1.0f, 0.9f, 0.7f) * (0.35f * std::pow(std::max(sd, 0.0f), 12.0f));
    // A cosine of 0.9993 is an angle of about 2.1 degrees, the radius of the sun's disc. The disc
    // replaces the colour, while the glow before it is added.
    if (sd > 0.9993f) c = vec3(1.0f, 0.98f, 0.9f);
    if (e > 0.0f) {
        // clouds projected on a flat layer
        const vec3 q = d / (e + 0.12f) * 1.4f;
        float n = 0.0f, a = 0.5f;
        for (int o = 0; o < 4; ++o) {
            n += a * vnoise3(q * static_cast<float>(1 << o), 500u + static_cast<std::uint32_t>(o));
            a *= 0.5f;
        }
        // The four amplitudes sum to 0.5 + 0.25 + 0.125 + 0.0625 = 0.9375, so this restores the
        // range of a single layer.
        n /= 0.9375f;
        // Cloud begins where the noise passes 0.52 and is full at 0.77. The second factor fades it
        // in from the horizon up to a height of 1/6, where the projection is most stretched.
        const float cover = std::clamp((n - 0.52f) * 4.0f, 0.0f, 1.0f) * std::clamp(e * 6.0f, 0.0f, 1.0f);
        const vec3 cloud = glm::mix(vec3(1.0f), vec3(0.78f, 0.8f, 0.86f), std::clamp((n - 0.6f) * 3.0f, 0.0f, 1.0f));
        // Clouds are mixed in after the sun and so can cover it, but at most to 85 percent, which
        // lets some of the sky colour through.
        c = glm::mix(c, cloud, cover * 0.85f);
    }
    // The sun's glow can lift a channel above 1, so the colour is clamped here.
    return vec4(glm::clamp(c, 0.0f, 1.0f), 1.0f);
}

Image sky_face(int face) {
    const int n = 512;
    Image img(n, n);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            // Maps pixel centres to -1..1, so with 512 pixels the first column is at about -0.998.
            // Using centres keeps the two faces at an edge evenly spaced around it.
            const float s = 2.0f * (static_cast<float>(i) + 0.5f) / n - 1.0f,
                        t = 2.0f * (static_cast<float>(j) + 0.5f) / n - 1.0f;
            vec3 d;
            // The faces run +x, -x, +y, -y, +z, -z, with the axis directions that OpenGL cube maps
            // use. The order must agree with the file names in build_images, and changing a sign
            // would mirror a face and break its seams.
            switch (face) {
                case 0:
                    d = vec3(1, -t, -s);
                    break;
                case 1:
                    d = vec3(-1, -t, s);
                    break;
                case 2:
                    d = vec3(s, 1, t);
                    break;
                case 3:
                    d = vec3(s, -1, -t);
                    break;
                case 4:
                    d = vec3(s, -t, 1);
                    break;
                default:
                    d = vec3(-s, -t, -1);
                    break;
            }
            img.set(i, j, sky_colour(d));
        }
    }
    return img;
}

// ---- icons ----------------------------------------------------------------

const unsigned kTierFrame[] = {0x9A9A9A, 0x4CB84C, 0x3C7CE8, 0xA850E0, 0xF08A20};

// Backdrop shared by the item icons: a dark rim, then a smaller panel over it. A negative tier
// means a neutral brown frame; other tiers must lie in 0..4, because the colour table is indexed
// without clamping.
void frame(Canvas& c, int tier) {
    const vec4 col = tier < 0 ? hex(0x8A6A44) : hex(kTierFrame[tier]);
    c.rrect(vec2(1, 1), vec2(63, 63), 9, solid(shade(col, 0.55f)));
    c.rrect(vec2(3.5f, 3.5f), vec2(60.5f, 60.5f), 7,
            vgrad(mix4(hex(0x2A2630, 0.9f), shade(col, 0.35f), 0.35f), hex(0x18161C, 0.92f), 4, 60));
    if (tier >= 0) {
        // One dot more than the tier number, so the lowest tier still shows one; tier 4 shows
        // five, from x = 9 to x = 29.
        for (int i = 0; i < tier + 1; ++i)
            c.circle(vec2(9.0f + 5.0f * static_cast<float>(i), 56.0f), 1.8f, shade(col, 1.2f));
    }
}

// The one outline colour for the pictograms, kept in a function so that the glyphs stay alike.
vec4 ol() { return hex(0x141018); }

// Turns points about the origin, scales them and then moves them to c. Image y grows downward, so
// a negative angle tilts toward the top: (10, 0) at -45 degrees around (20, 44) lands near (27.1,
// 36.9). The list is taken by value and the caller's points are kept.
std::vector<vec2> xf(std::vector<vec2> pts, vec2 c, float ang, float s = 1.0f) {
    const float cs = std::cos(ang), sn = std::sin(ang);
    for (auto& p : pts) p = c + vec2(p.x * cs - p.y * sn, p.x * sn + p.y * cs) * s;
    return pts;
}

// Designed lying along x with the guard at the origin, then turned as a whole, so len and w can
// change without touching other coordinates. The parts are painted blade first, and the guard,
// grip and pommel cover the joints.
void sword_glyph(Canvas& c, vec4 blade, vec4 guard, float len, float w) {
    const float a = -kPi * 0.25f;  // tip to the upper right
    const vec2 o(20, 44);
    c.outlined_poly(xf({{0, -w}, {len, -w}, {len + w * 2.2f, 0}, {len, w}, {0, w}}, o, a),
                    vgrad(shade(blade, 1.3f), blade, 10, 50), ol(), 1.2f);
    // xf works on lists, so a single point is wrapped in one, turned about zero and moved by
    // adding o.
    c.line(o + xf({{0, 0}}, vec2(0), a)[0], o + xf({{len * 0.8f, 0}}, vec2(0), a)[0], 1.0f, shade(blade, 0.7f));
    c.outlined_poly(xf({{-2, -10}, {2, -10}, {2, 10}, {-2, 10}}, o, a), solid(guard), ol(), 1.2f);
    c.outlined_poly(xf({{-14, -2.5f}, {-2, -2.5f}, {-2, 2.5f}, {-14, 2.5f}}, o, a), solid(hex(0x5A3A22)), ol(), 1.2f);
    c.circle(o + xf({{-16, 0}}, vec2(0), a)[0], 3.6f, guard);
}

void staff_glyph(Canvas& c, vec4 gem, vec4 wood) {
    // The same stroke is laid twice, dark and wide first, so a dark edge remains on both sides of
    // the wood. The gem is built in the same way from two circles and painted last over the
    // staff's end.
    c.line(vec2(14, 54), vec2(44, 18), 6.0f, ol());
    c.line(vec2(14, 54), vec2(44, 18), 3.8f, wood);
    c.circle(vec2(46, 15), 8.5f, ol());
    c.circle(vec2(46, 15), 7.0f, vgrad(shade(gem, 1.5f), gem, 8, 22));
    c.circle(vec2(43.5f, 12.5f), 2.0f, hex(0xFFFFFF, 0.8f));
}

// Paints from the outside in: outline, rim, face and last the boss. Swapping the order would hide
// the smaller shapes under the larger ones.
void shield_glyph(Canvas& c, vec4 face, vec4 rim, bool round) {
    if (round) {
        c.circle(vec2(32, 32), 23, ol());
        c.circle(vec2(32, 32), 21.5f, solid(rim));
        c.circle(vec2(32, 32), 18, vgrad(shade(face, 1.2f), face, 12, 52));
    } else {
        const std::vector<vec2> s = {{12, 11}, {52, 11}, {51, 32}, {32, 55}, {13, 32}};
        c.outlined_poly(s, solid(rim), ol(), 1.4f);
        // The angle is 0, so xf serves here just to move the inner face, written around its own
        // centre, to (32, 30).
        c.poly(xf({{-17, -18}, {17, -18}, {16, 0}, {0, 19.5f}, {-16, 0}}, vec2(32, 30), 0.0f),
               vgrad(shade(face, 1.2f), face, 12, 52));
    }
    c.circle(vec2(32, 31), 5.5f, ol());
    c.circle(vec2(32, 31), 4.5f, shade(rim, 1.2f));
}

// The slot gives the silhouette and the family the surface detail, so six families and six slots
// need no drawing of their own for each pair. A new slot needs a shape here, as an unknown name
// leaves the point list empty.
void armour_glyph(Canvas& c, const std::string& slot, vec4 m, const std::string& family) {
    const Paint body = vgrad(shade(m, 1.25f), shade(m, 0.8f), 10, 56);
    std::vector<vec2> shape;
    if (slot == "head") {
        // A cloth head piece is a hood with sides hanging to y = 52; the other families share a
        // helmet outline.
        if (family == "cloth") {
            shape = {{32, 9},  {46, 18}, {50, 36}, {48, 52}, {40, 52}, {40, 34},
                     {24, 34}, {24, 52}, {16, 52}, {14, 36}, {18, 18}};
        } else {
            shape = {{32, 10}, {44, 14}, {50, 26}, {51, 44}, {44, 50}, {40, 40},
                     {24, 40}, {20, 50}, {13, 44}, {14, 26}, {20, 14}};
        }
    } else if (slot == "chest") {
        shape = {{22, 10}, {27, 14}, {37, 14}, {42, 10}, {54, 18}, {50, 30},
                 {45, 27}, {45, 54}, {19, 54}, {19, 27}, {14, 30}, {10, 18}};
    } else if (slot == "legs") {
        shape = {{18, 10}, {46, 10}, {49, 54}, {37, 54}, {32, 24}, {27, 54}, {15, 54}};
    } else if (slot == "hands") {
        shape = {{20, 54}, {20, 34}, {14, 26}, {18, 22}, {22, 26}, {22, 12}, {27, 12}, {28, 24}, {30, 10},
                 {35, 10}, {35, 24}, {38, 12}, {43, 12}, {42, 26}, {45, 16}, {50, 17}, {46, 36}, {44, 54}};
    } else if (slot == "feet") {
        shape = {{20, 10}, {36, 10}, {36, 38}, {52, 42}, {54, 54}, {18, 54}};
    } else if (slot == "wrists") {
        shape = {{16, 18}, {48, 14}, {50, 46}, {18, 50}};
    } else if (slot == "cloak") {
        shape = {{24, 10}, {40, 10}, {46, 20}, {54, 54}, {32, 50}, {10, 54}, {18, 20}};
    }
    c.outlined_poly(shape, body, ol(), 1.4f);
    // Family details make materials tell apart at a glance.
    if (family == "studded") {
        for (int y = 20; y < 52; y += 9) {
            for (int x = 20; x < 48; x += 9) c.circle(vec2(x, y), 1.6f, hex(0xE0C070));
        }
    } else if (family == "chain") {
        for (int y = 16; y < 54; y += 5) {
            // Alternate rows start 2 pixels further right, so the rings look interlinked: the row
            // at y = 16 starts at x = 16 and the next, at 21, starts at 14.
            for (int x = 14 + (y / 5 % 2) * 2; x < 52; x += 5) c.ring(vec2(x, y), 1.0f, 1.9f, hex(0x2E3238, 0.6f));
        }
    } else if (family == "splint") {
        for (int y = 20; y < 54; y += 7) c.line(vec2(14, y), vec2(50, y), 1.6f, hex(0x3A2A1A, 0.8f));
    } else if (family == "plate") {
        c.line(vec2(26, 18), vec2(24, 44), 2.5f, hex(0xFFFFFF, 0.45f));
    } else if (family == "cloth") {
        c.line(vec2(32, 14), vec2(32, 52), 1.2f, hex(0xFFFFFF, 0.25f));
    } else if (family == "leather") {
        c.line(vec2(18, 30), vec2(46, 30), 2.0f, hex(0x2A1A10, 0.7f));
    }
}

// Cloth and cloaks change colour with the tier, which must be 0..4 as it indexes the table
// directly. The other families have one fixed colour, and item_icon mixes the tier's metal into
// the metallic ones.
vec4 family_colour(const std::string& family, int tier) {
    static const unsigned cloth[] = {0xB8A47E, 0x5E9A4A, 0x3D6CBA, 0x8A4AAA, 0xBA3A3A};
    if (family == "cloth") return hex(cloth[tier]);
    if (family == "leather") return hex(0x8A5A32);
    if (family == "studded") return hex(0x6A4428);
    if (family == "chain") return hex(0x9AA2AA);
    if (family == "splint") return hex(0x8A8E92);
    if (family == "plate") return hex(0xC8D0D8);
    if (family == "cloak") return hex(cloth[tier]);
    return hex(0x808080);
}

Image item_icon(const std::string& family, const std::string& slot, int tier) {
    Canvas c(64, 64);
    frame(c, tier);
    const vec4 metal = hex(tier_metal(tier)), acc = hex(tier_accent(tier));
    if (slot == "sword") {
        // The blade grows with the tier, from 24 long and 3.2 in half width to 32 and 4.4. At tier
        // 4 the tip reaches about (49, 15), still inside the frame. From tier 3 the guard turns
        // gold.
        sword_glyph(c, mix4(hex(0xC8D0D8), metal, 0.5f), tier >= 3 ? hex(pal::gold) : shade(metal, 0.9f),
                    24.0f + 2.0f * tier, 3.2f + 0.3f * tier);
        if (tier >= 1) c.circle(vec2(20, 44), 2.2f, acc);
    } else if (family == "dagger") {
        Canvas& cc = c;
        const float a = -kPi * 0.25f;
        const vec2 o(24, 40);
        cc.outlined_poly(
            xf({{0, -3.5f}, {16 + 1.5f * tier, -3}, {22 + 1.5f * tier, 0}, {16 + 1.5f * tier, 3}, {0, 3.5f}}, o, a),
            vgrad(hex(0xE0E6EC), mix4(hex(0xA0A8B0), metal, 0.5f), 10, 50), ol(), 1.2f);
        cc.outlined_poly(xf({{-2, -7}, {2, -7}, {2, 7}, {-2, 7}}, o, a), solid(tier >= 3 ? hex(pal::gold) : metal),
                         ol(), 1.2f);
        cc.outlined_poly(xf({{-11, -2.5f}, {-2, -2.5f}, {-2, 2.5f}, {-11, 2.5f}}, o, a), solid(hex(0x3A2A22)), ol(),
                         1.2f);
        if (tier >= 1) cc.circle(o, 2.0f, acc);
    } else if (family == "staff") {
        staff_glyph(c, acc, tier >= 3 ? hex(pal::wood_dark) : hex(pal::wood));
    } else if (family == "shield") {
        // Tier 0 is a wooden round shield and tier 1 a round one in the accent colour; from tier 2
        // the pointed shape is used.
        shield_glyph(c, tier == 0 ? hex(pal::wood) : acc, metal, tier <= 1);
    } else {
        // For the three metal families 35 percent of the tier's metal is mixed in. Cloth already
        // carries the tier in its colour, while leather and studded pieces keep theirs and rely on
        // the frame.
        armour_glyph(c, slot,
                     family == "plate" || family == "splint" || family == "chain"
                         ? mix4(family_colour(family, tier), metal, 0.35f)
                         : family_colour(family, tier),
                     family);
        if (tier >= 3) c.circle(vec2(50, 14), 3.5f, acc);
    }
    return c.resolve();
}

// Untiered icons drawn on the neutral frame.
Image misc_icon(const std::string& name) {
    Canvas c(64, 64);
    // Fist01 paints its own round backdrop further down, so it goes without the square frame. A
    // name that matches no branch comes out as the bare frame.
    if (name.rfind("Skill", 0) != 0 && name != "Fist01") frame(c, -1);
    if (name == "Bread") {
        c.ellipse(vec2(32, 36), vec2(22, 13), -0.15f, solid(ol()));
        c.ellipse(vec2(32, 35), vec2(20.5f, 11.5f), -0.15f, vgrad(hex(0xE0A860), hex(0x9A5A28), 24, 48));
        for (int i = 0; i < 3; ++i) c.line(vec2(22 + 9 * i, 30), vec2(27 + 9 * i, 38), 2.0f, hex(0xF0D090));
    } else if (name == "Cheese") {
        c.outlined_poly({{10, 44}, {52, 30}, {54, 46}, {12, 54}}, vgrad(hex(0xF8D860), hex(0xD8A830), 30, 54), ol(),
                        1.4f);
        c.outlined_poly({{10, 44}, {36, 18}, {52, 30}}, solid(hex(0xFCE890)), ol(), 1.4f);
        for (vec2 p : {vec2(24, 46), vec2(38, 42), vec2(46, 47)}) c.circle(p, 2.4f, hex(0xC89020));
    } else if (name == "GoldCoin" || name == "SilverCoin" || name == "CopperCoin") {
        // The three coins are one drawing; only the base metal differs, and each shade is derived
        // from it.
        const vec4 m = name == "GoldCoin" ? hex(0xE8C040) : name == "SilverCoin" ? hex(0xC8CCD4) : hex(0xC07040);
        c.circle(vec2(32, 32), 20, ol());
        c.circle(vec2(32, 32), 18.5f, vgrad(shade(m, 1.4f), shade(m, 0.75f), 14, 50));
        c.ring(vec2(32, 32), 12.5f, 14.5f, shade(m, 0.7f));
        c.poly({{32, 22}, {36, 32}, {32, 42}, {28, 32}}, shade(m, 0.6f));
    } else if (name == "pickaxe_01") {
        c.line(vec2(18, 52), vec2(44, 20), 6.0f, ol());
        c.line(vec2(18, 52), vec2(44, 20), 4.0f, hex(pal::wood));
        c.outlined_poly({{20, 16}, {34, 10}, {46, 12}, {56, 22}, {58, 34}, {50, 22}, {42, 19}, {30, 18}},
                        vgrad(hex(0xD0D6DC), hex(0x70767E), 10, 34), ol(), 1.3f);
    } else if (name == "axe_01") {
        c.line(vec2(18, 54), vec2(42, 14), 6.0f, ol());
        c.line(vec2(18, 54), vec2(42, 14), 4.0f, hex(pal::wood));
        c.outlined_poly({{36, 16}, {48, 8}, {56, 20}, {52, 34}, {42, 28}}, vgrad(hex(0xE0E6EC), hex(0x80868E), 8, 34),
                        ol(), 1.3f);
    } else if (name == "Stone_01") {
        c.outlined_poly({{14, 40}, {20, 24}, {34, 16}, {48, 22}, {52, 38}, {44, 50}, {24, 52}},
                        vgrad(hex(0xB0AAA0), hex(0x6A665E), 16, 52), ol(), 1.4f);
        c.line(vec2(26, 28), vec2(36, 34), 1.5f, hex(0x4A4640));
    } else if (name == "Log_01") {
        c.outlined_poly({{10, 30}, {44, 16}, {54, 34}, {20, 50}}, vgrad(hex(0x8A5A32), hex(0x5A3A20), 16, 50), ol(),
                        1.4f);
        // The cut end goes over the log's body, from the largest ellipse to the smallest, so the
        // rings stay visible.
        c.ellipse(vec2(49, 25), vec2(6, 9.5f), -0.4f, solid(ol()));
        c.ellipse(vec2(49, 25), vec2(5, 8.5f), -0.4f, solid(hex(0xE0B880)));
        c.ellipse(vec2(49, 25), vec2(2, 4), -0.4f, solid(hex(0xB08050)));
    } else if (name == "HouseDeed" || name == "ChapelDeed" || name == "TavernDeed") {
        // The sheet and the wax seal are common to the deeds, and the branches below add the
        // building in ink. The last branch has no name test, since the outer condition leaves the
        // tavern as the remaining case.
        c.outlined_poly({{12, 12}, {50, 12}, {50, 54}, {12, 54}}, vgrad(hex(0xF0E4C0), hex(0xD8C8A0), 12, 54), ol(),
                        1.2f);
        c.circle(vec2(44, 50), 5, hex(0xB02020));
        const vec4 ink = hex(0x4A3A2A);
        if (name == "HouseDeed") {
            c.poly({{20, 30}, {31, 20}, {42, 30}}, ink);
            c.poly({{23, 30}, {39, 30}, {39, 44}, {23, 44}}, ink);
        } else if (name == "ChapelDeed") {
            c.poly({{27, 44}, {27, 26}, {31, 16}, {35, 26}, {35, 44}}, ink);
            c.poly({{20, 44}, {20, 32}, {42, 32}, {42, 44}}, ink);
            c.line(vec2(31, 10), vec2(31, 18), 1.5f, ink);
        } else {
            c.poly({{16, 30}, {24, 22}, {40, 22}, {46, 30}}, ink);
            c.poly({{18, 30}, {44, 30}, {44, 44}, {18, 44}}, ink);
            c.circle(vec2(47, 34), 3, ink);
        }
    } else if (name == "Campfire") {
        // The two logs cross: the first runs from (14, 52) to (50, 44), the second from (50, 52)
        // to (14, 44). They come before the flame, which covers the crossing.
        for (int i = 0; i < 2; ++i) c.line(vec2(14 + 36 * i, 52), vec2(50 - 36 * i, 44), 5.0f, hex(0x6A4428));
        c.outlined_poly({{20, 46}, {18, 34}, {26, 22}, {30, 10}, {38, 22}, {46, 32}, {44, 46}},
                        vgrad(hex(0xFFE060), hex(0xE04A10), 10, 46), ol(), 1.2f);
        c.poly({{27, 46}, {26, 38}, {32, 26}, {38, 38}, {37, 46}}, hex(0xFFF4B0));
    } else if (name == "Sword01") {
        sword_glyph(c, hex(0xD0D8E0), hex(0xA08050), 26.0f, 3.5f);
    } else if (name == "Fist01") {
        c.circle(vec2(32, 32), 29, solid(hex(0x6A4A30)));
        c.circle(vec2(32, 32), 26, vgrad(hex(0x8A6A48), hex(0x4A3020), 8, 58));
        c.outlined_poly({{18, 26}, {44, 22}, {48, 30}, {48, 44}, {40, 52}, {24, 52}, {18, 42}},
                        vgrad(hex(0xF4D4B8), hex(0xC8A080), 20, 52), ol(), 1.3f);
        for (int i = 0; i < 3; ++i) c.line(vec2(26 + 7 * i, 24), vec2(26 + 7 * i, 32), 1.3f, ol());
    }
    return c.resolve();
}

// Skill icons: class-coloured disc with a white pictogram.
Image skill_icon(const std::string& name) {
    Canvas c(64, 64);
    unsigned bg = 0x8A2A22;  // warrior red
    // The background is chosen by parts of the name, so "Mend" covers both SkillMend and
    // SkillGreaterMend. A skill whose name matches neither list keeps the red, so new rogue or
    // priest skills must be added here.
    if (name.find("Shiv") != std::string::npos || name.find("Venom") != std::string::npos ||
        name.find("Fade") != std::string::npos || name.find("FanOf") != std::string::npos ||
        name.find("Shadowstep") != std::string::npos || name.find("Eviscerate") != std::string::npos) {
        bg = 0x3A2A5A;  // rogue violet
    } else if (name.find("Smite") != std::string::npos || name.find("Mend") != std::string::npos ||
               name.find("Holy") != std::string::npos || name.find("Sanctuary") != std::string::npos) {
        bg = 0x2A4A8A;  // priest blue
    }
    c.rrect(vec2(1, 1), vec2(63, 63), 10, solid(shade(hex(bg), 0.5f)));
    c.rrect(vec2(3, 3), vec2(61, 61), 8, vgrad(shade(hex(bg), 1.25f), shade(hex(bg), 0.7f), 3, 61));
    const vec4 w = hex(0xF4F0E8), y = hex(0xF8D050), g = hex(0x70E060), r = hex(0xF04030);
    // Builds a star of n points from 2n corners that alternate between r1, the tips, and r0, the
    // notches. Angle 0 points straight up because x uses the sine and y the negated cosine, and a
    // positive rot turns it clockwise.
    auto star = [&](vec2 ctr, float r0, float r1, int n, vec4 col, float rot) {
        std::vector<vec2> pts;
        for (int i = 0; i < n * 2; ++i) {
            const float a = rot + kPi * static_cast<float>(i) / static_cast<float>(n);
            const float rr = i % 2 == 0 ? r1 : r0;
            pts.emplace_back(ctr.x + std::sin(a) * rr, ctr.y - std::cos(a) * rr);
        }
        c.outlined_poly(pts, solid(col), ol(), 1.0f);
    };
    // The origin is where blade meets handle: the blade extends len + 6 along ang and the handle 8
    // the other way. Like the sword, it is described lying flat and then turned.
    auto knife = [&](vec2 o, float ang, float len, vec4 col) {
        c.outlined_poly(xf({{0, -3}, {len, -2.5f}, {len + 6, 0}, {len, 2.5f}, {0, 3}}, o, ang), solid(col), ol(), 1.0f);
        c.outlined_poly(xf({{-8, -2}, {0, -2}, {0, 2}, {-8, 2}}, o, ang), solid(hex(0x5A3A22)), ol(), 1.0f);
    };
    if (name == "SkillHeavyBlow") {
        star(vec2(40, 24), 7, 16, 7, y, 0.2f);
        c.outlined_poly({{12, 52}, {30, 34}, {36, 40}, {18, 58}}, solid(hex(0x8A6A48)), ol(), 1.0f);
        c.outlined_poly({{24, 26}, {38, 40}, {44, 34}, {30, 20}}, solid(w), ol(), 1.0f);
    } else if (name == "SkillSunder") {
        shield_glyph(c, hex(0x8A8A90), hex(0xC0C4C8), false);
        c.line(vec2(34, 10), vec2(28, 30), 3.0f, r);
        c.line(vec2(28, 30), vec2(36, 42), 3.0f, r);
        c.line(vec2(36, 42), vec2(30, 56), 3.0f, r);
    } else if (name == "SkillCleave") {
        // The arcs of the swing widen and fade together: inner radii 18, 23 and 28 with opacities
        // 0.9, 0.65 and 0.4. The axe is painted over them.
        for (int i = 0; i < 3; ++i)
            c.ring(vec2(32, 40), 18.0f + 5.0f * i, 20.0f + 5.0f * i, hex(0xF4F0E8, 0.9f - 0.25f * i));
        c.outlined_poly({{20, 14}, {40, 8}, {48, 26}, {34, 28}}, solid(w), ol(), 1.2f);
        c.line(vec2(28, 20), vec2(16, 56), 4.0f, hex(0x8A6A48));
    } else if (name == "SkillIronSkin") {
        c.outlined_poly({{32, 8}, {50, 16}, {48, 38}, {32, 56}, {16, 38}, {14, 16}},
                        vgrad(hex(0xE0E4E8), hex(0x808890), 8, 56), ol(), 1.4f);
        c.outlined_poly({{22, 30}, {28, 24}, {36, 24}, {42, 30}, {40, 44}, {24, 44}}, solid(hex(0xB0B8C0)), ol(), 1.0f);
    } else if (name == "SkillShieldCharge") {
        for (int i = 0; i < 3; ++i) c.line(vec2(8, 22 + 10 * i), vec2(22, 22 + 10 * i), 3.0f, w);
        c.outlined_poly({{26, 12}, {54, 12}, {53, 32}, {40, 54}, {27, 32}}, vgrad(hex(0xD04030), hex(0x802018), 12, 54),
                        ol(), 1.4f);
        c.circle(vec2(40, 28), 4, y);
    } else if (name == "SkillExecute") {
        sword_glyph(c, w, y, 26.0f, 3.5f);
        c.circle(vec2(46, 46), 9, r);
        c.poly({{42, 44}, {46, 40}, {50, 44}, {46, 52}}, ol());
    } else if (name == "SkillShiv") {
        knife(vec2(20, 44), -kPi * 0.25f, 18, w);
    } else if (name == "SkillVenomEdge") {
        knife(vec2(18, 40), -kPi * 0.3f, 20, hex(0xB0F0A0));
        c.poly({{40, 36}, {44, 44}, {42, 50}, {38, 50}, {36, 44}}, g);
        c.circle(vec2(40, 48), 3.2f, g);
    } else if (name == "SkillFade") {
        c.poly({{20, 54},
                {20, 28},
                {26, 16},
                {32, 13},
                {38, 16},
                {44, 28},
                {44, 54},
                {39, 49},
                {35, 54},
                {30, 49},
                {25, 54}},
               hex(0xF4F0E8, 0.55f));
        c.circle(vec2(28, 28), 2.5f, ol());
        c.circle(vec2(36, 28), 2.5f, ol());
    } else if (name == "SkillFanOfKnives") {
        // Three knives share the pivot (32, 52). The middle one points straight up and the others
        // lean 0.55 radians, about 32 degrees, to either side.
        for (int i = 0; i < 3; ++i) knife(vec2(32, 52), -kPi * 0.5f + (static_cast<float>(i) - 1.0f) * 0.55f, 22, w);
    } else if (name == "SkillShadowstep") {
        // Three footprints climb to the right with rising opacity, 0.45, 0.7 and then full, so the
        // newest step stands out.
        c.ellipse(vec2(18, 46), vec2(5, 8), 0.3f, solid(hex(0xF4F0E8, 0.45f)));
        c.ellipse(vec2(30, 36), vec2(5, 8), 0.3f, solid(hex(0xF4F0E8, 0.7f)));
        c.ellipse(vec2(42, 24), vec2(5, 8), 0.3f, solid(w));
        c.poly({{44, 8}, {56, 12}, {50, 20}}, hex(0xB080F0));
    } else if (name == "SkillEviscerate") {
        for (int i = 0; i < 3; ++i) c.line(vec2(16 + 8 * i, 12), vec2(28 + 8 * i, 52), 3.5f, r);
        c.line(vec2(14, 40), vec2(50, 22), 3.0f, w);
    } else if (name == "SkillSmite") {
        c.outlined_poly({{36, 6}, {20, 34}, {30, 34}, {24, 58}, {46, 26}, {35, 26}, {42, 6}}, solid(y), ol(), 1.3f);
    } else if (name == "SkillMend" || name == "SkillGreaterMend") {
        // Both healing skills use one cross; the greater one is gold instead of green and gains a
        // ring.
        const bool big = name == "SkillGreaterMend";
        c.outlined_poly({{26, 12},
                         {38, 12},
                         {38, 26},
                         {52, 26},
                         {52, 38},
                         {38, 38},
                         {38, 52},
                         {26, 52},
                         {26, 38},
                         {12, 38},
                         {12, 26},
                         {26, 26}},
                        solid(big ? y : g), ol(), 1.4f);
        if (big) c.ring(vec2(32, 32), 25, 28, w);
    } else if (name == "SkillHolyFire") {
        c.outlined_poly({{20, 54}, {16, 38}, {24, 24}, {30, 8}, {36, 22}, {46, 30}, {46, 54}},
                        vgrad(hex(0xFFFFFF), hex(0xF8C040), 8, 54), ol(), 1.2f);
        c.poly({{26, 54}, {26, 42}, {32, 30}, {38, 42}, {38, 54}}, hex(0xF8E890));
    } else if (name == "SkillSanctuary") {
        c.poly({{8, 48}, {56, 48}, {56, 54}, {8, 54}}, w);
        c.ring(vec2(32, 48), 18, 22, hex(0xA0D0FF));
        c.line(vec2(32, 18), vec2(32, 40), 3.0f, w);
        c.line(vec2(24, 26), vec2(40, 26), 3.0f, w);
    } else if (name == "SkillHolyWrath") {
        // Twelve rays with tips at radius 25 and notches at 10; the white disc of radius 8 goes on
        // top and covers the centre.
        star(vec2(32, 32), 10, 25, 12, y, 0.0f);
        c.circle(vec2(32, 32), 8, w);
    }
    return c.resolve();
}

// Draws the backpack for that one name and a breastplate for any other, so a further gui image
// needs its own branch.
Image gui_icon(const std::string& name) {
    Canvas c(64, 64);
    if (name == "BackPack") {
        c.outlined_poly({{16, 20}, {22, 12}, {42, 12}, {48, 20}, {50, 56}, {14, 56}},
                        vgrad(hex(0xA87040), hex(0x6A4020), 12, 56), ol(), 1.6f);
        c.outlined_poly({{18, 34}, {46, 34}, {46, 48}, {18, 48}}, solid(hex(0x8A5A30)), ol(), 1.2f);
        c.line(vec2(26, 12), vec2(38, 12), 3.0f, hex(0x4A2A14));
        c.rrect(vec2(29, 36), vec2(35, 42), 1, solid(hex(0xE0C060)));
    } else {
        c.outlined_poly({{18, 10},
                         {26, 14},
                         {38, 14},
                         {46, 10},
                         {56, 18},
                         {50, 30},
                         {46, 28},
                         {46, 54},
                         {18, 54},
                         {18, 28},
                         {14, 30},
                         {8, 18}},
                        vgrad(hex(0xC0C8D0), hex(0x707880), 10, 54), ol(), 1.6f);
        c.line(vec2(32, 16), vec2(32, 52), 2.0f, hex(0xFFFFFF, 0.5f));
    }
    return c.resolve();
}

}  // namespace

// Paints each image and pairs it with its output path. The contact sheet lays the images out in
// this order: 12 ground tiles, 205 tiered items, 15 plain items, 18 skills, 2 gui icons and 6 sky
// faces, 258 in total.
std::vector<std::pair<std::string, Image>> build_images() {
    std::vector<std::pair<std::string, Image>> out;
    for (const char* g : {"water", "beach", "grass", "path", "desert", "wood", "deadgrass", "darkmoss", "crag", "ash",
                          "snow", "crypt"}) {
        out.emplace_back(std::string("textures/") + g + ".png", ground(g));
    }
    static const int levels[] = {4, 8, 12, 16, 20};
    for (int lv : levels) {
        const int tier = tier_of_level(lv);
        char suffix[8];
        // Pads the level to two digits, so level 4 gives "_04" and the names have equal length.
        std::snprintf(suffix, sizeof suffix, "_%02d", lv);
        // Six families by six slots make 36 icons per level; the five calls after the loops bring
        // that to 41.
        for (const char* fam : {"cloth", "leather", "studded", "chain", "splint", "plate"}) {
            for (const char* slot : {"head", "chest", "legs", "hands", "feet", "wrists"}) {
                out.emplace_back(std::string("textures/items/") + fam + "_" + slot + suffix + ".png",
                                 item_icon(fam, slot, tier));
            }
        }
        // These items have no separate slot, so one word serves as both family and slot. item_icon
        // depends on that, since it finds the sword by slot and the dagger, staff and shield by
        // family.
        out.emplace_back(std::string("textures/items/cloak") + suffix + ".png", item_icon("cloak", "cloak", tier));
        out.emplace_back(std::string("textures/items/shield") + suffix + ".png", item_icon("shield", "shield", tier));
        out.emplace_back(std::string("textures/items/sword") + suffix + ".png", item_icon("sword", "sword", tier));
        out.emplace_back(std::string("textures/items/dagger") + suffix + ".png", item_icon("dagger", "dagger", tier));
        out.emplace_back(std::string("textures/items/staff") + suffix + ".png", item_icon("staff", "staff", tier));
    }
    for (const char* n : {"Bread", "Cheese", "GoldCoin", "pickaxe_01", "axe_01", "Stone_01", "Log_01", "HouseDeed",
                          "ChapelDeed", "TavernDeed", "SilverCoin", "CopperCoin", "Campfire", "Sword01", "Fist01"}) {
        out.emplace_back(std::string("textures/items/") + n + ".png", misc_icon(n));
    }
    for (const char* n :
         {"SkillHeavyBlow", "SkillSunder", "SkillCleave", "SkillIronSkin", "SkillShieldCharge", "SkillExecute",
          "SkillShiv", "SkillVenomEdge", "SkillFade", "SkillFanOfKnives", "SkillShadowstep", "SkillEviscerate",
          "SkillSmite", "SkillMend", "SkillHolyFire", "SkillSanctuary", "SkillGreaterMend", "SkillHolyWrath"}) {
        out.emplace_back(std::string("textures/items/") + n + ".png", skill_icon(n));
    }
    out.emplace_back("textures/gui/BackPack.png", gui_icon("BackPack"));
    out.emplace_back("textures/gui/Chest.png", gui_icon("Chest"));
    for (int f = 0; f < 6; ++f) {
        // The position in this list is the face number given to sky_face, so the two orders must
        // change together.
        static const char* names[] = {"px", "nx", "py", "ny", "pz", "nz"};
        out.emplace_back(std::string("skybox/") + names[f] + ".png", sky_face(f));
    }
    return out;
}

}  // namespace assetgen
