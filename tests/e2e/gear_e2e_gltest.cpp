// The real program against the test server's gear scene, logged in
// unattended: each of the three dressed rigs finds all its bones on the first
// walk, every mount bone is there, the rigid cloth copies drop exactly the
// parts that belong to other mounts, and the timed shot shows the scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "support/program.hpp"
#include "support/test_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The messages the gear logger wrote to the log file, in order.
std::vector<std::string> gear_messages(const std::string& log) {
    constexpr std::string_view tag = "] [client::world::weapon] [info] ";
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (const auto at = line.find(tag); at != std::string::npos) out.push_back(line.substr(at + tag.size()));
    return out;
}

}  // namespace

TEST(GearEndToEnd, DressedRigsInTheRealProgram) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    const fs::path program = fs::path(PELMORA_BINARY_DIR) / "pelmoragame";
    ASSERT_TRUE(fs::exists(program));
    const fs::path tmp = e2e::program_copy("gear_e2e", true);

    e2e::TestServer server("gear");
    const auto port = server.port();
    ASSERT_NE(port, 0) << server.read("out");
    e2e::Child client(tmp / "bin/pelmoragame", {}, tmp / "work", tmp / "work/console.txt",
                      {{"PELMORA_AUTOLOGIN", "Tester:pw:Knight"},
                       {"PELMORA_ADDR", "127.0.0.1:" + std::to_string(port)},
                       {"PELMORA_ZOOM", "0.25"},
                       {"PELMORA_SCREENSHOT", "6"},
                       {"PELMORA_QUIT_AFTER", "8"}});
    const std::optional<int> status = client.wait_for(120s);
    ASSERT_TRUE(status.has_value()) << "the client did not quit by itself";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    const std::string console = e2e::read_file(tmp / "work/console.txt");
    EXPECT_TRUE(server.finished_ok()) << server.read("out") << "\nclient:\n" << console;

    const std::vector<fs::path> logs = e2e::log_files(tmp / "bin");
    ASSERT_EQ(logs.size(), 1u);
    const std::vector<std::string> lines = gear_messages(e2e::read_file(logs[0]));

    // The own character, the squire and the vendor.
    const std::string walk =
        R"(gear_walk: anchors=["arm_l", "arm_r", "foot_l", "foot_r", "fore_l", "fore_r", "hand_l", "hand_r", "hips", )"
        R"("leg_l_pivot", "leg_r_pivot", "neck", "shin_l", "shin_r", "spine_pivot"] tries=1)";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), walk), 3) << testing::PrintToString(lines);
    for (const std::string& l : lines) EXPECT_FALSE(l.starts_with("gear_mount")) << l;

    // Only the squire's cloth is rigid. The art's chest holds "torso",
    // "sleeve_l" and "sleeve_r"; its gloves "glove_l" and "glove_r".
    std::vector<std::string> drops;
    for (const std::string& l : lines)
        if (l.starts_with("worn_prune")) drops.push_back(l);
    std::vector<std::string> want = {
        "worn_prune: drop 'sleeve_l' on Unmarked mount (Cloth_Chest_04)",
        "worn_prune: drop 'sleeve_r' on Unmarked mount (Cloth_Chest_04)",
        "worn_prune: drop 'torso' on Left mount (Cloth_Chest_04)",
        "worn_prune: drop 'sleeve_r' on Left mount (Cloth_Chest_04)",
        "worn_prune: drop 'torso' on Right mount (Cloth_Chest_04)",
        "worn_prune: drop 'sleeve_l' on Right mount (Cloth_Chest_04)",
        "worn_prune: drop 'glove_r' on Left mount (Cloth_Hands_04)",
        "worn_prune: drop 'glove_l' on Right mount (Cloth_Hands_04)",
    };
    std::sort(drops.begin(), drops.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(drops, want);

    const std::string shot = e2e::read_file(tmp / "work/shot.png");
    ASSERT_EQ(e2e::png_size(shot), std::make_pair(1920u, 1080u)) << console;
    // Kept beside the build for a look: the own character with sword and shield.
    e2e::write_file(fs::path(PELMORA_BINARY_DIR) / "gear_e2e_shot.png", shot);

    std::error_code ec;
    fs::remove_all(tmp, ec);
}
