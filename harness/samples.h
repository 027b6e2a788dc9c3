// SPDX-License-Identifier: Apache-2.0
// Every sample of a run, for a reader that wants more than the summary:
// DRAVIK_SAMPLES=<path> in the environment makes the driver write, after the
// report, one JSON document to a new file at that path:
//   {"format": "dravik-samples", "version": 1, "batch": B, "participants": P*T,
//    "samples": [...], "t_us": [...], "outlier": [...]}
// with each recorded cycle's figure in usecs per call in time order (null for
// a cycle that made no call), the cycle's end in microseconds since the first
// cycle began, and whether the outlier rule removed it.  Like DRAVIK_CPUS it
// is an environment variable so that the options scripts know stay as they
// are.  Unset, nothing is kept and no file is touched.
#ifndef DRAVIK_HARNESS_SAMPLES_H
#define DRAVIK_HARNESS_SAMPLES_H

#include "dravik.h"

// Reads DRAVIK_SAMPLES, once, with the rest of the configuration.
void read_samples_path();
// Whether it is set.
bool samples_wanted();

// Copies the ring in time order before trim_samples compacts it.
void keep_samples(const run_barrier *record);

// Marks the kept copies that trim_samples removed, before the report sorts
// what it left.
void mark_outliers(const run_barrier *record);

// Writes the document.  A path that exists or cannot be created or written
// gives one line on standard error; the run's output and status stay as
// they are.
void write_samples(const run_barrier *record);

#endif
