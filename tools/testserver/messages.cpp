/*
 * Translates between a scenario's words and the protocol's messages. In one direction,
 * build_message finds a builder by name, and the builder reads its words by position: an absent
 * word takes a default, while a malformed one makes the whole result empty. In the other
 * direction, client_log_line turns a decoded client message into one line of text with passwords
 * left out. World snapshots come from make_snapshot, which lays out a fixed scene and then changes
 * it for the chosen cast. Several builders repeat ids and places of that scene, so these have to
 * be changed together.
 */
#include "messages.hpp"

#include <array>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace testserver {

namespace {

// Indexed by the variant's index(), so the order here must be the order of the alternatives in
// proto::ClientMessage: "Login" is index 0 and "Logout" index 42.
constexpr std::array<const char*, 43> CLIENT_NAMES = {
    "Login",
    "CreateAccount",
    "ChangePassword",
    "AdminListAccounts",
    "AdminCreateAccount",
    "AdminSetAdmin",
    "ListCharacters",
    "CreateCharacter",
    "SelectCharacter",
    "LeaveWorld",
    "DeleteCharacter",
    "Move",
    "Chat",
    "SetTarget",
    "ToggleAutoAttack",
    "UseAbility",
    "SetActionbar",
    "BuyItem",
    "SellItem",
    "VendorBuyback",
    "InventoryMove",
    "UseItem",
    "CheatAddCoins",
    "EquipItem",
    "UnequipItem",
    "MoveEquipment",
    "PlaceHouse",
    "DemolishHouse",
    "ChestDeposit",
    "ChestWithdraw",
    "ChestDepositCoins",
    "ChestWithdrawCoins",
    "OpenVendor",
    "LootCorpse",
    "LootCorpseItem",
    "OpenHouseChest",
    "HouseChestDeposit",
    "HouseChestWithdraw",
    "HouseChestDepositCoins",
    "HouseChestWithdrawCoins",
    "SetRunning",
    "CheatSetMoveSpeed",
    "Logout",
};
// Catches a name added or forgotten, but not two names in the wrong order, which would only show
// as wrong words in the log.
static_assert(CLIENT_NAMES.size() == std::variant_size_v<proto::ClientMessage>);

// Puts the words from index `from` on back together with single spaces: {"Ann", "hi", "all"} from
// 1 gives "hi all". A `from` past the end gives an empty text.
std::string join(const std::vector<std::string>& words, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < words.size(); ++i) {
        if (!out.empty()) out += ' ';
        out += words[i];
    }
    return out;
}

