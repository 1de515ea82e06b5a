// The short text value: inline up to its capacity and on the heap past it,
// copies and moves that never share or lose bytes, self-assignment, and
// comparisons and hashes that agree with std::string_view's.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "short_text.hpp"

namespace {

using proto::ShortText;

constexpr std::size_t CAP = ShortText::INLINE_CAPACITY;

std::string text_of(std::size_t n, char first = 'a') {
    std::string t;
    for (std::size_t i = 0; i < n; ++i) t += static_cast<char>(first + i % 26);
    return t;
}

// Each length on both sides of the inline room: built, copied, moved and
// assigned, the bytes stay the source's and only texts past the room go to
// the heap.
TEST(ShortText, InlineUpToItsCapacityAndOnTheHeapPastIt) {
    for (std::size_t n :
         {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, CAP - 1, CAP, CAP + 1, std::size_t{100}}) {
        SCOPED_TRACE(n);
        const std::string s = text_of(n);
        const ShortText t = s;
        EXPECT_EQ(t.view(), s);
        EXPECT_EQ(t.size(), n);
        EXPECT_EQ(t.empty(), n == 0);
        EXPECT_EQ(t.is_inline(), n <= CAP);
        EXPECT_GE(t.capacity(), n);

        ShortText copy = t;
        EXPECT_EQ(copy, t);
        EXPECT_EQ(copy.is_inline(), n <= CAP);
        if (n > 0) EXPECT_NE(static_cast<const void*>(copy.data()), static_cast<const void*>(t.data()));

        ShortText moved = std::move(copy);
        EXPECT_EQ(moved.view(), s);
        EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
        copy = "reused after the move";
        EXPECT_EQ(copy.view(), "reused after the move");

        ShortText assigned = "something else entirely, past the inline room";
        assigned = t;
        EXPECT_EQ(assigned.view(), s);
        assigned = std::move(moved);
        EXPECT_EQ(assigned.view(), s);
        EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)
    }
}

// A text that went to the heap keeps its block for shorter texts, and a copy
// of such a text that fits the inline room is inline.
TEST(ShortText, HeapRoomIsKeptAndCopiesAreCompact) {
    ShortText t = text_of(CAP + 8);
    const std::size_t room = t.capacity();
    t = "short";
    EXPECT_EQ(t.view(), "short");
    EXPECT_FALSE(t.is_inline());
    EXPECT_EQ(t.capacity(), room);
    const ShortText copy = t;
    EXPECT_TRUE(copy.is_inline());
    EXPECT_EQ(copy, t);

    // Growing past the room, step by step.
    ShortText grown;
    std::string expected;
    for (std::size_t i = 0; i < 200; ++i) {
        expected += static_cast<char>('a' + i % 26);
        grown = expected;
        ASSERT_EQ(grown.view(), expected);
    }

    t.clear();
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.capacity(), room);
}

TEST(ShortText, SelfAssignmentAndAssigningAPartOfItself) {
    for (std::size_t n : {std::size_t{5}, CAP, CAP + 10}) {
        SCOPED_TRACE(n);
        const std::string s = text_of(n);
        ShortText t = s;
        ShortText& same = t;
        t = same;
        EXPECT_EQ(t.view(), s);
        t = std::move(same);
        EXPECT_EQ(t.view(), s);
        // The tail of the text over the text itself.
        t.assign(t.data() + 2, n - 2);
        EXPECT_EQ(t.view(), s.substr(2));
        t = std::string_view(t).substr(1);
        EXPECT_EQ(t.view(), s.substr(3));
    }
}

TEST(ShortText, ResizeForOverwriteGivesRoomForTheBytes) {
    for (std::size_t n : {std::size_t{0}, CAP, CAP + 1, std::size_t{70}}) {
        SCOPED_TRACE(n);
        ShortText t = "held";
        char* p = t.resize_for_overwrite(n);
        const std::string s = text_of(n, 'A');
        for (std::size_t i = 0; i < n; ++i) p[i] = s[i];
        EXPECT_EQ(t.view(), s);
        EXPECT_EQ(t.is_inline(), n <= CAP);
    }
}

// Every comparison agrees with std::string_view's, whichever side the
// ShortText is on and whatever text-like value is on the other.
TEST(ShortText, ComparesLikeStringView) {
    const std::vector<std::string> texts = {"", "a", "ab", "b", text_of(CAP), text_of(CAP + 1), "\xC3\xA9", "Z"};
    for (const auto& x : texts) {
        for (const auto& y : texts) {
            SCOPED_TRACE(x + " | " + y);
            const ShortText a = x, b = y;
            const std::string_view vx = x, vy = y;
            EXPECT_EQ(a == b, vx == vy);
            EXPECT_EQ(a != b, vx != vy);
            EXPECT_EQ(a < b, vx < vy);
            EXPECT_EQ(a <=> b, vx <=> vy);
            EXPECT_EQ(a == y, vx == vy);
            EXPECT_EQ(x == b, vx == vy);
            EXPECT_EQ(a < vy, vx < vy);
            EXPECT_EQ(vx < b, vx < vy);
            EXPECT_EQ(a == y.c_str(), vx == vy);
            EXPECT_EQ(y.c_str() == a, vx == vy);
        }
    }
    EXPECT_TRUE(ShortText("key") == "key");
    EXPECT_TRUE("key" != ShortText("keys"));

    // As an ordered key, looked up by a view.
    std::map<ShortText, int, std::less<>> m = {{"b", 2}, {"a", 1}, {text_of(40), 3}};
    EXPECT_EQ(m.begin()->first, "a");
    EXPECT_EQ(m.find(std::string_view("b"))->second, 2);
    EXPECT_EQ(m.find(text_of(40))->second, 3);
}

TEST(ShortText, HashesLikeStringViewAndPrintsItsBytes) {
    for (const auto& s : {std::string(), std::string("account:character"), text_of(CAP + 5)}) {
        EXPECT_EQ(std::hash<ShortText>{}(ShortText(s)), std::hash<std::string_view>{}(s));
    }
    std::unordered_set<ShortText> set = {"a", text_of(50)};
    EXPECT_EQ(set.count(ShortText(text_of(50))), 1u);

    std::ostringstream out;
    out << ShortText("Skeleton Warrior");
    EXPECT_EQ(out.str(), "Skeleton Warrior");
    EXPECT_EQ(ShortText(text_of(40)).str(), text_of(40));
}

}  // namespace
