// SPDX-License-Identifier: Apache-2.0
#include "pilot_rule.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "samples_read.h"

namespace dravik::pilot_rule {

namespace {

// Takes a share and prints it with its sign: 0.125 reads "+12.5 %".
std::string percent(double change) {
    char text[64];
    std::snprintf(text, sizeof text, "%+.1f %%", 100 * change);
    return text;
}

// The batch stays 0 and the estimate empty unless the caller fills them in.
decision ends(decision::kind what, std::vector<step_record> seen) {
    decision d;
    d.what = what;
    d.seen = std::move(seen);
    return d;
}

decision failed(std::string why, std::vector<step_record> seen) {
    decision d = ends(decision::kind::failed, std::move(seen));
    d.note = std::move(why);
    return d;
}

// The cap cuts the step short: after 4000 a tenfold step asks for 40000, but under a cap of 10000
// it runs at 10000, and decide() then finds that step at the cap.
decision run_at(long long batch, const batch_cap &cap, std::vector<step_record> seen) {
    decision d = ends(decision::kind::run_pilot, std::move(seen));
    d.batch = std::min(batch, cap.largest);
    return d;
}

// B sized for 2 ms a cycle from the estimate, within the cap.
decision sized(decision::kind what, double estimate, const batch_cap &cap, std::string note,
               std::vector<step_record> seen) {
    std::optional<long long> batch = batch_for_mean(estimate);
    if (!batch)
        return failed("the pilot's estimate of " + us(estimate) + " us a call sizes no batch",
                      std::move(seen));
    decision d = ends(what, std::move(seen));
    d.estimate_us = estimate;
    d.batch = *batch;
    d.note = std::move(note);
    // This also turns an unsettled ending into a chosen one.
    if (*batch > cap.largest && !cap.reason.empty()) {
        // At the cap nothing finer matters: the estimate could not move B.
        d.what = decision::kind::chosen;
        d.batch = cap.largest;
        d.capped = true;
        d.note = cap.reason;
    }
    // A cap without a reason still lowers B here, but leaves the kind, the note and capped as they
    // were.
    d.batch = std::min(d.batch, cap.largest);
    return d;
}

// The change is taken relative to the earlier value: 2.0 then 2.15 is 7.5 % and agrees, 2.0 then
// 2.3 is 15 % and does not. An earlier value of 0 cannot agree, which also avoids dividing by it.
bool agree(double before, double now) {
    return before > 0 && std::isfinite(now) && std::fabs(now - before) / before <= agreement;
}

}  // namespace

// Five significant digits: 1234.567 reads "1234.6", and 1234567 reads "1.2346e+06".
std::string us(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.5g", value);
    return text;
}

samples_read cycles_of(const samples_document &document) {
    samples_read r;
    if (!document.samples) {
        r.why = document.why;
        return r;
    }
    // Without its batch a per-call figure cannot be turned into a cycle time, so the whole
    // document is refused.
    if (!document.samples->batch) {
        r.why = (document.source.empty() ? "" : document.source + ": ") +
                "its \"batch\" is not a whole number of at least 1";
        return r;
    }
    cycle_samples run;
    run.batch = *document.samples->batch;
    run.usecs_per_call.reserve(document.samples->usecs_per_call.size());
    // NaN stands for a cycle without a call. It keeps its place as nullopt, because the first
    // cycle is later dropped by position.
    for (double v : document.samples->usecs_per_call)
        run.usecs_per_call.push_back(std::isnan(v) ? std::nullopt : std::optional<double>(v));
    r.samples = std::move(run);
    return r;
}

samples_read parse_samples(std::string_view text) {
    return cycles_of(read_samples_document(text));
}

samples_read read_samples_file(const std::string &path) {
    samples_read r;
    // On failure the reason has been written to r.why, so r goes back as it is.
    std::optional<std::string> text = take_samples_text(path, r.why);
    if (!text) return r;
    samples_document document = read_samples_document(*text);
    document.source = path;
    // cycles_of() passes this reason on unchanged, so the path is added here; its own complaint
    // about the batch takes the path from source.
    if (!document.samples) document.why = path + ": " + document.why;
    r = cycles_of(document);
    return r;
}

// Starts at index 1, so the first cycle goes even if it made no call. Readings 9, 2, none, 4, 3
// keep 2, 4 and 3: the median is 3, of 3 cycles.
cycle_median median_after_first(const cycle_samples &run) {
    std::vector<double> kept;
    for (size_t i = 1; i < run.usecs_per_call.size(); ++i)
        if (run.usecs_per_call[i] && std::isfinite(*run.usecs_per_call[i]))
            kept.push_back(*run.usecs_per_call[i]);
    cycle_median m;
    m.cycles = int(kept.size());
    if (kept.empty()) return m;
    // nth_element puts the upper middle value at half with nothing larger before it, so for an
    // even count the largest of the front part is the lower middle one: 2, 4, 3, 5 gives 3 and 4,
    // hence 3.5.
    size_t half = kept.size() / 2;
    std::nth_element(kept.begin(), kept.begin() + long(half), kept.end());
    double upper = kept[half];
    if (kept.size() % 2 == 1) {
        m.usecs_per_call = upper;
    } else {
        double lower = *std::max_element(kept.begin(), kept.begin() + long(half));
        // Halving the difference keeps the sum of two very large values from overflowing.
        m.usecs_per_call = lower + (upper - lower) / 2;
    }
    return m;
}

// The switch has no default, so a compiler can warn when a new mark lacks a name. "no figure" is
// also the text a step carries before it is judged.
const char *mark_name(mark m) {
    switch (m) {
        case mark::short_cycle:
            return "short";
        case mark::reached:
            return "reached";
        case mark::agrees:
            return "agrees";
        case mark::differs:
            return "differs";
        case mark::no_figure:
            break;
    }
    return "no figure";
}

// Replays the pilot from its first step on each call. At a steady 5 us a call under a high cap,
// batches 4 and 40 give cycles of 20 and 200 us and are short, 400 gives 2000 us and is reached,
// and 1600 agrees, so B is sized from that last median.
decision decide(const std::vector<cycle_samples> &steps, const batch_cap &cap) {
    if (cap.largest < 1) return failed("cannot run at all: " + cap.reason, {});
    if (steps.empty()) return run_at(first_batch, cap, {});
    std::vector<step_record> seen;
    int growths = 0;
    int fourfold = 0;                // confirmation steps so far
    std::optional<double> estimate;  // set once a cycle reached 1 ms
    for (const cycle_samples &step : steps) {
        step_record rec;
        rec.batch = step.batch;
        cycle_median m = median_after_first(step);
        rec.median_us = m.usecs_per_call;
        rec.cycles = m.cycles;
        // One step without a usable cycle ends the pilot, whatever the steps before it showed.
        if (!m.usecs_per_call) {
            seen.push_back(rec);
            return failed("the pilot at -B " + std::to_string(step.batch) +
                              " had no cycle with a call after the first",
                          std::move(seen));
        }
        double median = *m.usecs_per_call;
        rec.cycle_us = median * double(step.batch);
        bool at_cap = step.batch >= cap.largest;

        if (!estimate) {
            // Written as a negation so that a NaN would count as short rather than as reached.
            if (!(*rec.cycle_us >= min_cycle_us)) {
                rec.judged = mark::short_cycle;
                seen.push_back(rec);
                // The batch cannot grow further, so the cap is taken although no estimate was
                // formed; estimate_us stays empty.
                if (at_cap) {
                    decision d = ends(decision::kind::chosen, std::move(seen));
                    d.batch = cap.largest;
                    d.capped = true;
                    d.note = cap.reason;
                    return d;
                }
                // The first step is no increase, so this is met on the ninth short step, at
                // 400000000 when no cap has cut the growth.
                if (growths == max_growths)
                    return failed("a batch of " + std::to_string(step.batch) + " still took " +
                                      us(*rec.cycle_us) + " us a cycle, under " + us(min_cycle_us) +
                                      " us, after " + std::to_string(max_growths) +
                                      " tenfold increases",
                                  std::move(seen));
                ++growths;
                // Compares addresses, not values: the last step asks for a new run, while an
                // earlier one has its successor in the list already.
                if (&step == &steps.back())
                    return run_at(step.batch * growth, cap, std::move(seen));
                continue;
            }
            rec.judged = mark::reached;
            estimate = median;
            seen.push_back(rec);
        } else {
            ++fourfold;
            // A later median can be 0, and then the next step has no share to report and cannot
            // agree.
            rec.change = *estimate > 0 ? median / *estimate - 1 : std::optional<double>();
            bool same = agree(*estimate, median);
            rec.judged = same ? mark::agrees : mark::differs;
            // Replaced whether or not it agreed, so each fourfold step is compared with the one
            // just before it, not with the first that reached 1 ms.
            estimate = median;
            seen.push_back(rec);
            if (same) return sized(decision::kind::chosen, median, cap, "", std::move(seen));
            // With a limit of 3, the fourth fourfold step that still differs ends the pilot.
            if (fourfold > max_regrowths) {
                std::string why =
                    "the estimate moved by " +
                    (rec.change ? percent(*rec.change) : std::string("an unknown share")) +
                    " at the last of " + std::to_string(fourfold) + " fourfold steps";
                return sized(decision::kind::unsettled, median, cap, why, std::move(seen));
            }
        }
        // Reached or differing at the cap, with no larger batch to try. sized() still makes it
        // chosen if the estimate asks for more than the cap; a smaller B stays unsettled.
        if (at_cap)
            return sized(decision::kind::unsettled, median, cap,
                         "no room to confirm at 4x: " + cap.reason, std::move(seen));
        // Applies after a disagreement, so the first step to reach 1 ms still gets its confirming
        // step. A differing cycle of 9000 us would become 36000 us, over the limit of 32000.
        if (rec.judged == mark::differs &&
            *rec.cycle_us * double(confirm_growth) > max_step_cycle_us)
            return sized(decision::kind::unsettled, median, cap,
                         "a fourfold step would take over " + us(max_step_cycle_us) + " us a cycle",
                         std::move(seen));
        if (&step == &steps.back())
            return run_at(step.batch * confirm_growth, cap, std::move(seen));
    }
    // The last step always decides above; this only keeps the compiler sure.
    return failed("the pilot ended without a decision", std::move(seen));
}

// The caller's kind has no unsettled value, so the prefix in the note is what keeps that outcome
// visible.
batch_decision as_batch_decision(const decision &d) {
    batch_decision b;
    b.batch = d.batch;
    b.capped = d.capped;
    b.note = d.note;
    switch (d.what) {
        case decision::kind::chosen:
            b.what = batch_decision::kind::chosen;
            break;
        case decision::kind::unsettled:
            b.what = batch_decision::kind::chosen;
            b.note = "unsettled: " + d.note;
            break;
        case decision::kind::run_pilot:
            // Reached when the loop was left early, with a step asked for but not read; the batch
            // in d was meant for that step, so it is cleared.
            b.what = batch_decision::kind::failed;
            b.batch = 0;
            b.note = "the pilot ended before its batch was chosen";
            break;
        case decision::kind::failed:
            b.what = batch_decision::kind::failed;
            b.batch = 0;
            break;
    }
    return b;
}

// A default of 100 under a cap of 64 gives 64, capped. A cap equal to the default changes nothing
// and is not marked as capped.
decision load_batch(const batch_load &load, const batch_cap &cap) {
    if (cap.largest < 1) return failed("cannot run at all: " + cap.reason, {});
    decision d = ends(decision::kind::chosen, {});
    d.batch = load.default_batch;
    if (cap.largest < load.default_batch) {
        d.batch = cap.largest;
        d.capped = true;
        d.note = cap.reason;
    }
    return d;
}

const char *first_run_mark(first_run::kind k) {
    return k == first_run::kind::resize ? "resized" : "kept";
}

// Starts as a keep at the batch that ran, so each early return below means no second run. The
// cycle time is filled in before the load test, so a load's record carries it too.
first_run check_first_run(long long batch, std::optional<double> median_us, const batch_cap &cap,
                          bool load) {
    first_run f;
    f.batch = batch;
    f.ran_batch = batch;
    f.median_us = median_us;
    if (median_us) f.cycle_us = *median_us * double(batch);
    if (load) {
        f.note = "the batch is the load";
        return f;
    }
    if (!f.cycle_us) {
        f.note = "no median to check";
        return f;
    }
    // Both bounds are included. At batch 1000, 2 us a call gives 2000 us and is kept, while 0.3 us
    // gives 300 us and goes on to be resized.
    if (*f.cycle_us >= first_run_low_us && *f.cycle_us <= first_run_high_us) return f;
    std::optional<long long> resized = batch_for_mean(*median_us);
    if (!resized) {
        f.note = "a median of " + us(*median_us) + " us a call sizes no batch";
        return f;
    }
    // The comparison with the batch that ran comes after the cap, since a larger B that is cut
    // back to the same batch would only repeat the run.
    long long next = std::min(*resized, cap.largest);
    bool capped = *resized > cap.largest;
    if (next == batch) {
        // Nothing to gain from a second run at the same batch.
        f.note = capped ? cap.reason : "one call lasts longer than the cycle's bounds";
        f.capped = capped;
        return f;
    }
    // A capped resize is still a resize when the cap differs from the batch that ran: batch 100 at
    // 1 us a call under a cap of 300 runs again at 300.
    f.what = first_run::kind::resize;
    f.batch = next;
    f.capped = capped;
    if (capped) f.note = cap.reason;
    return f;
}

first_run check_first_run(const cycle_samples &run, const batch_cap &cap, bool load) {
    return check_first_run(run.batch, median_after_first(run).usecs_per_call, cap, load);
}

}  // namespace dravik::pilot_rule
