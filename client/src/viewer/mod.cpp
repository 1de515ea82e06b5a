/*
 * Turns the command line into a ViewerCfg and runs the engine app that shows the models it names.
 * Parser walks the arguments once and yields a CommandLine whose action tells the caller whether
 * to run, print something or report an error. run then finds the assets, adds the engine plugins
 * and hands the configuration to build_viewer_app, which stores it in resources and registers the
 * systems that read them. The name helpers accept the same model spellings on the command line as
 * list_models prints.
 */
#include "viewer/mod.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "asset_walk.hpp"
#include "crashlog.hpp"
#include "dev.hpp"
#include "engine/anim/player.hpp"
#include "engine/app/app.hpp"
#include "engine/asset/scene.hpp"
#include "engine/platform/env.hpp"
#include "engine/platform/parse.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "equipment.hpp"
#include "items.hpp"
#include "startup.hpp"
#include "state.hpp"
#include "viewer/ball.hpp"
#include "viewer/orbit.hpp"
#include "viewer/strip.hpp"
#include "viewer/studio.hpp"
#include "viewer/wiring.hpp"
#include "world/input.hpp"
#include "world/mod.hpp"
#include "world/rig_debug.hpp"
#include "world/toon.hpp"
#include "world/weapon.hpp"

namespace viewer {

namespace {

// Radians per degree: 90 * DEG is about 1.5708.
constexpr float DEG = 0.017453292f;

// Only asks for the state through NextState, which must exist by then; init_state in
// build_viewer_app comes before this system is registered.
void request_game(engine::World& world) { world.resource_mut<engine::NextState<AppState>>().set(AppState::Game); }

}  // namespace

Orbit orbit_from(const ViewerCfg& cfg) {
    Orbit o;
    // Options that were not given leave Orbit's own defaults in place.
    if (cfg.target) o.target = *cfg.target;
    if (cfg.yaw) o.yaw = *cfg.yaw * DEG;
    if (cfg.pitch) o.pitch = *cfg.pitch * DEG;
    if (cfg.distance) o.distance = *cfg.distance;
    // A given distance or target marks the view as manual; yaw or pitch alone does not.
    o.manual = cfg.distance.has_value() || cfg.target.has_value();
    return o;
}

// ---------------------------------------------------------------- helpers ---

std::filesystem::path asset_dir() {
    const client::AssetRoot root =
        client::choose_asset_root(engine::executable_dir().value_or(std::filesystem::path{}));
    // A missing asset folder is only logged. The path is returned all the same, so callers carry
    // on with it.
    if (!root.found) spdlog::error("{}", client::missing_assets_text(root));
    return root.path;
}

std::string model_path(std::string_view name) {
    // Prefix and ending are stripped if present and then put back, so "body_warrior",
    // "body_warrior.glb" and "models/body_warrior.glb" all give "models/body_warrior.glb".
    if (name.starts_with("models/")) name.remove_prefix(7);
    if (name.ends_with(".glb")) name.remove_suffix(4);
    return fmt::format("models/{}.glb", name);
}

std::vector<std::string> list_models(const std::filesystem::path& base, const std::optional<std::string>& filter) {
    // Filter and names are both lowered, so case does not matter in the match.
    const std::optional<std::string> needle = filter ? std::optional(unicode_lower(*filter)) : std::nullopt;
    std::vector<std::string> out;
    const auto is_glb = [](const std::filesystem::path& p) { return p.extension() == ".glb"; };
    for (const std::filesystem::path& file : asset_walk::find_files(base / "models", is_glb)) {
        // Names are relative to `base`, not to its models folder, so they keep the "models/"
        // prefix. The filter sees that prefix and the ending too: "models" matches every file.
        std::string name = client::path_text_lossy(file.lexically_relative(base));
        // Done before matching and sorting, so a filter such as "items/staff" also works where
        // paths use backslashes.
        std::replace(name.begin(), name.end(), '\\', '/');
        if (needle && unicode_lower(name).find(*needle) == std::string::npos) continue;
        out.push_back(std::move(name));
    }
    std::stable_sort(out.begin(), out.end());
    return out;
}

std::map<std::string, std::string> parse_equip(const std::vector<std::string>& entries, std::ostream& err) {
    std::map<std::string, std::string> out;
    for (const std::string& entry : entries) {
        std::string slot;
        std::string item;
        // Only the first '=' separates: "MainHand=a=b" gives the item "a=b".
        if (const std::size_t eq = entry.find('='); eq != std::string::npos) {
            const std::string_view raw_key = std::string_view(entry).substr(0, eq);
            if (equipment::slot_from_key(engine::trim_whitespace(raw_key))) {
                slot = std::string(engine::trim_whitespace(raw_key));
            } else {
                // An unknown slot is a warning, not an error: "Foo=Staff_04" ends up as Staff_04
                // in MainHand.
                err << fmt::format("[viewer] unknown slot '{}' — using MainHand\n", raw_key);
                slot = "MainHand";
            }
            item = std::string(engine::trim_whitespace(std::string_view(entry).substr(eq + 1)));
        } else {
            item = std::string(engine::trim_whitespace(entry));
            // Without a slot, the item's definition decides. An unknown item, or one whose
            // definition names no slot, goes to MainHand; the name itself is kept unchecked.
            const items::ItemDef* def = items::item_by_name(item);
            slot = def != nullptr && def->slot ? *def->slot : "MainHand";
        }
        // The map holds one item per slot, so a later entry for the same slot replaces the earlier
        // one.
        out.insert_or_assign(std::move(slot), std::move(item));
    }
    return out;
}

std::map<std::string, std::string> parse_equip(const std::vector<std::string>& entries) {
    return parse_equip(entries, std::cerr);
}

// ----------------------------------------------------------- command line ---

std::string default_title() { return fmt::format("PelmoraGame Viewer ({})", client::build_tag()); }

std::string usage() {
    // This text is written by hand beside Parser::step, so an option added there must be added
    // here as well. The row distance is likewise plain text and does not follow ROW_SPACING.
    return "usage: pelmoraviewer [OPTIONS] [MODEL [SUBJECT OPTIONS]]...\n"
           "\n"
           "MODEL is a name below models/ (\"body_warrior\", \"items/Staff_04\"); \".glb\" may be left off.\n"
           "\n"
           "Subject options (for the MODEL before them):\n"
           "  --equip ENTRY     equip an item: SLOT=ITEM or ITEM (repeatable)\n"
           "  --wear STEM       wear an outfit piece, e.g. armor/plate_chest_m (repeatable)\n"
           "  --label TEXT      label shown with --labels\n"
           "  --at X,Y,Z        where it stands (default: in a row along x, 1.5 apart)\n"
           "  --scale S         uniform scale, above 0 (default 1)\n"
           "\n"
           "Options:\n"
           "  --title TEXT      window title\n"
           "  --clip CLIP       clip to play: part of its name, or #N for the Nth (from 0)\n"
           "  --clip-source M   a second model whose clips every subject gets\n"
           "  --yaw DEG --pitch DEG --distance D --target X,Y,Z   start of the orbit camera\n"
           "  --quit-after SECS quit after this much time\n"
           "  --paused          hold every clip on its first frame\n"
           "  --list-clips      print every subject's clips and quit\n"
           "  --labels          show the subjects' labels\n"
           "  --ball-tune       show the attach-point tuning ball\n"
           "  --strip DIR       shoot a film strip into DIR, with\n"
           "    --yaws A,B,...  yaws in degrees (default: the start yaw)\n"
           "    --time T        one frame at clip time T seconds, or\n"
           "    --frames N      N frames spread over the clip (default 1)\n"
           "  --models [FILTER] print the models there are and quit\n"
           "  --help            this text\n";
}

namespace {

std::optional<float> finite_f32(std::string_view text) {
    const std::optional<float> v = engine::parse_f32(text);
    // Infinity and NaN are refused here, so no number option can carry them into positions, angles
    // or times.
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

// Comma-separated numbers, every one of them valid.
std::optional<std::vector<float>> f32_list(std::string_view text) {
    std::vector<float> out;
    while (true) {
        const std::size_t comma = text.find(',');
        // Without a further comma, substr runs to the end of the text, so the last number needs no
        // case of its own. One bad entry rejects the whole list.
        const std::optional<float> v = finite_f32(engine::trim_whitespace(text.substr(0, comma)));
        if (!v) return std::nullopt;
        out.push_back(*v);
        // A number is stored before this return, so a successful list is never empty; parse relies
        // on that to tell whether --yaws was given.
        if (comma == std::string_view::npos) return out;
        text.remove_prefix(comma + 1);
    }
}

std::optional<glm::vec3> vec3_of(std::string_view text) {
    const std::optional<std::vector<float>> v = f32_list(text);
    // Exactly three numbers are required: "1,2" and "1,2,3,4" are both refused.
    if (!v || v->size() != 3) return std::nullopt;
    return glm::vec3((*v)[0], (*v)[1], (*v)[2]);
}

// A single pass over the arguments, with i_ at the next unread one. Options that belong to a
// subject act on the last one in the list. An error is recorded in out_ by fail, and the changed
// action ends the loop in parse.
class Parser {
public:
    Parser(const std::vector<std::string>& args, std::ostream& err) : args_(args), err_(err) {}

    CommandLine parse() {
        // Set before the loop so that --title can replace it.
        out_.cfg.title = default_title();
        while (i_ < args_.size() && out_.action == CommandLine::Action::Run) step();
        // Help, a model listing or an error ends parsing at once: in "--help --bogus" the second
        // argument is never looked at.
        if (out_.action != CommandLine::Action::Run) return out_;
        // The last subject has no MODEL after it to complete it, so its equipment is parsed here.
        finish_subject();
        // Strip options are judged after the loop, so they may stand before or after --strip.
        const bool strip_options = !strip_.yaws.empty() || strip_.time || frames_given_;
        if (strip_dir_) {
            strip_.dir = *strip_dir_;
            out_.cfg.strip = strip_;
        } else if (strip_options) {
            return fail("--yaws, --time and --frames need --strip");
        }
        // Needs the full list, since each place in the row depends on how many subjects share it.
        place_row();
        return out_;
    }

private:
    // Returns out_ so that parse can fail and return in one statement; other callers ignore the
    // result.
    CommandLine& fail(std::string message) {
        out_.action = CommandLine::Action::Error;
        out_.error = std::move(message);
        return out_;
    }

    // The value after option `name`, or none (and the error) when it is missing.
    std::optional<std::string> value(std::string_view name) {
        if (i_ >= args_.size()) {
            fail(fmt::format("{} needs a value", name));
            return std::nullopt;
        }
        // Takes the next argument whatever it looks like, so "--yaw -30" works, but "--title
        // --paused" makes "--paused" the title.
        return args_[i_++];
    }
    template <class T, class F>
    std::optional<T> number(std::string_view name, F&& read, std::string_view what) {
        const std::optional<std::string> v = value(name);
        // value has already recorded the error in this case.
        if (!v) return std::nullopt;
        std::optional<T> n = read(*v);
        if (!n) fail(fmt::format("{}: '{}' is not {}", name, *v, what));
        return n;
    }

    // The pointer goes into the subjects vector and holds only until the next MODEL is added; step
    // uses it within one option.
    Subject* subject(std::string_view option) {
        if (out_.cfg.subjects.empty()) {
            fail(fmt::format("{} must follow a MODEL", option));
            return nullptr;
        }
        return &out_.cfg.subjects.back();
    }

    // Must run before the next subject is added, while back() is still the owner of the collected
    // entries. Clearing them keeps one subject's items from reaching the next.
    void finish_subject() {
        if (out_.cfg.subjects.empty()) return;
        out_.cfg.subjects.back().equip = parse_equip(equip_, err_);
        equip_.clear();
    }

    void place_row() {
        std::size_t k = 0;
        // Counts the subjects without --at; those with a position of their own take no place in
        // the row.
        for (const bool placed : placed_) k += placed ? 0 : 1;
        std::size_t n = 0;
        for (std::size_t s = 0; s < out_.cfg.subjects.size(); ++s) {
            if (placed_[s]) continue;
            // Centres the row on x = 0: three subjects stand at -1, 0 and 1 times ROW_SPACING, two
            // at -0.5 and 0.5. At least one subject is unplaced when this line runs, so k - 1 does
            // not go below zero.
            const float x = (static_cast<float>(n++) - static_cast<float>(k - 1) * 0.5f) * ROW_SPACING;
            out_.cfg.subjects[s].position = glm::vec3(x, 0.0f, 0.0f);
        }
    }

    void step() {
        // i_ moves past the option first, so value reads what follows it.
        const std::string& arg = args_[i_++];
        ViewerCfg& cfg = out_.cfg;
        auto f32 = [&](std::string_view name) { return number<float>(name, finite_f32, "a number"); };
        auto vec3 = [&](std::string_view name) { return number<glm::vec3>(name, vec3_of, "X,Y,Z"); };

        if (!arg.starts_with("-")) {
            // Closes the previous subject before the new one becomes back().
            finish_subject();
            Subject s;
            s.model = model_path(arg);
            cfg.subjects.push_back(std::move(s));
            // Kept the same length as cfg.subjects, because place_row reads both with one index.
            placed_.push_back(false);
        } else if (arg == "--help" || arg == "-h") {
            out_.action = CommandLine::Action::Help;
        } else if (arg == "--models") {
            out_.action = CommandLine::Action::Models;
            // The filter is optional: the next argument counts as one unless it starts with "--".
            if (i_ < args_.size() && !args_[i_].starts_with("--")) out_.models_filter = args_[i_++];
        } else if (arg == "--equip") {
            // Checked before the value is read, so a misplaced --equip is reported as such even
            // when its value is missing too.
            if (subject(arg) == nullptr) return;
            if (auto v = value(arg)) equip_.push_back(*v);
        } else if (arg == "--wear") {
            if (Subject* s = subject(arg); s != nullptr)
                if (auto v = value(arg)) s->wear.push_back(*v);
        } else if (arg == "--label") {
            if (Subject* s = subject(arg); s != nullptr)
                if (auto v = value(arg)) s->label = *v;
        } else if (arg == "--at") {
            if (Subject* s = subject(arg); s != nullptr)
                if (auto v = vec3(arg)) {
                    s->position = *v;
                    // The flag is needed because a position of 0,0,0 could not be told from one
                    // that was never given.
                    placed_.back() = true;
                }
        } else if (arg == "--scale") {
            if (Subject* s = subject(arg); s != nullptr)
                if (auto v = f32(arg)) {
                    // Zero and negative scales are errors; the value is already known to be
                    // finite.
                    if (*v > 0.0f)
                        s->scale = *v;
                    else
                        fail(fmt::format("--scale: {} is not above 0", *v));
                }
        } else if (arg == "--title") {
            if (auto v = value(arg)) cfg.title = *v;
        } else if (arg == "--clip") {
            if (auto v = value(arg)) cfg.clip = *v;
        } else if (arg == "--clip-source") {
            if (auto v = value(arg)) cfg.clip_source = model_path(*v);
        } else if (arg == "--yaw") {
            if (auto v = f32(arg)) cfg.yaw = *v;
        } else if (arg == "--pitch") {
            if (auto v = f32(arg)) cfg.pitch = *v;
        } else if (arg == "--distance") {
            if (auto v = f32(arg)) cfg.distance = *v;
        } else if (arg == "--target") {
            if (auto v = vec3(arg)) cfg.target = *v;
        } else if (arg == "--quit-after") {
            if (auto v = f32(arg)) cfg.quit_after = *v;
        } else if (arg == "--paused") {
            cfg.paused = true;
        } else if (arg == "--list-clips") {
            cfg.list_clips = true;
        } else if (arg == "--labels") {
            cfg.labels = true;
        } else if (arg == "--ball-tune") {
            cfg.ball_tune = true;
        } else if (arg == "--strip") {
            if (auto v = value(arg)) strip_dir_ = *v;
        } else if (arg == "--yaws") {
            if (auto v = number<std::vector<float>>(arg, f32_list, "a list of numbers A,B,...")) strip_.yaws = *v;
        } else if (arg == "--time") {
            if (auto v = f32(arg)) strip_.time = *v;
        } else if (arg == "--frames") {
            if (auto v = number<std::uint32_t>(arg, engine::parse_u32, "a whole number")) {
                // Zero is a valid whole number to parse_u32, so it has to be refused separately.
                if (*v == 0) {
                    fail("--frames: 0 frames make no strip");
                    return;
                }
                strip_.frames = *v;
                frames_given_ = true;
            }
        } else {
            fail(fmt::format("unknown option '{}'", arg));
        }
    }

    // Both references belong to the caller and must outlive the parser.
    const std::vector<std::string>& args_;
    std::ostream& err_;
    std::size_t i_ = 0;
    CommandLine out_;
    std::vector<std::string> equip_;  // of the last subject, parsed when it is complete
    std::vector<bool> placed_;        // per subject: --at given
    StripCfg strip_;
    std::optional<std::string> strip_dir_;
    // StripCfg::frames holds a number even without the option, so its value cannot show whether
    // --frames was given.
    bool frames_given_ = false;
};

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args, std::ostream& err) {
    // The parser is a temporary; parse returns its result by value, so nothing refers back to it.
    return Parser(args, err).parse();
}

// ------------------------------------------------------------ application ---

void build_viewer_app(engine::App& app, ViewerCfg cfg) {
    using engine::system;

    // The toon look only on demand, as a developer switch.
    if (engine::env_is_set("PELMORA_TOON")) app.add_plugin(world::ToonPlugin{});

    // Game from the first frame: the toon swap runs only there.
    app.init_state(AppState::Intro);
    // As a startup system it files the request when the app starts, not while it is being built.
    app.add_systems(engine::Startup, system("viewer::request_game", request_game));

    app.init_resource<WorldState>();
    // ball_tune_system reads this to leave the keys alone while text is being typed.
    app.init_resource<world::input::KeyboardCaptured>();
    app.init_resource<world::WeaponGrip>();
    app.init_resource<world::ShieldGrip>();
    app.init_resource<world::DaggerGrip>();
    app.init_resource<world::HeldGrips>();
    app.init_resource<world::WornGrips>();
    app.init_resource<world::ArmorTweaks>();
    app.init_resource<world::ArmorOriginals>();
    app.init_resource<world::ArmorApplied>();
    app.insert_resource(world::rig_debug_from_env());
    app.insert_resource(orbit_from(cfg));
    app.insert_resource(StripState{.cfg = cfg.strip});
    // Takes the configuration by move, so it must stay below the two lines that still read `cfg`.
    app.insert_resource(ViewerRt{.cfg = std::move(cfg)});

    // The studio is set up before the subjects are spawned. ball_tune_setup stays outside the
    // chain: it reads ViewerRt, inserted above, and makes its own entities.
    app.add_systems(engine::Startup,
                    engine::chain(system("setup_studio", setup_studio), system("spawn_subjects", spawn_subjects)),
                    system("ball_tune_setup", ball_tune_setup));

    // The viewer has no walk animation of its own; the set exists so the rig
    // debug hold still runs after anything that joins it.
    app.configure_sets(engine::Update, engine::system_set(world::AnimSystems));
    // The gear systems in the game's order, so what one hands on is taken up
    // by the next in the same frame.
    app.add_systems(engine::Update,
                    engine::group(system("orbit_input", orbit_input), system("show_subject_scene", show_subject_scene),
                                  system("subject_wire", subject_wire), system("clip_keys", clip_keys),
                                  system("autoframe", autoframe), system("billboard_labels", billboard_labels),
                                  system("strip_driver", strip_driver), system("list_and_quit", list_and_quit),
                                  system("viewer_quit", viewer_quit), system("ball_tune_system", ball_tune_system),
                                  system("gear_dbg", gear_dbg),
                                  engine::chain(system("weapon_attach_system", world::weapon::weapon_attach_system),
                                                system("wear_spawn_system", world::weapon::wear_spawn_system),
                                                system("skinned_attach_system", world::weapon::skinned_attach_system),
                                                system("worn_prune_system", world::weapon::worn_prune_system)),
                                  world::rig_debug_systems()));
    // Chained so that what the first system reads from the environment is in place when the tweaks
    // are applied in the same frame.
    app.add_systems(engine::Update, engine::chain(system("dev::armor_tweak_env", dev::armor_tweak_env),
                                                  system("armor_tweak_system", world::weapon::armor_tweak_system)));
}

void log_to_stderr() {
    auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    // Replaces the default logger, so messages logged before this call do not go through it.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>(std::string(LOG_NAME), std::move(console)));
}

void run(ViewerCfg cfg) {
    // Fatal-error records only, in a file of the viewer's own made when one
    // is written; the viewer's log events stay on the console.
    (void)crashlog::init_records_only(LOG_NAME);
    // Comes after the crash records are set up, so a fatal error during the asset search can
    // already be recorded.
    const std::filesystem::path root = asset_dir();

    engine::App app;
    engine::WindowSettings window;
    // Copied here because `cfg` is moved away below.
    window.title = cfg.title;
    window.physical_size = {1400, 900};
    // The path is made into UTF-8 text and back, which gives the plugins a path that is valid as
    // text; characters that cannot be converted are replaced, not refused.
    const std::filesystem::path assets = std::filesystem::u8path(client::path_text_lossy(root));
    app.add_plugins(engine::PlatformPlugin{window}, engine::RenderPlugin{}, engine::AssetPlugin{assets},
                    engine::AnimationPlugin{}, engine::ui::UiPlugin{assets / "fonts" / "DejaVuSans.ttf"});
    // The plugins are added first, so the viewer's own resources and systems are registered on top
    // of them.
    build_viewer_app(app, std::move(cfg));
    app.run();
}

}  // namespace viewer
