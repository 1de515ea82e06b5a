#include "engine/render/render_plugin.hpp"
#include "engine/render/frame.hpp"
#include "engine/render/ui_pass.hpp"

#include "engine/app/app.hpp"
#include "engine/app/diagnostics.hpp"
#include "engine/platform/platform_plugin.hpp"
#include "engine/platform/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include <spdlog/spdlog.h>

namespace engine {

namespace {

// Joint i's matrix: world(joint) · inverse bind (identity past the list).
glm::mat4 joint_matrix(const glm::mat4& joint_world, const std::vector<glm::mat4>* ibms, std::size_t i) {
    return ibms != nullptr && i < ibms->size() ? times_affine(joint_world, (*ibms)[i]) : joint_world;
}

// Where the entities of one storage (the one a pass walks) sit in another,
// remembered from one pass to the next, so that a pass over the same rows
// frame after frame neither looks an entity up nor reads the other storage's
// entity list while neither storage has gained, lost or moved a row. After
// such a change each remembered row is proven once more by the entity it
// holds (and looked up where it no longer holds it).
class RowMemo {
public:
    // Starts a pass over `walked`'s rows looking into `other` (null: missing).
    void begin(const detail::StorageBase& walked, const detail::StorageBase* other) {
        const detail::StorageBase::Shape walked_now = walked.shape();
        const detail::StorageBase::Shape other_now = detail::StorageBase::shape_of(other);
        if (walked_now != walked_ || other_now != other_) {
            for (std::uint32_t& row : rows_) row = row == detail::kNoPos ? kUnknown : row & ~kProven;
        }
        walked_ = walked_now;
        other_ = other_now;
        if (rows_.size() < walked_.rows) rows_.resize(walked_.rows, kUnknown);
    }
    // The row in the other storage of `e`, which is at row `i` of the walked
    // one; kNoPos when the other storage lacks it.
    std::uint32_t find(Entity e, std::size_t i) {
        const detail::StorageBase* other = other_.storage;
        if (other == nullptr) return detail::kNoPos;
        std::uint32_t& memo = rows_[i];
        if (memo == detail::kNoPos) return detail::kNoPos;
        if ((memo & kProven) != 0) return memo & ~kProven;
        std::uint32_t row = memo;
        if (row >= other->entities.size() || other->entities[row] != e) row = other->find(e);
        memo = row == detail::kNoPos ? row : row | kProven;
        return row;
    }

    // The row remembered for row `i`, proven or not (kNoPos: none); changes
    // nothing. For loading ahead, where a stale row costs only a wasted load.
    std::uint32_t peek(std::size_t i) const {
        if (i >= rows_.size() || rows_[i] == detail::kNoPos || rows_[i] == kUnknown) return detail::kNoPos;
        return rows_[i] & ~kProven;
    }

private:
    // A row proven since the last change of either storage; kNoPos (all
    // bits) is a proven miss. No storage reaches 2^31 rows.
    static constexpr std::uint32_t kProven = 0x80000000u;
    static constexpr std::uint32_t kUnknown = 0x7FFFFFFFu;
    std::vector<std::uint32_t> rows_;  // by row of the walked storage
    detail::StorageBase::Shape walked_, other_;  // as the last pass began
};

}  // namespace

std::vector<glm::mat4> skin_joint_matrices(const World& world, const SkinnedMesh& skin) {
    const std::size_t n = std::min<std::size_t>(skin.joints.size(), kMaxJoints);
    std::vector<glm::mat4> out(n, glm::mat4(1.0f));
    for (std::size_t i = 0; i < n; ++i) {
        const GlobalTransform* g = world.alive(skin.joints[i]) ? world.get<GlobalTransform>(skin.joints[i]) : nullptr;
        if (g != nullptr) out[i] = joint_matrix(g->matrix, skin.inverse_bindposes.get(), i);
    }
    return out;
}

// What one gathering leaves for the next. The joint matrices of every skin
// drawn: one set per distinct skin (joint list and inverse bind matrices), so
// that the primitives of one model share theirs. A set lives on while its
// skin is drawn, and from one gathering to the next only the matrices of
// joints whose world transform was written since are made again. What each
// draw holds in the frame, so that only a change touches the frame's table.
// And which entities opt out of shadows.
struct RenderExtraction::Cache {
    struct Set {
        // What making them again reads first, together.
        std::uint64_t gathering = 0;  // the last gathering that drew the skin
        bool held = false;            // the frame holds `matrices`
        Tick made = 0;                // the tick they were made at; 0: never
        std::shared_ptr<std::vector<glm::mat4>> matrices;
        std::vector<std::uint32_t> rows;  // each joint's row in the GlobalTransform storage when last made
        // The first of `rows` when they follow one another (kNoPos: they do not).
        std::uint32_t first = detail::kNoPos;
        // The GlobalTransform storage's shape when they were made: while it
        // holds, every row in `rows` is still its joint's.
        detail::StorageBase::Shape globals;
        std::shared_ptr<const std::vector<glm::mat4>> inverse_bindposes;
        std::size_t hash = 0;
        std::vector<Entity> joints;
    };

