// SPDX-License-Identifier: Apache-2.0
// The temporary files of the file-lock relays and their -d directory.  The
// name lies in a directory the user chooses, often a world-writable one, so
// it is only ever created afresh: whatever already stands at the name is
// never opened, followed, truncated or removed.
#ifndef DRAVIK_BENCHMARKS_RELAY_TEMPFILE_H
#define DRAVIK_BENCHMARKS_RELAY_TEMPFILE_H

constexpr int relay_pathsize = 1024;

// The -d directory: "/tmp" until relay_tempfile.cc's benchmark_optswitch
// points it at the option's argument.
extern const char *relay_dir;

// Forms "<dir>/cascade.<pid>" in path (relay_pathsize bytes).  Returns 0, or
// -1 with a message on standard error when it does not fit.
int relay_lockfile_path(char *path, const char *dir);

// Which failed calls of one set-up have been reported: each call is reported
// once, so that 2N files in a missing directory print one line, not 2N.
struct relay_reported {
    bool open = false;
    bool unlink = false;
    bool ftruncate = false;
};

// Reports a failed call on path as "<program>: <call> <path>: <error>", the
// first time only.
void relay_report_failure(const char *call, const char *path, bool *reported);

// Creates a new file at path and removes the name again, so only the
// descriptor keeps the file.  Sets *fd to the descriptor, or -1.  Returns the
// number of failed calls: 0, 1 when the name could not be removed, 2 when
// the file could not be created (its removal is then skipped and counted).
int relay_create_unlinked(const char *path, int *fd, relay_reported *reported);

#endif
