// SPDX-License-Identifier: Apache-2.0
#include "commands.h"

namespace dravik {

namespace {
// Keeps one process-wide copy of the arguments; command_line() is empty until set_command_line()
// has run.
std::vector<std::string> recorded;
}

void set_command_line(int argc, char **argv) {
    recorded.assign(argv, argv + argc);
}

const std::vector<std::string> &command_line() {
    return recorded;
}

}  // namespace dravik
