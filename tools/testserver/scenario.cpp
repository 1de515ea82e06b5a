/*
 * Turns a scenario script into a Scenario, one line at a time, without running any of it. Each
 * line is stripped of its comment and split into words, and the first word picks a branch that
 * checks the rest through the small parse helpers. Step commands fill a Step that joins the list
 * in script order, while the commands that set up the whole run write to the Scenario directly and
 * add no step. The first bad line ends the parse with its number and a usage text, so a caller
 * gets a complete scenario or none.
 */
#include "scenario.hpp"

#include <charconv>
#include <fstream>
#include <sstream>

#include "messages.hpp"

namespace testserver {

namespace {

// Takes unsigned decimal digits only: from_chars accepts no sign or leading space, an overflow
// sets ec, and the p == end test refuses leftovers such as "10ms".
bool parse_u64(const std::string& s, std::uint64_t& out) {
    if (s.empty()) return false;
    const auto* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, out);
    return ec == std::errc{} && p == end;
}

// Joins the words from index `from` before pairing digits, so spacing is free: "0 1ff" becomes the
// bytes 01 and ff. An odd digit count fails; no words at all succeed with no bytes.
bool parse_hex(const std::vector<std::string>& words, std::size_t from, std::vector<std::uint8_t>& out) {
    std::string digits;
    for (std::size_t i = from; i < words.size(); ++i) digits += words[i];
    if (digits.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        unsigned v = 0;
        auto [p, ec] = std::from_chars(digits.data() + i, digits.data() + i + 2, v, 16);
        // from_chars reports success for "1g" after reading just the 1, so the end pointer must be
        // compared too; this also refuses a "0x" prefix.
        if (ec != std::errc{} || p != digits.data() + i + 2) return false;
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return true;
}

bool parse_i32(const std::string& s, std::int32_t& out) {
    if (s.empty()) return false;
    const auto* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, out);
    return ec == std::errc{} && p == end;
}

// "add <tx> <ty> <south|east> [house|chapel|tavern]" or "remove <tx> <ty>".
bool parse_house(const std::vector<std::string>& w, Step& st) {
    // The word count is tested first, which keeps w[2] and w[3] in range. Both forms share the
    // tile, and four words are enough only for "remove".
    if (w.size() < 4 || !parse_i32(w[2], st.house.tx) || !parse_i32(w[3], st.house.ty)) return false;
    st.name = w[1];
    if (st.name == "remove") return w.size() == 4;
    if (st.name != "add" || w.size() < 5 || w.size() > 6) return false;
    if (w[4] == "south")
        st.house.facing = proto::HouseFacing::South;
    else if (w[4] == "east")
        st.house.facing = proto::HouseFacing::East;
    else
        return false;
    const std::string kind = w.size() == 6 ? w[5] : "house";
    if (kind == "house")
        st.house.kind = proto::HouseKind::House;
    else if (kind == "chapel")
        st.house.kind = proto::HouseKind::Chapel;
    else if (kind == "tavern")
        st.house.kind = proto::HouseKind::Tavern;
    else
        return false;
    return true;
}

// "deplete <tx> <ty>" or "regrow <tx> <ty>".
bool parse_node(const std::vector<std::string>& w, Step& st) {
    if (w.size() != 4 || (w[1] != "deplete" && w[1] != "regrow")) return false;
    st.name = w[1];
    return parse_i32(w[2], st.node.tx) && parse_i32(w[3], st.node.ty);
}

}  // namespace

