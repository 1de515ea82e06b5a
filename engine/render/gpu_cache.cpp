/*
 * Creates GL objects for meshes, images and materials on first use and finds them again by the CPU
 * object's address. An address can be reused once its object is freed, so these entries also hold
 * a weak owner and the revision last seen; a lookup does new work only when one of them, or an
 * image's size, no longer matches. Samplers and programs are found by content instead and stay
 * until the cache is destroyed. create() has to succeed before the lookups are used, and collect()
 * removes entries whose owners are gone.
 */
#include "engine/render/gpu_cache.hpp"

#include "engine/render/shaders.hpp"

#include <spdlog/spdlog.h>

#include <cstddef>
#include <type_traits>

namespace engine {

namespace {

// Interleaved copy of a mesh's separate arrays. The attribute locations in GpuCache::mesh follow
// this member order, 0 for position to 6 for tangent, and have to agree with the shaders' vertex
// inputs.
struct Vertex {
    glm::vec3 position;
    glm::vec3 normal;
    glm::vec2 uv;
    glm::vec4 color;
    glm::u16vec4 joints;
    glm::vec4 weights;
    glm::vec4 tangent;
};

void release(GpuMesh& m) {
    if (m.vao != 0) glDeleteVertexArrays(1, &m.vao);
    if (m.vbo != 0) glDeleteBuffers(1, &m.vbo);
    if (m.ibo != 0) glDeleteBuffers(1, &m.ibo);
    // Resetting the entry zeroes its names, so a second release does nothing and the next upload
    // generates new objects.
    m = GpuMesh{};
}

void release(GpuImage& i) {
    if (i.fbo != 0) glDeleteFramebuffers(1, &i.fbo);
    if (i.texture != 0) glDeleteTextures(1, &i.texture);
    i = GpuImage{};
}

void release(HdrTarget& t) {
    if (t.fbo != 0) glDeleteFramebuffers(1, &t.fbo);
    if (t.color != 0) glDeleteTextures(1, &t.color);
    if (t.depth != 0) glDeleteRenderbuffers(1, &t.depth);
    t = HdrTarget{};
}

GLenum gl_mode(PrimitiveTopology t) {
    switch (t) {
        case PrimitiveTopology::LineList:
            return GL_LINES;
        case PrimitiveTopology::LineStrip:
            return GL_LINE_STRIP;
        case PrimitiveTopology::LineLoop:
            return GL_LINE_LOOP;
        case PrimitiveTopology::PointList:
            return GL_POINTS;
        case PrimitiveTopology::TriangleList:
            break;
    }
    return GL_TRIANGLES;
}

bool blank(const std::string& source) { return source.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

bool GpuCache::create() {
    // Queried first because apply_sampler needs the limit for every texture and sampler made
    // later.
    max_anisotropy_ = query_max_anisotropy();
    // Passed as a non-material program, so a failure is logged as an error by build_program and
    // makes create() return false.
    standard_ =
        program(standard_vertex_source(),
                std::string(kGlslVersion) + shaders::kBlocks + shaders::kFragmentInputs +
                    shaders::expand_includes(shaders::kStandardFragmentLibrary, false) + shaders::kStandardFragmentMain,
                "standard", false);
    white_ = solid_texture(255, 255, 255);
    // Read as c / 255 × 2 − 1, this is about (0, 0, 1): a normal that leaves the surface's own
    // direction unchanged.
    flat_normal_ = solid_texture(128, 128, 255);
    return standard_ != nullptr;
}

// Needs the GL context still current. Programs are deleted through programs_ alone, as materials
// only borrow pointers into it.
GpuCache::~GpuCache() {
    for (auto& [_, m] : meshes_) release(m);
    for (auto& [_, i] : images_) release(i);
    for (auto& [_, t] : hdr_targets_) release(t);
    for (auto& [_, id] : samplers_) glDeleteSamplers(1, &id);
    for (auto& [_, m] : materials_)
        if (m.ubo != 0) glDeleteBuffers(1, &m.ubo);
    for (auto& [_, prog] : programs_)
        if (prog->id != 0) glDeleteProgram(prog->id);
    GLuint textures[] = {white_, flat_normal_};
    glDeleteTextures(2, textures);
}

// Returns null for a mesh that can't be drawn. A changed revision refills the existing buffers,
// while an expired owner means the entry belonged to a freed mesh and is released first.
GpuMesh* GpuCache::mesh(Mesh* ptr, const FrameHolds& owners) {
    GpuMesh& g = meshes_[ptr];
    const bool same = g.vao != 0 && !g.owner.expired();
    if (same && g.revision == ptr->revision()) return g.valid ? &g : nullptr;
    if (g.vao != 0 && !same) release(g);  // another mesh now lives at this address
    const std::shared_ptr<const void>* owner = owners.owner_of(ptr);
    // The entry made above stays behind with an empty owner, which counts as expired, so collect()
    // erases it.
    if (owner == nullptr) return nullptr;  // nothing to watch it by
    const bool first_upload = g.vao == 0;
    g.owner = *owner;
    g.revision = ptr->revision();
    const Mesh& m = *ptr;
    if (!m.is_valid() || m.positions.empty()) {
        // Warns on the first sight of a bad mesh or when a good one turns bad, not for each
        // further bad revision.
        if (first_upload || g.valid) spdlog::warn("render: mesh with inconsistent or no vertex data is not drawn");
        g.valid = false;
        // A nonzero vao marks the entry as seen. Without it the early return above would never
        // match and the mesh would be checked and warned about on every lookup.
        if (g.vao == 0) glGenVertexArrays(1, &g.vao);
        return nullptr;
    }
    std::vector<Vertex> vertices(m.positions.size());
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        Vertex& v = vertices[i];
        v.position = m.positions[i];
        // Missing arrays get neutral values: an up normal, white, and full weight on joint 0. The
        // others are indexed without a bounds check, relying on is_valid() to have matched their
        // lengths.
        v.normal = m.normals.empty() ? glm::vec3(0, 1, 0) : m.normals[i];
        v.uv = m.uvs.empty() ? glm::vec2(0) : m.uvs[i];
        v.color = m.colors.empty() ? glm::vec4(1) : m.colors[i];
        v.joints = m.joint_indices.empty() ? glm::u16vec4(0) : m.joint_indices[i];
        v.weights = m.joint_weights.empty() ? glm::vec4(1, 0, 0, 0) : m.joint_weights[i];
        v.tangent = m.tangents.empty() ? glm::vec4(0) : m.tangents[i];
    }
    if (g.vao == 0) glGenVertexArrays(1, &g.vao);
    if (g.vbo == 0) glGenBuffers(1, &g.vbo);
    glBindVertexArray(g.vao);
    glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(Vertex)), vertices.data(),
                 GL_STATIC_DRAW);
    // The joints are declared as unsigned shorts, so set_vertex_layout passes them as integers;
    // the shader has to read location 4 as an integer vector.
    set_vertex_layout(sizeof(Vertex), {{0, 3, offsetof(Vertex, position)},
                                       {1, 3, offsetof(Vertex, normal)},
                                       {2, 2, offsetof(Vertex, uv)},
                                       {3, 4, offsetof(Vertex, color)},
                                       {4, 4, offsetof(Vertex, joints), GL_UNSIGNED_SHORT},
                                       {5, 4, offsetof(Vertex, weights)},
                                       {6, 4, offsetof(Vertex, tangent)}});
    g.indexed = !m.indices.empty();
    if (g.indexed) {
        if (g.ibo == 0) glGenBuffers(1, &g.ibo);
        // The element buffer binding is stored in the vertex array, so it has to be made while
        // g.vao is bound and before the unbind below.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(m.indices.size() * sizeof(std::uint32_t)),
                     m.indices.data(), GL_STATIC_DRAW);
        g.count = static_cast<GLsizei>(m.indices.size());
    } else {
        g.count = static_cast<GLsizei>(m.positions.size());
    }
    glBindVertexArray(0);
    g.mode = gl_mode(m.topology);
    g.valid = true;
    return &g;
}

