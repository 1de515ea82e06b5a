// Movement input against a loopback peer: the exact direction of each key
// combination, one Move per change, the run toggle, and the keyboard gates.
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/world_input_fixture.hpp"

using engine::KeyCode;
using fixture::Bytes;
namespace in = world::input;
namespace cam = world::camera;

namespace {

// One over the square root of two as a float, the size of each component when a unit direction
// lies halfway between the axes. Its bits are 0x3F3504F3.
constexpr float DIAG = 0.70710677f;

class Movement : public ::testing::Test {
protected:
    // The system runs once with no key held, so each test starts from a standstill.
    Movement() {
        app.app.add_systems(engine::Update, engine::system("movement_input", in::movement_input));
        app.frame();
    }
    // This only sets key state; the system reacts at the next `app.frame()`, so keys held together
    // arrive as one combination.
    void hold(std::initializer_list<KeyCode> keys) {
        for (KeyCode k : keys) app.key(k, true);
    }
    void release(std::initializer_list<KeyCode> keys) {
        for (KeyCode k : keys) app.key(k, false);
    }
    in::MoveInput& move() { return app.world().resource_mut<in::MoveInput>(); }
    fixture::InputApp app;
};

// Bit-exact: equal key combinations must give identical directions.
void expect_moves(const std::vector<proto::ClientMessage>& got, const std::vector<proto::Vec2>& want) {
    // Comes before the loop because `want[i]` is indexed by the size of `got`. A failure here
    // leaves only this helper, and the calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        const auto* m = std::get_if<proto::client::Move>(&got[i]);
        ASSERT_NE(m, nullptr) << "message " << i << " is not a Move";
        // Comparing bits also tells 0.0 from -0.0, which `==` would not, so a cancelled axis has
        // to come out as positive zero.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(m->direction.x), std::bit_cast<std::uint32_t>(want[i].x)) << i;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(m->direction.y), std::bit_cast<std::uint32_t>(want[i].y)) << i;
    }
}

// W gives (-DIAG, -DIAG) and D gives (DIAG, -DIAG). Held together, x cancels and y is scaled back
// to length one, which makes (0, -1).
TEST_F(Movement, EachKeyCombinationSendsItsExactDirection) {
    const struct {
        const char* name;
        std::initializer_list<KeyCode> keys;
        std::vector<proto::Vec2> on_press;  // empty: nothing to send
    } cases[] = {
        {"W", {KeyCode::KeyW}, {{-DIAG, -DIAG}}},
        {"ArrowUp", {KeyCode::ArrowUp}, {{-DIAG, -DIAG}}},
        {"S", {KeyCode::KeyS}, {{DIAG, DIAG}}},
        {"D", {KeyCode::KeyD}, {{DIAG, -DIAG}}},
        {"A", {KeyCode::KeyA}, {{-DIAG, DIAG}}},
        {"W and D", {KeyCode::KeyW, KeyCode::KeyD}, {{0.0f, -1.0f}}},
        {"W and A", {KeyCode::KeyW, KeyCode::KeyA}, {{-1.0f, 0.0f}}},
        {"S and ArrowRight", {KeyCode::KeyS, KeyCode::ArrowRight}, {{1.0f, 0.0f}}},
        {"W and ArrowUp count once", {KeyCode::KeyW, KeyCode::ArrowUp}, {{-DIAG, -DIAG}}},
        {"A and D cancel", {KeyCode::KeyA, KeyCode::KeyD}, {}},
        {"all eight cancel",
         {KeyCode::KeyW, KeyCode::KeyA, KeyCode::KeyS, KeyCode::KeyD, KeyCode::ArrowUp, KeyCode::ArrowLeft,
          KeyCode::ArrowDown, KeyCode::ArrowRight},
         {}},
    };
    // All cases share one client, so each must end with its keys up and the direction at zero, or
    // the next would start from the wrong state.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hold(c.keys);
        app.frame();
        expect_moves(app.sent(), c.on_press);
        release(c.keys);
        app.frame();
        // Keys that cancel leave the direction at zero, so letting them go changes nothing and
        // sends nothing. Any other combination ends with one zero Move.
        if (c.on_press.empty()) {
            EXPECT_TRUE(app.sent().empty());
        } else {
            expect_moves(app.sent(), {{0.0f, 0.0f}});
        }
        EXPECT_EQ(move().dir, in::WorldXZ{});
    }
}

