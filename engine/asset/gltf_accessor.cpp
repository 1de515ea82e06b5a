/*
 * Turns the bytes behind a glTF accessor into floats, matrices or unsigned indices. The readers at
 * the end all get their data from view_accessor, which checks ranges and yields an AccessorView:
 * either a pointer into the model's buffer with a stride, or a packed copy of its own when the
 * accessor is sparse or has no buffer view. The readers then check the element shape and walk the
 * elements through element(). On failure the reason goes up through `why`, and nothing is kept
 * between calls.
 */
#include "engine/asset/gltf_accessor.hpp"

#include "engine/asset/tinygltf.hpp"

#include <glm/gtc/type_ptr.hpp>

#include <cstring>
#include <optional>

namespace engine {

namespace {

// Reads one component as a float. p may sit at an odd address, so the wider types are copied out
// with memcpy instead of being read through a cast pointer.
float read_component(const std::uint8_t* p, int ctype, bool normalized) {
    switch (ctype) {
        case TINYGLTF_COMPONENT_TYPE_FLOAT: {
            float f;
            std::memcpy(&f, p, 4);
            return f;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
            return normalized ? p[0] / 255.0f : static_cast<float>(p[0]);
        case TINYGLTF_COMPONENT_TYPE_BYTE: {
            const auto v = static_cast<std::int8_t>(p[0]);
            // A signed byte has one more negative value than positive ones: -128 / 127 is about
            // -1.008, so the result is clamped to -1.
            return normalized ? std::max(v / 127.0f, -1.0f) : static_cast<float>(v);
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
            std::uint16_t v;
            std::memcpy(&v, p, 2);
            return normalized ? v / 65535.0f : static_cast<float>(v);
        }
        case TINYGLTF_COMPONENT_TYPE_SHORT: {
            std::int16_t v;
            std::memcpy(&v, p, 2);
            return normalized ? std::max(v / 32767.0f, -1.0f) : static_cast<float>(v);
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
            std::uint32_t v;
            std::memcpy(&v, p, 4);
            // `normalized` has no effect here. A float holds whole numbers exactly only up to
            // 2^24, so 16777217 comes out as 16777216.
            return static_cast<float>(v);
        }
        default:
            return 0.0f;
    }
}

// Where an accessor's elements lie and how to step through them. base points into the model's
// buffer, so a view must not outlive the model.
struct AccessorView {
    const std::uint8_t* base = nullptr;  // into the buffer, unless `dense` holds the elements
    std::vector<std::uint8_t> dense;     // zeros or sparse substitutions, packed
    std::size_t stride = 0;
    std::size_t count = 0;
    int components = 0;
    int component_type = 0;
    int component_size = 0;
    bool normalized = false;

    // Picks the storage at the call, so no pointer into dense is stored that a copy of the view
    // would leave behind. i must be below count; it is not checked here.
    const std::uint8_t* element(std::size_t i) const { return (dense.empty() ? base : dense.data()) + i * stride; }
};

// An accessor without a buffer view is all zeros: no file data bounds its
// size, so it is bounded here.
constexpr std::uint64_t kMaxZeroFilledBytes = std::uint64_t{64} << 20;

// `length` bytes at `offset` into a buffer view, checked against the view
// and its buffer.
const std::uint8_t* view_bytes(const tinygltf::Model& m, int view, std::uint64_t offset, std::uint64_t length,
                               std::string& why) {
    if (view < 0 || static_cast<std::size_t>(view) >= m.bufferViews.size()) {
        why = "accessor without a valid buffer view";
        return nullptr;
    }
    const tinygltf::BufferView& bv = m.bufferViews[static_cast<std::size_t>(view)];
    if (bv.buffer < 0 || static_cast<std::size_t>(bv.buffer) >= m.buffers.size()) {
        why = "buffer view without a valid buffer";
        return nullptr;
    }
    const tinygltf::Buffer& buf = m.buffers[static_cast<std::size_t>(bv.buffer)];
    // Lengths are compared with what is left after the offset, so no sum can wrap around; the
    // first test keeps the subtraction from going below zero.
    if (bv.byteOffset > buf.data.size() || bv.byteLength > buf.data.size() - bv.byteOffset) {
        why = "buffer view reaches past its buffer";
        return nullptr;
    }
    // With a view of 100 bytes, offset 96 and length 8, only 4 bytes are left and the request is
    // refused.
    if (offset > bv.byteLength || length > bv.byteLength - offset) {
        why = "accessor reaches past its buffer view";
        return nullptr;
    }
    return buf.data.data() + bv.byteOffset + offset;
}

// Replaces the elements a sparse accessor names with its values.
bool apply_sparse(const tinygltf::Model& m, const tinygltf::Accessor& a, AccessorView& v, std::string& why) {
    const auto& sp = a.sparse;
    // The sign tests matter because the values are cast to unsigned below, where a negative offset
    // would become a huge one. An accessor with no elements fails here, since no count fits.
    if (sp.count < 1 || static_cast<std::size_t>(sp.count) > a.count || sp.indices.byteOffset < 0 ||
        sp.values.byteOffset < 0) {
        why = "sparse accessor with a bad count or offset";
        return false;
    }
    const int isize = tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(sp.indices.componentType));
    // Past this test isize is 1, 2 or 4, which the loop relies on: its last branch copies 4 bytes.
    if (sp.indices.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
        sp.indices.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
        sp.indices.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT) {
        why = "sparse indices of a signed or float type";
        return false;
    }
    const auto n = static_cast<std::uint64_t>(sp.count);
    const std::size_t elem = static_cast<std::size_t>(v.component_size) * static_cast<std::size_t>(v.components);
    const std::uint8_t* indices =
        view_bytes(m, sp.indices.bufferView, static_cast<std::uint64_t>(sp.indices.byteOffset),
                   n * static_cast<std::uint64_t>(isize), why);
    if (indices == nullptr) return false;
    const std::uint8_t* values =
        view_bytes(m, sp.values.bufferView, static_cast<std::uint64_t>(sp.values.byteOffset), n * elem, why);
    if (values == nullptr) return false;
    for (std::uint64_t k = 0; k < n; ++k) {
        std::uint32_t at = 0;
        if (isize == 1) {
            at = indices[k];
        } else if (isize == 2) {
            std::uint16_t s;
            std::memcpy(&s, indices + k * 2, 2);
            at = s;
        } else {
            std::memcpy(&at, indices + k * 4, 4);
        }
        // v.dense holds v.count packed elements, so this test is what keeps the copy below inside
        // it.
        if (at >= v.count) {
            why = "sparse index past the accessor's last element";
            return false;
        }
        // With 12-byte elements, k = 1 and at = 5, bytes 12 to 23 of values replace bytes 60 to 71
        // of v.dense. If an index appears twice, the later value wins.
        std::memcpy(v.dense.data() + std::size_t{at} * elem, values + k * elem, elem);
    }
    return true;
}

// The accessor's elements, every byte checked against its buffer views and
// buffers; sparse substitutions are applied over the buffer view's data or
// over zeros.
std::optional<AccessorView> view_accessor(const tinygltf::Model& m, int index, std::string& why) {
    if (index < 0 || static_cast<std::size_t>(index) >= m.accessors.size()) {
        why = "accessor index out of range";
        return std::nullopt;
    }
    const tinygltf::Accessor& a = m.accessors[static_cast<std::size_t>(index)];
    const int csize = tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(a.componentType));
    const int comps = tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(a.type));
    // Past this test elem is at least 1, so it can be divided by, and so can the stride, which is
    // not allowed to be smaller.
    if (csize <= 0 || comps <= 0) {
        why = "unknown accessor type";
        return std::nullopt;
    }
    const std::uint64_t elem = static_cast<std::uint64_t>(csize) * static_cast<std::uint64_t>(comps);
    AccessorView v;
    v.count = a.count;
    v.components = comps;
    v.component_type = a.componentType;
    v.component_size = csize;
    v.normalized = a.normalized;
    if (a.bufferView == -1) {
        // No data in the file: zeros, which sparse values may then replace.
        if (a.count > kMaxZeroFilledBytes / elem) {
            why = "accessor without data is too large";
            return std::nullopt;
        }
        v.stride = static_cast<std::size_t>(elem);
        v.dense.assign(static_cast<std::size_t>(a.count * elem), 0);
    } else {
        if (a.bufferView < 0 || static_cast<std::size_t>(a.bufferView) >= m.bufferViews.size()) {
            why = "accessor without a valid buffer view";
            return std::nullopt;
        }
        const tinygltf::BufferView& bv = m.bufferViews[static_cast<std::size_t>(a.bufferView)];
        const std::uint64_t stride = bv.byteStride == 0 ? elem : bv.byteStride;
        if (stride < elem) {
            why = "byte stride smaller than an element";
            return std::nullopt;
        }
        v.stride = static_cast<std::size_t>(stride);
        // a.count - 1 would wrap around at 0. An empty accessor keeps base null, and the readers'
        // loops then never run.
        if (a.count > 0) {
            // Bounded by the view's length before multiplying, so nothing overflows.
            if (a.count - 1 > bv.byteLength / stride) {
                why = "accessor reaches past its buffer view";
                return std::nullopt;
            }
            // The last element needs only its own bytes, not a whole stride: 3 elements of 12
            // bytes at stride 16 span 16 * 2 + 12 = 44 bytes.
            v.base = view_bytes(m, a.bufferView, a.byteOffset, stride * (a.count - 1) + elem, why);
            if (v.base == nullptr) return std::nullopt;
        }
        // The model is const and its buffer may interleave other data, so substitutions go into a
        // packed copy. The stride changes with it, because element() now reads from dense.
        if (a.sparse.isSparse) {
            v.dense.resize(static_cast<std::size_t>(a.count * elem));
            for (std::size_t i = 0; i < v.count; ++i)
                std::memcpy(v.dense.data() + i * elem, v.base + i * stride, static_cast<std::size_t>(elem));
            v.stride = static_cast<std::size_t>(elem);
        }
    }
    // Comes last because it writes into v.dense, which has been filled by either branch above.
    if (a.sparse.isSparse && !apply_sparse(m, a, v, why)) return std::nullopt;
    return v;
}

}  // namespace

