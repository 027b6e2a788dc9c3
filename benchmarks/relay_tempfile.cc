// SPDX-License-Identifier: Apache-2.0
#include "relay_tempfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "dravik.h"
#include "program_facts.h"

const char *relay_dir = "/tmp";

// -d is the one option of every file relay.
int benchmark_optswitch(int opt, char *arg) {
    if (opt != 'd') return -1;
    relay_dir = arg;
    return 0;
}

int relay_lockfile_path(char *path, const char *dir) {
    int n =
        std::snprintf(path, relay_pathsize, "%s/%s%ld", dir, relay_scratch_prefix, long(getpid()));
    if (n >= 0 && n < relay_pathsize) return 0;
    std::fprintf(stderr, "%s: -d directory too long: the temporary file's path exceeds %d bytes\n",
                 dv_procname, relay_pathsize - 1);
    return -1;
}

void relay_report_failure(const char *call, const char *path, bool *reported) {
    if (*reported) return;
    *reported = true;
    char what[relay_pathsize + dv_textsize + 32];
    std::snprintf(what, sizeof what, "%s: %s %s", dv_procname, call, path);
    std::perror(what);
}

int relay_create_unlinked(const char *path, int *fd, relay_reported *reported) {
    // O_RDWR: record locks need a descriptor open for writing.
    *fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (*fd == -1) {
        relay_report_failure("open", path, &reported->open);
        return 2;  // a name this program did not create is not its to remove
    }
    if (unlink(path) == 0) return 0;
    relay_report_failure("unlink", path, &reported->unlink);
    return 1;
}
