// The model viewer's configuration side: the model path and listing helpers,
// equipment entries, the orbit's start values and the command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "viewer/mod.hpp"

namespace {

namespace fs = std::filesystem;
using viewer::CommandLine;
using viewer::ViewerCfg;

// model_path takes one leading "models/" off, adds ".glb" unless the name already ends in exactly
// that, and puts the folder back in front. "models/x.glb" becomes "x.glb", keeps its ending and
// returns as "models/x.glb". Names are not checked, so "models/" leaves an empty stem and gives
// "models/.glb".
TEST(ViewerModelPath, NamesWithOrWithoutFolderAndExtensionMeetInOnePath) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"x", "models/x.glb"},
        {"x.glb", "models/x.glb"},
        {"models/x.glb", "models/x.glb"},
        {"models/", "models/.glb"},
        {".glb", "models/.glb"},
        {"X.GLB", "models/X.GLB.glb"},            // the extension test is case-sensitive
        {"a/models/b", "models/a/models/b.glb"},  // only a leading folder is taken off
        {"items/Staff_04", "models/items/Staff_04.glb"},
    };
    for (const auto& [name, path] : cases) EXPECT_EQ(viewer::model_path(name), path) << name;
}

// Six files, four of which a listing should return: x.GLB fails on the case of its extension and
// notes.txt on its type. The tests below count on exactly these four, so a new .glb here changes
// the expected lists and the count in the link test.
class ListModels : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* f : {"models/b.glb", "models/Items/Staff_04.glb", "models/items/axe.glb", "models/x.GLB",
                              "models/notes.txt", "models/deep/er/rock.glb"}) {
            // The folder has to be there before the file is written. Asking for "models" again for
            // the second and later files is no error, as create_directories accepts a folder that
            // exists.
            fs::create_directories((dir / f).parent_path());
            testing_support::write_file(dir / f, "");
        }
    }
    // GoogleTest builds a new fixture object for each test, so the link that one test adds under
    // models/deep is not seen by the others.
    testing_support::TempDir dir;
};

TEST_F(ListModels, SortedAssetPathsWithForwardSlashesOnlyForLowerCaseGlb) {
    // The order is by character code, not alphabetical: "I" (73) sorts before "b" (98), so Items
    // comes first while items comes last. The paths are relative to the root and keep "models/",
    // the form that model_path also returns.
    EXPECT_EQ(viewer::list_models(dir.path(), std::nullopt),
              (std::vector<std::string>{"models/Items/Staff_04.glb", "models/b.glb", "models/deep/er/rock.glb",
                                        "models/items/axe.glb"}));
}

TEST_F(ListModels, FilterIgnoresLetterCaseOnBothSides) {
    const std::vector<std::string> want = {"models/Items/Staff_04.glb", "models/items/axe.glb"};
    // Neither file name contains "items", only the folders do, so the filter is matched against
    // the path and not just the last part of it.
    EXPECT_EQ(viewer::list_models(dir.path(), std::string("ITEMS")), want);
    EXPECT_EQ(viewer::list_models(dir.path(), std::string("items")), want);
    EXPECT_EQ(viewer::list_models(dir.path(), std::string("zzz")), std::vector<std::string>{});
}

TEST_F(ListModels, ALinkBackToAnAncestorIsWalkedOnce) {
    std::error_code ec;
    // The link leads from models/deep/loop back to models. A walk that followed it again and again
    // would reach b.glb as models/deep/loop/b.glb, then as models/deep/loop/deep/loop/b.glb and so
    // on. The error_code overload reports a refusal instead of throwing, so the test can skip
    // where links can't be made.
    fs::create_directory_symlink(dir / "models", dir / "models/deep/loop", ec);
    if (ec) GTEST_SKIP() << "no directory links here: " << ec.message();
    const std::vector<std::string> names = viewer::list_models(dir.path(), std::nullopt);
    EXPECT_EQ(names.size(), 4u);  // and it came back at all
}

