#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "state.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::ScopedCwd;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

const Options DEFAULTS{};

Options make(bool fullscreen, bool vsync, std::uint32_t limit, bool remember, std::string name) {
    Options o;
    o.fullscreen = fullscreen;
    o.vsync = vsync;
    o.frame_limit = limit;
    o.remember_name = remember;
    o.saved_name = std::move(name);
    return o;
}

struct ParseCase {
    const char* what;
    std::string text;
    Options expected;
};

// Every case except the first few would be accepted by a lax reader, so each
// one that lands on the defaults shows a rule of the strict reader.
std::vector<ParseCase> parse_cases() {
    const std::string full =
        R"({"fullscreen": true, "vsync": true, "frame_limit": 120, "remember_name": true, "saved_name": "Ann"})";
    return {
        {"all five keys", full, make(true, true, 120, true, "Ann")},
        {"only the required keys", R"({"fullscreen":true,"vsync":false,"frame_limit":60})",
         make(true, false, 60, false, "")},
        {"keys in any order", R"({"frame_limit":30,"saved_name":"x","vsync":true,"fullscreen":false})",
         make(false, true, 30, false, "x")},
        {"frame_limit 0 is accepted", R"({"fullscreen":false,"vsync":false,"frame_limit":0})",
         make(false, false, 0, false, "")},
        {"largest u32", R"({"fullscreen":false,"vsync":false,"frame_limit":4294967295})",
         make(false, false, 4294967295u, false, "")},
        {"unknown keys of any kind are skipped, also repeated",
         R"({"zoom":[1,{"a":null}],"fullscreen":true,"zoom":{"b":[]},"vsync":true,"frame_limit":99,"Vsync":"x"})",
         make(true, true, 99, false, "")},
        {"escapes in the name are decoded",
         R"({"fullscreen":false,"vsync":false,"frame_limit":1,"saved_name":"a\"b\\c\u00e9\n"})",
         make(false, false, 1, false, "a\"b\\c\xC3\xA9\n")},
        {"trailing white space", full + " \n\r\t\n", make(true, true, 120, true, "Ann")},
        {"array form, three values", R"([true, false, 75])", make(true, false, 75, false, "")},
        {"array form, five values", R"([false, true, 75, true, "Bo"])", make(false, true, 75, true, "Bo")},

        {"empty file", "", DEFAULTS},
        {"not JSON", "fullscreen=true", DEFAULTS},
        {"vsync missing", R"({"fullscreen":true,"frame_limit":120,"remember_name":true,"saved_name":"Ann"})", DEFAULTS},
        {"fullscreen missing", R"({"vsync":true,"frame_limit":120})", DEFAULTS},
        {"frame_limit missing", R"({"fullscreen":true,"vsync":true})", DEFAULTS},
        {"vsync twice", R"({"fullscreen":true,"vsync":true,"vsync":true,"frame_limit":120})", DEFAULTS},
        {"saved_name twice", R"({"fullscreen":true,"vsync":true,"frame_limit":1,"saved_name":"a","saved_name":"a"})",
         DEFAULTS},
        {"frame_limit 240.0", R"({"fullscreen":true,"vsync":true,"frame_limit":240.0})", DEFAULTS},
        {"frame_limit 2.4e2", R"({"fullscreen":true,"vsync":true,"frame_limit":2.4e2})", DEFAULTS},
        {"frame_limit -1", R"({"fullscreen":true,"vsync":true,"frame_limit":-1})", DEFAULTS},
        {"frame_limit -0", R"({"fullscreen":true,"vsync":true,"frame_limit":-0})", DEFAULTS},
        {"frame_limit 4294967296", R"({"fullscreen":true,"vsync":true,"frame_limit":4294967296})", DEFAULTS},
        {"frame_limit as a string", R"({"fullscreen":true,"vsync":true,"frame_limit":"240"})", DEFAULTS},
        {"remember_name null", R"({"fullscreen":true,"vsync":true,"frame_limit":1,"remember_name":null})", DEFAULTS},
        {"fullscreen as 1", R"({"fullscreen":1,"vsync":true,"frame_limit":1})", DEFAULTS},
        {"saved_name null", R"({"fullscreen":true,"vsync":true,"frame_limit":1,"saved_name":null})", DEFAULTS},
        {"a known key holding an object", R"({"fullscreen":{},"vsync":true,"frame_limit":1})", DEFAULTS},
        {"a skipped value that is not valid JSON", R"({"fullscreen":true,"vsync":true,"frame_limit":1,"x":[1,]})",
         DEFAULTS},
        {"a second object after the first", full + full, DEFAULTS},
        {"a stray character after the object", full + " x", DEFAULTS},
        {"byte-order mark", "\xEF\xBB\xBF" + full, DEFAULTS},
        {"invalid UTF-8 in a skipped string",
         R"({"fullscreen":true,"vsync":true,"frame_limit":1,"x":")"
         "\xFF"
         R"("})",
         DEFAULTS},
        {"a lone surrogate escape", R"({"fullscreen":true,"vsync":true,"frame_limit":1,"saved_name":"\ud800"})",
         DEFAULTS},
        {"a bare value", "true", DEFAULTS},
        {"array form, two values", "[true, false]", DEFAULTS},
        {"array form, six values", R"([true, false, 1, true, "a", 1])", DEFAULTS},
        {"array form, wrong type", R"([true, 1, 1])", DEFAULTS},
        {"unclosed object", R"({"fullscreen":true,"vsync":true,"frame_limit":1)", DEFAULTS},
    };
}

}  // namespace

