#include "proto.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "equipment.hpp"
#include "items.hpp"
#include "map.hpp"
#include "proto_fields.hpp"

namespace proto {
namespace wire {

// The accepted index range follows the last variant of each enumeration.
static_assert(variant_count<items::ItemType> == static_cast<std::uint32_t>(items::ItemType::Deed) + 1);
static_assert(variant_count<items::HandKind> == static_cast<std::uint32_t>(items::HandKind::Staff) + 1);
static_assert(variant_count<items::ArmorKind> == static_cast<std::uint32_t>(items::ArmorKind::Plate) + 1);
static_assert(variant_count<items::ItemKind> == static_cast<std::uint32_t>(items::ItemKind::Gear) + 1);
static_assert(variant_count<equipment::EquipSlot> == static_cast<std::uint32_t>(equipment::EquipSlot::Back) + 1);
static_assert(variant_count<map::TileKind> == static_cast<std::uint32_t>(map::TileKind::Crypt) + 1);

namespace {

// ---------------------------------------------------------------------------
// Type classification
// ---------------------------------------------------------------------------

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

template <class T>
struct is_map : std::false_type {};
template <class K, class V>
struct is_map<std::map<K, V>> : std::true_type {};

template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};

template <class T>
struct is_array : std::false_type {};
template <class T, std::size_t N>
struct is_array<std::array<T, N>> : std::true_type {};

template <class T>
struct is_variant : std::false_type {};
template <class... Ts>
struct is_variant<std::variant<Ts...>> : std::true_type {};

template <class T>
inline constexpr bool is_wire_enum = std::is_enum_v<T> && (variant_count<T> > 0);

// ---------------------------------------------------------------------------
// Encoding
// ---------------------------------------------------------------------------

// Writes straight into the vector's storage, growing it geometrically; the
// vector is cut back to the bytes written when the writer goes away.
class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out), pos_(out.size()) {}
    ~Writer() { out_.resize(pos_); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void byte(std::uint8_t b) { *room(1) = b; }

    void bytes(const void* p, std::size_t n) {
        if (n != 0) std::memcpy(room(n), p, n);
    }

    template <class U>
    void little_endian(U v) {
        std::uint8_t* p = room(sizeof(U));
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(p, &v, sizeof(U));
        } else {
            for (std::size_t i = 0; i < sizeof(U); ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    }

    // Shortest variable-length form.
    void varint(std::uint64_t v) {
        if (v <= 250) {
            byte(static_cast<std::uint8_t>(v));
        } else if (v <= 0xFFFF) {
            byte(0xFB);
            little_endian(static_cast<std::uint16_t>(v));
        } else if (v <= 0xFFFFFFFF) {
            byte(0xFC);
            little_endian(static_cast<std::uint32_t>(v));
        } else {
            byte(0xFD);
            little_endian(v);
        }
    }

private:
    std::uint8_t* room(std::size_t n) {
        if (out_.size() - pos_ < n) out_.resize(std::max(out_.size() * 2, pos_ + n + 256));
        std::uint8_t* p = out_.data() + pos_;
        pos_ += n;
        return p;
    }

    std::vector<std::uint8_t>& out_;
    std::size_t pos_;
};

constexpr std::uint64_t zigzag(std::int64_t n) {
    const auto u = static_cast<std::uint64_t>(n);
    return (u << 1) ^ (n < 0 ? ~std::uint64_t{0} : std::uint64_t{0});
}

template <class T>
void put(Writer& w, const T& v);

template <class T, std::size_t... I>
void put_fields(Writer& w, const T& v, std::index_sequence<I...>) {
    (put(w, v.*std::get<I>(Fields<T>::list)), ...);
}

template <class T>
void put(Writer& w, const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        w.byte(v ? 1 : 0);
    } else if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>) {
        w.varint(v);
    } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
        w.varint(zigzag(v));
    } else if constexpr (std::is_same_v<T, float>) {
        w.little_endian(std::bit_cast<std::uint32_t>(v));
    } else if constexpr (std::is_same_v<T, double>) {
        w.little_endian(std::bit_cast<std::uint64_t>(v));
    } else if constexpr (std::is_same_v<T, std::string>) {
        w.varint(v.size());
        w.bytes(v.data(), v.size());
    } else if constexpr (is_wire_enum<T>) {
        w.varint(static_cast<std::uint8_t>(v));
    } else if constexpr (std::is_same_v<T, SkillId>) {
        // Bytes other than 0-17 and 255 name no skill; they go out as an
        // ability index that the receiver refuses rather than as a wrong skill.
        if (v.is_auto_attack()) {
            w.varint(0);
        } else {
            w.varint(1);
            w.varint(v.value);
        }
    } else if constexpr (is_optional<T>::value) {
        if (v) {
            w.byte(1);
            put(w, *v);
        } else {
            w.byte(0);
        }
    } else if constexpr (is_vector<T>::value || is_map<T>::value) {
        w.varint(v.size());
        for (const auto& e : v) put(w, e);
    } else if constexpr (is_pair<T>::value) {
        put(w, v.first);
        put(w, v.second);
    } else if constexpr (is_array<T>::value) {
        for (const auto& e : v) put(w, e);
    } else if constexpr (is_variant<T>::value) {
        w.varint(v.index());
        std::visit([&w](const auto& alt) { put(w, alt); }, v);
    } else if constexpr (Record<T>) {
        put_fields(w, v, std::make_index_sequence<std::tuple_size_v<decltype(Fields<T>::list)>>{});
    } else {
        static_assert(sizeof(T) == 0, "no wire form");
    }
}

