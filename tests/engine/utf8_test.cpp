#include "engine/platform/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace engine;

TEST(Utf8, ValidatesAndReplacesEachByteThatIsNoText) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    struct {
        std::string in;
        bool valid;
        std::string replaced;
    } table[] = {
        {"", true, ""},
        {"caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"\xC0\xAF", false, r + r},                  // overlong
        {"\xED\xA0\x80", false, r + r + r},          // surrogate
        {"\xE2\x82", false, r + r},                  // cut short at the end
        {"\xE2\x82z", false, r + r + "z"},           // cut short before an ASCII byte
        {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
        {"a\xFF\xC3/\xC3\xA9", false, "a" + r + r + "/\xC3\xA9"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(is_valid_utf8(row.in), row.valid) << row.in;
        EXPECT_EQ(replace_invalid_utf8(row.in), row.replaced) << row.in;
    }
}

// A malformed sequence takes what text decoding replaces as one character.
TEST(Utf8, SequenceLengths) {
    struct {
        std::string in;
        bool valid;
        char32_t code_point;
        std::size_t length;
    } table[] = {
        {"A", true, U'A', 1},                          // ASCII
        {"\xC3\xA9!", true, U'\u00E9', 2},             // only the first character
        {"\xF0\x9F\x98\x80", true, U'\U0001F600', 4},  // four bytes
        {"\xFF", false, 0, 1},                         // no lead byte
        {"\x80", false, 0, 1},                         // a continuation byte alone
        {"\xE2\x82z", false, 0, 2},                    // lead and the continuation byte before the cut
        {"\xF0\x9F\x98", false, 0, 3},                 // cut short by the end
        {"\xED\xA0\x80", false, 0, 3},                 // complete but a surrogate
        {"\xE0\x80\xAF", false, 0, 3},                 // complete but overlong
    };
    for (const auto& row : table) {
        const Utf8Sequence s = next_utf8(row.in, 0);
        EXPECT_EQ(s.valid, row.valid) << row.in;
        EXPECT_EQ(s.length, row.length) << row.in;
        if (row.valid) {
            EXPECT_EQ(s.code_point, row.code_point) << row.in;
        }
    }
}

// Windows names are UTF-16 and may hold unpaired surrogates; each becomes
// one U+FFFD and the rest of the name survives.
TEST(Utf8, Utf16AsUtf8) {
    const std::string r = "\xEF\xBF\xBD";
    struct {
        std::u16string in;
        std::string out;
    } table[] = {
        {u"", ""},
        {u"assets/caf\u00E9 \u20AC", "assets/caf\xC3\xA9 \xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},                              // a surrogate pair
        {std::u16string(u"a") + char16_t(0xD800) + u"b", "a" + r + "b"},  // high alone
        {std::u16string(u"a") + char16_t(0xDC00), "a" + r},               // low alone
        {std::u16string(1, char16_t(0xD83D)) + char16_t(0xD83D) + char16_t(0xDE00), r + "\xF0\x9F\x98\x80"},
    };
    for (const auto& row : table) EXPECT_EQ(utf16_to_utf8_lossy(row.in), row.out);
}

TEST(Utf8, PathAsText) {
    EXPECT_EQ(path_text_lossy(std::filesystem::path(u8"d\u00E9j\u00E0/assets")), "d\xC3\xA9j\xC3\xA0/assets");
#if defined(_WIN32)
    EXPECT_EQ(path_text_lossy(std::filesystem::path(std::wstring(L"logs\\") + wchar_t(0xD800) + L".log")),
              "logs\\\xEF\xBF\xBD.log");
#else
    EXPECT_EQ(path_text_lossy(std::filesystem::path("logs/\xFF.log")), "logs/\xEF\xBF\xBD.log");
#endif
}
