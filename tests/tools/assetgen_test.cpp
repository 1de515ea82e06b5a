// The generated art set: every file the game asks for exists and loads, the
// rig and clips bind, tint prefixes sit where they must, and runs repeat.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <stb_image.h>
#include <tiny_gltf.h>

#include "generate.hpp"

namespace fs = std::filesystem;

namespace {

// The manifest, written out independently of the generator's own tables.
std::vector<std::string> levels(const std::string& stem) {
    // Five names per stem, lowest level first: levels("sword") gives sword_04, sword_08, sword_12,
    // sword_16 and sword_20. Directory and extension are left to the caller, so one helper serves
    // both the .glb and the .png lists.
    std::vector<std::string> out;
    for (const char* lv : {"_04", "_08", "_12", "_16", "_20"}) out.push_back(stem + lv);
    return out;
}

// Bare stems, without directory or extension. The manifest, the rig test, the clip test and the
// tint test all read this list, so a body added here must satisfy each of them and also moves the
// expected model count.
const std::vector<std::string> kBodies = {"body_warrior",   "body_rogue",   "body_priest",
                                          "body_f_warrior", "body_f_rogue", "body_f_priest"};
// A name in this list promises more than a file: the tests below want at least three clips from
// it, in a fixed order, and a standing height between 1.0 and 2.6.
const std::vector<std::string> kMonsters = {"skeleton", "goblin",      "orc",        "ghoul",
                                            "troll",    "golem",       "banshee",    "shadowstalker",
                                            "minotaur", "deathknight", "frostgiant", "lich"};

// Gives 28 paths: 2 materials × 6 slots × 2 sexes = 24 for leather and chain, plus 2 slots × 2
// sexes = 4 for plate.
std::vector<std::string> armour_files() {
    std::vector<std::string> out;
    for (const char* m : {"leather", "chain"}) {
        for (const char* s : {"head", "chest", "legs", "hands", "feet", "wrists"}) {
            for (const char* b : {"m", "f"})
                out.push_back(std::string("models/armor/") + m + "_" + s + "_" + b + ".glb");
        }
    }
    // Plate appears here for feet and wrists only. rigid_items() leaves out exactly these two
    // plate slots, so a slot moved from one list to the other has to change in both places.
    for (const char* s : {"feet", "wrists"}) {
        for (const char* b : {"m", "f"}) out.push_back(std::string("models/armor/plate_") + s + "_" + b + ".glb");
    }
    return out;
}

std::vector<std::string> hair_files() {
    std::vector<std::string> out;
    for (const char* h : {"hair_long", "hair_buns", "hair_buzzed", "hair_buzzed_f", "hair_simple_parted",
                          "brows_female", "brows_regular", "beard"}) {
        out.push_back(std::string("models/hair/") + h + ".glb");
    }
    return out;
}

// Gives 20 paths: for each sex, four parts for the peasant and six for the ranger, which adds acc
// and head.
std::vector<std::string> outfit_files() {
    std::vector<std::string> out;
    for (const char* sex : {"male", "female"}) {
        for (const char* o : {"peasant", "ranger"}) {
            std::vector<std::string> parts = {"body", "arms", "legs", "feet"};
            // The std::string makes this a comparison of text; == between two const char* would
            // compare addresses.
            if (std::string(o) == "ranger") {
                parts.push_back("acc");
                parts.push_back("head");
            }
            for (const auto& p : parts)
                out.push_back(std::string("models/outfits/") + sex + "_" + o + "_" + p + ".glb");
        }
    }
    return out;
}

// Rigid worn items: item key stem → slot.
std::vector<std::pair<std::string, std::string>> rigid_items() {
    // Gives 85 pairs: cloth and splint fill six slots each and plate four, so 16 slots × 5 levels
    // = 80, plus 5 cloaks. The slot travels with the path because the part-name test picks its
    // rules by it.
    std::vector<std::pair<std::string, std::string>> out;
    for (const char* fam : {"cloth", "splint", "plate"}) {
        for (const char* s : {"head", "chest", "legs", "hands", "feet", "wrists"}) {
            if (std::string(fam) == "plate" && (std::string(s) == "feet" || std::string(s) == "wrists")) continue;
            for (const auto& k : levels(std::string(fam) + "_" + s)) out.emplace_back("models/items/" + k + ".glb", s);
        }
    }
    for (const auto& k : levels("cloak")) out.emplace_back("models/items/" + k + ".glb", "back");
    return out;
}

// Adds up to the 192 the manifest test expects: 6 bodies, 12 monsters, 11 single models, 2 tools,
// 4 kinds × 5 levels = 20 held items, 85 rigid items, and 28 + 8 + 20 = 56 skinned armour, hair
// and outfit files.
std::vector<std::string> model_manifest() {
    std::vector<std::string> m;
    for (const auto& b : kBodies) m.push_back("models/" + b + ".glb");
    for (const auto& s : kMonsters) m.push_back("models/" + s + ".glb");
    for (const char* f : {"anims", "player", "rogue", "priest", "house_small", "chapel", "tavern", "campfire", "tree",
                          "rock", "ybot"}) {
        m.push_back(std::string("models/") + f + ".glb");
    }
    m.push_back("models/items/pickaxe_01.glb");
    m.push_back("models/items/axe_01.glb");
    for (const char* k : {"sword", "dagger", "staff", "shield"}) {
        for (const auto& key : levels(k)) m.push_back("models/items/" + key + ".glb");
    }
    for (const auto& [p, slot] : rigid_items()) m.push_back(p);
    for (const auto& v : {armour_files(), hair_files(), outfit_files()}) m.insert(m.end(), v.begin(), v.end());
    return m;
}

// Adds up to 258: 12 ground textures, 6 families × 6 slots × 5 levels = 180 armour icons, 5 kinds
// × 5 levels = 25 more levelled icons, 33 single icons, 2 gui pictures and 6 skybox faces.
std::vector<std::string> image_manifest() {
    std::vector<std::string> m;
    for (const char* g : {"water", "beach", "grass", "path", "desert", "wood", "deadgrass", "darkmoss", "crag", "ash",
                          "snow", "crypt"}) {
        m.push_back(std::string("textures/") + g + ".png");
    }
    for (const char* fam : {"cloth", "leather", "studded", "chain", "splint", "plate"}) {
        for (const char* s : {"head", "chest", "legs", "hands", "feet", "wrists"}) {
            for (const auto& k : levels(std::string(fam) + "_" + s)) m.push_back("textures/items/" + k + ".png");
        }
    }
    for (const char* k : {"cloak", "shield", "sword", "dagger", "staff"}) {
        for (const auto& key : levels(k)) m.push_back("textures/items/" + key + ".png");
    }
    for (const char* n : {"Bread",           "Cheese",           "GoldCoin",       "pickaxe_01",    "axe_01",
                          "Stone_01",        "Log_01",           "HouseDeed",      "ChapelDeed",    "TavernDeed",
                          "SilverCoin",      "CopperCoin",       "Campfire",       "Sword01",       "Fist01",
                          "SkillHeavyBlow",  "SkillSunder",      "SkillCleave",    "SkillIronSkin", "SkillShieldCharge",
                          "SkillExecute",    "SkillShiv",        "SkillVenomEdge", "SkillFade",     "SkillFanOfKnives",
                          "SkillShadowstep", "SkillEviscerate",  "SkillSmite",     "SkillMend",     "SkillHolyFire",
                          "SkillSanctuary",  "SkillGreaterMend", "SkillHolyWrath"}) {
        m.push_back(std::string("textures/items/") + n + ".png");
    }
    m.push_back("textures/gui/BackPack.png");
    m.push_back("textures/gui/Chest.png");
    for (const char* f : {"px", "nx", "py", "ny", "pz", "nz"}) m.push_back(std::string("skybox/") + f + ".png");
    return m;
}

// The files that must carry the common skeleton. The clip file comes first, and that order
// matters: the rig test takes the first file's joint poses as the reference for all the others.
std::vector<std::string> humanoid_files() {
    std::vector<std::string> h = {"models/anims.glb"};
    for (const auto& b : kBodies) h.push_back("models/" + b + ".glb");
    for (const auto& v : {armour_files(), hair_files(), outfit_files()}) h.insert(h.end(), v.begin(), v.end());
    return h;
}

// Generates the whole set once for the suite, lets the tests read it from disk and deletes it at
// the end. The tests share that directory, so one that changed a file would disturb those after
// it.
class GeneratedSet : public ::testing::Test {
protected:
    // CTest runs each test in its own process, possibly at once: one directory each.
    static fs::path& root() {
        // A function-local static is initialised once per process, so setup, tests and teardown
        // all get the same path although the name is made from the clock.
        static fs::path dir =
            fs::temp_directory_path() /
            ("pelmora_assetgen_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        return dir;
    }
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_TRUE(assetgen::write_all(root(), error)) << error;
    }
    static void TearDownTestSuite() { fs::remove_all(root()); }
    // Reports a load failure with EXPECT because gtest's fatal ASSERT macros need a function
    // returning void. The caller therefore gets a model back even after a failure and has to check
    // what it indexes.
    static tinygltf::Model load(const std::string& rel) {
        tinygltf::TinyGLTF loader;
        tinygltf::Model m;
        std::string err, warn;
        const bool ok = loader.LoadBinaryFromFile(&m, &err, &warn, (root() / rel).string());
        EXPECT_TRUE(ok) << rel << ": " << err;
        return m;
    }
};

// Gives a node's names from the root down, such as Armature/hips/spine_pivot. glTF stores only
// child lists, so these are first turned into a parent table, with -1 for a root, and the climb
// stops there. It relies on the nodes forming a tree, as glTF requires.
std::string path_of(const tinygltf::Model& m, int node) {
    std::vector<int> parent(m.nodes.size(), -1);
    for (std::size_t i = 0; i < m.nodes.size(); ++i) {
        for (int c : m.nodes[i].children) parent[static_cast<std::size_t>(c)] = static_cast<int>(i);
    }
    std::string p = m.nodes[static_cast<std::size_t>(node)].name;
    for (int n = parent[static_cast<std::size_t>(node)]; n >= 0; n = parent[static_cast<std::size_t>(n)])
        p = m.nodes[static_cast<std::size_t>(n)].name + "/" + p;
    return p;
}

TEST_F(GeneratedSet, EveryManifestFileExistsAndLoads) {
    const auto models = model_manifest();
    // The written-out total catches a slip in the lists above, which would otherwise shorten the
    // manifest and quietly check fewer files.
    EXPECT_EQ(models.size(), 192u);
    for (const auto& p : models) {
        ASSERT_TRUE(fs::exists(root() / p)) << p;
        const tinygltf::Model m = load(p);
        // Fatal, because the next line indexes scenes[0].
        ASSERT_FALSE(m.scenes.empty()) << p << " has no Scene0";
        EXPECT_FALSE(m.scenes[0].nodes.empty()) << p;
        EXPECT_FALSE(m.meshes.empty()) << p;
        for (const auto& mesh : m.meshes) {
            EXPECT_FALSE(mesh.primitives.empty()) << p << ": a glTF mesh needs a primitive";
            for (const auto& prim : mesh.primitives) {
                EXPECT_TRUE(prim.attributes.count("POSITION") && prim.attributes.count("NORMAL")) << p;
                // tinygltf leaves the index at -1 when a primitive names no material.
                EXPECT_GE(prim.material, 0) << p;
            }
        }
    }
    const auto images = image_manifest();
    EXPECT_EQ(images.size(), 258u);
    std::set<std::string> lower;
    for (const auto& p : images) {
        int w = 0, h = 0, n = 0;
        // The final 0 asks for no channel conversion, and n receives the count stored in the file,
        // which the skybox check below relies on.
        unsigned char* px = stbi_load((root() / p).string().c_str(), &w, &h, &n, 0);
        ASSERT_NE(px, nullptr) << p;
        stbi_image_free(px);
        EXPECT_GT(w, 0);
        // Reads as "if it is a skybox face, then it is 512 by 512 with four channels". rfind with
        // position 0 can match only at the start, so it is a prefix test, and other images pass at
        // any size.
        EXPECT_TRUE(p.rfind("skybox/", 0) != 0 || (w == 512 && h == 512 && n == 4))
            << p << " must be a 512² RGBA square";
        // Names that differ only in case, such as Sword_04.png and sword_04.png, would be one file
        // on a case-insensitive file system, and one would overwrite the other.
        std::string l = p;
        for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(lower.insert(l).second) << p << " collides ignoring case";
    }
    // Nothing beyond the manifest.
    std::size_t files = 0;
    // The loops above have shown that each listed file exists, so equal totals mean there are no
    // extras. Directories are not counted.
    for (const auto& e : fs::recursive_directory_iterator(root())) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, models.size() + images.size());
}

