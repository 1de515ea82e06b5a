// Cartoon shading for the model viewer: every mesh drawn with an opaque, lit
// standard material gets a copy of that material whose fragment stage is
// "shaders/toon.glsl". The game never adds ToonPlugin; the viewer does when
// PELMORA_TOON is set.
#pragma once

#include <memory>
#include <optional>
#include <unordered_map>

#include "engine/asset/handle.hpp"
#include "engine/render/material.hpp"
#include "world/custom_material.hpp"

namespace engine {
class App;
class World;
}  // namespace engine

namespace world {

inline constexpr const char* TOON_SHADER = "shaders/toon.glsl";

// The toon extension: no data and no bindings of its own, only the fragment stage.
struct ToonExt {
    friend bool operator==(const ToonExt&, const ToonExt&) = default;
};

// The standard material `base` drawn with the toon fragment stage; colours,
// textures, alpha mode, culling and lighting flags are the base's.
struct ToonMaterial {
    engine::StandardMaterial base;
    ToonExt extension;

    static constexpr const char* NAME = "toon";
    static CustomMaterialSettings settings() { return {TOON_SHADER, {}, {}}; }
    std::optional<engine::MaterialBindings> bindings() const { return engine::MaterialBindings{}; }
};

using ToonMaterial3d = Material3d<ToonMaterial>;

// The toon copy of each standard material met, by the material's identity.
// Entries are never removed and keep both materials alive.
struct ToonCache {
    std::unordered_map<std::shared_ptr<engine::StandardMaterial>, engine::Handle<ToonMaterial>> entries;
};

// On every mesh entity toonify has looked at, swapped or not.
struct ShadingClassified {};

// The toon material kind, ToonCache (unless there is one) and toonify, which
// runs only in the Info and Game states.
struct ToonPlugin {
    void build(engine::App& app) const;
};

// Every frame: each mesh entity with a standard material that has not been
// looked at yet is marked; an opaque, lit one trades its material for the
// toon copy (made once per standard material, from its settings of that
// moment). An entity whose material is not there yet is looked at again
// next frame.
void toonify(engine::World& world);

}  // namespace world