TEST(OptionsParse, StrictReaderCases) {
    for (const ParseCase& c : parse_cases()) {
        EXPECT_EQ(Options::parse(c.text), c.expected) << c.what;
    }
}

TEST(OptionsParse, PartlyValidFileKeepsNoValue) {
    // The valid fields before the fault must not survive.
    Options o = Options::parse(R"({"fullscreen":true,"vsync":true,"frame_limit":7,"saved_name":"Kim","vsync":false})");
    EXPECT_EQ(o, DEFAULTS);
}

TEST(OptionsFile, MissingFileGivesDefaultsAndCreatesNothing) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    LogCapture log;
    EXPECT_EQ(Options::load(), DEFAULTS);
    EXPECT_FALSE(fs::exists(dir / "options.json"));
    EXPECT_TRUE(log.lines().empty()) << "a first start is not worth a warning";
}

TEST(OptionsFile, DefaultFileIsByteExact) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    DEFAULTS.save();
    EXPECT_EQ(read_file(dir / "options.json"),
              "{\n"
              "  \"fullscreen\": false,\n"
              "  \"vsync\": false,\n"
              "  \"frame_limit\": 240,\n"
              "  \"remember_name\": false,\n"
              "  \"saved_name\": \"\"\n"
              "}");
    EXPECT_FALSE(fs::exists(dir / "options.json.tmp"));
}

TEST(OptionsFile, SavedNameEscapingAndRoundTrip) {
    TempDir dir;
    Options o = make(true, true, 360, true, "Q\"\\\t\x01 \xC3\x84sa\xCE\xA3");
    ASSERT_TRUE(o.save_to(dir / "options.json"));
    std::string text = read_file(dir / "options.json");
    // Control characters escaped, non-ASCII written as UTF-8.
    EXPECT_NE(text.find(R"("saved_name": "Q\"\\\t\u0001 )"
                        "\xC3\x84sa\xCE\xA3\"\n}"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"frame_limit\": 360,\n"), std::string::npos);
    EXPECT_EQ(Options::load_from(dir / "options.json"), o);
}

TEST(OptionsFile, SaveReplacesABrokenFile) {
    TempDir dir;
    write_file(dir / "options.json", "{ not json");
    EXPECT_EQ(Options::load_from(dir / "options.json"), DEFAULTS);
    // Loading leaves the bad file alone; the next save replaces it.
    EXPECT_EQ(read_file(dir / "options.json"), "{ not json");
    Options o = make(false, true, 90, false, "");
    ASSERT_TRUE(o.save_to(dir / "options.json"));
    EXPECT_EQ(Options::load_from(dir / "options.json"), o);
}

