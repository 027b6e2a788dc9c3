// SPDX-License-Identifier: Apache-2.0
#include "build_info.h"

#include "dravik_commit.h"

namespace dravik {

const build_info &this_build() {
    // Filled on the first call and kept, so the returned reference stays valid between calls.
    static const build_info info{DRAVIK_BUILD_TYPE, DRAVIK_COMPILER, DRAVIK_SANITIZE_LIST,
                                 DRAVIK_COMMIT};
    return info;
}

}  // namespace dravik
