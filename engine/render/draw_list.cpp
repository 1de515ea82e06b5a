// The frame's draw list: each item checked once, its material's program and
// textures looked up, and the draw that sets only the state that changed.

#include "engine/render/frame.hpp"

#include <spdlog/spdlog.h>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

// Every image a material's own shader samples must be usable, or it is not drawn.
bool usable(GpuCache& cache, const MaterialBindings* b) {
    // A material without bindings passes. One null image in the list is enough to reject the draw,
    // and set_material relies on that when it dereferences these images unchecked.
    if (b == nullptr) return true;
    for (const auto& t : b->textures) {
        const GpuImage* gi = t.image ? cache.image(t.image) : nullptr;
        if (gi == nullptr || gi->target != GL_TEXTURE_2D) return false;
    }
    return true;
}

// The standard material's textures into the draw; false when one cannot be used.
bool bind_standard_textures(GpuCache& cache, PreparedDraw& p) {
    const StandardMaterial& m = *p.standard;
    // The order here fixes both the texture unit and the flag bit of each texture, so it has to
    // agree with the defaults in prepare_draws, where the normal map comes fourth.
    const std::shared_ptr<Image>* texs[kStandardTextureCount] = {&m.base_color_texture, &m.emissive_texture,
                                                                 &m.metallic_roughness_texture, &m.normal_map_texture,
                                                                 &m.occlusion_texture};
    for (int t = 0; t < kStandardTextureCount; ++t) {
        // An unset texture keeps the white or flat-normal default that prepare_draws put in its
        // slot, and its flag bit stays clear.
        if (!*texs[t]) continue;
        const GpuImage* gi = cache.image(*texs[t]);
        if (gi == nullptr || gi->target != GL_TEXTURE_2D) return false;
        p.textures[static_cast<std::size_t>(t)] = gi->texture;
        p.images[static_cast<std::size_t>(t)] = texs[t]->get();
        p.flags |= 1 << t;
    }
    // The five textures use bits 1 to 16, so these start at 32. A base colour texture, a normal
    // map and fog together give 1 + 8 + 128 = 137.
    if (m.unlit) p.flags |= 32;
    if (m.double_sided) p.flags |= 64;
    if (m.fog_enabled) p.flags |= 128;
    return true;
}

// The image must not be null, since unused slots of p.images hold null and would match.
// draw_prepared checks its target before calling.
bool samples(const PreparedDraw& p, const Image* image) {
    if (std::find(p.images.begin(), p.images.end(), image) != p.images.end()) return true;
    if (p.bindings != nullptr)
        for (const auto& t : p.bindings->textures)
            if (t.image.get() == image) return true;
    return false;
}

// GL keeps blend state between draws, so each case sets all it needs. Add and Multiply leave the
// target's alpha alone, while Blend and Premultiplied accumulate coverage: source alpha 0.25 over
// 0.5 gives 0.25 + 0.5 × 0.75 = 0.625.
void set_blending(AlphaModeKind kind) {
    switch (kind) {
        case AlphaModeKind::Opaque:
        case AlphaModeKind::Mask:
            glDisable(GL_BLEND);
            break;
        case AlphaModeKind::Blend:
            glEnable(GL_BLEND);
            glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            break;
        case AlphaModeKind::Premultiplied:
            glEnable(GL_BLEND);
            glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            break;
        case AlphaModeKind::Add:
            glEnable(GL_BLEND);
            glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ZERO, GL_ONE);
            break;
        case AlphaModeKind::Multiply:
            glEnable(GL_BLEND);
            glBlendFuncSeparate(GL_DST_COLOR, GL_ZERO, GL_ZERO, GL_ONE);
            break;
    }
}

