// SPDX-License-Identifier: Apache-2.0
// The driver: takes a benchmark program from its start to its end, one named
// phase after the other.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "affinity.h"
#include "counters.h"
#include "internal.h"
#include "samples.h"

namespace {

// Read again in tear_down, so the time printed there covers calibration and set-up as well as the
// run.
int64_t program_start_ns;

void start_up(int argc, char **argv) {
    open_standard_descriptors(argc > 0 ? argv[0] : nullptr);
    program_start_ns = getnsecs();
    dv_argc = argc;
    dv_argv = argv;
    // Must come before configure: the module writes its dv_ defaults here, and apply_defaults and
    // the command line come after.
    benchmark_init();
    calibrate_clock();
}

void configure(int argc, char **argv) {
    apply_defaults();
    set_program_names(argc > 0 ? argv[0] : nullptr);
    parse_command_line(argc, argv);
    apply_rules_after_parsing();
    read_cpu_pinning();
    read_samples_path();
    read_counter_settings();
}

[[noreturn]] void fail(const char *what) {
    std::perror(what);
    std::exit(1);
}

void set_up() {
    if (benchmark_initrun() == -1) std::exit(1);
    make_room_for_counters();
    pids = static_cast<pid_t *>(std::calloc(size_t(dv_optP), sizeof(pid_t)));
    if (pids == nullptr) fail("malloc(pids)");
    tids = static_cast<pthread_t *>(std::calloc(size_t(dv_optT), sizeof(pthread_t)));
    if (tids == nullptr) fail("malloc(tids)");
    // Tested after benchmark_initrun, so a size set as late as that hook still counts.
    if (dv_tsdsize == -1) {
        std::fprintf(stderr, "error in benchmark_init: dv_tsdsize not set\n");
        std::exit(1);
    }
    // Rounds up to a multiple of 128: 1 gives 128, 128 stays 128, 129 gives 256.
    tsdsize = (dv_tsdsize + 127) / 128 * 128;
    // Widened before multiplying so the product is formed in 64 bits; 2 processes of 4 threads at
    // 256 bytes need 2048 + 8192 = 10240.
    int64_t area = int64_t(dv_optP) * dv_optT * tsdsize + 8192;
    tsdseg = static_cast<char *>(mapshared(size_t(area)));
    if (tsdseg == nullptr) fail("mmap(tsd)");
    dv_barrier = barrier_create(dv_optP * dv_optT, dv_ringsize);
    if (dv_barrier == nullptr) fail("barrier_create()");
    // Set before any participant starts, since worker_thread skips its batch loop when this is 0.
    dv_barrier->running = 1;
}

void run() {
    // Nothing buffered may be copied into the worker processes.
    flush_output();
    std::fflush(stderr);
    dv_barrier->start_ns = double(getnsecs());
    // dv_optD is in milliseconds: 250 puts the deadline 250000000 ns after start_ns. stop_test
    // compares each batch's end with it.
    dv_barrier->deadline = int64_t(dv_barrier->start_ns + double(int64_t(dv_optD) * 1000000));
    if (dv_opt1) {
        pindex = 0;
        worker_process();
    } else {
        fork_workers();
        wait_for_workers();
    }
}

void measure_and_report() {
    // Taken first, so the statistics and printing below do not count as elapsed time.
    dv_barrier->end_ns = double(getnsecs());
    keep_samples(dv_barrier);
    int recorded = trim_samples(dv_barrier);
    mark_outliers(dv_barrier);
    print_argument_line();
    print_header_line();
    print_result_line(dv_barrier);
    if (dv_optS) print_report(dv_barrier, recorded);
}

void tear_down() {
    flush_output();
    std::fflush(stderr);
    benchmark_finirun();
    // benchmark_finirun still has the run record; benchmark_fini runs without it.
    barrier_destroy(dv_barrier);
    dv_barrier = nullptr;
    benchmark_fini();
    if (dv_optE) {
        std::fprintf(stderr, " for %12.5f seconds\n", double(getnsecs() - program_start_ns) / 1e9);
        std::fflush(stderr);
    }
}

}  // namespace

int actual_main(int argc, char **argv) {
    start_up(argc, argv);
    configure(argc, argv);
    set_up();
    run();
    measure_and_report();
    // Needs the record, which tear_down destroys.
    write_samples(dv_barrier);
    tear_down();
    // Comes last so that output printed by the closing hooks is checked too.
    return output_status();
}
