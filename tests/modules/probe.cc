// SPDX-License-Identifier: Apache-2.0
// A module that reports every hook call on standard output, so tests can see
// the order, the process and thread of each call, the per-thread blocks and
// the errors the harness hands to `benchmark`.
//   -q        no event lines
//   -u / -z   leave dv_tsdsize unset / set it to 0 (decided before the check)
//   -w        uneven batches: every fourth takes 5 ms, the others 1 ms
//   -a        an atexit handler that reports where it runs, and a line from
//             benchmark_finiworker left in the stdio buffer
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dravik.h"

namespace {

bool quiet = false;
bool uneven = false;
bool buffered = false;

struct probe_tsd {
    int64_t batches;
};

void say(const char *hook, void *tsd, const char *extra = "") {
    if (quiet) return;
    char line[256];
    const char *base = static_cast<const char *>(gettsd(0, 0));
    long offset = tsd && base ? long(static_cast<const char *>(tsd) - base) : -1;
    int n = std::snprintf(line, sizeof line, "ev %s p=%d t=%d pid=%ld tsd=%ld%s\n", hook,
                          getpindex(), gettindex(), long(getpid()), offset, extra);
    // One write per line keeps lines of concurrent participants whole.
    if (n > 0) {
        ssize_t ignored = write(1, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
        (void)ignored;
    }
}

}  // namespace

int benchmark_init(void) {
    std::snprintf(dv_optstr, sizeof dv_optstr, "aquwz");
    std::snprintf(dv_usage, sizeof dv_usage, "notes: probe");
    dv_tsdsize = sizeof(probe_tsd);
    return 0;
}

int benchmark_optswitch(int opt, char *) {
    switch (opt) {
        case 'a':
            buffered = true;
            std::atexit([] { say("atexit", nullptr); });
            return 0;
        case 'q':
            quiet = true;
            return 0;
        case 'u':
            dv_tsdsize = -1;
            return 0;
        case 'w':
            uneven = true;
            return 0;
        case 'z':
            dv_tsdsize = 0;
            return 0;
        case 'R':
            say("optswitch-R", nullptr);
            return 0;
        default:
            return -1;
    }
}

int benchmark_initrun(void) {
    char extra[128];
    std::snprintf(extra, sizeof extra, " tsd00=%s tsdP0=%s", gettsd(0, 0) ? "set" : "null",
                  gettsd(dv_optP, 0) ? "set" : "null");
    say("initrun", nullptr, extra);
    return 0;
}

int benchmark_initworker(void *tsd) {
    char extra[160];
    std::snprintf(extra, sizeof extra, " own=%s outP=%s outT=%s neg=%s",
                  tsd == gettsd(getpindex(), gettindex()) ? "yes" : "no",
                  gettsd(dv_optP, 0) ? "set" : "null", gettsd(0, dv_optT) ? "set" : "null",
                  gettsd(-1, 0) || gettsd(0, -1) ? "set" : "null");
    say("initworker", tsd, extra);
    return 3;
}

int benchmark_initbatch(void *tsd) {
    say("initbatch", tsd);
    return 5;
}

int benchmark(void *tsd, batch_result *result) {
    char extra[64];
    std::snprintf(extra, sizeof extra, " errors=%lld count=%lld", (long long)result->errors,
                  (long long)result->count);
    say("benchmark", tsd, extra);
    if (uneven && tsd != nullptr) {
        auto *mine = static_cast<probe_tsd *>(tsd);
        int64_t ns = mine->batches++ % 4 == 3 ? 5000000 : 1000000;
        int64_t until = result->t_start + ns;
        while (getnsecs() < until) {
        }
    }
    result->count = 1;
    return 0;
}

int benchmark_finibatch(void *tsd) {
    say("finibatch", tsd);
    return 0;
}

int benchmark_finiworker(void *tsd) {
    say("finiworker", tsd);
    if (buffered)
        std::printf("ev finiworker-buffered p=%d t=%d pid=%ld tsd=-1\n", getpindex(), gettindex(),
                    long(getpid()));
    return 0;
}

int benchmark_finirun(void) {
    std::fflush(stdout);
    say("finirun", nullptr);
    return 0;
}

int benchmark_fini(void) {
    say("fini", nullptr);
    return 0;
}
