// Skin and hair tints: which meshes a look recolours and how, when a rig or
// an outfit counts as done, and a hair mesh that is tinted once whichever
// frame its outfit and its rig are dealt with in.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/asset/scene.hpp"
#include "engine/ecs/components.hpp"
#include "engine/ecs/world.hpp"
#include "engine/render/render_plugin.hpp"
#include "support/log_capture.hpp"
#include "weapon_fixture.hpp"
#include "world/weapon.hpp"

namespace {

using engine::Color;
using engine::Entity;
using engine::StandardMaterial;
using engine::World;
using world::Look;

using MaterialPtr = std::shared_ptr<StandardMaterial>;

constexpr float TINT_NAN = std::numeric_limits<float>::quiet_NaN();

// The roughness is set explicitly so that a test can tell whether a recoloured copy kept the
// properties other than colour.
MaterialPtr grey(float srgb = 0.5f) {
    auto m = std::make_shared<StandardMaterial>();
    m->base_color = Color::srgb(srgb, srgb, srgb);
    m->perceptual_roughness = 0.8f;
    return m;
}

// The two tint systems in their order of the gear chain.
struct Tints {
    Entity rig(std::array<float, 3> skin, std::array<float, 3> hair) {
        return w.spawn(Look{"m", "", "", "", skin, hair}, engine::Transform{});
    }
    // The default argument is evaluated on each call, so meshes have separate materials unless a
    // test passes the same pointer twice. An empty name leaves the name component off, which is
    // different from having a name that matches no prefix.
    Entity mesh(Entity parent, const std::string& material_name, MaterialPtr material = grey()) {
        const Entity e = w.spawn_child(parent, engine::MeshMaterial3d{std::move(material)});
        if (!material_name.empty()) w.insert(e, engine::GltfMaterialName{material_name});
        return e;
    }
    // Each system has its own tick, kept between frames, so running one does not disturb the
    // other's. The rig's pass runs before the outfits' pass, and the frame-order test below
    // depends on both running in the same frame.
    void frame() {
        w.run_system(ticks[0], world::weapon::look_tint_system);
        w.run_system(ticks[1], world::weapon::look_part_tint_system);
    }
    const MaterialPtr& material(Entity e) { return w.get<engine::MeshMaterial3d>(e)->material; }
    glm::vec4 srgb(Entity e) { return material(e)->base_color.to_srgba(); }

    World w;
    engine::Tick ticks[2] = {0, 0};
};

// The tolerance covers rounding when a colour is converted from sRGB to linear and back.
void expect_srgb(glm::vec4 got, glm::vec4 want, const std::string& what) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], 1e-5f) << what << " channel " << c;
}

TEST(LookTint, NeutralLooksAreMarkedWithoutCopies) {
    // A component that is no number counts as 1.
    for (auto skin : {std::array<float, 3>{1, 1, 1}, std::array<float, 3>{TINT_NAN, 1, 1}}) {
        Tints t;
        // Infinity in the hair colour counts as 1 just as the NaN in the skin does, so both
        // colours are neutral here.
        const Entity rig = t.rig(skin, {1, 1, std::numeric_limits<float>::infinity()});
        const MaterialPtr shared = grey();
        const Entity body = t.mesh(rig, "MI_Superhero_Skin", shared);
        t.frame();
        EXPECT_TRUE(t.w.has<world::LookTintApplied>(rig));
        // Comparing pointers shows that the mesh still uses the shared material and not a copy
        // with equal values.
        EXPECT_EQ(t.material(body), shared);
    }
}

