/*
 * Stores RGBA8 pixels, draws shapes into a supersampled canvas and encodes images as PNG bytes.
 * Canvas shapes reduce to an inside test plus a bounding box, which fill runs over the enlarged
 * image, blending the paint wherever the test holds. Later shapes therefore cover earlier ones.
 * resolve averages the enlarged pixels down to the final size and leaves the canvas unchanged.
 * Colours carry straight, not premultiplied, alpha between these steps.
 */
#include "image.hpp"

#include <algorithm>
#include <cmath>

#include <stb_image_write.h>

namespace assetgen {

// Points outside the image are ignored, so callers may draw over the edge. Channels are clamped,
// then rounded: 0.5 becomes 127.5 and is stored as 128.
void Image::set(int x, int y, vec4 c) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    const std::size_t i = static_cast<std::size_t>((y * w + x) * 4);
    for (int k = 0; k < 4; ++k) {
        px[i + static_cast<std::size_t>(k)] =
            static_cast<std::uint8_t>(std::lround(std::clamp(c[k], 0.0f, 1.0f) * 255.0f));
    }
}

// Coordinates outside are moved to the nearest edge pixel, so the image must hold at least one
// pixel.
vec4 Image::get(int x, int y) const {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    const std::size_t i = static_cast<std::size_t>((y * w + x) * 4);
    return vec4(px[i], px[i + 1], px[i + 2], px[i + 3]) / 255.0f;
}

void Image::blend(int x, int y, vec4 c) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    const vec4 d = get(x, y);
    const float a = c.a + d.a * (1.0f - c.a);
    // Dividing by the combined alpha keeps the colour straight. Half-transparent red over an empty
    // pixel stays pure red at alpha 0.5 rather than darkening; the test avoids dividing by zero
    // when both are transparent.
    const vec3 rgb = a > 0.0f ? (vec3(c) * c.a + vec3(d) * d.a * (1.0f - c.a)) / a : vec3(0.0f);
    set(x, y, vec4(rgb, a));
}

namespace {
void sink(void* ctx, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(ctx);
    const auto* p = static_cast<const unsigned char*>(data);
    // Appends, so the PNG comes out whole even if the writer delivers it in several pieces.
    out->insert(out->end(), p, p + size);
}
}  // namespace

std::vector<unsigned char> encode_png(const Image& img) {
    std::vector<unsigned char> out;
    stbi_write_png_to_func(sink, &out, img.w, img.h, 4, img.px.data(), img.w * 4);
    return out;
}

vec4 hex(unsigned rgb, float a) {
    return vec4(static_cast<float>((rgb >> 16) & 255u), static_cast<float>((rgb >> 8) & 255u),
                static_cast<float>(rgb & 255u), a * 255.0f) /
           255.0f;
}

// Below 1 it scales towards black, above 1 it moves towards white: 0.5 halves the colour, 1.5 goes
// halfway to white and 2 reaches it. Alpha is kept.
vec4 shade(vec4 c, float k) {
    if (k < 1.0f) return vec4(vec3(c) * k, c.a);
    return vec4(vec3(c) + (vec3(1.0f) - vec3(c)) * (k - 1.0f), c.a);
}

Paint solid(vec4 c) {
    return [c](vec2) { return c; };
}

// y0 and y1 must differ, as their difference is the divisor. Beyond them the end colours continue.
Paint vgrad(vec4 top, vec4 bottom, float y0, float y1) {
    return [=](vec2 p) {
        const float t = std::clamp((p.y - y0) / (y1 - y0), 0.0f, 1.0f);
        return top + (bottom - top) * t;
    };
}

Canvas::Canvas(int w, int h, int ss) : w_(w), h_(h), ss_(ss), big_(w * ss, h * ss) {}

void Canvas::fill(const std::function<bool(vec2)>& inside, vec2 lo, vec2 hi, const Paint& p) {
    const float s = static_cast<float>(ss_);
    const int x0 = std::max(0, static_cast<int>(std::floor(lo.x * s))),
              x1 = std::min(big_.w - 1, static_cast<int>(std::ceil(hi.x * s)));
    const int y0 = std::max(0, static_cast<int>(std::floor(lo.y * s))),
              y1 = std::min(big_.h - 1, static_cast<int>(std::ceil(hi.y * s)));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            // Samples the centre of each enlarged pixel, converted back to canvas units: at 4
            // times, pixel 0 is tested at 0.125.
            const vec2 q((static_cast<float>(x) + 0.5f) / s, (static_cast<float>(y) + 0.5f) / s);
            if (inside(q)) big_.blend(x, y, p(q));
        }
    }
}

