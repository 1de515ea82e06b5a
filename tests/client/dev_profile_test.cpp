// Profiling: the per-system timing layer and its switches, the report's exact
// text, and the dump every two seconds of frame time into the log and the
// profile file, headless with Time advanced by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dev.hpp"
#include "engine/anim/player.hpp"
#include "engine/app/app.hpp"
#include "engine/app/diagnostics.hpp"
#include "engine/platform/time.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using Vars = std::map<std::string, std::string>;

// The function owns the map it is given, so the switches of an app in this file are fixed from the
// start. An absent name gives nullopt and an empty value gives "".
dev::EnvLookup lookup(Vars vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// Builds a span of an exact length from a fixed start, so no real time is measured. The name is a
// view, and its text must stay alive until the layer has handled the span.
engine::Span span(engine::SpanKind kind, std::string_view name, std::chrono::microseconds took) {
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    return engine::Span{kind, name, engine::Update, start, start + took};
}

// The developer plugin alone, with its own timing table and profile file.
struct ProfileApp {
    // Hands the plugin a table and a file of the test's own. No timing layer is attached here, so
    // the table stays empty unless a test adds an observer that writes to it.
    explicit ProfileApp(Vars vars, const std::filesystem::path& file) {
        app.init_state(AppState::Intro);
        app.init_resource<engine::Time>();
        dev::DevPlugin plugin;
        plugin.env = lookup(std::move(vars));
        plugin.times = times;
        plugin.profile = std::make_shared<dev::ProfileFile>(file);
        app.add_plugin(std::move(plugin));
    }
    void frame(double dt) {
        app.world().resource_mut<engine::Time>().advance_by(dt);
        app.update();
    }
    engine::App app;
    // Shared with the plugin, so a layer added by a test and the report written by the plugin work
    // on the same table.
    std::shared_ptr<dev::SystemTimes> times = std::make_shared<dev::SystemTimes>();
};

// A start-up system of the test's own: a run the timing layer sees once.
void add_start_up_probe(engine::App& app) {
    // Does nothing and runs in the first update alone. Its name therefore must turn up with a
    // count of one, and just in the first report that covers it.
    app.add_systems(engine::Startup, engine::system("probe_span", [](engine::World&) {}));
}

// Counts reports, not lines: of the lines in a report, the summary at its head is the one that has
// " fps ".
std::size_t summaries(const std::vector<std::string>& lines) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("[profile] ") != std::string::npos && l.find(" fps ") != std::string::npos;
    }));
}

// Splits at line feeds alone. Text after the last line feed is left out, and a carriage return
// would stay at the end of its line where a comparison would notice it.
std::vector<std::string> file_lines(const std::filesystem::path& p) {
    std::vector<std::string> out;
    const std::string text = testing_support::read_file(p);
    std::size_t start = 0;
    for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1)
        out.push_back(text.substr(start, at - start));
    return out;
}

}  // namespace

// ------------------------------------------------------------ the layer ---

TEST(TimingLayer, InstalledOnlyWhenProfilingAndNotSwitchedOff) {
    // An empty optional stands for a switch that is not set, which is a different case from one
    // set to an empty text.
    struct Case {
        std::optional<std::string> profile;
        std::optional<std::string> sys_timing;
        bool layer;
    };
    const std::optional<std::string> unset;
    std::vector<Case> cases;
    for (const std::optional<std::string>& timing :
         {unset, std::optional<std::string>("0"), std::optional<std::string>("00"), std::optional<std::string>(" 0"),
          std::optional<std::string>("0 "), std::optional<std::string>("")}) {
        // Exactly "0" switches the layer off. "00", the forms with a blank and the empty text all
        // leave it on.
        const bool off = timing == std::optional<std::string>("0");
        // Each of the six timing values is paired with profiling unset, empty and "x", which makes
        // 18 cases. Without profiling there is no layer whatever the timing value says.
        cases.push_back({unset, timing, false});
        cases.push_back({std::string(""), timing, !off});
        cases.push_back({std::string("x"), timing, !off});
    }
    for (const Case& c : cases) {
        Vars vars;
        if (c.profile) vars["PELMORA_PROFILE"] = *c.profile;
        if (c.sys_timing) vars["PELMORA_SYS_TIMING"] = *c.sys_timing;
        const auto layer = dev::timing_layer(lookup(vars));
        EXPECT_EQ(layer != nullptr, c.layer) << "PELMORA_PROFILE=" << c.profile.value_or("(unset)")
                                             << " PELMORA_SYS_TIMING=" << c.sys_timing.value_or("(unset)");
        // Looks at the type behind the pointer, so another kind of observer would not pass for the
        // timing layer.
        if (layer) {
            EXPECT_NE(dynamic_cast<dev::SysTimeLayer*>(layer.get()), nullptr);
        }
    }
}