// ---------------------------------------------------------------------------
// Decoding
// ---------------------------------------------------------------------------

// Reservation cap for lists and maps: a count from the wire never reserves
// more than this many bytes ahead of the elements actually arriving.
constexpr std::size_t RESERVE_CAP_BYTES = std::size_t{1} << 20;

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    const DecodeError& error() const { return err_; }

    std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }

    bool fail(DecodeErrorKind kind, std::uint64_t value, std::uint32_t expected = 0) {
        err_ = DecodeError{kind, value, expected};
        return false;
    }

    bool need(std::size_t n) {
        if (remaining() >= n) return true;
        return fail(DecodeErrorKind::UnexpectedEnd, n - remaining());
    }

    bool byte(std::uint8_t& b) {
        if (!need(1)) return false;
        b = *p_++;
        return true;
    }

    template <class U>
    bool little_endian(U& v) {
        if (!need(sizeof(U))) return false;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&v, p_, sizeof(U));
        } else {
            U r = 0;
            for (std::size_t i = 0; i < sizeof(U); ++i) r |= static_cast<U>(static_cast<U>(p_[i]) << (8 * i));
            v = r;
        }
        p_ += sizeof(U);
        return true;
    }

    // Any form that fits a field of `bits` bits, not only the shortest.
    bool varint(std::uint64_t& v, unsigned bits) {
        std::uint8_t b;
        if (!byte(b)) return false;
        if (b <= 250) {
            v = b;
            return true;
        }
        switch (b) {
            case 0xFB: {
                std::uint16_t x;
                if (!little_endian(x)) return false;
                v = x;
                return true;
            }
            case 0xFC: {
                std::uint32_t x;
                if (!little_endian(x)) return false;
                v = x;
                return true;
            }
            case 0xFD:
                if (bits >= 64) {
                    std::uint64_t x;
                    if (!little_endian(x)) return false;
                    v = x;
                    return true;
                }
                [[fallthrough]];
            default:
                return fail(DecodeErrorKind::InvalidIntegerType, b, bits);
        }
    }

    bool text(std::string& s);

    const std::uint8_t* p_;
    const std::uint8_t* end_;

private:
    DecodeError err_{};
};

// Offset of the first byte that breaks UTF-8 (overlong forms, surrogates and
// code points above U+10FFFF included), or n when all is well.
std::size_t utf8_error_offset(const std::uint8_t* s, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        // Runs of ASCII, eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t chunk;
            std::memcpy(&chunk, s + i, 8);
            if (chunk & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        const std::uint8_t c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return i;
        }
        if (i + 1 >= n || s[i + 1] < lo || s[i + 1] > hi) return i;
        for (std::size_t k = 2; k < len; ++k) {
            if (i + k >= n || (s[i + k] & 0xC0) != 0x80) return i;
        }
        i += len;
    }
    return n;
}

