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
#include "record.h"
#include "theil_sen.h"

namespace dravik {

namespace {

using nlohmann::json;

// A list of numbers and nulls (NaN); why not, else "".
std::string numbers_of(const json &list, const char *name, std::vector<double> &out) {
    // A fault midway leaves the items before it in out, so callers must go by the returned text
    // and not by what out holds.
    if (!list.is_array()) return std::string("its \"") + name + "\" is not an array";
    out.reserve(list.size());
    for (const json &v : list) {
        // A null keeps its place as NaN; dropping it would shift the later samples against their
        // times and outlier flags.
        if (v.is_number())
            out.push_back(v.get<double>());
        else if (v.is_null())
            out.push_back(std::numeric_limits<double>::quiet_NaN());
        else
            return std::string("its \"") + name + "\" hold " + v.type_name() +
                   ", not a number or null";
    }
    return "";
}

// Needs s.usecs_per_call already filled, as the lengths are compared with it. Returns the first
// fault found, or "" when the series can be used.
std::string series_fault_of(const json &doc, program_samples &s) {
    auto times = doc.find("t_us");
    if (times == doc.end()) return "it has no \"t_us\"";
    if (std::string why = numbers_of(*times, "t_us", s.t_us); !why.empty()) return why;
    auto flags = doc.find("outlier");
    if (flags == doc.end() || !flags->is_array()) return "its \"outlier\" is not an array";
    for (const json &flag : *flags) {
        if (!flag.is_boolean()) return "its \"outlier\" hold " + std::string(flag.type_name());
        s.outlier.push_back(flag.get<bool>());
    }
    // add_samples() walks the three lists with one index, so it depends on this equality.
    if (s.t_us.size() != s.usecs_per_call.size() || s.outlier.size() != s.usecs_per_call.size())
        return "its lists differ in length";
    return "";
}

// samples stays unset, which is how a refusal is told from a document that was read.
samples_document refused(std::string why) {
    samples_document d;
    d.why = std::move(why);
    return d;
}

}  // namespace

// A wrong format, version or list of samples refuses the whole document. A fault in the times or
// outlier flags is only noted in series_fault, so the samples can still be used without them.
samples_document read_samples_document(std::string_view text) {
    // The false turns exceptions off: malformed text comes back as a discarded value, tested next.
    json doc = json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded()) return refused("not a JSON document");
    if (!doc.is_object()) return refused("not a JSON object");
    auto format = doc.find("format");
    if (format == doc.end() || *format != "dravik-samples")
        return refused("its \"format\" is not \"dravik-samples\"");
    auto version = doc.find("version");
    // The type is tested as well as the value, because 1.0 would compare equal to 1.
    if (version == doc.end() || !version->is_number_integer() || *version != 1)
        return refused("its \"version\" is not 1");
    program_samples s;
    auto batch = doc.find("batch");
    // A batch that is missing, not an integer or below 1 leaves s.batch as it was, without
    // refusing the document.
    if (batch != doc.end() && batch->is_number_integer() && batch->get<long long>() >= 1)
        s.batch = batch->get<long long>();
    auto samples = doc.find("samples");
    if (samples == doc.end()) return refused("its \"samples\" is not an array");
    if (std::string why = numbers_of(*samples, "samples", s.usecs_per_call); !why.empty())
        return refused(why);
    s.series_fault = series_fault_of(doc, s);
    // The counters are an addition: a document without them, or with one
    // that is not as the harness writes it, still gives its samples.
    if (const json &calls = doc.value("calls", json()); calls.is_number_integer())
        s.calls = calls.get<long long>();
    if (const json &counters = doc.value("counters", json()); counters.is_object())
        for (auto it = counters.begin(); it != counters.end(); ++it) {
            // The object test has to come first, since value() throws on anything else. An entry
            // without a text status is skipped alone and the others are kept.
            if (!it->is_object() || !it->value("status", json()).is_string()) continue;
            counter_record c;
            c.status = (*it)["status"].get<std::string>();
            if (const json &total = it->value("total", json()); total.is_number_integer())
                c.total = total.get<long long>();
            if (const json &message = it->value("message", json()); message.is_string())
                c.message = message.get<std::string>();
            s.counters[it.key()] = std::move(c);
        }
    samples_document d;
    d.samples = std::move(s);
    return d;
}

