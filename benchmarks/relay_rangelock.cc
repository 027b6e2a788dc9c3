// SPDX-License-Identifier: Apache-2.0
// relay_rangelock: the wake-up relay through POSIX record locks, one byte of
// one shared temporary file per slot.  Record locks belong to the process, so
// only participants in different processes exclude each other; threads of one
// process pass through each other's locks.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "dravik.h"
#include "relay_ring.h"
#include "relay_tempfile.h"

// The record holds byte offsets: slot k is the byte at offset 2k.
extern const int relay_step = 2;

static int nlocks;
static int file = -1;

int benchmark_init(void) {
    dv_tsdsize = sizeof(relay_tsd);
    std::snprintf(dv_optstr, sizeof dv_optstr, "d:");
    dv_defN = "cscd_fcntl";
    std::snprintf(dv_usage, sizeof dv_usage,
                  "       [-d directory for temp file (default %s)]\n"
                  "notes: thread cascade using fcntl region locking\n",
                  "/tmp");
    return 0;
}

int benchmark_initrun(void) {
    nthreads = dv_optT * dv_optP;
    nlocks = 2 * nthreads;
    if (nthreads > relay_max_ring(relay_step)) {
        std::fprintf(stderr, "%s: -P x -T too large for the byte offsets of the lock file\n",
                     dv_procname);
        return -1;
    }
    char path[relay_pathsize];
    if (relay_lockfile_path(path, relay_dir) != 0) return -1;
    relay_reported reported;
    int failures = relay_create_unlinked(path, &file, &reported);
    if (ftruncate(file, off_t(3) * nlocks) == -1) {
        failures++;
        // On a file that never opened, the failure is the open's, told already.
        if (file != -1) relay_report_failure("ftruncate", path, &reported.ftruncate);
    }
    return failures;
}

static int lock_byte(int cmd, short type, int offset) {
    struct flock request {};
    request.l_type = type;
    request.l_whence = SEEK_SET;
    request.l_start = offset;
    request.l_len = 1;
    return fcntl(file, cmd, &request) == -1 ? 1 : 0;
}

int block(int offset) {
    return lock_byte(F_SETLKW, F_WRLCK, offset);
}

int unblock(int offset) {
    return lock_byte(F_SETLK, F_UNLCK, offset);
}