    // The set the SkinnedMesh at a row of its storage was found to match, for
    // which entity, and when: while that entity's component stays at the row
    // unwritten, it still does. With the set's matrices as the draws show
    // them, so that a draw does not read the set itself.
    struct Known {
        Entity entity;
        Tick checked = 0;
        Set* set = nullptr;
        const std::vector<glm::mat4>* matrices = nullptr;
    };

    std::uint64_t gathering = 0;
    std::size_t used = 0;  // distinct sets drawn in this gathering
    bool replaced_any = false;  // make_drawn gave sets new matrices
    Set* last = nullptr;   // primitives of one model come one after another
    // The sets drawn, in the order they were first drawn (a set drawn
    // apart from its first run may come again): made once the draws are.
    std::vector<Set*> drawn;
    std::vector<std::unique_ptr<Set>> sets;
    std::unordered_map<std::size_t, std::vector<Set*>> by_hash;
    // By row of the SkinnedMesh storage, which draws walk in order (an index
    // by entity would scatter the reads over every entity's slot).
    std::vector<Known> known;
    // By entity index: the gathering's stamp above two bits, 1 for
    // NotShadowCaster and 2 for NotShadowReceiver; an older stamp is no bits.
    std::vector<std::uint32_t> marks;
    std::uint32_t last_stamp = 0;

    std::uint32_t mark_stamp() {
        if (++last_stamp >= (1u << 30)) {
            marks.assign(marks.size(), 0);
            last_stamp = 1;
        }
        return last_stamp;
    }
    void mark(Entity e, std::uint32_t stamp, unsigned bit) {
        if (e.index >= marks.size()) marks.resize(std::size_t{e.index} + 1, 0);
        std::uint32_t& m = marks[e.index];
        m = (m >> 2 == stamp ? m : stamp << 2) | bit;
    }
    unsigned marks_of(Entity e, std::uint32_t stamp) const {
        if (e.index >= marks.size() || marks[e.index] >> 2 != stamp) return 0;
        return marks[e.index] & 3u;
    }
    const detail::Storage<SkinnedMesh>* storage = nullptr;
    Tick now = 0;

    // By Mesh3d row: the mesh and the material that row's draw holds in the
    // frame (one hold each). A row slot is only a place to hold from, so it
    // needs no proof that the same entity is still there. With what else the
    // row's draw was made from in the last gathering, and where it went in
    // the list: while none of it changes, the draw is still right.
    struct Held {
        const void* mesh = nullptr;
        const void* material = nullptr;
        const std::vector<glm::mat4>* joints = nullptr;
        std::uint32_t global = detail::kNoPos;  // its GlobalTransform row
        std::uint32_t item = kNoItem;           // its place in the list, its opt-outs above
    };
    static constexpr std::uint32_t kNoItem = ~std::uint32_t{0};
    static constexpr unsigned kOptShift = 30;
    std::vector<Held> held;

    // The last gathering's draws, kept while the frame's list is let go, and
    // when they were gathered (0: nothing to keep) from which GlobalTransform
    // storage: a draw that is still right stays in place.
    std::vector<DrawItem> items;
    Tick drew_at = 0;
    detail::StorageBase::Shape drew_globals;

    // Whether the row already held these.
    template <class M>
    bool hold_row(FrameHolds& kept, std::size_t row, const std::shared_ptr<Mesh>& mesh,
                  const std::shared_ptr<M>& material) {
        Held& h = held[row];
        bool same = true;
        if (h.mesh != mesh.get()) {
            kept.drop(h.mesh);
            h.mesh = kept.hold(mesh);
            same = false;
        }
        if (h.material != material.get()) {
            kept.drop(h.material);
            h.material = kept.hold(material);
            same = false;
        }
        return same;
    }
    // Rows [from, to) draw nothing this gathering.
    void let_go_rows(FrameHolds& kept, std::size_t from, std::size_t to) {
        for (std::size_t r = from; r < to && r < held.size(); ++r) {
            kept.drop(held[r].mesh);
            kept.drop(held[r].material);
            held[r] = {};
        }
    }
    // The frame was emptied (release_all): it holds nothing any more.
    void forget_holds() {
        held.clear();
        items.clear();
        drew_at = 0;
        for (const auto& set : sets) set->held = false;
    }

