#include "batch.h"

#include <algorithm>
#include <cmath>

namespace dravik {

namespace {

std::string us(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.5g", value);
    return text;
}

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

std::optional<long long> batch_for_mean(double trimmed_mean_us) {
    if (!std::isfinite(trimmed_mean_us) || trimmed_mean_us <= 0) return std::nullopt;
    double batch = std::ceil(target_batch_us / trimmed_mean_us);
    if (!(batch < double(largest_batch))) return largest_batch;
    return std::max(1LL, static_cast<long long>(batch));
}

batch_decision decide_batch(const std::vector<pilot_reading> &readings, const batch_cap &cap) {
    if (cap.largest < 1) return failed("cannot run at all: " + cap.reason);
    if (readings.empty()) {
        batch_decision d;
        d.what = batch_decision::kind::pilot_again;
        d.batch = std::min(pilot_first_batch, cap.largest);
        return d;
    }
    const pilot_reading &last = readings.back();
    if (!last.raw_mean || !std::isfinite(*last.raw_mean))
        return failed("the pilot at -B " + std::to_string(last.batch) +
                      " reported no usable mean (it recorded no iterations)");
    double batch_us = *last.raw_mean * double(last.batch);
    if (batch_us < pilot_min_batch_us) {
        // At the cap the pilot can grow no further: run with the cap.
        if (last.batch >= cap.largest) {
            batch_decision d = chosen(cap.largest, cap);
            d.capped = true;
            d.note = cap.reason;
            return d;
        }
        if (int(readings.size()) > pilot_max_growths)
            return failed("a batch of " + std::to_string(last.batch) + " still took " +
                          us(batch_us) + " us, under " + us(pilot_min_batch_us) + " us, after " +
                          std::to_string(pilot_max_growths) + " tenfold increases");
        batch_decision d;
        d.what = batch_decision::kind::pilot_again;
        d.batch = std::min(last.batch * pilot_growth, cap.largest);
        return d;
    }
    std::optional<long long> batch =
        last.trimmed_mean ? batch_for_mean(*last.trimmed_mean) : std::nullopt;
    if (!batch)
        return failed("the pilot at -B " + std::to_string(last.batch) + " gave a trimmed mean of " +
                      (last.trimmed_mean ? us(*last.trimmed_mean) : std::string("nothing")) +
                      " us, which sizes no batch");
    return chosen(*batch, cap);
}

batch_decision fixed_batch(long long batch, const batch_cap &cap) {
    if (cap.largest < 1) return failed("cannot run at all: " + cap.reason);
    return chosen(batch, cap);
}

batch_cap load_cap(const batch_load &load, int processes, int threads, const fd_limits &limits) {
    batch_cap cap;
    long long limit = limits.hard_nofile;
    std::string limit_name = "the hard open-file limit";
    if (limits.nr_open > 0 && (limits.may_raise || limit < 0 || limit > limits.nr_open)) {
        limit = limits.nr_open;
        limit_name = "fs.nr_open";
    }
    if (limit >= 0) {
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
    long long by_ports = load.port_budget / participants;
    if (by_ports < cap.largest) {
        cap.largest = by_ports;
        cap.reason = "N x B listening ports from " + std::to_string(load.first_port) +
                     " must stay within " + std::to_string(load.port_budget);
    }
    return cap;
}

}  // namespace dravik