TEST(TimingLayer, ARunAndItsCommandsAddToOneEntry) {
    dev::SystemTimes times;
    dev::SysTimeLayer layer(times);
    layer.on_span(span(engine::SpanKind::System, "client::dev::profile_dump", 1500us));
    layer.on_span(span(engine::SpanKind::System, "other", 10us));
    // The commands of a system add to the entry of its run: 1500 and 500 microseconds make 0.002
    // seconds, with a count of 2. The entry keeps its place ahead of "other", which came in
    // between.
    layer.on_span(span(engine::SpanKind::Commands, "client::dev::profile_dump", 500us));
    const std::vector<dev::SystemTime> taken = times.take();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].name, "client::dev::profile_dump");
    EXPECT_EQ(taken[0].count, 2u);
    // A small tolerance, because the sum of two floating-point times need not be the nearest value
    // to 0.002.
    EXPECT_NEAR(taken[0].secs, 0.002, 1e-12);
    EXPECT_EQ(taken[1], (dev::SystemTime{"other", 10e-6, 1}));
    EXPECT_TRUE(times.take().empty()) << "taking empties the table";

    // Entries start again from nothing after a take.
    layer.on_span(span(engine::SpanKind::System, "other", 20us));
    // The earlier 10 microseconds and their count are gone, so a take starts a new interval for
    // names already known as well.
    EXPECT_EQ(times.take(), (std::vector<dev::SystemTime>{{"other", 20e-6, 1}}));

    // Entries go by the text, not by where it is kept: one buffer holding two
    // names in turn, and one name from two places.
    char buffer[] = "first::name";
    layer.on_span(span(engine::SpanKind::System, buffer, 1us));
    // Both texts take 12 bytes with the closing zero, so the new name covers the old one
    // completely. A table that kept the address instead of the text would now mix the two up.
    std::copy_n("other::name", sizeof buffer, buffer);
    layer.on_span(span(engine::SpanKind::System, buffer, 2us));
    const std::string copy = "first::name";
    layer.on_span(span(engine::SpanKind::Commands, copy, 4us));
    // "first::name" has its 1 microsecond from the buffer and 4 from the copy, which gives 5 with
    // a count of 2.
    const std::vector<dev::SystemTime> two = times.take();
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].name, "first::name");
    EXPECT_EQ(two[0].count, 2u);
    EXPECT_NEAR(two[0].secs, 5e-6, 1e-15);
    EXPECT_EQ(two[1], (dev::SystemTime{"other::name", 2e-6, 1}));
}

TEST(TimingLayer, FourThreadsAtOnceLoseNothing) {
    dev::SystemTimes times;
    dev::SysTimeLayer layer(times);
    constexpr int PER_THREAD = 20000;
    // Each thread has a name of its own from the first four and writes to the fifth together with
    // the others, so both separate and contested entries are covered.
    const char* names[] = {"a", "b", "c", "d", "shared::system"};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < PER_THREAD; ++i) {
                layer.on_span(span(engine::SpanKind::System, names[t], 1us));
                layer.on_span(span(engine::SpanKind::Commands, names[4], 1us));
            }
        });
    // A reader taking the table meanwhile loses nothing either.
    std::vector<dev::SystemTime> all;
    // Takes run while the threads are still adding. What one take removes must not be counted
    // again, and what comes in beside it must wait for the next.
    for (int i = 0; i < 50; ++i) {
        for (dev::SystemTime& t : times.take()) all.push_back(std::move(t));
        std::this_thread::yield();
    }
    // All threads must be finished before the last take, or entries added after it would be
    // missing from the totals.
    for (std::thread& t : threads) t.join();
    for (dev::SystemTime& t : times.take()) all.push_back(std::move(t));

    std::map<std::string, std::uint64_t> counts;
    // One name can appear in several takes with part of its count in each, so the parts are added
    // up before comparing. The shared name must reach 4 times 20000, which is 80000.
    for (const dev::SystemTime& t : all) counts[t.name] += t.count;
    EXPECT_EQ(counts, (std::map<std::string, std::uint64_t>{{"a", PER_THREAD},
                                                            {"b", PER_THREAD},
                                                            {"c", PER_THREAD},
                                                            {"d", PER_THREAD},
                                                            {"shared::system", 4 * PER_THREAD}}));
}

