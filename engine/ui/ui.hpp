// UI nodes as entities: the components screens put on them, the global UI
// scale, and the plugin whose systems pick in PreUpdate and lay out in
// PostUpdate (after Update).
//
//   app.add_plugins(UiPlugin{"assets/fonts/DejaVuSans.ttf"});
//   Entity root = world.spawn(ui::Node{.width = Val::Percent(100), .height = Val::Percent(100),
//                                      .justify_content = JustifyContent::Center});
//   Entity button = world.spawn(ui::Node{.width = Val::Px(240), .height = Val::Px(64)},
//                               BorderRadius{6}, BackgroundColor{Color::srgb(0.25f, 0.28f, 0.3f)},
//                               Interaction::None);
//   Entity label = world.spawn(ui::Node{}, Text{"Play"}, TextFont{22}, TextColor{Color::white()});
//   world.add_child(root, button);
//   world.add_child(button, label);
//   // later: world.get<Interaction>(button), world.is_changed<Interaction>(button)
//
//   world.spawn(ui::Node{.width = Val::Px(64), .height = Val::Px(64)}, ImageNode{image});  // swap .image any time
//   world.spawn(ui::Node{}, ImageNode{.handle = server.load<Image>("textures/items/Bread.png")});  // drawn once loaded
//   Entity list = world.spawn(ui::Node{.height = Val::Px(300), .flex_direction = FlexDirection::Column,
//                                      .overflow = Overflow::scroll_y()},
//                             ScrollPosition{}, RelativeCursorPosition{});
//   // scroll: get_mut<ScrollPosition>(list)->offset.y += 36; layout clamps it to
//   // get<ComputedNode>(list)->ui_scroll_range(); cursor over it: get<RelativeCursorPosition>(list)->cursor_over()
//   // draw after the 3D frame: draw_world_ui(world, renderer, physical_size, scale_factor)
//
// Lengths in components are UI pixels; ComputedNode reports laid-out
// (window logical) pixels, which are UI pixels times the UI scale.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <glm/vec2.hpp>

#include "engine/asset/handle.hpp"
#include "engine/ecs/entity.hpp"
#include "engine/render/color.hpp"
#include "engine/render/image.hpp"
#include "engine/render/renderer.hpp"
#include "engine/ui/style.hpp"
#include "engine/ui/text.hpp"
#include "engine/ui/tree.hpp"

namespace engine {
class App;
class World;
}  // namespace engine

namespace engine::ui {

struct BackgroundColor {
    Color color = Color::none();
    friend bool operator==(const BackgroundColor&, const BackgroundColor&) = default;
};

// One colour for every side of the border.
struct BorderColor {
    Color color = Color::none();
    friend bool operator==(const BorderColor&, const BorderColor&) = default;
};

// Uniform corner radius in UI pixels; the border follows it.
struct BorderRadius {
    float px = 0.0f;
    friend bool operator==(const BorderRadius&, const BorderRadius&) = default;
};

// Lifts the node and its subtree out of the tree's stacking: below all other
// UI when negative (-10), above it when positive (50).
struct GlobalZIndex {
    int value = 0;
    friend bool operator==(const GlobalZIndex&, const GlobalZIndex&) = default;
};

// The pointer's state on a node that can be interacted with.
enum class Interaction : std::uint8_t { None, Hovered, Pressed };

// The node neither takes the pointer nor hides the nodes beneath it from it.
struct IgnorePointer {};

// Blocks the pointer for everything beneath the node, interactive or not.
struct ModalOverlay {};

// Tracks whether the cursor is over the node, whatever lies above it.
struct RelativeCursorPosition {
    // Cursor relative to the node: (0,0) top-left, (1,1) bottom-right; absent
    // outside the window.
    std::optional<glm::vec2> normalized;
    bool over = false;  // inside the node and inside its clipping
    bool cursor_over() const { return over; }
    friend bool operator==(const RelativeCursorPosition&, const RelativeCursorPosition&) = default;
};

// Scroll offset in UI pixels, written by code; layout clamps it to
// [0, content - visible] on the scrolling axes.
struct ScrollPosition {
    glm::vec2 offset{0.0f};
    friend bool operator==(const ScrollPosition&, const ScrollPosition&) = default;
};

// What layout made of the node, in laid-out pixels.
struct ComputedNode {
    glm::vec2 position{0.0f};  // top-left of the border box in the window, scrolling applied
    glm::vec2 size{0.0f};
    glm::vec2 content_size{0.0f};       // scrollable extent of the children
    glm::vec2 visible_size{0.0f};       // padding box
    float inverse_scale_factor = 1.0f;  // 1 / UI scale: laid-out pixels to UI pixels
    Rect clip = Rect::everything();