// The material's uniforms, textures, culling, depth bias and blending.
void set_material(FrameContext& f, const ProgramInfo& u, const PreparedDraw& p) {
    MeshDrawState& s = f.draw;
    // Counts on through both blocks: an extended material's own textures follow the five standard
    // ones from unit 5, and a custom material's start at unit 0.
    int unit = 0;
    if (p.standard != nullptr) {
        const StandardMaterial& m = *p.standard;
        glUniform4fv(u.base_color, 1, glm::value_ptr(m.base_color.linear));
        glUniform4fv(u.emissive, 1, glm::value_ptr(m.emissive.linear));
        glUniform4f(u.pbr, m.perceptual_roughness, m.metallic, m.reflectance, m.alpha_mode.cutoff);
        glUniform1i(u.flags, p.flags);
        glUniform1i(u.alpha_mode, static_cast<int>(m.alpha_mode.kind));
        for (; unit < kStandardTextureCount; ++unit) {
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
            glBindTexture(GL_TEXTURE_2D, p.textures[static_cast<std::size_t>(unit)]);
            // A sampler object overrides the texture's own filtering and wrapping, so one left by
            // an earlier material must be unbound from this unit.
            if ((s.sampler_units & (1u << unit)) != 0) glBindSampler(static_cast<GLuint>(unit), 0);
        }
        s.sampler_units &= ~0x1Fu;
    }
    if (p.bindings != nullptr) {
        if (p.material_ubo != 0) glBindBufferBase(GL_UNIFORM_BUFFER, kMaterialBinding, p.material_ubo);
        // In list order from the first free unit, each with its image's sampler object.
        for (const auto& t : p.bindings->textures) {
            // Units from kShadowUnit up are not for materials; textures that would reach them are
            // left unbound.
            if (unit >= static_cast<int>(kShadowUnit)) break;
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
            glBindTexture(GL_TEXTURE_2D, f.cache.image(t.image)->texture);
            glBindSampler(static_cast<GLuint>(unit), f.cache.sampler_for(*t.image));
            s.sampler_units |= 1u << unit;
            glUniform1i(glGetUniformLocation(u.id, t.uniform_name.c_str()), unit);
            ++unit;
        }
    }
    // No cull mode means both faces are drawn.
    if (p.cull) {
        glEnable(GL_CULL_FACE);
        glCullFace(*p.cull == Face::Back ? GL_BACK : GL_FRONT);
    } else {
        glDisable(GL_CULL_FACE);
    }
    if (p.depth_bias != 0.0f) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        // The sign is turned because a negative offset lowers the depth value, so a positive bias
        // brings the surface nearer to the camera.
        glPolygonOffset(0.0f, -p.depth_bias);
    } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
    set_blending(p.alpha.kind);
}

}  // namespace

bool is_finite(const glm::mat4& m) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r])) return false;
    return true;
}

// Lets a texture bound to unit 0 outside the material code be read with its own parameters again.
void MeshDrawState::release_unit0_sampler() {
    if ((sampler_units & 1u) == 0) return;
    glBindSampler(0, 0);
    sampler_units &= ~1u;
}

void MeshDrawState::release_samplers() {
    // Shifts the mask down until it is empty, so 0x21 unbinds units 0 and 5 and leaves the mask at
    // 0, matching GL.
    for (unsigned unit = 0; sampler_units != 0; ++unit, sampler_units >>= 1)
        if ((sampler_units & 1u) != 0) glBindSampler(unit, 0);
}

// Sorts the frame's items into the opaque and transparent lists and returns how many skips still
// lack an explanation: 5 skipped with 2 reported gives 3. It only appends, so the lists should be
// empty on entry. The prepared draws point into f.frame.items, which must not change while they
// are in use.
std::size_t prepare_draws(FrameContext& f) {
    GpuCache& cache = f.cache;
    RenderStats& stats = f.stats;
    f.opaque.reserve(f.frame.items.size());
    // Draws whose material already said why it is not drawn: counted, not warned about again.
    std::size_t reported_skips = 0;
    for (const auto& item : f.frame.items) {
        // An item without a mesh or any material is passed over without counting as skipped.
        if (!item.mesh || (!item.material && !item.custom_material && !item.extended_material)) continue;
        if (!is_finite(item.world)) {
            ++stats.skipped;
            continue;
        }
        GpuMesh* gm = cache.mesh(item.mesh, f.frame.kept);
        if (gm == nullptr) {
            ++stats.skipped;
            continue;
        }
        const GLuint white = cache.white();
        PreparedDraw p{&item,
                       gm,
                       &cache.standard(),
                       nullptr,
                       nullptr,
                       nullptr,
                       0,
                       {},
                       Face::Back,
                       0.0f,
                       {white, white, white, cache.flat_normal(), white},
                       {},
                       0,
                       false,
                       false};
        // A custom material wins over the other kinds and leaves p.standard null, which later
        // turns off the standard uniforms and textures.
        if (item.custom_material) {
            const CustomMaterial& m = *item.custom_material;
            const GpuMaterial& g = cache.material(item.custom_material, f.frame.kept);
            p.program = g.program;
            p.material_key = &m;
            p.bindings = &m.bindings;
            p.material_ubo = g.ubo;
            p.alpha = m.alpha_mode;
            p.cull = m.cull_mode;
            p.depth_bias = m.depth_bias;
        } else {
            const StandardMaterial* m = item.material;
            if (item.extended_material) {
                const GpuMaterial& g = cache.material(item.extended_material, f.frame.kept);
                // The base of the extended material replaces item.material, even when both are
                // set.
                m = &item.extended_material->base;
                p.program = g.program;
                p.material_key = item.extended_material;
                p.bindings = &item.extended_material->bindings;
                p.material_ubo = g.ubo;
            } else {
                p.material_key = m;
            }
            p.standard = m;
            p.alpha = m->alpha_mode;
            p.cull = m->cull_mode;
            p.depth_bias = m->depth_bias;
        }
        if (p.program == nullptr) {
            ++stats.skipped;
            ++reported_skips;
            continue;
        }
        // A failure may leave p partly filled, which does no harm because p is dropped here.
        if (!usable(cache, p.bindings) || (p.standard != nullptr && !bind_standard_textures(cache, p))) {
            ++stats.skipped;
            continue;
        }
        // A negative determinant means the transform mirrors: a scale of (−1, 1, 1) gives −1.
        p.mirrored = glm::determinant(glm::mat3(item.world)) < 0.0f;
        p.skinned = item.joint_matrices && !item.joint_matrices->empty();
        (p.alpha.is_transparent() ? f.transparent : f.opaque).push_back(p);
    }
    // Fewer state changes: group opaque draws by program, material, then mesh.
    std::sort(f.opaque.begin(), f.opaque.end(), [](const PreparedDraw& a, const PreparedDraw& b) {
        // Pointer order has no meaning of its own; it just puts equal ones side by side. The
        // transparent list is not regrouped, as blended results can depend on draw order.
        if (a.program != b.program) return a.program < b.program;
        if (a.material_key != b.material_key) return a.material_key < b.material_key;
        return a.mesh < b.mesh;
    });
    return stats.skipped - reported_skips;
}

