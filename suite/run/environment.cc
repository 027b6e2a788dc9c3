// SPDX-License-Identifier: Apache-2.0
#include "environment.h"

#include <cstdio>

#include "results_json.h"

namespace dravik {

namespace {

// The facts as far as they could be read; each optional is empty when its
// field was absent, null or not of its type.
struct reading {
    std::optional<std::string> governor;
    std::optional<bool> smt;
    std::optional<std::string> hypervisor;
    std::optional<std::string> clocksource;
    std::optional<long long> cpus_allowed;
    std::optional<double> load1;
    std::optional<long long> run_cpus;  // what the runs may use: --pin, else allowed
    const environment_facts *facts;
};

// An empty string counts as unread, so a field that is present but blank cannot end up quoted in a
// warning as a nameless governor or hypervisor.
std::optional<std::string> unless_empty(const std::optional<std::string> &text) {
    return text && !text->empty() ? text : std::nullopt;
}

// Settles once what counts as known, so that notice_for mostly has to test for presence. Values
// that would make a check meaningless, such as an empty name or a CPU count of 0, become empty
// optionals here.
reading read_facts(const environment_facts &facts) {
    context_record c = context_of(facts.context);
    reading r;
    // A pointer, not a copy: the reading is good only while the caller's facts live, which holds
    // because environment_warnings uses it within its own call.
    r.facts = &facts;
    r.governor = unless_empty(c.governor);
    r.smt = c.smt;
    r.hypervisor = unless_empty(c.hypervisor);
    r.clocksource = unless_empty(c.clocksource);
    if (c.cpus_allowed && *c.cpus_allowed > 0) r.cpus_allowed = c.cpus_allowed;
    // front() needs an element, so an empty list is left as an unknown load.
    if (c.loadavg && !c.loadavg->empty()) r.load1 = c.loadavg->front();
    // The pinned set wins over the allowed one: with 4 CPUs pinned and 16 allowed, run_cpus is 4.
    // Without a pin count above 0 it falls back to cpus_allowed, which may itself be unknown.
    if (facts.pin_cpus && *facts.pin_cpus > 0)
        r.run_cpus = *facts.pin_cpus;
    else
        r.run_cpus = r.cpus_allowed;
    return r;
}

std::string cpus(long long n) {
    return std::to_string(n) + (n == 1 ? " CPU" : " CPUs");
}

// build_type must hold a value, since it is dereferenced unchecked; notice_for returns before the
// call when it is null. An empty type with sanitize "address" gives "without a build type with
// sanitizers (address)".
std::string build_description(const environment_facts &f) {
    std::string how = f.build_type->empty() ? "without a build type" : "as " + *f.build_type;
    if (!f.sanitize.empty()) how += " with sanitizers (" + f.sanitize + ")";
    return how;
}

// The comparison is strict: 8 participants on 8 CPUs are fine, 9 are too many. An unknown CPU
// count answers false, so a true result also tells the callers that run_cpus may be dereferenced.
bool more_participants_than_cpus(const reading &r) {
    return r.run_cpus && r.facts->largest_n > *r.run_cpus;
}

// The text of one warning, or nothing when it does not apply.
std::optional<std::string> notice_for(environment_warning kind, const reading &r) {
    const environment_facts &f = *r.facts;
    switch (kind) {
        case environment_warning::frequency_scaling:
            if (!r.governor || *r.governor == "performance") return std::nullopt;
            return "CPU frequency scaling: the governor is \"" + *r.governor +
                   "\", not \"performance\", so the clock speed changes under the measurement; "
                   "set it with \"sudo cpupower frequency-set -g performance\"";
        case environment_warning::smt_on:
            if (!r.smt || !*r.smt) return std::nullopt;
            return "SMT (hyper-threading) is on: two participants on sibling threads share one "
                   "core; turn it off (\"echo off | sudo tee "
                   "/sys/devices/system/cpu/smt/control\") or --pin one CPU per core";
        case environment_warning::hypervisor: {
            if (!r.hypervisor) return std::nullopt;
            // An unknown clock source does not silence this warning; it is only named as unknown
            // in the text.
            std::string clock = r.clocksource ? "clock source " + *r.clocksource
                                              : std::string("clock source unknown");
            std::string slow_clock;
            if (r.clocksource && (*r.clocksource == "hpet" || *r.clocksource == "acpi_pm"))
                slow_clock = ", and with " + *r.clocksource + " every clock reading is slow";
            return "running under a hypervisor (" + *r.hypervisor + ", " + clock +
                   "): other guests share the host's CPUs and the figures drift with their "
                   "load" +
                   slow_clock + "; compare runs of one machine only, and use --repeat";
        }
        case environment_warning::too_few_cpus:
            // pin_each picks between this case and pinned_cpus_shared, so one shortage of CPUs is
            // reported once, in the wording that fits.
            if (f.pin_each || !more_participants_than_cpus(r)) return std::nullopt;
            return "the plan runs up to " + std::to_string(f.largest_n) + " participants, but " +
                   (f.pin_cpus ? "--pin gives only " : "only ") + cpus(*r.run_cpus) +
                   (f.pin_cpus ? "" : " are allowed") +
                   ": some participants wait for a CPU, and the wait is in the "
                   "figures; lower the counts with --participants or give the runs more CPUs";
        case environment_warning::pinned_cpus_shared:
            if (!f.pin_each || !more_participants_than_cpus(r)) return std::nullopt;
            return "--pin-each: the plan runs up to " + std::to_string(f.largest_n) +
                   " participants on " + cpus(*r.run_cpus) +
                   ", so participants share CPUs round-robin and wait for each other; lower "
                   "the counts with --participants or pin to more CPUs";
        case environment_warning::high_load: {
            // The bound comes from the allowed CPUs even when a pin narrows the runs: with 8
            // allowed, a load of 4.00 gives no warning and 4.01 does.
            if (!r.load1 || !r.cpus_allowed || *r.load1 <= 0.5 * double(*r.cpus_allowed))
                return std::nullopt;
            char load[32];
            std::snprintf(load, sizeof load, "%.2f", *r.load1);
            return std::string("the load average is ") + load + ", above half the " +
                   cpus(*r.cpus_allowed) +
                   " allowed: other work competes with the benchmarks; run on an idle machine";
        }
        case environment_warning::not_plain_release:
            // With --bin elsewhere the runner's build says nothing of the programs'.
            if (f.bin_elsewhere || !f.build_type) return std::nullopt;
            // An empty build type is known, unlike a null one, so it fails this test and is
            // reported.
            if (*f.build_type == "Release" && f.sanitize.empty()) return std::nullopt;
            return "dravik and the programs beside it were built " + build_description(f) +
                   ", so the figures are not those of a Release build; measure with a plain "
                   "Release build (make bench)";
        case environment_warning::programs_build_unknown:
            // The counterpart of not_plain_release, which stays silent under bin_elsewhere: at
            // most one of the two is given.
            if (!f.bin_elsewhere) return std::nullopt;
            return "--bin names programs of another build, whose type and sanitizers are not "
                   "known; make sure it is a plain Release build (-DCMAKE_BUILD_TYPE=Release, "
                   "no DRAVIK_SANITIZE)";
    }
    // The switch has no default, so a compiler can point out an enumerator without a case; this
    // return serves values outside the enumeration.
    return std::nullopt;
}

// Sets both which warnings are tried and their order in the result: a new enumerator gives no
// notice until it is listed here as well as handled in notice_for.
constexpr environment_warning every_warning[] = {
    environment_warning::frequency_scaling,  environment_warning::smt_on,
    environment_warning::hypervisor,         environment_warning::too_few_cpus,
    environment_warning::pinned_cpus_shared, environment_warning::high_load,
    environment_warning::not_plain_release,  environment_warning::programs_build_unknown,
};

}  // namespace

std::vector<environment_notice> environment_warnings(const environment_facts &facts) {
    reading r = read_facts(facts);
    std::vector<environment_notice> notices;
    for (environment_warning kind : every_warning)
        if (std::optional<std::string> text = notice_for(kind, r))
            notices.push_back({kind, std::move(*text)});
    return notices;
}

}  // namespace dravik
