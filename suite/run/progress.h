// SPDX-License-Identifier: Apache-2.0
// The live status line of `dravik run` on a terminal: a bar, runs done of
// the total, the round, the estimated time left and what runs now, redrawn
// in place at most once a second.  The runner calls it only while it waits
// in poll, so drawing never competes with a measurement; off a terminal the
// runner prints its plain line per finished run instead.
#ifndef DRAVIK_SUITE_PROGRESS_H
#define DRAVIK_SUITE_PROGRESS_H

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "output_streams.h"

namespace dravik {

struct progress_snapshot {
    size_t done = 0;   // runs finished
    size_t total = 0;  // runs planned
    int round = 0;     // --repeat: the round running, shown when rounds > 1
    int rounds = 0;
    std::optional<double> seconds_left;  // nullopt: not known yet
    std::string running;                 // what runs now ("" for nothing)
};

// "0s", "59s", "1m05s", "2h02m"; "?" for a value that is not finite.
std::string format_duration(double seconds);

// The line, without "\r" or escapes, at most width - 1 columns (a line that
// fills the last column makes some terminals wrap); a width below 1 counts
// as 80.  The bar is 20 cells from 60 columns, 10 from 40, left out below;
// what runs comes last and is cut with "..." to fit.  For example
// "[######--------------] 12/40 round 2/5 ETA 1m05s relay_tlock -P 2 -T 1".
std::string render_progress_line(const progress_snapshot &snapshot, int width);

// The time the rest of a run takes, from the durations of the pilots and of
// the finished runs:
// - a run of a key that has finished runs takes their mean;
// - a run of a key whose pilot alone is known takes the pilot's duration
//   times the ratio of run to pilot durations over the keys that have both;
// - any other run takes the mean of all finished runs;
// - a pilot still to come takes the mean of the finished pilots.
// Unknown (nullopt) until there is a figure for everything left.
class time_left_estimate {
  public:
    void pilot_finished(const std::string &key, double seconds);
    void run_finished(const std::string &key, double seconds);
    // pilots_left: pilots not finished, the running one included.
    // runs_left: keys of the runs not finished, the running one first.
    // running_for: how long the job running now has taken (a pilot while
    // pilots_left > 0, else runs_left's first); its estimate is lowered by
    // that much, never below 0.
    std::optional<double> seconds_left(size_t pilots_left,
                                       const std::vector<std::string> &runs_left,
                                       double running_for) const;

  private:
    struct durations {
        double sum = 0;
        int count = 0;
    };
    std::map<std::string, double> pilots_;
    std::map<std::string, durations> runs_;
    durations all_pilots_;
    durations all_runs_;
};

// Decides when to draw and draws: "\r", the line, clear to the end of the
// line; a newline at the end.
class status_line {
  public:
    // The terminal seen through three calls, so that a test can stand in
    // for the clock, the writes and the width.
    struct terminal {
        std::function<double()> now;                     // seconds, monotonic
        std::function<void(const std::string &)> write;  // everything drawn
        std::function<int()> width;                      // columns
    };

    // Whether a status line is wanted at all: standard error is a terminal,
    // TERM is not "dumb", and no --quiet.
    static bool wanted(bool stderr_is_tty, const char *term, bool quiet);
    // The line on this process's standard error: wanted(isatty(2),
    // getenv("TERM"), quiet), CLOCK_MONOTONIC, write(2), and the width of
    // the terminal (TIOCGWINSZ, else COLUMNS, else 80).
    static status_line on_stderr(bool quiet);

    status_line(bool enabled, terminal t);

    bool enabled() const { return enabled_; }
    // Draws when nothing has been drawn yet, or a second has passed since
    // the last drawing (or since clear()); true when it drew.
    bool update(const progress_snapshot &snapshot);
    // Milliseconds until update would draw again, for poll's time-out; -1
    // (no limit) when disabled.
    int ms_until_due() const;
    // Erases the line before other output; the next update draws at once.
    void clear();
    // Draws the last state at once and ends the line with a newline.
    void finish(const progress_snapshot &snapshot);

  private:
    bool enabled_;
    terminal terminal_;
    bool drawn_ = false;  // a line is on the screen
    bool due_now_ = true;
    double last_draw_ = 0;
};

}  // namespace dravik

#endif
