// The compact binary encoding: integer, float, text, optional, list and map
// forms, and how the decoder meets malformed bytes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "equipment.hpp"
#include "items.hpp"
#include "map.hpp"
#include "proto.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using proto::DecodeErrorKind;

// Gives the error of a decode that should fail. The success check is non-fatal, so if the bytes do
// decode, the test is marked failed and a default error comes back. That keeps error() from being
// called on a result that holds a value, and the caller's own checks still run.
template <class T>
proto::DecodeError decode_error(const Bytes& bytes) {
    auto r = proto::decode<T>(bytes);
    EXPECT_FALSE(r) << "decoded although an error was expected";
    return r ? proto::DecodeError{} : r.error();
}

// Single-field records give the bare bytes of one field of each width.
struct UnsignedCase {
    std::uint64_t value;
    Bytes bytes;
};

// Values up to 250 are their own single byte. Above that a marker tells how many little-endian
// bytes follow: 0xFB two, 0xFC four, 0xFD eight. 251 is the first to need a marker because the
// byte 0xFB is itself one. 300 is 0x012C, hence FB 2C 01. The cases sit on both sides of each
// change of form.
TEST(ProtoWire, UnsignedIntegersUseTheShortestVariableForm) {
    const UnsignedCase cases[] = {
        {0, {0x00}},
        {250, {0xFA}},
        {251, {0xFB, 0xFB, 0x00}},
        {300, {0xFB, 0x2C, 0x01}},
        {65535, {0xFB, 0xFF, 0xFF}},
        {65536, {0xFC, 0x00, 0x00, 0x01, 0x00}},
        {4294967295u, {0xFC, 0xFF, 0xFF, 0xFF, 0xFF}},
        {4294967296u, {0xFD, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
        {std::numeric_limits<std::uint64_t>::max(), {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const proto::client::UseItem u64{c.value};  // index: unsigned 64-bit
        EXPECT_EQ(proto::encode(u64), c.bytes);
        auto back = proto::decode<proto::client::UseItem>(c.bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(back.value().index, c.value);
        // The same bytes must come out of a 32-bit field, since the form depends on the value and
        // not on the field's width. Larger values are left out because the cast would cut them:
        // 4294967296 would become 0.
        if (c.value <= 0xFFFFFFFFu) {
            const proto::client::LootCorpse u32{static_cast<std::uint32_t>(c.value)};  // unsigned 32-bit
            EXPECT_EQ(proto::encode(u32), c.bytes);
            auto back32 = proto::decode<proto::client::LootCorpse>(c.bytes);
            ASSERT_TRUE(back32);
            EXPECT_EQ(back32.value().corpse_id, c.value);
        }
    }
}

// A signed value n becomes 2n when it is zero or more and -2n - 1 when negative, and the result is
// written in the unsigned form. Small magnitudes of either sign therefore stay short.
TEST(ProtoWire, SignedIntegersAreZigzagMapped) {
    struct Case {
        std::int32_t value;
        Bytes bytes;
    };
    // The edge of the one-byte form falls at 125, which maps to 250 (FA). 126 maps to 252 and -126
    // to 251, so both need the 0xFB marker. The two extremes map to 0xFFFFFFFE and 0xFFFFFFFF,
    // which shows that the mapping fills 32 bits without overflowing.
    const Case cases[] = {
        {0, {0x00}},
        {-1, {0x01}},
        {1, {0x02}},
        {-2, {0x03}},
        {125, {0xFA}},
        {126, {0xFB, 0xFC, 0x00}},
        {-126, {0xFB, 0xFB, 0x00}},
        {2147483647, {0xFC, 0xFE, 0xFF, 0xFF, 0xFF}},
        {std::numeric_limits<std::int32_t>::min(), {0xFC, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // GatherEnd's amount follows an empty text (byte 00).
        Bytes expected{0x00};
        expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(proto::encode(proto::server::GatherEnd{"", c.value}), expected);
        auto back = proto::decode<proto::server::GatherEnd>(expected);
        ASSERT_TRUE(back);
        EXPECT_EQ(back.value().amount, c.value);
    }

    struct Case64 {
        std::int64_t value;
        Bytes bytes;
    };
    // The 64-bit mapping is the same, only wider: 10000 becomes 20000, which is 0x4E20 and so FB
    // 20 4E, while -5 becomes 9 and stays one byte. The extremes need all eight bytes after 0xFD.
    const Case64 cases64[] = {
        {10000, {0xFB, 0x20, 0x4E}},
        {-5, {0x09}},
        {std::numeric_limits<std::int64_t>::max(), {0xFD, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {std::numeric_limits<std::int64_t>::min(), {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases64) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(proto::encode(proto::client::CheatAddCoins{c.value}), c.bytes);
        auto back = proto::decode<proto::client::CheatAddCoins>(c.bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(back.value().amount, c.value);
    }
}

// The decoder takes the width from the marker and does not ask whether a shorter form would have
// done. So several byte strings can stand for one value, and encoding a decoded value again need
// not give the same bytes back.
TEST(ProtoWire, LongerFormsThanNeededAreAccepted) {
    const struct {
        Bytes bytes;
        std::uint32_t value;
    } cases[] = {
        {{0xFB, 0x05, 0x00}, 5},
        {{0xFC, 0x05, 0x00, 0x00, 0x00}, 5},
        {{0xFC, 0xFA, 0x00, 0x00, 0x00}, 250},
    };
    for (const auto& c : cases) {
        auto r = proto::decode<proto::client::LootCorpse>(c.bytes);
        ASSERT_TRUE(r);
        EXPECT_EQ(r.value().corpse_id, c.value);
    }
    // The eight-byte form is tried on a 64-bit field because narrower fields refuse its marker
    // whatever the number, as the next test pins.
    auto wide = proto::decode<proto::client::UseItem>(Bytes{0xFD, 0x07, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide.value().index, 7u);
}

TEST(ProtoWire, MarkersWiderThanTheFieldAreInvalidIntegerTypes) {
    // This is a complete eight-byte form of the number 1. The value would fit in 32 bits and no
    // byte is missing, so the marker alone is the reason for the refusal.
    const Bytes fd_form{0xFD, 0x01, 0, 0, 0, 0, 0, 0, 0};
    // Unsigned 32-bit, signed 32-bit and a variant index all stop at 0xFC.
    for (const auto& e :
         {decode_error<proto::client::LootCorpse>(fd_form), decode_error<proto::client::UseAbility>(fd_form),
          decode_error<proto::ServerMessage>(fd_form)}) {
        // The error carries the marker that was met and, in expected, the width in bits of the
        // integer that was being read.
        EXPECT_EQ(e.kind, DecodeErrorKind::InvalidIntegerType);
        EXPECT_EQ(e.value, 0xFDu);
        EXPECT_EQ(e.expected, 32u);
    }
    auto i32 = decode_error<proto::client::DemolishHouse>(fd_form);
    EXPECT_EQ(i32.kind, DecodeErrorKind::InvalidIntegerType);
    // 0xFE (a 16-byte form) and 0xFF never fit any field.
    for (std::uint8_t marker : {0xFE, 0xFF}) {
        // Sixteen bytes follow the marker so that a decoder reading a 16-byte form would find all
        // of it. The error can then not be a mere shortage of input. For LoginFail the marker
        // stands where the length of the text is read, so lengths obey the same rule.
        const Bytes b{marker, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        for (const auto& e : {decode_error<proto::client::UseItem>(b), decode_error<proto::client::CheatAddCoins>(b),
                              decode_error<proto::client::LootCorpse>(b), decode_error<proto::server::LoginFail>(b)}) {
            EXPECT_EQ(e.kind, DecodeErrorKind::InvalidIntegerType);
            EXPECT_EQ(e.value, marker);
        }
    }
}

// Floats have no marker and no short form: a 32-bit float takes four bytes whatever its value,
// lowest byte first. 1.0f has the bits 0x3F800000 and so becomes 00 00 80 3F.
TEST(ProtoWire, FloatsAreRawLittleEndianBits) {
    EXPECT_EQ(proto::encode(proto::client::CheatSetMoveSpeed{1.0f, 0.5f}),
              (Bytes{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x3F}));
    EXPECT_EQ(proto::encode(proto::Vec2{1.5f, -2.0f}), (Bytes{0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x00, 0xC0}));

    // Bit patterns survive untouched, NaN payload and the sign of zero included.
    const float nan = std::bit_cast<float>(0x7FC01234u);
    auto back = proto::decode<proto::Vec2>(proto::encode(proto::Vec2{nan, -0.0f}));
    ASSERT_TRUE(back);
    // The checks look at bits because ordinary comparison can't: a NaN is unequal even to itself,
    // and -0.0f equals 0.0f.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(back.value().x), 0x7FC01234u);
    EXPECT_TRUE(std::signbit(back.value().y));

    // 1.25 has an exact binary form, so plain equality is right after the round trip. The other
    // fields keep their defaults and must encode and decode too for this one to be reached.
    proto::CharacterSnapshot c;
    c.food_buff_end = 1.25;
    auto bytes = proto::encode(c);
    auto decoded = proto::decode<proto::CharacterSnapshot>(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded.value().food_buff_end, 1.25);
}

// Texts and containers start with their count, so an empty one is just the count zero with nothing
// behind it. A flag is a single byte as well, with 01 for true.
TEST(ProtoWire, EmptyValuesAreOneByte) {
    EXPECT_EQ(proto::encode(proto::server::LoginFail{""}), Bytes{0x00});
    EXPECT_EQ(proto::encode(proto::server::AdminAccounts{}), Bytes{0x00});
    EXPECT_EQ(proto::encode(proto::EquipmentMap{}), Bytes{0x00});
    EXPECT_EQ(proto::encode(proto::server::Actionbar{}), Bytes{0x00});
    EXPECT_EQ(proto::encode(proto::server::AdminStatus{true}), Bytes{0x01});
}

// The length counts bytes, not characters. The seven characters here take 2 + 1 + 2 + 1 + 3 + 1 +
// 4 = 14 bytes, so the prefix is 14, and being below 251 it fits in one byte.
TEST(ProtoWire, TextsAreLengthPrefixedUtf8) {
    const std::string text = "\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80";  // é, em dash, an emoji
    auto bytes = proto::encode(proto::server::LoginFail{text});
    ASSERT_EQ(bytes.size(), 1 + text.size());
    EXPECT_EQ(bytes[0], text.size());
    auto back = proto::decode<proto::server::LoginFail>(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back.value().reason, text);

    // A long text takes the three-byte length form.
    const std::string long_text(300, 'a');
    auto long_bytes = proto::encode(proto::server::LoginFail{long_text});
    EXPECT_EQ((Bytes{long_bytes.begin(), long_bytes.begin() + 3}), (Bytes{0xFB, 0x2C, 0x01}));
}

// The reported offset counts from the start of the text, without the length prefix, and points at
// the first byte of the broken sequence, not at the byte that revealed the trouble. In E2 82 E2 82
// AC the third byte shows that the first sequence is cut short, yet the offset is 0.
TEST(ProtoWire, MalformedUtf8IsRefusedAtItsFirstBadByte) {
    const struct {
        const char* what;
        Bytes text;
        std::uint64_t offset;
    } cases[] = {
        {"lone continuation byte", {'a', 0x80}, 1},
        {"overlong two-byte form", {0xC0, 0x80}, 0},
        {"overlong three-byte form", {0xE0, 0x80, 0x80}, 0},
        {"overlong four-byte form", {0xF0, 0x80, 0x80, 0x80}, 0},
        {"surrogate half", {'o', 'k', 0xED, 0xA0, 0x80}, 2},
        {"beyond U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, 0},
        {"lead byte F5", {0xF5, 0x80, 0x80, 0x80}, 0},
        {"truncated sequence", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xE2, 0x82}, 8},
        {"sequence cut by a new lead byte", {0xE2, 0x82, 0xE2, 0x82, 0xAC}, 0},
        {"byte FF", {0xFF}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One byte is enough for the length since these texts are at most ten bytes long. The
        // length matches the bytes that follow, so a truncated sequence is bad UTF-8 inside a
        // complete text and not an unexpected end.
        Bytes payload{static_cast<std::uint8_t>(c.text.size())};
        payload.insert(payload.end(), c.text.begin(), c.text.end());
        auto e = decode_error<proto::server::LoginFail>(payload);
        EXPECT_EQ(e.kind, DecodeErrorKind::InvalidUtf8);
        EXPECT_EQ(e.value, c.offset);
    }
}

// Both are single raw bytes and not integers in the variable form, which is why 0xFF is reported
// as a bad flag or tag and not as a bad integer marker. The error's value is the offending byte.
TEST(ProtoWire, FlagsAndOptionTagsOtherThanZeroOrOneAreRefused) {
    for (std::uint8_t b : {0x02, 0x7F, 0xFF}) {
        auto flag = decode_error<proto::server::AdminStatus>(Bytes{b});
        EXPECT_EQ(flag.kind, DecodeErrorKind::InvalidFlagValue);
        EXPECT_EQ(flag.value, b);

        // Inventory: one slot whose option tag is b.
        auto tag = decode_error<proto::Inventory>(Bytes{0x01, b});
        EXPECT_EQ(tag.kind, DecodeErrorKind::UnexpectedOptionTag);
        EXPECT_EQ(tag.value, b);
    }
}

// The count covers what the item being read still lacks, not the whole item. After 0xFD eight
// bytes are due and five are there, so 3 are missing; a text of length 5 with two bytes present
// also lacks 3. Empty input lacks the one byte that would start the length.
TEST(ProtoWire, UnexpectedEndCarriesTheMissingByteCount) {
    const struct {
        const char* what;
        Bytes bytes;
        std::uint64_t needed;
    } cases[] = {
        {"nothing at all", {}, 1},
        {"two-byte form cut after one byte", {0xFB, 0x05}, 1},
        {"four-byte form cut after its marker", {0xFC}, 4},
        {"eight-byte form cut after five bytes", {0xFD, 1, 2, 3, 4, 5}, 3},
        {"text shorter than its length", {0x05, 'a', 'b'}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = decode_error<proto::server::LoginFail>(c.bytes);
        EXPECT_EQ(e.kind, DecodeErrorKind::UnexpectedEnd);
        EXPECT_EQ(e.value, c.needed);
    }
    // The first float has three of its four bytes, so one is missing. The second float is not
    // counted, because decoding stops at the first shortage.
    auto f = decode_error<proto::Vec2>(Bytes{0x00, 0x00, 0x80});
    EXPECT_EQ(f.kind, DecodeErrorKind::UnexpectedEnd);
    EXPECT_EQ(f.value, 1u);
}

TEST(ProtoWire, HugeCountsNeitherAllocateNorHang) {
    // Counts up to 2^64 - 1 with nothing behind them: a trusting decoder
    // would reserve terabytes or throw; ours runs out of input.
    const Bytes huge{0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // As a 32-bit form this is 0x7FFFFFFF, or 2147483647. It covers a count that is far too large
    // yet fits in four bytes, beside the one that needs eight.
    const Bytes big{0xFC, 0xFF, 0xFF, 0xFF, 0x7F};
    for (const Bytes& count : {huge, big}) {
        EXPECT_EQ(decode_error<proto::server::AdminAccounts>(count).kind, DecodeErrorKind::UnexpectedEnd);
        EXPECT_EQ(decode_error<proto::Inventory>(count).kind, DecodeErrorKind::UnexpectedEnd);
        EXPECT_EQ(decode_error<proto::EquipmentMap>(count).kind, DecodeErrorKind::UnexpectedEnd);
        EXPECT_EQ(decode_error<proto::WorldSnapshot>(count).kind, DecodeErrorKind::UnexpectedEnd);
        EXPECT_EQ(decode_error<proto::server::LoginFail>(count).kind, DecodeErrorKind::UnexpectedEnd);
    }
    // Many one-byte elements (absent slots) behind a large count still decode
    // as far as they go, then stop at the end.
    Bytes slots{0xFC, 0x00, 0x00, 0x01, 0x00};  // 65 536 slots announced
    slots.insert(slots.end(), 1000, 0x00);      // 1 000 present
    // The first 1,000 slots each use up one zero byte as their tag. The next slot finds no tag,
    // and that ends the decode although 65,536 were announced.
    auto e = decode_error<proto::Inventory>(slots);
    EXPECT_EQ(e.kind, DecodeErrorKind::UnexpectedEnd);
}

TEST(ProtoWire, MapsTakeTheLaterOfRepeatedKeysAndAnyOrder) {
    // {"b": "2", "a": "1", "b": "3"}
    const Bytes bytes{0x03, 0x01, 'b', 0x01, '2', 0x01, 'a', 0x01, '1', 0x01, 'b', 0x01, '3'};
    // Entries are stored in the order they arrive, so the second "b" replaces the first. Three
    // entries are announced and read, but two remain; a repeated key is not an error.
    auto m = proto::decode<proto::EquipmentMap>(bytes);
    ASSERT_TRUE(m);
    EXPECT_EQ(m.value(), (proto::EquipmentMap{{"a", "1"}, {"b", "3"}}));

    const proto::EquipmentMap eq{{"MainHand", "Sword_01"}, {"Head", "Helm_02"}};
    // Only the decoded map is compared here, so the test does not depend on the order in which the
    // encoder writes the entries.
    auto back = proto::decode<proto::EquipmentMap>(proto::encode(eq));
    ASSERT_TRUE(back);
    EXPECT_EQ(back.value(), eq);
}

// 0x2A alone is a whole Logout message: its variant index, with no fields after it. 0xFF and 0xFE
// would be refused as integer markers if they were read, so success shows that decoding stops once
// the value is complete.
TEST(ProtoWire, BytesAfterTheValueAreIgnored) {
    auto r = proto::decode<proto::ClientMessage>(Bytes{0x2A, 0xFF, 0xFE, 0x00});
    ASSERT_TRUE(r);
    EXPECT_TRUE(std::holds_alternative<proto::client::Logout>(r.value()));
}

// The byte already in the buffer must survive, and the two messages must follow it directly with
// no separator between them. Logout is 2A; Chat is its index 0C, then the length 02 and the two
// letters.
TEST(ProtoWire, EncodeIntoAppends) {
    Bytes out{0xAA};
    proto::encode_into(proto::ClientMessage{proto::client::Logout{}}, out);
    proto::encode_into(proto::ClientMessage{proto::client::Chat{"hi"}}, out);
    EXPECT_EQ(out, (Bytes{0xAA, 0x2A, 0x0C, 0x02, 0x68, 0x69}));
}

}  // namespace

namespace {

// Every variant of E is the one byte of its index, and back; the index after
// the last is refused with the enumeration's own bound.
template <class E>
void expect_index_encoding(E last, std::uint32_t count, const char* name) {
    SCOPED_TRACE(name);
    // Ties the named last variant to the count, so a variant added at the end has to be entered
    // here too. When this fails, only the current enumeration is abandoned: the assertion returns
    // from this function, and the caller goes on to the next.
    ASSERT_EQ(static_cast<std::uint32_t>(last) + 1, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const E value = static_cast<E>(i);
        EXPECT_EQ(proto::encode(value), (Bytes{static_cast<std::uint8_t>(i)}));
        auto back = proto::decode<E>(Bytes{static_cast<std::uint8_t>(i)});
        ASSERT_TRUE(back) << i;
        EXPECT_EQ(back.value(), value);
    }
    // A longer form of an index is still that index.
    auto wide = proto::decode<E>(Bytes{0xFB, static_cast<std::uint8_t>(count - 1), 0x00});
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide.value(), last);
    // The count is the first index past the end. Each count passed in is small enough to be one
    // plain byte, so the refusal is about the index and not about a marker. For a count of 5 the
    // text names integer `5` and the range 0 <= i < 5.
    const proto::DecodeError e = decode_error<E>(Bytes{static_cast<std::uint8_t>(count)});
    EXPECT_EQ(e.kind, DecodeErrorKind::InvalidVariantIndex);
    EXPECT_EQ(e.text(), "invalid value: integer `" + std::to_string(count) + "`, expected variant index 0 <= i < " +
                            std::to_string(count));
}

}  // namespace

// Each call names the last variant and the number of variants. The index is what goes over the
// wire, so a change to one of these enumerations changes the encoding as well.
TEST(ProtoWire, EnumerationsOfTheRulesModulesEncodeByIndex) {
    expect_index_encoding(items::ItemType::Deed, 5, "ItemType");
    expect_index_encoding(items::HandKind::Staff, 4, "HandKind");
    expect_index_encoding(items::ArmorKind::Plate, 6, "ArmorKind");
    expect_index_encoding(items::ItemKind::Gear, 11, "ItemKind");
    expect_index_encoding(equipment::EquipSlot::Back, 12, "EquipSlot");
    expect_index_encoding(map::TileKind::Crypt, 12, "TileKind");
}
