#include "ui/hud/cooldown.hpp"

#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "engine/asset/handle.hpp"
#include "engine/ecs/world.hpp"
#include "engine/render/image.hpp"
#include "engine/ui/ui.hpp"
#include "numeric.hpp"

namespace hud::cooldown {

float secs_between(Instant from, Instant to) {
    if (to <= from) return 0.0f;
    const auto d = to - from;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - whole);
    return static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
}

float unit_fraction(float f) {
    if (!(f > 0.0f)) return 0.0f;  // also NaN
    return f < 1.0f ? f : 1.0f;
}

Remaining remaining(const PlayerData& player, std::uint8_t skill, Instant now) {
    if (skill == proto::SkillId::AUTO_ATTACK_BYTE) {
        if (!player.swing) return {};
        const float r = secs_between(now, player.swing->first);
        return {unit_fraction(r / player.swing->second), r};
    }
    if (skill >= ABILITY_COOLDOWN_SECS.size()) return {};
    const auto it = player.cooldowns.find(static_cast<proto::AbilityId>(skill));
    if (it == player.cooldowns.end()) return {};
    const float r = secs_between(now, it->second);
    if (r == 0.0f) return {};
    return {unit_fraction(r / ABILITY_COOLDOWN_SECS[skill]), r};
}

std::string secs_text(float secs) { return fmt::format("{}", numeric::float_to_i32(std::ceil(secs))); }

engine::Image new_cooldown_image() {
    engine::Image image;
    image.size = {IMAGE_SIZE, IMAGE_SIZE};
    image.format = engine::ImageFormat::Rgba8Srgb;
    image.data.assign(IMAGE_BYTES, 0);
    image.sampler.mag_filter = engine::ImageFilterMode::Nearest;
    image.sampler.min_filter = engine::ImageFilterMode::Nearest;
    image.sampler.mipmap_filter = engine::ImageFilterMode::Nearest;
    image.sampler.mipmaps = false;
    image.sampler.address_mode_u = engine::ImageAddressMode::ClampToEdge;
    image.sampler.address_mode_v = engine::ImageAddressMode::ClampToEdge;
    image.sampler.address_mode_w = engine::ImageAddressMode::ClampToEdge;
    image.keep_data_after_upload = true;
    return image;
}

namespace {

// Each pixel centre's direction as a turn from straight down (0) through the
// left (0.25), straight up (0.5) and the right (0.75). It does not depend on
// the fraction, so every repaint is comparisons only.
const std::array<float, std::size_t{IMAGE_SIZE} * IMAGE_SIZE>& pixel_turns() {
    static const auto table = [] {
        std::array<float, std::size_t{IMAGE_SIZE} * IMAGE_SIZE> t{};
        constexpr float n = static_cast<float>(IMAGE_SIZE);
        for (std::uint32_t y = 0; y < IMAGE_SIZE; ++y) {
            for (std::uint32_t x = 0; x < IMAGE_SIZE; ++x) {
                const float dx = (static_cast<float>(x) + 0.5f) / n - 0.5f;  // to the right
                const float dy = 0.5f - (static_cast<float>(y) + 0.5f) / n;  // upward
                const float theta = std::atan2(dx, dy);                      // from straight up, clockwise
                float turn = std::fmod(theta / (2.0f * std::numbers::pi_v<float>)+0.5f, 1.0f);
                if (turn < 0.0f) turn += 1.0f;
                t[std::size_t{y} * IMAGE_SIZE + x] = turn;
            }
        }
        return t;
    }();
    return table;
}

}  // namespace

void paint_cooldown(std::span<std::uint8_t> pixels, float fraction) {
    const auto& turns = pixel_turns();
    const float f = unit_fraction(fraction);
    const float low = f / 2.0f;
    const float high = 1.0f - f / 2.0f;
    const std::size_t n = std::min(turns.size(), pixels.size() / 4);
    for (std::size_t i = 0; i < n; ++i) {
        const bool dark = turns[i] < low || turns[i] > high;
        std::uint8_t* p = pixels.data() + 4 * i;
        p[0] = p[1] = p[2] = 0;
        p[3] = dark ? DARK[3] : 0;
    }
}

void cooldown_overlay_system(engine::World& world) {
    const auto* clock = world.get_resource<HudClock>();
    const Instant now = clock != nullptr && clock->now ? clock->now() : std::chrono::steady_clock::now();
    static const PlayerData NO_PLAYER;
    const auto* player_res = world.get_resource<PlayerData>();
    const PlayerData& player = player_res != nullptr ? *player_res : NO_PLAYER;
    auto images = world.get_resource_mut<engine::Assets<engine::Image>>();

    for (auto [e, fx, node] : world.query<engine::Entity, engine::Mut<CooldownFx>, const engine::ui::ImageNode&>()) {
        const auto children = world.children_of(e);
        if (children.empty()) continue;
        const Remaining left = remaining(player, fx.get().skill, now);
        const bool running = left.running();

        if ((running || fx.get().active) && images && images.get().contains(node.handle)) {
            // Mutable access marks the image changed, so the renderer uploads it again.
            engine::Image* image = images.get_mut().get_mut(node.handle);
            if (image->data.size() != IMAGE_BYTES) image->data.assign(IMAGE_BYTES, 0);
            paint_cooldown(image->data, left.fraction);
        }
        fx.set_if_neq(CooldownFx{running, fx.get().skill});

        const std::string text = running ? secs_text(left.secs) : std::string{};
        for (engine::Entity child : children) {
            if (!world.has<CooldownSecs>(child)) continue;
            if (auto t = world.get_mut<engine::ui::Text>(child); t && t.get().text != text) t->text = text;
        }
    }
}

}  // namespace hud::cooldown