TEST(TimingLayer, TheFirstTakeHoldsTheStartUpProbe) {
    dev::SystemTimes times;
    engine::App app;
    // The layer works on the local table, which is declared before the app and so outlives the
    // observers the app holds.
    app.add_span_observer(std::make_shared<dev::SysTimeLayer>(times));
    app.init_state(AppState::Intro);
    app.init_resource<engine::Time>();
    dev::DevPlugin plugin;
    // No switches are set, so the plugin does not report and the table keeps both updates until
    // the test takes it.
    plugin.env = lookup({});
    app.add_plugin(std::move(plugin));
    add_start_up_probe(app);
    app.update();
    // The second update tells the two kinds of system apart: the start-up probe stays at one run
    // and the login system reaches two.
    app.update();
    const std::vector<dev::SystemTime> taken = times.take();
    auto probe =
        std::find_if(taken.begin(), taken.end(), [](const dev::SystemTime& t) { return t.name == "probe_span"; });
    // Stops before the iterator is used, since reading through the end iterator would be
    // undefined.
    ASSERT_NE(probe, taken.end());
    EXPECT_EQ(probe->count, 1u);
    auto login = std::find_if(taken.begin(), taken.end(),
                              [](const dev::SystemTime& t) { return t.name == "dev::auto_login_system"; });
    ASSERT_NE(login, taken.end());
    EXPECT_EQ(login->count, 2u);
}

// ----------------------------------------------------------- the report ---

TEST(ProfileReport, ExactTextFromAFilledStoreAndTable) {
    engine::World w;
    auto& store = w.insert_resource(engine::DiagnosticsStore{});
    // The report prints means: 240 and 260 give 250 fps, and 4.0 and 4.01 give a frame time that
    // prints as 4.00.
    for (double v : {240.0, 260.0}) store.add_measurement("fps", v);
    for (double v : {4.0, 4.01}) store.add_measurement("frame_time", v);
    // Larger than all the pass times below, so it would lead the list if its name, which has no
    // elapsed part, were taken for a time.
    store.add_measurement("render/not_a_time", 1e6);
    store.add("render/empty/elapsed_cpu");  // no measurements: no line
    // 20 passes, pass i with the mean i / 10 ms, except that pass 17 (a GPU
    // time) ties with pass 16; only the 8 largest are listed.
    for (int i = 0; i < 20; ++i)
        store.add_measurement(fmt::format("render/pass{}/elapsed_{}", i, i == 17 ? "gpu" : "cpu"),
                              i == 17 ? 1.6 : i / 10.0);
    // The spawns from here on make six entities. The count of visible ones is 1, because the point
    // light alone has an InheritedVisibility that is true: false is not counted, nor is an entity
    // without the component.
    w.spawn(engine::Camera{});
    w.spawn(engine::DirectionalLight{}, engine::InheritedVisibility{false});
    w.spawn(engine::DirectionalLight{});
    w.spawn(engine::PointLight{}, engine::InheritedVisibility{true});
    w.spawn(engine::ui::Node{}, engine::ui::Text{"a"});
    w.spawn(engine::AnimationPlayer{});

    // 40 systems: one far beyond the field widths, "plain" tying with sys19
    // and sys17 with sys37; only the 15 largest are listed.
    dev::SystemTimes times;
    times.add("client::dev::profile_dump", 123.4567);
    // Adds 12344 runs of no length to the first one, for a count of 12345, while the total stays
    // at 123.4567 seconds, printed as 123456.7 ms.
    for (int i = 1; i < 12345; ++i) times.add("client::dev::profile_dump", 0.0);
    times.add("plain", 0.019);
    // The times repeat after 20 systems, so sys0 to sys17 each share theirs with sys20 to sys37,
    // while sys18 stands alone.
    for (int i = 0; i < 38; ++i) times.add(fmt::format("engine::sys{}", i), (i % 20) / 1000.0);

    std::vector<std::string> lines;
    dev::write_report(w, times, [&](std::string l) { lines.push_back(std::move(l)); });
    // One summary, 8 pass times in microseconds and 15 system totals in milliseconds, each list
    // from the largest down. Equal times keep the order in which they were first added: pass16
    // before pass17, and "plain" before sys19.
    const std::vector<std::string> want = {
        "[profile] 250 fps 4.00 ms | ents 6 cam 1 pl 1 dl 2 mesh 0 vis 1 text 1 uinode 1 anim 1",
        "[profile]         1900 us  render/pass19/elapsed_cpu",
        "[profile]         1800 us  render/pass18/elapsed_cpu",
        "[profile]         1600 us  render/pass16/elapsed_cpu",
        "[profile]         1600 us  render/pass17/elapsed_gpu",
        "[profile]         1500 us  render/pass15/elapsed_cpu",
        "[profile]         1400 us  render/pass14/elapsed_cpu",
        "[profile]         1300 us  render/pass13/elapsed_cpu",
        "[profile]         1200 us  render/pass12/elapsed_cpu",
        "[profile]   123456.7 ms total 12345x profile_dump",
        "[profile]      19.0 ms total    1x plain",
        "[profile]      19.0 ms total    1x sys19",
        "[profile]      18.0 ms total    1x sys18",
        "[profile]      17.0 ms total    1x sys17",
        "[profile]      17.0 ms total    1x sys37",
        "[profile]      16.0 ms total    1x sys16",
        "[profile]      16.0 ms total    1x sys36",
        "[profile]      15.0 ms total    1x sys15",
        "[profile]      15.0 ms total    1x sys35",
        "[profile]      14.0 ms total    1x sys14",
        "[profile]      14.0 ms total    1x sys34",
        "[profile]      13.0 ms total    1x sys13",
        "[profile]      13.0 ms total    1x sys33",
        "[profile]      12.0 ms total    1x sys12",
    };
    EXPECT_EQ(lines, want);
    EXPECT_TRUE(times.take().empty()) << "the other 25 entries went with the report";
}

