// SPDX-License-Identifier: Apache-2.0
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "output_streams.h"
#include "pilot_rule.h"
#include "private_dir.h"
#include "suite_run.h"

namespace dravik {

namespace {

// A step at batch, as the file holds it before the rule has judged it.
pilot_step step_at(long long batch, const run_entry &run) {
    // A step whose launch failed is not judged later, so it keeps these starting values: the batch
    // asked for, the raw mean if the report had one, no cycles and "no figure".
    pilot_step step;
    step.batch = batch;
    if (run.stats && run.stats->raw) step.raw_mean = run.stats->raw->mean;
    step.cycles = 0;
    step.mark = "no figure";
    return step;
}

// What the rule saw of a step, beside what the step's report said.
void add_judgement(pilot_step &step, const pilot_rule::step_record &seen) {
    step.median = finite(seen.median_us);
    step.cycles = seen.cycles;
    step.cycle_us = finite(seen.cycle_us);
    step.change = finite(seen.change);
    step.mark = pilot_rule::mark_name(seen.judged);
}

}  // namespace

// Marks the missing configurations and those whose batch does not come from a pilot first, then
// pilots the rest in the order of configs_. A pilot that failed is marked as well, so it is not
// tried again by another call.
void suite_run::pilots() {
    round_ = 1;
    for (configuration &c : configs_)
        if (c.missing || c.origin != batch_origin::pilot) c.piloted = true;
    runs_left_ = runs_from(1, 0);
    for (configuration &c : configs_) {
        if (c.piloted) continue;
        pilot(c);
        c.piloted = true;
        // A failed pilot can leave the configuration with nothing to run, so the count taken
        // before the loop no longer holds.
        if (!runnable(c)) runs_left_ = runs_from(1, 0);
        if (plain_) progress_pilot(c);
    }
}

// Step after step as the rule asks, each reading its own samples file.
void suite_run::pilot(configuration &c) {
    // decide() keeps no state, so steps must hold each good reading so far, oldest first; the
    // whole list is judged again on each turn.
    std::vector<pilot_rule::cycle_samples> steps;
    std::optional<run_entry> last;
    pilot_rule::decision d;
    for (;;) {
        d = pilot_rule::decide(steps, c.cap);
        if (d.what != pilot_rule::decision::kind::run_pilot) break;
        long long batch = d.batch;
        about_to_start("pilot " + c.planned.key);
        samples_document samples;
        run_entry r = launch_run(c, batch, true, {}, 0, &samples);
        // The wall time counts towards the estimate even when the run failed, since the time was
        // spent all the same.
        if (r.wall_s) estimate_.pilot_finished(c.planned.key, *r.wall_s);
        pilot_step reading = step_at(batch, r);
        if (r.status == run_status::ok) {
            pilot_rule::samples_read read = pilot_rule::cycles_of(samples);
            // A run that ended well still fails here if its samples cannot be read or name another
            // batch: the rule multiplies the median by the batch, so a mismatch would give a wrong
            // cycle time.
            if (!read.samples) {
                r.status = run_status::error;
                r.message = "no samples to pilot by: " + read.why;
            } else if (read.samples->batch != batch) {
                r.status = run_status::error;
                r.message = "its samples are of -B " + std::to_string(read.samples->batch);
            } else {
                steps.push_back(std::move(*read.samples));
            }
        }
        // Recorded before the status is looked at, so a failed step is listed too and c.pilot may
        // end one longer than steps.
        c.pilot.push_back(reading);
        if (r.status != run_status::ok) {
            if (r.message) *r.message = "pilot at -B " + std::to_string(batch) + ": " + *r.message;
            c.pilot_failure = std::move(r);
            break;
        }
        last = std::move(r);
    }
    // Both lists grow in step order, so the indexes match. After a failed launch, d is still the
    // decision that asked for it; its seen covers the earlier steps and the failed one stays "no
    // figure".
    for (size_t i = 0; i < d.seen.size() && i < c.pilot.size(); ++i)
        add_judgement(c.pilot[i], d.seen[i]);
    if (c.pilot_failure) {
        c.decision.what = batch_decision::kind::failed;
        return;
    }
    c.decision = pilot_rule::as_batch_decision(d);
    if (d.what == pilot_rule::decision::kind::unsettled && !c.pilot.empty())
        c.pilot.back().mark = "unsettled";
    // A cap below 1 fails before any step has run. Then last is empty, no failed run is recorded,
    // and the reason stands in the decision's note alone.
    if (d.what == pilot_rule::decision::kind::failed && last) {
        // The last pilot ran but sizes nothing: it is the record.
        run_entry r = std::move(*last);
        r.status = run_status::error;
        r.message = "pilot: " + d.note;
        // Its report sized nothing: none of it stands as a figure.
        clear_output(r);
        c.pilot_failure = std::move(r);
    }
    c.check_first = c.decision.what == batch_decision::kind::chosen;
}

// Returns the run that is to count: the one given, or a second one at the corrected batch.
// check_first is cleared before anything else, so the second run is not checked in turn.
side_run suite_run::first_run_checked(configuration &c, side_run first) {
    c.check_first = false;
    if (first.status != run_status::ok || !first.result) return first;
    // The run's figure (usecs/call of its result line) times its batch
    // stands for its median cycle.
    pilot_rule::first_run f =
        pilot_rule::check_first_run(c.decision.batch, first.result->usecs_per_call, c.cap, false);
    if (f.what != pilot_rule::first_run::kind::resize) return first;

    // Listed under the batch that ran, not the new one. With -B 4000 and 5 us a call the cycle
    // reads 20000 us, above the 8000 us limit, so that step is marked "resized".
    pilot_step kept = step_at(f.ran_batch, first);
    kept.median = finite(f.median_us);
    // A missing sample count reads as 0, and a huge one is held at 2^30, which fits a 32-bit int.
    kept.cycles = std::min<long long>(first.result->samples.value_or(0), 1LL << 30);
    kept.cycle_us = finite(f.cycle_us);
    kept.mark = pilot_rule::first_run_mark(f.what);
    c.pilot.push_back(kept);
    std::string why = "resized from -B " + std::to_string(f.ran_batch) + ": its first run read " +
                      pilot_rule::us(f.cycle_us.value_or(0)) + " us a cycle";
    // The decision itself changes, so what reads it later sees the new batch. A cap's reason
    // replaces the note; otherwise the resize is added after what the note already said.
    c.decision.batch = f.batch;
    c.decision.capped = f.capped;
    if (f.capped)
        c.decision.note = f.note;
    else
        c.decision.note = c.decision.note.empty() ? why : c.decision.note + "; " + why;
    if (plain_)
        print_to_stderr("resize   %-28s -B %lld -> %lld (%s us a cycle)\n", c.planned.key.c_str(),
                        f.ran_batch, f.batch, pilot_rule::us(f.cycle_us.value_or(0)).c_str());

    // The first run's result is dropped from here on: whatever the second launch gives is
    // returned, even a failure.
    about_to_start(c.planned.key);
    side_run again = launch_run(c, f.batch, false);
    again.batch = f.batch;
    if (again.wall_s) estimate_.run_finished(c.planned.key, *again.wall_s);
    return again;
}

// An unsettled pilot is stored as a chosen batch, so the last step's mark is what tells the two
// apart here. A failed one prints its run's message, or the decision's note when no run was
// recorded.
void suite_run::progress_pilot(const configuration &c) const {
    std::string steps;
    for (const pilot_step &p : c.pilot) {
        steps += ' ';
        steps += std::to_string(p.batch.value_or(0));
    }
    std::string end;
    if (c.decision.what == batch_decision::kind::chosen)
        end = "batch " + std::to_string(c.decision.batch) + (c.decision.capped ? " (capped)" : "") +
              (c.pilot.empty() || c.pilot.back().mark != "unsettled" ? "" : " (unsettled)");
    else
        end = c.pilot_failure && c.pilot_failure->message ? *c.pilot_failure->message
                                                          : c.decision.note;
    print_to_stderr("pilot    %-28s -B%s -> %s\n", c.planned.key.c_str(), steps.c_str(),
                    end.c_str());
}

}  // namespace dravik