TEST(ListModelsMissing, NoModelsFolderGivesNothing) {
    testing_support::TempDir dir;
    EXPECT_TRUE(viewer::list_models(dir.path(), std::nullopt).empty());
    // Here the root itself is missing, where the line above has a root without a models folder.
    // Both must come back empty and not throw.
    EXPECT_TRUE(viewer::list_models(dir / "nowhere", std::string("x")).empty());
}

// An entry is split at its first "=", so "MainHand=a=b" gives the item "a=b", and both halves are
// trimmed. Slot names are case-sensitive: "head" is unknown and goes to MainHand with a message.
// Each slot holds one item, and a later entry replaces an earlier one.
TEST(ViewerParseEquip, EntriesToSlotsWithTheUnknownSlotReported) {
    struct Case {
        std::vector<std::string> entries;
        std::map<std::string, std::string> want;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{" Head = Helm_01 "}, {{"Head", "Helm_01"}}, ""},
        {{"head=X"}, {{"MainHand", "X"}}, "[viewer] unknown slot 'head' — using MainHand\n"},
        {{" Neck =X"}, {{"Neck", "X"}}, ""},
        {{"MainHand=a=b"}, {{"MainHand", "a=b"}}, ""},
        {{"MainHand=Sword_01", "MainHand=Staff_04"}, {{"MainHand", "Staff_04"}}, ""},
        // Bare items go to their own slot, or to MainHand when the table has none.
        {{"Staff_04"}, {{"MainHand", "Staff_04"}}, ""},
        {{" No_Such_Item "}, {{"MainHand", "No_Such_Item"}}, ""},
        {{}, {}, ""},
    };
    for (const Case& c : cases) {
        std::ostringstream err;
        EXPECT_EQ(viewer::parse_equip(c.entries, err), c.want) << ::testing::PrintToString(c.entries);
        // The whole text is compared, so the rows with an empty err also prove that good entries,
        // and bare items missing from the table, print nothing.
        EXPECT_EQ(err.str(), c.err) << ::testing::PrintToString(c.entries);
    }
}

TEST(ViewerParseEquip, BareItemsGoToTheirOwnSlots) {
    std::ostringstream err;
    EXPECT_EQ(
        viewer::parse_equip({"Cloak_04", " Shield_04", "Staff_04"}, err),
        (std::map<std::string, std::string>{{"Back", "Cloak_04"}, {"OffHand", "Shield_04"}, {"MainHand", "Staff_04"}}));
    EXPECT_EQ(err.str(), "");
}

// The configuration holds degrees and the orbit radians. With nothing set the start is 0.6 degrees
// of yaw, which is 0.010471975, and 25 degrees of pitch, which is 0.43633232.
TEST(ViewerOrbit, StartValuesFromTheConfiguration) {
    ViewerCfg cfg;
    viewer::Orbit o = viewer::orbit_from(cfg);
    EXPECT_FLOAT_EQ(o.yaw, 0.010471975f);
    EXPECT_FLOAT_EQ(o.pitch, 0.43633232f);
    EXPECT_FLOAT_EQ(o.distance, 4.0f);
    EXPECT_EQ(o.target, glm::vec3(0.0f, 0.8f, 0.0f));
    EXPECT_FALSE(o.manual);

    cfg.yaw = 90.0f;
    cfg.pitch = 0.0f;  // given, so not the default
    o = viewer::orbit_from(cfg);
    EXPECT_FLOAT_EQ(o.yaw, 1.5707964f);
    EXPECT_EQ(o.pitch, 0.0f);
    EXPECT_FALSE(o.manual) << "angles alone leave framing automatic";

    ViewerCfg d;
    // The same number as the default on purpose: manual depends on whether a distance was given,
    // not on its value. A target alone does the same below.
    d.distance = 4.0f;
    EXPECT_TRUE(viewer::orbit_from(d).manual);
    ViewerCfg t;
    t.target = glm::vec3(1, 2, 3);
    EXPECT_TRUE(viewer::orbit_from(t).manual);
    EXPECT_EQ(viewer::orbit_from(t).target, glm::vec3(1, 2, 3));
}

// Runs the parser with its messages caught in a string. They are dropped when no err is passed, so
// a test that cares about warnings has to ask for them.
CommandLine parse(const std::vector<std::string>& args, std::string* err = nullptr) {
    std::ostringstream out;
    CommandLine line = viewer::parse_command_line(args, out);
    if (err != nullptr) *err = out.str();
    return line;
}

