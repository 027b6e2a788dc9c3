// A module whose cycles cost what the test chose, for the tests of
// DRAVIK_SAMPLES: every participant spins 100 us a cycle and makes one call.
//   -r N   the run record keeps N samples (a small ring wraps soon)
//   -o N   every Nth cycle (the Nth, the 2Nth, ...) spins 5 ms instead
//   -n K   cycle K (from 0) makes no call, so its figure is not finite
#include <cstdio>
#include <cstdlib>

#include "dravik.h"

namespace {

constexpr int64_t usual_ns = 100000;
constexpr int64_t slow_ns = 5000000;

int64_t slow_every = 0;
int64_t empty_cycle = -1;

struct probe_tsd {
    int64_t cycle;
};

}  // namespace

int benchmark_init(void) {
    std::snprintf(dv_optstr, sizeof dv_optstr, "n:o:r:");
    std::snprintf(dv_usage, sizeof dv_usage, "[-r ring] [-o period] [-n cycle]");
    dv_tsdsize = sizeof(probe_tsd);
    return 0;
}

int benchmark_optswitch(int opt, char *arg) {
    switch (opt) {
        case 'n':
            empty_cycle = std::atoll(arg);
            return 0;
        case 'o':
            slow_every = std::atoll(arg);
            return 0;
        case 'r':
            dv_ringsize = std::atoi(arg);
            return 0;
        default:
            return -1;
    }
}

int benchmark_initrun(void) {
    return 0;
}

int benchmark(void *block, batch_result *result) {
    auto *tsd = static_cast<probe_tsd *>(block);
    int64_t cycle = tsd->cycle++;
    bool slow = slow_every > 0 && (cycle + 1) % slow_every == 0;
    int64_t until = result->t_start + (slow ? slow_ns : usual_ns);
    while (getnsecs() < until) {
    }
    result->count = cycle == empty_cycle ? 0 : 1;
    return 0;
}
