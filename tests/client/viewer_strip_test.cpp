// The viewer's film strip, clip listing and timed exit, headless: the plan,
// the frame-by-frame shooting cycle, completion on disk and every way out.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "engine/anim/clip.hpp"
#include "engine/anim/player.hpp"
#include "engine/ecs/components.hpp"
#include "engine/render/render_plugin.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/viewer_app.hpp"
#include "viewer/strip.hpp"

namespace {

namespace fs = std::filesystem;
using viewer::ShotSpec;
using viewer::StripCfg;
using viewer::StripState;
using namespace viewer_support;

TEST(ViewerStripPlan, YawTagsRoundTenthsThenCutToWholeDegrees) {
    // The odd inputs have fixed answers too: -0.04 loses its sign, NaN counts as 0, and 1e10 stops
    // at the largest 32-bit integer, 2147483647 tenths, which is cut to 214748364. A missing yaw
    // gives no tag at all, which is not the same as a yaw of 0.
    const std::vector<std::pair<std::optional<float>, const char*>> cases = {
        {45.0f, "_yaw45"},        {22.5f, "_yaw22"},  {22.95f, "_yaw23"},
        {-22.5f, "_yaw-22"},      {0.04f, "_yaw0"},   {359.96f, "_yaw360"},
        {-0.04f, "_yaw0"},        {std::nullopt, ""}, {std::numeric_limits<float>::quiet_NaN(), "_yaw0"},
        {1e10f, "_yaw214748364"},
    };
    for (const auto& [yaw, tag] : cases) EXPECT_EQ(viewer::yaw_tag(yaw), tag) << yaw.value_or(-1);
    // Frame numbers are padded to at least three digits, so names sort in order up to 999; a
    // longer number is written in full.
    EXPECT_EQ(viewer::shot_name(90.0f, 12), "shot_yaw90_f012.png");
    EXPECT_EQ(viewer::shot_name(std::nullopt, 1234), "shot_f1234.png");
}

// Three yaws by four frames make twelve shots. Both ends of the clip are included, so the spacing
// is the length divided by frames - 1: with 1.2 s the step is 0.4 s.
TEST(ViewerStripPlan, ShotsAreYawMajorOverEvenlySpacedTimes) {
    StripCfg cfg;
    cfg.dir = "out";
    cfg.yaws = {0, 90, 180};
    cfg.frames = 4;
    const std::vector<ShotSpec> shots = viewer::plan_shots(cfg, 1.2f);
    ASSERT_EQ(shots.size(), 12u);
    const float times[] = {0.0f, 1.2f / 3, 2 * 1.2f / 3, 1.2f};
    // The yaw changes slowest: shot 6 is yaw index 1 (90 degrees) and frame index 2, at 0.8 s.
    for (std::size_t i = 0; i < shots.size(); ++i) {
        const float yaw = cfg.yaws[i / 4];
        EXPECT_EQ(shots[i].yaw, yaw);
        EXPECT_FLOAT_EQ(shots[i].time, times[i % 4]);
        EXPECT_EQ(shots[i].path, fs::path("out") / viewer::shot_name(yaw, i % 4));
    }
    EXPECT_EQ(shots[11].time, 1.2f) << "the last frame is the clip's end exactly";

    // An explicit time gives a single shot and is limited to the clip's length, so 1.5 becomes
    // 1.2. With no yaws the shot carries no yaw and its name has no yaw part.
    StripCfg single;
    single.dir = "out";
    single.time = 1.5f;
    EXPECT_EQ(viewer::plan_shots(single, 1.2f), (std::vector<ShotSpec>{{fs::path("out") / "shot_f000.png", {}, 1.2f}}));
    single.time.reset();
    // A single frame has no interval to divide by, so it must land on the clip's start.
    single.frames = 1;
    EXPECT_EQ(viewer::plan_shots(single, 0.0f).at(0).time, 0.0f);
    single.frames = 3;
    EXPECT_FLOAT_EQ(viewer::plan_shots(single, 0.0f).at(2).time, 0.001f) << "no clip: 0.001 s";
}

// The viewer with the animated rig, a strip into `out` and a recording exit.
class StripRun {
public:
    // The app is built unstarted because both resources have to be in place before start(), which
    // already runs a frame. The exit callback captures this, so a StripRun must stay where it was
    // built. An exit during start() is recorded with frame 0.
    explicit StripRun(StripCfg strip, float quit_after = 0.0f) : v(cfg_of(strip, quit_after), false) {
        out = fs::path(strip.dir);
        v.app.insert_resource(engine::Screenshots{});
        v.app.insert_resource(viewer::ViewerExit{[this](int code) { exits.push_back({frames, code}); }});
        v.start();
    }
    // Called from the initialiser of v, before any member has been constructed, so it must not
    // touch the members. It moves from its own copy of the strip, which leaves the constructor's
    // strip.dir usable.
    ViewerCfg cfg_of(StripCfg strip, float quit_after) {
        ViewerCfg cfg = one("models/rig.glb");
        cfg.strip = std::move(strip);
        cfg.quit_after = quit_after;
        return cfg;
    }
    // Stops at the first recorded exit, so a large n cannot run past the end. The count goes up
    // before the frame runs, which makes recorded frame numbers start at 1.
    void frame(int n = 1) {
        for (int i = 0; i < n && exits.empty(); ++i) {
            ++frames;
            v.frame();
        }
    }
    // Frames until the plan is made; the frame count then restarts at 0.
    void until_planned() {
        // Waiting for the asset server before each frame keeps loading speed out of the frame
        // count, and the limit of 20 turns a plan that never comes into a failure instead of a
        // hang.
        for (int i = 0; i < 20 && !strip().started; ++i) {
            (void)v.world().resource_mut<engine::AssetServer>().wait_for_idle();
            frame();
        }
        // A fatal failure here leaves only this helper; the calling test still goes on, with the
        // frame count not reset.
        ASSERT_TRUE(strip().started);
        frames = 0;
    }
    const StripState& strip() { return v.world().resource<StripState>(); }
    std::vector<fs::path>& pending() { return v.world().resource_mut<engine::Screenshots>().pending; }
    // With no wired clip yet this is false, so a true result also proves that a player exists.
    bool paused() {
        const auto* anim = v.anim();
        return anim != nullptr && v.world().get<engine::AnimationPlayer>(anim->player)->all_paused();
    }
    // The screenshots asked for so far are written now.
    void write_pending() {
        // Taking the list out with std::exchange leaves the pending list empty, so a later call
        // writes only newer requests.
        for (const fs::path& p : std::exchange(pending(), {})) testing_support::write_file(p, "png");
    }