TEST(ViewerCommandLine, NoArgumentsGiveTheStudioAlone) {
    const CommandLine line = parse({});
    ASSERT_EQ(line.action, CommandLine::Action::Run);
    EXPECT_EQ(line.cfg.title, "PelmoraGame Viewer (C181S68)");
    EXPECT_TRUE(line.cfg.subjects.empty());
    EXPECT_FALSE(line.cfg.strip);
    EXPECT_EQ(line.cfg.quit_after, 0.0f);
}

TEST(ViewerCommandLine, SubjectOptionsBelongToTheModelBeforeThem) {
    std::string err;
    // The second --equip names an unknown slot, so it lands in MainHand over Staff_04. The spaces
    // in "1, 2 ,3" are allowed because the parts of a comma list are trimmed; a single number such
    // as " 3" is refused, as the error cases show.
    const CommandLine line =
        parse({"body_warrior", "--equip", "Staff_04", "--equip", "head=Helm_01", "--wear", "armor/plate_chest_m",
               "--label", "Warrior", "--scale", "2", "models/body_f_rogue.glb", "--at", "1, 2 ,3", "items/Axe_01"},
              &err);
    ASSERT_EQ(line.action, CommandLine::Action::Run) << line.error;
    ASSERT_EQ(line.cfg.subjects.size(), 3u);
    const viewer::Subject& w = line.cfg.subjects[0];
    EXPECT_EQ(w.model, "models/body_warrior.glb");
    EXPECT_EQ(w.equip, (std::map<std::string, std::string>{{"MainHand", "Helm_01"}}))
        << "the unknown slot falls back on MainHand and, being later, wins";
    EXPECT_EQ(err, "[viewer] unknown slot 'head' — using MainHand\n");
    // Unlike the model name, a --wear entry is kept as typed, with no folder or extension added.
    EXPECT_EQ(w.wear, std::vector<std::string>{"armor/plate_chest_m"});
    EXPECT_EQ(w.label, "Warrior");
    EXPECT_EQ(w.scale, 2.0f);
    EXPECT_EQ(line.cfg.subjects[1].model, "models/body_f_rogue.glb");
    EXPECT_EQ(line.cfg.subjects[1].position, glm::vec3(1, 2, 3));
    EXPECT_TRUE(line.cfg.subjects[1].equip.empty());
    EXPECT_EQ(line.cfg.subjects[2].model, "models/items/Axe_01.glb");
    // The two without --at share the row, centred on 0.
    EXPECT_EQ(w.position, glm::vec3(-0.75f, 0, 0));
    EXPECT_EQ(line.cfg.subjects[2].position, glm::vec3(0.75f, 0, 0));
}

TEST(ViewerCommandLine, ARowOfThreeIsCentredOnZero) {
    const CommandLine line = parse({"a", "b", "c"});
    ASSERT_EQ(line.cfg.subjects.size(), 3u);
    EXPECT_EQ(line.cfg.subjects[0].position, glm::vec3(-1.5f, 0, 0));
    EXPECT_EQ(line.cfg.subjects[1].position, glm::vec3(0, 0, 0));
    EXPECT_EQ(line.cfg.subjects[2].position, glm::vec3(1.5f, 0, 0));
}

