// The diagnostics store, and the frame-time and render diagnostics that fill
// it, headless with Time advanced by hand.
#include "engine/app/diagnostics.hpp"
#include "engine/app/app.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/render_plugin.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace engine;

namespace {

// Keeps the store's own order, so comparing the result also checks the order in which paths were
// first added.
std::vector<std::string> paths(const DiagnosticsStore& store) {
    std::vector<std::string> out;
    for (const Diagnostic& d : store.diagnostics()) out.push_back(d.path());
    return out;
}

}  // namespace

TEST(DiagnosticsStore, HistoryIsBoundedAndAveragedPlainly) {
    Diagnostic d("x", 4, 0.5);
    // Each figure is empty before the first measurement, which keeps "nothing measured" apart from
    // a measured zero.
    EXPECT_FALSE(d.value());
    EXPECT_FALSE(d.average());
    EXPECT_FALSE(d.smoothed());

    // Six values go into a history of four, so 10 and 1 drop out and the mean is 17 / 4 = 4.25.
    // The smoothed value starts at the first measurement and then moves by half the difference
    // each time: 10 + 0.5 * (1 - 10) = 5.5. Halves are exact in binary, so == is enough.
    for (double v : {10.0, 1.0, 2.0, 3.0, 4.0, 8.0}) d.add_measurement(v);
    EXPECT_EQ(d.history(), (std::deque<double>{2.0, 3.0, 4.0, 8.0}));
    EXPECT_EQ(d.value(), 8.0);
    EXPECT_EQ(d.average(), 4.25);  // the mean of the four kept, not a smoothed value
    // Smoothing runs over every measurement: 10, 5.5, 3.75, 3.375, 3.6875, 5.84375.
    EXPECT_EQ(d.smoothed(), 5.84375);

    // What is not a finite number is no measurement.
    d.add_measurement(std::numeric_limits<double>::quiet_NaN());
    d.add_measurement(std::numeric_limits<double>::infinity());
    EXPECT_EQ(d.average(), 4.25);
    EXPECT_EQ(d.smoothed(), 5.84375);

    d.clear_history();
    EXPECT_FALSE(d.average());
    EXPECT_FALSE(d.smoothed());

    EXPECT_EQ(Diagnostic("y").max_history(), 120u);
    // The default factor follows from the history length n as 2 / (n + 1), with n = 120.
    EXPECT_EQ(Diagnostic("y").smoothing_factor(), 2.0 / 121.0);
}

TEST(DiagnosticsStore, PathsInFirstRecordedOrderWithTheirOwnSettings) {
    DiagnosticsStore store;
    // Looking up an unknown path returns null and does not create it, as the path order checked
    // below confirms.
    EXPECT_EQ(store.get("fps"), nullptr);
    store.add("fps", 3, 0.25);
    store.add_measurement("render/b/elapsed_cpu", 1.0);
    store.add_measurement("render/a/elapsed_cpu", 2.0);
    store.add_measurement("fps", 60.0);
    // Registering again changes nothing.
    store.add("fps", 50, 0.9).add_measurement(30.0);
    // fps leads because add() registered it, although its first measurement came after the other
    // two.
    EXPECT_EQ(paths(store), (std::vector<std::string>{"fps", "render/b/elapsed_cpu", "render/a/elapsed_cpu"}));
    const Diagnostic* fps = store.get("fps");
    ASSERT_NE(fps, nullptr);
    EXPECT_EQ(fps->max_history(), 3u);
    EXPECT_EQ(fps->average(), 45.0);
    EXPECT_EQ(fps->smoothed(), 52.5);
    // This path was created by its first measurement, so it has the default history length.
    EXPECT_EQ(store.get("render/a/elapsed_cpu")->max_history(), DEFAULT_DIAGNOSTIC_HISTORY);
}