void Canvas::poly(const std::vector<vec2>& pts, const Paint& p) {
    if (pts.size() < 3) return;
    vec2 lo(1e9f), hi(-1e9f);
    for (vec2 q : pts) {
        lo = glm::min(lo, q);
        hi = glm::max(hi, q);
    }
    fill(
        [&](vec2 q) {
            bool in = false;
            for (std::size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
                // Even-odd rule: each edge crossed to the right of the point flips the result. A
                // horizontal edge fails the first test, which also keeps the division from meeting
                // zero.
                if ((pts[i].y > q.y) != (pts[j].y > q.y) &&
                    q.x < (pts[j].x - pts[i].x) * (q.y - pts[i].y) / (pts[j].y - pts[i].y) + pts[i].x) {
                    in = !in;
                }
            }
            return in;
        },
        lo, hi, p);
}

void Canvas::circle(vec2 c, float r, const Paint& p) {
    fill([&](vec2 q) { return glm::dot(q - c, q - c) <= r * r; }, c - vec2(r), c + vec2(r), p);
}

void Canvas::ellipse(vec2 c, vec2 r, float angle, const Paint& p) {
    const float cs = std::cos(angle), sn = std::sin(angle);
    // The larger radius bounds the ellipse at every angle, so the box need not follow the
    // rotation.
    const float m = std::max(r.x, r.y);
    fill(
        [&](vec2 q) {
            const vec2 d = q - c;
            const vec2 l(d.x * cs + d.y * sn, -d.x * sn + d.y * cs);
            return (l.x * l.x) / (r.x * r.x) + (l.y * l.y) / (r.y * r.y) <= 1.0f;
        },
        c - vec2(m), c + vec2(m), p);
}

void Canvas::line(vec2 a, vec2 b, float width, vec4 c) {
    const vec2 d = b - a;
    const float l = glm::length(d);
    if (l < 1e-6f) return;
    const vec2 n = vec2(-d.y, d.x) / l * (width * 0.5f);
    poly({a + n, b + n, b - n, a - n}, c);
    circle(a, width * 0.5f, c);
    circle(b, width * 0.5f, c);
}

void Canvas::rrect(vec2 lo, vec2 hi, float r, const Paint& p) {
    fill(
        [&](vec2 q) {
            // Finds the nearest point of the rectangle shrunk by r; being within r of it rounds
            // the corners. r must not exceed half the shorter side, or the clamp limits cross.
            const vec2 c = glm::clamp(q, lo + vec2(r), hi - vec2(r));
            return glm::dot(q - c, q - c) <= r * r;
        },
        lo, hi, p);
}

void Canvas::ring(vec2 c, float r0, float r1, vec4 col) {
    fill(
        [&](vec2 q) {
            const float d = glm::dot(q - c, q - c);
            return d >= r0 * r0 && d <= r1 * r1;
        },
        c - vec2(r1), c + vec2(r1), solid(col));
}

void Canvas::outlined_poly(const std::vector<vec2>& pts, const Paint& p, vec4 outline, float width) {
    // Strokes are centred on the edges at twice the width; the polygon then covers the inner half,
    // leaving width visible outside.
    for (std::size_t i = 0; i < pts.size(); ++i) line(pts[i], pts[(i + 1) % pts.size()], width * 2.0f, outline);
    poly(pts, p);
}

Image Canvas::resolve() const {
    Image out(w_, h_);
    const float n = static_cast<float>(ss_ * ss_);
    for (int y = 0; y < h_; ++y) {
        for (int x = 0; x < w_; ++x) {
            vec4 acc(0.0f);
            for (int j = 0; j < ss_; ++j) {
                for (int i = 0; i < ss_; ++i) {
                    const vec4 c = big_.get(x * ss_ + i, y * ss_ + j);
                    // Weights colour by alpha so empty samples do not darken edges. One opaque red
                    // sample among 16 gives pure red at alpha 0.0625.
                    acc += vec4(vec3(c) * c.a, c.a);
                }
            }
            acc /= n;
            out.set(x, y, acc.a > 0.0f ? vec4(vec3(acc) / acc.a, acc.a) : vec4(0.0f));
        }
    }
    return out;
}

}  // namespace assetgen