TEST_F(GeneratedSet, HumanoidFilesShareTheRigUnderArmature) {
    // Joint name to the name of its direct parent, 18 joints in all. Armature occurs only as a
    // parent: it is the scene root and not a joint, so it must not turn up in the skin's joint
    // list either.
    const std::map<std::string, std::string> parent = {
        {"hips", "Armature"},          {"spine_pivot", "hips"},   {"neck", "spine_pivot"}, {"head", "neck"},
        {"shoulder_l", "spine_pivot"}, {"arm_l", "shoulder_l"},   {"fore_l", "arm_l"},     {"hand_l", "fore_l"},
        {"shoulder_r", "spine_pivot"}, {"arm_r", "shoulder_r"},   {"fore_r", "arm_r"},     {"hand_r", "fore_r"},
        {"leg_l_pivot", "hips"},       {"shin_l", "leg_l_pivot"}, {"foot_l", "shin_l"},    {"leg_r_pivot", "hips"},
        {"shin_r", "leg_r_pivot"},     {"foot_r", "shin_r"}};
    std::map<std::string, std::vector<double>> reference;  // joint → translation+rotation in the first file
    for (const auto& f : humanoid_files()) {
        const tinygltf::Model m = load(f);
        // One root node only, which also makes the nodes[0] below valid. The local root then hides
        // the fixture's root() for the rest of the loop body.
        ASSERT_EQ(m.scenes[0].nodes.size(), 1u) << f;
        const auto& root = m.nodes[static_cast<std::size_t>(m.scenes[0].nodes[0])];
        EXPECT_EQ(root.name, "Armature") << f;
        std::map<std::string, int> count;
        for (std::size_t i = 0; i < m.nodes.size(); ++i) {
            const auto& n = m.nodes[i];
            if (!parent.count(n.name)) continue;
            ++count[n.name];
            const std::string p = path_of(m, static_cast<int>(i));
            // Cuts out the last name but one. For Armature/hips/spine_pivot the slashes are at 13
            // and 8, so substr(9, 4) gives hips. For Armature/hips there is no earlier slash, prev
            // is npos, and substr(0, 8) gives Armature.
            const auto slash = p.rfind('/');
            const auto prev = p.rfind('/', slash - 1);
            EXPECT_EQ(
                p.substr(prev == std::string::npos ? 0 : prev + 1, slash - (prev == std::string::npos ? 0 : prev + 1)),
                parent.at(n.name))
                << f;
            // Three translation numbers followed by four rotation numbers. A file that leaves out
            // an identity rotation yields 3 instead of 7, which the size check below reports
            // before the element-wise comparison could read past the end.
            std::vector<double> pose = n.translation;
            pose.insert(pose.end(), n.rotation.begin(), n.rotation.end());
            // emplace inserts only when the joint is not there yet. The first file thus sets the
            // reference, and each later file is compared with it and not with its neighbour.
            auto [it, fresh] = reference.emplace(n.name, pose);
            if (!fresh) {
                ASSERT_EQ(it->second.size(), pose.size()) << f << " " << n.name;
                for (std::size_t k = 0; k < pose.size(); ++k)
                    EXPECT_NEAR(it->second[k], pose[k], 1e-6) << f << " " << n.name;
            }
        }
        // Taken with the loop below, this proves that each joint occurs exactly once: 18 distinct
        // names, none of them repeated.
        EXPECT_EQ(count.size(), 18u) << f;
        for (const auto& [name, c] : count) EXPECT_EQ(c, 1) << f << " " << name;
        // Every mesh is skinned to the 18 named joints.
        ASSERT_EQ(m.skins.size(), 1u) << f;
        EXPECT_EQ(m.skins[0].joints.size(), 18u) << f;
        for (int j : m.skins[0].joints) EXPECT_TRUE(parent.count(m.nodes[static_cast<std::size_t>(j)].name)) << f;
        for (const auto& n : m.nodes) {
            // Nodes without a mesh have index -1 and are passed over. Skin 0 is the only valid
            // value, since the file was just shown to hold a single skin.
            if (n.mesh >= 0) {
                EXPECT_EQ(n.skin, 0) << f << " mesh node " << n.name << " is not skinned";
            }
        }
    }
}