    glm::vec2 ui_size() const { return size * inverse_scale_factor; }
    glm::vec2 ui_content_size() const { return content_size * inverse_scale_factor; }
    glm::vec2 ui_visible_size() const { return visible_size * inverse_scale_factor; }
    // The largest scroll offset in UI pixels.
    glm::vec2 ui_scroll_range() const {
        return glm::max(glm::vec2{0.0f}, (content_size - visible_size) * inverse_scale_factor);
    }
    bool contains(glm::vec2 p) const { return Rect{position, position + size}.contains(p) && clip.contains(p); }
    friend bool operator==(const ComputedNode&, const ComputedNode&) = default;
};

// A text node: the string (any UTF-8) and how it is drawn.
struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
};
struct TextFont {
    float font_size = 20.0f;  // UI pixels
    friend bool operator==(const TextFont&, const TextFont&) = default;
};
struct TextColor {
    Color color = Color::white();
    friend bool operator==(const TextColor&, const TextColor&) = default;
};
struct TextLayout {
    JustifyText justify = JustifyText::Left;
    bool wrap = true;  // at the available width; explicit "\n" always breaks
    friend bool operator==(const TextLayout&, const TextLayout&) = default;
};
struct TextShadow {
    glm::vec2 offset{4.0f, 4.0f};  // UI pixels, right and down
    Color color = Color::linear_rgb(0, 0, 0, 0.75f);
    friend bool operator==(const TextShadow&, const TextShadow&) = default;
};

// An image stretched over the node: pixels made at run time or a camera's
// render target (`image`), or an image from the asset server (`handle`),
// which shows once it has loaded and shows nothing while it loads or when its
// file is missing or broken. `image` wins when both are set. With neither,
// the node is still the placeholder: a white quad under the tint.
struct ImageNode {
    std::shared_ptr<Image> image = nullptr;
    Color color = Color::white();  // tint
    bool flip_x = false;
    bool flip_y = false;
    Handle<Image> handle = {};

    bool is_placeholder() const { return !image && handle.is_null(); }
    // The picture to draw and to size the node by; null for the placeholder
    // and for a handle that has not (or never) loaded.
    const std::shared_ptr<Image>& shown() const { return image ? image : handle.get(); }
    friend bool operator==(const ImageNode&, const ImageNode&) = default;
};

// Text standing in the 3D world, drawn with the UI's font: laid out in the
// entity's local x–y plane (x right, y up, read from +z), centred on its
// origin, one line per "\n". `font_size` is in local units; the entity's
// world transform places, turns and scales it. Needs no Node.
struct WorldText {
    std::string text;
    float font_size = 1.0f;
    Color color = Color::white();
    friend bool operator==(const WorldText&, const WorldText&) = default;
};

// Global UI scale: multiplies every UI length and font size.
struct UiScale {
    float value = 1.0f;
    friend bool operator==(const UiScale&, const UiScale&) = default;
};
// The scale the layout applies: UiScale's value, or 1 without the resource
// or for a value that is not a finite, positive number. Window pixels
// divided by it are UI pixels.
float ui_scale(const World& world);

// One drawable of the UI in laid-out pixels, bottom to top.
struct UiQuad {
    enum class Kind : std::uint8_t { Rect, Image, Glyph };
    Kind kind = Kind::Rect;
    Rect rect;  // the quad
    Rect clip = Rect::everything();
    glm::vec4 color{1.0f};  // sRGB with straight alpha
    glm::vec4 border_color{0.0f};
    glm::vec4 border{0.0f};  // widths left, top, right, bottom
    float radius = 0.0f;
    glm::vec2 uv_min{0.0f}, uv_max{1.0f};  // Image: 0..1; Glyph: atlas pixels
    std::shared_ptr<Image> image;          // Image only; null draws the placeholder
};

struct UiDrawList {
    std::vector<UiQuad> quads;
    const GlyphAtlas* atlas = nullptr;
    glm::vec2 viewport{0.0f};  // laid-out pixels
};

