#pragma once
// Every model family of the art set. Each function returns finished documents
// keyed by their path below the asset root.
#include <string>
#include <utility>
#include <vector>

#include "doc.hpp"

namespace assetgen {

using Named = std::pair<std::string, Document>;

void humans(std::vector<Named>& out);    // bodies, clip file, class models, developer model
void dressing(std::vector<Named>& out);  // skinned armour, hair, outfits
void gear(std::vector<Named>& out);      // held and rigid worn items
void monsters(std::vector<Named>& out);
void props(std::vector<Named>& out);  // buildings, campfire, tree, rock

// Shared between families.
void draw_held(class MeshBuilder& mb, const std::string& kind, int tier);  // in fist space
mat4 held_store(const std::string& kind);                                  // fist space → file space
// Hair, brows or beard by file stem, in bind space; colour 0 keeps the
// neutral tintable base.
void draw_hair(MeshBuilder& mb, const std::string& name, unsigned colour = 0);

}  // namespace assetgen