TEST_F(GeneratedSet, ClipsTargetExistingNodesAndBindOnEveryBody) {
    const tinygltf::Model anims = load("models/anims.glb");
    // The ten named slots start at index 2, so the last one, walk, sits at 11 and twelve clips are
    // the least that will do.
    ASSERT_GE(anims.animations.size(), 12u);
    const std::vector<std::string> slots = {"idle",      "run",     "sit",    "hold",   "cast",
                                            "attack_2h", "idle_2h", "attack", "gather", "walk"};
    // The order is part of the contract. The sitting and loop tests further down address clips by
    // number, 4 for sit, 6 for cast, 7 for attack_2h and 9 for attack, so a reordering here has to
    // be followed there.
    for (std::size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(anims.animations[i + 2].name, slots[i]);
    std::set<std::string> targets;
    for (const auto& a : anims.animations) {
        for (const auto& ch : a.channels) {
            ASSERT_GE(ch.target_node, 0);
            ASSERT_LT(static_cast<std::size_t>(ch.target_node), anims.nodes.size());
            EXPECT_NE(ch.target_path, "scale");
            EXPECT_NE(ch.target_node, anims.scenes[0].nodes[0]) << "the animated root is moved by code";
            // Kept as name paths because a node index has meaning only inside its own file. The
            // same path has to be found in each body for a clip from this file to bind there.
            targets.insert(path_of(anims, ch.target_node));
        }
    }
    for (const auto& b : kBodies) {
        const tinygltf::Model m = load("models/" + b + ".glb");
        EXPECT_GE(m.animations.size(), 1u) << b << " would never get an animation player";
        std::set<std::string> paths;
        for (std::size_t i = 0; i < m.nodes.size(); ++i) paths.insert(path_of(m, static_cast<int>(i)));
        for (const auto& t : targets) EXPECT_TRUE(paths.count(t)) << b << " lacks " << t;
    }
    for (const auto& s : kMonsters) {
        const tinygltf::Model m = load("models/" + s + ".glb");
        ASSERT_GE(m.animations.size(), 3u) << s;
        for (const auto& a : m.animations) {
            // The cast turns a target of -1 into a huge unsigned number, so this one comparison
            // rejects both a missing target and one past the end.
            for (const auto& ch : a.channels) ASSERT_LT(static_cast<std::size_t>(ch.target_node), m.nodes.size()) << s;
        }
    }
    const tinygltf::Model ybot = load("models/ybot.glb");
    ASSERT_GE(ybot.animations.size(), 1u);
    EXPECT_EQ(ybot.animations[0].name, "walk");
}

TEST_F(GeneratedSet, TintPrefixesOnlyWhereTheyBelong) {
    // One entry per primitive, with "" for a primitive that has no material, so the body check for
    // empty names catches a missing material and an unnamed one alike. The strings are copies and
    // outlive the temporary model they came from.
    auto names = [&](const tinygltf::Model& m) {
        std::vector<std::string> out;
        for (const auto& mesh : m.meshes) {
            for (const auto& p : mesh.primitives)
                out.push_back(p.material >= 0 ? m.materials[static_cast<std::size_t>(p.material)].name : "");
        }
        return out;
    };
    auto starts = [](const std::string& s, const char* p) { return s.rfind(p, 0) == 0; };
    for (const auto& b : kBodies) {
        // Bodies need at least one MI_Superhero surface, though not every surface must be one.
        // Armour, hair and outfits below must have none at all.
        bool skin = false;
        for (const auto& n : names(load("models/" + b + ".glb"))) {
            EXPECT_FALSE(n.empty()) << b << ": every body mesh has a named material";
            EXPECT_FALSE(starts(n, "MI_Hair")) << b;
            skin = skin || starts(n, "MI_Superhero");
        }
        EXPECT_TRUE(skin) << b << " has no skin-tinted surface";
    }
    std::vector<std::string> dressed = armour_files();
    for (const auto& v : {hair_files(), outfit_files()}) dressed.insert(dressed.end(), v.begin(), v.end());
    for (const auto& f : dressed) {
        for (const auto& n : names(load(f))) {
            EXPECT_FALSE(starts(n, "MI_Superhero")) << f;
            EXPECT_FALSE(starts(n, "MI_Hair")) << f;
        }
    }
}

// Which part nodes each rigid item offers to the mount rows that prune it.
TEST_F(GeneratedSet, RigidItemPartsAreNamedForTheirMounts) {
    // True when the name holds _ and the side letter, followed by the end or by something other
    // than a letter. sleeve_l, sleeve_l2 and sleeve_l_top all count as left; plate_lower does not,
    // because an e-like letter run continues after the l.
    auto marked = [](const std::string& n, char side) {
        for (std::size_t i = 0; i + 1 < n.size(); ++i) {
            if (n[i] == '_' && n[i + 1] == side &&
                (i + 2 == n.size() || !std::isalpha(static_cast<unsigned char>(n[i + 2]))))
                return true;
        }
        return false;
    };
    // Matched only at the start of a part name: knee_l qualifies, plate_knee_l does not. Slots
    // that are missing here have no keywords, so keyword stays false for their parts.
    const std::map<std::string, std::vector<std::string>> keywords = {
        {"chest", {"pauld", "sleeve", "couter"}},
        {"legs", {"cuisse", "poleyn", "knee", "trouser", "pants", "leggings", "greave"}}};
    for (const auto& [file, slot] : rigid_items()) {
        const tinygltf::Model m = load(file);
        const auto& root = m.nodes[static_cast<std::size_t>(m.scenes[0].nodes[0])];
        EXPECT_TRUE(root.name.empty() || (!marked(root.name, 'l') && !marked(root.name, 'r'))) << file;
        int left = 0, right = 0, plain = 0, greave_l = 0, thigh_l = 0;
        for (int c : root.children) {
            const std::string& n = m.nodes[static_cast<std::size_t>(c)].name;
            const bool l = marked(n, 'l'), r = marked(n, 'r');
            bool keyword = false;
            if (keywords.count(slot)) {
                for (const auto& k : keywords.at(slot)) keyword = keyword || n.rfind(k, 0) == 0;
            }
            // The bools add as 0 or 1. A name carrying both marks would count on both sides.
            left += l;
            right += r;
            if (!l && !r) {
                ++plain;
                // For chest and legs the rule runs both ways: a part without a side mark must not
                // start with a keyword, and a part with one must.
                EXPECT_FALSE(keyword) << file << ": " << n << " would be dropped by the body row";
            } else if (slot == "chest" || slot == "legs") {
                EXPECT_TRUE(keyword) << file << ": limb piece " << n << " begins with no keyword";
            }
            // Left leg pieces are split into greaves and the other keywords. A file with cuisse_l
            // and greave_l scores one of each, while two greaves would leave thigh_l at zero and
            // fail below.
            if (l && n.rfind("greave", 0) == 0) ++greave_l;
            if (l && keyword && n.rfind("greave", 0) != 0) ++thigh_l;
        }
        if (slot == "head" || slot == "back") {
            EXPECT_GE(root.children.size(), 1u) << file;
        } else if (slot == "chest") {
            EXPECT_TRUE(plain >= 1 && left >= 1 && right >= 1) << file;
        } else if (slot == "legs") {
            // The right side is only counted, not split: two pieces stand for the thigh and greave
            // that the left side has to show by name.
            EXPECT_TRUE(plain >= 1 && thigh_l >= 1 && greave_l >= 1 && right >= 2) << file;
        } else {
            // Reached by hands, feet and wrists, whose pieces belong to one side or the other, so
            // a single unmarked part is a failure.
            EXPECT_TRUE(plain == 0 && left >= 1 && right >= 1) << file << ": every part of a paired slot is marked";
        }
    }
}

TEST_F(GeneratedSet, PropsCarryColourInMaterials) {
    for (const char* f : {"models/tree.glb", "models/rock.glb"}) {
        const tinygltf::Model m = load(f);
        for (const auto& mesh : m.meshes) {
            for (const auto& p : mesh.primitives) {
                ASSERT_TRUE(p.attributes.count("POSITION")) << f;
                EXPECT_GE(p.material, 0) << f;
                // COLOR_0 is glTF's per-vertex colour. Tree and rock must do without it and rely
                // on the material that the line above requires.
                EXPECT_FALSE(p.attributes.count("COLOR_0")) << f;
            }
        }
    }
}

// Both builds run in the same process, so state left behind by the first would show up in the
// second. Entries are compared by position, which makes the order of the files part of the
// promise.
TEST(AssetGen, TwoRunsGiveIdenticalBytes) {
    const auto a = assetgen::build_all();
    const auto b = assetgen::build_all();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].path, b[i].path);
        EXPECT_TRUE(a[i].bytes == b[i].bytes) << a[i].path;
    }
}

