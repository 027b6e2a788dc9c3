// SPDX-License-Identifier: Apache-2.0
// The environment warnings as a table: one quiet machine, and one change to
// it per case.  A field that is missing, null or of another type must give
// no warning and no failure.  Then the facts as dravik run gathers them,
// from a made-up /proc and /sys tree.
#include "environment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "build_info.h"
#include "context.h"
#include "plan.h"
#include "runner.h"
#include "test_dir.h"

namespace {

using dravik::environment_facts;
using dravik::environment_warning;
using json = nlohmann::json;

// A Release build on an idle bare-metal machine with enough CPUs.
environment_facts quiet_machine() {
    // Base for the table tests. The numbers sit on the quiet side of the limits: 4 participants on
    // 4 allowed CPUs is an exact fit, and a load of 0.1 is far below half of 4. pin_cpus and
    // pin_each keep their defaults, so a case has to turn pinning on itself. If a value here
    // started to warn, the "quiet" case would fail first and many others with it.
    environment_facts f;
    f.context = {{"governor", "performance"}, {"smt", false},      {"hypervisor", nullptr},
                 {"clocksource", "tsc"},      {"cpus_allowed", 4}, {"loadavg", {0.1, 0.2, 0.3}},
                 {"host", "build-7"},         {"cpus_online", 4}};
    f.build_type = "Release";
    f.sanitize = "";
    f.largest_n = 4;
    return f;
}

// The kind must match exactly, while the fragment need only occur somewhere in the text. The rest
// of the wording may then change without touching the table.
struct expected {
    environment_warning kind;
    const char *fragment;
};

// One row of the table. The change is applied to a fresh quiet machine, so rows do not influence
// one another. An empty warnings list claims that nothing at all is reported.
struct warning_case {
    const char *name;
    std::function<void(environment_facts &)> change;
    std::vector<expected> warnings;  // in order
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside warning_case.
// Without it a failing row would be printed as raw bytes instead of by its name.
void PrintTo(const warning_case &c, std::ostream *os) {
    *os << c.name;
}

using W = environment_warning;

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores. Rows come in groups by fact, with the limit itself tested next to the value just
// past it.
const std::vector<warning_case> cases = {
    {"quiet", [](environment_facts &) {}, {}},
    {"governor_powersave",
     [](environment_facts &f) { f.context["governor"] = "powersave"; },
     {{W::frequency_scaling,
       "CPU frequency scaling: the governor is \"powersave\", not \"performance\""}}},
    {"governor_null", [](environment_facts &f) { f.context["governor"] = nullptr; }, {}},
    {"governor_absent", [](environment_facts &f) { f.context.erase("governor"); }, {}},
    {"governor_not_text", [](environment_facts &f) { f.context["governor"] = 3; }, {}},
    {"smt_on",
     [](environment_facts &f) { f.context["smt"] = true; },
     {{W::smt_on, "SMT (hyper-threading) is on"}}},
    {"smt_null", [](environment_facts &f) { f.context["smt"] = nullptr; }, {}},
    {"hypervisor_with_clock",
     [](environment_facts &f) {
         // The clock source alone triggers nothing; it is quoted inside the hypervisor warning, so
         // both fields are set to check the full phrase.
         f.context["hypervisor"] = "KVM";
         f.context["clocksource"] = "kvm-clock";
     },
     {{W::hypervisor, "running under a hypervisor (KVM, clock source kvm-clock): "}}},
    {"hypervisor_slow_clock",
     [](environment_facts &f) {
         f.context["hypervisor"] = "Xen";
         f.context["clocksource"] = "hpet";
     },
     {{W::hypervisor, "(Xen, clock source hpet)"}}},
    {"hypervisor_clock_unknown",
     [](environment_facts &f) {
         // A null clock source must not suppress the hypervisor warning. The text then says
         // "unknown" in its place.
         f.context["hypervisor"] = "VMware";
         f.context["clocksource"] = nullptr;
     },
     {{W::hypervisor, "(VMware, clock source unknown)"}}},
    {"hypervisor_empty", [](environment_facts &f) { f.context["hypervisor"] = ""; }, {}},
    {"too_few_cpus",
     [](environment_facts &f) { f.largest_n = 8; },
     {{W::too_few_cpus, "the plan runs up to 8 participants, but only 4 CPUs are allowed: "}}},
    {"too_few_pinned",
     [](environment_facts &f) { f.pin_cpus = 2; },
     {{W::too_few_cpus, "the plan runs up to 4 participants, but --pin gives only 2 CPUs: "}}},
    {"pinned_enough",
     [](environment_facts &f) {
         // The pinned count replaces the 4 allowed CPUs as the limit. Two participants on two
         // pinned CPUs are an exact fit and stay quiet, where the row above has 4 on 2 and warns.
         f.pin_cpus = 2;
         f.largest_n = 2;
     },
     {}},
    {"pin_each_shares",
     [](environment_facts &f) {
         // With pin_each, 5 participants on 4 CPUs are reported as sharing, and not as
         // too_few_cpus as well: the list holds one entry and the sizes must agree.
         f.pin_each = true;
         f.largest_n = 5;
     },
     {{W::pinned_cpus_shared, "--pin-each: the plan runs up to 5 participants on 4 CPUs, so"}}},
    {"pin_each_enough", [](environment_facts &f) { f.pin_each = true; }, {}},
    {"pin_each_on_pinned",
     [](environment_facts &f) {
         // Here the limit is the pinned count, 1, and not the 4 allowed, so 4 participants share.
         // The fragment also checks the singular "CPU".
         f.pin_each = true;
         f.pin_cpus = 1;
     },
     {{W::pinned_cpus_shared, "up to 4 participants on 1 CPU, so"}}},
    {"cpus_unknown",
     [](environment_facts &f) {
         // The CPU count is the yardstick for two warnings. With it unknown, neither 64
         // participants nor a load of 40 can be judged, so both must stay silent.
         f.context["cpus_allowed"] = nullptr;
         f.context["loadavg"] = {40.0, 40.0, 40.0};
         f.largest_n = 64;
     },
     {}},
    {"cpus_not_integer", [](environment_facts &f) { f.context["cpus_allowed"] = "4"; }, {}},
    {"high_load",
     [](environment_facts &f) {
         // Half of 4 CPUs is 2.0, so 2.01 is just above the limit.
         f.context["loadavg"] = {2.01, 0.1, 0.1};
     },
     {{W::high_load, "the load average is 2.01, above half the 4 CPUs allowed: "}}},
    {"load_at_half",
     [](environment_facts &f) {
         // Exactly 2.0 is not above half of 4. The 9.0 entries after it show that just the first
         // figure is judged.
         f.context["loadavg"] = {2.0, 9.0, 9.0};
     },
     {}},
    {"load_null_entry",
     [](environment_facts &f) {
         // When the first figure is null, the later ones must not stand in for it, although 9.0
         // would be far over the limit.
         f.context["loadavg"] = {nullptr, 9.0, 9.0};
     },
     {}},
    {"load_null", [](environment_facts &f) { f.context["loadavg"] = nullptr; }, {}},
    {"load_empty", [](environment_facts &f) { f.context["loadavg"] = json::array(); }, {}},
    {"debug_build",
     [](environment_facts &f) { f.build_type = "Debug"; },
     {{W::not_plain_release, "dravik and the programs beside it were built as Debug, so"}}},
    {"sanitizer_build",
     [](environment_facts &f) {
         f.build_type = "RelWithDebInfo";
         f.sanitize = "address,undefined";
     },
     {{W::not_plain_release, "built as RelWithDebInfo with sanitizers (address,undefined), so"}}},
    {"release_with_tsan",
     [](environment_facts &f) { f.sanitize = "thread"; },
     {{W::not_plain_release, "built as Release with sanitizers (thread), so"}}},
    {"no_build_type",
     [](environment_facts &f) { f.build_type = ""; },
     {{W::not_plain_release, "built without a build type, so"}}},
    {"build_unknown", [](environment_facts &f) { f.build_type.reset(); }, {}},
    // The runner's Debug build says nothing of programs from elsewhere.
    {"bin_elsewhere",
     [](environment_facts &f) {
         // Only programs_build_unknown may appear. The Debug build type is set to prove that it is
         // ignored once the programs come from elsewhere.
         f.bin_elsewhere = true;
         f.build_type = "Debug";
     },
     {{W::programs_build_unknown, "--bin names programs of another build"}}},
    {"context_not_an_object", [](environment_facts &f) { f.context = nullptr; }, {}},
    {"context_a_list",
     [](environment_facts &f) {
         // Looking up a text key in a JSON list throws in nlohmann::json, so the code under test
         // has to check the type of the context before it reads a field.
         f.context = json::array({1, 2});
     },
     {}},
    {"everything_at_once",
     [](environment_facts &f) {
         // Replaces the whole context, so host and cpus_online are gone too and must not be
         // missed. Half of 2 CPUs is 1.0, so a load of 1.5 warns and is printed with two decimals,
         // as 1.50. A list with one entry is enough for that.
         f.context = {{"governor", "ondemand"}, {"smt", true},       {"hypervisor", "KVM"},
                      {"clocksource", "tsc"},   {"cpus_allowed", 2}, {"loadavg", {1.5}}};
         // Three participants on 2 CPUs without pin_each gives too_few_cpus, which takes the place
         // that pinned_cpus_shared would have in the order.
         f.largest_n = 3;
         f.build_type = "Debug";
     },
     {{W::frequency_scaling, "\"ondemand\""},
      {W::smt_on, "SMT"},
      {W::hypervisor, "(KVM, clock source tsc)"},
      {W::too_few_cpus, "up to 3 participants, but only 2 CPUs are allowed"},
      {W::high_load, "1.50, above half the 2 CPUs allowed"},
      {W::not_plain_release, "as Debug"}}},
};

class EnvironmentWarnings : public ::testing::TestWithParam<warning_case> {};

TEST_P(EnvironmentWarnings, Table) {
    const warning_case &c = GetParam();
    environment_facts facts = quiet_machine();
    c.change(facts);
    std::vector<dravik::environment_notice> got;
    // got is declared outside the macro because the assertion puts its statement in a scope of its
    // own.
    ASSERT_NO_THROW(got = dravik::environment_warnings(facts));
    // Stops the row on a mismatch, since the loop below indexes both lists with the same i. It
    // also catches a surplus warning, which the loop could not name.
    ASSERT_EQ(got.size(), c.warnings.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, c.warnings[i].kind) << i;
        EXPECT_NE(got[i].text.find(c.warnings[i].fragment), std::string::npos) << got[i].text;
        // A warning has to stay on one line, whatever text from the machine is quoted in it.
        EXPECT_EQ(got[i].text.find('\n'), std::string::npos) << got[i].text;
        // Every warning also says what to do: after the cause, a remedy.
        EXPECT_NE(got[i].text.find(';'), std::string::npos) << got[i].text;
    }
}

std::string name_of(const ::testing::TestParamInfo<warning_case> &row) {
    return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, EnvironmentWarnings, ::testing::ValuesIn(cases), name_of);

// ---- from a made-up tree, through the context reader's root ----

// What this test's own build adds: a Debug or sanitizer build of the suite
// warns of itself.
std::vector<W> with_own_build(std::vector<W> kinds) {
    // Any type but "Release" counts, RelWithDebInfo included, and so does a Release build with
    // sanitizers. The kind goes at the end because the build warning comes after those about the
    // machine.
    const dravik::build_info &b = dravik::this_build();
    if (b.type != "Release" || !b.sanitize.empty()) kinds.push_back(W::not_plain_release);
    return kinds;
}

// Drops the texts but keeps order and duplicates, so comparing two lists checks the sequence as
// well as the set.
std::vector<W> kinds_of(const std::vector<dravik::environment_notice> &notices) {
    std::vector<W> kinds;
    for (const auto &n : notices) kinds.push_back(n.kind);
    return kinds;
}

TEST(EnvironmentFromATree, WhatTheTreeSays) {
    test_dir root("env");
    root.put("sys/devices/system/cpu/cpu0/cpufreq/scaling_governor", "schedutil\n");
    root.put("sys/devices/system/cpu/smt/active", "1\n");
    root.put("sys/hypervisor/type", "xen\n");
    root.put("sys/devices/system/clocksource/clocksource0/current_clocksource", "hpet\n");
    // Half of the four CPUs set below is 2, so a first figure of 4.00 has to warn.
    root.put("proc/loadavg", "4.00 0.50 0.25 2/345 6789\n");
    // The allowed CPUs are not the tree's but this process's
    // (sched_getaffinity): set here, so that the warnings judge four CPUs
    // whatever the machine has.
    dravik::context_record context = dravik::read_context("", root.path());
    context.cpus_allowed = 4;

    dravik::run_settings s;
    s.pin_cpus = {0, 0};  // one CPU, given twice
    s.options.pin_each = true;
    // Two sizes in the plan, so that the facts must pick the larger, 3, and not the first size or
    // the sum.
    std::vector<dravik::planned_run> plan = dravik::make_plan({1, 3});
    dravik::environment_facts f = dravik::run_environment_facts(context, s, plan);
    EXPECT_EQ(f.largest_n, 3);
    EXPECT_EQ(f.pin_cpus, 1);
    std::vector<dravik::environment_notice> got = dravik::environment_warnings(f);
    EXPECT_EQ(kinds_of(got), with_own_build({W::frequency_scaling, W::smt_on, W::hypervisor,
                                             W::pinned_cpus_shared, W::high_load}));
    // The closing quote right after schedutil and the comma after xen show that the newline ending
    // each file was trimmed.
    const std::pair<W, const char *> fragments[] = {
        {W::frequency_scaling, "\"schedutil\""},
        {W::hypervisor, "(xen, clock source hpet)"},
        {W::pinned_cpus_shared, "up to 3 participants on 1 CPU"},
    };
    // A kind that is absent would pass here unnoticed; the comparison of kinds above is what
    // proves that it is present.
    for (const auto &n : got)
        for (const auto &[kind, fragment] : fragments)
            if (n.kind == kind) {
                EXPECT_NE(n.text.find(fragment), std::string::npos) << n.text;
            }

    // --bin elsewhere: the programs' build is what is not known.
    s = {};
    // The settings were reset just before, so pinning is off again. Three participants then fit
    // the four allowed CPUs, and pinned_cpus_shared drops out of the expected list.
    s.bin_elsewhere = true;
    f = dravik::run_environment_facts(context, s, plan);
    // with_own_build is not used here: the build of the test itself must not matter when the
    // programs come from another one.
    EXPECT_EQ(kinds_of(dravik::environment_warnings(f)),
              (std::vector<W>{W::frequency_scaling, W::smt_on, W::hypervisor, W::high_load,
                              W::programs_build_unknown}));
}

// Nothing to read in the tree, or nothing that reads: no warning about the
// machine, and no failure.
TEST(EnvironmentFromATree, NothingReadableNoWarning) {
    test_dir root("env");
    dravik::run_settings s;
    // The context keeps this process's real CPU count here, so the plan has a single participant,
    // which fits on any machine.
    std::vector<dravik::planned_run> plan = dravik::make_plan({1});
    EXPECT_EQ(kinds_of(dravik::environment_warnings(
                  dravik::run_environment_facts(dravik::read_context("", root.path()), s, plan))),
              with_own_build({}));
    // The second pass has the files in place but nothing usable in them: a blank governor, a word
    // where smt wants 0 or 1, an empty hypervisor type and a load that is no number.
    root.put("sys/devices/system/cpu/cpu0/cpufreq/scaling_governor", "\n");
    root.put("sys/devices/system/cpu/smt/active", "maybe\n");
    root.put("sys/hypervisor/type", "");
    root.put("proc/loadavg", "busy\n");
    // Linux lists a hypervisor flag on this line in x86 guests. None is listed here, so no
    // hypervisor warning may come of it.
    root.put("proc/cpuinfo", "processor\t: 0\nflags\t\t: fpu vme\n");
    EXPECT_EQ(kinds_of(dravik::environment_warnings(
                  dravik::run_environment_facts(dravik::read_context("", root.path()), s, plan))),
              with_own_build({}));
}

}  // namespace