TEST(ViewerCommandLine, ViewOptionsFillTheConfiguration) {
    // "-30" starts with a dash but is still read as the value of --yaw. The closing "m" is a plain
    // model name, and the single subject checked below shows that each option took its own value
    // and no more.
    const CommandLine line = parse({"--title",    "T",        "--clip",       "#2",        "--clip-source",
                                    "anims",      "--yaw",    "-30",          "--pitch",   "0",
                                    "--distance", "6.5",      "--target",     "0,1,0",     "--quit-after",
                                    "3",          "--paused", "--list-clips", "--labels",  "--ball-tune",
                                    "--strip",    "out",      "--yaws",       "0, 90,180", "--frames",
                                    "4",          "m"});
    ASSERT_EQ(line.action, CommandLine::Action::Run) << line.error;
    const ViewerCfg& c = line.cfg;
    EXPECT_EQ(c.title, "T");
    EXPECT_EQ(c.clip, "#2");
    // The clip source goes through the same completion as a model name, from "anims" to
    // "models/anims.glb".
    EXPECT_EQ(c.clip_source, "models/anims.glb");
    EXPECT_EQ(c.yaw, -30.0f);
    EXPECT_EQ(c.pitch, 0.0f);
    EXPECT_EQ(c.distance, 6.5f);
    EXPECT_EQ(c.target, glm::vec3(0, 1, 0));
    EXPECT_EQ(c.quit_after, 3.0f);
    EXPECT_TRUE(c.paused && c.list_clips && c.labels && c.ball_tune);
    // Has to stop the test when it fails, since the next line dereferences the optional.
    ASSERT_TRUE(c.strip);
    EXPECT_EQ(*c.strip, (viewer::StripCfg{{0.0f, 90.0f, 180.0f}, "out", std::nullopt, 4}));
    EXPECT_EQ(c.subjects.size(), 1u);

    const CommandLine timed = parse({"--strip", "d", "--time", "0.5"});
    ASSERT_TRUE(timed.cfg.strip);
    // With only a time given, the list of yaws stays empty and the frame count falls back on 1.
    EXPECT_EQ(*timed.cfg.strip, (viewer::StripCfg{{}, "d", 0.5f, 1}));
}

TEST(ViewerCommandLine, HelpAndModelsAreActionsOfTheirOwn) {
    EXPECT_EQ(parse({"--help"}).action, CommandLine::Action::Help);
    // Help wins even after a model has been read.
    EXPECT_EQ(parse({"x", "-h"}).action, CommandLine::Action::Help);
    const CommandLine all = parse({"--models"});
    EXPECT_EQ(all.action, CommandLine::Action::Models);
    // The filter after --models is optional, and leaving it out gives an unset value rather than
    // an empty string.
    EXPECT_FALSE(all.models_filter);
    const CommandLine some = parse({"--models", "staff"});
    EXPECT_EQ(some.action, CommandLine::Action::Models);
    EXPECT_EQ(some.models_filter, "staff");
}

// Rows that test a bad --scale or --at start with a model "x", so that the value is at fault and
// not the lack of a subject. "4m" fails for the text left after the number, and "0,,90" for its
// empty middle part.
TEST(ViewerCommandLine, BadOptionsAndNumbersAreErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--yaw"},  // no value
        {"--yaw", "ten"},
        {"--yaw", "1e999"},  // not finite
        {"--pitch", "nan"},
        {"--distance", "4m"},
        {"--target", "1,2"},
        {"--target", "1,2,x"},
        {"--quit-after", " 3"},  // the strict grammar: no white space
        {"x", "--scale", "0"},
        {"x", "--scale", "-1"},
        {"x", "--at", "1,2,3,4"},
        {"--equip", "Staff_04"},  // no model yet
        {"--label", "L"},
        {"--strip", "d", "--frames", "0"},
        {"--strip", "d", "--frames", "-1"},
        {"--strip", "d", "--yaws", "0,,90"},
        {"--frames", "3"},  // strip options without a strip
        {"--time", "1"},
    };
    for (const auto& args : cases) {
        const CommandLine line = parse(args);
        EXPECT_EQ(line.action, CommandLine::Action::Error) << ::testing::PrintToString(args);
        EXPECT_FALSE(line.error.empty()) << ::testing::PrintToString(args);
    }
}

TEST(ViewerCommandLine, UsageNamesEveryOption) {
    // The list is kept by hand and not taken from the parser, so a new option needs a new entry
    // here.
    const std::string text = viewer::usage();
    for (const char* option : {"--equip",      "--wear",        "--label",      "--at",     "--scale",     "--title",
                               "--clip",       "--clip-source", "--yaw",        "--pitch",  "--distance",  "--target",
                               "--quit-after", "--paused",      "--list-clips", "--labels", "--ball-tune", "--strip",
                               "--yaws",       "--time",        "--frames",     "--models", "--help"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
}

}  // namespace