// A name of its own per run, so runs of the suite side by side never share the file.
fs::path unique_temp(const std::string& stem, const std::string& ext = "") {
    return fs::temp_directory_path() / (stem + "_" + std::to_string(std::random_device{}()) + ext);
}

TEST(AssetGen, UnwritableOutputFailsWithAMessage) {
    // A regular file where a directory must go.
    const fs::path blocker = unique_temp("pelmora_assetgen_blocker");
    fs::remove_all(blocker);
    { std::ofstream(blocker) << "x"; }
    std::string error;
    // Creating a directory below a regular file fails whatever rights the user has, which makes
    // this a steadier trigger than a read-only directory.
    EXPECT_FALSE(assetgen::write_all(blocker / "assets", error));
    EXPECT_NE(error.find("pelmora_assetgen_blocker"), std::string::npos) << error;
    // The program itself reports it and exits non-zero.
    const fs::path exe = fs::path(PELMORA_BINARY_DIR) / "tools" / "assetgen" / "assetgen";
    // This part runs only when the program has been built; the second test covers the Windows file
    // name.
    if (fs::exists(exe) || fs::exists(exe.string() + ".exe")) {
        const std::string cmd = "\"" + exe.string() + "\" \"" + (blocker / "assets").string() + "\"";
        // What std::system returns for a given exit code depends on the platform, so only zero
        // against non-zero is compared.
        EXPECT_NE(std::system(cmd.c_str()), 0);
    }
    fs::remove(blocker);
}

