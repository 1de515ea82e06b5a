#pragma once
// The whole art set in memory, and writing it below an asset root.
#include <filesystem>
#include <string>
#include <vector>

#include "models.hpp"
#include "textures.hpp"

namespace assetgen {

struct OutputFile {
    std::string path;  // relative, with '/' separators
    std::vector<unsigned char> bytes;
};

std::vector<Named> build_models();
std::vector<OutputFile> build_all();

// Writes every file; false with a message when the directory cannot be written.
bool write_all(const std::filesystem::path& root, std::string& error);

// One PNG with a thumbnail of every model's first scene and every icon.
// Bounds of a document's meshes in scene placement, skinned meshes posed by
// their nodes (or by animation anim at time t).
struct Bounds {
    vec3 lo, hi;
};
Bounds posed_bounds(const Document& doc, int anim = -1, float t = 0.0f);

// filter keeps only models whose path contains it (and then draws them larger,
// with no icons), for a closer look at a family.
bool write_contact_sheet(const std::filesystem::path& file, std::string& error, const std::string& filter = {});

}  // namespace assetgen