// The whole word as an integer of type T, the default when it is absent.
template <class T>
std::optional<T> integer_arg(const std::vector<std::string>& args, std::size_t i, T dflt) {
    if (i >= args.size()) return dflt;
    T v = 0;
    const auto& s = args[i];
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first character it can't use, so without the check on `p` "12x"
    // would pass as 12. A value too large for T is refused through `ec`.
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Fixes the type at 64 bits unsigned. A plain literal such as 4 as default would otherwise make
// integer_arg read an int. A minus sign is refused, since from_chars takes one for signed types
// only.
std::optional<std::uint64_t> number_arg(const std::vector<std::string>& args, std::size_t i, std::uint64_t dflt) {
    return integer_arg(args, i, dflt);
}

proto::CharLook default_look() {
    proto::CharLook look;
    look.body = "m";
    look.hair = "hair_simple_parted";
    look.skin = {1.0f, 1.0f, 1.0f};
    look.hair_color = {1.0f, 1.0f, 1.0f};
    return look;
}

// The single character that login_ok, create_account_ok and character_list share by default. Name,
// class and level are those of the own character in make_snapshot, so the selection list and the
// world show the same figure.
std::vector<proto::CharacterSummary> characters() {
    proto::CharacterSummary c;
    c.name = CHARACTER;
    c.class_ = "Warrior";
    c.level = 3;
    c.equipment = {{"MainHand", "Sword_04"}};
    c.look = default_look();
    return {c};
}

// "roster" in args[i]: three characters of every class, a female Rogue among
// them; anything else or nothing, the one character. Null for a bad word.
std::optional<std::vector<proto::CharacterSummary>> characters_arg(const std::vector<std::string>& args,
                                                                   std::size_t i) {
    // Only an absent word gives the single character. Any word that is present and is not "roster"
    // makes the message fail.
    if (i >= args.size()) return characters();
    if (args[i] != "roster") return std::nullopt;
    // The usual character stays first in the roster, so a scenario that selects it by name works
    // with either list.
    std::vector<proto::CharacterSummary> out = characters();
    proto::CharacterSummary rogue;
    rogue.name = "Shade";
    rogue.class_ = "Rogue";
    rogue.level = 7;
    rogue.equipment = {{"MainHand", "Dagger_01"}};
    rogue.look = default_look();
    rogue.look.body = "f";
    rogue.look.hair = "hair_long";
    rogue.look.brows = "brows_female";
    rogue.look.hair_color = {0.22f, 0.2f, 0.18f};
    out.push_back(rogue);
    proto::CharacterSummary priest;
    priest.name = "Cleric";
    priest.class_ = "Priest";
    priest.level = 1;
    priest.look = default_look();
    out.push_back(priest);
    return out;
}

// The signed counterpart of number_arg, used where a minus sign is allowed: "-5" is read as -5,
// and 3000000000 is refused because it does not fit 32 bits.
std::optional<std::int32_t> int_arg(const std::vector<std::string>& args, std::size_t i, std::int32_t dflt) {
    return integer_arg(args, i, dflt);
}

// Reads a decimal number as a whole word, so "1.5" passes and "1.5s" does not. It serves for the
// world's move speeds as well as for seconds, and the range is not checked here.
std::optional<float> secs_arg(const std::vector<std::string>& args, std::size_t i, float dflt) {
    if (i >= args.size()) return dflt;
    float v = 0.0f;
    const auto& s = args[i];
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// An ability by its number (0-17) in args[i], or "-" for none where `none_ok`;
// `out` keeps its value when there is no such word. False for any other word.
bool ability_arg(const std::vector<std::string>& args, std::size_t i, std::optional<proto::AbilityId>& out,
                 bool none_ok) {
    if (i >= args.size()) return true;
    if (none_ok && args[i] == "-") {
        out.reset();
        return true;
    }
    // The default of 0 is never used, because the word is known to exist at this point.
    const auto n = number_arg(args, i, 0);
    // HolyWrath is the highest number accepted, which keeps the cast below within the enum. An
    // ability added after it can't be named in a scenario until this bound moves.
    if (!n || *n > static_cast<std::uint64_t>(proto::AbilityId::HolyWrath)) return false;
    out = static_cast<proto::AbilityId>(*n);
    return true;
}

// The place where the own character stands in snapshots and in combat messages. put_on_map
// subtracts the same x as a literal 160, so the two must stay equal.
constexpr proto::Vec2 OWN_POS{160.0f, 500.0f};
constexpr proto::Vec2 MOB_POS{170.0f, 505.0f};
// Where the skeleton stands in a fight: in view beside the own character.
constexpr proto::Vec2 FIGHT_POS{161.5f, 500.0f};
// The skeleton's id in two forms: the number is its key in the snapshot's mobs, the text names it
// as a target in combat messages. Both must name the same monster, or a client can't match a hit
// to the figure it shows.
constexpr std::uint32_t MOB_ID = 7;
constexpr const char* MOB_ID_TEXT = "7";

// The own character's combat and casts against the skeleton.
std::optional<proto::ServerMessage> combat_message(const std::string& name, const std::vector<std::string>& args) {
    using namespace proto::server;
    // Starts as Smite so that a cast message without an ability word still has one. ability_arg
    // leaves it alone when the word is absent.
    std::optional<proto::AbilityId> ability = proto::AbilityId::Smite;  // of the casts
    if (name == "attack") {
        // Words are damage, dodged (0 or 1) and the ability, all optional. Without an ability, or
        // with "-", the field stays empty: "attack 5 1" is a dodged attack with damage 5 and no
        // ability.
        const auto damage = int_arg(args, 0, 12);
        const auto dodged = number_arg(args, 1, 0);
        std::optional<proto::AbilityId> weapon_or_ability;
        if (!damage || !dodged || *dodged > 1 || !ability_arg(args, 2, weapon_or_ability, true)) return std::nullopt;
        return Attack{proto::TargetType::Player,
                      PLAYER_KEY,
                      proto::TargetType::Mob,
                      MOB_ID_TEXT,
                      *damage,
                      *dodged == 1,
                      weapon_or_ability,
                      "Sword_01",
                      OWN_POS,
                      FIGHT_POS};
    }
    if (name == "cast") {
        // "none" leaves out only the target's position; the message still names the skeleton as
        // its target.
        const std::string at = args.size() > 1 ? args[1] : "mob";
        if (!ability_arg(args, 0, ability, false) || (at != "mob" && at != "none")) return std::nullopt;
        // Written with its full namespace because testserver has a Cast of its own, the choice of
        // figures in a snapshot.
        return proto::server::Cast{PLAYER_KEY,  *ability, proto::TargetType::Mob,
                                   MOB_ID_TEXT, OWN_POS,  at == "mob" ? std::optional{FIGHT_POS} : std::nullopt};
    }
    if (name == "cast_start") {
        const auto secs = secs_arg(args, 1, 1.5f);
        if (!ability_arg(args, 0, ability, false) || !secs) return std::nullopt;
        return CastStart{PLAYER_KEY, *ability, *secs, OWN_POS};
    }
    if (name == "cast_interrupt") return CastInterrupt{PLAYER_KEY};
    if (name == "cast_release") {
        // The default id of 1 is also that of projectile_fizzle, so the two sent without words
        // speak of the same projectile. The bound matters because the conversion to 32 bits would
        // wrap: 4294967296 would become 0.
        const auto id = number_arg(args, 1, 1);
        if (!ability_arg(args, 0, ability, false) || !id || *id > 0xFFFFFFFFu) return std::nullopt;
        return CastRelease{PLAYER_KEY, *ability, static_cast<std::uint32_t>(*id), proto::TargetType::Mob, MOB_ID_TEXT};
    }
    if (name == "projectile_fizzle") {
        const auto id = number_arg(args, 0, 1);
        if (!id || *id > 0xFFFFFFFFu) return std::nullopt;
        return ProjectileFizzle{static_cast<std::uint32_t>(*id)};
    }
    if (name == "heal") {
        const auto amount = int_arg(args, 0, 20);
        if (!amount) return std::nullopt;
        return Heal{proto::TargetType::Player, PLAYER_KEY, *amount, OWN_POS};
    }
    // A name that is not known ends in the same empty result as a bad word, so the caller can't
    // tell the two apart from the result.
    return std::nullopt;
}

}  // namespace

// Out-of-range indexes give "?" instead of reading past the table. That includes variant_npos, the
// index of a variant that holds no value.
std::string client_variant_name(std::size_t index) { return index < CLIENT_NAMES.size() ? CLIENT_NAMES[index] : "?"; }

std::string client_variant_name(const proto::ClientMessage& msg) { return client_variant_name(msg.index()); }

// Puts the payload's length in front as four bytes, highest first, not counting those four bytes.
// A payload of 300 bytes starts with 0, 0, 1, 44, since 300 is 1 * 256 + 44. The payload must be
// shorter than 4 GiB for its size to fit.
std::vector<std::uint8_t> framed(const std::vector<std::uint8_t>& payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::vector<std::uint8_t> frame = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                       static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// An empty name means the plain cast because world and player_data pass an empty string when the
// word is left out. An unknown name gives nothing rather than the plain cast, so a misspelt word
// fails the message.
std::optional<Cast> cast_by_name(std::string_view name) {
    if (name.empty() || name == "plain") return Cast::Plain;
    if (name == "gear") return Cast::Gear;
    if (name == "combat") return Cast::Combat;
    if (name == "staff") return Cast::Staff;
    if (name == "hud") return Cast::Hud;
    if (name == "items") return Cast::Items;
    return std::nullopt;
}

namespace {

// What the gear cast's own character wears, in the snapshot and its player data.
proto::EquipmentMap gear_equipment() {
    return {
        {"MainHand", "Sword_04"}, {"OffHand", "Shield_04"}, {"Chest", "Leather_Chest_04"}, {"Feet", "Plate_Feet_04"}};
}

// The gear cast: everyone stands a little apart, in view of the own character's camera.
void add_gear_cast(proto::WorldSnapshot& s) {
    // at() throws when the own character is missing, so this may only run after make_snapshot has
    // put it in.
    proto::CharacterSnapshot& me = s.characters.at(PLAYER_KEY);
    me.equipment = gear_equipment();
    // Hair, brows and beard of their own, a ruddy skin and auburn hair.
    me.look.hair = "hair_buzzed";
    me.look.brows = "brows_regular";
    me.look.beard = "beard";
    me.look.skin = {1.12f, 0.9f, 0.8f};
    me.look.hair_color = {0.8f, 0.32f, 0.18f};
    proto::CharacterSnapshot squire;
    // The key is account and name in lower case with a colon between them: "Ann" and "Squire" give
    // "ann:squire". The map entry below uses the same key as the snapshot's own field.
    squire.key = "ann:squire";
    squire.account = "Ann";
    squire.name = "Squire";
    squire.class_ = "Priest";
    squire.level = 2;
    squire.position = {158.5f, 501.5f};
    squire.health = squire.max_health = 80;
    squire.look = default_look();
    squire.equipment = {{"Chest", "Cloth_Chest_04"}, {"Hands", "Cloth_Hands_04"}};
    s.characters.emplace(squire.key, squire);
    proto::NpcSnapshot vendor;
    vendor.id = "vendor_chain";
    vendor.name = "Chain Vendor";
    vendor.level = 10;
    vendor.position = {162.5f, 502.0f};
    vendor.has_shop = true;
    s.npcs.emplace(vendor.id, vendor);
}

// The HUD cast: what a world click may open, all within reach of the spawn.
void add_hud_cast(proto::WorldSnapshot& s) {
    proto::NpcSnapshot vendor;
    // The vendor_stock message carries this same id; change both together, or the stock belongs to
    // a vendor that is not in the scene.
    vendor.id = "vendor_hud";
    vendor.name = "Mira";
    vendor.level = 5;
    vendor.position = {157.0f, 500.0f};
    vendor.has_shop = true;
    s.npcs.emplace(vendor.id, vendor);
    proto::CorpseSnapshot corpse;
    // The corpse_loot message answers for corpse 21 with the same two pieces of Bread, so id and
    // items must match there.
    corpse.id = 21;
    corpse.kind = proto::MobKind::Goblin;
    corpse.name = "Goblin";
    corpse.position = {160.0f, 503.0f};
    corpse.killer = PLAYER_KEY;
    corpse.items = {proto::ItemStack{"Bread", 2, 20, "Food"}};
    s.corpses.emplace(corpse.id, corpse);
    proto::ChestSnapshot chest;
    chest.position = {162.5f, 502.5f};  // the centre of the chest's tile
    chest.items.row_length = 8;
    // Sixteen slots in rows of eight make two rows. Only slots 0 and 3 are filled, which leaves a
    // gap between the stacks.
    chest.items.slots.resize(16);
    chest.items.slots[0] = proto::ItemStack{"Log_01", 7, 99, "Material"};
    chest.items.slots[3] = proto::ItemStack{"Bread", 1, 20, "Food"};
    chest.coins = 250;
    s.chest = chest;
}

// What the own character holds in the staff cast: the rig debug scene.
proto::EquipmentMap staff_equipment() { return {{"MainHand", "Staff_04"}}; }

}  // namespace

// Builds the whole scene anew on each call from its three arguments alone, so the same arguments
// give the same snapshot. Movement comes only from `seq`, which the caller has to raise from one
// snapshot to the next.
proto::WorldSnapshot make_snapshot(bool full, std::uint64_t seq, Cast cast) {
    proto::WorldSnapshot s;
    proto::CharacterSnapshot me;
    me.key = PLAYER_KEY;
    me.account = ACCOUNT;
    me.name = CHARACTER;
    me.class_ = "Warrior";
    me.level = 3;
    // Moves the own character 0.1 tiles per snapshot and starts over after sixteen: seq 15 puts it
    // at x 161.5, seq 16 back at 160.
    me.position = {OWN_POS.x + static_cast<float>(seq % 16) * 0.1f, OWN_POS.y};
    me.health = me.max_health = 120;
    me.mana = me.max_mana = 40;
    me.look = default_look();
    s.characters.emplace(me.key, me);
    proto::MobSnapshot mob;
    mob.id = MOB_ID;
    mob.name = "Skeleton";
    mob.position = MOB_POS;
    mob.health = mob.max_health = 30;
    mob.level = 2;
    s.mobs.emplace(mob.id, mob);
    // A second monster paces back and forth along x, so clients see one walk.
    proto::MobSnapshot goblin;
    goblin.id = 8;
    goblin.name = "Goblin";
    goblin.kind = proto::MobKind::Goblin;
    // One walk there and back takes 40 snapshots: `pace` climbs from 0 to 20 and falls back to 0.
    // At step 20 the goblin is at x 166, its farthest point, and turns; at step 39 `pace` is 1 and
    // x is 163.15.
    const std::uint64_t step = seq % 40;
    // Facing along its path, as a server would send it.
    goblin.facing = step < 20 ? 1.5707964f : -1.5707964f;
    const float pace = static_cast<float>(step < 20 ? step : 40 - step);
    goblin.position = {163.0f + pace * 0.15f, 497.0f};
    goblin.health = goblin.max_health = 40;
    goblin.level = 3;
    s.mobs.emplace(goblin.id, goblin);
    // Both apply calls replace the whole list, so a caller that keeps its own houses or nodes can
    // apply them to the finished snapshot without leaving these first ones in it.
    Depleted::initial().apply(s);
    Houses::initial().apply(s);
    s.full = full;
    s.chest_rev = 1;
    // Only a full snapshot carries the chat log; in a partial one it stays empty.
    if (full) s.chat_log.push_back({"Ann", "welcome", 1700000000});
    s.move_run_speed = 6.0f;
    s.move_walk_speed = 3.0f;
    // The casts come last because they change figures that the code above has already placed;
    // looking these up with at() would throw before that.
    if (cast == Cast::Gear) add_gear_cast(s);
    if (cast == Cast::Combat) s.mobs.at(MOB_ID).position = FIGHT_POS;
    if (cast == Cast::Staff) s.characters.at(PLAYER_KEY).equipment = staff_equipment();
    // The items cast is the HUD cast plus a second house, whose tile is the one the house_chest
    // message answers for.
    if (cast == Cast::Hud || cast == Cast::Items) add_hud_cast(s);
    if (cast == Cast::Items)
        s.houses.push_back(
            {OWN_HOUSE_TX, OWN_HOUSE_TY, proto::HouseKind::House, proto::HouseFacing::South, "tester", "tester"});
    return s;
}

// Unlike cast_by_name, this has no default: an empty name gives nothing, just as an unknown one
// does.
std::optional<proto::MapId> map_by_name(std::string_view name) {
    if (name == "main") return proto::MapId::Main;
    if (name == "remote_isle") return proto::MapId::RemoteIsle;
    return std::nullopt;
}

// Moves a finished snapshot to another map. For the main map it sets only the id; elsewhere it
// must run after everything else has been placed, because it removes what does not belong there.
void put_on_map(proto::WorldSnapshot& snapshot, proto::MapId map) {
    snapshot.map_id = map;
    if (map == proto::MapId::Main) return;
    // The own character keeps its small per-snapshot shift; the rest of the
    // cast, the houses and the main map's resource nodes stay behind.
    erase_if(snapshot.characters, [](const auto& entry) { return entry.first != PLAYER_KEY; });
    if (auto me = snapshot.characters.find(PLAYER_KEY); me != snapshot.characters.end()) {
        // Subtracting the starting x keeps only the shift that make_snapshot added: a character at
        // 160.3 lands 0.3 tiles to the right of ISLE_SPOT.
        me->second.position.x += ISLE_SPOT.x - 160.0f;
        me->second.position.y = ISLE_SPOT.y;
    }
    snapshot.mobs.clear();
    snapshot.npcs.clear();
    snapshot.corpses.clear();
    snapshot.houses.clear();
    snapshot.depleted_nodes.clear();
}

Houses Houses::initial() {
    Houses h;
    h.list.push_back({150, 490, proto::HouseKind::House, proto::HouseFacing::South, "tester", "tester"});
    return h;
}

// Sets owner and placer itself, whatever the caller filled in. Tiles are not compared with the
// houses already listed, so two can share one. The revision rises with the list, which lets a
// client tell that the houses changed.
void Houses::add(proto::HouseSnapshot house) {
    house.owner = house.placed_by = "tester";
    list.push_back(std::move(house));
    ++rev;
}

// Matches only the exact tile a house was listed with, and takes out each house listed there. The
// revision rises by one for the whole removal and stays as it is when nothing matched.
bool Houses::remove(std::int32_t tx, std::int32_t ty) {
    const auto n = std::erase_if(list, [&](const proto::HouseSnapshot& h) { return h.tx == tx && h.ty == ty; });
    if (n == 0) return false;
    ++rev;
    return true;
}

// List and revision are copied together, so a snapshot never pairs new houses with an old
// revision.
void Houses::apply(proto::WorldSnapshot& snapshot) const {
    snapshot.houses = list;
    snapshot.houses_rev = rev;
}

Depleted Depleted::initial() {
    Depleted n;
    n.list.push_back({12, 34, 5.0f});
    return n;
}

// A tile that is already listed keeps its entry and its remaining value, so depleting the same
// node twice neither adds a second entry nor starts it afresh.
void Depleted::deplete(std::int32_t tx, std::int32_t ty) {
    for (const proto::DepletedNode& n : list)
        if (n.tx == tx && n.ty == ty) return;
    list.push_back({tx, ty, 30.0f});
}

// Returns whether the node was listed, so a caller can tell a regrown node from one that was not
// depleted.
bool Depleted::regrow(std::int32_t tx, std::int32_t ty) {
    return std::erase_if(list, [&](const proto::DepletedNode& n) { return n.tx == tx && n.ty == ty; }) > 0;
}

void Depleted::apply(proto::WorldSnapshot& snapshot) const { snapshot.depleted_nodes = list; }

namespace {

using Args = std::vector<std::string>;
using proto::ServerMessage;
namespace sv = proto::server;

// The first word replaces the protocol version, so a scenario can play a server of a different
// version. The second closes account creation when it is exactly "0"; any other word leaves it
// open.
std::optional<ServerMessage> connect_ok(const Args& args) {
    sv::ConnectOk m;
    m.protocol_version = args.empty() ? std::string(proto::PROTOCOL_VERSION) : args[0];
    m.account_creation_open = args.size() < 2 || args[1] != "0";
    return m;
}

// login_ok [max] [roster] [admin]: "admin" lets the account manage others.
std::optional<ServerMessage> login_ok(const Args& args) {
    auto max = number_arg(args, 0, 4);
    // The words after the limit. The size test keeps the iterator from being moved past the end
    // when there are no words at all.
    Args rest(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
    // Looked for at the end, so both "4 admin" and "4 roster admin" work. The limit can't be left
    // out before it: "admin" alone is read as a number and fails.
    const bool admin = !rest.empty() && rest.back() == "admin";
    if (admin) rest.pop_back();
    auto list = characters_arg(rest, 0);
    // characters_arg looks at one word only, so anything beyond it has to be refused here, as in
    // "4 roster extra".
    if (!max || !list || rest.size() > 1) return std::nullopt;
    return sv::LoginOk{std::move(*list), admin, static_cast<std::uint32_t>(*max)};
}

// admin_accounts <name:admin:count>...: admin is 0 or 1; the name may hold
// colons of its own, the last two fields are cut from the right.
std::optional<ServerMessage> admin_accounts(const Args& args) {
    sv::AdminAccounts out;
    for (const std::string& word : args) {
        // For "a:b:1:3" the last colon is at 5 and the one before it at 3, which gives the name
        // "a:b", the flag "1" and the count 3.
        const auto second = word.rfind(':');
        // A colon at position 0 has nothing before it, and `second - 1` would wrap round to the
        // largest index and make rfind search the whole word again.
        const auto first = second == std::string::npos || second == 0 ? std::string::npos : word.rfind(':', second - 1);
        if (first == std::string::npos) return std::nullopt;
        const std::string flag = word.substr(first + 1, second - first - 1);
        if (flag != "0" && flag != "1") return std::nullopt;
        const auto count = number_arg({word.substr(second + 1)}, 0, 0);
        if (!count || second + 1 == word.size()) return std::nullopt;
        out.accounts.push_back({word.substr(0, first), flag == "1", *count});
    }
    return out;
}

// admin_status 0|1
std::optional<ServerMessage> admin_status(const Args& args) {
    if (args.size() != 1 || (args[0] != "0" && args[0] != "1")) return std::nullopt;
    return sv::AdminStatus{args[0] == "1"};
}

// Sends the one default character and never the admin right; the only word it reads is the
// character limit.
std::optional<ServerMessage> create_account_ok(const Args& args) {
    auto max = number_arg(args, 0, 4);
    if (!max) return std::nullopt;
    return sv::CreateAccountOk{characters(), false, static_cast<std::uint32_t>(*max)};
}

std::optional<ServerMessage> character_list(const Args& args) {
    auto max = number_arg(args, 0, 4);
    auto list = characters_arg(args, 1);
    if (!max || !list) return std::nullopt;
    // The roster's server has a Tavern: Rogues may be made there.
    std::vector<std::string> unlocked{"Warrior"};
    // A second word can only be "roster" here, because characters_arg has refused any other.
    if (args.size() > 1) unlocked.push_back("Rogue");
    return sv::CharacterList{std::move(*list), static_cast<std::uint32_t>(*max), std::move(unlocked)};
}

std::optional<ServerMessage> world(const Args& args) {
    // Only the exact word "partial" makes a partial snapshot; any other first word counts as full.
    // Words are read by position, so a scenario that sets the cast must also give the first two,
    // as in "partial 3 hud".
    const bool full = args.empty() || args[0] != "partial";
    auto seq = number_arg(args, 1, 0);
    const auto cast = cast_by_name(args.size() > 2 ? args[2] : std::string{});
    // Run and walk speeds of the snapshot, after the cast.
    const auto run = secs_arg(args, 3, 6.0f);
    const auto walk = secs_arg(args, 4, 3.0f);
    if (!seq || !cast || !run || !walk) return std::nullopt;
    proto::WorldSnapshot s = make_snapshot(full, *seq, *cast);
    // Replaces the speeds make_snapshot has set. The defaults above are the same 6 and 3, so
    // leaving the words out changes nothing.
    s.move_run_speed = *run;
    s.move_walk_speed = *walk;
    return sv::WorldState{std::move(s)};
}

std::optional<ServerMessage> player_data(const Args& args) {
    // Takes the same cast words as the world message. Gear and staff change the equipment and
    // items adds Bread; the other casts are accepted and give the plain data.
    const auto cast = cast_by_name(args.empty() ? std::string{} : args[0]);
    if (!cast) return std::nullopt;
    sv::PlayerData m;
    m.inventory.slots.resize(20);
    m.inventory.slots[0] = proto::ItemStack{"Log_01", 5, 99, "Material"};
    m.inventory.row_length = 5;
    if (*cast == Cast::Items) m.inventory.slots[1] = proto::ItemStack{"Bread", 3, 20, "Food"};
    m.equipment = *cast == Cast::Staff  ? staff_equipment()
                  : *cast == Cast::Gear ? gear_equipment()
                                        : proto::EquipmentMap{{"MainHand", "Sword_04"}};
    m.stats.strength = 12;
    // The same 120 that make_snapshot gives the own character as its maximum health.
    m.stats.max_health = 120;
    m.coins = 1234;
    return m;
}

std::optional<ServerMessage> vendor_stock(const Args&) {
    return sv::VendorStock{"vendor_hud", {{"Bread", 5, true, {}}, {"Sword_04", 400, true, {}}}, {{"Log_01", 2, 3}}};
}

std::optional<ServerMessage> corpse_loot(const Args&) {
    return sv::CorpseLoot{21, {proto::ItemStack{"Bread", 2, 20, "Food"}}, 105};
}

std::optional<ServerMessage> house_chest(const Args&) {
    proto::Inventory items;
    items.row_length = 5;
    items.slots.resize(10);
    items.slots[0] = proto::ItemStack{"Stone_01", 2, 99, "Material"};
    // The tile of the house that the items cast adds, so the chest opened belongs to a house in
    // view.
    return sv::HouseChest{OWN_HOUSE_TX, OWN_HOUSE_TY, std::move(items), 500};
}

std::optional<ServerMessage> chat(const Args& args) {
    // Needs a sender and at least one word of text. The rest of the line becomes the text, with
    // single spaces between the words.
    if (args.size() < 2) return std::nullopt;
    return sv::Chat{args[0], join(args, 1), 1700000001, false};
}

std::optional<ServerMessage> xp(const Args& args) {
    auto amount = number_arg(args, 0, 25);
    if (!amount) return std::nullopt;
    return sv::Xp{static_cast<std::int32_t>(*amount), {160.5f, 500.0f}};
}

// A skill word of a bar: "auto" the basic attack, 0-17 an ability, "-" none.
bool slot_arg(const std::string& word, std::optional<proto::SkillId>& out) {
    // Tested first because ability_arg knows only numbers and "-" and would refuse "auto".
    if (word == "auto") {
        out = proto::SkillId::AutoAttack;
        return true;
    }
    std::optional<proto::AbilityId> ability;
    if (!ability_arg({word}, 0, ability, true)) return false;
    // After a "-" the ability is empty and so is the slot; otherwise the number becomes a skill.
    out = ability ? std::optional{proto::SkillId::ability(*ability)} : std::nullopt;
    return true;
}

// actionbar [skill...]: the bar's entries in slot order, any number of them.
std::optional<ServerMessage> actionbar(const Args& args) {
    sv::Actionbar m;
    for (const std::string& word : args) {
        // The empty slot is added first and filled in place through the reference emplace_back
        // returns. No words at all give an empty bar, which is a valid message.
        if (!slot_arg(word, m.slots.emplace_back())) return std::nullopt;
    }
    return m;
}

// ability_cooldowns [ability seconds]...: each ability's seconds to wait.
std::optional<ServerMessage> ability_cooldowns(const Args& args) {
    // An ability without its seconds must be caught here, since secs_arg would quietly fill in 0
    // for the missing word.
    if (args.size() % 2 != 0) return std::nullopt;
    sv::AbilityCooldowns m;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        std::optional<proto::AbilityId> ability;
        const auto secs = secs_arg(args, i + 1, 0.0f);
        if (!ability_arg(args, i, ability, false) || !ability || !secs) return std::nullopt;
        m.cooldowns.emplace_back(*ability, *secs);
    }
    return m;
}

// gather_start [tx] [ty] [seconds]: default the tree at (164, 494), 3 s.
std::optional<ServerMessage> gather_start(const Args& args) {
    const auto tx = int_arg(args, 0, 164);
    const auto ty = int_arg(args, 1, 494);
    const auto secs = secs_arg(args, 2, 3.0f);
    if (!tx || !ty || !secs) return std::nullopt;
    return sv::GatherStart{*tx, *ty, *secs};
}

// gather_end [item] [amount]: default one "Log_01".
std::optional<ServerMessage> gather_end(const Args& args) {
    // The amount is the second word, so a scenario that sets it must name the item as well:
    // "Log_01 3".
    const auto amount = int_arg(args, 1, 1);
    if (!amount) return std::nullopt;
    return sv::GatherEnd{args.empty() ? "Log_01" : args[0], *amount};
}

// A message whose only field is the rest of the line.
template <class M>
std::optional<ServerMessage> reason(const Args& args) {
    // Fits messages that can be built from one string. It does not fail: without words the reason
    // is simply empty.
    return M{join(args, 0)};
}

// For messages without fields; words given in the scenario are ignored.
template <class M>
std::optional<ServerMessage> bare(const Args&) {
    return M{};
}

// A plain function pointer is enough because no builder keeps state, and it lets instances of the
// reason and bare templates stand in the table beside ordinary functions.
struct Builder {
    const char* name;
    std::optional<ServerMessage> (*build)(const Args&);
};

// Every message a scenario can send; a new one is a function and a row.
constexpr Builder BUILDERS[] = {
    {"connect_ok", connect_ok},
    {"connect_fail", reason<sv::ConnectFail>},
    {"login_ok", login_ok},
    {"login_fail", reason<sv::LoginFail>},
    {"create_account_ok", create_account_ok},
    {"create_account_fail", reason<sv::CreateAccountFail>},
    {"character_list", character_list},
    {"select_ok", bare<sv::SelectCharacterOk>},
    {"select_fail", reason<sv::SelectCharacterFail>},
    {"create_character_ok", bare<sv::CreateCharacterOk>},
    {"create_character_fail", reason<sv::CreateCharacterFail>},
    {"delete_ok", bare<sv::DeleteCharacterOk>},
    {"delete_fail", reason<sv::DeleteCharacterFail>},
    {"admin_accounts", admin_accounts},
    {"admin_status", admin_status},
    {"admin_action_fail", reason<sv::AdminActionFail>},
    {"world", world},
    {"player_data", player_data},
    {"vendor_stock", vendor_stock},
    {"corpse_loot", corpse_loot},
    {"house_chest", house_chest},
    {"chat", chat},
    {"xp", xp},
    {"actionbar", actionbar},
    {"ability_cooldowns", ability_cooldowns},
    {"gather_start", gather_start},
    {"gather_end", gather_end},
    {"password_change_ok", bare<sv::PasswordChangeOk>},
    {"password_change_fail", reason<sv::PasswordChangeFail>},
    {"demolish_house_fail", reason<sv::DemolishHouseFail>},
};

// Written once for each password, so the line keeps its number of words and still shows that a
// password was sent.
constexpr const char* WITHHELD = "<password withheld>";

// "name=value" per field of the item and coin requests, in wire order.
namespace cl = proto::client;
using Fields = std::vector<std::string>;
std::string field(const char* name, std::string_view value) { return std::string(name) + "=" + std::string(value); }
template <class T>
requires std::is_integral_v<T> std::string field(const char* name, T value) {
    // to_string widens small integer types to int, so an 8-bit index appears as a number and not
    // as a character.
    return field(name, std::to_string(value));
}
// One overload for each request with fields worth logging, chosen by client_log_line at compile
// time. The order of the fields is the order of the words in the log line, so anything that
// compares such lines depends on it.
Fields item_fields(const cl::InventoryMove& m) {
    return {field("from", m.from), field("to", m.to), field("amount", m.amount)};
}
Fields item_fields(const cl::UseItem& m) { return {field("index", m.index)}; }
Fields item_fields(const cl::EquipItem& m) { return {field("index", m.index), field("slot", m.equipment_slot)}; }
Fields item_fields(const cl::UnequipItem& m) { return {field("slot", m.equipment_slot)}; }
Fields item_fields(const cl::MoveEquipment& m) { return {field("from", m.from_slot), field("to", m.to_slot)}; }
Fields item_fields(const cl::BuyItem& m) {
    return {field("vendor", m.vendor_id), field("item", m.item_name), field("amount", m.amount)};
}
Fields item_fields(const cl::SellItem& m) { return {field("vendor", m.vendor_id), field("index", m.index)}; }
Fields item_fields(const cl::VendorBuyback& m) { return {field("vendor", m.vendor_id), field("index", m.index)}; }
Fields item_fields(const cl::LootCorpseItem& m) { return {field("corpse", m.corpse_id), field("index", m.index)}; }
Fields item_fields(const cl::ChestDeposit& m) { return {field("index", m.index), field("amount", m.amount)}; }
Fields item_fields(const cl::ChestWithdraw& m) { return {field("index", m.index), field("amount", m.amount)}; }
Fields item_fields(const cl::ChestDepositCoins& m) { return {field("amount", m.amount)}; }
Fields item_fields(const cl::ChestWithdrawCoins& m) { return {field("amount", m.amount)}; }
template <class M>
requires requires(const M& m) { m.tx, m.ty, m.index, m.amount; }
// Serves the requests that name both a house's tile and an item slot. Its constraint makes it a
// better match than the unconstrained version below.
Fields item_fields(const M& m) {
    return {field("tx", m.tx), field("ty", m.ty), field("index", m.index), field("amount", m.amount)};
}
Fields item_fields(const cl::HouseChestDepositCoins& m) {
    return {field("tx", m.tx), field("ty", m.ty), field("amount", m.amount)};
}
// Takes any message without an overload of its own, so such a message is logged by its name alone.
// The ordinary functions win over it whether they stand above or below.
Fields item_fields(const auto&) { return {}; }
Fields item_fields(const cl::HouseChestWithdrawCoins& m) {
    return {field("tx", m.tx), field("ty", m.ty), field("amount", m.amount)};
}

}  // namespace

std::optional<proto::ServerMessage> build_message(const std::string& name, const std::vector<std::string>& args) {
    // The first row with the name decides, even when its builder then fails on a bad word, so a
    // name must appear once in the table and must not be one that combat_message handles.
    for (const Builder& b : BUILDERS)
        if (name == b.name) return b.build(args);
    // The fight's messages share their fixed cast and places.
    return combat_message(name, args);
}

namespace {

// The shortest text that reads back as the same float ("4.82", "-0.5", "2").
std::string shortest(float v) {
    std::array<char, 32> buf{};
    // Without a precision, to_chars picks the shortest form that reads back the same and ignores
    // the locale, where %g would cut at six digits. It writes no terminating zero, so `end` has to
    // bound the text.
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    return ec == std::errc{} ? std::string(buf.data(), end) : std::string("?");
}

}  // namespace

// Answers a chat message with the same text spoken by the own character; other messages have no
// echo. The time is a fixed number, so repeated runs give equal messages.
std::optional<ServerMessage> echo_of(const proto::ClientMessage& msg) {
    const auto* chat = std::get_if<proto::client::Chat>(&msg);
    if (chat == nullptr) return std::nullopt;
    return sv::Chat{CHARACTER, chat->text, 1700000001, false};
}

// The line is the variant's name followed by its fields, each after a space. Texts go in unquoted,
// so a chat of three words takes three words of the line.
std::string client_log_line(const proto::ClientMessage& msg) {
    std::string line = client_variant_name(msg);
    auto add = [&](std::string_view field) {
        line += ' ';
        line += field;
    };
    namespace cl = proto::client;
    std::visit(Overloaded{
                   [&](const cl::Login& m) {
                       add(m.account_name);
                       add(WITHHELD);
                   },
                   [&](const cl::CreateAccount& m) {
                       add(m.account_name);
                       add(WITHHELD);
                   },
                   [&](const cl::AdminCreateAccount& m) {
                       add(m.account_name);
                       add(WITHHELD);
                   },
                   [&](const cl::ChangePassword&) {
                       // Both password fields are withheld, which is why the same word appears
                       // twice.
                       add(WITHHELD);
                       add(WITHHELD);
                   },
                   [&](const cl::AdminSetAdmin& m) {
                       add(m.account_name);
                       add(m.is_admin ? "1" : "0");
                   },
                   [&](const cl::CreateCharacter& m) {
                       add(m.character_name);
                       add(m.class_);
                       // The look, "-" for a piece left out, then skin and hair colour.
                       for (const proto::ShortText* piece : {&m.look.body, &m.look.hair, &m.look.brows, &m.look.beard})
                           add(piece->empty() ? std::string_view("-") : std::string_view(*piece));
                       for (const auto* rgb : {&m.look.skin, &m.look.hair_color}) {
                           // Three numbers in %g form take at most 12 or 13 characters each, so
                           // with two commas and the final zero they fit well within 64.
                           char text[64];
                           std::snprintf(text, sizeof text, "%g,%g,%g", (*rgb)[0], (*rgb)[1], (*rgb)[2]);
                           add(text);
                       }
                   },
                   [&](const cl::SelectCharacter& m) { add(m.character_name); },
                   [&](const cl::DeleteCharacter& m) { add(m.character_name); },
                   [&](const cl::CheatAddCoins& m) { add(std::to_string(m.amount)); },
                   [&](const cl::CheatSetMoveSpeed& m) {
                       add(shortest(m.run));
                       add(shortest(m.walk));
                   },
                   [&](const cl::UseAbility& m) { add(std::to_string(static_cast<int>(m.ability))); },
                   [&](const cl::SetActionbar& m) {
                       // Writes "-" for an empty slot and "auto" for the basic attack, the same
                       // words the actionbar message reads.
                       for (const auto& s : m.slots)
                           add(!s ? "-" : s->is_auto_attack() ? "auto" : std::to_string(int{s->value}));
                   },
                   [&](const cl::Chat& m) { add(m.text); },
                   [&](const cl::DemolishHouse& m) {
                       add(std::to_string(m.tx));
                       add(std::to_string(m.ty));
                   },
                   [&](const auto& m) {
                       // Reached only by types without a case above. A new message that carries a
                       // password still logs just its name here, unless someone gives it an
                       // item_fields overload.
                       for (const std::string& f : item_fields(m)) add(f);
                   },
               },
               msg);
    return line;
}

}  // namespace testserver