bool Reader::text(std::string& s) {
    std::uint64_t len;
    if (!varint(len, 64)) return false;
    if (len > remaining()) return fail(DecodeErrorKind::UnexpectedEnd, len - remaining());
    const auto n = static_cast<std::size_t>(len);
    const std::size_t bad = utf8_error_offset(p_, n);
    if (bad != n) return fail(DecodeErrorKind::InvalidUtf8, bad);
    s = std::string(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return true;
}

template <class T>
bool get(Reader& r, T& v);

template <class T, std::size_t... I>
bool get_fields(Reader& r, T& v, std::index_sequence<I...>) {
    return (get(r, v.*std::get<I>(Fields<T>::list)) && ...);
}

template <class V, std::size_t I>
bool get_alternative(Reader& r, V& v) {
    return get(r, v.template emplace<I>());
}

template <class V, std::size_t... I>
constexpr auto alternative_table(std::index_sequence<I...>) {
    return std::array<bool (*)(Reader&, V&), sizeof...(I)>{&get_alternative<V, I>...};
}

template <class T>
constexpr std::size_t reserve_limit() {
    return std::max<std::size_t>(1, RESERVE_CAP_BYTES / sizeof(T));
}

template <class T>
bool get(Reader& r, T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        std::uint8_t b;
        if (!r.byte(b)) return false;
        if (b > 1) return r.fail(DecodeErrorKind::InvalidFlagValue, b);
        v = b == 1;
        return true;
    } else if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>) {
        std::uint64_t x;
        if (!r.varint(x, sizeof(T) * 8)) return false;
        v = static_cast<T>(x);
        return true;
    } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
        using U = std::make_unsigned_t<T>;
        std::uint64_t x;
        if (!r.varint(x, sizeof(T) * 8)) return false;
        const auto u = static_cast<U>(x);
        v = static_cast<T>(static_cast<U>(u >> 1) ^ static_cast<U>(U{0} - (u & 1)));
        return true;
    } else if constexpr (std::is_same_v<T, float>) {
        std::uint32_t x;
        if (!r.little_endian(x)) return false;
        v = std::bit_cast<float>(x);
        return true;
    } else if constexpr (std::is_same_v<T, double>) {
        std::uint64_t x;
        if (!r.little_endian(x)) return false;
        v = std::bit_cast<double>(x);
        return true;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return r.text(v);
    } else if constexpr (is_wire_enum<T>) {
        std::uint64_t i;
        if (!r.varint(i, 32)) return false;
        if (i >= variant_count<T>) return r.fail(DecodeErrorKind::InvalidVariantIndex, i, variant_count<T>);
        v = static_cast<T>(i);
        return true;
    } else if constexpr (std::is_same_v<T, SkillId>) {
        std::uint64_t i;
        if (!r.varint(i, 32)) return false;
        if (i >= 2) return r.fail(DecodeErrorKind::InvalidVariantIndex, i, 2);
        if (i == 0) {
            v = SkillId::AutoAttack;
            return true;
        }
        AbilityId a;
        if (!get(r, a)) return false;
        v = SkillId::ability(a);
        return true;
    } else if constexpr (is_optional<T>::value) {
        std::uint8_t tag;
        if (!r.byte(tag)) return false;
        if (tag == 0) {
            v.reset();
            return true;
        }
        if (tag != 1) return r.fail(DecodeErrorKind::UnexpectedOptionTag, tag);
        return get(r, v.emplace());
    } else if constexpr (is_vector<T>::value) {
        using E = typename T::value_type;
        std::uint64_t count;
        if (!r.varint(count, 64)) return false;
        v.clear();
        v.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, reserve_limit<E>())));
        // Every element takes at least one byte, so a huge count runs out of
        // input long before it can run out of time.
        for (std::uint64_t k = 0; k < count; ++k) {
            if (!get(r, v.emplace_back())) return false;
        }
        return true;
    } else if constexpr (is_map<T>::value) {
        std::uint64_t count;
        if (!r.varint(count, 64)) return false;
        v.clear();
        for (std::uint64_t k = 0; k < count; ++k) {
            typename T::key_type key{};
            if (!get(r, key)) return false;
            // The hint makes a sorted stream (our own encoder's order) cost no
            // search; the value is decoded in place.
            const std::size_t before = v.size();
            auto it = v.try_emplace(v.end(), std::move(key));
            // A repeated key: the later entry wins.
            if (v.size() == before) it->second = typename T::mapped_type{};
            if (!get(r, it->second)) return false;
        }
        return true;
    } else if constexpr (is_pair<T>::value) {
        return get(r, v.first) && get(r, v.second);
    } else if constexpr (is_array<T>::value) {
        for (auto& e : v) {
            if (!get(r, e)) return false;
        }
        return true;
    } else if constexpr (is_variant<T>::value) {
        constexpr std::size_t n = std::variant_size_v<T>;
        static constexpr auto table = alternative_table<T>(std::make_index_sequence<n>{});
        std::uint64_t i;
        if (!r.varint(i, 32)) return false;
        if (i >= n) return r.fail(DecodeErrorKind::InvalidVariantIndex, i, static_cast<std::uint32_t>(n));
        return table[static_cast<std::size_t>(i)](r, v);
    } else if constexpr (Record<T>) {
        return get_fields(r, v, std::make_index_sequence<std::tuple_size_v<decltype(Fields<T>::list)>>{});
    } else {
        static_assert(sizeof(T) == 0, "no wire form");
    }
}

}  // namespace
}  // namespace wire

