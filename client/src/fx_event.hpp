// Combat and cast occurrences passed from the server-message dispatcher to
// the animation and effect systems. Each variant carries the fields of the
// server message of the same name that its readers need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "proto.hpp"

// Carries one occurrence as a tagged union: the alternative held in event says what happened, and
// a reader picks out the kinds it handles. Each alternative owns its strings and values, so an
// event refers to nothing in the message it was made from. Equality is memberwise throughout,
// which makes two events equal only if they hold the same alternative with equal fields.
struct FxEvent {
    struct Attack {
        std::string attacker_id;
        proto::Vec2 attacker_pos;
        proto::Vec2 target_pos;
        std::int32_t damage = 0;
        bool dodged = false;
        proto::TargetType attacker_type = proto::TargetType::None;
        proto::TargetType target_type = proto::TargetType::None;
        std::optional<proto::AbilityId> ability;  // none: the basic weapon attack
        friend bool operator==(const Attack&, const Attack&) = default;
    };
    struct Cast {
        std::string caster_id;
        proto::Vec2 caster_pos;
        // Empty when the cast carries no target position, so readers must check it before use.
        std::optional<proto::Vec2> target_pos;
        proto::AbilityId ability = proto::AbilityId::HeavyBlow;
        friend bool operator==(const Cast&, const Cast&) = default;
    };
    struct CastStart {
        std::string caster_id;
        float cast_secs = 0.0f;
        // The default is a real ability, not a marker for none, so whoever fills the event must
        // set it.
        proto::AbilityId ability = proto::AbilityId::HeavyBlow;
        friend bool operator==(const CastStart&, const CastStart&) = default;
    };
    struct CastInterrupt {
        std::string caster_id;
        friend bool operator==(const CastInterrupt&, const CastInterrupt&) = default;
    };
    struct CastRelease {
        std::string caster_id;
        std::string target_id;
        std::optional<std::uint32_t> projectile_id;  // none: a release without a projectile
        proto::TargetType target_type = proto::TargetType::None;
        proto::AbilityId ability = proto::AbilityId::HeavyBlow;
        friend bool operator==(const CastRelease&, const CastRelease&) = default;
    };
    struct ProjectileFizzle {
        std::uint32_t projectile_id = 0;
        friend bool operator==(const ProjectileFizzle&, const ProjectileFizzle&) = default;
    };
    struct Heal {
        proto::Vec2 target_pos;
        std::int32_t amount = 0;
        friend bool operator==(const Heal&, const Heal&) = default;
    };
    // Has the same fields as Heal; only the type tells the two apart.
    struct Xp {
        proto::Vec2 target_pos;
        std::int32_t amount = 0;
        friend bool operator==(const Xp&, const Xp&) = default;
    };

    // A default-constructed FxEvent holds an Attack, the first alternative, so reordering the list
    // changes that default as well as the variant's indices.
    std::variant<Attack, Cast, CastStart, CastInterrupt, CastRelease, ProjectileFizzle, Heal, Xp> event;
    friend bool operator==(const FxEvent&, const FxEvent&) = default;
};
