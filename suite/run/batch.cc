// SPDX-License-Identifier: Apache-2.0
#include "batch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace dravik {

namespace {

// Lowers a batch to the cap but never raises one: 5000 under a cap of 1200 becomes 1200, with the
// cap's reason as note. Capped stays false when the reason is empty, as only the int limit was met
// then.
batch_decision chosen(long long batch, const batch_cap &cap) {
    batch_decision d;
    d.what = batch_decision::kind::chosen;
    d.batch = batch;
    if (batch > cap.largest) {
        d.batch = cap.largest;
        d.capped = !cap.reason.empty();
        d.note = cap.reason;
    }
    return d;
}

batch_decision failed(std::string why) {
    batch_decision d;
    d.what = batch_decision::kind::failed;
    d.note = std::move(why);
    return d;
}

}  // namespace

std::optional<long long> batch_for_mean(double usecs_per_call) {
    if (!std::isfinite(usecs_per_call) || usecs_per_call <= 0) return std::nullopt;
    double batch = std::ceil(target_batch_us / usecs_per_call);
    // Tested before the cast, since converting a double beyond the range of long long is
    // undefined. An estimate of 1e-7 us asks for 2e10 iterations and gets largest_batch.
    if (!(batch < double(largest_batch))) return largest_batch;
    return std::max(1LL, static_cast<long long>(batch));
}

batch_decision fixed_batch(long long batch, const batch_cap &cap) {
    // load_cap can yield 0, when the limit is below the reserve or there are fewer ports than
    // participants. Not even one iteration fits then, so this fails instead of passing on a batch
    // of 0.
    if (cap.largest < 1) return failed("cannot run at all: " + cap.reason);
    return chosen(batch, cap);
}

batches_taken batches_from_file(const std::vector<batch_in_file> &file,
                                const std::vector<std::string> &plan_keys) {
    std::map<std::string, const batch_in_file *> by_key;
    // emplace keeps the first entry when the file repeats a key.
    for (const batch_in_file &k : file) by_key.emplace(k.key, &k);
    batches_taken taken;
    bool any = false;
    // The set drops repeated plan keys, so each key warns at most once, in sorted order.
    for (const std::string &key : std::set<std::string>(plan_keys.begin(), plan_keys.end())) {
        auto found = by_key.find(key);
        if (found == by_key.end()) continue;
        // Set before the batch is judged: a key with an unusable batch still shows that the file
        // belongs to this plan.
        any = true;
        const batch_in_file &k = *found->second;
        if (k.batch && *k.batch >= 1 && *k.batch <= largest_batch) {
            taken.batches[key] = *k.batch;
            continue;
        }
        std::string given = "null";
        if (k.batch) {
            given = std::to_string(*k.batch);
        } else if (k.not_whole) {
            char text[32];
            std::snprintf(text, sizeof text, "%g", *k.not_whole);
            given = text;
        }
        taken.warnings.push_back(
            key +
            (k.has_run ? ": batch " + given + " is not 1.." + std::to_string(largest_batch)
                       : std::string(": no run with a figure")) +
            "; piloted");
    }
    if (!any && !plan_keys.empty())
        taken.warnings.push_back(
            "no key of the plan is in it (a file of other programs?); every "
            "batch piloted");
    return taken;
}

// Takes the smaller of the descriptor and port bounds. Processes, threads and
// descriptors_per_iteration must not be 0, as they divide.
batch_cap load_cap(const batch_load &load, int processes, int threads, const fd_limits &limits) {
    batch_cap cap;
    long long limit = limits.hard_nofile;
    std::string limit_name = "the hard open-file limit";
    // fs.nr_open takes over when the hard limit may be raised to it, is unknown or infinite, or
    // lies above it. With 4096 hard and 1048576 in nr_open, the limit is 4096 unless may_raise is
    // set.
    if (limits.nr_open > 0 && (limits.may_raise || limit < 0 || limit > limits.nr_open)) {
        limit = limits.nr_open;
        limit_name = "fs.nr_open";
    }
    if (limit >= 0) {
        // Open-file limits are per process, so only threads count here. A limit of 1024, a reserve
        // of 64, 2 descriptors and 4 threads give 960 / 8 = 120.
        long long by_fds =
            (limit - load.descriptor_reserve) / (load.descriptors_per_iteration * threads);
        if (limit < load.descriptor_reserve) by_fds = 0;
        if (by_fds < cap.largest) {
            cap.largest = by_fds;
            cap.reason = std::to_string(load.descriptors_per_iteration) + " x B x T + " +
                         std::to_string(load.descriptor_reserve) + " open files must stay within " +
                         limit_name + ", " + std::to_string(limit);
        }
    }
    long long participants = (long long)processes * threads;
    // Ports are shared by the whole configuration, so processes count too: a budget of 20000 over
    // 8 participants gives 2500. On a tie the descriptor reason stays.
    long long by_ports = load.port_budget / participants;
    if (by_ports < cap.largest) {
        cap.largest = by_ports;
        cap.reason = "N x B listening ports from " + std::to_string(load.first_port) +
                     " must stay within " + std::to_string(load.port_budget);
    }
    return cap;
}

}  // namespace dravik
