/*
 * Gathers the documents and images of the art set, encodes them to GLB and PNG bytes, and writes
 * them below a root folder. build_all finishes the encoding in memory before write_all touches the
 * disk. write_all stops at the first failure and fills error, leaving files it already wrote in
 * place.
 */
#include "generate.hpp"

#include <fstream>
#include <system_error>

namespace assetgen {

std::vector<Named> build_models() {
    std::vector<Named> out;
    humans(out);
    dressing(out);
    gear(out);
    monsters(out);
    props(out);
    return out;
}

std::vector<OutputFile> build_all() {
    std::vector<OutputFile> out;
    for (auto& [path, doc] : build_models()) out.push_back({path, encode_glb(doc)});
    for (auto& [path, img] : build_images()) out.push_back({path, encode_png(img)});
    return out;
}

bool write_all(const std::filesystem::path& root, std::string& error) {
    const std::vector<OutputFile> files = build_all();
    for (const OutputFile& f : files) {
        const std::filesystem::path p = root / std::filesystem::path(f.path);
        std::error_code ec;
        std::filesystem::create_directories(p.parent_path(), ec);
        if (ec) {
            error = "cannot create directory '" + p.parent_path().string() + "': " + ec.message();
            return false;
        }
        std::ofstream os(p, std::ios::binary | std::ios::trunc);
        if (!os) {
            error = "cannot write '" + p.string() + "'";
            return false;
        }
        os.write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()));
        // Closing flushes the buffered bytes, so the check below also catches errors that appear
        // only then, such as a full disk.
        os.close();
        if (!os) {
            error = "cannot write '" + p.string() + "'";
            return false;
        }
    }
    return true;
}

}  // namespace assetgen