TEST(ProfileReport, ShortNamesAndAnEmptyReport) {
    // The name is cut after the last "::", wherever that is. A template argument is not treated
    // apart, so "a::b<c::d>" leaves "d>", and a name that ends in "::" leaves nothing.
    for (const auto& [full, shown] : std::vector<std::pair<std::string, std::string>>{
             {"client::dev::profile_dump", "profile_dump"}, {"plain", "plain"}, {"a::b<c::d>", "d>"}, {"ends::", ""}})
        EXPECT_EQ(dev::short_name(full), shown) << full;

    // The report must not depend on the store being there: the summary is still written, with
    // zeros, and no pass or system lines follow.
    engine::World w;  // no store at all
    dev::SystemTimes times;
    std::vector<std::string> lines;
    dev::write_report(w, times, [&](std::string l) { lines.push_back(std::move(l)); });
    EXPECT_EQ(lines, std::vector<std::string>{
                         "[profile] 0 fps 0.00 ms | ents 0 cam 0 pl 0 dl 0 mesh 0 vis 0 text 0 uinode 0 anim 0"});
}

// ------------------------------------------------------------- the dump ---

TEST(ProfileDump, EveryTwoSecondsOfFrameTimeWithoutCarryingTheRest) {
    testing_support::TempDir dir;
    // The pattern keeps just the message of each log line, without time or level, so that the
    // lines can be compared with those in the file.
    testing_support::LogCapture log("%v");
    ProfileApp p({{"PELMORA_PROFILE", ""}}, dir / "profile.txt");
    std::vector<std::size_t> reports;  // after each frame
    // Reaching exactly 2 seconds is enough, as 1.75 and 0.25 show. A frame of no length adds no
    // report, and the last 1.0 falls short of the next one.
    for (double dt : {1.9, 0.4, 1.75, 0.25, 0.0, 1.0}) {
        p.frame(dt);
        reports.push_back(summaries(file_lines(dir / "profile.txt")));
    }
    // 1.9 → 2.3 reports; the 0.3 beyond is dropped, so 1.75 more does not,
    // and 0.25 after it does.
    EXPECT_EQ(reports, (std::vector<std::size_t>{0, 1, 1, 2, 2, 2}));
    // Each line went to the log as well, in the same order.
    std::vector<std::string> logged;
    for (const std::string& l : log.lines())
        if (l.starts_with("[profile]")) logged.push_back(l);
    EXPECT_EQ(logged, file_lines(dir / "profile.txt"));
}

