// worn_prune_system: each rigid worn copy keeps only the parts of its mount.
#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "engine/ecs/commands.hpp"
#include "engine/ecs/world.hpp"
#include "world/weapon.hpp"

namespace world::weapon {

using engine::Entity;
using engine::World;

namespace {

// Strips each worn copy down to the nodes that belong on its mount, once per copy.
// worn_prune_system picks copies that have children and are not yet marked pruned, and prune walks
// each tree from the top. A named node is judged by its slot's keywords and then by its "_l" or
// "_r" mark, through marked and keeps. Nodes that fail are despawned, and the pruned flag stops
// later frames from walking the copy again.
bool is_ascii_letter(char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }

bool begins_with_any(std::string_view name, std::span<const std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return name.starts_with(w); });
}

// A keyword of another row of the same slot: a part that belongs elsewhere.
bool begins_with_other_row(std::string_view name, std::size_t row) {
    for (std::size_t i = 0; i < MOUNTS.size(); ++i) {
        // Only rows of the same slot compete. On the hips row "greave_l" belongs to the shin rows,
        // whereas keywords of the Chest rows are never consulted.
        if (i == row || MOUNTS[i].slot != MOUNTS[row].slot) continue;
        if (begins_with_any(name, MOUNTS[i].keywords)) return true;
    }
    return false;
}

std::optional<char> side_letter(MountSide side) {
    if (side == MountSide::Left) return 'l';
    if (side == MountSide::Right) return 'r';
    return std::nullopt;
}

// Whether some direct child's name is marked for the mount's side.
bool child_marked(const World& world, Entity node, std::optional<char> letter) {
    // Looks one level down, so an unmarked group node survives when it directly holds a part for
    // this side.
    if (!letter) return false;
    for (Entity c : world.children_of(node))
        if (const engine::Name* n = world.get<engine::Name>(c); n != nullptr && marked(n->value, *letter)) return true;
    return false;
}

// Walks the copy's tree once, despawning what does not belong to its mount.
void prune(World& world, Entity piece_entity, const WornPiece& piece) {
    // Used as an index without a check here; the caller makes sure it is within MOUNTS.
    const std::size_t row = piece.mount;
    const Mount& mount = MOUNTS[row];
    const MountSide side = mount.side;
    const std::optional<char> letter = side_letter(side);
    auto& commands = world.commands();

    // (node, kept below a node marked for the mount's side)
    std::vector<std::pair<Entity, bool>> stack;
    // The copy's own entity is not judged, only what lies below it.
    for (Entity c : world.children_of(piece_entity)) stack.emplace_back(c, false);
    const auto push_children = [&](Entity node, bool flag) {
        for (Entity c : world.children_of(node)) stack.emplace_back(c, flag);
    };
    while (!stack.empty()) {
        const auto [node, inherited] = stack.back();
        stack.pop_back();
        const engine::Name* name_c = world.get<engine::Name>(node);
        // Unnamed nodes cannot be judged, so they stay and hand the inherited flag on to their
        // children.
        if (name_c == nullptr) {
            push_children(node, inherited);
            continue;
        }
        const std::string_view name = name_c->value;
        bool keep = false;
        bool flag = false;
        if (inherited) {
            // Below a node marked for this side the keywords no longer matter, and only a mark for
            // the opposite side drops a node.
            keep = keeps(side, name, true);
            flag = true;
        } else {
            // The mount's own keywords are tested first because left and right rows share them:
            // "pauld_l" on arm_l also begins with a keyword of arm_r and would otherwise be
            // rejected.
            if (begins_with_any(name, mount.keywords) || !begins_with_other_row(name, row))
                keep = keeps(side, name, child_marked(world, node, letter));
            // Set from the node's own mark, not from a marked child, so the unmarked siblings of
            // that child are still judged for themselves.
            flag = letter && marked(name, *letter);
        }
        if (keep) {
            push_children(node, flag);
            continue;
        }
        log().info("worn_prune: drop '{}' on {} mount ({})", name, to_string(side), piece.name);
        commands.entity(node).despawn();
    }
}

}  // namespace

bool marked(std::string_view name, char c) {
    const char pattern[2] = {'_', c};
    // The underscore and letter must end the name or be followed by a non-letter: "arm_l",
    // "leg_l_pivot" and "sleeve_l2" are marked 'l', "arm_lower" is not. The search goes on after a
    // miss, so "low_leg_l" is still found.
    for (std::size_t p = name.find(std::string_view(pattern, 2)); p != std::string_view::npos;
         p = name.find(std::string_view(pattern, 2), p + 1)) {
        if (p + 2 == name.size() || !is_ascii_letter(name[p + 2])) return true;
    }
    return false;
}

bool keeps(MountSide side, std::string_view name, bool b) {
    // b says that a parent or child already settled the side, so an unmarked name passes. A mark
    // for the opposite side overrules b, and Unmarked ignores b altogether.
    switch (side) {
        case MountSide::Whole:
            return true;
        case MountSide::Left:
            return !marked(name, 'r') && (b || marked(name, 'l'));
        case MountSide::Right:
            return !marked(name, 'l') && (b || marked(name, 'r'));
        case MountSide::Unmarked:
            return !marked(name, 'l') && !marked(name, 'r');
    }
    return true;
}

void worn_prune_system(World& world) {
    for (auto [e, piece] : world.query<Entity, engine::Mut<WornPiece>>()) {
        // A copy without children is left unflagged, so it is looked at again on the next run.
        if (piece.get().pruned || world.children_of(e).empty()) continue;
        // A row outside the table keeps the whole model.
        if (piece.get().mount < MOUNTS.size()) prune(world, e, piece.get());
        // Also set when the row lies outside the table, so such a copy is not visited again.
        piece->pruned = true;
    }
}

}  // namespace world::weapon