TEST(AssetGen, ContactSheetIsWritten) {
    const fs::path file = unique_temp("pelmora_assetgen_sheet", ".png");
    std::string error;
    ASSERT_TRUE(assetgen::write_contact_sheet(file, error)) << error;
    int w = 0, h = 0, n = 0;
    // Decoding the picture shows that it is a readable image and not merely a file that exists.
    unsigned char* px = stbi_load(file.string().c_str(), &w, &h, &n, 0);
    ASSERT_NE(px, nullptr);
    stbi_image_free(px);
    EXPECT_GT(w, 1000);
    fs::remove(file);
}

}  // namespace

namespace {

// Returns a reference into all, so the vector has to outlive the result. An unknown path records a
// failure and yields a shared empty document, which lets the calling test carry on to its next
// check.
const assetgen::Document& model(const std::vector<assetgen::Named>& all, const std::string& path) {
    for (const auto& [p, d] : all) {
        if (p == path) return d;
    }
    static const assetgen::Document none;
    ADD_FAILURE() << "no " << path;
    return none;
}

// Placement the game relies on: feet on the ground, heights that fit labels
// and cameras, buildings inside their footprints.
TEST(AssetGen, ModelsStandOnTheGroundAndFitTheirSpace) {
    const auto all = assetgen::build_models();
    // The range is for the top of the posed model; the bottom is held to the ground separately,
    // with the same tolerance for all.
    struct Case {
        std::string path;
        float min_h, max_h;
    };
    std::vector<Case> standing = {{"models/body_warrior.glb", 1.55f, 1.8f},
                                  {"models/body_f_priest.glb", 1.55f, 1.8f},
                                  {"models/player.glb", 1.5f, 1.85f}};
    for (const auto& s : kMonsters) standing.push_back({"models/" + s + ".glb", 1.0f, 2.6f});
    for (const auto& c : standing) {
        const auto b = assetgen::posed_bounds(model(all, c.path));
        EXPECT_NEAR(b.lo.y, 0.0f, 0.13f) << c.path << " does not stand on the ground";
        EXPECT_GE(b.hi.y, c.min_h) << c.path;
        EXPECT_LE(b.hi.y, c.max_h) << c.path;
    }
    // Footprint along x and z, centred on the origin. The small house at 2 by 3 has to stay within
    // -1 to 1 and -1.5 to 1.5, with 0.001 to spare for rounding.
    struct House {
        std::string path;
        float w, d;
    };
    for (const auto& h : std::vector<House>{
             {"models/house_small.glb", 2, 3}, {"models/chapel.glb", 4, 6}, {"models/tavern.glb", 7, 4}}) {
        const auto b = assetgen::posed_bounds(model(all, h.path));
        EXPECT_GE(b.lo.x, -h.w / 2 - 1e-3f) << h.path;
        EXPECT_LE(b.hi.x, h.w / 2 + 1e-3f) << h.path;
        EXPECT_GE(b.lo.z, -h.d / 2 - 1e-3f) << h.path;
        EXPECT_LE(b.hi.z, h.d / 2 + 1e-3f) << h.path;
        EXPECT_LT(b.lo.y, 0.0f) << h.path << ": the foundation hides sloping ground";
    }
    // The clip file's sitting clip brings the hips down to the ground.
    const auto& anims = model(all, "models/anims.glb");
    const auto sit = assetgen::posed_bounds(anims, 4, 1.0f);
    // Clip 4 is sit in the order the clip test fixes. The limit of 1.35 lies clearly below the
    // 1.55 that a standing warrior must reach, so a clip that fails to lower the figure is caught.
    EXPECT_LT(sit.hi.y, 1.35f);
    EXPECT_GT(sit.lo.y, -0.05f) << "sitting sinks into the ground";
}

}  // namespace

