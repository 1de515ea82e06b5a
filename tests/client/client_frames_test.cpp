// The whole client, headless, against a loopback server: what a frame marks
// changed when the server says nothing or one thing, and what closing the
// application says to the server.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/app/app.hpp"
#include "net.hpp"
#include "proto.hpp"
#include "startup.hpp"
#include "state.hpp"
#include "support/loopback_peer.hpp"
#include "ui/hud/actionbar.hpp"
#include "ui/hud/hud_state.hpp"
#include "ui/widgets.hpp"

namespace {

using testing_support::Bytes;
using testing_support::LoopbackPeer;

// The client as main builds it, without window and renderer.
std::unique_ptr<engine::App> client_app() {
    auto app = std::make_unique<engine::App>();
    app->allow_missing_label("render_system");
    client::build_client_app(*app, Options{});
    return app;
}

template <class T>
void note(const engine::World& w, const char* name, std::vector<std::string>& out) {
    if (w.resource_changed<T>()) out.emplace_back(name);
}

// The resources the dispatcher and the poll write, by name, that changed in
// the last frame.
std::vector<std::string> changed(const engine::World& w) {
    std::vector<std::string> out;
    note<net::NetClient>(w, "NetClient", out);
    note<Session>(w, "Session", out);
    note<WorldState>(w, "WorldState", out);
    note<PlayerData>(w, "PlayerData", out);
    note<hud::ChatLog>(w, "ChatLog", out);
    note<hud::ChatExtras>(w, "ChatExtras", out);
    note<GatherProgress>(w, "GatherProgress", out);
    note<CastProgress>(w, "CastProgress", out);
    note<DepletedNodes>(w, "DepletedNodes", out);
    note<engine::NextState<AppState>>(w, "NextState", out);
    note<TextFocus>(w, "TextFocus", out);
    note<hud::HudFlags>(w, "HudFlags", out);
    note<AdminAccounts>(w, "AdminAccounts", out);
    note<VendorShop>(w, "VendorShop", out);
    note<CorpseLootState>(w, "CorpseLootState", out);
    note<HouseChestState>(w, "HouseChestState", out);
    note<hud::actionbar::ActionbarSlots>(w, "ActionbarSlots", out);
    return out;
}

using Names = std::vector<std::string>;

TEST(ClientFrames, AQuietFrameChangesNothingAndOneChatLineOnlyTheChat) {
    LoopbackPeer peer;
    auto app = client_app();
    engine::World& w = app->world();
    ASSERT_TRUE(peer.connect(w.resource_mut<net::NetClient>()));
    w.resource_mut<engine::NextState<AppState>>().set(AppState::Game);
    for (int i = 0; i < 3; ++i) app->update();
    ASSERT_EQ(w.resource<engine::State<AppState>>().get(), AppState::Game);

    for (int i = 0; i < 5; ++i) {
        app->update();
        EXPECT_EQ(changed(w), Names{}) << "quiet frame " << i;
    }

    peer.write(testing_support::frame(proto::encode(proto::ServerMessage{proto::server::Chat{"Ann", "hi", 5, false}})));
    bool arrived = false;
    for (int i = 0; i < 5000 && !arrived; ++i) {
        app->update();
        const Names now = changed(w);
        arrived = w.resource_changed<hud::ChatLog>();
        if (arrived) {
            // Reading the frame out of the stream is the connection's change.
            EXPECT_EQ(now, (Names{"NetClient", "ChatLog"}));
        } else {
            // Bytes on their way may fill the receive buffer, nothing else.
            EXPECT_TRUE(now.empty() || now == Names{"NetClient"}) << ::testing::PrintToString(now);
        }
    }
    ASSERT_TRUE(arrived);
    ASSERT_EQ(w.resource<hud::ChatLog>().entries.size(), 1u);
    EXPECT_EQ(w.resource<hud::ChatLog>().entries[0].text, "hi");
    app->update();
    EXPECT_EQ(changed(w), Names{});
}

TEST(ClientFrames, ClosingTheApplicationWhileConnectedSaysLogout) {
    LoopbackPeer peer;
    auto app = client_app();
    ASSERT_TRUE(peer.connect(app->world().resource_mut<net::NetClient>()));
    app->update();
    app.reset();  // what the end of main does once the window closed
    EXPECT_EQ(peer.read_to_end(), (Bytes{0x00, 0x00, 0x00, 0x01, 0x2A}));
}

}  // namespace
