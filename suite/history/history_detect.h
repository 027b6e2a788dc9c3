// SPDX-License-Identifier: Apache-2.0
// `dravik history detect`: the change points of each series, each with the
// compare statistics between the segments on either side of it.
#ifndef DRAVIK_SUITE_HISTORY_DETECT_H
#define DRAVIK_SUITE_HISTORY_DETECT_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edivisive.h"
#include "history_query.h"
#include "verdict.h"

namespace dravik {

// What a series is ordered by: the time its runs started, or a field of
// the runs (labels, releases and C libraries in version order, commits in
// the order they first appear).
enum class series_order { time, label, release, libc, commit };

// The field of p that the order reads: its start time for time.
const std::optional<std::string> &field_of(const series_point &p, series_order order);

// -1, 0 or 1 as `sort -V` orders a before b: runs of digits compared as
// numbers, the rest character by character with letters before other
// characters and '~' before everything, even the end.
int version_compare(std::string_view a, std::string_view b);

// The points of s in the order asked for; a point without the field is
// left out.  Sets allowed[i] to whether point i starts a new value of the
// field (a change may fall only there); all true for time.
std::vector<series_point> ordered_points(const series &s, series_order order,
                                         std::vector<bool> &allowed);

struct detect_settings {
    // Its alpha is shared over the series searched (per_series_options).
    edivisive_options edivisive;
    // For the verdict of a change: compare's defaults.
    double compare_alpha = 0.01;
    double threshold_pct = 5;
    series_order order = series_order::time;
};

struct detected_change {
    std::size_t index = 0;                      // into the ordered points
    std::optional<std::string> started, label;  // of the first point after the change
    double before_median = 0, after_median = 0;
    std::size_t before_points = 0, after_points = 0;
    double p_value = 1;  // E-divisive's permutation p, which accounts for the search
    // after / before over the segments' medians: the interval is Yuen's, the
    // significance the permutation p's (a p of Yuen's test taken after a
    // split chosen to make the sides differ most would not be one).
    ratio_verdict judged;
};

struct series_changes {
    long long machine = 0;
    std::string key;
    std::size_t points = 0;
    std::vector<detected_change> changes;
};

// The E-divisive options of each of `series` series: alpha divided over
// them (Bonferroni), so that a history of many keys holds its chance of a
// false change point to alpha as a whole, and at least the permutations
// that let a p-value reach half that share (2 / alpha - 1), more than asked
// for where needed.
edivisive_options per_series_options(const edivisive_options &asked, std::size_t series);

// "; alpha shared over 72 series: 0.000694 and 2881 permutations each", or
// "" for a single series, for the line that names the settings.
std::string shared_alpha_text(const edivisive_options &asked, std::size_t series);

// The series' change points, the series worked in parallel on at most
// `threads` threads; each series seeded from the seed and its own key, so
// that a result does not depend on the others or on the threads.
std::vector<series_changes> detect_changes(const std::vector<series> &all,
                                           const detect_settings &settings, unsigned threads);

}  // namespace dravik

#endif
