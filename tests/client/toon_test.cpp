// The toon swap headless: which meshes trade their standard material for a
// toon copy, when, and how copies are shared.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/render/render_plugin.hpp"
#include "state.hpp"
#include "world/toon.hpp"

using namespace engine;
using world::ShadingClassified;
using world::ToonMaterial3d;

namespace {

// Each call returns a new object with the same colour, so two results are equal in value but
// differ as pointers. OneCopyPerStandardMaterialTakenOnce needs that to tell sharing by identity
// from sharing by value.
std::shared_ptr<StandardMaterial> material(AlphaMode mode = AlphaMode::opaque(), bool unlit = false) {
    auto m = std::make_shared<StandardMaterial>();
    m->base_color = Color::srgb(0.8f, 0.3f, 0.2f);
    m->alpha_mode = mode;
    m->unlit = unlit;
    return m;
}

// The constructor runs one update before any mesh exists, so the first frame() after a spawn is
// the first one in which the swap can meet that mesh.
class ToonApp {
public:
    explicit ToonApp(AppState initial = AppState::Game) {
        app.init_state(initial);
        app.add_plugin(world::ToonPlugin{});
        app.update();
    }
    World& world() { return app.world(); }
    // A null material is allowed and still gives the entity a MeshMaterial3d, only an empty one.
    // Nothing is swapped until the next frame().
    Entity mesh(std::shared_ptr<StandardMaterial> m) {
        return world().spawn(Mesh3d{std::make_shared<Mesh>(sphere_mesh(1.0f, 1))}, MeshMaterial3d{std::move(m)});
    }
    // Null means the entity carries no toon material. The pointer is borrowed from the component's
    // handle, so fetch it again after a frame.
    const world::ToonMaterial* toon(Entity e) {
        const ToonMaterial3d* t = world().get<ToonMaterial3d>(e);
        return t != nullptr ? t->material.get().get() : nullptr;
    }
    std::size_t cached() { return world().resource<world::ToonCache>().entries.size(); }
    void frame() { app.update(); }

    App app;
};

}  // namespace

TEST(Toon, OnlyOpaqueLitMaterialsAreSwapped) {
    const struct {
        const char* what;
        AlphaMode mode;
        bool unlit;
        bool swapped;
    } cases[] = {
        {"opaque", AlphaMode::opaque(), false, true},  {"blend", AlphaMode::blend(), false, false},
        {"mask", AlphaMode::mask(0.5f), false, false}, {"premultiplied", AlphaMode::premultiplied(), false, false},
        {"additive", AlphaMode::add(), false, false},  {"multiply", AlphaMode::multiply(), false, false},
        {"unlit", AlphaMode::opaque(), true, false},
    };
    ToonApp t;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto m = material(c.mode, c.unlit);
        const Entity e = t.mesh(m);
        t.frame();
        // The marker is expected for both outcomes: it records that the mesh was looked at, not
        // that it was swapped.
        EXPECT_TRUE(t.world().has<ShadingClassified>(e));
        if (c.swapped) {
            EXPECT_FALSE(t.world().has<MeshMaterial3d>(e));
            ASSERT_NE(t.toon(e), nullptr);
            EXPECT_EQ(t.toon(e)->base.base_color, m->base_color);
            EXPECT_EQ(t.toon(e)->base.alpha_mode.kind, m->alpha_mode.kind);
        } else {
            ASSERT_NE(t.world().get<MeshMaterial3d>(e), nullptr);
            EXPECT_EQ(t.world().get<MeshMaterial3d>(e)->material, m) << "kept as it was";
            EXPECT_EQ(t.toon(e), nullptr);
        }
    }
    // All seven cases ran in the same app, so this total covers them together: the one opaque, lit
    // material made an entry and the six refused ones left none.
    EXPECT_EQ(t.cached(), 1u);
}

TEST(Toon, AMaterialThatArrivesLateIsSwappedInItsFirstFrame) {
    ToonApp t;
    const Entity e = t.mesh(nullptr);
    for (int i = 0; i < 3; ++i) {
        t.frame();
        EXPECT_FALSE(t.world().has<ShadingClassified>(e)) << "looked at again next frame";
    }
    // The entity is still unmarked, so replacing the empty component is enough for the next frame
    // to pick it up.
    t.world().insert(e, MeshMaterial3d{material()});
    t.frame();
    EXPECT_TRUE(t.world().has<ShadingClassified>(e));
    EXPECT_NE(t.toon(e), nullptr);
}

TEST(Toon, OneCopyPerStandardMaterialTakenOnce) {
    ToonApp t;
    const auto shared = material();
    // Three meshes over two materials: a and b must end on one copy and other on its own, hence
    // two cache entries. The second material has the same values as the first, so a cache keyed by
    // contents would fail here.
    const Entity a = t.mesh(shared), b = t.mesh(shared), other = t.mesh(material());
    t.frame();
    ASSERT_NE(t.toon(a), nullptr);
    EXPECT_TRUE(t.world().get<ToonMaterial3d>(a)->material == t.world().get<ToonMaterial3d>(b)->material);
    EXPECT_FALSE(t.world().get<ToonMaterial3d>(a)->material == t.world().get<ToonMaterial3d>(other)->material);
    EXPECT_EQ(t.cached(), 2u);

    // Later edits of the standard material do not reach its copy, and a mesh
    // that comes later still gets the copy as it was made.
    const Color was = shared->base_color;
    // The edit goes through the same pointer, so the cache still finds the old entry for the late
    // mesh.
    shared->base_color = Color::srgb(0.0f, 0.0f, 1.0f);
    const Entity late = t.mesh(shared);
    t.frame();
    EXPECT_EQ(t.toon(a)->base.base_color, was);
    EXPECT_TRUE(t.world().get<ToonMaterial3d>(late)->material == t.world().get<ToonMaterial3d>(a)->material);
    EXPECT_EQ(t.cached(), 2u);
}

TEST(Toon, NothingIsSwappedOutsideInfoAndGame) {
    ToonApp t(AppState::Intro);
    const Entity e = t.mesh(material());
    for (const AppState s : {AppState::Intro, AppState::Characters, AppState::Settings}) {
        t.world().resource_mut<NextState<AppState>>().set(s);
        // One frame is enough to enter the queued state and run its systems, as the Info step
        // below shows; the second checks the state once it has settled.
        t.frame();
        t.frame();
        EXPECT_FALSE(t.world().has<ShadingClassified>(e));
    }
    t.world().resource_mut<NextState<AppState>>().set(AppState::Info);
    t.frame();
    EXPECT_NE(t.toon(e), nullptr) << "from the first frame in Info";
}

TEST(Toon, AnEntityDespawnedInTheSameFrameIsLeftAlone) {
    ToonApp t;
    const Entity e = t.mesh(material());
    Tick tick = 0;
    // The swap is queued, then the entity goes before the queue is applied.
    t.world().run_system(tick, [e](World& w) {
        world::toonify(w);
        w.despawn(e);
    });
    EXPECT_FALSE(t.world().alive(e));
    // The entry is made while toonify runs, not when its queue is applied, so it stays although no
    // entity took the copy.
    EXPECT_EQ(t.cached(), 1u);
    t.frame();
}
