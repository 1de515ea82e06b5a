// Trees and rocks merged per region: placement on small synthetic maps with
// the test models, and the merge system in the world plugin on the real
// maps as nodes are depleted and regrow, houses come and go, maps switch and
// models are missing or broken.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/asset/asset_server.hpp"
#include "engine/asset/scene.hpp"
#include "engine/render/render_plugin.hpp"
#include "map.hpp"
#include "state.hpp"
#include "support/map_grid.hpp"
#include "support/prop_models.hpp"
#include "support/world_app.hpp"
#include "world/assets.hpp"
#include "world/mod.hpp"
#include "world/terrain.hpp"

using namespace engine;
using map::PropKind;
using proto::MapId;
using world::MapView;
using world::PropModel;
using world::RegionParts;
using world::TileSet;

namespace {

using Region = std::pair<std::int32_t, std::int32_t>;
constexpr std::int32_t PROP_I32_MIN = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t PROP_I32_MAX = std::numeric_limits<std::int32_t>::max();

void expect_prop_near(glm::vec3 a, glm::vec3 b, float eps = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

// The two test models, written and read back as the loader reads them.
struct TestModels {
    Handle<Gltf> tree, rock;
    TestModels() {
        const auto root = fixture::fresh_root("props");
        EXPECT_TRUE(fixture::write_prop_models(root));
        tree = fixture::loaded_gltf(root / "models/tree.glb");
        rock = fixture::loaded_gltf(root / "models/rock.glb");
        EXPECT_TRUE(tree.is_loaded() && rock.is_loaded());
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

const TestModels& models() {
    static const TestModels m;
    return m;
}

// The glTF material name behind a key; "" for none.
std::string material_name(const world::PropMaterialKey& key) {
    return key.document ? key.document->materials.at(key.index).name : "";
}

// The region's geometry of one material, by the glTF material's name.
const world::MeshParts* part(const RegionParts& parts, const std::string& name) {
    for (const auto& [key, p] : parts)
        if (material_name(key) == name) return &p;
    return nullptr;
}

// The first corner of each triangle lies 0.1 from its tile's centre: the tile it stands on.
std::set<map::Tile> tiles_of(const world::MeshParts& p) {
    std::set<map::Tile> out;
    for (std::size_t i = 0; i < p.positions.size(); i += 3)
        out.emplace(static_cast<std::int32_t>(std::floor(p.positions[i].x)),
                    static_cast<std::int32_t>(std::floor(p.positions[i].z)));
    return out;
}

// A model turned by k quarter turns about +y.
glm::vec3 turned(glm::vec3 v, std::uint32_t k) {
    switch (k & 3u) {
        case 1:
            return {v.z, v.y, -v.x};
        case 2:
            return {-v.x, v.y, -v.z};
        case 3:
            return {-v.z, v.y, v.x};
        default:
            return v;
    }
}

}  // namespace

// ------------------------------------------------------------ placement ---

TEST(PropPlacement, EachPropTurnsByItsTileAndStandsOnTheTileCentre) {
    // Four trees on a 2 × 2 map whose corners all differ in height.
    fixture::Grid g(2, 2);
    const float h[3][3] = {{0.2f, 0.4f, 0.6f}, {0.3f, 0.5f, 0.7f}, {0.1f, 0.9f, 0.0f}};  // [z][x]
    for (int z = 0; z <= 2; ++z)
        for (int x = 0; x <= 2; ++x) g.corner(x, z, h[z][x]);
    for (int z = 0; z < 2; ++z)
        for (int x = 0; x < 2; ++x) g.prop(x, z, PropKind::Tree);
    const PropModel tree = PropModel::of(*models().tree.get());
    const PropModel rock = PropModel::of(*models().rock.get());
    EXPECT_TRUE(tree.complete && rock.complete);

    RegionParts parts;
    ASSERT_TRUE(world::bake_region(g.view(), 0, 0, tree, rock, {}, {}, parts));
    // Bark, leaves, and the primitive without material; the mesh without positions adds nothing.
    ASSERT_EQ(parts.size(), 3u);
    const world::MeshParts* bark = part(parts, "Bark");
    const world::MeshParts* leaves = part(parts, "Leaves");
    const world::MeshParts* bare = part(parts, "");
    ASSERT_TRUE(bark && leaves && bare);
    ASSERT_EQ(bark->positions.size(), 12u);
    ASSERT_EQ(leaves->positions.size(), 12u);
    ASSERT_EQ(bare->positions.size(), 12u);

    // Tiles in bake order (rows outer); the centre height is the mean of the corners.
    const struct {
        std::int32_t x, z;
        std::uint32_t quarter_turns;
        float ground;
    } cases[] = {
        {0, 0, 0, (0.2f + 0.4f + 0.3f + 0.5f) / 4},
        {1, 0, 1, (0.4f + 0.6f + 0.5f + 0.7f) / 4},
        {0, 1, 3, (0.3f + 0.5f + 0.1f + 0.9f) / 4},
        {1, 1, 2, (0.5f + 0.7f + 0.9f + 0.0f) / 4},
    };
    for (std::size_t t = 0; t < 4; ++t) {
        const auto& c = cases[t];
        SCOPED_TRACE(testing::Message() << "tile " << c.x << "," << c.z);
        EXPECT_NEAR(g.view().tile_centre_height(c.x, c.z), c.ground, 1e-6f);
        const glm::vec3 centre(static_cast<float>(c.x) + 0.5f, c.ground, static_cast<float>(c.z) + 0.5f);
        for (std::size_t i = 0; i < 3; ++i) {
            const glm::vec3 p = fixture::PROP_TRIANGLE[i];
            expect_prop_near(bark->positions[3 * t + i], centre + turned(fixture::in_trunk(p), c.quarter_turns));
            expect_prop_near(leaves->positions[3 * t + i], centre + turned(fixture::in_crown(p), c.quarter_turns));
            expect_prop_near(bare->normals[3 * t + i], {0, 1, 0});  // up stays up under turns and scale
        }
    }
    EXPECT_EQ(bark->indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(PropPlacement, TileCentreHeightIsTheMapsGroundHeight) {
    const MapView main = MapView::of(MapId::Main);
    const MapView isle = MapView::of(MapId::RemoteIsle);
    const map::Tile tiles[] = {{0, 0}, {160, 500}, {42, 476}, {319, 575}, {-1, -1}, {320, 10}, {7, 576}, {100, 101}};
    for (const auto& [x, z] : tiles) {
        const float fx = static_cast<float>(x) + 0.5f, fz = static_cast<float>(z) + 0.5f;
        EXPECT_EQ(main.tile_centre_height(x, z), map::ground_height_at(MapId::Main, fx, fz)) << x << "," << z;
        EXPECT_EQ(isle.tile_centre_height(x, z), map::ground_height_at(MapId::RemoteIsle, fx, fz)) << x << "," << z;
    }
    // The props of the view are the map's.
    for (std::int32_t z = 60; z < 140; ++z)
        for (std::int32_t x = 20; x < 60; ++x) ASSERT_EQ(main.prop_at(x, z), map::prop_at(x, z)) << x << "," << z;
    EXPECT_FALSE(main.prop_at(-1, 0));
}

TEST(PropPlacement, NoPropOnHouseTilesOrDepletedTiles) {
    // Trees everywhere on 10 × 10; water at (5, 5) in a house's ring.
    fixture::Grid g(10, 10);
    g.tile(5, 5, map::TileKind::Water);
    for (int z = 0; z < 10; ++z)
        for (int x = 0; x < 10; ++x) g.prop(x, z, PropKind::Tree);
    const std::vector<proto::HouseSnapshot> houses = {
        {3, 3, proto::HouseKind::House, proto::HouseFacing::South, "", ""},
        {8, 8, proto::HouseKind::House, proto::HouseFacing::East, "", ""}};
    const TileSet house_tiles = world::house_tiles_of(g.view(), houses);
    // The footprint 3..4 × 3..5 with its ring 2..5 × 2..6 (water kept), and the
    // second house's grown footprint clipped to the map: 7..9 × 7..9.
    TileSet want;
    for (std::int32_t x = 2; x <= 5; ++x)
        for (std::int32_t z = 2; z <= 6; ++z) want.emplace(x, z);
    for (std::int32_t x = 7; x <= 9; ++x)
        for (std::int32_t z = 7; z <= 9; ++z) want.emplace(x, z);
    EXPECT_EQ(house_tiles, want);
    EXPECT_EQ(world::paved_tiles_of(g.view(), houses).size(), want.size() - 1) << "unlike the paving, water counts";

    const TileSet depleted = {{0, 0}, {9, 0}, {-5, 3}, {PROP_I32_MIN, PROP_I32_MAX}};
    RegionParts parts;
    ASSERT_TRUE(world::bake_region(g.view(), 0, 0, PropModel::of(*models().tree.get()),
                                   PropModel::of(*models().rock.get()), depleted, house_tiles, parts));
    const std::set<map::Tile> drawn = tiles_of(*part(parts, "Bark"));
    EXPECT_EQ(drawn.size(), 100u - want.size() - 2u);
    for (const map::Tile& t : drawn) {
        EXPECT_FALSE(house_tiles.contains(t)) << t.first << "," << t.second;
        EXPECT_FALSE(depleted.contains(t)) << t.first << "," << t.second;
    }
}

TEST(PropPlacement, ABakeWithAModelThatIsNotWholeSaysSo) {
    // A tree whose one primitive's mesh has not loaded.
    Gltf gltf;
    auto doc = std::make_shared<GltfDocument>();
    doc->meshes.push_back({"trunk", {GltfPrimitive{Handle<Mesh>::make("tree.glb#Mesh0"), std::nullopt}}});
    doc->nodes.push_back(GltfNode{});
    doc->nodes[0].mesh = 0;
    gltf.document = doc;
    const PropModel tree = PropModel::of(gltf);
    EXPECT_FALSE(tree.complete);
    const PropModel rock = PropModel::of(*models().rock.get());

    fixture::Grid g(4, 1);
    g.prop(0, 0, PropKind::Rock);
    RegionParts rocks_only;
    EXPECT_TRUE(world::bake_region(g.view(), 0, 0, tree, rock, {}, {}, rocks_only)) << "the tree is not needed";
    EXPECT_EQ(rocks_only.size(), 1u);
    g.prop(3, 0, PropKind::Tree);
    RegionParts with_tree;
    EXPECT_FALSE(world::bake_region(g.view(), 0, 0, tree, rock, {}, {}, with_tree));
    EXPECT_EQ(part(with_tree, "Stone")->positions.size(), 3u) << "what is whole is still there";
}

TEST(PropPlacement, RegionsOfChangedTiles) {
    const MapView main = MapView::of(MapId::Main);
    const struct {
        const char* what;
        TileSet tiles;
        std::set<Region> regions;
    } cases[] = {
        {"(40, 70)", {{40, 70}}, {{1, 2}}},
        {"(31, 31)", {{31, 31}}, {{0, 0}}},
        {"both sides of x = 32", {{31, 5}, {32, 5}}, {{0, 0}, {1, 0}}},
        {"the map's last tile", {{319, 575}}, {{9, 17}}},
        {"off the map", {{-1, 5}, {320, 0}, {5, 576}, {-32, -32}}, {}},
        {"the ends of the range",
         {{PROP_I32_MIN, PROP_I32_MIN}, {PROP_I32_MAX, PROP_I32_MAX}, {PROP_I32_MIN, 3}, {3, PROP_I32_MAX}},
         {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(world::regions_between(main, {}, c.tiles), c.regions) << c.what;
        EXPECT_EQ(world::regions_between(main, c.tiles, {}), c.regions) << c.what;
        EXPECT_TRUE(world::regions_between(main, c.tiles, c.tiles).empty()) << c.what;
    }
    // Houses at the ends of the range reach no tile of the map.
    for (const auto facing : {proto::HouseFacing::South, proto::HouseFacing::East}) {
        const std::vector<proto::HouseSnapshot> far = {
            {PROP_I32_MAX, PROP_I32_MAX, proto::HouseKind::Tavern, facing, "", ""},
            {PROP_I32_MIN, PROP_I32_MIN, proto::HouseKind::Chapel, facing, "", ""},
            {PROP_I32_MAX - 1, 10, proto::HouseKind::House, facing, "", ""}};
        EXPECT_TRUE(world::house_tiles_of(main, far).empty());
    }
}

// ------------------------------------------------ the world plugin headless ---

namespace {

// The world plugin in Game with the given prop models.
class PropsApp {
public:
    PropsApp(Handle<Gltf> tree, Handle<Gltf> rock) {
        fixture::add_world(app);
        world().init_resource<DepletedNodes>();
        app.update();
        auto& assets = world().resource_mut<world::WorldAssets>();
        assets.tree = std::move(tree);
        assets.rock = std::move(rock);
        world().resource_mut<NextState<AppState>>().set(AppState::Game);
    }
    PropsApp() : PropsApp(models().tree, models().rock) {}

    World& world() { return app.world(); }
    void snapshot(MapId m, std::vector<proto::HouseSnapshot> houses = {}) {
        auto& ws = world().resource_mut<WorldState>();
        ws.snapshot.map_id = m;
        ws.snapshot.houses = std::move(houses);
        ws.received = true;
        ++ws.revision;
    }
    void deplete(TileSet tiles) { world().resource_mut<DepletedNodes>().tiles = std::move(tiles); }
    void frame() { app.update(); }

    // Merged prop entities by region.
    std::map<Region, std::set<Entity>> regions() {
        std::map<Region, std::set<Entity>> out;
        for (auto [e, r] : world().query<Entity, const world::MergedProps&>()) out[{r.rx, r.rz}].insert(e);
        return out;
    }
    // The regions whose entities are not those of `before`.
    std::set<Region> rebuilt(const std::map<Region, std::set<Entity>>& before) {
        std::set<Region> out;
        const auto now = regions();
        for (const auto& [r, es] : now)
            if (!before.contains(r) || before.at(r) != es) out.insert(r);
        for (const auto& [r, es] : before)
            if (!now.contains(r)) out.insert(r);
        return out;
    }
    // Per region, how many entities each material has (one each, when nothing is doubled).
    std::map<Region, std::map<const StandardMaterial*, int>> materials_by_region() {
        std::map<Region, std::map<const StandardMaterial*, int>> out;
        for (auto [r, m] : world().query<const world::MergedProps&, const MeshMaterial3d&>())
            ++out[{r.rx, r.rz}][m.material.get()];
        return out;
    }
    // Every tile a merged mesh shows a prop on.
    std::set<map::Tile> drawn_tiles() {
        std::set<map::Tile> out;
        for (auto [r, mesh] : world().query<const world::MergedProps&, const Mesh3d&>()) {
            world::MeshParts p;
            p.positions = mesh.mesh->positions;
            out.merge(tiles_of(p));
        }
        return out;
    }

    App app;
};

// What a region of `view` should hold with the test models: bark, leaves
// and a bare primitive per tree, stone per rock.
std::map<Region, int> expected_entities(const MapView& view, const TileSet& skip = {}) {
    std::map<Region, std::pair<bool, bool>> kinds;
    for (std::int32_t z = 0; z < view.height; ++z)
        for (std::int32_t x = 0; x < view.width; ++x)
            if (const auto k = view.prop_at(x, z); k && !skip.contains({x, z})) {
                auto& [tree, rock] = kinds[{x / 32, z / 32}];
                (*k == PropKind::Tree ? tree : rock) = true;
            }
    std::map<Region, int> out;
    for (const auto& [r, k] : kinds) out[r] = (k.first ? 3 : 0) + (k.second ? 1 : 0);
    return out;
}

std::map<Region, int> entity_counts(PropsApp& t) {
    std::map<Region, int> out;
    for (const auto& [r, es] : t.regions()) out[r] = static_cast<int>(es.size());
    return out;
}

// The first prop tile of a region of Main.
map::Tile first_prop(std::int32_t rx, std::int32_t rz) {
    for (std::int32_t z = 32 * rz; z < 32 * rz + 32; ++z)
        for (std::int32_t x = 32 * rx; x < 32 * rx + 32; ++x)
            if (map::prop_at(x, z)) return {x, z};
    return {-1, -1};
}

}  // namespace

TEST(PropsWorld, MainIsBakedOnceThenRegionsFollowTheDepletedNodes) {
    PropsApp t;
    World& w = t.world();
    t.snapshot(MapId::Main);
    t.frame();
    const MapView main = MapView::of(MapId::Main);
    ASSERT_EQ(entity_counts(t), expected_entities(main));
    EXPECT_TRUE(w.resource<world::PropBake>().baked);
    for (auto [e, mesh] : w.query<Entity, const Mesh3d&>(With<world::MergedProps>{})) {
        EXPECT_TRUE(w.has<world::GameEntity>(e) && w.has<world::MapEntity>(e));
        EXPECT_EQ(*w.get<Transform>(e), Transform{});
        EXPECT_TRUE(mesh.mesh->is_valid());
    }

    // Four materials, each copied once from the loader's conversion and shared by every region.
    const auto& cache = w.resource<world::PropBake>().materials;
    ASSERT_EQ(cache.size(), 4u);
    std::set<const StandardMaterial*> used;
    for (auto [e, m] : w.query<Entity, const MeshMaterial3d&>(With<world::MergedProps>{}))
        used.insert(m.material.get());
    EXPECT_EQ(used.size(), 4u);
    for (const auto& [key, handle] : cache) {
        EXPECT_TRUE(used.contains(handle.get().get()));
        if (!key.document) {
            EXPECT_EQ(handle.get()->base_color, StandardMaterial{}.base_color) << "no material: the default";
            continue;
        }
        const auto& converted = key.document->materials.at(key.index).material;
        EXPECT_NE(handle.get(), converted.get()) << "a copy, not the loader's own";
        EXPECT_EQ(handle.get()->base_color, converted.get()->base_color) << material_name(key);
        EXPECT_EQ(handle.get()->perceptual_roughness, converted.get()->perceptual_roughness);
    }

    // (40, 70) holds no prop; its region (1, 2) is rebuilt all the same, and only it.
    auto before = t.regions();
    t.deplete({{40, 70}});
    t.frame();
    EXPECT_EQ(t.rebuilt(before), (std::set<Region>{{1, 2}}));
    // (31, 31) lies in the empty region (0, 0): nothing changes anywhere.
    before = t.regions();
    t.deplete({{40, 70}, {31, 31}});
    t.frame();
    EXPECT_TRUE(t.rebuilt(before).empty());
    EXPECT_EQ(w.resource<world::PropBake>().depleted, (TileSet{{40, 70}, {31, 31}}));

    // A prop of region (1, 2) is depleted: its region is rebuilt without it,
    // then with it again when it regrows.
    const map::Tile node = first_prop(1, 2);
    before = t.regions();
    t.deplete({node});
    t.frame();
    EXPECT_EQ(t.rebuilt(before), (std::set<Region>{{1, 2}}));
    EXPECT_FALSE(t.drawn_tiles().contains(node));
    EXPECT_EQ(entity_counts(t), expected_entities(main, {node}));
    before = t.regions();
    t.deplete({});
    t.frame();
    EXPECT_EQ(t.rebuilt(before), (std::set<Region>{{1, 2}}));
    EXPECT_TRUE(t.drawn_tiles().contains(node));
    EXPECT_EQ(entity_counts(t), expected_entities(main));

    // New snapshots with the same nodes and houses rebuild nothing and leave PropBake unmarked.
    before = t.regions();
    w.clear_trackers();
    for (int i = 0; i < 3; ++i) {
        t.snapshot(MapId::Main);
        t.deplete({});
        t.frame();
    }
    EXPECT_TRUE(t.rebuilt(before).empty());
    EXPECT_FALSE(w.resource_changed<world::PropBake>());
}

TEST(PropsWorld, AHouseRingAcrossARegionBorderRebuildsBothSides) {
    PropsApp t;
    t.snapshot(MapId::Main);
    t.frame();
    ASSERT_TRUE(map::prop_at(32, 129));  // a rock under the footprint to be
    ASSERT_TRUE(t.drawn_tiles().contains({32, 129}));

    // Footprint 32..33 × 129..131, ring 31..34 × 128..132: regions (0, 4) and (1, 4).
    const proto::HouseSnapshot house{32, 129, proto::HouseKind::House, proto::HouseFacing::South, "a", "a"};
    auto before = t.regions();
    t.snapshot(MapId::Main, {house});
    t.frame();
    EXPECT_EQ(t.rebuilt(before), (std::set<Region>{{0, 4}, {1, 4}}));
    const TileSet covered = world::house_tiles_of(MapView::of(MapId::Main), std::vector{house});
    for (const map::Tile& tile : t.drawn_tiles())
        EXPECT_FALSE(covered.contains(tile)) << tile.first << "," << tile.second;
    EXPECT_EQ(t.world().resource<world::PropBake>().house_tiles, covered);

    // Demolished: the same two regions, the rock back.
    before = t.regions();
    t.snapshot(MapId::Main, {});
    t.frame();
    EXPECT_EQ(t.rebuilt(before), (std::set<Region>{{0, 4}, {1, 4}}));
    EXPECT_TRUE(t.drawn_tiles().contains({32, 129}));
}

TEST(PropsWorld, ARegionOfSeveralMaterialsIsReplacedWhole) {
    PropsApp t;
    t.snapshot(MapId::Main);
    t.frame();
    // Region (1, 9) holds trees and rocks: bark, leaves, the bare primitive
    // and stone, one entity each, all with the same MergedProps.
    auto before = t.regions();
    const Region region{1, 9};
    ASSERT_EQ(expected_entities(MapView::of(MapId::Main))[region], 4);
    ASSERT_EQ(before[region].size(), 4u);
    const auto materials = t.materials_by_region()[region];
    EXPECT_EQ(materials.size(), 4u);
    t.deplete({first_prop(1, 9)});
    t.frame();
    for (Entity e : before[region]) EXPECT_FALSE(t.world().alive(e)) << "every material's entity is replaced";
    EXPECT_EQ(t.materials_by_region()[region], materials);
    EXPECT_EQ(t.rebuilt(before), std::set<Region>{region});
}

TEST(PropsWorld, NothingUntilBothModelsAreThere) {
    // The rock's file is still loading.
    Handle<Gltf> loading = Handle<Gltf>::make("models/rock.glb");
    PropsApp t(models().tree, loading);
    t.snapshot(MapId::Main);
    for (int i = 0; i < 3; ++i) {
        t.frame();
        EXPECT_TRUE(t.regions().empty());
        EXPECT_FALSE(t.world().resource<world::PropBake>().baked);
    }
    // It arrives: the whole map at once.
    Assets<Gltf>{}.insert(loading, *models().rock.get());
    t.frame();
    EXPECT_EQ(entity_counts(t), expected_entities(MapView::of(MapId::Main)));
}

TEST(PropsWorld, ABrokenTreeFileShowsNoProps) {
    const auto root = fixture::fresh_root("broken_props");
    ASSERT_TRUE(fixture::write_prop_models(root));
    fixture::write_bytes(root / "models/tree.glb", {'g', 'l', 'T', 'F', 2, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f});
    App app;
    app.add_plugin(AssetPlugin{root, 1});
    fixture::add_world(app);
    app.update();
    fixture::enter_map(app, MapId::Main);
    World& w = app.world();
    ASSERT_TRUE(w.resource_mut<AssetServer>().wait_for_idle());
    for (int i = 0; i < 3; ++i) app.update();
    const auto& assets = w.resource<world::WorldAssets>();
    EXPECT_EQ(assets.tree.load_state(), LoadState::Failed);
    EXPECT_TRUE(assets.rock.is_loaded());
    std::size_t merged = 0;
    for (Entity e : w.query<Entity>(With<world::MergedProps>{})) merged += w.alive(e);
    EXPECT_EQ(merged, 0u);
    EXPECT_FALSE(w.resource<world::PropBake>().baked);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

TEST(PropsWorld, AMapWithoutPropsSpawnsNothingEveryFrame) {
    PropsApp t;
    const MapView isle = MapView::of(MapId::RemoteIsle);
    ASSERT_TRUE(expected_entities(isle).empty());
    t.snapshot(MapId::RemoteIsle);
    for (int i = 0; i < 4; ++i) {
        t.deplete({{10, 10 + i}});
        t.snapshot(MapId::RemoteIsle, {{20, 20 + i, proto::HouseKind::House, proto::HouseFacing::South, "a", "a"}});
        t.frame();
        EXPECT_TRUE(t.regions().empty()) << "frame " << i;
    }
    EXPECT_TRUE(t.world().resource<world::PropBake>().baked);
}

TEST(PropsWorld, MapSwitchesLeaveOneSetPerRegionAndKeepTheMaterials) {
    PropsApp t;
    World& w = t.world();
    const proto::HouseSnapshot house{32, 129, proto::HouseKind::House, proto::HouseFacing::South, "a", "a"};
    const auto covered = world::house_tiles_of(MapView::of(MapId::Main), std::vector{house});
    const auto want = expected_entities(MapView::of(MapId::Main), covered);
    // The first snapshot already holds a house.
    t.snapshot(MapId::Main, {house});
    t.frame();
    ASSERT_EQ(entity_counts(t), want);
    const auto materials = t.materials_by_region();
    const auto cache = w.resource<world::PropBake>().materials;

    // Away to the island and back, one frame each.
    t.snapshot(MapId::RemoteIsle);
    t.frame();
    EXPECT_TRUE(t.regions().empty());
    t.snapshot(MapId::Main, {house});
    t.frame();
    EXPECT_EQ(entity_counts(t), want);
    EXPECT_EQ(t.materials_by_region(), materials) << "one entity per material and region, the same materials";

    // Out of the game and back in: PropBake was reset, its materials kept.
    w.resource_mut<NextState<AppState>>().set(AppState::Settings);
    t.frame();
    EXPECT_TRUE(t.regions().empty());
    EXPECT_FALSE(w.resource<world::PropBake>().baked);
    EXPECT_TRUE(w.resource<world::PropBake>().house_tiles.empty());
    EXPECT_EQ(w.resource<world::PropBake>().materials, cache);
    w.resource_mut<NextState<AppState>>().set(AppState::Game);
    t.frame();
    EXPECT_EQ(t.materials_by_region(), materials);
}

TEST(PropsWorld, TilesAndHousesAtTheEndsOfTheRangeRebuildNothing) {
    PropsApp t;
    t.snapshot(MapId::Main);
    t.frame();
    const auto before = t.regions();
    t.deplete({{PROP_I32_MIN, PROP_I32_MIN},
               {PROP_I32_MAX, PROP_I32_MAX},
               {PROP_I32_MIN, 100},
               {100, PROP_I32_MAX},
               {-1, -1},
               {320, 576}});
    t.snapshot(MapId::Main,
               {{PROP_I32_MAX, PROP_I32_MAX, proto::HouseKind::Tavern, proto::HouseFacing::East, "a", "a"},
                {PROP_I32_MIN, PROP_I32_MIN, proto::HouseKind::Chapel, proto::HouseFacing::South, "a", "a"}});
    t.frame();
    EXPECT_TRUE(t.rebuilt(before).empty());
    EXPECT_EQ(t.world().resource<world::PropBake>().depleted.size(), 6u);
    EXPECT_TRUE(t.world().resource<world::PropBake>().house_tiles.empty());
}