// Stricter than read_samples_document(): a fault in the series also gives nullopt, so what is
// returned has three lists of equal length, as add_samples() needs.
std::optional<program_samples> parse_samples(const std::string &text) {
    samples_document d = read_samples_document(text);
    if (!d.samples || !d.samples->series_fault.empty()) return std::nullopt;
    return std::move(d.samples);
}

std::optional<std::string> take_samples_text(const std::string &path, std::string &why) {
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, O_NONBLOCK keeps the open
    // from waiting on a FIFO that has no writer, and O_NOCTTY keeps a terminal from becoming the
    // controlling one.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot open " + path;
        return std::nullopt;
    }
    // Gone before it is read: the folder is to be empty at the end whatever it held.
    unlink(path.c_str());
    // Closes the descriptor on every return below. Until then the unlinked file can still be read
    // through it.
    struct closer {
        int fd;
        ~closer() { close(fd); }
    } closing{fd};
    struct stat st {};
    // Asks about the open descriptor, since the path may no longer name anything.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = path + " is not a regular file";
        return std::nullopt;
    }
    std::string too_large =
        path + " is larger than " + std::to_string(samples_file_largest) + " bytes";
    if (st.st_size > off_t(samples_file_largest)) {
        why = too_large;
        return std::nullopt;
    }
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // A read that a signal interrupted before it gave any data is tried again, not taken as a
        // failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = "cannot read " + path;
            return std::nullopt;
        }
        if (n == 0) break;
        // Checked again while reading, because the file can grow after fstat() gave its size.
        if (text.size() + size_t(n) > samples_file_largest) {
            why = too_large;
            return std::nullopt;
        }
        text.append(buf, size_t(n));
    }
    return text;
}

// The reason for a failure is dropped here; a caller that reports it uses take_samples_text().
std::optional<program_samples> take_samples_file(const std::string &path) {
    std::string why;
    std::optional<std::string> text = take_samples_text(path, why);
    return text ? parse_samples(*text) : std::nullopt;
}

// Needs t_us and outlier as long as usecs_per_call. The percentiles come from all the samples, the
// series and the drift from the thinned ones.
void add_samples(run_entry &r, const program_samples &s) {
    size_t n = s.usecs_per_call.size();
    sample_percentiles p = percentiles_of(s.usecs_per_call);
    r.percentiles = percentiles_record{finite(p.p50), finite(p.p90), finite(p.p99), finite(p.p99_9),
                                       finite(p.max), p.finite,      p.not_finite};
    // Every stride-th from the first: an even share of the whole run in time.
    size_t stride =
        n > samples_kept_at_most ? (n + samples_kept_at_most - 1) / samples_kept_at_most : 1;
    series_record series;
    series.recorded = (long long)n;
    // The stride is rounded up so that the limit holds: were the limit 1000, 2500 samples would
    // give a stride of 3 and 834 kept.
    series.stride = (long long)stride;
    // These keep the raw values, NaN included, for drift_of(), while the series stores them
    // through finite().
    std::vector<double> t, usecs;
    for (size_t i = 0; i < n; i += stride) {
        series.usecs_per_call.push_back(finite(s.usecs_per_call[i]));
        series.t_us.push_back(finite(s.t_us[i]));
        series.outlier.push_back(s.outlier[i]);
        t.push_back(s.t_us[i]);
        usecs.push_back(s.usecs_per_call[i]);
    }
    r.series = std::move(series);
    // The median passed is that of all the samples, not of the points kept; it is NaN when there
    // is none.
    drift_estimate d = drift_of(t, usecs, p.p50.value_or(std::nan("")));
    r.drift = drift_record{finite(d.slope_pct_per_s), finite(d.low_pct_per_s),
                           finite(d.high_pct_per_s), d.points, d.drifting};
    // Either the calls or one counter is enough for a record.
    if (s.calls || !s.counters.empty()) {
        counters_record c{s.calls, s.counters};
        // per_call is set in the copy, so s stays as it was. A total of 5000 over 2000 calls gives
        // 2.5; with no total, or with calls missing or 0, it is left unset and nothing is divided.
        for (auto &[name, e] : c.events)
            if (e.total && s.calls && *s.calls > 0)
                e.per_call = double(*e.total) / double(*s.calls);
        r.counters = std::move(c);
    }
}

}  // namespace dravik