// ---------------------------------------------------------------------------
// Public entry points
// ---------------------------------------------------------------------------

std::string DecodeError::text() const {
    switch (kind) {
        case DecodeErrorKind::UnexpectedEnd:
            return "unexpected end of input: " + std::to_string(value) + " more byte(s) needed";
        case DecodeErrorKind::InvalidIntegerType: {
            static constexpr char hex[] = "0123456789ABCDEF";
            std::string m = "0x";
            m += hex[(value >> 4) & 0xF];
            m += hex[value & 0xF];
            return "invalid integer type: marker " + m + " announces more than " + std::to_string(expected) + " bits";
        }
        case DecodeErrorKind::InvalidFlagValue:
            return "invalid flag value: " + std::to_string(value) + ", expected 0 or 1";
        case DecodeErrorKind::InvalidUtf8:
            return "invalid UTF-8 in a text at byte " + std::to_string(value);
        case DecodeErrorKind::UnexpectedOptionTag:
            return "unexpected option tag: " + std::to_string(value) + ", expected 0 or 1";
        case DecodeErrorKind::InvalidVariantIndex:
            return "invalid value: integer `" + std::to_string(value) + "`, expected variant index 0 <= i < " +
                   std::to_string(expected);
    }
    return "unknown decode error";
}

template <ProtocolType T>
void encode_into(const T& value, std::vector<std::uint8_t>& out) {
    wire::Writer w(out);
    wire::put(w, value);
}

template <ProtocolType T>
std::vector<std::uint8_t> encode(const T& value) {
    std::vector<std::uint8_t> out;
    encode_into(value, out);
    return out;
}

template <ProtocolType T>
DecodeResult<T> decode(std::span<const std::uint8_t> bytes) {
    wire::Reader r(bytes);
    T value{};
    if (!wire::get(r, value)) return DecodeResult<T>(r.error());
    return DecodeResult<T>(std::move(value));
}

#define PROTO_INSTANTIATE(T)                                            \
    template std::vector<std::uint8_t> encode<T>(const T&);             \
    template void encode_into<T>(const T&, std::vector<std::uint8_t>&); \
    template DecodeResult<T> decode<T>(std::span<const std::uint8_t>);

#define PROTO_INSTANTIATE_CLIENT(T) PROTO_INSTANTIATE(client::T)
#define PROTO_INSTANTIATE_SERVER(T) PROTO_INSTANTIATE(server::T)

