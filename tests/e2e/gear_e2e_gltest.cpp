// The real program against the test server's gear scene, logged in
// unattended: each of the three dressed rigs finds all its bones on the first
// walk, every mount bone is there, the rigid cloth copies drop exactly the
// parts that belong to other mounts, every skinned outfit and hair piece is
// bound once without a warning, the own character's skin is tinted, and the
// timed shot shows the scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/program.hpp"
#include "support/test_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The messages the gear logger wrote to the log file at one level, in order.
std::vector<std::string> gear_messages(const std::string& log, std::string_view level = "info") {
    const std::string tag = "] [client::world::weapon] [" + std::string(level) + "] ";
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
    e2e::Child client = e2e::start_unattended(
        server, tmp, {{"PELMORA_ZOOM", "0.25"}, {"PELMORA_SCREENSHOT", "6"}, {"PELMORA_QUIT_AFTER", "8"}});
    const std::string console = e2e::finish_unattended(client, server, tmp);

    const std::vector<fs::path> logs = e2e::log_files(tmp / "bin");
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = e2e::read_file(logs[0]);
    const std::vector<std::string> lines = gear_messages(log);
    EXPECT_EQ(gear_messages(log, "warning"), std::vector<std::string>{});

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

    // Every outfit bound once per rig that wears it: the own character's
    // armour, hair, brows and beard, the squire's hair, the vendor's ranger
    // outfit and hair.
    std::map<std::string, int> bound;
    for (const std::string& l : lines) {
        constexpr std::string_view head = "skinned_attach: '";
        if (!l.starts_with(head)) continue;
        const auto end = l.find('\'', head.size());
        ASSERT_NE(end, std::string::npos) << l;
        EXPECT_NE(l.find("' -> ", end), std::string::npos) << l;
        EXPECT_EQ(l.find("' -> 0 meshes"), std::string::npos) << l;
        ++bound[l.substr(head.size(), end - head.size())];
    }
    const std::map<std::string, int> wanted = {
        {"armor/leather_chest_m", 1},
        {"armor/plate_feet_m", 1},
        {"hair/hair_buzzed", 1},
        {"hair/brows_regular", 2},
        {"hair/beard", 2},
        {"hair/hair_simple_parted", 1},
        {"hair/hair_long", 1},
        {"outfits/male_ranger_body", 1},
        {"outfits/male_ranger_arms", 1},
        {"outfits/male_ranger_legs", 1},
        {"outfits/male_ranger_feet", 1},
        {"outfits/male_ranger_acc", 1},
        {"outfits/male_ranger_head", 1},
    };
    EXPECT_EQ(bound, wanted);
    // Only the own character's look recolours materials of its own rig.
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("look_tint"); }), 1)
        << testing::PrintToString(lines);

    const std::string shot = e2e::read_file(tmp / "work/shot.png");
    ASSERT_EQ(e2e::png_size(shot), std::make_pair(1920u, 1080u)) << console;
    // Kept for a look, under this run's own name: the own character with sword and
    // shield, in leather, with hair.
    e2e::write_file(e2e::own_temp_file("gear_e2e_shot"), shot);

    std::error_code ec;
    fs::remove_all(tmp, ec);
}
