// SPDX-License-Identifier: Apache-2.0
// The status line: its text for given states and widths, the estimate of
// the time left on hand-computed durations, and when it is drawn, with a
// clock and a terminal the test controls.
#include "progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using dravik::progress_snapshot;

progress_snapshot snapshot(size_t done, size_t total, std::optional<double> left,
                           std::string running, int round = 0, int rounds = 0) {
    progress_snapshot s;
    s.done = done;
    s.total = total;
    s.seconds_left = left;
    s.running = std::move(running);
    s.round = round;
    s.rounds = rounds;
    return s;
}

TEST(ProgressLine, Renders) {
    const std::string wakeup = "relay_wakeup -o -P 2 -T 1";
    struct {
        progress_snapshot s;
        int width;
        const char *line;
    } cases[] = {
        {snapshot(12, 40, 65, "relay_tlock -P 2 -T 1", 2, 5), 80,
         "[######--------------] 12/40 round 2/5 ETA 1m05s relay_tlock -P 2 -T 1"},
        {snapshot(0, 10, std::nullopt, "nbio_toggle -P 1 -T 1"), 80,
         "[--------------------] 0/10 ETA ? nbio_toggle -P 1 -T 1"},
        {snapshot(10, 10, 0, ""), 80, "[####################] 10/10 done"},
        {snapshot(5, 4, 0, ""), 80, "[####################] 5/4 done"},
        {snapshot(0, 0, std::nullopt, ""), 80, "[--------------------] 0/0 ETA ?"},
        // One round only: no round shown.
        {snapshot(1, 3, 2, "x", 1, 1), 80, "[######--------------] 1/3 ETA 2s x"},
        // Narrower: a shorter bar, then none; what runs is cut to fit.
        {snapshot(3, 4, 5, wakeup), 50, "[#######---] 3/4 ETA 5s relay_wakeup -o -P 2 -T 1"},
        {snapshot(3, 4, 5, wakeup), 49, "[#######---] 3/4 ETA 5s relay_wakeup -o -P 2 ..."},
        {snapshot(3, 4, 5, wakeup), 30, "3/4 ETA 5s relay_wakeup -o..."},
        {snapshot(3, 4, 5, wakeup), 15, "3/4 ETA 5s"},
        {snapshot(3, 4, 5, wakeup), 8, "3/4 ETA"},
        {snapshot(3, 4, 5, wakeup), 1, ""},
        {snapshot(3, 4, 5, wakeup), 0,
         "[###############-----] 3/4 ETA 5s relay_wakeup -o -P 2 -T 1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dravik::render_progress_line(c.s, c.width), c.line) << "width " << c.width;
}

TEST(ProgressLine, NeverReachesTheLastColumn) {
    progress_snapshot s = snapshot(123, 4567, 98765, std::string(300, 'k'), 12, 34);
    for (int width = 1; width <= 200; ++width)
        EXPECT_LE(dravik::render_progress_line(s, width).size(), size_t(width - 1)) << width;
}

TEST(ProgressLine, FormatsDurations) {
    struct {
        double seconds;
        const char *text;
    } cases[] = {
        {0, "0s"},       {0.4, "0s"},         {59.4, "59s"},
        {59.6, "1m00s"}, {65, "1m05s"},       {3599.4, "59m59s"},
        {3600, "1h00m"}, {7325, "2h02m"},     {90000, "25h00m"},
        {-3, "0s"},      {std::nan(""), "?"}, {std::numeric_limits<double>::infinity(), "?"},
    };
    for (const auto &c : cases) EXPECT_EQ(dravik::format_duration(c.seconds), c.text) << c.seconds;
}

TEST(TimeLeft, FromPilotsAndFinishedRuns) {
    dravik::time_left_estimate e;
    EXPECT_EQ(e.seconds_left(3, {"a", "b"}, 0), std::nullopt) << "nothing known yet";
    EXPECT_EQ(e.seconds_left(0, {}, 0), std::optional<double>(0)) << "nothing left";

    e.pilot_finished("a", 0.2);
    e.pilot_finished("b", 0.4);
    // Pilots are known, but not yet what a run takes against its pilot.
    EXPECT_EQ(e.seconds_left(1, {"a", "b", "c"}, 0.1), std::nullopt);
    // The remaining pilot alone: the mean of the finished ones, less its time so far.
    EXPECT_NEAR(*e.seconds_left(1, {}, 0.1), 0.2, 1e-12);

    e.pilot_finished("c", 0.6);
    e.run_finished("a", 1.0);  // a run takes 5 times its pilot
    // b: 0.4 x 5 = 2.0, less the 0.5 s it has run; c: 0.6 x 5; a: its own 1.0.
    EXPECT_NEAR(*e.seconds_left(0, {"b", "c", "a"}, 0.5), 1.5 + 3.0 + 1.0, 1e-12);
    // A key without a pilot (a fixed batch) takes the mean of all runs; the
    // running one never counts below 0.
    EXPECT_NEAR(*e.seconds_left(0, {"d"}, 2.0), 0.0, 1e-12);
    EXPECT_NEAR(*e.seconds_left(0, {"d", "d"}, 0.25), 0.75 + 1.0, 1e-12);

    e.run_finished("a", 3.0);  // a's mean is now 2.0, 10 times its pilot
    EXPECT_NEAR(*e.seconds_left(0, {"a", "b"}, 0), 2.0 + 4.0, 1e-12);
    // Pilots still to come first (mean 0.4, the running one 0.1 in), then runs.
    EXPECT_NEAR(*e.seconds_left(2, {"a"}, 0.1), 0.3 + 0.4 + 2.0, 1e-12);
}

struct fake_terminal {
    double now = 0;
    std::string out;
    int width = 80;

    dravik::status_line line(bool enabled = true) {
        return dravik::status_line(
            enabled, {[this] { return now; }, [this](const std::string &s) { out += s; },
                      [this] { return width; }});
    }
};

std::string drawn(const progress_snapshot &s, int width) {
    std::string text = "\r";
    text += dravik::render_progress_line(s, width);
    return text + "\x1b[K";
}

TEST(StatusLine, RedrawsAtMostOnceASecond) {
    fake_terminal term;
    dravik::status_line line = term.line();
    progress_snapshot a = snapshot(1, 4, 3, "a -P 1 -T 1");
    progress_snapshot b = snapshot(2, 4, 2, "b -P 1 -T 1");

    EXPECT_TRUE(line.update(a)) << "the first update draws at once";
    EXPECT_EQ(term.out, drawn(a, 80));
    term.now = 0.25;
    EXPECT_EQ(line.ms_until_due(), 750);
    term.now = 0.5;
    EXPECT_FALSE(line.update(b));
    term.now = 0.9995;
    EXPECT_FALSE(line.update(b));
    EXPECT_EQ(line.ms_until_due(), 1);
    EXPECT_EQ(term.out, drawn(a, 80)) << "nothing drawn within the second";

    term.now = 1.0;
    term.width = 30;
    EXPECT_TRUE(line.update(b));
    EXPECT_EQ(term.out, drawn(a, 80) + drawn(b, 30)) << "drawn for the width of the moment";
    EXPECT_EQ(line.ms_until_due(), 1000);
}

TEST(StatusLine, ClearAndFinish) {
    fake_terminal term;
    dravik::status_line line = term.line();
    progress_snapshot a = snapshot(1, 2, 1, "a");
    progress_snapshot end = snapshot(2, 2, 0, "");

    line.clear();
    EXPECT_EQ(term.out, "") << "nothing to erase yet";
    line.update(a);
    term.out.clear();
    term.now = 0.2;
    line.clear();
    EXPECT_EQ(term.out, "\r\x1b[K");
    EXPECT_EQ(line.ms_until_due(), 0);
    term.now = 0.3;
    EXPECT_TRUE(line.update(a)) << "after other output the line comes back at once";

    term.out.clear();
    term.now = 0.4;
    line.finish(end);
    EXPECT_EQ(term.out, drawn(end, 80) + "\n") << "the last state, whatever the second";
    term.out.clear();
    line.clear();
    EXPECT_EQ(term.out, "") << "a finished line is not erased";
}

TEST(StatusLine, DisabledDrawsNothing) {
    fake_terminal term;
    dravik::status_line line = term.line(false);
    EXPECT_FALSE(line.enabled());
    EXPECT_FALSE(line.update(snapshot(1, 2, 1, "a")));
    line.clear();
    line.finish(snapshot(2, 2, 0, ""));
    EXPECT_EQ(term.out, "");
    EXPECT_EQ(line.ms_until_due(), -1);
}

TEST(StatusLine, WantedOnlyOnATerminalThatIsNotDumbWithoutQuiet) {
    struct {
        bool tty;
        const char *term;
        bool quiet;
        bool wanted;
    } cases[] = {
        {true, "xterm-256color", false, true}, {true, "linux", false, true},
        {true, nullptr, false, true},  // only "dumb" says the terminal cannot
        {false, "xterm", false, false},        {true, "dumb", false, false},
        {true, "xterm", true, false},          {false, "dumb", true, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dravik::status_line::wanted(c.tty, c.term, c.quiet), c.wanted)
            << c.tty << " " << (c.term ? c.term : "(unset)") << " " << c.quiet;
}

}  // namespace