PROTO_INSTANTIATE(TargetType)
PROTO_INSTANTIATE(MobKind)
PROTO_INSTANTIATE(HouseKind)
PROTO_INSTANTIATE(HouseFacing)
PROTO_INSTANTIATE(MapId)
PROTO_INSTANTIATE(AbilityId)
PROTO_INSTANTIATE(items::ItemType)
PROTO_INSTANTIATE(items::HandKind)
PROTO_INSTANTIATE(items::ArmorKind)
PROTO_INSTANTIATE(items::ItemKind)
PROTO_INSTANTIATE(equipment::EquipSlot)
PROTO_INSTANTIATE(map::TileKind)
PROTO_INSTANTIATE(SkillId)
PROTO_INSTANTIATE(Vec2)
PROTO_INSTANTIATE(CharLook)
PROTO_INSTANTIATE(CharacterSummary)
PROTO_INSTANTIATE(ItemStack)
PROTO_INSTANTIATE(Inventory)
PROTO_INSTANTIATE(Stats)
PROTO_INSTANTIATE(CharacterSnapshot)
PROTO_INSTANTIATE(MobSnapshot)
PROTO_INSTANTIATE(NpcSnapshot)
PROTO_INSTANTIATE(HouseSnapshot)
PROTO_INSTANTIATE(CorpseSnapshot)
PROTO_INSTANTIATE(ChestSnapshot)
PROTO_INSTANTIATE(DepletedNode)
PROTO_INSTANTIATE(ChatEntry)
PROTO_INSTANTIATE(StockEntry)
PROTO_INSTANTIATE(BuybackEntry)
PROTO_INSTANTIATE(AdminAccountInfo)
PROTO_INSTANTIATE(WorldSnapshot)
PROTO_INSTANTIATE(EquipmentMap)
PROTO_INSTANTIATE(ClientMessage)
PROTO_INSTANTIATE(ServerMessage)

PROTO_INSTANTIATE_CLIENT(Login)
PROTO_INSTANTIATE_CLIENT(CreateAccount)
PROTO_INSTANTIATE_CLIENT(ChangePassword)
PROTO_INSTANTIATE_CLIENT(AdminListAccounts)
PROTO_INSTANTIATE_CLIENT(AdminCreateAccount)
PROTO_INSTANTIATE_CLIENT(AdminSetAdmin)
PROTO_INSTANTIATE_CLIENT(ListCharacters)
PROTO_INSTANTIATE_CLIENT(CreateCharacter)
PROTO_INSTANTIATE_CLIENT(SelectCharacter)
PROTO_INSTANTIATE_CLIENT(LeaveWorld)
PROTO_INSTANTIATE_CLIENT(DeleteCharacter)
PROTO_INSTANTIATE_CLIENT(Move)
PROTO_INSTANTIATE_CLIENT(Chat)
PROTO_INSTANTIATE_CLIENT(SetTarget)
PROTO_INSTANTIATE_CLIENT(ToggleAutoAttack)
PROTO_INSTANTIATE_CLIENT(UseAbility)
PROTO_INSTANTIATE_CLIENT(SetActionbar)
PROTO_INSTANTIATE_CLIENT(BuyItem)
PROTO_INSTANTIATE_CLIENT(SellItem)
PROTO_INSTANTIATE_CLIENT(VendorBuyback)
PROTO_INSTANTIATE_CLIENT(InventoryMove)
PROTO_INSTANTIATE_CLIENT(UseItem)
PROTO_INSTANTIATE_CLIENT(CheatAddCoins)
PROTO_INSTANTIATE_CLIENT(EquipItem)
PROTO_INSTANTIATE_CLIENT(UnequipItem)
PROTO_INSTANTIATE_CLIENT(MoveEquipment)
PROTO_INSTANTIATE_CLIENT(PlaceHouse)
PROTO_INSTANTIATE_CLIENT(DemolishHouse)
PROTO_INSTANTIATE_CLIENT(ChestDeposit)
PROTO_INSTANTIATE_CLIENT(ChestWithdraw)
PROTO_INSTANTIATE_CLIENT(ChestDepositCoins)
PROTO_INSTANTIATE_CLIENT(ChestWithdrawCoins)
PROTO_INSTANTIATE_CLIENT(OpenVendor)
PROTO_INSTANTIATE_CLIENT(LootCorpse)
PROTO_INSTANTIATE_CLIENT(LootCorpseItem)
PROTO_INSTANTIATE_CLIENT(OpenHouseChest)
PROTO_INSTANTIATE_CLIENT(HouseChestDeposit)
PROTO_INSTANTIATE_CLIENT(HouseChestWithdraw)
PROTO_INSTANTIATE_CLIENT(HouseChestDepositCoins)
PROTO_INSTANTIATE_CLIENT(HouseChestWithdrawCoins)
PROTO_INSTANTIATE_CLIENT(SetRunning)
PROTO_INSTANTIATE_CLIENT(CheatSetMoveSpeed)
PROTO_INSTANTIATE_CLIENT(Logout)