TEST(ProfileDump, SystemLinesCoverTheIntervalSinceTheLastReport) {
    testing_support::TempDir dir;
    ProfileApp p({{"PELMORA_PROFILE", "1"}}, dir / "profile.txt");
    // Attached by hand, because ProfileApp supplies the table without an observer. The layer must
    // write to the same table that the plugin's report takes from.
    p.app.add_span_observer(std::make_shared<dev::SysTimeLayer>(*p.times));
    add_start_up_probe(p.app);
    p.frame(1.0);
    p.frame(1.0);  // first report: start-up and both frames
    p.frame(2.0);  // second: from the first report's run of the dump on
    const std::vector<std::string> lines = file_lines(dir / "profile.txt");
    // Finds a system's line within one report by counting the summaries passed so far. It returns
    // the four characters of the count field after "total", blanks included, so 2 runs read as "
    // 2". A system without a line gives an empty text.
    auto count_of = [&](std::size_t report, const std::string& name) -> std::string {
        std::size_t seen = 0;
        for (const std::string& l : lines) {
            if (l.find(" fps ") != std::string::npos) ++seen;
            if (seen == report + 1 && l.ends_with("x " + name)) return l.substr(l.find("total") + 6, 4);
        }
        return "";
    };
    // Includes the run in the second frame, so the login system has already finished there when
    // the dump takes the table.
    EXPECT_EQ(count_of(0, "auto_login_system"), "   2");
    EXPECT_EQ(count_of(0, "probe_span"), "   1");
    EXPECT_EQ(count_of(1, "auto_login_system"), "   1");
    // The dump empties the table while it is still running. Its own span ends after that and so
    // lands in the next interval.
    EXPECT_EQ(count_of(1, "profile_dump"), "   1") << "the run that wrote the first report";
    EXPECT_EQ(count_of(1, "probe_span"), "");
    // Its run condition is a predicate, not a system: no entry of its own.
    EXPECT_EQ(count_of(0, "profile_enabled"), "");
}

TEST(ProfileDump, TheFileIsEmptiedByTheFirstReportAndEndsLinesWithLineFeeds) {
    testing_support::TempDir dir;
    const auto file = dir / "profile.txt";
    // The carriage return is planted on purpose: if the old text were kept and added to, the
    // search for one below would find it.
    testing_support::write_file(file, "from an earlier run\r\n");
    ProfileApp p({{"PELMORA_PROFILE", ""}}, file);
    // One second is half an interval. Building the plugin and running a frame must not touch the
    // file yet.
    p.frame(1.0);
    EXPECT_EQ(testing_support::read_file(file), "from an earlier run\r\n") << "untouched before the first report";
    p.frame(1.0);
    const std::string text = testing_support::read_file(file);
    EXPECT_TRUE(text.starts_with("[profile] ")) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n"));
    EXPECT_EQ(file_lines(file).size(), static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
}

TEST(ProfileDump, ADirectoryInTheFilesPlaceLeavesTheLogOnly) {
    testing_support::TempDir dir;
    // A directory of that name keeps the profile file from being opened for writing.
    std::filesystem::create_directories(dir / "profile.txt");
    testing_support::LogCapture log("%v");
    ProfileApp p({{"PELMORA_PROFILE", ""}}, dir / "profile.txt");
    for (int i = 0; i < 3; ++i) p.frame(2.0);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "profile.txt"));
    // Each frame of 2.0 seconds is a full interval, so three reports are due. A file that cannot
    // be written must not stop the later ones.
    EXPECT_EQ(summaries(log.lines()), 3u);
}

TEST(ProfileDump, NothingWithoutTheSwitch) {
    testing_support::TempDir dir;
    testing_support::LogCapture log("%v");
    // The timing switch alone does not turn profiling on, even over six seconds of frame time.
    ProfileApp p({{"PELMORA_SYS_TIMING", "1"}}, dir / "profile.txt");
    for (int i = 0; i < 3; ++i) p.frame(2.0);
    // The file must not even be created, since making it is left to the first report.
    EXPECT_FALSE(std::filesystem::exists(dir / "profile.txt"));
    EXPECT_EQ(summaries(log.lines()), 0u);
}
