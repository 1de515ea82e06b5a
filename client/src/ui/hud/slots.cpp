#include "ui/hud/slots.hpp"

#include <variant>

#include "engine/ecs/world.hpp"
#include "world/mod.hpp"

namespace hud::slots {

std::optional<LocalPos> local_pos(const Session& session, engine::World& world) {
    const std::string own = session.char_key();
    for (auto [id, target] : world.query<const world::EntityId&, const world::RenderTarget&>()) {
        const auto* player = std::get_if<world::EntityId::Player>(&id.value);
        if (player != nullptr && player->key == own) return LocalPos{own, {target.pos.x, target.pos.z}};
    }
    return std::nullopt;
}

}  // namespace hud::slots
