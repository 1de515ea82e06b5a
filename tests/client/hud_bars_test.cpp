// The cast and gather bars over the HUD's clock: their labels, fills and
// visibility, the cast's end on the client, and lengths that cannot run.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "map.hpp"
#include "support/hud_bar.hpp"
#include "support/hud_game.hpp"
#include "ui/hud/hud_state.hpp"

using namespace engine;
using namespace engine::ui;
using namespace hud;
using testing_support::HudGame;
using testing_support::TestClock;

namespace {

// Puts the HUD on a test clock. A test sets a cast or gathering with a start on that clock, goes
// to a time with at(), which is counted from the clock's start and not from the previous call, and
// reads the bar's nodes after that one frame.
struct Bars : HudGame {
    Bars() { clock.install(world()); }
    // At t0 + secs, one frame.
    void at(double secs) {
        clock.set(secs);
        frame();
    }
    // A hidden bar keeps its node and only changes its display, so the lookup works in both
    // states.
    template <class Bar>
    bool shown() {
        return world().get<ui::Node>(one<Bar>())->display == Display::Flex;
    }
    template <class Label>
    std::string label() {
        return world().get<Text>(one<Label>())->text;
    }
    // This is the width asked for in the style, not the laid-out one, so it can be compared as a
    // percentage.
    template <class Fill>
    Val fill() {
        return world().get<ui::Node>(one<Fill>())->width;
    }
    CastProgress& cast() { return world().resource_mut<CastProgress>(); }
    GatherProgress& gather() { return world().resource_mut<GatherProgress>(); }

    TestClock clock;
};

// The first tile of the main map with that prop (none: without a prop).
std::pair<std::int32_t, std::int32_t> tile_with(std::optional<map::PropKind> want) {
    // Scans row by row and compares optionals, so an empty request matches the first tile that has
    // no prop.
    for (std::int32_t y = 0; y < 576; ++y)
        for (std::int32_t x = 0; x < 320; ++x)
            if (map::prop_at(x, y) == want) return {x, y};
    ADD_FAILURE() << "no such tile";
    return {0, 0};
}

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

TEST(CastBar, FillsOverTheCastAndEndsIt) {
    Bars t;
    EXPECT_FALSE(t.shown<CastBar>());
    t.cast().set(t.clock.after(0.0), proto::AbilityId::HeavyBlow, 2.0f);
    t.at(0.0);
    EXPECT_TRUE(t.shown<CastBar>());
    EXPECT_EQ(t.label<CastBarLabel>(), "Heavy Blow  0%");
    EXPECT_EQ(t.fill<CastBarFill>(), Val::Percent(0));
    t.at(1.0);
    EXPECT_EQ(t.label<CastBarLabel>(), "Heavy Blow  50%");
    EXPECT_EQ(t.fill<CastBarFill>(), Val::Percent(50));
    // Just short of the 2 second length the bar still shows; at exactly 2.0 it is gone, so the end
    // itself no longer belongs to the cast.
    t.at(1.99);
    EXPECT_TRUE(t.shown<CastBar>());
    t.at(2.0);
    EXPECT_FALSE(t.shown<CastBar>());
    EXPECT_FALSE(t.cast().active) << "the client ends the cast";

    // A new cast restarts the bar with its own name.
    t.cast().set(t.clock.after(2.0), proto::AbilityId::HolyWrath, 4.0f);
    // One second into a cast of four that began at 2.0.
    t.at(3.0);
    EXPECT_EQ(t.label<CastBarLabel>(), "Holy Wrath  25%");
}

TEST(CastBar, LengthsThatCannotRunEndAtOnceAndOthersStayInRange) {
    Bars t;
    // Each round sets a new cast, because the frame before it has already ended the previous one.
    for (const float len : {0.0f, -1.0f, NaN}) {
        t.cast().set(t.clock.after(0.0), proto::AbilityId::Smite, len);
        t.at(0.0);
        EXPECT_FALSE(t.shown<CastBar>()) << len;
        EXPECT_FALSE(t.cast().active) << len;
        EXPECT_EQ(t.label<CastBarLabel>().find("NaN"), std::string::npos);
    }

    // Pushed back so far that its start lies ahead: 0 %, not below.
    t.cast().set(t.clock.after(1.0), proto::AbilityId::Smite, 2.0f);
    // The start lies one second ahead, so the plain ratio would be -1 / 2; it is held at 0.
    t.at(0.0);
    EXPECT_EQ(t.label<CastBarLabel>(), "Smite  0%");
    EXPECT_EQ(t.fill<CastBarFill>(), Val::Percent(0));

    // An endless cast shows 0 % until the server ends it.
    t.cast().set(t.clock.after(0.0), proto::AbilityId::Smite, std::numeric_limits<float>::infinity());
    // Any finite time divided by infinity is 0, and the end is never reached, so the bar stays up
    // even after 1000 seconds.
    t.at(1000.0);
    EXPECT_TRUE(t.shown<CastBar>());
    EXPECT_EQ(t.label<CastBarLabel>(), "Smite  0%");
}

TEST(GatherBar, NamesTheTilesPropAndStaysFullPastItsDuration) {
    Bars t;
    EXPECT_FALSE(t.shown<GatherBar>());
    const struct {
        std::optional<map::PropKind> prop;
        const char* label;
    } cases[] = {
        {map::PropKind::Tree, "Chopping\u2026 37%"},
        {map::PropKind::Rock, "Mining\u2026 37%"},
        {std::nullopt, "Gathering\u2026 37%"},
    };
    for (const auto& c : cases) {
        // The label depends on the tile's prop, so each case needs a tile from the map that really
        // has it.
        const auto [x, y] = tile_with(c.prop);
        t.gather().set(t.clock.after(0.0), x, y, 1.0f);
        t.at(0.37);
        EXPECT_TRUE(t.shown<GatherBar>());
        EXPECT_EQ(t.label<GatherBarLabel>(), c.label);
        EXPECT_EQ(t.fill<GatherBarFill>().kind, Val::Kind::Percent);
        // 0.37 is not exact in binary, so the width is compared with a margin while the label
        // shows whole percents.
        EXPECT_NEAR(t.fill<GatherBarFill>().value, 37.0f, 1e-3f);
    }
    // Five times the duration is held at 100%. Unlike a cast, the gathering stays active and its
    // bar visible until it is cleared.
    t.at(5.0);
    EXPECT_EQ(t.label<GatherBarLabel>(), "Gathering\u2026 100%");
    EXPECT_EQ(t.fill<GatherBarFill>(), Val::Percent(100));
    EXPECT_TRUE(t.gather().active) << "only the dispatcher ends a gathering";
    t.gather().clear();
    t.frame();
    EXPECT_FALSE(t.shown<GatherBar>());
}

// Dividing by a zero duration gives infinity once time has passed, which reads as full. At the
// very start it is 0 / 0, which is no number and reads as empty, as does a NaN duration.
TEST(GatherBar, ADurationOfZeroOrNaNReadsFullOrEmpty) {
    Bars t;
    const struct {
        float duration;
        double at;
        const char* label;
    } cases[] = {
        {0.0f, 0.5, "Gathering\u2026 100%"},
        {0.0f, 0.0, "Gathering\u2026 0%"},
        {NaN, 0.5, "Gathering\u2026 0%"},
    };
    const auto [x, y] = tile_with(std::nullopt);
    for (const auto& c : cases) {
        t.gather().set(t.clock.after(0.0), x, y, c.duration);
        t.at(c.at);
        EXPECT_EQ(t.label<GatherBarLabel>(), c.label) << c.duration << " at " << c.at;
    }
}
