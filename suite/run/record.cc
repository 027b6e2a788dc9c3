// SPDX-License-Identifier: Apache-2.0
#include "record.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "output_parse.h"
#include "signals.h"

namespace dravik {

// Turns the outcome of one child process into the run_entry that the results are made from.
// record_of judges in a fixed order: how the child ended, its exit status, whether its output
// parses, and whether every call failed. The first of these to go wrong sets status and message
// and returns, so within record_of only a run that passed them all gets its figures from
// add_output. Figures that are infinite or not a number become empty on the way, through finite.
std::string last_line(const std::string &text) {
    // Trailing newlines and spaces go first, so "a\nfailed\n\n" gives "failed" and not an empty
    // line.
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
    size_t nl = t.rfind('\n');
    std::string line = nl == std::string::npos ? t : t.substr(nl + 1);
    // Keeps a message short: 200 bytes, then the dots.
    return line.size() > 200 ? line.substr(0, 200) + "..." : line;
}

// JSON has no number for an infinity or a NaN, so such a figure is held as absent.
std::optional<double> finite(double value) {
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// Absent stays absent; a value present goes through the overload above.
std::optional<double> finite(const std::optional<double> &value) {
    return value ? finite(*value) : std::nullopt;
}

std::optional<std::string> unless_empty(const std::string &text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

namespace {

// The values are matched to the fields of stats_record by position. They all have the same type,
// so a swapped pair would still compile: keep both orders in step.
stats_record stats_of(const stats_column &c) {
    return {finite(c.min),          finite(c.max),
            finite(c.mean),         finite(c.median),
            finite(c.stddev),       finite(c.std_error),
            finite(c.confidence99), finite(c.skew),
            finite(c.kurtosis),     finite(c.time_correlation)};
}

}  // namespace

// Parts the output lacks are left as they are in e, while warnings are replaced each time. An
// entry filled before therefore needs clear_output first, or it mixes old figures with new.
void add_output(run_entry &e, const program_output &o) {
    if (o.result) {
        const result_line &l = *o.result;
        e.result = result_record{l.name,    l.prc,    l.thr,          finite(l.usecs_per_call),
                                 l.samples, l.errors, l.cnt_per_samp, unless_empty(l.module)};
    }
    if (o.stats) {
        const report_stats &s = *o.stats;
        e.stats = run_stats_record{stats_of(s.raw), stats_of(s.trimmed), finite(s.elapsed_s),
                                   s.samples,       s.outliers,          s.getnsecs_overhead};
    }
    if (o.distribution) {
        const report_distribution &d = *o.distribution;
        distribution_record dist;
        for (const bucket_row &b : d.buckets)
            dist.buckets.push_back({finite(b.lower), b.count, finite(b.mean)});
        dist.not_finite = d.not_finite;
        dist.tail = tail_record{d.tail_count, finite(d.tail_mean)};
        dist.mean_of_95 = finite(d.mean_of_95);
        dist.p95 = finite(d.p95);
        dist.data_dropped = d.data_dropped;
        e.distribution = std::move(dist);
    }
    e.warnings = o.warnings;
}

// Resets the four fields add_output sets and no others: status, message and the captured text
// stay.
void clear_output(run_entry &e) {
    e.result.reset();
    e.stats.reset();
    e.distribution.reset();
    e.warnings.clear();
}

run_entry record_of(run_entry started, child_outcome outcome, double timeout_s) {
    run_entry r = std::move(started);
    using ending = child_outcome::ending;
    // From here on the text belongs to r; outcome.out and outcome.err are moved from, so the steps
    // below read r.out and r.err.
    r.out = std::move(outcome.out);
    r.err = std::move(outcome.err);
    r.out_dropped = (long long)outcome.out_dropped;
    r.err_dropped = (long long)outcome.err_dropped;
    // Rounded to whole microseconds: 1.23456789 becomes 1.234568.
    r.wall_s = finite(std::round(outcome.wall_s * 1e6) / 1e6);
    // A child that ran gets a signal or an exit code, not both; one that did not start gets
    // neither from here.
    if (outcome.how != ending::not_started) {
        if (outcome.signal != 0)
            r.exit_signal = outcome.signal;
        else
            r.exit_code = outcome.exit_code;
    }
    switch (outcome.how) {
        case ending::not_started:
            r.status = run_status::error;
            r.message = outcome.error;
            return r;
        case ending::timed_out: {
            char text[160];
            // A child that caught the SIGTERM ended by exiting: no signal to name.
            if (outcome.signal != 0)
                std::snprintf(text, sizeof text, "timed out after %g s; ended by %s", timeout_s,
                              signal_name(outcome.signal).c_str());
            else
                std::snprintf(text, sizeof text, "timed out after %g s; then exited with status %d",
                              timeout_s, outcome.exit_code);
            r.status = run_status::timeout;
            r.message = text;
            return r;
        }
        case ending::interrupted:
            // The runner stops at a stop signal and keeps no such record;
            // should one be kept, it says what ended the run.
            r.status = run_status::error;
            r.message = "stopped by " + signal_name(outcome.stop_signal);
            return r;
        case ending::killed:
            r.status = run_status::error;
            r.message = "killed by " + signal_name(outcome.signal);
            return r;
        // The one ending that goes on past the switch; the others have returned with their status
        // set.
        case ending::exited:
            break;
    }
    if (outcome.exit_code != 0) {
        r.status = run_status::error;
        r.message = "exited with status " + std::to_string(outcome.exit_code);
        // The last line of standard error is added as the likely reason, as in "exited with status
        // 2: no such file"; with nothing there the status stands alone.
        std::string last = last_line(r.err);
        if (!last.empty()) *r.message += ": " + last;
        return r;
    }
    parse_result parsed = parse_output(r.out, true);
    if (!parsed.ok) {
        r.status = run_status::parse_error;
        // A line number above 0 points at the line that failed; otherwise no single line is to
        // blame and only the reason is given.
        r.message = parsed.line_number > 0
                        ? "line " + std::to_string(parsed.line_number) + " does not parse (" +
                              parsed.why + "): " + parsed.line
                        : "the output is incomplete: " + parsed.why;
        return r;
    }
    // Tested before add_output, so such a run keeps its raw text in r.out but gets no figures. The
    // message reads the result, so every_call_failed may be true only when there is one.
    if (every_call_failed(parsed.output)) {
        // Errors on some calls are marked; on every call nothing was measured.
        r.status = run_status::error;
        r.message =
            "every call failed: " + std::to_string(parsed.output.result->errors) + " errors";
        return r;
    }
    add_output(r, parsed.output);
    r.status = run_status::ok;
    // A note only: the status stays ok, so all_ok in the publishers still passes this run.
    if (parsed.output.zero_samples) r.message = "the program recorded no iterations (zero samples)";
    return r;
}

}  // namespace dravik