// Returns null when the image has no matching pixels or its framebuffer is unusable. That result
// is remembered as valid = false, so nothing is retried until the revision, size or owner changes.
GpuImage* GpuCache::image(const std::shared_ptr<Image>& ptr) {
    GpuImage& g = images_[ptr.get()];
    if (g.texture != 0 && g.owner.lock() == ptr && g.revision == ptr->revision() && g.size == ptr->size)
        return g.valid ? &g : nullptr;
    const GLenum target = ptr->view_dimension == ImageViewDimension::Cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
    // Another image at this address, or one whose kind changed: a texture is bound to one target for life.
    if (g.texture != 0 && (g.owner.lock() != ptr || g.target != target)) release(g);
    const bool first = g.texture == 0;
    g.owner = ptr;
    g.revision = ptr->revision();
    g.size = ptr->size;
    g.target = target;
    Image& im = *ptr;
    // The name is generated before the validity check so that a bad image, too, is recognised by
    // the early return next time.
    if (g.texture == 0) glGenTextures(1, &g.texture);
    if (!im.is_valid()) {
        if (first || g.valid)
            spdlog::warn("render: image {}x{} ({} layers) without matching pixels; what uses it is not drawn",
                         im.size.x, im.size.y, im.array_layers);
        g.valid = false;
        return nullptr;
    }
    if (target == GL_TEXTURE_CUBE_MAP) {
        upload_cube(g, im);
        return &g;
    }
    glBindTexture(GL_TEXTURE_2D, g.texture);
    // A render target is stored as sRGB whatever its format says.
    const GLint internal = (im.render_target || im.format == ImageFormat::Rgba8Srgb) ? GL_SRGB8_ALPHA8 : GL_RGBA8;
    // Rows are packed without gaps. With an alignment of 8 left by other code, a row 3 pixels wide
    // would be read as 16 bytes instead of 12.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, internal, static_cast<GLsizei>(im.size.x), static_cast<GLsizei>(im.size.y), 0,
                 GL_RGBA, GL_UNSIGNED_BYTE, im.render_target ? nullptr : im.data.data());
    // A render target keeps a single level, since mipmaps made now would not follow what cameras
    // draw later.
    const bool mip = im.sampler.mipmaps && !im.render_target;
    if (mip) glGenerateMipmap(GL_TEXTURE_2D);
    apply_sampler(
        im.sampler, mip, max_anisotropy_, [](GLenum p, GLint v) { glTexParameteri(GL_TEXTURE_2D, p, v); },
        [](GLenum p, GLfloat v) { glTexParameterf(GL_TEXTURE_2D, p, v); });
    if (im.render_target) {
        if (g.fbo == 0) glGenFramebuffers(1, &g.fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, g.fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g.texture, 0);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            spdlog::warn("render: render-target image {}x{} is not usable", im.size.x, im.size.y);
            g.valid = false;
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            return nullptr;
        }
        // Transparent until a camera draws into it, never leftover memory.
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    // The CPU pixels are dropped once GL has its copy, so a later upload needs them filled in
    // again. A render target's data is never read.
    if (!im.keep_data_after_upload && !im.render_target) {
        im.data.clear();
        im.data.shrink_to_fit();
    }
    g.valid = true;
    return &g;
}