TEST(FrameTimeDiagnostics, RecordsRateAndDurationOfFramesThatTookTime) {
    App app;
    app.init_resource<Time>();
    app.add_plugin(FrameTimeDiagnosticsPlugin{});
    app.update();  // a zero delta, as a real first frame has: skipped
    const DiagnosticsStore& store = app.world().resource<DiagnosticsStore>();
    // These pointers are taken once and read after many more frames, so the test relies on the
    // store keeping its entries in place.
    const Diagnostic* fps = store.get(FrameTimeDiagnosticsPlugin::FPS);
    const Diagnostic* ms = store.get(FrameTimeDiagnosticsPlugin::FRAME_TIME);
    ASSERT_NE(fps, nullptr);
    ASSERT_NE(ms, nullptr);
    // The plugin has already registered both paths, so they can be found while still empty.
    EXPECT_TRUE(fps->history().empty());
    EXPECT_TRUE(ms->history().empty());
    EXPECT_EQ(fps->max_history(), 120u);
    EXPECT_EQ(fps->smoothing_factor(), 2.0 / 121.0);

    // 130 frames overrun the history of 120. At 0.004 seconds each, the rate is 250 per second and
    // the duration 4 ms.
    for (int i = 0; i < 130; ++i) {
        app.world().resource_mut<Time>().advance_by(0.004);
        app.update();
    }
    EXPECT_EQ(fps->history().size(), 120u);
    EXPECT_EQ(ms->history().size(), 120u);
    // Formatting rounds away the small error that summing 120 values may leave.
    EXPECT_EQ(fmt::format("{:.0f} fps {:.2f} ms", *fps->average(), *ms->average()), "250 fps 4.00 ms");
    EXPECT_NEAR(*fps->smoothed(), 250.0, 1e-9);

    app.world().resource_mut<Time>().advance_by(0.0);
    app.update();
    // The frame without elapsed time adds nothing, so the latest rate is still that of the last
    // real frame.
    EXPECT_EQ(fps->value(), 1.0 / 0.004);
}

TEST(RenderDiagnostics, EachNewFrameOfPassTimesIsCopiedUnderItsPaths) {
    App app;
    app.init_resource<RenderDiagnostics>();
    app.add_plugin(RenderDiagnosticsPlugin{});
    app.update();  // nothing rendered yet
    EXPECT_TRUE(app.world().resource<DiagnosticsStore>().diagnostics().empty());

    // Stands in for a renderer: it replaces the pass figures and raises the frame number. That
    // number marks them as new, so it has to change along with the figures.
    auto rendered = [&](double opaque_cpu, std::optional<double> opaque_gpu) {
        RenderDiagnostics& d = app.world().resource_mut<RenderDiagnostics>();
        d.passes = {{"render/opaque", opaque_cpu, opaque_gpu}, {"render/ui", 0.5, std::nullopt}};
        ++d.frame;
    };
    rendered(2.0, std::nullopt);
    app.update();
    rendered(4.0, 1.0);
    app.update();
    app.update();  // the same figures again: not a new frame
    const DiagnosticsStore& store = app.world().resource<DiagnosticsStore>();
    // The GPU path comes last because the first frame had no GPU time; it is created when the
    // second frame brings one.
    EXPECT_EQ(paths(store), (std::vector<std::string>{"render/opaque/elapsed_cpu", "render/ui/elapsed_cpu",
                                                      "render/opaque/elapsed_gpu"}));
    // Three updates followed two rendered frames. Copying on every update would have given 2, 4,
    // 4.
    EXPECT_EQ(store.get("render/opaque/elapsed_cpu")->history(), (std::deque<double>{2.0, 4.0}));
    EXPECT_EQ(store.get("render/opaque/elapsed_gpu")->history(), (std::deque<double>{1.0}));
    EXPECT_EQ(store.get("render/ui/elapsed_cpu")->average(), 0.5);
}

// Here the RenderDiagnostics resource is never added, so the plugin's system must run without it.
// The store still exists and stays empty.
TEST(RenderDiagnostics, NoRendererNoMeasurements) {
    App app;
    app.add_plugin(RenderDiagnosticsPlugin{});
    app.update();
    app.update();
    EXPECT_TRUE(app.world().resource<DiagnosticsStore>().diagnostics().empty());
}
