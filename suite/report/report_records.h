// SPDX-License-Identifier: Apache-2.0
// The records of the files a report shows, grouped as its sections show
// them: per program and variant, per file, one configuration per key with
// its repetitions in file order.
#ifndef DRAVIK_SUITE_REPORT_RECORDS_H
#define DRAVIK_SUITE_REPORT_RECORDS_H

#include <string>
#include <vector>

#include "plan.h"
#include "report_html.h"
#include "results_read.h"

namespace dravik::report_parts {

// How the participants of a configuration are made up.
enum class shape { single, threads, processes, mixed };

// One key of one file: a configuration and its repetitions.
struct configuration {
    std::string key;
    long processes = 1;
    long threads = 1;
    shape kind = shape::single;
    std::vector<const run_entry *> runs;
    // Its counted runs (dravik run --counters): their counters only are read.
    std::vector<const run_entry *> counted;
    // The repetitions that ran well (ok_figure_of), in file order, and their
    // figures: what the medians and the plotted points are made of.
    std::vector<const run_entry *> ran_well;
    std::vector<double> figures;

    long n() const { return processes * threads; }
};

struct variant_group {
    std::string name;
    hand_off kind = hand_off::not_a_relay;
    std::vector<std::vector<configuration>> per_file;  // one list per file
};

// Every key of the files in its variant's group: the groups in plan order
// (variants the suite does not know after, in the order they first appear),
// the configurations of each file by shape, then N, then -P.
std::vector<variant_group> group_variants(const std::vector<results_file> &files);

// The groups with only the configurations choice selects, and only the
// groups left with any.
std::vector<variant_group> chosen_groups(std::vector<variant_group> groups,
                                         const report_choice &choice);

}  // namespace dravik::report_parts

#endif
