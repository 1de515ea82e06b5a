#pragma once
// RGBA8 images, a small anti-aliased vector canvas for icons, and PNG bytes.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "doc.hpp"

namespace assetgen {

struct Image {
    int w = 0, h = 0;
    std::vector<std::uint8_t> px;  // RGBA, row 0 at the top
    Image() = default;
    Image(int width, int height) : w(width), h(height), px(static_cast<std::size_t>(width * height * 4), 0) {}
    void set(int x, int y, vec4 c);  // c in 0..1 sRGB with alpha
    vec4 get(int x, int y) const;
    void blend(int x, int y, vec4 c);  // source over
};

std::vector<unsigned char> encode_png(const Image& img);

// Paint: colour at a point of the canvas (coordinates in canvas units).
using Paint = std::function<vec4(vec2)>;
Paint solid(vec4 c);
Paint vgrad(vec4 top, vec4 bottom, float y0, float y1);
vec4 hex(unsigned rgb, float a = 1.0f);
vec4 shade(vec4 c, float k);  // k < 1 darker, > 1 lighter

// Supersampled drawing surface: shapes are drawn at 4× and averaged down.
class Canvas {
public:
    Canvas(int w, int h, int ss = 4);
    void poly(const std::vector<vec2>& pts, const Paint& p);
    void poly(const std::vector<vec2>& pts, vec4 c) { poly(pts, solid(c)); }
    void circle(vec2 c, float r, const Paint& p);
    void circle(vec2 c, float r, vec4 col) { circle(c, r, solid(col)); }
    void ellipse(vec2 c, vec2 r, float angle, const Paint& p);
    void line(vec2 a, vec2 b, float width, vec4 c);
    void rrect(vec2 lo, vec2 hi, float r, const Paint& p);
    void ring(vec2 c, float r0, float r1, vec4 col);
    // Shape with a darker outline: draws outline-grown copy first.
    void outlined_poly(const std::vector<vec2>& pts, const Paint& p, vec4 outline, float width);
    Image resolve() const;

private:
    void fill(const std::function<bool(vec2)>& inside, vec2 lo, vec2 hi, const Paint& p);
    int w_, h_, ss_;
    Image big_;
};

}  // namespace assetgen
