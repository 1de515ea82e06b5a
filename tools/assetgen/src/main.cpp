// assetgen OUTPUT_DIR [--contact-sheet FILE [--filter TEXT]]
// Writes the default art set below OUTPUT_DIR.
#include <cstdio>
#include <string>

#include "generate.hpp"

// Reads the command line, then writes the art set, the contact sheet, or both, in that order. It
// exits with 2 for bad usage, 1 when a write fails, with the reason on stderr, and 0 once the
// requested outputs are written.
int main(int argc, char** argv) {
    std::string out, sheet, filter;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--contact-sheet" && i + 1 < argc) {
            sheet = argv[++i];
        } else if (a == "--filter" && i + 1 < argc) {
            filter = argv[++i];
        } else if (!a.empty() && a[0] != '-' && out.empty()) {
            // Only the first plain argument is taken; a second one finds out already set and ends
            // in the usage error.
            out = a;
        } else {
            std::fprintf(stderr, "usage: assetgen OUTPUT_DIR [--contact-sheet FILE]\n");
            return 2;
        }
    }
    if (out.empty() && sheet.empty()) {
        std::fprintf(stderr, "usage: assetgen OUTPUT_DIR [--contact-sheet FILE]\n");
        return 2;
    }
    std::string error;
    if (!out.empty() && !assetgen::write_all(out, error)) {
        std::fprintf(stderr, "assetgen: %s\n", error.c_str());
        return 1;
    }
    if (!sheet.empty() && !assetgen::write_contact_sheet(sheet, error, filter)) {
        std::fprintf(stderr, "assetgen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
