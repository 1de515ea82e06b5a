#pragma once
// GPU copies of what the draws use (meshes, textures, sampler objects,
// material programs and uniform buffers, cameras' HDR targets), keyed by
// the CPU object, refreshed when its revision changes and dropped once
// nobody holds it any more. A copy watches its object through a weak
// reference: while that lives, the object at the key's address is the one
// copied.

#include "engine/render/gl.hpp"
#include "engine/render/image.hpp"
#include "engine/render/material.hpp"
#include "engine/render/mesh.hpp"
#include "engine/render/renderer.hpp"

#include <glm/glm.hpp>

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace engine {

struct GpuMesh {
    std::weak_ptr<const void> owner;
    std::uint64_t revision = 0;
    GLuint vao = 0, vbo = 0, ibo = 0;
    GLsizei count = 0;
    bool indexed = false;
    GLenum mode = GL_TRIANGLES;
    bool valid = false;
};

struct GpuImage {
    std::weak_ptr<Image> owner;
    std::uint64_t revision = 0;
    glm::uvec2 size{0};
    GLuint texture = 0;
    GLenum target = GL_TEXTURE_2D;  // or GL_TEXTURE_CUBE_MAP
    GLuint fbo = 0;                 // render targets
    bool valid = false;
};

struct GpuMaterial {
    std::weak_ptr<const void> owner;
    std::uint64_t revision = ~std::uint64_t{0};
    const ProgramInfo* program = nullptr;  // null: the shader does not build
    GLuint ubo = 0;
};

// Where a camera draws before tone mapping: RGBA16F colour and depth.
struct HdrTarget {
    glm::uvec2 size{0};
    GLuint fbo = 0, color = 0, depth = 0;
};

class GpuCache {
public:
    // Needs the GL context; builds the standard program. False (logged) when
    // it does not build.
    bool create();
    ~GpuCache();

    // The standard material's program and its default textures.
    const ProgramInfo& standard() const { return *standard_; }
    GLuint white() const { return white_; }
    GLuint flat_normal() const { return flat_normal_; }

    // Null when the mesh or image cannot be drawn (warned once per change),
    // or when `owners` does not keep a mesh the cache has not seen alive.
    GpuMesh* mesh(Mesh* mesh, const FrameHolds& owners);
    GpuImage* image(const std::shared_ptr<Image>& image);
    // A sampler object per distinct setting: material textures are sampled
    // through these, so one image can serve materials that want it sampled alike.
    GLuint sampler_for(const Image& image);
    // The program and uniform buffer of a custom or extended material,
    // rebuilt when the material changed (no program: not kept by `owners`).
    const GpuMaterial& material(CustomMaterial* material, const FrameHolds& owners);
    const GpuMaterial& material(ExtendedMaterial* material, const FrameHolds& owners);
    // A camera target's HDR image (nullptr: the window), remade on resize.
    HdrTarget* hdr(const Image* key, glm::uvec2 size);

    // Drops the copies nobody holds; returns the images dropped, so whoever
    // keeps objects per target image can drop theirs.
    std::vector<const Image*> collect();

private:
    // Programs by their full sources, so materials sharing a shader share it;
    // a source that failed stays here with id 0 and is not tried again. A
    // material's shader that does not build is one warning, once per
    // source; the renderer's own program failing is an error.
    const ProgramInfo* program(const std::string& vs, const std::string& fs, std::string_view name, bool material);
    template <class M>
    const GpuMaterial& material_of(M* material, const FrameHolds& owners);
    void upload_cube(GpuImage& g, Image& im);

    const ProgramInfo* standard_ = nullptr;
    GLuint white_ = 0, flat_normal_ = 0;
    float max_anisotropy_ = 0.0f;  // 0: the driver has no anisotropic filtering
    std::unordered_map<std::string, std::unique_ptr<ProgramInfo>> programs_;
    std::unordered_map<const void*, GpuMaterial> materials_;
    std::unordered_map<const Mesh*, GpuMesh> meshes_;
    std::unordered_map<const Image*, GpuImage> images_;
    std::unordered_map<const Image*, HdrTarget> hdr_targets_;  // nullptr: the window
    std::vector<std::pair<ImageSampler, GLuint>> samplers_;
};

}  // namespace engine
