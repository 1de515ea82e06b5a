// The developer plugin driven frame by frame in a headless App: the auto-login
// walk, the one-shot actions, the fake cast and projectiles, the timed quit
// and screenshot, and what the log says.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "dev.hpp"
#include "engine/app/app.hpp"
#include "engine/platform/time.hpp"
#include "engine/render/render_plugin.hpp"
#include "net.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "world/camera.hpp"
#include "world/mod.hpp"

namespace {

using namespace std::chrono_literals;

// Switches that a test can change between frames.
struct Env {
    // Held through a shared pointer, so a copy of an Env is a second handle on the same map.
    // DevApp keeps a copy, and a value set through either one reaches lookups handed out earlier.
    std::shared_ptr<std::map<std::string, std::string>> vars = std::make_shared<std::map<std::string, std::string>>();
    void set(const std::string& k, const std::string& v) { (*vars)[k] = v; }
    void unset(const std::string& k) { vars->erase(k); }
    // The returned function holds the map itself, so it may outlive the Env. A name that is not in
    // the map gives nullopt, while a name set to "" gives an empty string. Several switches count
    // as set when empty, so the two must stay apart.
    dev::EnvLookup lookup() const {
        return [vars = vars](std::string_view name) -> std::optional<std::string> {
            auto it = vars->find(std::string(name));
            if (it == vars->end()) return std::nullopt;
            return it->second;
        };
    }
};

// What the hooks saw.
struct Seen {
    std::vector<std::uint32_t> info_levels;
    // Set to false by a test to make open_info refuse. The hook then returns false and leaves
    // info_levels as it was.
    bool info_exists = true;
    std::vector<equipment::EquipSlot> tune_tabs;
    // Works both ways: the char_view_active hook answers with it, char_view_enter sets it, and a
    // test clears it to play the part of leaving the view.
    bool char_view_active = false;
    int char_view_enters = 0;
    int tposes = 0;
    std::vector<float> zooms;
    // The input for the entity hooks, filled by the test. Both server_entities and player_present
    // read it anew on each call, so entries added between frames are found.
    std::vector<dev::ServerEntity> entities;
    std::vector<std::array<std::uint8_t, 5>> pushed_bars;
    std::vector<std::vector<dev::ArmorTweakEntry>> tweaks;
    std::vector<int> exits;
};

// The plugin's clock stands still at this point, so cooldown ends and cast starts can be compared
// exactly, as in FIXED_NOW + 5s.
const dev::Clock::time_point FIXED_NOW = dev::Clock::time_point{} + 1000h;

class DevApp {
public:
    // Puts in the state and the resources but not the plugin. A test can therefore still change
    // the Session, add a NetClient or set switches before it calls one of the two build methods,
    // where the plugin takes its start-up switches.
    explicit DevApp(AppState initial, Env env = {}) : env_(std::move(env)) {
        app_.init_state(initial);
        app_.init_resource<Session>();
        app_.init_resource<hud::HudFlags>();
        app_.init_resource<hud::actionbar::ActionbarSlots>();
        app_.init_resource<PlayerData>();
        app_.init_resource<CastProgress>();
        app_.init_resource<engine::Time>();
        app_.init_resource<engine::Screenshots>();
        app_.add_message<FxEvent>();
    }
    void build() {
        // The hooks capture the shared pointer and not the DevApp, so the record lives as long as
        // any hook that writes to it.
        auto seen = seen_;
        dev::DevHooks h;
        h.open_info = [seen](engine::World&, std::uint32_t level) {
            // A refused call returns before the level is recorded, so info_levels lists just the
            // levels that were opened.
            if (!seen->info_exists) return false;
            seen->info_levels.push_back(level);
            return true;
        };
        h.select_tune_tab = [seen](engine::World&, equipment::EquipSlot s) { seen->tune_tabs.push_back(s); };
        h.char_view_active = [seen](engine::World&) { return seen->char_view_active; };
        // Turns the view on as well as counting. Without that, the char_view_active hook would
        // keep answering false and the plugin would enter the view again in each frame.
        h.char_view_enter = [seen](engine::World&) {
            seen->char_view_active = true;
            ++seen->char_view_enters;
        };
        h.char_view_tpose = [seen](engine::World&) { ++seen->tposes; };
        h.set_zoom = [seen](engine::World&, float z) { seen->zooms.push_back(z); };
        h.server_entities = [seen](engine::World&) { return seen->entities; };
        // Both the kind and the exact key must match, so a mob whose id happens to equal the key
        // is not taken for the player.
        h.player_present = [seen](engine::World&, const std::string& key) {
            return std::any_of(seen->entities.begin(), seen->entities.end(), [&](const dev::ServerEntity& e) {
                return e.kind == dev::ServerEntity::Kind::Player && e.id == key;
            });
        };
        h.push_actionbar = [seen](engine::World&, const std::array<std::uint8_t, 5>& s) {
            seen->pushed_bars.push_back(s);
        };
        h.hold_armor_tweaks = [seen](engine::World&, const std::vector<dev::ArmorTweakEntry>& e) {
            seen->tweaks.push_back(e);
        };
        dev::DevPlugin plugin;
        plugin.env = env_.lookup();
        plugin.hooks = h;
        plugin.now = [] { return FIXED_NOW; };
        // Records the code and returns, so the test process lives on and the app can run more
        // frames after a quit.
        plugin.exit = [seen](int code) { seen->exits.push_back(code); };
        app_.add_plugin(std::move(plugin));
    }
    // The hooks of a real build, acting on the world itself.
    void build_with_default_hooks() {
        auto seen = seen_;
        // The hooks field is left as the plugin sets it up, while the switches, the clock and the
        // exit are still the test's own.
        dev::DevPlugin plugin;
        plugin.env = env_.lookup();
        plugin.now = [] { return FIXED_NOW; };
        plugin.exit = [seen](int code) { seen->exits.push_back(code); };
        app_.add_plugin(std::move(plugin));
    }
    // One frame after `dt` seconds.
    void frame(double dt = 1.0 / 60.0) {
        // Time moves before the update, so the systems of this very frame already see dt. That is
        // why a first frame of 0.2 seconds counts as 0.2 and not as 0.
        app_.world().resource_mut<engine::Time>().advance_by(dt);
        app_.update();
    }
    AppState state() const { return app_.world().resource<engine::State<AppState>>().get(); }
    // Queues the state and leaves the current one in place. An update has to run before state()
    // can show it.
    void request(AppState s) { app_.world().resource_mut<engine::NextState<AppState>>().set(s); }
    // The reader keeps its place between calls, so each call returns just the events written since
    // the last one. A second call with no frame in between gives an empty list.
    std::vector<FxEvent> new_fx() {
        std::vector<FxEvent> out;
        for (const FxEvent& ev : reader_.read(app_.world())) out.push_back(ev);
        return out;
    }
    engine::World& world() { return app_.world(); }
    engine::App& app() { return app_; }
    Env& env() { return env_; }
    Seen& seen() { return *seen_; }

private:
    engine::App app_;
    Env env_;
    std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
    engine::MessageReader<FxEvent> reader_;
};

// A connection as the state machine sees it, with what was sent.
struct FakeLink {
    bool connected = true;
    bool accept = true;
    std::vector<proto::ClientMessage> sent;
    // The result points back at this FakeLink, which must outlive it. The connected flag is copied
    // here, so a later change needs a new connection() call, while accept is looked up at each
    // send.
    dev::LoginConnection connection() {
        dev::LoginConnection l;
        l.connected = connected;
        l.send = [this](const proto::ClientMessage& m) {
            // A refused message is not recorded, so the sent list holds accepted messages alone,
            // in the order they went out.
            if (!accept) return false;
            sent.push_back(m);
            return true;
        };
        return l;
    }
};

// Picks the messages of one type and keeps their order, so a test can count one kind of request
// without minding the others.
template <class T>
std::vector<T> sent_of(const FakeLink& l) {
    std::vector<T> out;
    for (const auto& m : l.sent)
        if (const T* t = std::get_if<T>(&m)) out.push_back(*t);
    return out;
}

proto::CharacterSummary row(const std::string& name) {
    proto::CharacterSummary c;
    c.name = name;
    return c;
}

}  // namespace