// max_components must not exceed 4, the room in the vector filled below. out is left alone until
// the accessor has been accepted.
bool read_vec4s(const tinygltf::Model& m, int index, int min_components, int max_components,
                std::vector<glm::vec4>& out, std::string& why) {
    const auto v = view_accessor(m, index, why);
    if (!v) return false;
    if (v->components < min_components || v->components > max_components) {
        why = "accessor has the wrong element type";
        return false;
    }
    out.resize(v->count);
    for (std::size_t i = 0; i < v->count; ++i) {
        const std::uint8_t* p = v->element(i);
        glm::vec4 e(0.0f);
        for (int c = 0; c < v->components; ++c)
            e[c] = read_component(p + c * v->component_size, v->component_type, v->normalized);
        out[i] = e;
    }
    return true;
}

// Goes through read_vec4s, so normalized integers are scaled as they are there, and out keeps its
// old contents on failure.
bool read_floats(const tinygltf::Model& m, int index, std::vector<float>& out, std::string& why) {
    std::vector<glm::vec4> tmp;
    if (!read_vec4s(m, index, 1, 1, tmp, why)) return false;
    out.resize(tmp.size());
    for (std::size_t i = 0; i < tmp.size(); ++i) out[i] = tmp[i].x;
    return true;
}

bool read_mat4s(const tinygltf::Model& m, int index, std::vector<glm::mat4>& out, std::string& why) {
    const auto v = view_accessor(m, index, why);
    if (!v) return false;
    if (v->components != 16 || v->component_type != TINYGLTF_COMPONENT_TYPE_FLOAT) {
        why = "inverse bind matrices are not float 4x4 matrices";
        return false;
    }
    out.resize(v->count);
    // 64 bytes are 16 floats. glTF and glm both store matrices column by column, so no transpose
    // is needed.
    for (std::size_t i = 0; i < v->count; ++i) std::memcpy(glm::value_ptr(out[i]), v->element(i), 64);
    return true;
}

// Widens 8- and 16-bit indices to 32 bits without passing them through float, which would round
// large ones. After a false return out must not be used, as it may already have been resized.
bool read_indices(const tinygltf::Model& m, int index, std::vector<std::uint32_t>& out, std::string& why) {
    const auto v = view_accessor(m, index, why);
    if (!v) return false;
    if (v->components != 1) {
        why = "indices are not scalars";
        return false;
    }
    out.resize(v->count);
    for (std::size_t i = 0; i < v->count; ++i) {
        const std::uint8_t* p = v->element(i);
        switch (v->component_type) {
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
                out[i] = p[0];
                break;
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
                std::uint16_t s;
                std::memcpy(&s, p, 2);
                out[i] = s;
                break;
            }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
                std::memcpy(&out[i], p, 4);
                break;
            default:
                why = "indices of a signed or float type";
                return false;
        }
    }
    return true;
}

}  // namespace engine