namespace {

// Repeating clips close on their first key; one-shot clips end before the
// state machine cuts them (0.45 s attacks, 0.5 s cast).
TEST(AssetGen, LoopsCloseAndOneShotsFitTheirStates) {
    const auto all = assetgen::build_models();
    // Compares the first and last key of each channel. The bound is on the squared distance, so
    // 1e-8 allows a gap of 1e-4. Each channel must have at least one key.
    auto closes = [](const assetgen::Animation& a) {
        for (const auto& ch : a.channels) {
            const auto d = ch.values.front() - ch.values.back();
            if (glm::dot(d, d) > 1e-8f) return false;
        }
        return true;
    };
    // Takes the last key time of the first channel as the length of the clip, so the clip needs a
    // channel, and that channel a key.
    auto length = [](const assetgen::Animation& a) { return a.channels.front().times.back(); };
    const auto& anims = model(all, "models/anims.glb").animations;
    ASSERT_GE(anims.size(), 12u);
    // The repeating clips: idle, run, sit, hold, idle_2h, gather and walk. The three numbers
    // skipped, 6, 7 and 9, are the one-shots cast, attack_2h and attack, which are held to a
    // length below.
    for (int i : {2, 3, 4, 5, 8, 10, 11})
        EXPECT_TRUE(closes(anims[static_cast<std::size_t>(i)])) << anims[static_cast<std::size_t>(i)].name;
    EXPECT_LE(length(anims[6]), 0.5f + 1e-4f);
    EXPECT_LE(length(anims[7]), 0.45f + 1e-4f);
    EXPECT_LE(length(anims[9]), 0.45f + 1e-4f);
    for (const auto& s : kMonsters) {
        // Monster files have their own order: 0 is the one-shot held to the attack time, 1 is idle
        // and 2 is walk.
        const auto& a = model(all, "models/" + s + ".glb").animations;
        ASSERT_GE(a.size(), 3u) << s;
        EXPECT_LE(length(a[0]), 0.45f + 1e-4f) << s;
        EXPECT_TRUE(closes(a[1])) << s << " idle";
        EXPECT_TRUE(closes(a[2])) << s << " walk";
    }
}

}  // namespace
