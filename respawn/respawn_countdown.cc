// SPDX-License-Identifier: Apache-2.0
// respawn_countdown: replaces itself with a new run of itself, count minus one
// times, all in one process.  Timing a countdown from outside gives the cost
// of exec; the program prints nothing so that only the execs are timed.
#include <unistd.h>

#include <cstdio>

#include "read_count.h"

int main(int argc, char **argv) {
    if (argc < 2) return 1;
    // Tested before subtracting, so any count below 2 (a negative one, or a
    // text that reads as 0) ends here rather than wrapping around.
    int count = read_count(argv[1]);
    if (count < 2) return 0;
    char next[32];
    std::snprintf(next, sizeof next, "%d", count - 1);
    argv[1] = next;
    // argv[0] as given, with no PATH search: the chain re-runs the very file
    // it was started from.
    execv(argv[0], argv);
    return 2;
}
