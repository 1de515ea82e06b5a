// Pruning of rigid worn copies: the side markers, the keep rule, and whole
// copies cut down on each kind of mount, with one log line per dropped node.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "support/log_capture.hpp"
#include "weapon_fixture.hpp"
#include "world/weapon.hpp"

namespace {

using engine::Entity;
using engine::World;
using world::MountSide;
using world::WornPiece;

// A marker is an underscore plus the side letter in the same case, followed by the end of the name
// or a character that is not a letter. "strap_left" fails because an 'e' follows "_l", but
// "strap_left_l" passes on its second "_l", so a search must not stop at the first occurrence.
TEST(Marked, SideMarkersEndTheNameOrPrecedeANonLetter) {
    const std::pair<const char*, bool> cases[] = {
        {"arm_l", true},         {"arm_l_02", true},     {"boot_l.001", true}, {"strap_l-end", true},
        {"sash_lace_l", true},   {"strap_left_l", true}, {"_l", true},         {"strap_left", false},
        {"tabard_lower", false}, {"arm_L", false},       {"arml", false},      {"", false},
        {"arm_r", false},        {"x_l9", true},         {"x__l", true},
    };
    for (auto [name, want] : cases) EXPECT_EQ(world::weapon::marked(name, 'l'), want) << name;
    EXPECT_TRUE(world::weapon::marked("boot_r", 'r'));
    EXPECT_FALSE(world::weapon::marked("boot_right", 'r'));
}

// The rows fix the precedence. On Left and Right the other side's marker wins: "a_l_r" leaves a
// Left mount even with the flag true. The mount's own marker keeps a node with the flag false, and
// the flag decides for names without a marker, such as "torso". An Unmarked mount drops either
// marker even with the flag true.
TEST(Keeps, RuleBySide) {
    struct Case {
        MountSide side;
        const char* name;
        bool b;
        bool keep;
    } cases[] = {
        {MountSide::Whole, "boot_r", false, true},      {MountSide::Left, "boot_r", true, false},
        {MountSide::Left, "boot_l", false, true},       {MountSide::Left, "torso", false, false},
        {MountSide::Left, "torso", true, true},         {MountSide::Left, "a_l_r", true, false},
        {MountSide::Right, "boot_l", true, false},      {MountSide::Right, "boot_r", false, true},
        {MountSide::Right, "torso", true, true},        {MountSide::Unmarked, "torso", false, true},
        {MountSide::Unmarked, "sleeve_l", true, false}, {MountSide::Unmarked, "sleeve_r", true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(world::weapon::keeps(c.side, c.name, c.b), c.keep)
            << world::to_string(c.side) << " " << c.name << " " << c.b;
}

// A copy on one mount row with a tree of nodes below it: (name, parent),
// parent "" being the piece itself and an empty name an unnamed node.
class Copy {
public:
    // A tree must list a parent before its children, because parents are looked up during the
    // build and at() throws for a name not yet stored. Names must also be unique within a tree:
    // emplace keeps the first entity, so a second one of the same name would go untracked.
    Copy(std::size_t row, const std::vector<std::pair<std::string, std::string>>& tree,
         const std::string& item = "Item_04") {
        piece = w.spawn(
            WornPiece{item, static_cast<std::uint8_t>(row), world::weapon::MOUNTS[row].side == MountSide::Whole},
            engine::Transform{});
        int unnamed = 0;
        for (const auto& [name, parent] : tree) {
            const Entity up = parent.empty() ? piece : nodes.at(parent);
            const Entity e = name.empty() ? w.spawn_child(up) : w.spawn_child(up, engine::Name(name));
            // Unnamed nodes get the keys "#0", "#1" and so on in listing order, which lets later
            // entries use them as parents.
            nodes.emplace(name.empty() ? "#" + std::to_string(unnamed++) : name, e);
        }
    }
    void prune() { w.run_system(tick, world::weapon::worn_prune_system); }
    // Unnamed survivors are left out, so a test that cares about one has to look it up in nodes
    // itself.
    std::set<std::string> kept() {
        std::set<std::string> out;
        for (const auto& [name, e] : nodes)
            if (w.alive(e) && name[0] != '#') out.insert(name);
        return out;
    }
    bool pruned() { return w.get<WornPiece>(piece)->pruned; }

    World w;
    Entity piece;
    std::map<std::string, Entity> nodes;
    engine::Tick tick = 0;
};

TEST(WornPrune, CopiesKeepTheirMountsParts) {
    using Tree = std::vector<std::pair<std::string, std::string>>;
    // On the Left mount "sole" and "strap_left_2" stay with boot_l above them, while "lace_r" is
    // cut out of that same branch by its own marker. "strap_left" hangs directly under Boots and
    // carries no marker, so it goes.
    const Tree boots = {{"Boots", ""},       {"boot_l", "Boots"},     {"boot_r", "Boots"},
                        {"sole", "boot_l"},  {"lace_r", "boot_l"},    {"heel", "boot_r"},
                        {"buckle", "Boots"}, {"strap_left", "Boots"}, {"strap_left_2", "boot_l"}};
    // The inner "pauldron" has no marker but holds one child of each side. On an arm it stays and
    // loses the child of the other side; on spine_pivot it goes with both children.
    const Tree chest = {{"Cuirass", ""},
                        {"breastplate", "Cuirass"},
                        {"pauldron_l", "Cuirass"},
                        {"pauldron_r", "Cuirass"},
                        {"pauldron", "Cuirass"},
                        {"pauldron_l.001", "pauldron"},
                        {"pauldron_r.001", "pauldron"}};
    // A left marker alone does not settle a legs copy: greave_l stays on shin_l and cuisse_l on
    // leg_l_pivot, where kneecap stays with its parent.
    const Tree legs = {{"", ""}, {"greave_l", "#0"}, {"cuisse_l", "#0"}, {"belt", "#0"}, {"kneecap", "cuisse_l"}};
    struct Case {
        const char* what;
        std::size_t row;
        const Tree& tree;
        std::set<std::string> kept;
    } cases[] = {
        {"boots on foot_l", 10, boots, {"Boots", "boot_l", "sole", "strap_left_2"}},
        {"boots on foot_r", 11, boots, {"Boots", "boot_r", "heel"}},
        {"chest on spine_pivot", 1, chest, {"Cuirass", "breastplate"}},
        {"chest on arm_l", 2, chest, {"Cuirass", "pauldron_l", "pauldron", "pauldron_l.001"}},
        {"chest on arm_r", 3, chest, {"Cuirass", "pauldron_r", "pauldron", "pauldron_r.001"}},
        {"legs on shin_l", 7, legs, {"greave_l"}},
        {"legs on leg_l_pivot", 5, legs, {"cuisse_l", "kneecap"}},
        {"legs on hips", 9, legs, {"belt"}},
        {"legs on shin_r", 8, legs, {}},
    };
    for (const Case& c : cases) {
        Copy copy(c.row, c.tree);
        copy.prune();
        EXPECT_EQ(copy.kept(), c.kept) << c.what;
        // The flag must be set even when no named node survives, as for the legs on shin_r.
        EXPECT_TRUE(copy.pruned()) << c.what;
    }
}

// The expected lines are compared in order, and siblings are reported last to first: "buckle"
// before "boot_r". A change in the walking order therefore fails here even if the same nodes are
// dropped.
TEST(WornPrune, OneLinePerDroppedNode) {
    testing_support::LogCapture log(fixture::kGearLogPattern);
    Copy copy(10, {{"", ""}, {"boot_l", "#0"}, {"boot_r", "#0"}, {"heel_r", "boot_r"}, {"buckle", "#0"}},
              "Cloth_Feet_04");
    copy.prune();
    EXPECT_EQ(fixture::gear_info(log),
              (std::vector<std::string>{"worn_prune: drop 'buckle' on Left mount (Cloth_Feet_04)",
                                        "worn_prune: drop 'boot_r' on Left mount (Cloth_Feet_04)"}));
    // heel_r goes together with boot_r above it, so it is gone without a line of its own.
    EXPECT_FALSE(copy.w.alive(copy.nodes.at("heel_r")));

    testing_support::LogCapture torso(fixture::kGearLogPattern);
    Copy spine(1, {{"", ""}, {"torso", "#0"}, {"sleeve_l", "#0"}, {"sleeve_r", "#0"}}, "Cloth_Chest_04");
    spine.prune();
    EXPECT_EQ(fixture::gear_info(torso),
              (std::vector<std::string>{"worn_prune: drop 'sleeve_r' on Unmarked mount (Cloth_Chest_04)",
                                        "worn_prune: drop 'sleeve_l' on Unmarked mount (Cloth_Chest_04)"}));
}

TEST(WornPrune, OncePerCopyWhenItsNodesExist) {
    testing_support::LogCapture log(fixture::kGearLogPattern);
    // Not instantiated yet: looked at again next time.
    Copy copy(12, {});
    copy.prune();
    copy.prune();
    EXPECT_FALSE(copy.pruned());
    // These nodes are spawned straight into the world and are not in the copy's map, so the checks
    // below use their entities instead of kept().
    const Entity root = copy.w.spawn_child(copy.piece);
    const Entity left = copy.w.spawn_child(root, engine::Name("glove_l"));
    const Entity right = copy.w.spawn_child(root, engine::Name("glove_r"));
    copy.prune();
    EXPECT_TRUE(copy.pruned());
    EXPECT_TRUE(copy.w.alive(left));
    EXPECT_FALSE(copy.w.alive(right));
    // Later nodes are left alone.
    const Entity late = copy.w.spawn_child(root, engine::Name("glove_r.001"));
    copy.prune();
    EXPECT_TRUE(copy.w.alive(late));
    // The single line is the one for glove_r. A fresh walk would have dropped "glove_r.001" too,
    // since a dot after "_r" completes the marker.
    EXPECT_EQ(fixture::gear_info(log).size(), 1u);

    // A copy on a Whole mount is never walked.
    Copy whole(0, {{"helm_l", ""}, {"visor_r", "helm_l"}});
    whole.prune();
    EXPECT_EQ(whole.kept(), (std::set<std::string>{"helm_l", "visor_r"}));
    EXPECT_EQ(fixture::gear_info(log).size(), 1u);
}

}  // namespace