// ------------------------------------------------------------ auto-login ---

TEST(DevAutoLogin, WalksFromTheTitleToTheGameCreatingWhatIsMissing) {
    dev::AutoLogin al;
    // The empty third field means that no character is named. The walk then falls back on "Prof"
    // as long as the list is empty.
    al.credentials = dev::Credentials{"Acc", "pw", ""};
    al.body = "f";
    al.skin = {0.5f, 0.6f, 0.7f};
    Session session;
    session.max_characters = 4;
    engine::NextState<AppState> next;
    FakeLink net;

    // Leaving the title does not depend on the connection: the step asks for JoinServer while
    // connected is still false.
    net.connected = false;
    dev::auto_login_step(al, net.connection(), session, AppState::Intro, next);
    EXPECT_EQ(next.pending(), AppState::JoinServer);
    // Clears the JoinServer request of the step before. If it stayed, the check for no pending
    // state below would fail whatever the next step did.
    next.reset();
    dev::auto_login_step(al, net.connection(), session, AppState::JoinServer, next);
    EXPECT_FALSE(next.pending());  // waits for the connection
    net.connected = true;
    // The same step in the same state now moves on, the connection being the one thing that
    // changed. It does so without sending anything yet.
    dev::auto_login_step(al, net.connection(), session, AppState::JoinServer, next);
    EXPECT_EQ(next.pending(), AppState::Login);
    EXPECT_TRUE(net.sent.empty());

    // Both requests in one frame, CreateAccount first.
    dev::auto_login_step(al, net.connection(), session, AppState::Login, next);
    ASSERT_EQ(net.sent.size(), 2u);
    EXPECT_EQ(std::get<proto::client::CreateAccount>(net.sent[0]), (proto::client::CreateAccount{"Acc", "pw"}));
    EXPECT_EQ(std::get<proto::client::Login>(net.sent[1]), (proto::client::Login{"Acc", "pw"}));
    EXPECT_EQ(session.account, "Acc");
    // The two sent flags live in the AutoLogin, so the repeat adds nothing although the state is
    // still Login.
    dev::auto_login_step(al, net.connection(), session, AppState::Login, next);
    EXPECT_EQ(net.sent.size(), 2u);  // each at most once

    // No characters: "Prof" is created once with the configured look.
    dev::auto_login_step(al, net.connection(), session, AppState::Characters, next);
    // The list is still empty here, as it would be while a server has yet to answer. The second
    // step must remember the request, or it would ask for a second "Prof".
    dev::auto_login_step(al, net.connection(), session, AppState::Characters, next);
    const auto created = sent_of<proto::client::CreateCharacter>(net);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].character_name, "Prof");
    EXPECT_EQ(created[0].class_, "Warrior");
    // The body and skin come from the AutoLogin set up above. The other look fields take these
    // fixed values: empty strings and a last colour of {1, 1, 1}.
    EXPECT_EQ(created[0].look, (proto::CharLook{"f", "", "", "", {0.5f, 0.6f, 0.7f}, {1, 1, 1}}));

    // Once the list shows it, it is selected once.
    session.characters = {row("Other"), row("Prof")};
    // With an empty name the first listed character would be chosen, which is "Other" here. Naming
    // "Prof" makes the walk pick the second row.
    al.credentials->character_name = "Prof";
    dev::auto_login_step(al, net.connection(), session, AppState::Characters, next);
    dev::auto_login_step(al, net.connection(), session, AppState::Characters, next);
    const auto selected = sent_of<proto::client::SelectCharacter>(net);
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].character_name, "Prof");
    EXPECT_EQ(session.character, "Prof");
    // The index of the chosen row in session.characters, counted from 0, so "Prof" at the second
    // place gives 1.
    EXPECT_EQ(session.selected, 1u);

    // Compares the total before and after, so a message of whatever type sent in the Game state
    // would show.
    const std::size_t before = net.sent.size();
    dev::auto_login_step(al, net.connection(), session, AppState::Game, next);
    EXPECT_EQ(net.sent.size(), before);
}