// The plugin's state: the tree mirroring the node entities and the shaped texts.
struct UiContext {
    // Moved, never copied: `text_slots` point into `texts`.
    UiContext() = default;
    UiContext(UiContext&&) = default;
    UiContext& operator=(UiContext&&) = default;
    UiContext(const UiContext&) = delete;
    UiContext& operator=(const UiContext&) = delete;

    UiTree tree;
    std::shared_ptr<Font> font;
    std::unordered_map<Entity, NodeId> nodes;
    std::vector<Entity> entities;  // by NodeId
    struct TextCache {
        float px = 0.0f;
        bool wrap = true;
        std::uint64_t seen = 0;
        std::shared_ptr<ShapedText> shaped;  // holds the string it was shaped from
        TextLayoutInfo layout;  // the last layout for drawing
    };
    std::unordered_map<Entity, TextCache> texts;
    // The same found without hashing, for the work per changed node: the
    // node of an entity by its index (checked against `entities`), a text
    // by node, with what its layout for drawing was made for, and whether a
    // node's entity scrolls.
    struct TextSlot {
        TextCache* cache = nullptr;  // in `texts`
        float laid_width = -1.0f;
        JustifyText justify = JustifyText::Left;  // the node's TextLayout's
        JustifyText laid_justify = JustifyText::Left;
    };
    std::vector<NodeId> node_by_index;
    std::vector<TextSlot> text_slots;
    std::vector<std::uint8_t> scrolls;
    // Texts shaped in the last two frames by string, size and wrapping, so
    // that nodes made anew with a text seen before (a list rebuilt whole)
    // share its shaping instead of repeating it. A key's text is a view of
    // its entry's shaped string, so a text is held once however it is shared.
    struct ShapeKey {
        std::string_view text;
        float px = 0.0f;
        bool wrap = true;
        friend bool operator==(const ShapeKey&, const ShapeKey&) = default;
    };
    struct ShapeKeyHash {
        std::size_t operator()(const ShapeKey& k) const noexcept;
    };
    struct SharedShape {
        std::shared_ptr<ShapedText> shaped;
        std::uint64_t used = 0;  // frame
    };
    std::unordered_map<ShapeKey, SharedShape, ShapeKeyHash> shapes;
    std::unordered_map<Entity, glm::uvec2> image_sizes;
    // World texts, shaped again only when their string changes.
    struct WorldTextCache {
        std::string text;
        TextLayoutInfo layout;
    };
    std::unordered_map<Entity, WorldTextCache> world_texts;
    std::vector<Entity> pressed;        // held since a left press on them
    std::vector<Entity> interacting;    // hovered or pressed after the last picking
    // How many of each mirrored component there were after the last layout
    // run, to notice removals; false until the first run.
    bool mirrored = false;
    std::array<std::size_t, 11> mirrored_counts{};
    std::size_t shaped_last_frame = 0;  // texts shaped by the last layout run: for tests
    std::uint64_t frame = 0;

    Entity entity_of(NodeId id) const { return id < entities.size() ? entities[id] : Entity::null(); }
    NodeId node_of(Entity e) const {
        const NodeId id = e.index < node_by_index.size() ? node_by_index[e.index] : kNoNode;
        return id != kNoNode && entities[id] == e ? id : kNoNode;
    }
    // Heap bytes held for the UI's texts: shapings (each counted once) and
    // their laid-out glyphs.
    std::size_t text_bytes() const;
};

struct UiPlugin {
    // Empty: no font, and no warning about it (texts then do not show).
    std::filesystem::path font_path = "assets/fonts/DejaVuSans.ttf";
    void build(App& app) const;
};

// PostUpdate: mirrors node entities into the tree, shapes changed texts, lays
// out, writes ComputedNode and clamped ScrollPosition.
void ui_layout_system(World& world);
// PreUpdate (after input): hover, press and cursor-over from the last layout.
void ui_focus_system(World& world);
// The UI to draw this frame, from the last layout.
UiDrawList build_ui_draw_list(World& world);
// Glyph quads of every shown WorldText in world space (from the last
// transform propagation) and the atlas they sample.
void build_world_text(World& world, std::vector<TextQuad3d>& quads, TextAtlasView& atlas);

}  // namespace engine::ui