    // Where each Mesh3d row's entity sits in the storages a draw reads.
    struct Rows {
        RowMemo global, visibility, standard, skin;
        const detail::Storage<InheritedVisibility>* visibilities = nullptr;
        const detail::Storage<MeshMaterial3d>* standards = nullptr;
        const detail::Storage<SkinnedMesh>* skins = nullptr;

        // For a pass over `meshes` (null: there are none); returns the
        // GlobalTransform storage.
        const detail::Storage<GlobalTransform>* begin(const World& world, const detail::StorageBase* meshes) {
            if (meshes == nullptr) return nullptr;
            const auto* globals = world.storage_if<GlobalTransform>();
            visibilities = world.storage_if<InheritedVisibility>();
            standards = world.storage_if<MeshMaterial3d>();
            skins = world.storage_if<SkinnedMesh>();
            global.begin(*meshes, globals);
            visibility.begin(*meshes, visibilities);
            standard.begin(*meshes, standards);
            skin.begin(*meshes, skins);
            return globals;
        }
        template <class T>
        static const T* at(RowMemo& memo, const detail::Storage<T>* s, Entity e, std::size_t row) {
            const std::uint32_t p = memo.find(e, row);
            return p == detail::kNoPos ? nullptr : &s->data[p];
        }
        // Starts loading what the draw of Mesh3d row `row` reads most
        // slowly, while the draws before it are made: its world matrix,
        // which the rest of the frame has pushed out of the cache. Reads only
        // inside the storage the draw reads (through a stale row, another
        // entity's, harmlessly).
        void load_ahead(const detail::Storage<Mesh3d>& meshes, const detail::Storage<GlobalTransform>* globals,
                        std::size_t row) const {
#if defined(__SSE2__) || defined(_M_X64)
            if (row >= meshes.data.size()) return;
            const std::uint32_t g = global.peek(row);
            if (globals != nullptr && g < globals->data.size())
                _mm_prefetch(reinterpret_cast<const char*>(&globals->data[g]), _MM_HINT_T0);
#else
            (void)meshes, (void)globals, (void)row;
#endif
        }
        const InheritedVisibility* visibility_of(Entity e, std::size_t row) { return at(visibility, visibilities, e, row); }
        const MeshMaterial3d* standard_of(Entity e, std::size_t row) { return at(standard, standards, e, row); }
    };
    Rows rows;

    static std::size_t hash_of(const SkinnedMesh& skin) {
        std::uint64_t h = std::hash<const void*>{}(skin.inverse_bindposes.get()) ^
                          (skin.joints.size() * 0x9e3779b97f4a7c15ull);
        if (!skin.joints.empty()) {
            const Entity first = skin.joints.front(), last = skin.joints.back();
            h ^= (std::uint64_t{first.index} << 32 | first.generation) * 0xff51afd7ed558ccdull;
            h ^= (std::uint64_t{last.index} << 32 | last.generation) * 0xc4ceb9fe1a85ec53ull;
        }
        return static_cast<std::size_t>(h);
    }
    static bool same(const Set& set, const SkinnedMesh& skin) {
        static_assert(std::has_unique_object_representations_v<Entity>);
        return set.inverse_bindposes == skin.inverse_bindposes && set.joints.size() == skin.joints.size() &&
               (set.joints.empty() ||
                std::memcmp(set.joints.data(), skin.joints.data(), set.joints.size() * sizeof(Entity)) == 0);
    }

    void begin(const World& world) {
        ++gathering;
        used = 0;
        replaced_any = false;
        last = nullptr;
        drawn.clear();
        storage = world.storage_if<SkinnedMesh>();
        now = world.current_tick();
    }

    // The joint matrices of `e`'s draw, whose SkinnedMesh is at `row` of its
    // storage; they are made by make_drawn().
    const std::vector<glm::mat4>* matrices(Entity e, std::uint32_t row) {
        if (row >= known.size()) known.resize(storage->data.size());
        Known& k = known[row];
        if (k.set == nullptr || k.entity != e || storage->changed_at(row) >= k.checked) {
            const SkinnedMesh& skin = storage->data[row];
            Set* set = last != nullptr && same(*last, skin) ? last : find_or_add(skin);
            k = {e, now, set, set->matrices.get()};
        }
        if (k.set != last) {
            last = k.set;
            drawn.push_back(last);
        }
        return k.matrices;
    }

