// Placeholder until the suite runner lands.
#include <iostream>

#include "commands.h"

namespace dravik {

command add_run_command(CLI::App &parent) {
    command c;
    c.app = parent.add_subcommand("run", "Run the whole suite and save a results file.");
    c.action = [] {
        std::cerr << "dravik run: not built yet\n";
        return 1;
    };
    return c;
}

}  // namespace dravik