// Layers 0..5 become the faces +X, −X, +Y, −Y, +Z, −Z. Rows go top to
// bottom, which is the order GL's cube faces are stored in.
void GpuCache::upload_cube(GpuImage& g, Image& im) {
    glBindTexture(GL_TEXTURE_CUBE_MAP, g.texture);
    const GLint internal = im.format == ImageFormat::Rgba8Srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Bytes per face, computed in size_t so that large sizes don't overflow 32 bits. At 64 × 64 a
    // face has 16384 bytes, and face 2 starts at 32768.
    const std::size_t face = std::size_t{im.size.x} * im.size.y * 4;
    for (GLenum i = 0; i < 6; ++i)
        glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i, 0, internal, static_cast<GLsizei>(im.size.x),
                     static_cast<GLsizei>(im.size.y), 0, GL_RGBA, GL_UNSIGNED_BYTE, im.data.data() + i * face);
    const bool mip = im.sampler.mipmaps;
    if (mip) glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
    apply_sampler(
        im.sampler, mip, max_anisotropy_, [](GLenum p, GLint v) { glTexParameteri(GL_TEXTURE_CUBE_MAP, p, v); },
        [](GLenum p, GLfloat v) { glTexParameterf(GL_TEXTURE_CUBE_MAP, p, v); });
    // A direction never leaves the cube: edges clamp whatever the sampler says.
    for (GLenum w : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
        glTexParameteri(GL_TEXTURE_CUBE_MAP, w, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    if (!im.keep_data_after_upload) {
        im.data.clear();
        im.data.shrink_to_fit();
    }
    g.valid = true;
}

// Images with equal settings share one sampler object, found by a linear search. sanitized() comes
// first because a NaN never equals itself and would add a new sampler on every call.
GLuint GpuCache::sampler_for(const Image& im) {
    ImageSampler s = sanitized(im.sampler);
    s.mipmaps = s.mipmaps && !im.render_target;  // a render target has one level
    for (const auto& [settings, id] : samplers_)
        if (settings == s) return id;
    GLuint id = 0;
    glGenSamplers(1, &id);
    apply_sampler(
        s, s.mipmaps, max_anisotropy_, [id](GLenum p, GLint v) { glSamplerParameteri(id, p, v); },
        [id](GLenum p, GLfloat v) { glSamplerParameterf(id, p, v); });
    samplers_.emplace_back(s, id);
    return id;
}

// The key serves only as an address and is never dereferenced. A size change releases the old
// target and builds a new one, so its former contents are lost.
HdrTarget* GpuCache::hdr(const Image* key, glm::uvec2 size) {
    HdrTarget& t = hdr_targets_[key];
    if (t.fbo != 0 && t.size == size) return &t;
    release(t);
    t.size = size;
    glGenFramebuffers(1, &t.fbo);
    glGenTextures(1, &t.color);
    glBindTexture(GL_TEXTURE_2D, t.color);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, static_cast<GLsizei>(size.x), static_cast<GLsizei>(size.y), 0, GL_RGBA,
                 GL_HALF_FLOAT, nullptr);
    // Linear for bloom's filters; tone mapping reads exact texels.
    set_linear_clamped();
    glGenRenderbuffers(1, &t.depth);
    glBindRenderbuffer(GL_RENDERBUFFER, t.depth);
    // Depth and stencil share one buffer, which is why it goes to the combined attachment point
    // below.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, static_cast<GLsizei>(size.x),
                          static_cast<GLsizei>(size.y));
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.color, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t.depth);
    const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!ok) {
        spdlog::error("render: HDR target {}x{} is not usable", size.x, size.y);
        // Releasing clears fbo and size, so the next call tries again and logs again if it still
        // fails.
        release(t);
        return nullptr;
    }
    return &t;
}

