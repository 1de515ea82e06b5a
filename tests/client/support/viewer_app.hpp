// The model viewer's application headless on a temporary asset root with two
// models: "models/rig.glb" (the two-bone rig with clips walk, idle and an
// unnamed third) and "models/still.glb" (the same mesh, nothing animated).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../engine/gltf_fixture.hpp"
#include "engine/app/app.hpp"
#include "engine/asset/asset_server.hpp"
#include "engine/asset/scene.hpp"
#include "engine/ecs/world.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "support/temp_dir.hpp"
#include "viewer/mod.hpp"
#include "viewer/studio.hpp"
#include "viewer/wiring.hpp"

namespace viewer_support {

using engine::Entity;
using engine::KeyCode;
using engine::World;
using viewer::SubjectAnim;
using viewer::ViewerCfg;

// The two-bone rig with its clips named walk, idle and (the third) nothing.
inline fixture::Builder walk_idle_rig() {
    fixture::Builder b = fixture::two_bone_rig();
    b.model.animations[0].name = "walk";
    b.model.animations[1].name = "idle";
    b.model.animations[2].name = "";
    return b;
}

// The same nodes and mesh, nothing animated: no animation player.
inline fixture::Builder still_model() {
    fixture::Builder b = fixture::two_bone_rig();
    b.model.animations.clear();
    b.model.skins.clear();
    b.model.nodes[3].skin = -1;
    return b;
}

inline viewer::Subject subject(std::string model) {
    viewer::Subject s;
    s.model = std::move(model);
    return s;
}

// Frame time held at a fixed step.
struct FixedStep {
    double secs = 0.0;
};
inline void fixed_step_system(World& world) {
    const FixedStep* step = world.get_resource<FixedStep>();
    if (step == nullptr) return;
    engine::Time t = world.resource<engine::Time>();
    t.advance_by(step->secs);
    world.resource_mut<engine::Time>() = t;
}

// The viewer on a temporary asset root, without a window.
class ViewerApp {
public:
    explicit ViewerApp(ViewerCfg cfg, bool start = true) : cfg_(std::move(cfg)) {
        EXPECT_TRUE(walk_idle_rig().write(dir / "models/rig.glb"));
        EXPECT_TRUE(still_model().write(dir / "models/still.glb"));
        if (start) this->start();
    }
    void start() {
        app.add_plugin(engine::PlatformPlugin::headless_with());
        app.add_plugin(engine::AssetPlugin{dir.path(), 1});
        app.add_plugin(engine::AnimationPlugin{});
        // After the platform's clock, before the viewer's systems.
        app.add_systems(engine::StateTransition, engine::system("test::fixed_step", fixed_step_system));
        viewer::build_viewer_app(app, cfg_);
        frame();
    }

    // From the next frame on every frame lasts `secs`.
    void fixed_step(double secs) { world().insert_resource(FixedStep{secs}); }
    engine::HeadlessBackend& backend() { return *world().resource<engine::Platform>().headless(); }
    void push(engine::PlatformEvent event) { backend().push(std::move(event)); }
    void hold(KeyCode key, bool down = true) {
        push(
            engine::KeyboardInput{key, {}, down ? engine::ButtonState::Pressed : engine::ButtonState::Released, false});
    }
    void mouse(engine::MouseButton button, bool down = true) {
        push(engine::MouseButtonInput{button, down ? engine::ButtonState::Pressed : engine::ButtonState::Released});
    }
    void cursor(float x, float y) { push(engine::CursorMoved{{x, y}}); }

    World& world() { return app.world(); }
    viewer::ViewerRt& rt() { return world().resource_mut<viewer::ViewerRt>(); }

    void frame(int n = 1) {
        for (int i = 0; i < n; ++i) app.update();
    }
    // Frames until every asset asked for has arrived and been taken up.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(world().resource_mut<engine::AssetServer>().wait_for_idle());
            frame();
        }
    }
    void tap(const std::vector<KeyCode>& keys) {
        auto* backend = world().resource<engine::Platform>().headless();
        for (KeyCode k : keys) {
            backend->push(engine::KeyboardInput{k, {}, engine::ButtonState::Pressed, false});
            backend->push(engine::KeyboardInput{k, {}, engine::ButtonState::Released, false});
        }
        frame();
    }

    std::vector<Entity> roots() {
        std::vector<Entity> out;
        for (Entity e : world().query<Entity>(engine::With<viewer::SubjectTag>{})) out.push_back(e);
        return out;
    }
    const SubjectAnim* anim(std::size_t i = 0) { return world().get<SubjectAnim>(roots().at(i)); }
    std::vector<std::string> clip_names(std::size_t i = 0) {
        std::vector<std::string> out;
        if (const SubjectAnim* a = anim(i))
            for (const auto& c : a->clips) out.push_back(c.name);
        return out;
    }
    std::string status() {
        for (const engine::ui::Text& text :
             world().query<const engine::ui::Text&>(engine::With<viewer::ViewerStatusText>{}))
            return text.text;
        return "(no status line)";
    }

    testing_support::TempDir dir;
    engine::App app;

private:
    ViewerCfg cfg_;
};

inline ViewerCfg one(std::string model, std::optional<std::string> clip = std::nullopt) {
    ViewerCfg cfg;
    cfg.subjects.push_back(subject(std::move(model)));
    cfg.clip = std::move(clip);
    return cfg;
}

}  // namespace viewer_support