std::optional<Scenario> parse_scenario(const std::string& text, ParseError* error) {
    Scenario sc;
    std::istringstream in(text);
    std::string line;
    int no = 0;
    int demo_line = 0;
    // Reads `no` by reference, so the error carries the line reached when it is called.
    auto fail = [&](const std::string& why) -> std::optional<Scenario> {
        if (error) *error = ParseError{no, why};
        return std::nullopt;
    };
    while (std::getline(in, line)) {
        ++no;
        // Cuts before the words are split, so a "#" inside a word also starts a comment: "send
        // chat a#b" keeps only "a" as text. Lines left blank still count in `no`.
        if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream ws(line);
        std::vector<std::string> w;
        for (std::string t; ws >> t;) w.push_back(t);
        if (w.empty()) continue;
        Step st;
        st.line = no;
        const std::string& cmd = w[0];
        if (cmd == "send") {
            if (w.size() < 2) return fail("send needs a message name");
            st.op = Op::Send;
            st.name = w[1];
            // Message name and arguments are stored as plain words; an unknown message is not
            // noticed here.
            st.args.assign(w.begin() + 2, w.end());
        } else if (cmd == "every") {
            if (w.size() < 4 || !parse_u64(w[1], st.gap_ms) || !parse_u64(w[2], st.number))
                return fail("every <ms> <count> <message> [args...]");
            st.op = Op::Every;
            st.name = w[3];
            st.args.assign(w.begin() + 4, w.end());
        } else if (cmd == "expect") {
            if (w.size() < 2 || w.size() > 3) return fail("expect <ClientVariant> [ms]");
            st.op = Op::Expect;
            st.name = w[1];
            // The default timeout in milliseconds, replaced when a third word is given.
            st.number = 10000;
            if (w.size() == 3 && !parse_u64(w[2], st.number)) return fail("bad timeout");
        } else if (cmd == "wait") {
            if (w.size() != 2 || !parse_u64(w[1], st.number)) return fail("wait <ms>");
            st.op = Op::Wait;
        } else if (cmd == "snapshots") {
            // A count of 0 passes but a rate of 0 does not, and a cast name must be known already
            // at parse time.
            if (w.size() < 3 || w.size() > 4 || !parse_u64(w[1], st.number) || !parse_u64(w[2], st.rate) ||
                st.rate == 0 || (w.size() == 4 && !cast_by_name(w[3])))
                return fail("snapshots <count> <per_second> [cast]");
            st.op = Op::Snapshots;
            if (w.size() == 4) st.name = w[3];
        } else if (cmd == "frame" || cmd == "raw") {
            st.op = cmd == "frame" ? Op::Frame : Op::Raw;
            if (!parse_hex(w, 1, st.bytes)) return fail("bad hex bytes");
        } else if (cmd == "oversize") {
            // The limit is the largest length a four-byte frame header can announce.
            if (w.size() != 2 || !parse_u64(w[1], st.number) || st.number > 0xFFFFFFFFu)
                return fail("oversize <length>");
            st.op = Op::Oversize;
        } else if (cmd == "drip") {
            if (w.size() < 3 || !parse_u64(w[1], st.number) || !parse_hex(w, 2, st.bytes))
                return fail("drip <ms> <hex...>");
            st.op = Op::Drip;
        } else if (cmd == "house") {
            st.op = Op::House;
            if (!parse_house(w, st)) return fail("house add <tx> <ty> <south|east> [kind] | house remove <tx> <ty>");
        } else if (cmd == "node") {
            st.op = Op::Node;
            if (!parse_node(w, st)) return fail("node deplete <tx> <ty> | node regrow <tx> <ty>");
        } else if (cmd == "map") {
            st.op = Op::Map;
            // A wrong word count becomes an empty optional, so it shares the failure of an unknown
            // map and w[1] is read only when present.
            const auto map = w.size() == 2 ? map_by_name(w[1]) : std::nullopt;
            if (!map) return fail("map <main|remote_isle>");
            st.map = *map;
        } else if (cmd == "close") {
            if (w.size() != 1) return fail("close takes nothing");
            st.op = Op::Close;
        } else if (cmd == "on") {
            // Must come before the general form, whose minimum of four words would refuse this
            // three-word line. The empty message name marks the reply as an echo.
            if (w.size() == 3 && w[1] == "Chat" && w[2] == "echo") {
                sc.replies.push_back(Reply{w[1], "", {}, no});
                continue;
            }
            if (w.size() < 4 || w[2] != "send")
                return fail("on <ClientVariant> send <message> [args...] | on Chat echo");
            sc.replies.push_back(Reply{w[1], w[3], {w.begin() + 4, w.end()}, no});
            // Skips the push_back at the loop's end: a reply holds for the whole connection, so
            // its place among the steps does not matter.
            continue;
        } else if (cmd == "connections") {
            std::uint64_t n = 0;
            // The upper bound also keeps the narrowing to 32 bits lossless. A repeated line
            // overwrites the earlier count.
            if (w.size() != 2 || !parse_u64(w[1], n) || n == 0 || n > 1000) return fail("connections <1..1000>");
            sc.connections = static_cast<std::uint32_t>(n);
            continue;
        } else if (cmd == "demo") {
            if (w.size() != 1) return fail("demo takes nothing");
            sc.demo = true;
            demo_line = no;
            continue;
        } else if (cmd == "leave") {
            if (w.size() != 2 || (w[1] != "fail" && w[1] != "next")) return fail("leave <fail|next>");
            sc.leave_serves_next = w[1] == "next";
            continue;
        } else {
            return fail("unknown command " + cmd);
        }
        sc.steps.push_back(std::move(st));
    }
    // Checked after the loop because a conflicting line may stand before or after "demo". An
    // explicit "connections 1" equals the default and passes.
    if (sc.demo && (!sc.steps.empty() || !sc.replies.empty() || sc.connections != 1)) {
        no = demo_line;
        return fail("demo stands alone: no steps, replies or connections beside it");
    }
    return sc;
}

std::optional<Scenario> load_scenario(const std::string& path, ParseError* error) {
    // Carriage returns kept by binary mode do no harm, since word splitting treats them as white
    // space.
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        if (error) *error = ParseError{0, "cannot open " + path};
        return std::nullopt;
    }
    std::ostringstream ss;
    ss << f.rdbuf();
    return parse_scenario(ss.str(), error);
}

}  // namespace testserver
