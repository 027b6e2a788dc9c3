// SPDX-License-Identifier: Apache-2.0
#include "history_detect.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "run_facts.h"

namespace dravik {

namespace {

// Plain ASCII comparisons do not depend on the locale and accept negative char values.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The weight of a character in the non-digit parts: '~' first, the end of a
// part next, then letters, then everything else.
int weight(std::string_view s, std::size_t i) {
    // A digit ends the part just as the end of the text does, so both weigh 0: "1.0~rc1" sorts
    // before "1.0", and "1.0" before "1.0a".
    if (i >= s.size() || is_digit(s[i])) return 0;
    char c = s[i];
    if (c == '~') return -1;
    if (is_letter(c)) return int((unsigned char)c);
    // Adding 256 lifts these above the letters: '-' weighs 45 + 256 = 301, 'z' 122.
    return int((unsigned char)c) + 256;
}

// h is the starting state, so the result of one call can be passed to the next to hash several
// texts in turn. The cast gives the same hash whether char is signed or not.
std::uint64_t fnv1a(std::string_view text, std::uint64_t h = 0xcbf29ce484222325ULL) {
    for (char c : text) {
        h ^= (unsigned char)c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Takes the half-open range from `from` up to but not including `to`.
std::vector<double> medians_of(const std::vector<series_point> &points, std::size_t from,
                               std::size_t to) {
    std::vector<double> out;
    for (std::size_t i = from; i < to; ++i) out.push_back(points[i].median);
    return out;
}

series_changes changes_of(const series &s, const detect_settings &settings,
                          const edivisive_options &each) {
    series_changes out;
    out.machine = s.machine;
    out.key = s.key;
    std::vector<bool> allowed;
    // The indices e_divisive returns refer to this ordered list, as logs below holds one entry per
    // point in the same order.
    std::vector<series_point> points = ordered_points(s, settings.order, allowed);
    out.points = points.size();
    // On the log scale a step of 10 % weighs the same at 1 us as at 1 ms.
    std::vector<double> logs;
    for (const series_point &p : points) logs.push_back(std::log(p.median));
    edivisive_options o = each;
    // The machine is hashed into the seed first, then the key, so the same key on two machines
    // gets its own random sequence and the order of the work has no influence.
    o.seed = fnv1a(s.key, fnv1a(std::to_string(s.machine), o.seed));
    std::vector<change_point> found = e_divisive(logs, o, allowed);
    for (std::size_t c = 0; c < found.size(); ++c) {
        // Each change is judged against its neighbouring segments, not the whole series. With
        // changes at 10 and 25 in 40 points, the first compares points 0-9 with 10-24, the second
        // 10-24 with 25-39.
        std::size_t from = c == 0 ? 0 : found[c - 1].index;
        std::size_t at = found[c].index;
        std::size_t to = c + 1 < found.size() ? found[c + 1].index : points.size();
        std::vector<double> before = medians_of(points, from, at);
        std::vector<double> after = medians_of(points, at, to);
        detected_change d;
        d.index = at;
        d.started = points[at].started;
        d.label = points[at].label;
        // Both segments must hold a point, which requires the indices in found to rise strictly
        // and to lie inside the list.
        d.before_median = *median_of(before);
        d.after_median = *median_of(after);
        d.before_points = before.size();
        d.after_points = after.size();
        d.p_value = found[c].p_value;
        d.judged = judge_repetitions(before, after, settings.compare_alpha, settings.threshold_pct);
        // The verdict is worked out again from the permutation p and the shared alpha in o, not
        // from compare_alpha. With no interval, the outcome of judge_repetitions stands.
        if (d.judged.interval) {
            ratio_interval i = *d.judged.interval;
            i.p_value = d.p_value;
            d.judged.outcome = verdict_of_test(i, settings.threshold_pct, o.alpha);
        }
        out.changes.push_back(std::move(d));
    }
    return out;
}

}  // namespace

// The result refers into p and lives no longer than p does.
const std::optional<std::string> &field_of(const series_point &p, series_order order) {
    switch (order) {
        case series_order::label:
            return p.label;
        case series_order::release:
            return p.release;
        case series_order::libc:
            return p.libc;
        case series_order::commit:
            return p.commit;
        case series_order::time:
            break;
    }
    return p.started;
}

// "1.9" sorts before "1.10", as 9 has fewer digits than 10. Texts that differ can compare equal:
// "1.01" and "1.1" give 0, the leading zero being skipped.
int version_compare(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        // The parts before the next digits, character by character.
        while ((i < a.size() && !is_digit(a[i])) || (j < b.size() && !is_digit(b[j]))) {
            int wa = weight(a, i), wb = weight(b, j);
            // If just one side is at a non-digit, the other weighs 0 and the weights differ. The
            // steps below are therefore reached with a character on both sides, and neither index
            // runs past its end.
            if (wa != wb) return wa < wb ? -1 : 1;
            ++i;
            ++j;
        }
        // The digits as numbers: leading zeros skipped, then the longer is
        // the larger, then the first digit that differs.
        while (i < a.size() && a[i] == '0') ++i;
        while (j < b.size() && b[j] == '0') ++j;
        std::size_t da = i, db = j;
        while (da < a.size() && is_digit(a[da])) ++da;
        while (db < b.size() && is_digit(b[db])) ++db;
        // Comparing lengths and then text, without converting to an integer, lets a run of digits
        // be of any length without overflow.
        if (da - i != db - j) return da - i < db - j ? -1 : 1;
        int c = a.substr(i, da - i).compare(b.substr(j, db - j));
        if (c != 0) return c < 0 ? -1 : 1;
        i = da;
        j = db;
    }
    return 0;
}

std::vector<series_point> ordered_points(const series &s, series_order order,
                                         std::vector<bool> &allowed) {
    std::vector<series_point> points;
    for (const series_point &p : s.points)
        if (order == series_order::time || field_of(p, order)) points.push_back(p);
    allowed.assign(points.size(), true);
    if (order == series_order::time) return points;
    // The points come oldest first; a stable sort keeps time within a value.
    if (order == series_order::commit) {
        // try_emplace keeps the earliest index of a commit, so one that is run again later joins
        // its first runs: A B A becomes A A B.
        std::map<std::string, std::size_t> first;
        for (std::size_t i = 0; i < points.size(); ++i) first.try_emplace(*points[i].commit, i);
        std::stable_sort(points.begin(), points.end(), [&](const auto &a, const auto &b) {
            return first[*a.commit] < first[*b.commit];
        });
    } else {
        std::stable_sort(points.begin(), points.end(), [&](const auto &a, const auto &b) {
            return version_compare(*field_of(a, order), *field_of(b, order)) < 0;
        });
    }
    // Labels a, a, b give true, false, true; the first point keeps the true set above.
    for (std::size_t i = 1; i < points.size(); ++i)
        allowed[i] = *field_of(points[i], order) != *field_of(points[i - 1], order);
    return points;
}

// An alpha of 0.01 over 4 series gives 0.0025 each, and at least 2 / 0.0025 - 1 = 799
// permutations. The lowest p-value is then 1 / 800, half the share.
edivisive_options per_series_options(const edivisive_options &asked, std::size_t series) {
    edivisive_options each = asked;
    if (series <= 1) return each;
    each.alpha = asked.alpha / double(series);
    const double needed = std::ceil(2 / each.alpha) - 1;
    // The comparison is made in double because converting a value beyond the range of int is
    // undefined. A higher number asked for is kept.
    if (double(each.permutations) < needed)
        each.permutations = needed < double(INT_MAX) ? int(needed) : INT_MAX;
    return each;
}

std::string shared_alpha_text(const edivisive_options &asked, std::size_t series) {
    if (series <= 1) return "";
    const edivisive_options each = per_series_options(asked, series);
    char text[128];
    std::snprintf(text, sizeof text,
                  "; alpha shared over %zu series: %.3g and %d permutations each", series,
                  each.alpha, each.permutations);
    return text;
}

std::vector<series_changes> detect_changes(const std::vector<series> &all,
                                           const detect_settings &settings, unsigned threads) {
    std::vector<series_changes> out(all.size());
    const edivisive_options each = per_series_options(settings.edivisive, all.size());
    std::atomic<std::size_t> next{0};
    std::mutex failed_lock;
    std::exception_ptr failed;
    auto work = [&] {
        try {
            // fetch_add hands each index to one thread, and out already has its full size, so the
            // results are written without a lock.
            for (std::size_t i; (i = next.fetch_add(1)) < all.size();)
                out[i] = changes_of(all[i], settings, each);
        } catch (...) {
            std::lock_guard<std::mutex> hold(failed_lock);
            if (!failed) failed = std::current_exception();
            // Moving the counter to the end makes the other threads stop after the series they are
            // on. An exception leaving a thread would end the program, so the first is kept and
            // rethrown after the joins.
            next = all.size();
        }
    };
    // At least one even when threads is 0 or there are no series, and no more threads than series.
    threads = std::max(1u, std::min<unsigned>(threads, unsigned(all.size())));
    std::vector<std::thread> pool;
    // Counting starts at 1 because the calling thread works too: 4 threads means 3 started here.
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread &t : pool) t.join();
    if (failed) std::rethrow_exception(failed);
    return out;
}

}  // namespace dravik
