// SPDX-License-Identifier: Apache-2.0
// The relay ring: the records it fills, the circuit they form, and the order
// in which a real run through the harness completes its waits, checked on a
// probe whose slots log every operation.
#include "relay_ring.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"

namespace {

bool same(const relay_tsd &a, const relay_tsd &b) {
    return a.inited == b.inited && a.index == b.index && a.own_a == b.own_a && a.own_b == b.own_b &&
           a.next_a == b.next_a && a.next_b == b.next_b;
}

std::string show(const relay_tsd &r) {
    char text[128];
    std::snprintf(text, sizeof text, "{inited %d index %d own %d %d next %d %d}", r.inited, r.index,
                  r.own_a, r.own_b, r.next_a, r.next_b);
    return text;
}

struct fill_case {
    int32_t i, n, step;
    relay_tsd want;
};

// By hand: the last participant's successor slots are participant 0's, swapped.
const fill_case fill_cases[] = {
    {0, 1, 1, {1, 0, 0, 1, 1, 0}},  // alone: its own second slot, then its own first
    {0, 3, 1, {1, 0, 0, 1, 2, 3}}, {1, 3, 1, {1, 1, 2, 3, 4, 5}}, {2, 3, 1, {1, 2, 4, 5, 1, 0}},
    {0, 4, 1, {1, 0, 0, 1, 2, 3}},  // -P 2 -T 2: ring number = process x 2 + thread
    {1, 4, 1, {1, 1, 2, 3, 4, 5}}, {2, 4, 1, {1, 2, 4, 5, 6, 7}}, {3, 4, 1, {1, 3, 6, 7, 1, 0}},
    {0, 2, 2, {1, 0, 0, 2, 4, 6}},  // byte offsets, -P 2 -T 1
    {1, 2, 2, {1, 1, 4, 6, 2, 0}},
};

TEST(RelayFill, MatchesTheHandWorkedRecords) {
    for (const fill_case &c : fill_cases) {
        relay_tsd got = relay_fill(c.i, c.n, c.step);
        EXPECT_TRUE(same(got, c.want)) << "i " << c.i << " n " << c.n << " step " << c.step
                                       << ": got " << show(got) << ", want " << show(c.want);
    }
}

// The wake-up leaves a participant woken through its second slot by its
// next_b and one woken through its first slot by its next_a.  Followed from
// participant 1's first slot, that must visit every slot once in the order
// first slots 1..N-1, second slots 0..N-1, first slot 0.
TEST(RelayFill, SlotsFormOneCircuitThroughAllSlots) {
    for (int32_t n = 1; n <= 17; ++n) {
        std::vector<int32_t> want;
        for (int32_t i = 1; i < n; ++i) want.push_back(2 * i);
        for (int32_t i = 0; i < n; ++i) want.push_back(2 * i + 1);
        want.push_back(0);
        int32_t slot = want[0];
        for (size_t step = 0; step < want.size(); ++step) {
            ASSERT_EQ(slot, want[step]) << "n " << n << " step " << step;
            relay_tsd owner = relay_fill(slot / 2, n, 1);
            slot = slot == owner.own_b ? owner.next_b : owner.next_a;
        }
        EXPECT_EQ(slot, want[0]) << "n " << n << ": the circuit does not close";
    }
}

TEST(RelayFill, LargestRingStillFitsTheRecord) {
    for (int32_t step : {1, 2}) {
        int32_t n = int32_t(relay_max_ring(step));
        relay_tsd last = relay_fill(n - 1, n, step);
        EXPECT_EQ(last.own_b, (2 * (n - 1) + 1) * step);
        EXPECT_EQ(last.next_a, step);
    }
}

// ---- the scheme, run through the harness on logging slots ----

struct event {
    int who;
    char op;
    int slot;
};

struct probe_run {
    program_output output;
    unsigned long long cycles = 0;
    long long count = -1, errors = -1;
    int overflow = -1;
    std::map<std::pair<int, int>, relay_tsd> records;
    std::vector<event> events;
};

probe_run run_probe(const std::vector<std::string> &args) {
    probe_run r;
    r.output = run(RELAY_PROBE_PATH, args, 120);
    for (const std::string &line : split_lines(r.output.out)) {
        std::istringstream in(line);
        std::string tag;
        in >> tag;
        if (tag == "total") {
            std::string w;
            in >> w >> r.cycles >> w >> r.count >> w >> r.errors >> w >> r.overflow;
        } else if (tag == "rec") {
            int p, t;
            relay_tsd rec;
            in >> p >> t >> rec.inited >> rec.index >> rec.own_a >> rec.own_b >> rec.next_a >>
                rec.next_b;
            r.records[{p, t}] = rec;
        } else if (tag == "ev") {
            event e;
            in >> e.who >> e.op >> e.slot;
            r.events.push_back(e);
        }
    }
    return r;
}

// One participant's operations in one batch, from benchmark_initbatch's
// acquisition to the closing releases, each tagged with the wait it
// completes: 0 the opening, 1 + 2p pass p's step 4, 2 + 2p its step 8.
struct step {
    char op;
    int slot;
    int wait;  // -1: not one of the waits
};

std::vector<step> batch_steps(const relay_tsd &r, int passes) {
    std::vector<step> s{{'B', r.next_a, -1}, {'B', r.own_a, 0}};
    for (int p = 0; p < passes; ++p) {
        s.insert(s.end(), {{'U', r.own_a, -1},
                           {'B', r.next_b, -1},
                           {'U', r.next_a, -1},
                           {'B', r.own_b, 1 + 2 * p},
                           {'U', r.own_b, -1},
                           {'B', r.next_a, -1},
                           {'U', r.next_b, -1},
                           {'B', r.own_a, 2 + 2 * p}});
    }
    s.insert(s.end(), {{'U', r.next_a, -1}, {'U', r.own_a, -1}});
    return s;
}

// Replays the log against the ring's rules; returns the first fault found, or
// an empty text.  Sets *batches to the number of complete batches.
std::string check_log(const std::vector<event> &log, int n, int passes, size_t *batches) {
    std::vector<std::vector<step>> steps;
    for (int i = 0; i < n; ++i) steps.push_back(batch_steps(relay_fill(i, n, 1), passes));
    const size_t len = steps[0].size();
    std::vector<size_t> pos(size_t(n), 0);
    std::vector<int> holder(size_t(2 * n), -1);
    std::vector<std::pair<int, int>> waits;  // (wait tag, who) in completion order
    std::vector<std::pair<int, int>> order;  // the order the ring promises
    for (int w = 0; w < 1 + 2 * passes; ++w)
        for (int i = 0; i < n; ++i) order.push_back({w, i});
    for (size_t e = 0; e < log.size(); ++e) {
        const event &ev = log[e];
        auto fault = [&](const std::string &what) {
            return "event " + std::to_string(e) + " (" + std::to_string(ev.who) + " " + ev.op +
                   " " + std::to_string(ev.slot) + "): " + what;
        };
        if (ev.who < 0 || ev.who >= n || ev.slot < 0 || ev.slot >= 2 * n)
            return fault("out of range");
        size_t &p = pos[size_t(ev.who)];
        size_t batch = p / len;
        for (int j = 0; j < n; ++j)
            if (pos[size_t(j)] < batch * len)
                return fault("batch " + std::to_string(batch) + " began before participant " +
                             std::to_string(j) + " finished the one before");
        const step &want = steps[size_t(ev.who)][p % len];
        if (ev.op != want.op || ev.slot != want.slot)
            return fault(std::string("expected ") + want.op + " " + std::to_string(want.slot));
        int &h = holder[size_t(ev.slot)];
        if (ev.op == 'B') {
            if (h != -1) return fault("slot already held by " + std::to_string(h));
            h = ev.who;
        } else {
            if (h != ev.who) return fault("released by a non-holder");
            h = -1;
        }
        if (want.wait >= 0) waits.push_back({want.wait, ev.who});
        ++p;
        bool batch_done = true;
        for (size_t q : pos) batch_done = batch_done && q == (batch + 1) * len;
        if (!batch_done) continue;
        for (size_t k = 0; k < holder.size(); ++k)
            if (holder[k] != -1) return fault("slot " + std::to_string(k) + " still held");
        if (waits != order) return fault("the batch's waits completed out of ring order");
        waits.clear();
    }
    for (size_t q : pos)
        if (q != pos[0] || q % len != 0) return "participants stopped inside a batch";
    *batches = pos[0] / len;
    return "";
}

struct scheme_case {
    bool single_process;
    int procs, threads, batch;
};

std::string case_name(const scheme_case &c) {
    return std::string(c.single_process ? "1" : "") + "P" + std::to_string(c.procs) + "T" +
           std::to_string(c.threads) + "B" + (c.batch < 0 ? "m" : "") +
           std::to_string(c.batch < 0 ? -c.batch : c.batch);
}

void PrintTo(const scheme_case &c, std::ostream *os) {
    *os << case_name(c);
}

std::string scheme_case_name(const testing::TestParamInfo<scheme_case> &info) {
    return case_name(info.param);
}

class RelayScheme : public testing::TestWithParam<scheme_case> {};

TEST_P(RelayScheme, WaitsCompleteInRingOrderAndFreeEverySlot) {
    const scheme_case c = GetParam();
    std::vector<std::string> args{"-P", std::to_string(c.procs),
                                  "-T", std::to_string(c.threads),
                                  "-B", std::to_string(c.batch),
                                  "-C", "2",
                                  "-D", "0",
                                  "-H"};
    if (c.single_process) args.insert(args.begin(), "-1");
    probe_run r = run_probe(args);
    ASSERT_EQ(r.output.exit_code(), 0) << r.output.err;
    ASSERT_EQ(r.overflow, 0);
    const int n = c.procs * c.threads;
    const int passes = c.batch > 0 ? (c.batch + 1) / 2 : 0;

    size_t batches = 0;
    EXPECT_EQ(check_log(r.events, n, passes, &batches), "");
    // -C 2: a cycle's stop test sees only the samples of the cycles before
    // it, so the run stops after the first cycle that follows three: four.
    EXPECT_GE(batches, 4u);
    EXPECT_EQ(batches, r.cycles);
    EXPECT_EQ(r.count, (long long)(batches)*n * 2 * passes)
        << "count per batch must be -B rounded up to even";
    EXPECT_EQ(r.errors, 0);

    ASSERT_EQ(r.records.size(), size_t(n));
    for (int p = 0; p < c.procs; ++p)
        for (int t = 0; t < c.threads; ++t) {
            relay_tsd want = relay_fill(p * c.threads + t, n, 1);
            EXPECT_TRUE(same(r.records[{p, t}], want))
                << "participant " << p << "," << t << ": " << show(r.records[{p, t}]);
        }
}

// Named ThreadsOnly: CI also runs these under ThreadSanitizer.
INSTANTIATE_TEST_SUITE_P(ThreadsOnly, RelayScheme,
                         testing::Values(scheme_case{true, 1, 1, 1}, scheme_case{true, 1, 1, 4},
                                         scheme_case{true, 1, 2, 3}, scheme_case{true, 1, 3, 1},
                                         scheme_case{true, 1, 3, 2}, scheme_case{true, 1, 3, 5},
                                         scheme_case{true, 1, 3, -1}, scheme_case{true, 1, 4, 6}),
                         scheme_case_name);

INSTANTIATE_TEST_SUITE_P(Processes, RelayScheme,
                         testing::Values(scheme_case{false, 2, 2, 3}, scheme_case{false, 3, 1, 2}),
                         scheme_case_name);

}  // namespace
