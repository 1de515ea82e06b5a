// The model viewer's entry point: pelmoraviewer [OPTIONS] [MODEL [SUBJECT OPTIONS]]...
#include <iostream>
#include <string>
#include <vector>

#include "viewer/mod.hpp"

int main(int argc, char** argv) {
    // Comes first so that messages logged while listing models go to stderr and stdout holds only
    // the names.
    viewer::log_to_stderr();
    // With argc 0 both ends are argv, giving an empty list instead of a reversed range.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    viewer::CommandLine line = viewer::parse_command_line(args, std::cerr);
    switch (line.action) {
        case viewer::CommandLine::Action::Error:
            std::cerr << "pelmoraviewer: " << line.error << "\n\n" << viewer::usage();
            // A bad command line exits with 2; help and listings exit with 0.
            return 2;
        case viewer::CommandLine::Action::Help:
            std::cout << viewer::usage();
            return 0;
        case viewer::CommandLine::Action::Models:
            for (const std::string& name : viewer::list_models(viewer::asset_dir(), line.models_filter))
                std::cout << name << '\n';
            return 0;
        case viewer::CommandLine::Action::Run:
            break;
    }
    viewer::run(std::move(line.cfg));
    return 0;
}