    // Makes the joint matrices of every set drawn in this gathering, which
    // the frame then holds. The sets lie apart in memory: the reads of those
    // a few ahead are started while one is made.
    void make_drawn(World& world, RenderFrame& frame) {
        const detail::Storage<GlobalTransform>* globals = world.storage_if<GlobalTransform>();
        std::vector<std::pair<const void*, const void*>> replaced;
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            load_ahead(globals, i);
            Set& set = *drawn[i];
            if (set.gathering == gathering) continue;
            set.gathering = gathering;
            ++used;
            // A copy of an earlier frame still shows these: this frame gets
            // its own, and its draws are pointed at it below. The frame's own
            // hold is no copy.
            if (set.matrices.use_count() > (set.held ? 2 : 1)) {
                if (set.held) frame.kept.drop(set.matrices.get());
                const void* was = set.matrices.get();
                set.matrices = std::make_shared<std::vector<glm::mat4>>(*set.matrices);
                set.held = false;
                replaced.emplace_back(was, set.matrices.get());
            }
            refresh(world, globals, set);
            if (!set.held) frame.kept.hold(set.matrices);
            set.held = true;
        }
        if (replaced.empty()) return;
        // The rows remember the matrices they drew before: nothing is kept next time.
        replaced_any = true;
        std::sort(replaced.begin(), replaced.end());
        for (DrawItem& item : frame.items) {
            if (item.joint_matrices == nullptr) continue;
            const auto it = std::lower_bound(replaced.begin(), replaced.end(),
                                             std::pair<const void*, const void*>(item.joint_matrices, nullptr));
            if (it != replaced.end() && it->first == item.joint_matrices)
                item.joint_matrices = static_cast<const std::vector<glm::mat4>*>(it->second);
        }
        // What the rows knew of these sets' matrices is out of date.
        known.assign(known.size(), Known{});
    }

    // Starts the loads of the sets a little after set `i` in `drawn`, in
    // the order each needs them: the set, then its rows and matrices, then
    // the first joint's world transform and tick.
    void load_ahead(const detail::Storage<GlobalTransform>* globals, std::size_t i) const {
#if defined(__SSE2__) || defined(_M_X64)
        const auto fetch = [](const void* p) { _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0); };
        if (i + 4 < drawn.size()) fetch(drawn[i + 4]);
        if (i + 2 < drawn.size()) {
            const Set& s = *drawn[i + 2];
            fetch(s.matrices.get());
            if (!s.rows.empty()) fetch(s.rows.data());
        }
        if (i + 1 < drawn.size()) {
            const Set& s = *drawn[i + 1];
            if (!s.matrices->empty()) fetch(s.matrices->data());
            const std::uint32_t r = s.rows.empty() ? detail::kNoPos : s.rows.front();
            if (globals != nullptr && r < globals->data.size()) {
                fetch(&globals->data[r]);
                fetch(&globals->changed[r]);
            }
        }
#else
        (void)globals, (void)i;
#endif
    }

    Set* find_or_add(const SkinnedMesh& skin) {
        const std::size_t h = hash_of(skin);
        std::vector<Set*>& bucket = by_hash[h];
        for (Set* known : bucket)
            if (same(*known, skin)) return known;
        auto set = std::make_unique<Set>();
        set->hash = h;
        set->inverse_bindposes = skin.inverse_bindposes;
        set->joints = skin.joints;
        const std::size_t n = std::min<std::size_t>(skin.joints.size(), kMaxJoints);
        set->matrices = std::make_shared<std::vector<glm::mat4>>(n, glm::mat4(1.0f));
        set->rows.assign(n, detail::kNoPos);
        bucket.push_back(set.get());
        sets.push_back(std::move(set));
        return bucket.back();
    }

    void refresh(const World& world, const detail::Storage<GlobalTransform>* globals, Set& set) {
        std::vector<glm::mat4>& out = *set.matrices;
        const std::vector<glm::mat4>* ibms = set.inverse_bindposes.get();
        const Tick made = set.made;
        // While the storage keeps the shape it had when they were made, every
        // kept row is still its joint's and needs no check.
        const bool rows_hold = made != 0 && globals != nullptr && globals->shape() == set.globals;
        // Joints in consecutive rows are asked about at once, along the
        // storage's summaries of changes: a skin at rest costs no row.
        if (rows_hold && set.first != detail::kNoPos) {
            const std::size_t end = set.first + out.size();
            if (globals->next_newer(globals->changed, true, set.first, end, made - 1) == end) {
                set.made = world.current_tick();
                return;
            }
        }
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::uint32_t was = set.rows[i];
            // A component row is the joint's only while the joint is alive.
            const std::uint32_t row = rows_hold          ? was
                                      : globals != nullptr ? globals->find_near(set.joints[i], was)
                                                           : detail::kNoPos;
            set.rows[i] = row;
            if (row == detail::kNoPos) {
                out[i] = glm::mat4(1.0f);
            } else if (row != was || made == 0 || globals->changed_at(row) >= made) {
                out[i] = joint_matrix(globals->data[row].matrix, ibms, i);
            }
        }
        set.first = out.empty() ? detail::kNoPos : set.rows[0];
        for (std::size_t i = 1; i < out.size() && set.first != detail::kNoPos; ++i)
            if (set.rows[i] != set.first + i) set.first = detail::kNoPos;
        set.made = world.current_tick();
        set.globals = detail::StorageBase::shape_of(globals);
    }

    // Sets of skins no longer drawn go, and the frame lets go of them.
    void end(FrameHolds& kept) {
        if (used == sets.size()) return;
        std::erase_if(sets, [&](const std::unique_ptr<Set>& s) {
            if (s->gathering == gathering) return false;
            if (s->held) kept.drop(s->matrices.get());
            return true;
        });
        known.assign(known.size(), Known{});
        by_hash.clear();
        for (const auto& s : sets) by_hash[s->hash].push_back(s.get());
    }
};

