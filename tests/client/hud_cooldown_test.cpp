// The cooldown overlay: the fan the painter draws for a fraction, and the
// overlay of a bar slot over time on the HUD's clock, for abilities and the
// basic attack's swing.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/hud_bar.hpp"
#include "support/hud_game.hpp"
#include "ui/hud/actionbar.hpp"
#include "ui/hud/cooldown.hpp"

using namespace engine;
using namespace hud::cooldown;
using hud::actionbar::ActionbarSlots;
using testing_support::count_fan;
using testing_support::dark_at;
using testing_support::HudGame;
using testing_support::overlay_image;
using testing_support::slot_parts;
using testing_support::SlotParts;
using testing_support::TestClock;

namespace {

constexpr float COOLDOWN_NAN = std::numeric_limits<float>::quiet_NaN();
constexpr float COOLDOWN_INF = std::numeric_limits<float>::infinity();

// Starts from a buffer of nonzero bytes, so a painter that sets only the dark pixels and leaves
// the rest alone is caught by others_clear.
std::vector<std::uint8_t> painted(float f) {
    std::vector<std::uint8_t> px(IMAGE_BYTES, 77);  // stale content must go
    paint_cooldown(px, f);
    return px;
}

}  // namespace

TEST(CooldownPainter, FanForTheFraction) {
    struct Case {
        float f;
        std::size_t dark;
    };
    // The image has 48 * 48 = 2304 pixels, so half is 1152. Fractions outside 0 to 1 are clamped
    // and NaN paints nothing. 0.0375 is 0.3 s left of 8 s, the same state
    // SunderRunsDownAndClearsOnce reaches at 7.7 s.
    for (const Case c : {Case{1.0f, 2304}, Case{0.0f, 0}, Case{COOLDOWN_NAN, 0}, Case{-0.5f, 0}, Case{2.0f, 2304},
                         Case{0.5f, 1152}, Case{0.0375f, 68}}) {
        const auto px = painted(c.f);
        const auto fan = count_fan(px);
        EXPECT_EQ(fan.dark, c.dark) << "f = " << c.f;
        EXPECT_TRUE(fan.others_clear) << "f = " << c.f;
    }

    // Half: exactly the lower half, also at both edges.
    const auto half = painted(0.5f);
    // Rows count downwards, so the lower half begins at row 24 and row 23 is the last clear one.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) ASSERT_EQ(dark_at(half, x, y), y >= 24) << x << ", " << y;
    EXPECT_TRUE(dark_at(half, 47, 24) && dark_at(half, 0, 24));
    EXPECT_FALSE(dark_at(half, 47, 23) || dark_at(half, 0, 23));

    // A thin fan hangs from the bottom edge, symmetric about the middle.
    const auto thin = painted(0.0375f);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            if (!dark_at(thin, x, y)) continue;
            // The fan spans 0.0375 * 360 = 13.5 degrees, 6.75 to each side of straight down. Pixel
            // centres half a pixel from the middle line are first covered about 4.2 px below the
            // centre, which is row 28. Each side then has columns of 20, 11 and 3 pixels, 68 in
            // all.
            EXPECT_GE(y, 28) << x << ", " << y;
            EXPECT_TRUE(dark_at(thin, 47 - x, y)) << x << ", " << y;
        }
}

