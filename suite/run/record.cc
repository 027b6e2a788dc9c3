// SPDX-License-Identifier: Apache-2.0
#include "record.h"

#include <cstdio>
#include <utility>

#include "output_parse.h"
#include "signals.h"

namespace dravik {

std::string last_line(const std::string &text) {
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
    size_t nl = t.rfind('\n');
    std::string line = nl == std::string::npos ? t : t.substr(nl + 1);
    return line.size() > 200 ? line.substr(0, 200) + "..." : line;
}

run_record record_of(run_record started, child_outcome outcome, double timeout_s) {
    run_record r = std::move(started);
    using ending = child_outcome::ending;
    r.out = std::move(outcome.out);
    r.err = std::move(outcome.err);
    r.out_dropped = outcome.out_dropped;
    r.err_dropped = outcome.err_dropped;
    r.wall_s = outcome.wall_s;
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
            std::snprintf(text, sizeof text, "timed out after %g s; ended by %s", timeout_s,
                          signal_name(outcome.signal).c_str());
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
        case ending::exited:
            break;
    }
    if (outcome.exit_code != 0) {
        r.status = run_status::error;
        r.message = "exited with status " + std::to_string(outcome.exit_code);
        std::string last = last_line(r.err);
        if (!last.empty()) *r.message += ": " + last;
        return r;
    }
    parse_result parsed = parse_output(r.out, true);
    if (!parsed.ok) {
        r.status = run_status::parse_error;
        r.message = parsed.line_number > 0
                        ? "line " + std::to_string(parsed.line_number) + " does not parse (" +
                              parsed.why + "): " + parsed.line
                        : "the output is incomplete: " + parsed.why;
        return r;
    }
    r.output = std::move(parsed.output);
    r.status = run_status::ok;
    if (r.output->zero_samples) r.message = "the program recorded no iterations (zero samples)";
    return r;
}

}  // namespace dravik
