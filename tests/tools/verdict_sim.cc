// SPDX-License-Identifier: Apache-2.0
// verdict_sim: the whole procedure of `dravik ab` simulated through dravik's
// own statistics (the paired trimmed test, the rule of the rows judged
// together, the looks and the rule for more rounds), on the noise measured
// on a 15-CPU KVM guest: per repetition a log-normal spread of the row's
// MAD/median, one repetition in 15 slowed 1.5 times, and a round effect of
// 3 % shared by both sides of a round.  It prints, for each spread, the
// false "slower" per comparison at no change, the power for one planted
// row at +5 %, +6 % and +12 %, and the mean rounds a row ran.  Run by
// scripts/verdict-sim; offline, seconds.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "looks.h"
#include "trimmed_test.h"
#include "verdict.h"

namespace {

struct settings {
    int sessions = 2000;
    int rows = 24;
    double alpha = 0.01;
    double threshold_pct = 5;
    dravik::round_plan plan;
    double budget = 1;  // extra row-rounds, as a share of the first rounds' row-rounds
    unsigned seed = 1;
};

struct noise {
    double spread;  // MAD / median of one repetition
    std::mt19937_64 random;
    std::normal_distribution<double> normal{0, 1};
    std::uniform_real_distribution<double> uniform{0, 1};

    // A MAD of s is a standard deviation of s / 0.6745 for a normal.
    double repetition() {
        double f = std::exp(normal(random) * spread / 0.6745);
        return uniform(random) < 1.0 / 15 ? f * 1.5 : f;
    }
    double round_effect() { return std::exp(normal(random) * 0.03 / 0.6745); }
};

struct row_state {
    std::vector<double> base, next;
    double effect = 1;
    bool open = true;  // still gets rounds
    dravik::verdict outcome = dravik::verdict::unsure;
};

void add_rounds(row_state &r, int rounds, noise &n) {
    for (int i = 0; i < rounds; ++i) {
        double shared = n.round_effect();
        r.base.push_back(10 * shared * n.repetition());
        r.next.push_back(10 * r.effect * shared * n.repetition());
    }
}

struct session_result {
    bool false_slower = false;  // a row without a change called slower
    dravik::verdict planted = dravik::verdict::unsure;
    double rounds = 0;  // mean over the rows
    int same = 0;       // rows called same
};

session_result one_session(const settings &s, double spread, double planted_effect,
                           std::mt19937_64 &random) {
    noise n{spread, std::mt19937_64(random())};
    std::vector<row_state> rows(std::size_t(s.rows));
    rows[0].effect = planted_effect;
    for (row_state &r : rows) add_rounds(r, s.plan.first, n);
    const std::vector<int> looks = dravik::looks_of(s.plan);
    const double look_alpha = dravik::alpha_per_look(s.alpha, looks.size());
    const double row_alpha = look_alpha / double(s.rows);
    double budget = s.budget * double(s.rows) * double(s.plan.first);
    for (std::size_t look = 0; look < looks.size(); ++look) {
        const int k = looks[look];
        std::vector<row_state *> more;
        for (row_state &r : rows) {
            if (!r.open) continue;
            dravik::ratio_verdict v = dravik::judge_repetitions(
                r.base, r.next, look_alpha, s.threshold_pct, dravik::repetition_pairing::by_round,
                std::size_t(s.rows));
            r.outcome = v.outcome;
            if (v.outcome != dravik::verdict::unsure || !v.interval || look + 1 == looks.size()) {
                r.open = false;
                continue;
            }
            if (dravik::more_rounds_for(*v.interval, k, s.plan.most, s.threshold_pct, look_alpha,
                                        row_alpha, dravik::robust_rounds_of(r.base, r.next)) ==
                dravik::more_rounds::cannot_decide) {
                r.open = false;
                continue;
            }
            more.push_back(&r);
        }
        if (more.empty()) break;
        const int block = looks[look + 1] - k;
        const double cost = double(block) * double(more.size());
        if (cost > budget) break;  // the budget is spent: the rest stay unsure
        budget -= cost;
        for (row_state *r : more) add_rounds(*r, block, n);
    }
    session_result out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        out.rounds += double(rows[i].base.size()) / double(rows.size());
        const bool changed = i == 0 && planted_effect != 1;
        if (!changed && rows[i].outcome == dravik::verdict::slower) out.false_slower = true;
        if (!changed && rows[i].outcome == dravik::verdict::same) ++out.same;
    }
    out.planted = rows[0].outcome;
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    settings s;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string o = argv[i];
        double v = std::atof(argv[i + 1]);
        if (o == "--sessions")
            s.sessions = int(v);
        else if (o == "--rows")
            s.rows = int(v);
        else if (o == "--alpha")
            s.alpha = v;
        else if (o == "--first")
            s.plan.first = int(v);
        else if (o == "--block")
            s.plan.block = int(v);
        else if (o == "--most")
            s.plan.most = int(v);
        else if (o == "--budget")
            s.budget = v;
        else if (o == "--seed")
            s.seed = unsigned(v);
        else {
            std::fprintf(stderr, "verdict_sim: unknown option %s\n", o.c_str());
            return 2;
        }
    }
    std::mt19937_64 random(s.seed);
    std::printf(
        "verdict_sim: %d sessions of %d rows per cell, alpha %g, threshold %g %%, "
        "rounds %d + blocks of %d up to %d, budget %g x the first rounds\n",
        s.sessions, s.rows, s.alpha, s.threshold_pct, s.plan.first, s.plan.block, s.plan.most,
        s.budget);
    std::printf("%-8s %-9s %14s %10s %10s %11s %12s\n", "spread", "change", "false slower",
                "slower", "same rows", "faster", "mean rounds");
    for (double spread : {0.01, 0.03, 0.08})
        for (double effect : {1.0, 1.05, 1.06, 1.12}) {
            int false_slower = 0, slower = 0, faster = 0;
            double rounds = 0, same = 0;
            for (int i = 0; i < s.sessions; ++i) {
                session_result r = one_session(s, spread, effect, random);
                false_slower += r.false_slower;
                slower += r.planted == dravik::verdict::slower;
                faster += r.planted == dravik::verdict::faster;
                rounds += r.rounds;
                same += double(r.same) / double(effect == 1 ? s.rows : s.rows - 1);
            }
            const double n = double(s.sessions);
            char change[16];
            std::snprintf(change, sizeof change, "%+.0f %%", (effect - 1) * 100);
            std::printf("%-8.0f %-9s %13.2f%% %9.1f%% %9.1f%% %10.2f%% %12.1f\n", spread * 100,
                        change, 100 * false_slower / n, effect == 1 ? 0 : 100 * slower / n,
                        100 * same / n, 100 * faster / n, rounds / n);
        }
    return 0;
}