namespace {

// How many Mesh3d rows ahead of the draw being made its reads are started:
// about one memory latency of draws.
constexpr std::size_t kLoadAhead = 8;

void gather(World& world, RenderFrame& frame, RenderExtraction::Cache& cache) {
    // The last gathering's draws (still in the frame when it was not let go).
    std::vector<DrawItem> last = frame.items.empty() ? std::move(cache.items) : std::move(frame.items);
    cache.items.clear();
    frame.clear_lists();
    frame.items = std::move(last);
    const Tick since = cache.drew_at;
    cache.begin(world);
    if (const ClearColor* c = world.get_resource<ClearColor>()) frame.clear_color = c->color;
    if (const AmbientLight* a = world.get_resource<AmbientLight>()) frame.ambient = *a;
    if (const Time* t = world.get_resource<Time>()) frame.time = shader_time(t->elapsed_secs_f64());
    auto shown = [](const InheritedVisibility* v) { return v == nullptr || v->visible; };

    for (auto [camera, transform, projection, bloom, skybox, fog] :
         world.query<const Camera&, const GlobalTransform&, const PerspectiveProjection*, const Bloom*, const Skybox*,
                     const DistanceFog*>()) {
        CameraItem c;
        c.camera = camera;
        c.projection = projection ? *projection : PerspectiveProjection{};
        c.world_from_camera = transform.matrix;
        if (bloom != nullptr) c.bloom = *bloom;
        if (skybox != nullptr) c.skybox = *skybox;
        if (fog != nullptr) c.fog = *fog;
        frame.cameras.push_back(std::move(c));
    }
    for (auto [light, transform, vis, cascades] :
         world.query<const DirectionalLight&, const GlobalTransform&, const InheritedVisibility*,
                     const CascadeShadowConfig*>()) {
        if (shown(vis))
            frame.directional_lights.emplace_back(light, glm::vec3(transform.matrix * glm::vec4(0, 0, -1, 0)),
                                                  cascades ? *cascades : CascadeShadowConfig{});
    }
    for (auto [light, transform, vis] :
         world.query<const PointLight&, const GlobalTransform&, const InheritedVisibility*>()) {
        if (shown(vis)) frame.point_lights.push_back({light, transform.translation()});
    }
    // Few entities opt out of shadows: their storages are walked once here
    // instead of being looked into for every draw.
    const std::uint32_t stamp = cache.mark_stamp();
    for (Entity e : world.query<Entity>(With<NotShadowCaster>{})) cache.mark(e, stamp, 1);
    for (Entity e : world.query<Entity>(With<NotShadowReceiver>{})) cache.mark(e, stamp, 2);
    // Each Mesh3d row's rows in the storages it is drawn from are remembered
    // from the last gathering (Cache::Rows), so a draw looks nothing up by
    // entity while those storages keep their rows.
    const detail::Storage<Mesh3d>* meshes = world.storage_if<Mesh3d>();
    auto drawn = world.query<Entity, const Mesh3d&>();
    const auto* globals = cache.rows.begin(world, meshes);
    // Each row holds its draw's mesh and material in the frame from one
    // gathering to the next: the table is touched only where they change.
    if (meshes != nullptr && cache.held.size() < meshes->data.size()) cache.held.resize(meshes->data.size());
    // A draw of the last gathering still in its place stays there while its
    // row holds what it was made from and its world transform was not
    // written since. The GlobalTransform rows must be where they were
    // (rows added since leave them there).
    const bool rows_stayed = globals != nullptr && cache.drew_globals.storage == globals &&
                             cache.drew_globals.moves == globals->moves;
    const std::size_t keepable = since != 0 && rows_stayed ? frame.items.size() : 0;
    std::size_t count = 0;  // draws made or kept so far
    std::size_t settled = 0;  // the rows below have been looked at
    for (auto [e, mesh] : drawn) {
        const std::size_t row = static_cast<std::size_t>(&mesh - meshes->data.data());
        cache.rows.load_ahead(*meshes, globals, row + kLoadAhead);
        // Rows the walk passed over (removed entities) draw nothing.
        if (row >= settled) cache.let_go_rows(frame.kept, settled, row);
        settled = std::max(settled, row + 1);
        const auto skip = [&] { cache.let_go_rows(frame.kept, row, row + 1); };
        if (!mesh.mesh) {
            skip();
            continue;
        }
        const std::uint32_t at = cache.rows.global.find(e, row);
        const InheritedVisibility* vis = at == detail::kNoPos ? nullptr : cache.rows.visibility_of(e, row);
        if (at == detail::kNoPos || !shown(vis)) {
            skip();
            continue;
        }
        const MeshMaterial3d* standard = cache.rows.standard_of(e, row);
        StandardMaterial* material = nullptr;
        CustomMaterial* custom_material = nullptr;
        ExtendedMaterial* extended_material = nullptr;
        bool same = false;  // the row held this mesh and material already
        // The standard material wins; the others are looked up only without it.
        if (standard != nullptr) {
            if ((material = standard->material.get()))
                same = cache.hold_row(frame.kept, row, mesh.mesh, standard->material);
        } else if (const auto* custom = world.get<CustomMaterial3d>(e)) {
            if ((custom_material = custom->material.get()))
                same = cache.hold_row(frame.kept, row, mesh.mesh, custom->material);
        } else if (const auto* extended = world.get<ExtendedMaterial3d>(e)) {
            if ((extended_material = extended->material.get()))
                same = cache.hold_row(frame.kept, row, mesh.mesh, extended->material);
        }
        if (material == nullptr && custom_material == nullptr && extended_material == nullptr) {
            skip();
            continue;
        }
        Mesh* drawn_mesh = mesh.mesh.get();
        const std::vector<glm::mat4>* joints = nullptr;
        if (const std::uint32_t skin = cache.rows.skin.find(e, row); skin != detail::kNoPos)
            joints = cache.matrices(e, skin);
        const unsigned opt_out = cache.marks_of(e, stamp);
        RenderExtraction::Cache::Held& h = cache.held[row];
        const std::uint32_t item = count < (std::size_t{1} << RenderExtraction::Cache::kOptShift)
                                       ? static_cast<std::uint32_t>(count) | opt_out << RenderExtraction::Cache::kOptShift
                                       : RenderExtraction::Cache::kNoItem;
        const bool still = same && count < keepable && h.item == item && item != RenderExtraction::Cache::kNoItem &&
                           h.global == at && h.joints == joints && globals->changed_at(at) < since;
        if (!still) {
            // Made in place: the world matrix goes straight from its row into the list.
            if (count < frame.items.size())
                std::construct_at(&frame.items[count], drawn_mesh, material, custom_material, extended_material,
                                  globals->data[at].matrix, joints, (opt_out & 1u) == 0, (opt_out & 2u) == 0);
            else
                frame.items.emplace_back(drawn_mesh, material, custom_material, extended_material,
                                         globals->data[at].matrix, joints, (opt_out & 1u) == 0, (opt_out & 2u) == 0);
        }
        h.item = item;
        h.global = at;
        h.joints = joints;
        ++count;
    }
    frame.items.resize(count);
    cache.let_go_rows(frame.kept, settled, cache.held.size());
    cache.make_drawn(world, frame);
    cache.end(frame.kept);
    cache.drew_at = cache.replaced_any ? 0 : cache.now;
    cache.drew_globals = detail::StorageBase::shape_of(globals);
    if (const Gizmos* g = world.get_resource<Gizmos>()) frame.gizmo_lines = g->lines;
    ui::build_world_text(world, frame.world_text, frame.text_atlas);
}

}  // namespace