TEST(DevAutoLogin, CharacterChoice) {
    struct Case {
        // An empty name selects the first row, or creates "Prof" when there is no row. A name that
        // is given must match a row exactly, or else it is created.
        const char* configured;
        std::vector<std::string> listed;
        // Goes into session.max_characters. Creation needs fewer rows than this: two rows with a
        // limit of 2 block "New", and a limit of 0 blocks even the first character.
        std::uint32_t limit;
        const char* selects;  // nullptr: none
        const char* creates;  // nullptr: none
    };
    const Case cases[] = {
        {"", {"First", "Second"}, 4, "First", nullptr},
        {"Second", {"First", "Second"}, 4, "Second", nullptr},
        {"second", {"First", "Second"}, 4, nullptr, "second"},  // letter case counts
        {"New", {"A", "B"}, 2, nullptr, nullptr},               // the list is full
        {"", {}, 0, nullptr, nullptr},
        {"", {}, Session::NO_CHARACTER_LIMIT, nullptr, "Prof"},
    };
    for (const Case& c : cases) {
        dev::AutoLogin al;
        al.credentials = dev::Credentials{"a", "p", c.configured};
        // Marks the account requests as done, so whatever is sent in this case concerns the choice
        // of character.
        al.create_sent = al.login_sent = true;
        Session session;
        for (const auto& n : c.listed) session.characters.push_back(row(n));
        session.max_characters = c.limit;
        engine::NextState<AppState> next;
        FakeLink net;
        dev::auto_login_step(al, net.connection(), session, AppState::Characters, next);
        const auto sel = sent_of<proto::client::SelectCharacter>(net);
        const auto cre = sent_of<proto::client::CreateCharacter>(net);
        EXPECT_EQ(sel.size(), c.selects ? 1u : 0u) << c.configured;
        // The count is checked without ending the test, so the list may be empty here. The extra
        // test keeps a failed case from reading sel[0] out of range and lets the remaining cases
        // run.
        if (c.selects && !sel.empty()) {
            EXPECT_EQ(sel[0].character_name, c.selects);
        }
        EXPECT_EQ(cre.size(), c.creates ? 1u : 0u) << c.configured;
        if (c.creates && !cre.empty()) {
            EXPECT_EQ(cre[0].character_name, c.creates);
        }
    }
}