void set_transform(FrameContext& f, const ProgramInfo& u, const PreparedDraw& p) {
    const DrawItem& item = *p.item;
    glUniformMatrix4fv(u.model, 1, GL_FALSE, glm::value_ptr(item.world));
    // The inverse transpose keeps normals perpendicular to the surface under uneven scale:
    // stretching x by 2 scales a normal's x by 0.5.
    const glm::mat3 nm = glm::transpose(glm::inverse(glm::mat3(item.world)));
    glUniformMatrix3fv(u.normal_matrix, 1, GL_FALSE, glm::value_ptr(nm));
    glUniform1i(u.skinned, p.skinned ? 1 : 0);
    if (p.skinned) {
        // Joints past kMaxJoints are not uploaded. The buffer is shared by skinned draws, so it is
        // refilled for each one.
        const std::size_t n = std::min<std::size_t>(item.joint_matrices->size(), kMaxJoints);
        glBindBuffer(GL_UNIFORM_BUFFER, f.buffers.joints_ubo);
        glBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(n * sizeof(glm::mat4)),
                        item.joint_matrices->data());
    }
}

// f.draw mirrors what GL has bound, and each block below compares against it to skip repeated
// calls. Code that changes this GL state elsewhere has to update or reset f.draw too, or a needed
// change is skipped.
void draw_prepared(FrameContext& f, const PreparedDraw& p) {
    MeshDrawState& s = f.draw;
    // A surface that shows this camera's own target cannot be drawn into
    // it (GL leaves such a feedback loop undefined).
    if (s.target != nullptr && samples(p, s.target)) return;
    const ProgramInfo& u = *p.program;
    if (p.program != s.program) {
        glUseProgram(u.id);
        s.program = p.program;
        // Uniforms belong to a program, so the material must be sent again even if it is the same
        // one. Prepared draws have a non-null key, so null forces that.
        s.material = nullptr;
    }
    // Has to follow glUseProgram, because glUniform calls write to the program in use.
    set_transform(f, u, p);
    glUniform1i(u.shadow_receiver, p.item->receives_shadows ? 1 : 0);
    // A mirroring transform turns the winding round.
    if (p.mirrored != s.mirrored) {
        glFrontFace(p.mirrored ? GL_CW : GL_CCW);
        s.mirrored = p.mirrored;
    }
    // Draws come grouped by material: set its state only when it changes.
    if (p.material_key != s.material || p.flags != s.flags) {
        s.material = p.material_key;
        s.flags = p.flags;
        set_material(f, u, p);
    }
    if (p.mesh != s.mesh) {
        glBindVertexArray(p.mesh->vao);
        s.mesh = p.mesh;
    }
    if (p.mesh->indexed)
        glDrawElements(p.mesh->mode, p.mesh->count, GL_UNSIGNED_INT, nullptr);
    else
        glDrawArrays(p.mesh->mode, 0, p.mesh->count);
    // Draws refused by the feedback check above are not counted.
    ++f.stats.draws;
}

}  // namespace engine