TEST_F(Movement, HeldKeySendsOneMoveDownAndOneUp) {
    hold({KeyCode::KeyW});
    for (int i = 0; i < 5; ++i) app.frame();
    // Move is message 11; the direction goes as two little-endian f32.
    const Bytes w = {0x0B, 0xF3, 0x04, 0x35, 0xBF, 0xF3, 0x04, 0x35, 0xBF};
    // F3 04 35 BF read as little-endian is 0xBF3504F3, which is -DIAG, once for x and once for y.
    // Reading the sent messages also empties them, so the next check sees only later frames.
    EXPECT_EQ(app.sent_payloads(), std::vector<Bytes>{w});
    for (int i = 0; i < 3; ++i) app.frame();
    EXPECT_TRUE(app.sent().empty());

    // Adding a key changes the direction once; letting go of all stops once.
    hold({KeyCode::KeyD});
    app.frame();
    app.frame();
    // Both keys go up before the same frame. With a frame between them, the key still held would
    // send a direction of its own.
    release({KeyCode::KeyW, KeyCode::KeyD});
    app.frame();
    app.frame();
    expect_moves(app.sent(), {{0.0f, -1.0f}, {0.0f, 0.0f}});

    // Idle with nothing held: never a message.
    for (int i = 0; i < 3; ++i) app.frame();
    EXPECT_TRUE(app.sent().empty());
}

TEST_F(Movement, CtrlTogglesRunningOncePerPress) {
    EXPECT_TRUE(move().running);  // never sent by itself
    app.key(KeyCode::ControlLeft, true);
    app.frame();
    app.frame();  // still held: no second flip
    app.key(KeyCode::ControlLeft, false);
    // A frame with the key up is needed for the next press to count as a new one.
    app.frame();
    // Both keys in one frame: one flip.
    app.key(KeyCode::ControlLeft, true);
    app.key(KeyCode::ControlRight, true);
    app.frame();
    // Read once at the end, so a second flip in any of the frames above would show up as an extra
    // message.
    const auto got = app.sent();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], proto::ClientMessage(proto::client::SetRunning{false}));
    EXPECT_EQ(got[1], proto::ClientMessage(proto::client::SetRunning{true}));
    EXPECT_TRUE(move().running);
}

TEST_F(Movement, CapturedKeyboardOrCharacterViewStopsMovement) {
    const struct {
        const char* name;
        void (*gate)(engine::World&, bool);
    } gates[] = {
        {"keyboard captured", [](engine::World& w, bool on) { w.resource_mut<in::KeyboardCaptured>().value = on; }},
        {"character view", [](engine::World& w, bool on) { w.resource_mut<cam::CharView>().active = on; }},
    };
    for (const auto& g : gates) {
        SCOPED_TRACE(g.name);
        hold({KeyCode::KeyD});
        app.frame();
        expect_moves(app.sent(), {{DIAG, -DIAG}});

        // D is still down when the gate closes, so the stop comes from the gate and not from a
        // release.
        g.gate(app.world(), true);
        app.frame();
        expect_moves(app.sent(), {{0.0f, 0.0f}});

        // Keys and Ctrl are ignored while the gate holds.
        hold({KeyCode::KeyW});
        app.key(KeyCode::ControlLeft, true);
        app.frame();
        app.frame();
        EXPECT_TRUE(app.sent().empty());
        EXPECT_TRUE(move().running);
        // Ctrl goes up while the gate still holds, with no frame in between, so it is no longer
        // down when input opens again.
        app.key(KeyCode::ControlLeft, false);

        // The first frame after, the held keys are sent as a new direction.
        g.gate(app.world(), false);
        app.frame();
        // W was pressed behind the gate and still counts, since the direction comes from the keys
        // held now: W and D give (0, -1). One Move and nothing else also shows that the ignored
        // Ctrl press is not made up for later.
        expect_moves(app.sent(), {{0.0f, -1.0f}});
        release({KeyCode::KeyW, KeyCode::KeyD});
        app.frame();
        expect_moves(app.sent(), {{0.0f, 0.0f}});
    }
}

TEST_F(Movement, UnsentDirectionIsKeptAllTheSame) {
    // Without a connection the Move cannot go out, yet the direction must still follow the keys.
    app.world().resource_mut<net::NetClient>().disconnect();
    hold({KeyCode::KeyS});
    app.frame();
    EXPECT_EQ(move().dir, (in::WorldXZ{DIAG, DIAG}));
}

TEST(MoveDirection, OffsetWithoutHorizontalExtentGivesNoDirection) {
    for (int side = -1; side <= 1; ++side) {
        for (int depth = -1; depth <= 1; ++depth) {
            // A camera straight above has a horizontal offset of length zero, which cannot be
            // scaled to length one. All nine inputs must therefore give zero instead of dividing
            // by it.
            EXPECT_EQ(in::move_direction(side, depth, {0.0f, 20.0f, 0.0f}), in::WorldXZ{}) << side << "," << depth;
        }
    }
    // Forward follows the camera's look: an offset along +z looks toward −z.
    EXPECT_EQ(in::move_direction(0, -1, {0.0f, 5.0f, 3.0f}), (in::WorldXZ{0.0f, -1.0f}));
    // With the camera on +z, right is +x. The offset's height of 5 and distance of 3 do not affect
    // the result, which has length one.
    EXPECT_EQ(in::move_direction(1, 0, {0.0f, 5.0f, 3.0f}), (in::WorldXZ{1.0f, 0.0f}));
}

}  // namespace