TEST(DevAutoLogin, AFailedSendIsTriedAgainAndNothingWithoutCredentials) {
    dev::AutoLogin al;
    al.credentials = dev::Credentials{"a", "p", ""};
    Session session;
    engine::NextState<AppState> next;
    FakeLink net;
    // Each send now returns false. The step must set its flags after a send that succeeds, or the
    // login would be lost for good after one refusal.
    net.accept = false;
    dev::auto_login_step(al, net.connection(), session, AppState::Login, next);
    EXPECT_FALSE(al.create_sent);
    EXPECT_FALSE(al.login_sent);
    net.accept = true;
    dev::auto_login_step(al, net.connection(), session, AppState::Login, next);
    EXPECT_TRUE(al.create_sent);
    EXPECT_TRUE(al.login_sent);

    // Login is sent in whatever state once CreateAccount went out.
    dev::AutoLogin late;
    late.credentials = dev::Credentials{"a", "p", ""};
    late.create_sent = true;
    FakeLink net2;
    // Settings is not part of the walk, yet Login goes out, because create_sent is set and
    // login_sent is not.
    dev::auto_login_step(late, net2.connection(), session, AppState::Settings, next);
    EXPECT_EQ(sent_of<proto::client::Login>(net2).size(), 1u);

    // Default built, so it has no credentials. None of the four states that otherwise cause a
    // request or a state change may do so now.
    dev::AutoLogin off;
    FakeLink net3;
    // A NextState of its own, so the final check sees requests from this loop and nothing left
    // behind by the steps above.
    engine::NextState<AppState> untouched;
    for (AppState s : {AppState::Intro, AppState::JoinServer, AppState::Login, AppState::Characters})
        dev::auto_login_step(off, net3.connection(), session, s, untouched);
    EXPECT_TRUE(net3.sent.empty());
    EXPECT_FALSE(untouched.pending());
}

