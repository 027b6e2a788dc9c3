// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "output_streams.h"
#include "run_facts.h"
#include "suite_run.h"
#include "summary.h"

namespace dravik {

// Round after round over the whole plan, each configuration on every side
// before the next.  A configuration that cannot run (its program missing,
// its pilot failed) has one record per side, in round 1: repeating it would
// claim attempts that were never made.
void suite_run::real_runs() {
    round_ = 1;
    const std::time_t began = launcher_.now();
    rounds_of_going();
    if (s_.more_rounds) {
        budget_s_ = s_.more_rounds->budget_s.value_or(double(launcher_.now() - began));
        more_rounds();
    }
    round_ = last_round_;
    if (s_.counters) counted_runs();
}

void suite_run::rounds_of_going() {
    for (; round_ <= last_round_; ++round_) {
        for (size_t i = 0; i < configs_.size(); ++i) {
            if (!going_[i]) continue;
            configuration &c = configs_[i];
            if (!runnable(c) && round_ > 1) continue;
            for (int k = 0; k < sides(); ++k) {
                records_.push_back(real_run(c, i, side_in_turn(k)));
                if (plain_) progress_run(records_.back());
            }
            runs_left_ = runs_from(round_, i + 1);
        }
    }
}

// After each look the judge names the rows still unsure that more rounds
// could decide; they alone get the next block, the side going first still
// alternating by round so that each round pairs as the first ones do.  A
// block whose estimated time would pass the budget is not started: every
// row still going stops there undecided.
void suite_run::more_rounds() {
    const more_rounds_plan &plan = *s_.more_rounds;
    const std::time_t began = launcher_.now();
    for (size_t look = 1; look < plan.looks.size() && plan.looks[look - 1] == last_round_; ++look) {
        check_stop();
        const std::set<std::string> keys = plan.undecided(records_);
        const int block = plan.looks[look] - plan.looks[look - 1];
        std::vector<bool> going(configs_.size(), false);
        size_t rows = 0;
        double estimate = 0;
        for (size_t i = 0; i < configs_.size(); ++i) {
            const configuration &c = configs_[i];
            if (!going_[i] || !runnable(c) || !keys.count(c.planned.key)) continue;
            going[i] = true;
            ++rows;
            estimate += block * seconds_per_round(c);
        }
        if (rows == 0) return;
        if (double(launcher_.now() - began) + estimate > *budget_s_) return;
        going_ = std::move(going);
        round_ = last_round_ + 1;
        last_round_ = plan.looks[look];
        extra_runs_ += rows * size_t(block) * size_t(sides());
        rounds_of_going();
    }
}

double suite_run::seconds_per_round(const configuration &c) const {
    double wall = 0;
    size_t runs = 0;
    for (const side_run &r : records_)
        if (!r.counted && r.key == c.planned.key) {
            wall += r.wall_s.value_or(0);
            ++runs;
        }
    return runs == 0 ? 0 : wall * double(sides()) / double(runs);
}

// --counters: after the rounds, one more run of each configuration that
// ran, with the perf counters on.  Its figure carries their cost, so it is
// recorded apart ("counted") and given the repetition after the last round.
void suite_run::counted_runs() {
    for (size_t i = 0; i < configs_.size(); ++i) {
        configuration &c = configs_[i];
        if (c.missing || c.decision.what != batch_decision::kind::chosen) continue;
        check_stop();
        runs_left_ = counted_from(i);
        about_to_start(c.planned.key + " (counted)");
        side_run r = launch_run(c, c.decision.batch, false, {"DRAVIK_COUNTERS=1"});
        r.batch = c.decision.batch;
        r.counted = true;
        r.repetition = last_round_ + 1;
        r.pilot = c.pilot;
        r.batch_source = c.decision.capped ? batch_origin::capped : c.origin;
        if (!c.decision.note.empty()) r.batch_note = c.decision.note;
        records_.push_back(std::move(r));
        if (plain_) progress_run(records_.back());
        runs_left_ = counted_from(i + 1);
    }
    warn_about_perf_counters();
}

// The keys of the counted runs still to come, index `from` on.
std::vector<std::string> suite_run::counted_from(size_t from) const {
    std::vector<std::string> keys;
    if (!s_.counters) return keys;
    for (size_t i = from; i < configs_.size(); ++i)
        if (runnable(configs_[i])) keys.push_back(configs_[i].planned.key);
    return keys;
}

// Once for the whole run: the perf counters the counted runs could not
// count as they should, each with its status and why (the first reason
// seen; one machine gives one).
void suite_run::warn_about_perf_counters() {
    std::vector<std::pair<std::string, std::string>> lacking;  // name, why
    for (const side_run &r : records_) {
        if (!r.counted || !r.counters) continue;
        for (const auto &[name, e] : r.counters->events) {
            if (!is_perf_counter(name) || e.status == "ok" || e.status == "scaled") continue;
            bool seen = false;
            for (const auto &l : lacking) seen = seen || l.first == name;
            if (!seen) lacking.emplace_back(name, e.status + (e.message ? ", " + *e.message : ""));
        }
    }
    if (lacking.empty()) return;
    // Counters that fail alike are named together.
    std::vector<std::pair<std::string, std::string>> grouped;  // why, names
    for (const auto &counter : lacking) {
        const std::string &why = counter.second;
        auto at = std::find_if(grouped.begin(), grouped.end(),
                               [&](const auto &g) { return g.first == why; });
        if (at == grouped.end())
            grouped.emplace_back(why, counter.first);
        else
            at->second += ", " + counter.first;
    }
    std::string text = "perf counters of the counted runs (--counters) not counted as asked: ";
    for (size_t g = 0; g < grouped.size(); ++g)
        text += (g > 0 ? "; " : "") + grouped[g].second + ": " + grouped[g].first;
    warnings_.push_back(text);
    std::fprintf(stderr, "%s: warning: %s\n", who(), text.c_str());
}

side_run suite_run::real_run(configuration &c, size_t index, int side) {
    check_stop();
    side_run r;
    if (c.missing) {
        static_cast<run_entry &>(r) = blank_record(c);
        r.status = run_status::missing;
        // Each side's file names its own program.
        const std::optional<std::string> &own = c.side_missing.at(size_t(side));
        r.message = own ? *own : c.side_paths.at(size_t(side)) + " not run: " + *c.missing;
    } else if (c.decision.what != batch_decision::kind::chosen) {
        // Every side's record of a failed pilot is the pilot's own.
        static_cast<run_entry &>(r) = c.pilot_failure ? *c.pilot_failure : blank_record(c);
        if (!c.pilot_failure) {
            r.status = run_status::error;
            r.message = c.decision.note;
        }
    } else {
        runs_left_ = runs_from(round_, index);
        about_to_start(c.planned.key);
        r = launch_run(c, c.decision.batch, false, {}, side);
        r.batch = c.decision.batch;
        if (r.wall_s) estimate_.run_finished(c.planned.key, *r.wall_s);
        // Only the first side's first run is checked: the other sides run at
        // the batch it settled on.
        if (round_ == 1 && side == 0 && c.check_first) r = first_run_checked(c, std::move(r));
    }
    r.side = side;
    r.repetition = round_;
    r.pilot = c.pilot;
    r.batch_source = c.decision.capped ? batch_origin::capped : c.origin;
    if (!c.decision.note.empty() && c.decision.what == batch_decision::kind::chosen)
        r.batch_note = c.decision.note;
    return r;
}

// The keys of the real runs still to come from round `round`, index
// `from` on, in the order they will run.
std::vector<std::string> suite_run::runs_from(int round, size_t from) const {
    std::vector<std::string> keys;
    for (int r = round; r <= last_round_; ++r)
        for (size_t i = r == round ? from : 0; i < configs_.size(); ++i)
            if (going_[i] && runnable(configs_[i]))
                keys.insert(keys.end(), size_t(sides()), configs_[i].planned.key);
    std::vector<std::string> counted = counted_from(0);
    keys.insert(keys.end(), counted.begin(), counted.end());
    return keys;
}

// The records the run will have: a run per round for each runnable
// configuration, one record for each other.
size_t suite_run::total_runs() const {
    size_t total = 0;
    for (const configuration &c : configs_)
        total += runnable(c) ? size_t(s_.rounds()) * size_t(sides()) + (s_.counters ? 1 : 0)
                             : size_t(sides());
    return total + extra_runs_;
}

size_t suite_run::pilots_left() const {
    size_t left = 0;
    for (const configuration &c : configs_) left += c.piloted ? 0 : 1;
    return left;
}

void suite_run::about_to_start(const std::string &what) {
    running_ = what;
    line_.update(snapshot(0));
}

progress_snapshot suite_run::snapshot(double running_for) const {
    progress_snapshot p;
    p.done = records_.size();
    p.total = total_runs();
    p.round = round_;
    p.rounds = last_round_;
    p.running = running_;
    p.seconds_left = estimate_.seconds_left(pilots_left(), runs_left_, running_for);
    return p;
}

void suite_run::progress_run(const side_run &r) const {
    std::string figure = "-";
    if (r.result) {
        figure = short_figure(r.result->usecs_per_call.value_or(std::nan(""))) + " usecs/call";
        if (warned_of_quantization(r.warnings)) figure += " (quantization warned)";
        if (r.result->errors.value_or(0) > 0)
            figure += " (" + std::to_string(*r.result->errors) + " errors)";
    }
    std::string batch =
        r.batch ? "-B " + std::to_string(*r.batch) + " " + batch_origin_name(r.batch_source)
                : "no batch";
    std::string status = status_name(r.status);
    if (r.status != run_status::ok && r.message) status += ": " + *r.message;
    std::string total = std::to_string(total_runs());
    std::string done = std::to_string(records_.size());
    if (done.size() < total.size()) done.insert(0, total.size() - done.size(), ' ');
    std::string at = "[" + done + "/" + total + "]";
    if (r.counted)
        at += " counted";
    else if (last_round_ > 1)
        at += " round " + std::to_string(r.repetition) + "/" + std::to_string(last_round_);
    std::string key = r.key;
    if (!s_.sides.empty()) key += " (" + s_.sides.at(size_t(r.side)).name + ")";
    print_to_stderr("%s %-28s %-22s %-30s %s\n", at.c_str(), key.c_str(), batch.c_str(),
                    figure.c_str(), status.c_str());
}

}  // namespace dravik