const ProgramInfo* GpuCache::program(const std::string& vs, const std::string& fs, std::string_view name,
                                     bool material) {
    // The zero byte keeps the two sources apart: without it "ab" + "c" and "a" + "bc" would share
    // a key. The name is not part of the key, so materials with identical sources share a program,
    // and a failure is reported under the first one's name.
    std::string key = vs;
    key.push_back('\0');
    key += fs;
    auto it = programs_.find(key);
    if (it == programs_.end()) {
        // Held by pointer so that the ProgramInfo handed out keeps its address when the map grows.
        auto info = std::make_unique<ProgramInfo>();
        std::string error;
        if (const GLuint id = build_program(vs, fs, name, material ? &error : nullptr); id != 0)
            *info = describe_program(id);
        else if (material)
            spdlog::warn("render: material {} is drawn as nothing: {}", name, error);
        // A failed build is stored too, with id 0, so the same broken source is neither compiled
        // nor reported again.
        it = programs_.emplace(std::move(key), std::move(info)).first;
    }
    return it->second->id != 0 ? it->second.get() : nullptr;
}

// Serves both material kinds; they differ only in how the two stages are put together. The result
// is always an entry, and a null program in it means there is nothing to draw with.
template <class M>
const GpuMaterial& GpuCache::material_of(M* ptr, const FrameHolds& owners) {
    GpuMaterial& g = materials_[ptr];
    if (!g.owner.expired() && g.revision == ptr->revision()) return g;
    const std::shared_ptr<const void>* owner = owners.owner_of(ptr);
    if (owner == nullptr) {
        // Nothing to watch it by: drawn as nothing, looked at again next time.
        g.owner.reset();
        g.revision = ~std::uint64_t{0};
        g.program = nullptr;
        return g;
    }
    g.owner = *owner;
    // Recorded before the build, so a blank or broken source is not looked at again until the
    // revision changes.
    g.revision = ptr->revision();
    const std::string name = ptr->name.empty() ? std::string("(unnamed)") : ptr->name;
    if constexpr (std::is_same_v<M, CustomMaterial>) {
        if (blank(ptr->shader_source)) {
            // Not loaded yet, or missing (which the asset loader reports): nothing to build, nothing to say.
            g.program = nullptr;
            return g;
        }
        const std::string body = "#line 1\n" + shaders::expand_includes(without_version(ptr->shader_source), true);
        g.program = program(
            std::string(kGlslVersion) + "#define VERTEX\n" + shaders::kBlocks + shaders::kVertexInputs +
                shaders::kCustomVertexLibrary + body,
            std::string(kGlslVersion) + "#define FRAGMENT\n" + shaders::kBlocks + shaders::kFragmentInputs + body, name,
            true);
    } else {
        if (blank(ptr->fragment_source)) {
            g.program = nullptr;
            return g;
        }
        g.program = program(standard_vertex_source(),
                            std::string(kGlslVersion) + shaders::kBlocks + shaders::kFragmentInputs +
                                shaders::expand_includes(shaders::kStandardFragmentLibrary, false) + "#line 1\n" +
                                shaders::expand_includes(without_version(ptr->fragment_source), true),
                            name, true);
    }
    const auto& data = ptr->bindings.uniform_data;
    if (!data.empty()) {
        if (g.ubo == 0) glGenBuffers(1, &g.ubo);
        glBindBuffer(GL_UNIFORM_BUFFER, g.ubo);
        // std140 blocks are read in 16-byte rows: pad so a short block is never read past its end.
        std::vector<std::uint8_t> padded(data);
        // Rounds up to a multiple of 16: 20 bytes become 35 / 16 × 16 = 32, and 32 stay 32.
        padded.resize((data.size() + 15) / 16 * 16, 0);
        glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(padded.size()), padded.data(), GL_DYNAMIC_DRAW);
    }
    return g;
}