TEST(CooldownMaths, FractionsSecondsAndTheImage) {
    EXPECT_EQ(unit_fraction(COOLDOWN_NAN), 0.0f);
    EXPECT_EQ(unit_fraction(-COOLDOWN_INF), 0.0f);
    EXPECT_EQ(unit_fraction(COOLDOWN_INF), 1.0f);
    EXPECT_EQ(unit_fraction(0.25f), 0.25f);

    // Seconds round up, so "1" stays until the time is over and a running cooldown never reads 0.
    EXPECT_EQ(secs_text(0.3f), "1");
    EXPECT_EQ(secs_text(8.0f), "8");
    EXPECT_EQ(secs_text(7.01f), "8");
    // Converting a float beyond the integer's range is undefined behaviour in C++, so huge and
    // infinite values have to stop at the largest 32-bit int.
    EXPECT_EQ(secs_text(1e30f), "2147483647") << "saturates";
    EXPECT_EQ(secs_text(COOLDOWN_INF), "2147483647");

    const Instant t0{};
    EXPECT_EQ(secs_between(t0 + std::chrono::seconds(2), t0), 0.0f) << "not after: 0";
    EXPECT_FLOAT_EQ(secs_between(t0, t0 + std::chrono::milliseconds(2500)), 2.5f);

    // A swing with a total of 0 or NaN: full or nothing, never NaN.
    PlayerData p;
    // A swing is the instant it ends and its total in seconds. One second left over a total of 0
    // divides to infinity, which clamps to 1; over NaN it stays NaN, which becomes 0 and counts as
    // not running.
    p.swing = std::pair{t0 + std::chrono::seconds(1), 0.0f};
    EXPECT_EQ(remaining(p, 255, t0).fraction, 1.0f);
    p.swing->second = COOLDOWN_NAN;
    EXPECT_EQ(remaining(p, 255, t0).fraction, 0.0f);
    EXPECT_FALSE(remaining(p, 255, t0).running());
    EXPECT_FALSE(remaining(PlayerData{}, 1, t0).running()) << "no entry";

    const Image img = new_cooldown_image();
    EXPECT_EQ(img.size, glm::uvec2(48, 48));
    EXPECT_EQ(img.format, ImageFormat::Rgba8Srgb);
    // 48 * 48 pixels of four bytes each, all zero and therefore fully transparent.
    EXPECT_EQ(img.data, std::vector<std::uint8_t>(9216, 0));
    EXPECT_EQ(img.array_layers, 1u);
    EXPECT_EQ(img.view_dimension, ImageViewDimension::D2);
    // The overlay is repainted as time passes and these tests read the pixels back, so the data
    // has to outlive the upload.
    EXPECT_TRUE(img.keep_data_after_upload);
    EXPECT_FALSE(img.render_target);
    EXPECT_FALSE(img.sampler.mipmaps);
    EXPECT_EQ(img.sampler.mag_filter, ImageFilterMode::Nearest);
    EXPECT_EQ(img.sampler.min_filter, ImageFilterMode::Nearest);
    EXPECT_EQ(img.sampler.address_mode_u, ImageAddressMode::ClampToEdge);
    EXPECT_EQ(img.sampler.address_mode_v, ImageAddressMode::ClampToEdge);
}

namespace {

// The HUD in Game with a bar set and the clock in the test's hand.
struct BarGame : HudGame {
    explicit BarGame(std::array<std::uint8_t, 5> bar) : HudGame(testing_support::bar_icons()) {
        // The test clock goes in before the first frame, so the overlays do not run on real time
        // at any point.
        clock.install(world());
        world().resource_mut<ActionbarSlots>().slots = bar;
        frame();  // the rebuild's commands
        frame();  // the overlays' first run
    }
    PlayerData& player() { return world().resource_mut<PlayerData>(); }
    // Stores the instant the cooldown ends, not its length. The fraction also needs the ability's
    // total, which for Sunder is 8 s.
    void cool(proto::AbilityId a, double secs_from_t0) { player().cooldowns[a] = clock.after(secs_from_t0); }
    // At t0 + secs, one frame.
    void at(double secs) {
        clock.set(secs);
        frame();
    }
    SlotParts parts(std::uint8_t i) { return slot_parts(world(), i); }
    const Image& image(std::uint8_t i) { return *overlay_image(world(), parts(i).overlay); }
    std::size_t dark(std::uint8_t i) { return count_fan(image(i).data).dark; }
    std::string secs(std::uint8_t i) { return world().get<ui::Text>(parts(i).secs)->text; }
    bool active(std::uint8_t i) { return world().get<CooldownFx>(parts(i).overlay)->active; }

    TestClock clock;
};

constexpr std::uint8_t SUNDER = 1;

}  // namespace

TEST(CooldownOverlay, SunderRunsDownAndClearsOnce) {
    BarGame t({255, SUNDER, 254, 254, 254});
    ASSERT_TRUE(t.parts(1).complete());
    t.cool(proto::AbilityId::Sunder, 8.0);

    t.at(0.0);
    EXPECT_EQ(t.dark(1), 2304u);
    EXPECT_EQ(t.secs(1), "8");
    EXPECT_TRUE(t.active(1));

    t.at(4.0);
    EXPECT_EQ(t.dark(1), 1152u);
    EXPECT_TRUE(dark_at(t.image(1).data, 47, 24));
    EXPECT_FALSE(dark_at(t.image(1).data, 47, 23));
    EXPECT_EQ(t.secs(1), "4");

    // 0.3 s of 8 s are left: a fraction of 0.0375, and a text rounded up to "1".
    t.at(7.7);
    EXPECT_EQ(t.dark(1), 68u);
    EXPECT_EQ(t.secs(1), "1");

    t.at(8.0);
    // Read after the frame that cleared the overlay. If later idle frames wrote to the image
    // again, its revision would move on and cause needless uploads.
    const std::uint64_t cleared = t.image(1).revision();
    EXPECT_EQ(t.dark(1), 0u);
    EXPECT_EQ(t.secs(1), "");
    EXPECT_FALSE(t.active(1));

    t.at(9.0);
    t.at(10.0);
    EXPECT_EQ(t.image(1).revision(), cleared) << "idle: no repaint";
}

