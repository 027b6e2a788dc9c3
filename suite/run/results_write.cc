// SPDX-License-Identifier: Apache-2.0
#include "results_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "atomic_write.h"
#include "build_info.h"
#include "dravik_commit.h"
#include "dravik_version.h"

namespace dravik {

namespace {

// Readers take null for "not available": every number that is not finite.
std::optional<double> finite(double value) {
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

std::optional<double> finite(const std::optional<double> &value) {
    return value ? finite(*value) : std::nullopt;
}

std::optional<std::string> unless_empty(const std::string &text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

stats_record stats_of(const stats_column &c) {
    return {finite(c.min),          finite(c.max),
            finite(c.mean),         finite(c.median),
            finite(c.stddev),       finite(c.std_error),
            finite(c.confidence99), finite(c.skew),
            finite(c.kurtosis),     finite(c.time_correlation)};
}

build_record this_build_record() {
    const build_info &b = this_build();
    return {unless_empty(b.type), unless_empty(b.compiler), unless_empty(DRAVIK_COMMIT),
            b.sanitize};
}

[[noreturn]] void fail(const std::string &what, const std::string &path) {
    throw results_write_error(what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

run_entry run_entry_of(const run_record &r) {
    run_entry e;
    e.key = r.key;
    e.repetition = r.repetition;
    e.program = r.program;
    e.module_options = r.module_options;
    e.processes = r.processes;
    e.threads = r.threads;
    e.batch = r.batch;
    e.batch_source = r.batch_source;
    e.batch_note = r.batch_note;
    for (const pilot_reading &step : r.pilot)
        e.pilot.push_back({step.batch, finite(step.raw_mean), finite(step.median_us), step.cycles,
                           finite(step.cycle_us), finite(step.change), step.mark});
    e.argv = r.argv;
    e.status = r.status;
    e.message = r.message;
    e.exit_code = r.exit_code;
    e.exit_signal = r.exit_signal;
    if (r.wall_s) e.wall_s = finite(std::round(*r.wall_s * 1e6) / 1e6);
    if (r.output) {
        const program_output &o = *r.output;
        if (o.result) {
            const result_line &l = *o.result;
            e.result = result_record{l.name,    l.prc,    l.thr,          finite(l.usecs_per_call),
                                     l.samples, l.errors, l.cnt_per_samp, unless_empty(l.module)};
        }
        if (o.stats) {
            const report_stats &s = *o.stats;
            e.stats = run_stats_record{stats_of(s.raw), stats_of(s.trimmed), finite(s.elapsed_s),
                                       s.samples,       s.outliers,          s.getnsecs_overhead};
        }
        if (o.distribution) {
            const report_distribution &d = *o.distribution;
            distribution_record dist;
            for (const bucket_row &b : d.buckets)
                dist.buckets.push_back({finite(b.lower), b.count, finite(b.mean)});
            dist.not_finite = d.not_finite;
            dist.tail = tail_record{d.tail_count, finite(d.tail_mean)};
            dist.mean_of_95 = finite(d.mean_of_95);
            dist.p95 = finite(d.p95);
            dist.data_dropped = d.data_dropped;
            e.distribution = std::move(dist);
        }
        e.warnings = o.warnings;
    }
    e.series = r.series;
    e.percentiles = r.percentiles;
    e.drift = r.drift;
    e.counters = r.counters;
    e.counted = r.counted;
    e.out = r.out;
    e.err = r.err;
    e.out_dropped = (long long)r.out_dropped;
    e.err_dropped = (long long)r.err_dropped;
    return e;
}

results_model results_model_of(results_model header, const std::vector<run_record> &runs,
                               bool interrupted) {
    results_model m = std::move(header);
    m.schema_version = results_version_written;
    m.dravik_version = DRAVIK_SUITE_VERSION;
    m.programs_version = DRAVIK_PROGRAMS_VERSION;
    m.build = this_build_record();
    if (!m.options) m.options.emplace();
    m.options->timeout_s = finite(m.options->timeout_s);
    if (!m.context) m.context.emplace();
    m.interrupted = interrupted;
    m.runs.clear();
    for (const run_record &r : runs) m.runs.push_back(run_entry_of(r));
    return m;
}

results_json run_to_json(const run_record &r) {
    return run_json(run_entry_of(r), results_version_written);
}

results_json results_document(results_model header, const std::vector<run_record> &runs,
                              bool interrupted) {
    return document_json(results_model_of(std::move(header), runs, interrupted));
}

std::string rfc3339_utc(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::string file_stamp(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
    return text;
}

void make_results_dir(const std::string &dir) {
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) fail("cannot make", dir);
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        fail("cannot use", dir);
    }
}

std::string default_results_name(const std::string &host, std::time_t started) {
    std::string safe;
    for (char c : host) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '_' || c == '.';
        safe += plain ? c : '_';
    }
    if (safe.empty() || safe[0] == '.') safe = "host" + safe;
    return "dravik-" + safe + "-" + file_stamp(started) + ".json";
}

std::string publish_default(const std::string &dir, const std::string &name, pid_t pid,
                            const std::string &text) {
    std::string path = dir + "/" + name;
    std::string temp = write_temporary_beside(path, text);
    // link() never replaces: a file of the same name from another run stays.
    if (link(temp.c_str(), path.c_str()) != 0) {
        if (errno != EEXIST) {
            int e = errno;
            unlink(temp.c_str());
            errno = e;
            fail("cannot publish", path);
        }
        std::string stem = name.substr(0, name.size() - std::string(".json").size());
        path = dir + "/" + stem + "-" + std::to_string(pid) + ".json";
        if (rename(temp.c_str(), path.c_str()) != 0) {
            int e = errno;
            unlink(temp.c_str());
            errno = e;
            fail("cannot rename into", path);
        }
    } else {
        unlink(temp.c_str());
    }
    std::string target = path.substr(path.rfind('/') + 1);
    std::string latest = dir + "/latest.json";
    std::string link_temp = dir + "/.latest.json." + std::to_string(pid) + ".tmp";
    unlink(link_temp.c_str());
    if (symlink(target.c_str(), link_temp.c_str()) != 0)
        throw latest_link_error("cannot make " + link_temp + ": " + std::strerror(errno), path);
    if (rename(link_temp.c_str(), latest.c_str()) != 0) {
        int e = errno;
        unlink(link_temp.c_str());
        throw latest_link_error("cannot rename into " + latest + ": " + std::strerror(e), path);
    }
    return path;
}

}  // namespace dravik