TEST(OptionsFile, ReadOnlyFileIsReadAndKeptWithAWarning) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    const std::string old_text = R"({"fullscreen":true,"vsync":false,"frame_limit":50})";
    write_file(dir / "options.json", old_text);
    fs::permissions(dir / "options.json", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_EQ(Options::load(), make(true, false, 50, false, ""));

    std::vector<std::string> warnings;
    {
        LogCapture log;
        make(false, false, 10, true, "secret-name").save();
        warnings = log.lines(spdlog::level::warn);
    }

    EXPECT_EQ(read_file(dir / "options.json"), old_text);
    EXPECT_FALSE(fs::exists(dir / "options.json.tmp"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("options.json"), std::string::npos);
    EXPECT_EQ(warnings[0].find("secret-name"), std::string::npos);
}

TEST(OptionsFile, SaveIntoMissingDirectoryFails) {
    TempDir dir;
    EXPECT_FALSE(DEFAULTS.save_to(dir / "no" / "such" / "options.json"));
}

namespace {

// Runs `f` on a thread of its own; when it is still blocked after a while
// (a pipe opened for reading waits for a writer), opens the pipe at
// `unblock` from the other end so that the thread can finish, and reports
// the hang.
template <class F>
void without_hanging(F f, const fs::path& unblock) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        f();
        done = true;
    });
    for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) {
        ADD_FAILURE() << "blocked on " << unblock;
#if !defined(_WIN32)
        const int fd = ::open(unblock.c_str(), O_RDWR | O_NONBLOCK);
        if (fd >= 0) {
            (void)::write(fd, "x", 1);
            ::close(fd);
        }
#endif
    }
    t.join();
}

}  // namespace

TEST(OptionsFile, AnythingButARegularFileOfSettingsSizeGivesDefaultsAndOneWarning) {
    const std::string valid = R"({"fullscreen":true,"vsync":true,"frame_limit":60})";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool warns;
        Options expected;
    };
    std::vector<Case> cases = {
        {"a directory", [](const fs::path& p) { fs::create_directories(p / "inside"); }, true, DEFAULTS},
        {"a file larger than settings ever are",
         [&](const fs::path& p) { write_file(p, valid + std::string(Options::MAX_FILE_BYTES, ' ')); }, true, DEFAULTS},
        {"a file of the largest size read",
         [&](const fs::path& p) { write_file(p, valid + std::string(Options::MAX_FILE_BYTES - valid.size(), ' ')); },
         false, make(true, true, 60, false, "")},
    };
#if !defined(_WIN32)
    cases.push_back(
        {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true, DEFAULTS});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path path = dir / "options.json";
        c.make(path);
        LogCapture log;
        Options loaded = make(false, false, 1, true, "not loaded");
        without_hanging([&] { loaded = Options::load_from(path); }, path);
        EXPECT_EQ(loaded, c.expected);
        const auto warnings = log.lines(spdlog::level::warn);
        if (c.warns) {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find(path.string()), std::string::npos) << warnings[0];
            EXPECT_NE(warnings[0].find("defaults"), std::string::npos) << warnings[0];
        } else {
            EXPECT_TRUE(warnings.empty());
        }
    }
}

TEST(OptionsFile, SavingNeverReplacesADirectory) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    fs::create_directories(dir / "options.json");
    write_file(dir / "options.json" / "kept.txt", "mine");
    EXPECT_FALSE(DEFAULTS.save_to(dir / "options.json"));
    LogCapture log;
    DEFAULTS.save();
    EXPECT_EQ(log.lines(spdlog::level::warn).size(), 1u);
    EXPECT_TRUE(fs::is_directory(dir / "options.json"));
    EXPECT_EQ(read_file(dir / "options.json" / "kept.txt"), "mine");
    // An empty directory is not taken either.
    fs::remove(dir / "options.json" / "kept.txt");
    EXPECT_FALSE(DEFAULTS.save_to(dir / "options.json"));
    EXPECT_TRUE(fs::is_directory(dir / "options.json"));
}

#if !defined(_WIN32)
TEST(OptionsFile, ALeftoverPipeBesideTheFileDoesNotHoldUpASave) {
    TempDir dir;
    const fs::path temp = dir / "options.json.tmp";
    ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0);
    const Options o = make(true, false, 75, false, "");
    bool saved = false;
    without_hanging([&] { saved = o.save_to(dir / "options.json"); }, temp);
    EXPECT_TRUE(saved);
    EXPECT_EQ(Options::load_from(dir / "options.json"), o);
    EXPECT_FALSE(fs::exists(temp));
}
#endif