    struct Exit {
        int frame;
        int code;
    };
    ViewerApp v;
    fs::path out;
    std::vector<Exit> exits;
    int frames = 0;
};

StripCfg strip_into(const fs::path& dir, std::vector<float> yaws, std::uint32_t frames = 1) {
    StripCfg s;
    s.dir = dir.string();
    s.yaws = std::move(yaws);
    s.frames = frames;
    return s;
}

// After 150 waiting frames each shot takes six: posed at P, captured at P+3, finished at P+5, with
// the next pose at P+6. Two shots therefore need 150 + 12 frames, the sum that other tests here
// run before they look at the files.
TEST(ViewerStrip, EachShotPosesSettlesCapturesAndMovesOn) {
    testing_support::LogCapture log("%v");
    testing_support::TempDir tmp;
    StripRun run(strip_into(tmp / "shots/deep", {0, 90}));
    run.until_planned();
    EXPECT_TRUE(fs::is_directory(tmp / "shots/deep")) << "made with its parents";
    EXPECT_NE(log.text().find("[viewer] strip: 2 shots -> " + (tmp / "shots/deep").string()), std::string::npos);

    run.frame(150);
    EXPECT_FALSE(run.v.rt().listed) << "nothing posed in the initial wait";
    // A yaw away from the shot's 0 is set first, so that the check after the pose shows the strip
    // really took over the orbit.
    run.v.world().resource_mut<viewer::Orbit>().yaw = 3.0f;
    run.frame();  // P: the first pose
    EXPECT_EQ(run.v.world().resource<viewer::Orbit>().yaw, 0.0f);
    EXPECT_TRUE(run.v.world().resource<viewer::Orbit>().manual);
    EXPECT_TRUE(run.v.rt().listed);
    EXPECT_TRUE(run.paused()) << "held at the shot's time";
    run.frame(2);  // P+1, P+2
    EXPECT_TRUE(run.pending().empty());
    run.frame();  // P+3: captured
    EXPECT_EQ(run.pending(), (std::vector<fs::path>{tmp / "shots/deep/shot_yaw0_f000.png"}));
    EXPECT_TRUE(run.paused());
    run.frame();  // P+4
    EXPECT_EQ(run.strip().next, 0u);
    run.frame();  // P+5
    EXPECT_EQ(run.strip().next, 1u);
    run.frame();  // P+6: the second pose, held as well
    // The plan holds degrees and the orbit holds radians, so 90 is expected as about 1.5708.
    EXPECT_FLOAT_EQ(run.v.world().resource<viewer::Orbit>().yaw, 90 * 0.017453292f);
    EXPECT_TRUE(run.paused());
    run.frame(3);
    EXPECT_EQ(run.pending().back(), tmp / "shots/deep/shot_yaw90_f000.png");

    // These two frames bring the second shot to its own P+5. Both captures are then behind, but
    // the exit still depends on the files.
    run.frame(2);
    EXPECT_TRUE(run.exits.empty()) << "the files are not there yet";
    // Nothing has emptied the list since the first capture, so this writes both pictures at once
    // and the next frame's check can find them all.
    run.write_pending();
    run.frame();
    ASSERT_EQ(run.exits.size(), 1u);
    EXPECT_EQ(run.exits[0].code, 0);
    EXPECT_NE(log.text().find("[viewer] strip done (2/2 shots on disk)"), std::string::npos);
}

// However long the frames, a shot shows the pose of its planned time: the
// clip stands still from the pose to the capture.
TEST(ViewerStrip, AShotAtTheStartShowsTheClipsFirstPose) {
    for (const char* clip : {"walk", "idle"}) {
        SCOPED_TRACE(clip);
        testing_support::TempDir tmp;
        StripCfg s = strip_into(tmp.path(), {});
        s.time = 0.0f;
        ViewerCfg cfg = one("models/rig.glb", clip);
        cfg.strip = s;
        ViewerApp v{cfg, false};
        v.app.insert_resource(engine::Screenshots{});
        v.app.insert_resource(viewer::ViewerExit{[](int) {}});
        v.start();
        v.settle();
        ASSERT_NE(v.anim(), nullptr);
        // At 0.4 s a frame, a clip left running would be 1.2 s further on by the capture three
        // frames after the pose, far outside the tolerances below.
        v.fixed_step(0.4);  // software GL: frames of a good part of a second
        const SubjectAnim& a = *v.anim();
        const engine::AnimationClip& first = *a.clips[a.current].clip.get();
        // The loop ends in the very frame that asks for the picture, so the transforms read below
        // are those of the capture. The limit of 400 is well above the roughly 154 frames needed.
        for (int i = 0; i < 400 && v.world().resource<engine::Screenshots>().pending.empty(); ++i) v.frame();
        ASSERT_EQ(v.world().resource<engine::Screenshots>().pending.size(), 1u);
        // The frame of the capture: every bone the clip moves at its pose of 0 s.
        int checked = 0;
        for (auto [target, transform] : v.world().query<const engine::AnimationTarget&, const engine::Transform&>()) {
            const engine::SampledPose pose = first.sample(target.id, 0.0f);
            if (pose.translation) {
                EXPECT_NEAR(glm::distance(transform.translation, *pose.translation), 0.0f, 1e-5f);
            }
            if (pose.rotation) {
                // A quaternion and its negative are the same rotation, so the dot product is
                // compared by magnitude.
                EXPECT_NEAR(std::abs(glm::dot(transform.rotation, *pose.rotation)), 1.0f, 1e-5f);
            }
            checked += pose.translation || pose.rotation;
        }
        // Bones the clip does not move are skipped above; without this count the test would pass
        // even if nothing had been compared.
        EXPECT_GT(checked, 0);
    }
}

TEST(ViewerStrip, OldPicturesInTheDirectoryDoNotCountAsShot) {
    testing_support::LogCapture log("%v");
    testing_support::TempDir tmp;
    // An earlier run's strip, the same names included, and other pictures.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // Two of the names are exactly those of the planned shots, and there are more pictures than
    // shots. Neither a check for existence nor a count of the pictures would therefore pass this
    // test.
    for (const char* name : {"shot_yaw0_f000.png", "shot_yaw90_f000.png", "a.png", "b.png", "c.png"}) {
        testing_support::write_file(tmp / name, "old");
        fs::last_write_time(tmp / name, old);
    }
    StripRun run(strip_into(tmp.path(), {0, 90}));
    run.until_planned();
    run.frame(150 + 12 + 5);
    EXPECT_TRUE(run.exits.empty()) << log.text();

    // Only one of the two written: still not done.
    std::vector<fs::path> shots = std::exchange(run.pending(), {});
    ASSERT_EQ(shots.size(), 2u);
    // The second shot is written first, so the first still has only its hour-old picture, which
    // must not count.
    testing_support::write_file(shots[1], "new");
    run.frame(5);
    EXPECT_TRUE(run.exits.empty());
    testing_support::write_file(shots[0], "new");
    run.frame();
    ASSERT_EQ(run.exits.size(), 1u);
    EXPECT_NE(log.text().find("strip done (2/2 shots on disk)"), std::string::npos);
}

TEST(ViewerStrip, WithoutItsFilesTheStripEndsAtThe601stCheckNamingWhatIsMissing) {
    struct Case {
        const char* name;
        bool blocked;  // a file stands where the directory should be
    };
    for (const Case& c : {Case{"unwritten", false}, Case{"blocked", true}}) {
        SCOPED_TRACE(c.name);
        testing_support::LogCapture log("%v");
        testing_support::TempDir tmp;
        // With a file in the directory's place the directory cannot be made, yet the strip is
        // expected to run its shots and end in the same way.
        if (c.blocked) testing_support::write_file(tmp / "out", "a file");
        StripRun run(strip_into(tmp / "out", {}, 2));
        run.until_planned();
        run.frame(150 + 12);  // the shots
        // Dropping the requests means nothing will ever be written, and the strip checks once a
        // frame until it gives up in the 601st.
        run.pending().clear();
        run.frame(600);
        EXPECT_TRUE(run.exits.empty());
        run.frame();
        ASSERT_EQ(run.exits.size(), 1u);
        // Giving up still exits with code 0; only the log tells of the missing pictures.
        EXPECT_EQ(run.exits[0].code, 0);
        EXPECT_EQ(run.strip().polls, 601u);
        const std::string text = log.text();
        EXPECT_NE(text.find("[viewer] strip: gave up waiting for " + (tmp / "out/shot_f000.png").string() + ", " +
                            (tmp / "out/shot_f001.png").string()),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("[viewer] strip done (0/2 shots on disk)"), std::string::npos);
    }
}

// Yaws 22.0 and 22.5 both give the tag 22, so two planned shots share one path. One file satisfies
// both, and the closing line counts it once: 1/2.
TEST(ViewerStrip, TwoShotsOfOneNameAreWarnedOfAndCountOnce) {
    testing_support::LogCapture log("%v");
    testing_support::TempDir tmp;
    StripRun run(strip_into(tmp.path(), {22.0f, 22.5f}));
    run.until_planned();
    EXPECT_NE(log.text().find("[viewer] strip: two shots write " + (tmp / "shot_yaw22_f000.png").string()),
              std::string::npos)
        << log.text();
    run.frame(150 + 12);
    run.write_pending();
    run.frame();
    ASSERT_EQ(run.exits.size(), 1u);
    EXPECT_NE(log.text().find("strip done (1/2 shots on disk)"), std::string::npos);
}

TEST(ViewerStrip, NoFramesAndNoTimeEndsAtOnceWithoutADirectory) {
    testing_support::LogCapture log("%v");
    testing_support::TempDir tmp;
    StripCfg s = strip_into(tmp / "never", {0});
    s.frames = 0;
    StripRun run(s);  // start() runs the first frame
    ASSERT_EQ(run.exits.size(), 1u);
    EXPECT_EQ(run.exits[0].code, 0);
    EXPECT_FALSE(fs::exists(tmp / "never"));
    EXPECT_EQ(log.text().find("[viewer]"), std::string::npos);
}

TEST(ViewerExits, QuitAfterCountsFrameTime) {
    struct Case {
        float quit_after;
        int frames;  // of 0.5 s until the end; 0: never
    };
    // 2.5 s at 0.5 s a frame ends in the 5th frame; zero and negative values turn the timed exit
    // off.
    for (const Case& c : {Case{2.5f, 5}, Case{-1.0f, 0}, Case{0.0f, 0}}) {
        SCOPED_TRACE(c.quit_after);
        ViewerCfg cfg;
        cfg.quit_after = c.quit_after;
        ViewerApp v{cfg, false};
        std::vector<int> exits;
        int frames = 0;
        v.app.insert_resource(viewer::ViewerExit{[&](int code) {
            // This callback does not end the process, so it can be called again; only the first
            // call's frame is kept.
            if (exits.empty()) exits.push_back(frames);
            EXPECT_EQ(code, 0);
        }});
        v.start();
        v.fixed_step(0.5);
        v.rt().elapsed = 0.0f;  // the first frame's real time
        for (frames = 1; frames <= 20 && exits.empty(); ++frames) v.frame();
        if (c.frames == 0) {
            EXPECT_TRUE(exits.empty());
        } else {
            ASSERT_EQ(exits.size(), 1u);
            EXPECT_EQ(exits[0], c.frames);
        }
    }
}

// At 0.1 s a frame the one second is over after about ten frames, long before the strip's
// 150-frame wait ends, so no shot is taken.
TEST(ViewerExits, AShorterQuitAfterEndsTheStripEarly) {
    testing_support::LogCapture log("%v");
    testing_support::TempDir tmp;
    StripRun run(strip_into(tmp.path(), {0}), 1.0f);
    run.v.fixed_step(0.1);
    run.frame(100);
    ASSERT_EQ(run.exits.size(), 1u);
    EXPECT_EQ(log.text().find("strip done"), std::string::npos);
}

// The listing ends the process at once: what it printed must still reach a
// buffered output (a pipe or a file) in full.
TEST(ViewerListingDeathTest, TheClipListReachesABufferedOutput) {
    testing_support::TempDir tmp;
    const fs::path out = tmp / "stdout.txt";
    // The block runs in a child process, since the listing really exits. Codes 3 and 4 stand for a
    // failed redirect and for a list that never came, so only a finished listing gives 0.
    EXPECT_EXIT(
        {
            if (std::freopen(out.string().c_str(), "w", stdout) == nullptr) std::_Exit(3);
            viewer::log_to_stderr();
            ViewerCfg cfg = one("models/rig.glb");
            cfg.list_clips = true;
            ViewerApp v{cfg};
            for (int i = 0; i < 20; ++i) {
                (void)v.world().resource_mut<engine::AssetServer>().wait_for_idle();
                v.frame();
            }
            std::_Exit(4);  // never listed
        },
        testing::ExitedWithCode(0), "");
    // The log goes to the standard error stream: the output is the list alone.
    EXPECT_EQ(testing_support::read_file(out), "idle, walk, #2\n");
}

TEST(ViewerListing, WithoutSubjectsNothingIsPrintedAndItEndsAtTheFirstFrame) {
    ViewerCfg cfg;
    cfg.list_clips = true;
    ViewerApp v{cfg, false};
    int exits = 0;
    v.app.insert_resource(viewer::ViewerExit{[&](int) { ++exits; }});
    // Capturing has to begin before start(), because the first frame, where the listing ends, runs
    // inside it.
    testing::internal::CaptureStdout();
    v.start();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(v.rt().listed);
}

}  // namespace
