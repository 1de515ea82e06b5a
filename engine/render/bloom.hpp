#pragma once
// Bloom of the mip-chain kind on a camera's HDR image: the image is filtered
// down a chain of ever smaller copies and back up, and the blurred result is
// mixed into the image before tone mapping. Put Bloom on a camera entity.

#include <glm/vec2.hpp>

#include <cstdint>

namespace engine {

enum class BloomCompositeMode : std::uint8_t {
    // The image and the bloom are mixed, so no light is added.
    EnergyConserving,
    // The bloom is added on top of the image.
    Additive,
};

struct BloomPrefilter {
    // Parts of the image darker than this do not bloom (0: everything does).
    float threshold = 0.0f;
    // 0..1: how gently the threshold starts (0 a hard cut).
    float threshold_softness = 0.0f;
};

struct Bloom {
    // How much of the blurred image is mixed in (0..1).
    float intensity = 0.15f;
    // Extra weight for the widest, smallest mips, and how sharply that boost
    // falls off towards the finer ones (0..1).
    float low_frequency_boost = 0.7f;
    float low_frequency_boost_curvature = 0.95f;
    // 0..1: the share of the chain (from the finest) that contributes; the
    // coarser rest is cut off.
    float high_pass_frequency = 1.0f;
    BloomPrefilter prefilter;
    BloomCompositeMode composite_mode = BloomCompositeMode::EnergyConserving;
    // The first mip's larger side, in texels; the chain has about
    // log2 of it levels.
    std::uint32_t max_mip_dimension = 512;
    // Stretches the blur along x and y.
    glm::vec2 scale{1.0f, 1.0f};

    static Bloom natural() { return {}; }
};

// The mix weight of mip `mip` of a chain whose last mip is `max_mip`: what
// the upsampling pass into mip − 1 (or, for mip 0, into the image) uses.
float bloom_blend_factor(const Bloom& bloom, float mip, float max_mip);

}  // namespace engine
