// The real program with the rig debug overlay switched on and frozen from the
// environment, logged in unattended into the test server's staff scene: the
// report finds every channel of the two-handed idle on the rig and measures
// the staff, and the timed shot shows the shaft and the left-side links.
//
// The first report comes with the rig, before its staff hangs in the hand,
// and the next one only 30 frames later; a step key (sent with xdotool, so
// the test runs alone) asks for one at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/render/image.hpp"
#include "support/program.hpp"
#include "support/test_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The report's lines in the log file, from their tag on.
std::vector<std::string> rigdbg_lines(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (const auto at = line.find("[rigdbg]"); at != std::string::npos) out.push_back(line.substr(at));
    return out;
}

// Pixels within a few steps of an sRGB colour given in 0..1.
std::size_t pixels_near(const engine::Image& shot, float r, float g, float b) {
    const int want[3] = {static_cast<int>(r * 255.0f + 0.5f), static_cast<int>(g * 255.0f + 0.5f),
                         static_cast<int>(b * 255.0f + 0.5f)};
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < shot.data.size(); i += 4) {
        bool close = true;
        for (int c = 0; c < 3; ++c)
            close = close && std::abs(shot.data[i + static_cast<std::size_t>(c)] - want[c]) <= 3;
        if (close) ++n;
    }
    return n;
}

std::string log_text(const fs::path& bin) {
    const std::vector<fs::path> logs = e2e::log_files(bin);
    return logs.size() == 1 ? e2e::read_file(logs[0]) : std::string{};
}

// A key typed into the program's window.
bool press(const std::string& key) {
    const std::string cmd = "xdotool search --name '^PelmoraGame ' windowfocus --sync key " + key + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

TEST(RigDebugEndToEnd, FrozenStaffInTheRealProgram) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    const fs::path program = fs::path(PELMORA_BINARY_DIR) / "pelmoragame";
    ASSERT_TRUE(fs::exists(program));
    const fs::path tmp = e2e::program_copy("rig_debug_e2e", true);

    e2e::TestServer server("staff");
    const auto port = server.port();
    ASSERT_NE(port, 0) << server.read("out");
    e2e::Child client = e2e::start_unattended(server, tmp,
                                              {{"PELMORA_ZOOM", "0.25"},
                                               {"PELMORA_RIGDBG", "freeze"},
                                               {"PELMORA_POSE_T", "0.5"},
                                               {"PELMORA_SCREENSHOT", "10"},
                                               {"PELMORA_QUIT_AFTER", "16"}});
    // Once the own rig is dressed, a step forward now and then until a report
    // measures the staff.
    bool stepped = false;
    for (auto until = std::chrono::steady_clock::now() + 60s;
         client.running() && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(700ms)) {
        const std::string log = log_text(tmp / "bin");
        if (log.find("[rigdbg]   shaft c=") != std::string::npos) break;
        if (log.find("gear_walk:") != std::string::npos) stepped = press("period") || stepped;
    }
    EXPECT_TRUE(stepped) << "no key reached the window";
    const std::string console = e2e::finish_unattended(client, server, tmp);

    const std::vector<std::string> lines = rigdbg_lines(log_text(tmp / "bin"));
    const std::regex bind(R"(\[rigdbg\] BIND idle_2h: (\d+) channels, (\d+) bound, 0 orphan)");
    bool bound = false, joints = false, shaft = false, hands = false;
    for (const std::string& l : lines) {
        std::smatch m;
        if (std::regex_match(l, m, bind) && m[1] == m[2] && m[1] != "0") bound = true;
        joints = joints || l.starts_with("[rigdbg] t=0.500 hand_l=(");  // the first, before any step
        shaft = shaft || l.starts_with("[rigdbg]   shaft c=(");
        hands = hands || l.starts_with("[rigdbg]   hand_l->shaft=");
        EXPECT_EQ(l.find("orphan target"), std::string::npos) << l;
        EXPECT_EQ(l.find("NOT loaded"), std::string::npos) << l;
    }
    EXPECT_TRUE(bound && joints && shaft && hands) << testing::PrintToString(lines) << "\n" << console;

    const auto shot = engine::load_image(tmp / "work/shot.png");
    ASSERT_TRUE(shot.has_value()) << console;
    ASSERT_EQ(shot->size, glm::uvec2(1920, 1080));
    EXPECT_GE(pixels_near(*shot, 1.0f, 0.2f, 0.8f), 20u) << "the staff's shaft";
    EXPECT_GE(pixels_near(*shot, 0.35f, 0.85f, 1.0f), 5u) << "the link of shoulder_l";
    // Kept for a look, under this run's own name.
    e2e::write_file(e2e::own_temp_file("rig_debug_e2e_shot"), e2e::read_file(tmp / "work/shot.png"));

    std::error_code ec;
    fs::remove_all(tmp, ec);
}
