// SPDX-License-Identifier: Apache-2.0
#include "progress.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace dravik {

// Turns the counts of a session into one line of text and keeps that line current on a terminal.
// time_left_estimate collects durations as pilots and runs finish; its figure reaches the drawing
// code only through the progress_snapshot a caller fills, which render_progress_line formats.
// status_line decides when to draw from due_now_ and last_draw_, and reaches the clock, the writes
// and the width through its terminal. A caller can wait for ms_until_due, call update, and call
// clear before it prints anything else.
std::string format_duration(double seconds) {
    if (!std::isfinite(seconds)) return "?";
    // Whole seconds, rounded; more than a day of work is still shown in hours.
    double whole = std::round(seconds < 0 ? 0 : seconds);
    // The cap keeps the cast below in range: converting a double too large for long long is
    // undefined.
    if (whole > 1e9) whole = 1e9;
    auto s = static_cast<long long>(whole);
    char text[32];
    // The rounding came first, so 59.6 is already 60 here and prints as "1m00s", not "60s".
    if (s < 60)
        std::snprintf(text, sizeof text, "%llds", s);
    else if (s < 3600)
        std::snprintf(text, sizeof text, "%lldm%02llds", s / 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lldh%02lldm", s / 3600, s % 3600 / 60);
    return text;
}

std::string render_progress_line(const progress_snapshot &snapshot, int width) {
    size_t room = size_t(width < 1 ? 80 : width) - 1;

    // Built by appending: g++ 12 warns falsely on some chains of string +.
    std::string line;
    size_t cells = room >= 60 ? 20 : room >= 40 ? 10 : 0;
    if (cells > 0) {
        size_t full = 0;
        // A total of 0 leaves the bar empty instead of dividing by zero, and the min keeps full
        // within cells, so cells - full cannot wrap. The division rounds down: 7 of 40 gives 7 *
        // 20 / 40 = 3 cells.
        if (snapshot.total > 0)
            full = std::min(snapshot.done, snapshot.total) * cells / snapshot.total;
        line += '[';
        line.append(full, '#');
        line.append(cells - full, '-');
        line += "] ";
    }
    line += std::to_string(snapshot.done);
    line += '/';
    line += std::to_string(snapshot.total);
    if (snapshot.rounds > 1) {
        line += " round ";
        line += std::to_string(snapshot.round);
        line += '/';
        line += std::to_string(snapshot.rounds);
    }
    if (snapshot.total > 0 && snapshot.done >= snapshot.total) {
        line += " done";
    } else {
        line += " ETA ";
        line += snapshot.seconds_left ? format_duration(*snapshot.seconds_left) : "?";
    }

    // What runs comes last, cut to the room left.
    if (!snapshot.running.empty() && line.size() + 1 < room) {
        // The test above leaves at least 1 here, so the unsigned subtraction cannot wrap.
        size_t space = room - line.size() - 1;
        if (snapshot.running.size() <= space) {
            line += ' ';
            line += snapshot.running;
        } else if (space > 3) {
            // With a space of 10, 7 characters of the name and the dots are shown; at 3 or less
            // the name is left out, as only dots would fit.
            line += ' ';
            line.append(snapshot.running, 0, space - 3);
            line += "...";
        }
    }
    // On a narrow terminal the counts and the ETA alone can be longer than the room.
    if (line.size() > room) line.resize(room);
    return line;
}

// Pilots of one key add up in pilots_, while all_pilots_ counts each one: 2 s and 3 s under one
// key give 5 s there and an overall mean of 2.5 s.
void time_left_estimate::pilot_finished(const std::string &key, double seconds) {
    pilots_[key] += seconds;
    all_pilots_.sum += seconds;
    all_pilots_.count += 1;
}

// An entry in runs_ has a count of at least 1, so seconds_left can divide by it unchecked.
void time_left_estimate::run_finished(const std::string &key, double seconds) {
    durations &d = runs_[key];
    d.sum += seconds;
    d.count += 1;
    all_runs_.sum += seconds;
    all_runs_.count += 1;
}

std::optional<double> time_left_estimate::seconds_left(size_t pilots_left,
                                                       const std::vector<std::string> &runs_left,
                                                       double running_for) const {
    // How much longer a run takes than its pilot, over the keys with both.
    double run_sum = 0, pilot_sum = 0;
    for (const auto &[key, d] : runs_) {
        auto pilot = pilots_.find(key);
        if (pilot == pilots_.end() || pilot->second <= 0) continue;
        run_sum += d.sum / d.count;
        pilot_sum += pilot->second;
    }
    // The ratio is of the sums, so longer keys weigh more: pilots of 1 s and 3 s with run means of
    // 10 s and 14 s give 24 / 4 = 6, and a key with only a 2 s pilot is put at 12 s.
    std::optional<double> ratio;
    if (pilot_sum > 0) ratio = run_sum / pilot_sum;

    // One estimate per job in the order they will run, pilots first, so that the job running now
    // is at index 0.
    std::vector<double> each;
    if (pilots_left > 0) {
        if (all_pilots_.count == 0) return std::nullopt;
        each.assign(pilots_left, all_pilots_.sum / all_pilots_.count);
    }
    for (const std::string &key : runs_left) {
        auto own = runs_.find(key);
        auto pilot = pilots_.find(key);
        if (own != runs_.end())
            each.push_back(own->second.sum / own->second.count);
        else if (pilot != pilots_.end() && ratio)
            each.push_back(pilot->second * *ratio);
        else if (all_runs_.count > 0)
            each.push_back(all_runs_.sum / all_runs_.count);
        else
            return std::nullopt;
    }
    double total = 0;
    for (size_t i = 0; i < each.size(); ++i) {
        double t = each[i];
        // A job past its estimate counts as 0 and does not eat into the next: for two jobs of 10
        // s, 4 s in leaves 16 s, and 12 s in leaves 10 s.
        if (i == 0) t = t > running_for ? t - running_for : 0;
        total += t;
    }
    return total;
}

bool status_line::wanted(bool stderr_is_tty, const char *term, bool quiet) {
    return stderr_is_tty && !quiet && !(term != nullptr && std::strcmp(term, "dumb") == 0);
}

namespace {

double monotonic_now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

int stderr_width() {
    winsize size{};
    if (ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char *columns = std::getenv("COLUMNS")) {
        // atoi gives 0 for text that is no number, which falls through to 80.
        int n = std::atoi(columns);
        if (n > 0) return n;
    }
    return 80;
}

}  // namespace

status_line status_line::on_stderr(bool quiet) {
    return status_line(wanted(isatty(2) == 1, std::getenv("TERM"), quiet),
                       {monotonic_now, write_to_stderr, stderr_width});
}

status_line::status_line(bool enabled, terminal t) : enabled_(enabled), terminal_(std::move(t)) {}

bool status_line::update(const progress_snapshot &snapshot) {
    if (!enabled_) return false;
    double now = terminal_.now();
    // due_now_ carries the first drawing, as last_draw_ starts at 0 and says nothing about a clock
    // whose zero is arbitrary.
    if (!due_now_ && now - last_draw_ < 1.0) return false;
    std::string text = "\r";
    text += render_progress_line(snapshot, terminal_.width());
    // Clears what a longer line drawn before would leave to the right.
    text += "\x1b[K";
    terminal_.write(text);
    drawn_ = true;
    due_now_ = false;
    last_draw_ = now;
    return true;
}

int status_line::ms_until_due() const {
    if (!enabled_) return -1;
    if (due_now_) return 0;
    double left = last_draw_ + 1.0 - terminal_.now();
    if (left <= 0) return 0;
    // Rounded up: with 0.4 ms left, a time-out of 0 would make the caller spin until update is
    // due.
    return int(std::ceil(left * 1000));
}

void status_line::clear() {
    if (!enabled_) return;
    if (drawn_) terminal_.write("\r\x1b[K");
    drawn_ = false;
    due_now_ = true;
}

void status_line::finish(const progress_snapshot &snapshot) {
    if (!enabled_) return;
    // Gets the last state past the one-second limit in update.
    due_now_ = true;
    update(snapshot);
    terminal_.write("\n");
    // The cursor is now on a fresh line, so a later clear has nothing to erase.
    drawn_ = false;
}

}  // namespace dravik
