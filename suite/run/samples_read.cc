// SPDX-License-Identifier: Apache-2.0
#include "samples_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "percentiles.h"
#include "theil_sen.h"

namespace dravik {

namespace {

using nlohmann::json;

bool numbers_of(const json &list, std::vector<double> &out) {
    if (!list.is_array()) return false;
    out.reserve(list.size());
    for (const json &v : list) {
        if (v.is_number())
            out.push_back(v.get<double>());
        else if (v.is_null())
            out.push_back(std::numeric_limits<double>::quiet_NaN());
        else
            return false;
    }
    return true;
}

std::optional<double> finite(double v) {
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

std::optional<double> finite(const std::optional<double> &v) {
    return v ? finite(*v) : std::nullopt;
}

}  // namespace

std::optional<program_samples> parse_samples(const std::string &text) {
    json doc = json::parse(text, nullptr, false);
    if (!doc.is_object() || doc.value("format", json()) != "dravik-samples" ||
        doc.value("version", json()) != 1)
        return std::nullopt;
    program_samples s;
    if (!numbers_of(doc.value("samples", json()), s.usecs_per_call) ||
        !numbers_of(doc.value("t_us", json()), s.t_us))
        return std::nullopt;
    const json &flags = doc.value("outlier", json());
    if (!flags.is_array()) return std::nullopt;
    for (const json &flag : flags) {
        if (!flag.is_boolean()) return std::nullopt;
        s.outlier.push_back(flag.get<bool>());
    }
    if (s.t_us.size() != s.usecs_per_call.size() || s.outlier.size() != s.usecs_per_call.size())
        return std::nullopt;
    // The counters are an addition: a document without them, or with one
    // that is not as the harness writes it, still gives its samples.
    if (const json &calls = doc.value("calls", json()); calls.is_number_integer())
        s.calls = calls.get<long long>();
    if (const json &counters = doc.value("counters", json()); counters.is_object())
        for (auto it = counters.begin(); it != counters.end(); ++it) {
            if (!it->is_object() || !it->value("status", json()).is_string()) continue;
            counter_record c;
            c.status = (*it)["status"].get<std::string>();
            if (const json &total = it->value("total", json()); total.is_number_integer())
                c.total = total.get<long long>();
            if (const json &message = it->value("message", json()); message.is_string())
                c.message = message.get<std::string>();
            s.counters[it.key()] = std::move(c);
        }
    return s;
}

std::optional<program_samples> take_samples_file(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // Gone before it is read: the folder is to be empty at the end whatever it held.
    unlink(path.c_str());
    struct closer {
        int fd;
        ~closer() { close(fd); }
    } closing{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > off_t(samples_file_largest))
        return std::nullopt;
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        if (text.size() + size_t(n) > samples_file_largest) return std::nullopt;
        text.append(buf, size_t(n));
    }
    return parse_samples(text);
}

void add_samples(run_record &r, const program_samples &s) {
    size_t n = s.usecs_per_call.size();
    sample_percentiles p = percentiles_of(s.usecs_per_call);
    r.percentiles = percentiles_record{finite(p.p50), finite(p.p90), finite(p.p99), finite(p.p99_9),
                                       finite(p.max), p.finite,      p.not_finite};
    // Every stride-th from the first: an even share of the whole run in time.
    size_t stride =
        n > samples_kept_at_most ? (n + samples_kept_at_most - 1) / samples_kept_at_most : 1;
    series_record series;
    series.recorded = (long long)n;
    series.stride = (long long)stride;
    std::vector<double> t, usecs;
    for (size_t i = 0; i < n; i += stride) {
        series.usecs_per_call.push_back(finite(s.usecs_per_call[i]));
        series.t_us.push_back(finite(s.t_us[i]));
        series.outlier.push_back(s.outlier[i]);
        t.push_back(s.t_us[i]);
        usecs.push_back(s.usecs_per_call[i]);
    }
    r.series = std::move(series);
    drift_estimate d = drift_of(t, usecs, p.p50.value_or(std::nan("")));
    r.drift = drift_record{finite(d.slope_pct_per_s), finite(d.low_pct_per_s),
                           finite(d.high_pct_per_s), d.points, d.drifting};
    if (s.calls || !s.counters.empty()) {
        counters_record c{s.calls, s.counters};
        for (auto &[name, e] : c.events)
            if (e.total && s.calls && *s.calls > 0)
                e.per_call = double(*e.total) / double(*s.calls);
        r.counters = std::move(c);
    }
}

}  // namespace dravik