// The tint multiplies the sRGB values: a base of 0.5 with the skin 1, 0.8, 0.6 gives 0.5, 0.4,
// 0.3, and with the hair 0.5 gives 0.25. Prefixes are case-sensitive and must be complete, so
// "MI_hair" and "MI_Superher" keep their grey.
TEST(LookTint, RecoloursByMaterialNamePrefix) {
    testing_support::LogCapture log(fixture::kGearLogPattern);
    Tints t;
    const Entity rig = t.rig({1, 0.8f, 0.6f}, {0.5f, 0.5f, 0.5f});
    // The meshes hang below this extra node so that a search of the rig's direct children alone
    // would miss them.
    const Entity node = t.w.spawn_child(rig);
    struct Case {
        const char* name;
        glm::vec4 want;  // sRGB
    } cases[] = {
        {"MI_Superhero", {0.5f, 0.4f, 0.3f, 1}}, {"MI_Superhero_Body", {0.5f, 0.4f, 0.3f, 1}},
        {"MI_Hair", {0.25f, 0.25f, 0.25f, 1}},   {"MI_HairTips", {0.25f, 0.25f, 0.25f, 1}},
        {"mi_superhero", {0.5f, 0.5f, 0.5f, 1}}, {"MI_Superher", {0.5f, 0.5f, 0.5f, 1}},
        {"MI_hair", {0.5f, 0.5f, 0.5f, 1}},      {"MI_Hai", {0.5f, 0.5f, 0.5f, 1}},
        {"M_Eyes", {0.5f, 0.5f, 0.5f, 1}},
    };
    // Two meshes on one material each get their own copy.
    const MaterialPtr shared = grey();
    std::vector<Entity> meshes;
    // Names starting with "MI" share one material, including the three that must stay grey.
    // Changing that material in place would recolour those as well.
    for (const Case& c : cases) meshes.push_back(t.mesh(node, c.name, c.name[1] == 'I' ? shared : grey()));
    t.frame();
    for (std::size_t i = 0; i < meshes.size(); ++i) expect_srgb(t.srgb(meshes[i]), cases[i].want, cases[i].name);
    expect_srgb(shared->base_color.to_srgba(), {0.5f, 0.5f, 0.5f, 1}, "the shared material");
    EXPECT_NE(t.material(meshes[0]), t.material(meshes[1]));
    EXPECT_EQ(t.material(meshes[0])->perceptual_roughness, 0.8f) << "a copy in every other property";
    // The count of 4 covers the two skin and two hair names; the five meshes without a matching
    // prefix are not counted.
    EXPECT_EQ(fixture::gear_info(log),
              std::vector<std::string>{"look_tint: rig " + engine::to_string(rig) + " recolored 4 meshes"});
    EXPECT_TRUE(t.w.has<world::LookTintApplied>(rig));
}

// In the second row the NaN counts as 1 while the other channels still apply, so 0.4 becomes 0.4,
// 0.2 and 0.8.
TEST(LookTint, ChannelsAreMultipliedAsSent) {
    struct Case {
        std::array<float, 3> skin;
        float base;
        glm::vec4 want;
    } cases[] = {
        {{1.2f, 1, 0.5f}, 1.0f, {1.2f, 1, 0.5f, 1}},  // above 1: not clamped
        {{TINT_NAN, 0.5f, 2}, 0.4f, {0.4f, 0.2f, 0.8f, 1}},
    };
    for (const Case& c : cases) {
        Tints t;
        const Entity rig = t.rig(c.skin, {1, 1, 1});
        const Entity body = t.mesh(rig, "MI_Superhero", grey(c.base));
        t.frame();
        expect_srgb(t.srgb(body), c.want, "skin");
        EXPECT_TRUE(std::isfinite(t.material(body)->base_color.linear.r));
    }
}

TEST(LookTint, OnlyTheChosenColourAndOnlyOnce) {
    testing_support::LogCapture log(fixture::kGearLogPattern);
    Tints t;
    // Neutral skin: the skin meshes keep their material; only hair counts.
    const Entity rig = t.rig({1, 1, 1}, {0.5f, 0.5f, 0.5f});
    const MaterialPtr skin = grey();
    const Entity body = t.mesh(rig, "MI_Superhero", skin);
    const Entity hair = t.mesh(rig, "MI_Hair");
    t.frame();
    EXPECT_EQ(t.material(body), skin);
    expect_srgb(t.srgb(hair), {0.25f, 0.25f, 0.25f, 1}, "hair");
    EXPECT_EQ(fixture::gear_info(log),
              std::vector<std::string>{"look_tint: rig " + engine::to_string(rig) + " recolored 1 meshes"});

    // Parts that arrive after the rig was marked keep the model's colour.
    const Entity late = t.mesh(rig, "MI_Hair");
    t.frame();
    expect_srgb(t.srgb(late), {0.5f, 0.5f, 0.5f, 1}, "late");
    // A second multiplication would have taken the hair from 0.25 down to 0.125.
    expect_srgb(t.srgb(hair), {0.25f, 0.25f, 0.25f, 1}, "hair, once");
}

// A rig with no meshes, or with unnamed ones, stays unmarked, because marking it early would leave
// parts that load later without their tint.
TEST(LookTint, WaitsForNamedMaterials) {
    testing_support::LogCapture log(fixture::kGearLogPattern);
    Tints t;
    const Entity rig = t.rig({1, 0.5f, 0.5f}, {1, 1, 1});
    t.frame();
    const Entity unnamed = t.mesh(rig, "");
    t.frame();
    EXPECT_FALSE(t.w.has<world::LookTintApplied>(rig)) << "searched again next frame";
    // Named, but neither prefix: marked without a line.
    t.mesh(unnamed, "M_Leather");
    t.frame();
    EXPECT_TRUE(t.w.has<world::LookTintApplied>(rig));
    EXPECT_TRUE(fixture::gear_info(log).empty());

    // A named mesh whose material is missing makes the rig done, uncounted.
    Tints missing;
    const Entity other = missing.rig({1, 0.5f, 0.5f}, {1, 1, 1});
    // The null material must be tolerated: the name alone completes the rig, and with nothing
    // recoloured no line is logged.
    missing.mesh(other, "MI_Superhero", nullptr);
    missing.frame();
    EXPECT_TRUE(missing.w.has<world::LookTintApplied>(other));
    EXPECT_TRUE(fixture::gear_info(log).empty());
}

