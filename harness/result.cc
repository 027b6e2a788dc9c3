// SPDX-License-Identifier: Apache-2.0
// The lines every run prints: the argument line (-L), the header and the
// result line, whose columns scripts parse.
#include <cstdio>

#include "internal.h"

void print_argument_line() {
    if (!dv_optL) return;
    std::printf("# %s ", dv_argc > 0 && dv_argv[0] ? dv_argv[0] : "");
    for (int i = 1; i < dv_argc; ++i) std::printf("%s ", dv_argv[i]);
    std::printf("\n");
}

void print_header_line() {
    if (dv_optH) return;
    std::printf("%12s %3s %3s %12s %12s %8s %8s %s\n", "", "prc", "thr", "usecs/call", "samples",
                "errors", "cnt/samp", dv_header);
}

void print_result_line(const run_barrier *record) {
    const char *extra = benchmark_result();
    std::printf("%-12s %3d %3d %12.5f %12d %8lld %8d %s\n", dv_optN, dv_optP, dv_optT,
                dv_optM ? record->trimmed.mean : record->trimmed.median, record->nsamples,
                static_cast<long long>(record->errors_total), dv_optB, extra ? extra : "");
}