const GpuMaterial& GpuCache::material(CustomMaterial* m, const FrameHolds& owners) { return material_of(m, owners); }
const GpuMaterial& GpuCache::material(ExtendedMaterial* m, const FrameHolds& owners) {
    return material_of(m, owners);
}

// Deletes the GL objects of materials, meshes and images whose owners have expired. The returned
// pointers name images already freed: they may serve as keys for dropping related data but must
// not be dereferenced.
std::vector<const Image*> GpuCache::collect() {
    for (auto it = materials_.begin(); it != materials_.end();) {
        if (it->second.owner.expired()) {
            if (it->second.ubo != 0) glDeleteBuffers(1, &it->second.ubo);
            it = materials_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = meshes_.begin(); it != meshes_.end();) {
        if (it->second.owner.expired()) {
            release(it->second);
            it = meshes_.erase(it);
        } else {
            ++it;
        }
    }
    std::vector<const Image*> dropped;
    for (auto it = images_.begin(); it != images_.end();) {
        if (it->second.owner.expired()) {
            // The HDR target under the same key goes with its image, as no later pass over images_
            // would find that key again.
            if (auto t = hdr_targets_.find(it->first); t != hdr_targets_.end()) {
                release(t->second);
                hdr_targets_.erase(t);
            }
            dropped.push_back(it->first);
            release(it->second);
            it = images_.erase(it);
        } else {
            ++it;
        }
    }
    return dropped;
}

}  // namespace engine