TEST(DevAutoLogin, AutoConnectNamesTheAddressButNeverThePassword) {
    testing_support::LogCapture log;
    {
        Env env;
        env.set("PELMORA_AUTOLOGIN", "Acc:hunter2:Hero");
        env.set("PELMORA_ADDR", "127.0.0.1:1");
        DevApp app(AppState::Intro, env);
        // Inserted before the plugin is built, because the DevApp itself brings no client for the
        // auto-connect to use.
        app.app().insert_resource(net::NetClient{});
        app.build();
        app.frame();
        net::NetClient& client = app.world().resource_mut<net::NetClient>();
        EXPECT_TRUE(client.connecting);
        // Let the refused attempt finish: its worker thread must not outlive the test.
        for (int i = 0; i < 1000 && client.connecting; ++i) {
            client.poll();
            std::this_thread::sleep_for(10ms);
        }
        // A short grace period for the worker after the client stops reporting an attempt.
        std::this_thread::sleep_for(50ms);
    }
    // Read after the inner block, so lines written while the app was being torn down are searched
    // for the password too.
    const std::string text = log.text();
    EXPECT_NE(text.find("[dev] auto-connecting to 127.0.0.1:1"), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;

    testing_support::LogCapture quiet;
    DevApp off(AppState::Intro);
    off.app().insert_resource(net::NetClient{});
    off.build();
    off.frame();
    // A second frame, because a state asked for in the first one would not show until the next
    // update.
    off.frame();
    EXPECT_FALSE(off.world().resource<net::NetClient>().connecting);
    EXPECT_EQ(off.state(), AppState::Intro);
    EXPECT_EQ(quiet.text().find("[dev]"), std::string::npos);
}

// The timing layer's tests bring their own start-up probe; the program has
// none, so the first profile report names only systems that do something.
TEST(DevPlugin, ShipsNoStartUpProbe) {
    struct Names : engine::SpanObserver {
        std::vector<std::string> names;
        // The name is copied into a string of its own. Command spans are passed over, so the list
        // holds system runs alone.
        void on_span(const engine::Span& s) override {
            if (s.kind == engine::SpanKind::System) names.emplace_back(s.name);
        }
    };
    auto names = std::make_shared<Names>();
    DevApp app(AppState::Intro);
    // Added before the first frame, since start-up systems run once and a later observer would
    // miss them.
    app.app().add_span_observer(names);
    app.build();
    app.frame();
    // Shows first that the observer does see the plugin's systems. Without this, the missing
    // probe_span could simply mean that nothing was recorded.
    EXPECT_NE(std::find(names->names.begin(), names->names.end(), "dev::auto_connect"), names->names.end());
    EXPECT_EQ(std::find(names->names.begin(), names->names.end(), "probe_span"), names->names.end());
}

// ------------------------------------------------------- one-shot actions ---

TEST(DevActions, InformationScreenHoldsAutoLoginBackOnTheTitle) {
    Env env;
    env.set("PELMORA_INFO", "99");
    env.set("PELMORA_AUTOLOGIN", "a:b");
    DevApp app(AppState::Intro, env);
    app.build();
    app.frame();
    app.frame();
    EXPECT_EQ(app.state(), AppState::Info);  // not JoinServer
    // The level 99 is brought down to 20 before the hook gets it. One entry after two frames also
    // shows that the screen was opened once.
    EXPECT_EQ(app.seen().info_levels, std::vector<std::uint32_t>{20});

    // Back on the title the action is done and auto-login goes on.
    app.request(AppState::Intro);
    app.frame();
    // Two frames are needed: the first brings the title back and lets auto-login ask for
    // JoinServer, the second carries that request out.
    app.frame();
    EXPECT_EQ(app.state(), AppState::JoinServer);
    EXPECT_EQ(app.seen().info_levels.size(), 1u);
}

TEST(DevActions, InformationScreenValuesThatDoNotReadDoNothing) {
    // The number must fill the whole text and fit 32 unsigned bits. 4294967296 is one too large, "
    // 7" starts with a blank, and "7.0" has characters left over after the digits.
    for (const char* bad : {"-1", " 7", "4294967296", "7.0", ""}) {
        Env env;
        env.set("PELMORA_INFO", bad);
        DevApp app(AppState::Intro, env);
        app.build();
        app.frame();
        app.frame();
        EXPECT_EQ(app.state(), AppState::Intro) << bad;
        EXPECT_TRUE(app.seen().info_levels.empty()) << bad;
    }
    // Without the information screen the state is still asked for, every
    // time the title is shown.
    Env env;
    // The largest value that still reads, with a leading plus sign, which is accepted. It differs
    // by one from the value refused above.
    env.set("PELMORA_INFO", "+4294967295");
    DevApp app(AppState::Intro, env);
    app.seen().info_exists = false;
    app.build();
    app.frame();
    app.frame();
    EXPECT_EQ(app.state(), AppState::Info);
}

TEST(DevActions, GameActionsRunOnceAndOnlyInTheGame) {
    Env env;
    env.set("PELMORA_TUNE", "head");
    // Names are separated by commas, and the blank after the comma is not part of "admin".
    env.set("PELMORA_OPEN", "inventory, admin");
    env.set("PELMORA_BAR", "Smite,,Fan of knives");
    env.set("PELMORA_FAKECD", "5");
    DevApp app(AppState::Characters, env);
    app.build();
    // One frame outside the game. The actions must stay waiting here and not be used up, or
    // nothing would happen after the change to Game.
    app.frame();
    EXPECT_FALSE(app.world().resource<hud::HudFlags>().tune);
    EXPECT_TRUE(app.seen().pushed_bars.empty());

    app.request(AppState::Game);
    app.frame();
    app.frame();
    // The frames after the change to Game give each action the chance to run again, which the
    // counts of one below rule out.
    app.frame();
    const hud::HudFlags& hud = app.world().resource<hud::HudFlags>();
    EXPECT_TRUE(hud.tune);
    EXPECT_TRUE(hud.inventory);
    EXPECT_FALSE(hud.admin);  // not an administrator account
    EXPECT_EQ(app.seen().tune_tabs, std::vector<equipment::EquipSlot>{equipment::EquipSlot::Head});
    // The text fills the slots by position: "Smite" gives 12 in the first, "Fan of knives" gives 9
    // in the third, and the slots without a name hold 254.
    const std::array<std::uint8_t, 5> bar{12, 254, 9, 254, 254};
    EXPECT_EQ(app.world().resource<hud::actionbar::ActionbarSlots>().slots, bar);
    ASSERT_EQ(app.seen().pushed_bars.size(), 1u);
    EXPECT_EQ(app.seen().pushed_bars[0], bar);
    const auto& cds = app.world().resource<PlayerData>().cooldowns;
    // The cooldown falls on the two abilities that were just put on the bar, so the bar has to be
    // filled before the cooldowns are written. Empty slots add no entry.
    ASSERT_EQ(cds.size(), 2u);
    EXPECT_EQ(cds.at(proto::AbilityId::Smite), FIXED_NOW + 5s);
    EXPECT_EQ(cds.at(proto::AbilityId::FanOfKnives), FIXED_NOW + 5s);

    // Closing a window afterwards sticks: the actions are done.
    app.world().resource_mut<hud::HudFlags>().inventory = false;
    app.frame();
    EXPECT_FALSE(app.world().resource<hud::HudFlags>().inventory);
}

TEST(DevActions, AdministratorWindowOpensForAnAdministrator) {
    Env env;
    env.set("PELMORA_OPEN", "admin");
    DevApp app(AppState::Game, env);
    // Set before the first frame, because the window action runs once and checks the account when
    // it does.
    app.world().resource_mut<Session>().is_admin = true;
    app.build();
    app.frame();
    EXPECT_TRUE(app.world().resource<hud::HudFlags>().admin);
}

TEST(DevActions, CharacterViewAloneIsEnteredAgainEveryFrame) {
    Env env;
    // Being set is enough to turn the view on, even with an empty value.
    env.set("PELMORA_CHARVIEW", "");
    env.set("PELMORA_TPOSE", "1");
    DevApp app(AppState::Game, env);
    app.build();
    app.frame();
    app.frame();
    // Two frames but one entry, since the view reports itself active after the first and is then
    // left alone.
    EXPECT_EQ(app.seen().char_view_enters, 1);
    app.seen().char_view_active = false;  // the player leaves the view
    app.frame();
    EXPECT_EQ(app.seen().char_view_enters, 2);
    // The pose is applied in all three frames, also in the second, when the view was already
    // active and was not entered again.
    EXPECT_EQ(app.seen().tposes, 3);
}

TEST(DevActions, UnreadableFakeCooldownStillEndsTheActions) {
    Env env;
    env.set("PELMORA_FAKECD", "soon");
    env.set("PELMORA_BAR", "");
    DevApp app(AppState::Game, env);
    app.build();
    app.frame();
    // The second frame is the real check: if the unreadable cooldown kept the actions from being
    // marked as done, the bar would be pushed a second time.
    app.frame();
    EXPECT_TRUE(app.world().resource<PlayerData>().cooldowns.empty());
    ASSERT_EQ(app.seen().pushed_bars.size(), 1u);  // the unchanged bar, once
    EXPECT_EQ(app.seen().pushed_bars[0], hud::actionbar::ActionbarSlots{}.slots);
}

// ------------------------------------------------------------ fake casts ---

TEST(DevFakeCast, WaitsForTheOwnCharacterThenCastsOnce) {
    Env env;
    env.set("PELMORA_FAKECAST", "soon");  // not a number: 2 seconds
    DevApp app(AppState::Game, env);
    Session& s = app.world().resource_mut<Session>();
    s.account = "Acc";
    s.character = "Hero";
    app.build();
    // Some player is present, but under another key. The cast must wait for its own character and
    // not start with the first player it finds.
    app.seen().entities = {{dev::ServerEntity::Kind::Player, "someone:else", {}}};
    app.frame();
    EXPECT_TRUE(app.new_fx().empty());
    EXPECT_FALSE(app.world().resource<CastProgress>().active);

    // The key is account and character joined by a colon, in lower case: "Acc" and "Hero" become
    // "acc:hero". The comparison minds letter case, so "Acc:Hero" would not be found.
    app.seen().entities.push_back({dev::ServerEntity::Kind::Player, "acc:hero", {}});
    app.frame();
    const auto fx = app.new_fx();
    ASSERT_EQ(fx.size(), 1u);
    // The event and the CastProgress resource must tell the same story: same ability, same two
    // seconds.
    EXPECT_EQ(fx[0], (FxEvent{FxEvent::CastStart{"acc:hero", 2.0f, proto::AbilityId::Smite}}));
    const CastProgress& cast = app.world().resource<CastProgress>();
    EXPECT_TRUE(cast.active);
    EXPECT_EQ(cast.start, FIXED_NOW);
    EXPECT_EQ(cast.cast_secs, 2.0f);
    EXPECT_EQ(cast.ability, proto::AbilityId::Smite);

    // The character is still there and the switch is still set, so a cast that did not remember
    // having run would start again now.
    app.frame();
    EXPECT_TRUE(app.new_fx().empty());
}

TEST(DevFakeCast, ProjectilesEveryEightTenthsOfASecondInTheGame) {
    Env env;
    env.set("PELMORA_FAKEPROJ", "");
    DevApp app(AppState::Game, env);
    app.build();
    app.seen().entities = {{dev::ServerEntity::Kind::Mob, "5", {1, 0, 0}}};
    std::vector<int> fired;
    // The first shot comes at once. After it, frames 1 and 2 bring 0.6 seconds, short of 0.8, and
    // frame 3 brings 0.9, so it fires and the count starts over. The extra 0.1 is dropped, which
    // makes frame 6 the next.
    for (int i = 0; i < 7; ++i) {
        app.frame(0.3);
        if (!app.new_fx().empty()) fired.push_back(i);
    }
    EXPECT_EQ(fired, (std::vector<int>{0, 3, 6}));  // the timer is set to 0.8, not increased by it

    // Without targets nothing is written, and the next try waits a full interval.
    DevApp empty(AppState::Game, env);
    empty.build();
    // No entity is there yet, but the interval starts all the same. The later frames bring 0.3,
    // 0.6 and 0.9 seconds, so the shot at the added character comes in the last of them.
    empty.frame(0.3);
    empty.seen().entities = {{dev::ServerEntity::Kind::Npc, "n", {}}};
    empty.frame(0.3);
    EXPECT_TRUE(empty.new_fx().empty());
    empty.frame(0.3);
    empty.frame(0.3);
    EXPECT_EQ(empty.new_fx().size(), 1u);
}

// --------------------------------------------------- quit, shot, tweaks ---

TEST(DevTimed, QuitAndScreenshotAfterTheirFrameTime) {
    Env env;
    env.set("PELMORA_QUIT_AFTER", "0.5");
    env.set("PELMORA_SCREENSHOT", "0.3");
    testing_support::LogCapture log;
    DevApp app(AppState::Intro, env);
    app.build();
    // The frames add up to 0.2, 0.4 and 0.6 seconds. The screenshot at 0.3 therefore falls in the
    // second frame and the quit at 0.5 in the third.
    app.frame(0.2);
    EXPECT_TRUE(app.world().resource<engine::Screenshots>().pending.empty());
    app.frame(0.2);
    // The path stays in the list because nothing in this app takes it out, so the test can look at
    // it and must clear it by hand later.
    EXPECT_EQ(app.world().resource<engine::Screenshots>().pending, std::vector<std::filesystem::path>{"shot.png"});
    EXPECT_NE(log.text().find("[dev] screenshot -> shot.png"), std::string::npos);
    EXPECT_TRUE(app.seen().exits.empty());
    app.frame(0.2);
    EXPECT_EQ(app.seen().exits, std::vector<int>{0});

    // Taken once.
    app.world().resource_mut<engine::Screenshots>().pending.clear();
    // Five more seconds, far past the 0.3, would queue the picture again if the plugin did not
    // remember taking it.
    for (int i = 0; i < 5; ++i) app.frame(1.0);
    EXPECT_TRUE(app.world().resource<engine::Screenshots>().pending.empty());
}

TEST(DevTimed, OffValuesNeverFire) {
    // Zero and negative numbers mean off, and so does text that does not read as a number in full.
    // The first digits of "10s" and the number behind the blank in " 1" are not used.
    for (const char* off : {"-1", "0", "10s", " 1", "", "nan"}) {
        Env env;
        env.set("PELMORA_QUIT_AFTER", off);
        env.set("PELMORA_SCREENSHOT", off);
        DevApp app(AppState::Intro, env);
        app.build();
        // 300 seconds in all, well beyond the 10 or 1 second that a more lenient reading of the
        // texts would give.
        for (int i = 0; i < 3; ++i) app.frame(100.0);
        EXPECT_TRUE(app.seen().exits.empty()) << off;
        EXPECT_TRUE(app.world().resource<engine::Screenshots>().pending.empty()) << off;
    }
}

TEST(DevTimed, ExitNowFlushesLogsAndStandardOutputFirst) {
    testing_support::TempDir dir;
    const auto log_path = dir / "events.log";
    const auto out_path = dir / "stdout.txt";
    // The block runs in a child process, so redirecting stdout and ending the process leave the
    // test program alone. Exit code 3 tells a failed redirect from the expected 0. Neither piece
    // of output ends in a newline, so it reaches the file through a flush.
    EXPECT_EXIT(
        {
            if (!std::freopen(out_path.string().c_str(), "w", stdout)) std::_Exit(3);
            auto logger = spdlog::basic_logger_mt("dev_exit_test", log_path.string());
            logger->info("last words");
            std::cout << "unterminated";
            std::printf(" and more");
            dev::exit_now(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_NE(testing_support::read_file(log_path).find("last words"), std::string::npos);
    // The whole text is compared, so both pieces must be there, once each and in the order they
    // were written.
    EXPECT_EQ(testing_support::read_file(out_path), "unterminated and more");
}

TEST(DevTimed, ArmourTweaksAreHeldEveryFrameWhileSet) {
    Env env;
    DevApp app(AppState::Game, env);
    app.build();
    app.frame();
    EXPECT_TRUE(app.seen().tweaks.empty());
    // Set after the plugin was built and still taken up. This switch is looked at while frames
    // run, unlike the timed ones, which are read at build.
    app.env().set("PELMORA_ARMOR_TWEAK", "armor/plate_feet_m:0.5");
    app.frame();
    app.frame();
    ASSERT_EQ(app.seen().tweaks.size(), 2u);
    ASSERT_EQ(app.seen().tweaks[1].size(), 1u);
    EXPECT_EQ(app.seen().tweaks[1][0].stem, "armor/plate_feet_m");
    // A single number after the colon is the first value of the tweak, its inflate.
    EXPECT_EQ(app.seen().tweaks[1][0].tweak.inflate, 0.5f);
}

// The hook of a real build writes the switch's tweaks into the gear's table,
// and marks it only when an entry changes.
TEST(DevTimed, ArmourTweaksReachTheGearTable) {
    Env env;
    DevApp app(AppState::Game, env);
    app.world().init_resource<world::ArmorTweaks>();
    app.build_with_default_hooks();
    // The tick up to which changes have been seen. It moves on with each changed() call, so a call
    // answers for the time since the one before it.
    engine::Tick seen = 0;
    const auto changed = [&] {
        bool c = false;
        app.world().run_system(seen, [&](engine::World& w) { c = w.resource_changed<world::ArmorTweaks>(); });
        return c;
    };
    // Putting the table into the world counts as a change itself. This frame and the discarded
    // call use that up, so the next answer is about the tweak alone.
    app.frame();
    (void)changed();
    app.env().set("PELMORA_ARMOR_TWEAK", "armor/leather_chest_m:0.02,1,1,1,0,0.1");
    app.frame();
    EXPECT_TRUE(changed());
    const auto& tweaks = app.world().resource<world::ArmorTweaks>().tweaks;
    ASSERT_EQ(tweaks.size(), 1u);
    // The switch gives six of the ten values, and the four left out become 0.
    EXPECT_TRUE(tweaks.at("armor/leather_chest_m") ==
                world::ArmorTweak::from_values({0.02f, 1, 1, 1, 0, 0.1f, 0, 0, 0, 0}));
    app.frame();
    EXPECT_FALSE(changed()) << "the same value again is no edit";
}

TEST(DevPlugin, ReadsItsSwitchesOnceWhenBuilt) {
    Env env;
    // Exponents and a leading plus sign are both read: "1e1" is 10 seconds and "+2.5" is 2.5.
    env.set("PELMORA_QUIT_AFTER", "1e1");
    env.set("PELMORA_SCREENSHOT", "+2.5");
    env.set("PELMORA_ZOOM", "5");
    DevApp app(AppState::Intro, env);
    app.build();
    app.env().set("PELMORA_QUIT_AFTER", "1");  // too late: read once
    EXPECT_EQ(app.world().resource<dev::QuitAfter>().secs, 10.0f);
    EXPECT_EQ(app.world().resource<dev::ShotAfter>().secs, 2.5f);
    // No frame has run yet, so the zoom is applied while the plugin is being built. The 5 asked
    // for is limited to 1.8.
    EXPECT_EQ(app.seen().zooms, std::vector<float>{1.8f});
    EXPECT_FALSE(app.world().resource<dev::AutoLogin>().credentials);

    DevApp plain(AppState::Intro);
    plain.build();
    // An unset switch leaves 0 seconds, the value that also means off when it is written out.
    EXPECT_EQ(plain.world().resource<dev::QuitAfter>().secs, 0.0f);
    EXPECT_TRUE(plain.seen().zooms.empty());
}

// The shipped hooks act on the world's own character view, zoom and entities.
TEST(DevHooksShipped, ReachTheCharacterViewZoomAndEntities) {
    engine::World w;
    w.insert_resource(world::camera::CharView{});
    const dev::DevHooks h = dev::default_hooks();
    // Ends the test here if a hook is empty, because the lines below call them without asking
    // again.
    ASSERT_TRUE(h.char_view_active && h.char_view_enter && h.char_view_tpose && h.set_zoom && h.server_entities &&
                h.player_present);

    EXPECT_FALSE(h.char_view_active(w));
    h.char_view_enter(w);
    EXPECT_TRUE(h.char_view_active(w));
    h.char_view_tpose(w);
    EXPECT_TRUE(w.resource<world::camera::CharView>().tpose);

    h.set_zoom(w, 0.5f);
    // The world was given no CameraZoom above, yet one can be read after the call.
    EXPECT_EQ(w.resource<world::camera::CameraZoom>().value, 0.5f);

    // The fourth column of a glm matrix holds the translation, so this places an entity at x and
    // at 0 on the other axes.
    auto at = [](float x) {
        engine::GlobalTransform g;
        g.matrix[3] = glm::vec4(x, 0.0f, 0.0f, 1.0f);
        return g;
    };
    w.spawn(world::EntityId{world::EntityId::Player{"me"}}, at(1.0f));
    w.spawn(world::EntityId{world::EntityId::Chest{}}, at(2.0f));  // not a character: left out
    w.spawn(world::EntityId{world::EntityId::Mob{7}}, at(3.0f));
    w.spawn(world::EntityId{world::EntityId::Npc{"smith"}}, at(4.0f));
    const auto found = h.server_entities(w);
    // Three of the four spawned entities are found, in the order they were spawned.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].kind, dev::ServerEntity::Kind::Player);
    EXPECT_EQ(found[0].id, "me");
    EXPECT_EQ(found[1].kind, dev::ServerEntity::Kind::Mob);
    // A mob's number is turned into text, so its id can be kept in the same field as a player's
    // key or an npc's name.
    EXPECT_EQ(found[1].id, "7");
    EXPECT_EQ(found[1].translation.x, 3.0f);
    EXPECT_EQ(found[2].id, "smith");

    // The own character counts by its key, also before it has a transform.
    EXPECT_TRUE(h.player_present(w, "me"));
    // "7" is in the list of entities but belongs to a mob, and presence is asked for players
    // alone.
    EXPECT_FALSE(h.player_present(w, "7"));
    w.spawn(world::EntityId{world::EntityId::Player{"fresh"}});
    EXPECT_TRUE(h.player_present(w, "fresh"));
    // Letter case counts, so a caller has to build the key in the same case as the entity's own.
    EXPECT_FALSE(h.player_present(w, "Fresh"));
}

TEST(DevHooksShipped, FakeCastFindsTheOwnCharacterByItsKeyAlone) {
    Env env;
    env.set("PELMORA_FAKECAST", "1.5");
    DevApp app(AppState::Game, env);
    Session& s = app.world().resource_mut<Session>();
    s.account = "Acc";
    s.character = "Hero";
    app.build_with_default_hooks();
    app.frame();
    EXPECT_FALSE(app.world().resource<CastProgress>().active) << "no own character yet";
    // Synced this frame: an identity, no transform.
    app.world().spawn(world::EntityId{world::EntityId::Player{"acc:hero"}});
    app.frame();
    // The identity was enough. If the cast waited for the character to have a transform as well,
    // it would still be inactive here.
    EXPECT_TRUE(app.world().resource<CastProgress>().active);
    EXPECT_EQ(app.world().resource<CastProgress>().cast_secs, 1.5f);
}
