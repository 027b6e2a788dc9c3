// SPDX-License-Identifier: Apache-2.0
// How this dravik was built, from CMake: what the results file records
// under `build`, and what the environment warnings judge (a Debug or
// sanitizer build measures something else than a plain Release one).
#ifndef DRAVIK_SUITE_BUILD_INFO_H
#define DRAVIK_SUITE_BUILD_INFO_H

#include <string>

namespace dravik {

struct build_info {
    std::string type;      // CMAKE_BUILD_TYPE; "" when none was set
    std::string compiler;  // "GNU 12.2.0"; "" when not known
    std::string sanitize;  // DRAVIK_SANITIZE, e.g. "address,undefined"; "" for none
    std::string commit;    // "60fc6cd", "60fc6cd-dirty"; "" outside a git checkout
};

const build_info &this_build();

}  // namespace dravik

#endif
