// SPDX-License-Identifier: Apache-2.0
// The page of `dravik history report`: one trend plot per (machine, key)
// series, the change points that detect finds marked on it and listed
// under it, on the page design of dravik report (page_head.h).  Every text
// of the database is escaped where the page writes it; the plots get
// numbers only (plot_set.h).
#ifndef DRAVIK_SUITE_HISTORY_PAGE_H
#define DRAVIK_SUITE_HISTORY_PAGE_H

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "history_detect.h"
#include "history_query.h"
#include "plot_set.h"

namespace dravik {

// One series' trend: each point's median with the lowest and highest
// repetition, the median of each segment between change points, and a
// mark at each change point: red and dashed for a real change (its verdict
// slower or faster), grey and dotted, its verdict in the legend, for one
// that compare does not call a change.
struct trend_plot {
    bool dates = true;  // x is seconds since 1970 (UTC); else a position 1, 2, ...
    struct point {
        double x = 0;
        double median = 0, low = 0, high = 0;
    };
    std::vector<point> points;
    struct segment {
        double from = 0, to = 0;  // x of its first and last point
        double median = 0;
    };
    std::vector<segment> segments;
    struct change {
        double x = 0;  // between two points
        verdict judged = verdict::slower;
    };
    std::vector<change> changes;
};

// Whether a change point's verdict is a change: slower or faster.
bool real_change(verdict v);

class trend_plotter : public plot_set {
  public:
    using plot_set::plot_set;
    // The plot's number for svg(); -1 for a plot without a point to draw,
    // left_out beyond max_plots.
    int add(const trend_plot &plot);

    // Whether the linear y axis of a plot add numbered starts above 0,
    // fitted to its data (a log axis says what it is in its label).
    bool raised_axis(int plot) const { return raised_.at(size_t(plot)); }

  private:
    std::vector<bool> raised_;  // per plot
};

// Seconds since 1970 of an RFC 3339 time ("2026-01-01T10:00:00Z", a
// fraction and an offset allowed); nullopt for anything else, and for
// fields that name no instant (2026-02-30).
std::optional<double> epoch_seconds(const std::string &rfc3339);

struct history_page_input {
    std::string db;  // the database's path, for the title
    std::vector<machine_row> machines;
    std::vector<series> all;
    std::vector<series_changes> changes;  // of all, in its order
    detect_settings settings;
    std::string order_name;           // "time", "label", ...
    std::optional<std::string> only;  // --only as given
    std::optional<std::string> machine, since;
    size_t max_plots = 500;
};

// The trend plot of a series as detect orders it, its changes marked: for
// the order of time against the date when every run started at a time of
// its own, else (and for the other orders) against the run's position.
trend_plot trend_of(const series &s, const series_changes &c, series_order order);

// The whole page, its plots drawn by plots (made with input.max_plots).
// Throws plot_error when gnuplot fails.
std::string history_page(const history_page_input &input, trend_plotter &plots);

}  // namespace dravik

#endif