// An outfit is marked even when nothing is tinted: for armour, for neutral hair, and for a parent
// without a look. The mark keeps it from being tinted again in later frames.
TEST(LookPartTint, OutfitsAreLookedAtOnce) {
    struct Case {
        const char* stem;
        bool with_look;
        std::array<float, 3> hair;
        float want;
    } cases[] = {
        {"hair/hair_long", true, {0.5f, 0.5f, 0.5f}, 0.25f},  // every mesh, whatever its material's name
        {"armor/leather_chest_m", true, {0.5f, 0.5f, 0.5f}, 0.5f},
        {"hair/hair_long", true, {1, 1, 1}, 0.5f},
        {"hair/hair_long", false, {0.5f, 0.5f, 0.5f}, 0.5f},
    };
    for (const Case& c : cases) {
        Tints t;
        const Entity rig = c.with_look ? t.rig({1, 1, 1}, c.hair) : t.w.spawn(engine::Transform{});
        const Entity outfit = t.w.spawn_child(rig, world::WornOutfit{c.stem});
        // "M_Strand" has neither prefix, so the rig's pass leaves it alone and a change of colour
        // must come from the outfit's pass. The second mesh has no name and sits one level deeper,
        // and it must be tinted too.
        const Entity named = t.mesh(outfit, "M_Strand");
        const Entity plain = t.mesh(t.w.spawn_child(outfit), "");
        t.frame();
        EXPECT_TRUE(t.w.has<world::LookPartTintApplied>(outfit)) << c.stem;
        for (Entity m : {named, plain}) expect_srgb(t.srgb(m), {c.want, c.want, c.want, 1}, c.stem);
        t.frame();
        for (Entity m : {named, plain}) expect_srgb(t.srgb(m), {c.want, c.want, c.want, 1}, "once");
    }
}

// The hair outfit binds before, with or after the rig's body: its meshes are
// multiplied by the hair colour exactly once.
TEST(LookPartTint, AHairMeshIsTintedOnceInAnyFrameOrder) {
    enum Order { OutfitPendingWhileTheRigIsDone, OutfitBoundBeforeTheBody, BothInOneFrame };
    for (Order order : {OutfitPendingWhileTheRigIsDone, OutfitBoundBeforeTheBody, BothInOneFrame}) {
        Tints t;
        const Entity rig = t.rig({1, 0.8f, 0.6f}, {0.5f, 0.5f, 0.5f});
        const auto add_body = [&] { return t.mesh(rig, "MI_Superhero"); };
        Entity outfit;
        Entity body;
        if (order == OutfitPendingWhileTheRigIsDone) {
            // SkinnedPart stands for an outfit that is still waiting. The rig's pass can finish
            // with the body in the first frame, while the strand already hangs below the rig.
            outfit = t.w.spawn_child(rig, world::SkinnedPart{"hair/hair_long", 3});
            body = add_body();
        } else {
            outfit = t.w.spawn_child(rig, world::WornOutfit{"hair/hair_long"});
            if (order == BothInOneFrame) body = add_body();
        }
        const Entity strand = t.mesh(outfit, "MI_Hair_Strands");
        t.frame();
        if (order == OutfitPendingWhileTheRigIsDone) {
            // Replacing the component between frames turns the waiting outfit into a bound one,
            // after the rig has had its pass.
            t.w.remove<world::SkinnedPart>(outfit);
            t.w.insert(outfit, world::WornOutfit{"hair/hair_long"});
        } else if (order == OutfitBoundBeforeTheBody) {
            // The body must still be tinted although the strand was there a frame earlier, so a
            // named mesh inside an outfit must not make the rig count as done.
            body = add_body();
        }
        t.frame();
        // One more frame after everything has been handled would expose a tint that is applied
        // repeatedly.
        t.frame();
        EXPECT_TRUE(t.w.has<world::LookTintApplied>(rig)) << order;
        expect_srgb(t.srgb(strand), {0.25f, 0.25f, 0.25f, 1}, "order " + std::to_string(order));
        expect_srgb(t.srgb(body), {0.5f, 0.4f, 0.3f, 1}, "body, order " + std::to_string(order));
    }
}

}  // namespace
