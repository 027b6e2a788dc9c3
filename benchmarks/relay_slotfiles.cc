// SPDX-License-Identifier: Apache-2.0
// The slot files and hooks shared by relay_seclock and relay_wholelock.
#include "relay_slotfiles.h"

#include <cstdio>
#include <cstdlib>

#include "dravik.h"
#include "relay_ring.h"
#include "relay_tempfile.h"

extern const int relay_step = 1;

int nfiles;
int *files;

int benchmark_init(void) {
    dv_tsdsize = sizeof(relay_tsd);
    std::snprintf(dv_optstr, sizeof dv_optstr, "d:");
    dv_defN = slotfile_name;
    std::snprintf(dv_usage, sizeof dv_usage,
                  "       [-d directory for temp files (default %s)]\n"
                  "notes: thread cascade using %s\n",
                  "/tmp", slotfile_note);
    return 0;
}

int benchmark_initrun(void) {
    nthreads = dv_optT * dv_optP;
    nfiles = 2 * nthreads;
    char path[relay_pathsize];
    if (relay_lockfile_path(path, relay_dir) != 0) return -1;
    setfdlimit(nfiles + 10);
    files = static_cast<int *>(std::malloc(sizeof(int) * size_t(nfiles)));
    if (files == nullptr) {
        std::perror("malloc");
        return -1;
    }
    // One name for all: each file's name is gone before the next is created.
    int failures = 0;
    relay_reported reported;
    for (int k = 0; k < nfiles; ++k) failures += relay_create_unlinked(path, &files[k], &reported);
    return failures;
}
