// SPDX-License-Identifier: Apache-2.0
// Linked with -Wl,--wrap=socket: every socket() fails as if the process had
// run out of descriptors.
#include <cerrno>

extern "C" int __wrap_socket(int, int, int) {
    errno = EMFILE;
    return -1;
}
