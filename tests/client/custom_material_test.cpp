// World materials with their own shader: an entity gets its GPU material only
// once the shader and every image the material samples have loaded, and
// entities that draw one material asset share one GPU material.
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/render/render_plugin.hpp"
#include "world/custom_material.hpp"
#include "world/portal.hpp"
#include "world/terrain.hpp"

using namespace engine;
using world::MaterialShader;
using world::PortalMaterial;
using world::WaterMaterial;

namespace {

// The two plugins without an AssetServer: the tests hand the shader over themselves.
class MaterialApp {
public:
    MaterialApp() {
        app.add_plugins(world::WaterMaterialPlugin{}, world::PortalMaterialPlugin{});
        app.update();
    }
    template <class M>
    void shader_arrives(const char* source) {
        app.world().resource_mut<MaterialShader<M>>().shader =
            Handle<Shader>::from_value(Shader{M::settings().shader, source});
    }
    template <class M>
    Entity draw(Handle<M> material) {
        return app.world().spawn(Mesh3d{std::make_shared<Mesh>(rectangle_mesh(1, 1))}, world::Material3d<M>{material});
    }
    const CustomMaterial* gpu(Entity e) {
        const auto* c = app.world().get<CustomMaterial3d>(e);
        return c ? c->material.get() : nullptr;
    }

    App app;
};

Handle<WaterMaterial> water_with(Handle<Image> texture) {
    return Handle<WaterMaterial>::from_value(
        WaterMaterial{world::WaterParams{glm::vec4(0.55f, 0.8f, 1.0f, 0.42f)}, std::move(texture)});
}

}  // namespace

TEST(CustomMaterial, WaterWaitsForItsShaderAndItsImage) {
    MaterialApp t;
    const auto image = Handle<Image>::make("textures/water.png");  // still loading
    const Entity e = t.draw(water_with(image));
    t.app.update();
    EXPECT_EQ(t.gpu(e), nullptr);

    t.shader_arrives<WaterMaterial>("// water");
    t.app.update();
    EXPECT_EQ(t.gpu(e), nullptr) << "the renderer would skip a material without its image";

    Assets<Image>().insert(image, Image::solid({2, 2}, 40, 90, 200));
    t.app.update();
    const CustomMaterial* m = t.gpu(e);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->name, "shaders/water.glsl");
    EXPECT_EQ(m->shader_source, "// water");
    EXPECT_EQ(m->alpha_mode.kind, AlphaModeKind::Blend);
    EXPECT_EQ(m->cull_mode, Face::Back);
    // The std140 block: the colour as four floats.
    ASSERT_EQ(m->bindings.uniform_data.size(), 16u);
    float color[4];
    std::memcpy(color, m->bindings.uniform_data.data(), 16);
    EXPECT_EQ(glm::vec4(color[0], color[1], color[2], color[3]), glm::vec4(0.55f, 0.8f, 1.0f, 0.42f));
    ASSERT_EQ(m->bindings.textures.size(), 1u);
    EXPECT_EQ(m->bindings.textures[0].uniform_name, "water_texture");
    EXPECT_EQ(m->bindings.textures[0].image, image.get());
}

TEST(CustomMaterial, WaterWithoutItsImageNeverDraws) {
    MaterialApp t;
    t.shader_arrives<WaterMaterial>("// water");
    const Entity failed = t.draw(water_with(Handle<Image>::from_value(std::shared_ptr<Image>{})));
    const Entity none = t.draw(water_with(Handle<Image>{}));
    const Entity no_material = t.draw(Handle<WaterMaterial>{});
    for (int i = 0; i < 3; ++i) t.app.update();
    EXPECT_EQ(t.gpu(failed), nullptr);
    EXPECT_EQ(t.gpu(none), nullptr);
    EXPECT_EQ(t.gpu(no_material), nullptr);
}

TEST(CustomMaterial, OneGpuMaterialPerMaterialAsset) {
    MaterialApp t;
    t.shader_arrives<WaterMaterial>("// water");
    t.shader_arrives<PortalMaterial>("// portal");
    const auto image = Handle<Image>::from_value(Image::solid({1, 1}, 1, 2, 3));
    const auto shared = water_with(image);
    const Entity a = t.draw(shared);
    const Entity b = t.draw(shared);
    const Entity other = t.draw(water_with(image));
    const Entity portal = t.draw(Handle<PortalMaterial>::from_value(PortalMaterial{}));
    t.app.update();
    ASSERT_NE(t.gpu(a), nullptr);
    EXPECT_EQ(t.gpu(a), t.gpu(b));
    ASSERT_NE(t.gpu(other), nullptr);
    EXPECT_NE(t.gpu(other), t.gpu(a));

    // The portal: opaque, back faces culled, nothing bound of its own.
    const CustomMaterial* p = t.gpu(portal);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->shader_source, "// portal");
    EXPECT_EQ(p->alpha_mode.kind, AlphaModeKind::Opaque);
    EXPECT_EQ(p->cull_mode, Face::Back);
    EXPECT_TRUE(p->bindings.uniform_data.empty());
    EXPECT_TRUE(p->bindings.textures.empty());

    // A later entity with the shared asset joins the same GPU material; once
    // every holder is gone the next one gets a fresh material.
    const CustomMaterial* first = t.gpu(a);
    const Entity late = t.draw(shared);
    t.app.update();
    EXPECT_EQ(t.gpu(late), first);
    for (const Entity e : {a, b, late}) t.app.world().despawn(e);
    const Entity again = t.draw(shared);
    t.app.update();
    ASSERT_NE(t.gpu(again), nullptr);
    EXPECT_EQ(t.app.world().resource<MaterialShader<WaterMaterial>>().made.size(), 2u);
}
