// The action bar's nodes as the HUD builds them, and the HUD's clock held by
// the test: the slot of an index, its icon, overlay and seconds text, and the
// overlay's pixels.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ecs/world.hpp"
#include "engine/render/image.hpp"
#include "engine/ui/ui.hpp"
#include "state.hpp"
#include "support/hud_app.hpp"
#include "ui/hud/actionbar.hpp"
#include "ui/hud/cooldown.hpp"

namespace testing_support {

// The HUD's icons and those of the skills and weapon the bar tests show.
inline std::vector<std::string> bar_icons() {
    std::vector<std::string> icons = HUD_ICONS;
    for (const char* name : {"Fist01", "SkillSunder", "SkillFanOfKnives", "SkillHeavyBlow"})
        icons.push_back(std::string("textures/items/") + name + ".png");
    return icons;
}

// The HUD's clock, moved by the test only.
struct TestClock {
    Instant t0 = std::chrono::steady_clock::now();
    std::shared_ptr<Instant> at = std::make_shared<Instant>(t0);

    void install(engine::World& w) const {
        w.insert_resource(hud::cooldown::HudClock{[at = at] { return *at; }});
    }
    // t0 plus `secs`.
    Instant after(double secs) const {
        return t0 +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(secs));
    }
    void set(double secs) const { *at = after(secs); }
};

inline engine::Entity slot_node(engine::World& w, std::uint8_t index) {
    for (auto [e, s] : w.query<engine::Entity, const hud::actionbar::ActionbarSlot&>())
        if (s.index == index) return e;
    return engine::Entity::null();
}

// A filled slot's children: the icon, the overlay and the overlay's text.
struct SlotParts {
    engine::Entity icon = engine::Entity::null();
    engine::Entity overlay = engine::Entity::null();
    engine::Entity secs = engine::Entity::null();
    bool complete() const { return !icon.is_null() && !overlay.is_null() && !secs.is_null(); }
};
inline SlotParts slot_parts(engine::World& w, std::uint8_t index) {
    const auto kids = w.children_of(slot_node(w, index));
    SlotParts p;
    if (kids.size() != 2) return p;
    p.icon = kids[0];
    p.overlay = kids[1];
    const auto text = w.children_of(p.overlay);
    if (text.size() == 1) p.secs = text[0];
    return p;
}

inline const engine::Image* overlay_image(engine::World& w, engine::Entity overlay) {
    const auto* node = w.get<engine::ui::ImageNode>(overlay);
    return node != nullptr ? node->handle.get().get() : nullptr;
}

// Pixels of 48 × 48 RGBA8 that are the fan's dark, and whether all others are clear.
struct FanCount {
    std::size_t dark = 0;
    bool others_clear = true;
};
inline FanCount count_fan(const std::vector<std::uint8_t>& px) {
    FanCount c;
    for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
        const bool dark = px[i] == 0 && px[i + 1] == 0 && px[i + 2] == 0 && px[i + 3] == 205;
        const bool clear = px[i] == 0 && px[i + 1] == 0 && px[i + 2] == 0 && px[i + 3] == 0;
        c.dark += dark;
        if (!dark && !clear) c.others_clear = false;
    }
    return c;
}
inline bool dark_at(const std::vector<std::uint8_t>& px, int x, int y) { return px.at((y * 48 + x) * 4 + 3) == 205; }

}  // namespace testing_support
