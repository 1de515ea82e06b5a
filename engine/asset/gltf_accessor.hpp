#pragma once
// glTF accessor data as plain values: dense, sparse and buffer-less
// accessors, every component type, each read checked against its buffer
// view and buffer. A read that fails leaves `why` saying what was wrong.

#include <glm/glm.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tinygltf {
class Model;
}

namespace engine {

// Every element as up to four floats (missing components 0); fails unless
// the element has min_components..max_components components.
bool read_vec4s(const tinygltf::Model& m, int index, int min_components, int max_components,
                std::vector<glm::vec4>& out, std::string& why);
bool read_floats(const tinygltf::Model& m, int index, std::vector<float>& out, std::string& why);
// Float 4 × 4 matrices only.
bool read_mat4s(const tinygltf::Model& m, int index, std::vector<glm::mat4>& out, std::string& why);
// Unsigned scalars only.
bool read_indices(const tinygltf::Model& m, int index, std::vector<std::uint32_t>& out, std::string& why);

}  // namespace engine
