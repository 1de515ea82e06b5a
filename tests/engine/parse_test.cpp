/*
 * Pins down which texts the number parsers accept, how whitespace is trimmed and how a
 * comma-separated list is read. The single-number parsers take the whole text or return no value,
 * so stray spaces and trailing characters are refused. parse_f32_list() is more lenient: it trims
 * each piece and leaves out those that are not numbers. The tests are mostly tables of input and
 * expected result.
 */
#include "engine/platform/parse.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace engine;

TEST(ParseF32, AcceptsTheGrammarAndNothingElse) {
    struct Case {
        const char* text;
        std::optional<float> want;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Values out of range are not errors. 1e39 lies above the largest float, about 3.4e38, and
    // becomes infinity, while 1e-50 is too small for any float and becomes 0. A missing digit is
    // an error, as in "1e+" or a lone ".".
    const Case cases[] = {
        {"1.5", 1.5f},
        {"+2", 2.0f},
        {"-0.25", -0.25f},
        {"5.", 5.0f},
        {".5", 0.5f},
        {"1e3", 1000.0f},
        {"1E+2", 100.0f},
        {"2.5e-1", 0.25f},
        {"inf", inf},
        {"-Infinity", -inf},
        {"INF", inf},
        {"1e39", inf},
        {"-1e39", -inf},
        {"1e-50", 0.0f},
        {"0.0000000000000000000000000000000000000000000000000001", 0.0f},
        {"", std::nullopt},
        {".", std::nullopt},
        {"+", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"0x10", std::nullopt},
        {"1,5", std::nullopt},
        {"nan(1)", std::nullopt},
        {"infin", std::nullopt},
        {"--1", std::nullopt},
        {"e5", std::nullopt},
        {"1.2.3", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parse_f32(c.text);
        // Stops the test on a mismatch, so the values below are read only when both exist.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.want);
        }
    }
    // Kept out of the table because NaN compares unequal even to itself.
    const auto nan = parse_f32("NaN");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
    // Big mantissas with a negative exponent are finite, not infinity.
    EXPECT_FLOAT_EQ(*parse_f32("123456789012345678901234567890123456789012345e-40"), 12345.678901f);
}

TEST(ParseIntegers, RangesAndSigns) {
    EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
    EXPECT_EQ(parse_u32("+7"), 7u);
    EXPECT_EQ(parse_u32("0007"), 7u);
    // One above the maximum is refused; it neither wraps to 0 nor is held at the limit.
    EXPECT_FALSE(parse_u32("4294967296"));
    // The unsigned parser refuses a minus sign even before zero.
    EXPECT_FALSE(parse_u32("-0"));
    EXPECT_FALSE(parse_u32("+"));
    EXPECT_FALSE(parse_u32(" 1"));
    EXPECT_FALSE(parse_u32("1.0"));
    EXPECT_EQ(parse_u64("18446744073709551615"), 18446744073709551615ull);
    EXPECT_FALSE(parse_u64("18446744073709551616"));
    // The negative range reaches one further than the positive one, so this value cannot be parsed
    // as 2147483648 in an int32 and then negated.
    EXPECT_EQ(parse_i32("-2147483648"), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(parse_i32("+2147483647"), 2147483647);
    EXPECT_FALSE(parse_i32("2147483648"));
    EXPECT_FALSE(parse_i32("-2147483649"));
    EXPECT_FALSE(parse_i32("-"));
    // Too long even for 64 bits, so a wider intermediate type would not be enough to catch the
    // overflow.
    EXPECT_FALSE(parse_i32("99999999999999999999"));
}

TEST(TrimWhitespace, UnicodeSpaceAtBothEndsOnly) {
    EXPECT_EQ(trim_whitespace("  a b \t\n"), "a b");
    EXPECT_EQ(trim_whitespace("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
    EXPECT_EQ(trim_whitespace("\xE2\x80\x83"), "");            // em space alone
    EXPECT_EQ(trim_whitespace("\xC3\xA9"), "\xC3\xA9");        // é is not space
    EXPECT_EQ(trim_whitespace(""), "");
    // Malformed bytes are no space, even where their bits would spell one.
    EXPECT_EQ(trim_whitespace("\xC0\xA0z"), "\xC0\xA0z");          // overlong " "
    EXPECT_EQ(trim_whitespace("\xE2\x40\x80x"), "\xE2\x40\x80x");  // U+2000 with "@" for a continuation byte
}

TEST(ParseF32List, TrimsPiecesAndDropsThoseThatAreNoNumber) {
    // In "1;2" there is no comma, so the whole text is one piece, which is not a number, and the
    // list is empty.
    struct {
        const char* in;
        std::vector<float> out;
    } table[] = {
        {"", {}},
        {"1,2,3", {1.0f, 2.0f, 3.0f}},
        {" 1 ,\t-2.5e1 , +3 ", {1.0f, -25.0f, 3.0f}},
        {"1,x,,2", {1.0f, 2.0f}},  // a word and an empty piece are dropped, not read as 0
        {"1;2", {}},               // only commas separate
        {",", {}},
    };
    for (const auto& row : table) EXPECT_EQ(parse_f32_list(row.in), row.out) << row.in;
}