RenderExtraction::RenderExtraction() : cache_(std::make_unique<Cache>()) {}
RenderExtraction::~RenderExtraction() = default;
RenderExtraction::RenderExtraction(RenderExtraction&&) noexcept = default;
RenderExtraction& RenderExtraction::operator=(RenderExtraction&&) noexcept = default;

const RenderFrame& RenderExtraction::extract(World& world) {
    gather(world, frame_, *cache_);
    return frame_;
}

void RenderExtraction::release() {
    // The draws are kept aside for the next gathering to start from.
    std::swap(frame_.items, cache_->items);
    frame_.clear_lists();
}

void RenderExtraction::release_all() {
    frame_.clear();
    cache_->forget_holds();
}

RenderFrame extract_render_frame(World& world) {
    RenderFrame frame;
    RenderExtraction::Cache cache;
    gather(world, frame, cache);
    return frame;
}

CameraView camera_view(const Camera& camera, const PerspectiveProjection& projection, const GlobalTransform& transform,
                       const Window& window) {
    CameraView v;
    v.world_from_camera = transform.matrix;
    v.projection = projection;
    float scale = window.scale_factor > 0.0f ? window.scale_factor : 1.0f;
    glm::vec2 physical(window.physical_size);
    if (camera.target) {
        physical = glm::vec2(camera.target->size);
        scale = 1.0f;
    }
    v.target_logical_size = physical / scale;
    if (camera.viewport) {
        v.viewport_min = glm::vec2(camera.viewport->physical_position) / scale;
        v.viewport_size = glm::vec2(camera.viewport->physical_size) / scale;
    }
    return v;
}

