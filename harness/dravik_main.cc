// SPDX-License-Identifier: Apache-2.0
// The programs' entry point, kept apart so that unit tests can link the
// harness archive without it.
#include "dravik.h"

int main(int argc, char **argv) {
    return actual_main(argc, argv);
}
