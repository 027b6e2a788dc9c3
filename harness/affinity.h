// SPDX-License-Identifier: Apache-2.0
// Pinning participants to CPUs: DRAVIK_CPUS=<list> in the environment, in the
// CPU list syntax of taskset -c ("0-3,5", "0-10:2"), puts participant i
// (process p, thread t, i = p x T + t) on the i-th CPU of the list, modulo
// its length.  It and DRAVIK_SAMPLES are the harness's environment
// variables, so that the options scripts know stay as they are.  The list syntax is cpulist's,
// shared with dravik run.
#ifndef DRAVIK_HARNESS_AFFINITY_H
#define DRAVIK_HARNESS_AFFINITY_H

// Reads DRAVIK_CPUS, once, before anything is started.  A list that cannot
// be used ends the program with a message and status 1.
void read_cpu_pinning();

// Pins the calling participant to its CPU when DRAVIK_CPUS is set; a pin
// that fails ends its process with a message and status 1.
void pin_participant();

#endif