void render_system(World& world) {
    RenderContext* ctx = world.contains_resource<RenderContext>() ? &world.resource_mut<RenderContext>() : nullptr;
    std::vector<std::filesystem::path> shots;
    if (world.contains_resource<Screenshots>() && !world.resource<Screenshots>().pending.empty())
        shots = std::exchange(world.resource_mut<Screenshots>().pending, {});
    // Gizmo lines last one frame, drawn or not.
    auto drop_gizmos = [&] {
        if (world.contains_resource<Gizmos>() && !world.resource<Gizmos>().lines.empty())
            world.resource_mut<Gizmos>().clear();
    };
    if (ctx == nullptr || !ctx->renderer) {
        for (const auto& p : shots)
            spdlog::warn("screenshot: no window to capture; {} not written", engine::path_text_lossy(p));
        drop_gizmos();
        return;
    }
    for (auto& p : shots) ctx->renderer->request_screenshot(std::move(p));
    // With no camera drawing (a menu over the world), the scene is not looked at.
    bool any_camera = false;
    for (const Camera& camera : world.query<const Camera&>()) any_camera = any_camera || camera.is_active;
    RenderExtraction* extraction =
        world.contains_resource<RenderExtraction>() ? &world.resource_mut<RenderExtraction>() : nullptr;
    RenderFrame own;
    const RenderFrame* frame = &own;
    if (any_camera && extraction != nullptr)
        frame = &extraction->extract(world);
    else if (any_camera)
        own = extract_render_frame(world);
    drop_gizmos();
    const glm::uvec2 size = ctx->backend->physical_size();
    ctx->renderer->render(*frame, size,
                          [&] { draw_world_ui(world, *ctx->renderer, size, ctx->backend->scale_factor()); });
    // The frame's lists go; its meshes and materials stay held until the next
    // gathering lets go of those it no longer draws. With no camera there is
    // no next gathering to do it, so everything goes now.
    if (extraction != nullptr && any_camera)
        extraction->release();
    else if (extraction != nullptr)
        extraction->release_all();
    ctx->backend->swap_buffers();
    if (world.contains_resource<RenderDiagnostics>())
        world.resource_mut<RenderDiagnostics>() = ctx->renderer->diagnostics();
}