PROTO_INSTANTIATE_SERVER(ConnectOk)
PROTO_INSTANTIATE_SERVER(ConnectFail)
PROTO_INSTANTIATE_SERVER(LoginOk)
PROTO_INSTANTIATE_SERVER(LoginFail)
PROTO_INSTANTIATE_SERVER(CreateAccountOk)
PROTO_INSTANTIATE_SERVER(CreateAccountFail)
PROTO_INSTANTIATE_SERVER(AdminStatus)
PROTO_INSTANTIATE_SERVER(PasswordChangeOk)
PROTO_INSTANTIATE_SERVER(PasswordChangeFail)
PROTO_INSTANTIATE_SERVER(AdminAccounts)
PROTO_INSTANTIATE_SERVER(AdminActionFail)
PROTO_INSTANTIATE_SERVER(CharacterList)
PROTO_INSTANTIATE_SERVER(CreateCharacterOk)
PROTO_INSTANTIATE_SERVER(CreateCharacterFail)
PROTO_INSTANTIATE_SERVER(SelectCharacterOk)
PROTO_INSTANTIATE_SERVER(SelectCharacterFail)
PROTO_INSTANTIATE_SERVER(DeleteCharacterOk)
PROTO_INSTANTIATE_SERVER(DeleteCharacterFail)
PROTO_INSTANTIATE_SERVER(WorldState)
PROTO_INSTANTIATE_SERVER(Chat)
PROTO_INSTANTIATE_SERVER(Attack)
PROTO_INSTANTIATE_SERVER(Cast)
PROTO_INSTANTIATE_SERVER(CastStart)
PROTO_INSTANTIATE_SERVER(CastInterrupt)
PROTO_INSTANTIATE_SERVER(CastPushback)
PROTO_INSTANTIATE_SERVER(CastRelease)
PROTO_INSTANTIATE_SERVER(ProjectileFizzle)
PROTO_INSTANTIATE_SERVER(UseAbilityFail)
PROTO_INSTANTIATE_SERVER(AbilityCooldowns)
PROTO_INSTANTIATE_SERVER(Actionbar)
PROTO_INSTANTIATE_SERVER(Heal)
PROTO_INSTANTIATE_SERVER(Xp)
PROTO_INSTANTIATE_SERVER(PlayerData)
PROTO_INSTANTIATE_SERVER(BuyItemFail)
PROTO_INSTANTIATE_SERVER(GatherStart)
PROTO_INSTANTIATE_SERVER(PlaceHouseFail)
PROTO_INSTANTIATE_SERVER(DemolishHouseFail)
PROTO_INSTANTIATE_SERVER(GatherEnd)
PROTO_INSTANTIATE_SERVER(VendorStock)
PROTO_INSTANTIATE_SERVER(CorpseLoot)
PROTO_INSTANTIATE_SERVER(CorpseLootFail)
PROTO_INSTANTIATE_SERVER(HouseChest)
PROTO_INSTANTIATE_SERVER(HouseChestFail)

#undef PROTO_INSTANTIATE_SERVER
#undef PROTO_INSTANTIATE_CLIENT
#undef PROTO_INSTANTIATE

}  // namespace proto