TEST(CooldownOverlay, LongerThanItsTotalStaysFullWithTheRealSeconds) {
    BarGame t({255, SUNDER, 254, 254, 254});
    // 20 s left of a total of 8 s clamps to a full fan, while the text still counts the real time.
    // At 11.5 there are 8.5 s left, still full and shown as "9"; at 16 the 4 s left are half.
    t.cool(proto::AbilityId::Sunder, 20.0);
    t.at(0.0);
    EXPECT_EQ(t.dark(1), 2304u);
    EXPECT_EQ(t.secs(1), "20");
    t.at(11.5);
    EXPECT_EQ(t.dark(1), 2304u);
    EXPECT_EQ(t.secs(1), "9");
    t.at(16.0);
    EXPECT_EQ(t.dark(1), 1152u);
    EXPECT_EQ(t.secs(1), "4");
}

TEST(CooldownOverlay, TheBasicAttackFollowsTheSwing) {
    BarGame t({255, 254, 254, 254, 254});
    t.at(0.0);
    EXPECT_EQ(t.dark(0), 0u) << "no swing yet";
    EXPECT_EQ(t.secs(0), "");

    // What the dispatcher stores after an own swing with a dagger.
    t.player().swing = std::pair{t.clock.after(1.5), 1.5f};
    t.at(0.0);
    EXPECT_EQ(t.dark(0), 2304u);
    EXPECT_EQ(t.secs(0), "2");
    t.at(0.45);
    EXPECT_EQ(t.secs(0), "2");
    t.at(0.75);
    EXPECT_EQ(t.dark(0), 1152u);
    EXPECT_EQ(t.secs(0), "1");
    t.at(1.4);
    EXPECT_EQ(t.secs(0), "1");
    t.at(1.5);
    EXPECT_EQ(t.dark(0), 0u);
    EXPECT_EQ(t.secs(0), "");
}

TEST(CooldownOverlay, NewCooldownsWithoutTheAbilityClearItNextFrame) {
    BarGame t({255, SUNDER, 254, 254, 254});
    t.cool(proto::AbilityId::Sunder, 6.0);
    t.at(2.0);
    ASSERT_EQ(t.secs(1), "4");
    // The dispatcher replaces the whole map with what the message lists.
    t.player().cooldowns = {{proto::AbilityId::HeavyBlow, t.clock.after(5.0)}};
    // Sunder would have had 3.9 s left. The missing entry alone has to clear the overlay, without
    // waiting for the old end time.
    t.at(2.1);
    EXPECT_EQ(t.dark(1), 0u);
    EXPECT_EQ(t.secs(1), "");
    EXPECT_FALSE(t.active(1));
}

TEST(CooldownOverlay, TwoSlotsOfOneAbilityMatchAndAnIdleOneIsNotRepainted) {
    BarGame t({255, SUNDER, SUNDER, 254, 254});
    // Taken after the setup frames, so any later change means that the basic attack's slot was
    // repainted although it has no swing.
    const std::uint64_t idle = t.image(0).revision();
    t.cool(proto::AbilityId::Sunder, 8.0);
    t.at(3.0);
    EXPECT_NE(&t.image(1), &t.image(2)) << "each slot has its own image";
    EXPECT_EQ(t.image(1).data, t.image(2).data);
    EXPECT_EQ(t.secs(1), t.secs(2));
    // 5 s of 8 s are left, a fraction of 0.625, so more than half is dark.
    EXPECT_GT(t.dark(1), 1152u);
    t.at(3.5);
    EXPECT_EQ(t.image(0).revision(), idle) << "the basic attack's overlay stayed idle";
    EXPECT_EQ(t.secs(0), "");
}

TEST(CooldownOverlay, AWrongSizedBufferIsReplacedAndAnOverlayMadeDuringACooldownShowsIt) {
    BarGame t({255, 254, 254, 254, 254});
    t.cool(proto::AbilityId::Sunder, 8.0);
    t.at(4.0);
    // Made while Sunder already cools: the first frame after shows it.
    t.world().resource_mut<ActionbarSlots>().slots[3] = SUNDER;
    // Two frames as in the constructor: one for the rebuild's commands, one for the new overlay's
    // first run.
    t.frame();
    t.frame();
    ASSERT_TRUE(t.parts(3).complete());
    EXPECT_EQ(t.dark(3), 1152u);
    EXPECT_EQ(t.secs(3), "4");

    // Shrinks the live buffer behind the overlay's back. Painting 9216 bytes into it as it is
    // would write out of bounds, so it has to be replaced first.
    const_cast<Image&>(t.image(3)).data.resize(10);
    // The time is unchanged, so the new buffer must show the same half fan as before.
    t.at(4.0);
    EXPECT_EQ(t.image(3).data.size(), 9216u);
    EXPECT_EQ(t.dark(3), 1152u);
}