namespace {

// What calculate_bounds found last time, so that it need not look at every
// mesh again: the Mesh3d entities without a box (no mesh, no positions or a
// position that is not finite), each with the mesh and the revision it had.
// That list holds while neither the Mesh3d nor the Aabb storage has gained,
// lost or moved a row; a mesh in it is then looked at again only when its
// Mesh3d is written or the mesh is marked changed (as its upload is). One
// with a box, as before, only when its Mesh3d is written.
class BoundsWatch {
public:
    void run(World& world) {
        struct Found {
            Entity entity;
            const Mesh* mesh;
            std::optional<Aabb> box;
        };
        std::vector<Found> found;
        const auto add = [&](Entity e, const Mesh* m) {
            found.push_back({e, m, m != nullptr ? m->compute_aabb() : std::nullopt});
        };
        const bool listed = known_ && shape_of<Mesh3d>(world) == meshes_ && shape_of<Aabb>(world) == boxes_;
        if (listed) {
            for (const Boxless& b : boxless_) {
                const Mesh3d* m = world.get<Mesh3d>(b.entity);
                const Mesh* mesh = m != nullptr ? m->mesh.get() : nullptr;
                if (mesh != b.mesh || (mesh != nullptr && mesh->revision() != b.revision)) add(b.entity, mesh);
            }
            // Every written Mesh3d, with a box or without (a new mesh may sit
            // where the old one was, at the same revision).
            for (auto [e, mesh] : world.query<Entity, const Mesh3d&>(Changed<Mesh3d>{})) add(e, mesh.mesh.get());
        } else {
            for (auto [e, mesh] : world.query<Entity, const Mesh3d&>(Without<Aabb>{})) add(e, mesh.mesh.get());
            // Driven along Mesh3d's change ticks, so only the meshes written since are
            // visited (a With<Aabb> filter would let the Aabb storage drive, row by row).
            for (auto [e, mesh, boxed] : world.query<Entity, const Mesh3d&, Has<Aabb>>(Changed<Mesh3d>{}))
                if (boxed) add(e, mesh.mesh.get());
        }
        for (const Found& f : found) {
            if (f.box)
                world.insert(f.entity, *f.box);
            else if (world.get<Aabb>(f.entity) != nullptr)
                world.remove<Aabb>(f.entity);
        }
        // Those without a box now: all of them are in `found` after a full
        // look; otherwise the listed ones `found` did not see, and those it
        // found without one.
        if (!listed) {
            boxless_.clear();
        } else if (!found.empty()) {
            std::unordered_set<std::uint64_t> seen;
            for (const Found& f : found) seen.insert(key(f.entity));
            std::erase_if(boxless_, [&](const Boxless& b) { return seen.contains(key(b.entity)); });
        }
        std::unordered_set<std::uint64_t> listed_now;
        for (const Found& f : found) {
            if (!f.box && listed_now.insert(key(f.entity)).second)
                boxless_.push_back({f.entity, f.mesh, f.mesh != nullptr ? f.mesh->revision() : 0});
        }
        meshes_ = shape_of<Mesh3d>(world);
        boxes_ = shape_of<Aabb>(world);
        known_ = true;
    }

private:
    struct Boxless {
        Entity entity;
        const Mesh* mesh = nullptr;
        std::uint64_t revision = 0;
    };
    template <class T>
    static detail::StorageBase::Shape shape_of(const World& world) {
        return detail::StorageBase::shape_of(world.storage_if<T>());
    }
    static std::uint64_t key(Entity e) { return e.to_bits(); }

    std::vector<Boxless> boxless_;
    detail::StorageBase::Shape meshes_, boxes_;
    bool known_ = false;
};

}  // namespace

void calculate_bounds(World& world) { BoundsWatch{}.run(world); }

void RenderPlugin::build(App& app) const {
    app.init_resource<ClearColor>();
    app.init_resource<AmbientLight>();
    app.init_resource<Screenshots>();
    app.init_resource<Gizmos>();
    app.init_resource<RenderDiagnostics>();
    app.init_resource<RenderExtraction>();
    World& world = app.world();
    const Platform* platform = world.get_resource<Platform>();
    RenderContext ctx;
    if (platform != nullptr && platform->backend && platform->backend->has_window()) {
        ctx.backend = platform->backend;
        ctx.renderer = Renderer::create();
        if (!ctx.renderer) spdlog::error("render: renderer unavailable; nothing will be drawn");
    }
    app.insert_resource(std::move(ctx));
    // The same work as calculate_bounds, knowing what it found last time.
    app.add_systems(PostUpdate, system("calculate_bounds", [watch = BoundsWatch{}](World& w) mutable { watch.run(w); }));
    // Last: after PostUpdate has propagated transforms and visibility.
    app.add_systems(Last, system("render_system", render_system));
}

void RenderDiagnosticsPlugin::build(App& app) const {
    app.world().init_resource<DiagnosticsStore>();
    // Update reads what the last frame's render_system left, so nothing has
    // to be ordered against the renderer (which a headless app lacks).
    app.add_systems(Update, system("render_diagnostics_system", [last = std::uint64_t{0}](World& world) mutable {
                        const RenderDiagnostics* diagnostics = world.get_resource<RenderDiagnostics>();
                        if (diagnostics == nullptr || diagnostics->frame == last) return;
                        last = diagnostics->frame;
                        auto store = world.get_resource_mut<DiagnosticsStore>();
                        if (!store) return;
                        for (const auto& [path, ms] : diagnostics->measurements()) store->add_measurement(path, ms);
                    }));
}

}  // namespace engine
