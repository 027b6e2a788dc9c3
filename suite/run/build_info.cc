#include "build_info.h"

namespace dravik {

const build_info &this_build() {
    static const build_info info{DRAVIK_BUILD_TYPE, DRAVIK_COMPILER, DRAVIK_SANITIZE_LIST};
    return info;
}

}  // namespace dravik
