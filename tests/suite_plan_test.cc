// SPDX-License-Identifier: Apache-2.0
// The plan: participant counts, keys, and the --only and --participants
// filters.
#include <gtest/gtest.h>

#include <set>

#include "failure.h"
#include "plan.h"

using namespace dravik;

namespace {

// Pins down how a CPU count or an explicit list of participant counts becomes an ordered list of
// runs, and how an expression narrows that list. Counts come from participant_counts,
// profile_counts or checked_counts, go through make_plan, and the result may pass through
// filter_plan. Most checks compare keys as exact text, so a change to the key format or to the
// order of runs shows up here. The tests share no state and can run in any order.
std::vector<std::string> keys_of(const std::vector<planned_run> &plan) {
    std::vector<std::string> keys;
    for (const planned_run &p : plan) keys.push_back(p.key);
    return keys;
}

TEST(Plan, ParticipantCounts) {
    const struct {
        int cpus;
        std::vector<int> counts;
    } cases[] = {
        {1, {1}},
        {2, {1, 2}},
        {15, {1, 2, 4, 8, 15}},
        {16, {1, 2, 4, 8, 16}},
        {100, {1, 2, 4, 8, 16, 32, 64}},
        {0, {1}},
    };
    // Counts double from 1, and a CPU count between powers is added last: 15 gives 1, 2, 4, 8, 15.
    // For 100 the list ends at 64 without 100, and 0 CPUs still give one participant.
    for (const auto &c : cases) EXPECT_EQ(participant_counts(c.cpus), c.counts) << c.cpus;
    EXPECT_EQ(profile_counts("quick", 100), (std::vector<int>{1, 2}));
    // The quick profile ignores the CPU count: even one CPU gets the two-participant runs.
    EXPECT_EQ(profile_counts("quick", 1), (std::vector<int>{1, 2}));
    EXPECT_EQ(profile_counts("full", 15), (std::vector<int>{1, 2, 4, 8, 15}));
    EXPECT_THROW(profile_counts("fast", 15), plan_error);
}

TEST(Plan, ExplicitParticipants) {
    // The list comes back sorted and without duplicates, whatever order it was given in.
    EXPECT_EQ(checked_counts({8, 1, 3, 3}), (std::vector<int>{1, 3, 8}));
    EXPECT_EQ(checked_counts({max_participants}), std::vector<int>{max_participants});
    // One bad entry rejects the whole list, as -2 does beside a valid 1; an empty list is refused
    // too.
    for (std::vector<int> bad : {std::vector<int>{}, {0}, {1, -2}, {max_participants + 1}})
        EXPECT_THROW(checked_counts(bad), plan_error);
    std::vector<planned_run> plan = make_plan(checked_counts({1, 3, 8}));
    // Each of the 8 variants gets 5 runs: one for count 1, and two each for 3 and 8, with threads
    // before processes.
    EXPECT_EQ(plan.size(), 8u * 5);
    EXPECT_EQ(plan[0].key, "nbio_toggle -P 1 -T 1");
    EXPECT_EQ(plan[1].key, "nbio_toggle -P 1 -T 3");
    EXPECT_EQ(plan[2].key, "nbio_toggle -P 3 -T 1");
    // A list without 1 has no single run.
    std::vector<planned_run> no_single = make_plan({2});
    EXPECT_EQ(no_single.size(), 8u * 2);
    for (const planned_run &p : no_single) EXPECT_EQ(p.processes * p.threads, 2) << p.key;
}

TEST(Plan, KeysOfTheFullProfile) {
    std::vector<planned_run> plan = make_plan(participant_counts(15));
    // Eight variants: N = 1 once, each other N as threads and as processes.
    EXPECT_EQ(plan.size(), 8u * (1 + 2 * 4));
    std::vector<std::string> keys = keys_of(plan);
    // A set drops duplicates, so equal sizes prove that no two runs share a key.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
    for (const char *key :
         {"relay_wakeup -o -P 2 -T 1", "relay_seclock -P 1 -T 1", "conn_teardown -P 4 -T 1",
          "relay_wakeup -P 1 -T 15", "relay_wholelock -P 8 -T 1", "relay_rangelock -P 1 -T 4"})
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
    // No -d in a key, though the file relays get one.
    for (const planned_run &p : plan) {
        EXPECT_EQ(p.key.find("-d"), std::string::npos) << p.key;
        EXPECT_EQ(p.key, run_key(*p.variant, p.processes, p.threads));
        // A run multiplies either processes or threads, never both.
        EXPECT_TRUE(p.processes == 1 || p.threads == 1) << p.key;
    }
    // Variants in plan order.
    std::vector<std::string> variants;
    for (const variant_spec &v : suite_variants()) variants.push_back(variant_name(v));
    EXPECT_EQ(variants,
              (std::vector<std::string>{"nbio_toggle", "relay_tlock", "relay_wakeup",
                                        "relay_wakeup -o", "relay_rangelock", "relay_seclock",
                                        "relay_wholelock", "conn_teardown"}));
    // One fewer than the variants, because relay_wakeup appears both plain and with -o.
    EXPECT_EQ(suite_programs().size(), 7u);
    // Of the eight variants, just relay_rangelock, relay_seclock and relay_wholelock expect a
    // private folder.
    for (const variant_spec &v : suite_variants())
        EXPECT_EQ(v.private_dir, v.program.rfind("relay_", 0) == 0 && v.program != "relay_tlock" &&
                                     v.program != "relay_wakeup")
            << v.program;
}

TEST(Plan, Only) {
    std::vector<planned_run> quick = make_plan({1, 2});
    const struct {
        const char *only;
        std::vector<std::string> keys;
    } cases[] = {
        {"nbio_toggle|relay_tlock",
         {"nbio_toggle -P 1 -T 1", "nbio_toggle -P 1 -T 2", "nbio_toggle -P 2 -T 1",
          "relay_tlock -P 1 -T 1", "relay_tlock -P 1 -T 2", "relay_tlock -P 2 -T 1"}},
        {"wakeup -o",
         {"relay_wakeup -o -P 1 -T 1", "relay_wakeup -o -P 1 -T 2", "relay_wakeup -o -P 2 -T 1"}},
        // Searched, not matched whole; ECMAScript syntax.
        {"^relay_wakeup -P \\d",
         {"relay_wakeup -P 1 -T 1", "relay_wakeup -P 1 -T 2", "relay_wakeup -P 2 -T 1"}},
        {"conn.*-P 2", {"conn_teardown -P 2 -T 1"}},
        {"nothing", {}},
    };
    // Filtering keeps plan order, and an expression that matches nothing gives an empty plan, not
    // an exception.
    for (const auto &c : cases) EXPECT_EQ(keys_of(filter_plan(quick, c.only)), c.keys) << c.only;
    EXPECT_EQ(filter_plan(quick, "-P 1 -T 1$").size(), 8u);
    for (const char *bad : {"(", "[a-", "*x"}) EXPECT_THROW(filter_plan(quick, bad), failure);
}

TEST(Plan, WhereNothingHandsOff) {
    const struct {
        const char *variant;
        int p, t;
        // Expected true for relay_wholelock at every count listed, but for relay_rangelock and
        // relay_seclock just in the cases with several threads in one process.
        bool none;
    } cases[] = {
        {"relay_rangelock", 1, 4, true},  {"relay_seclock", 1, 2, true},
        {"relay_rangelock", 4, 1, false}, {"relay_seclock", 1, 1, false},
        {"relay_wholelock", 1, 1, true},  {"relay_wholelock", 8, 1, true},
        {"relay_tlock", 1, 4, false},     {"relay_wakeup -o", 2, 1, false},
        {"nbio_toggle", 1, 2, false},     {"conn_teardown", 1, 1, false},
    };
    for (const auto &c : cases) {
        const variant_spec *v = find_variant(c.variant);
        // Stops the test here on a failed look-up, since v is dereferenced next.
        ASSERT_NE(v, nullptr) << c.variant;
        EXPECT_EQ(nothing_hands_off(v->kind, c.p, c.t), c.none) << run_key(*v, c.p, c.t);
    }
    // The look-up takes the whole variant name, so an unknown option after a known program finds
    // nothing.
    EXPECT_EQ(find_variant("relay_wakeup -x"), nullptr);
}

}  // namespace
