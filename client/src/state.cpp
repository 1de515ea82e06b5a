#include "state.hpp"

#include <array>
#include <fstream>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <unicode/locid.h>
#include <unicode/unistr.h>

// --- AppState, Session -----------------------------------------------------

std::string_view app_state_name(AppState s) {
    switch (s) {
        case AppState::Intro:
            return "Intro";
        case AppState::JoinServer:
            return "JoinServer";
        case AppState::Login:
            return "Login";
        case AppState::Characters:
            return "Characters";
        case AppState::CreateCharacter:
            return "CreateCharacter";
        case AppState::Settings:
            return "Settings";
        case AppState::Info:
            return "Info";
        case AppState::Accounts:
            return "Accounts";
        case AppState::Game:
            return "Game";
    }
    return "Intro";
}

std::string unicode_lower(std::string_view text) {
    // The root locale gives the default mapping (no Turkish or Lithuanian
    // special cases); ICU applies the final-sigma context rule itself.
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string Session::char_key() const { return fmt::format("{}:{}", unicode_lower(account), unicode_lower(character)); }

// --- Options ---------------------------------------------------------------

namespace {

namespace fs = std::filesystem;

// Reads the settings record from the parser's events. Any fault stops the
// parse, and the caller then takes the defaults.
class OptionsReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    enum Field : int { FULLSCREEN, VSYNC, FRAME_LIMIT, REMEMBER_NAME, SAVED_NAME, FIELD_COUNT, UNKNOWN = -1 };

    // Whether the whole document was read and the required fields are there.
    bool complete() const {
        if (top_ == Top::Object) return seen_[FULLSCREEN] && seen_[VSYNC] && seen_[FRAME_LIMIT];
        if (top_ == Top::Array) return elements_ >= 3;
        return false;
    }
    const Options& result() const { return out_; }

    bool null() override { return scalar(Value{}); }
    bool boolean(bool v) override { return scalar(Value{Kind::Bool, v}); }
    // The parser reports only numbers written with a minus sign here; none of
    // them, "-0" included, is an unsigned count.
    bool number_integer(number_integer_t) override { return scalar(Value{Kind::Other}); }
    bool number_unsigned(number_unsigned_t v) override {
        if (v > std::numeric_limits<std::uint32_t>::max()) return scalar(Value{Kind::Other});
        return scalar(Value{Kind::U32, false, static_cast<std::uint32_t>(v)});
    }
    bool number_float(number_float_t, const string_t&) override { return scalar(Value{Kind::Other}); }
    bool string(string_t& v) override { return scalar(Value{Kind::String, false, 0, &v}); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(Top::Object); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Top::Array); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        if (depth_ != 1) return true;  // inside a skipped value
        static constexpr std::array<std::string_view, FIELD_COUNT> KEYS = {"fullscreen", "vsync", "frame_limit",
                                                                           "remember_name", "saved_name"};
        pending_ = UNKNOWN;
        for (int i = 0; i < FIELD_COUNT; ++i) {
            if (k == KEYS[static_cast<std::size_t>(i)]) {
                if (seen_[static_cast<std::size_t>(i)]) return false;  // a repeated key
                seen_[static_cast<std::size_t>(i)] = true;
                pending_ = i;
            }
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Top { None, Object, Array };
    enum class Kind { Null, Bool, U32, String, Other };
    struct Value {
        Kind kind = Kind::Null;
        bool b = false;
        std::uint32_t n = 0;
        string_t* s = nullptr;
    };

    // The field that the value now arriving at depth 1 belongs to.
    int target() {
        if (top_ == Top::Object) return pending_;
        std::size_t index = elements_++;
        return index < FIELD_COUNT ? static_cast<int>(index) : FIELD_COUNT;  // FIELD_COUNT: one too many
    }

    bool scalar(const Value& v) {
        if (depth_ == 0) return false;  // the document must be an object or array
        if (depth_ > 1) return true;    // inside a skipped value
        int field = target();
        switch (field) {
            case UNKNOWN:
                return true;
            case FULLSCREEN:
                return v.kind == Kind::Bool && (out_.fullscreen = v.b, true);
            case VSYNC:
                return v.kind == Kind::Bool && (out_.vsync = v.b, true);
            case REMEMBER_NAME:
                return v.kind == Kind::Bool && (out_.remember_name = v.b, true);
            case FRAME_LIMIT:
                return v.kind == Kind::U32 && (out_.frame_limit = v.n, true);
            case SAVED_NAME:
                return v.kind == Kind::String && (out_.saved_name = std::move(*v.s), true);
            default:
                return false;
        }
    }

    bool open(Top kind) {
        if (depth_ == 0) {
            top_ = kind;
        } else if (depth_ == 1 && target() != UNKNOWN) {
            return false;  // no field holds a container
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        return true;
    }

    Top top_ = Top::None;
    int depth_ = 0;
    int pending_ = UNKNOWN;
    std::size_t elements_ = 0;
    std::array<bool, FIELD_COUNT> seen_{};
    Options out_;
};

// A JSON string: quotation mark, backslash and control characters escaped,
// everything else as UTF-8 (a broken sequence becomes U+FFFD so the file
// always reads back).
std::string json_string(const std::string& s) {
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Options Options::parse(std::string_view text) {
    // A byte-order mark is not JSON white space.
    if (text.starts_with("\xEF\xBB\xBF")) return Options{};
    OptionsReader reader;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true);
    } catch (...) {
        ok = false;
    }
    if (!ok || !reader.complete()) return Options{};
    return reader.result();
}

namespace {

std::string_view file_kind(fs::file_type type) {
    switch (type) {
        case fs::file_type::directory:
            return "a directory";
        case fs::file_type::fifo:
            return "a named pipe";
        case fs::file_type::socket:
            return "a socket";
        case fs::file_type::block:
        case fs::file_type::character:
            return "a device";
        default:
            return "not a regular file";
    }
}

std::string path_text(const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

}  // namespace

OptionsRead Options::read(const fs::path& path) {
    // Only a regular file is opened: a pipe would block the start until some
    // writer appeared, and a directory cannot be read at all.
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st)) return {};
    const auto passed_over = [&](std::string why) {
        return OptionsRead{Options{}, fmt::format("settings file {} is {}; using the defaults", path_text(path), why)};
    };
    if (!fs::is_regular_file(st)) return passed_over(std::string(file_kind(st.type())));
    const std::uintmax_t size = fs::file_size(path, ec);
    if (!ec && size > MAX_FILE_BYTES) return passed_over(fmt::format("{} bytes, more than settings take", size));

    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    // Bounded even if the file grows meanwhile; read() reports a failed read
    // as a state, never as an exception.
    std::string text(MAX_FILE_BYTES + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return {};
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > MAX_FILE_BYTES) return passed_over(fmt::format("more than {} bytes", MAX_FILE_BYTES));
    return {parse(text), std::nullopt};
}

Options Options::load_from(const fs::path& path) {
    OptionsRead r = read(path);
    if (r.warning) spdlog::warn("{}", *r.warning);
    return std::move(r.options);
}

Options Options::load() { return load_from(OPTIONS_FILE); }

std::string Options::to_json() const {
    return fmt::format(
        "{{\n"
        "  \"fullscreen\": {},\n"
        "  \"vsync\": {},\n"
        "  \"frame_limit\": {},\n"
        "  \"remember_name\": {},\n"
        "  \"saved_name\": {}\n"
        "}}",
        fullscreen, vsync, frame_limit, remember_name, json_string(saved_name));
}

bool Options::save_to(const fs::path& path) const {
    std::error_code ec;
    // A file the player made read-only keeps its contents, as it would if it
    // were written in place; a directory of that name is never replaced.
    auto st = fs::status(path, ec);
    if (!ec && fs::exists(st) &&
        (fs::is_directory(st) || (st.permissions() & fs::perms::owner_write) == fs::perms::none)) {
        return false;
    }
    // Written beside the file and renamed over it, so that a failed or cut-off
    // write never leaves a damaged settings file. A leftover of that name goes
    // first: opening a pipe for writing would wait for a reader.
    fs::path temp = path;
    temp += ".tmp";
    fs::remove(temp, ec);
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        std::string text = to_json();
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            fs::remove(temp, ec);
            return false;
        }
    }
    fs::rename(temp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return false;
    }
    return true;
}

void Options::save() const {
    if (!save_to(OPTIONS_FILE)) spdlog::warn("could not save the settings to {}", OPTIONS_FILE);
}
