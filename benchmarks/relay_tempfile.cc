#include "relay_tempfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "dravik.h"

const char *relay_dir = "/tmp";

// -d is the one option of every file relay.
int benchmark_optswitch(int opt, char *arg) {
    if (opt != 'd') return -1;
    relay_dir = arg;
    return 0;
}

int relay_lockfile_path(char *path, const char *dir) {
    int n = std::snprintf(path, relay_pathsize, "%s/cascade.%ld", dir, long(getpid()));
    if (n >= 0 && n < relay_pathsize) return 0;
    std::fprintf(stderr, "%s: -d directory too long: the temporary file's path exceeds %d bytes\n",
                 dv_procname, relay_pathsize - 1);
    return -1;
}

int relay_create_unlinked(const char *path, int *fd) {
    // O_RDWR: record locks need a descriptor open for writing.
    *fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (*fd == -1) return 2;  // a name this program did not create is not its to remove
    return unlink(path) != 0 ? 1 : 0;
}
