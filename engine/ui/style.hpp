// The style of a UI node: the flexbox vocabulary the screens build with.
// Lengths are in UI pixels; the global UI scale multiplies them at layout.
#pragma once

#include <cstdint>

namespace engine::ui {

// A length: automatic, UI pixels, or a percentage of the containing box.
struct Val {
    enum class Kind : std::uint8_t { Auto, Px, Percent };
    Kind kind = Kind::Auto;
    float value = 0.0f;

    static constexpr Val Auto() { return {}; }
    static constexpr Val Px(float v) { return {Kind::Px, v}; }
    static constexpr Val Percent(float v) { return {Kind::Percent, v}; }

    constexpr bool is_auto() const { return kind == Kind::Auto; }
    friend constexpr bool operator==(const Val&, const Val&) = default;
};

// One length per side.
struct UiRect {
    Val left = Val::Px(0);
    Val right = Val::Px(0);
    Val top = Val::Px(0);
    Val bottom = Val::Px(0);

    static constexpr UiRect all(Val v) { return {v, v, v, v}; }
    static constexpr UiRect px(float l, float r, float t, float b) {
        return {Val::Px(l), Val::Px(r), Val::Px(t), Val::Px(b)};
    }
    static constexpr UiRect axes(Val horizontal, Val vertical) { return {horizontal, horizontal, vertical, vertical}; }
    friend constexpr bool operator==(const UiRect&, const UiRect&) = default;
};

enum class Display : std::uint8_t { Flex, None };
enum class PositionType : std::uint8_t { Relative, Absolute };
enum class FlexDirection : std::uint8_t { Row, Column };
enum class JustifyContent : std::uint8_t { Start, Center, End, SpaceBetween };
enum class AlignItems : std::uint8_t { Start, Center, End, Stretch };
// An item's own alignment across its line; Auto takes the parent's align_items.
enum class AlignSelf : std::uint8_t { Auto, Start, Center, End, Stretch };
// Wrap: items that do not fit the main size start a new line; lines stack
// across, row_gap / column_gap apart, each as thick as its thickest item.
enum class FlexWrap : std::uint8_t { NoWrap, Wrap };
enum class OverflowAxis : std::uint8_t { Visible, Clip, Scroll };

struct Overflow {
    OverflowAxis x = OverflowAxis::Visible;
    OverflowAxis y = OverflowAxis::Visible;

    static constexpr Overflow visible() { return {}; }
    static constexpr Overflow clip() { return {OverflowAxis::Clip, OverflowAxis::Clip}; }
    // Vertical scrolling; content may still spill sideways.
    static constexpr Overflow scroll_y() { return {OverflowAxis::Visible, OverflowAxis::Scroll}; }

    constexpr bool clips() const { return x != OverflowAxis::Visible || y != OverflowAxis::Visible; }
    friend constexpr bool operator==(const Overflow&, const Overflow&) = default;
};

// The layout style of a node. Defaults follow CSS flexbox: a row, items
// stretched across, grow 0, shrink 1, border-box sizing.
struct Node {
    Display display = Display::Flex;
    PositionType position_type = PositionType::Relative;
    Val left = Val::Auto();
    Val right = Val::Auto();
    Val top = Val::Auto();
    Val bottom = Val::Auto();
    Val width = Val::Auto();
    Val height = Val::Auto();
    Val min_width = Val::Auto();
    Val min_height = Val::Auto();
    Val max_width = Val::Auto();
    Val max_height = Val::Auto();
    FlexDirection flex_direction = FlexDirection::Row;
    JustifyContent justify_content = JustifyContent::Start;
    AlignItems align_items = AlignItems::Stretch;
    AlignSelf align_self = AlignSelf::Auto;
    FlexWrap flex_wrap = FlexWrap::NoWrap;
    Val row_gap = Val::Px(0);
    Val column_gap = Val::Px(0);
    UiRect padding = {};
    UiRect margin = {};
    UiRect border = {};
    float flex_grow = 0.0f;
    float flex_shrink = 1.0f;
    Overflow overflow = {};

    friend bool operator==(const Node&, const Node&) = default;
};

}  // namespace engine::ui
