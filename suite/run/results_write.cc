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

using json = results_json;

namespace {

// Readers take null for "not available": every number that is not finite.
json number(double value) {
    return std::isfinite(value) ? json(value) : json(nullptr);
}

json number(const std::optional<double> &value) {
    return value ? number(*value) : json(nullptr);
}

template <typename T>
json maybe(const std::optional<T> &value) {
    return value ? json(*value) : json(nullptr);
}

json stats_json(const stats_column &c) {
    return {{"min", number(c.min)},
            {"max", number(c.max)},
            {"mean", number(c.mean)},
            {"median", number(c.median)},
            {"stddev", number(c.stddev)},
            {"std_error", number(c.std_error)},
            {"confidence99", number(c.confidence99)},
            {"skew", number(c.skew)},
            {"kurtosis", number(c.kurtosis)},
            {"time_correlation", number(c.time_correlation)}};
}

json build_json() {
    std::string commit = DRAVIK_COMMIT;
    const build_info &b = this_build();
    return {{"type", b.type.empty() ? json(nullptr) : json(b.type)},
            {"compiler", b.compiler.empty() ? json(nullptr) : json(b.compiler)},
            {"commit", commit.empty() ? json(nullptr) : json(commit)},
            {"sanitize", b.sanitize}};
}

json options_json(const run_options &o) {
    json batch = json::object();
    for (const auto &[program, b] : o.batch) batch[program] = b;
    return {{"profile", o.profile},
            {"participants", o.participants},
            {"only", maybe(o.only)},
            {"duration_ms", maybe(o.duration_ms)},
            {"min_samples", maybe(o.min_samples)},
            {"batch", batch},
            {"timeout_s", number(o.timeout_s)},
            {"bin", o.bin},
            {"repeat", o.repeat},
            {"pin", maybe(o.pin)},
            {"pin_each", o.pin_each}};
}

[[noreturn]] void fail(const std::string &what, const std::string &path) {
    throw results_write_error(what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

json context_to_json(const machine_context &c) {
    json load = nullptr;
    if (c.loadavg)
        load = {number((*c.loadavg)[0]), number((*c.loadavg)[1]), number((*c.loadavg)[2])};
    return {{"host", maybe(c.host)},
            {"sysname", maybe(c.sysname)},
            {"release", maybe(c.release)},
            {"version", maybe(c.version)},
            {"machine", maybe(c.machine)},
            {"libc", maybe(c.libc)},
            {"cpu_model", maybe(c.cpu_model)},
            {"cpus_online", maybe(c.cpus_online)},
            {"cpus_allowed", maybe(c.cpus_allowed)},
            {"mem_total_kib", maybe(c.mem_total_kib)},
            {"clocksource", maybe(c.clocksource)},
            {"hypervisor", maybe(c.hypervisor)},
            {"governor", maybe(c.governor)},
            {"smt", maybe(c.smt)},
            {"loadavg", load},
            {"tmpdir_fstype", maybe(c.tmpdir_fstype)},
            {"pin", maybe(c.pin)},
            {"pin_each", c.pin_each}};
}

json run_to_json(const run_record &r) {
    json pilot = json::array();
    for (const pilot_reading &step : r.pilot)
        pilot.push_back({{"batch", step.batch}, {"raw_mean", number(step.raw_mean)}});
    json result = nullptr, stats = nullptr, distribution = nullptr;
    json warnings = json::array();
    if (r.output) {
        const program_output &o = *r.output;
        if (o.result) {
            const result_line &l = *o.result;
            result = {{"name", l.name},
                      {"prc", l.prc},
                      {"thr", l.thr},
                      {"usecs_per_call", number(l.usecs_per_call)},
                      {"samples", l.samples},
                      {"errors", l.errors},
                      {"cnt_per_samp", l.cnt_per_samp},
                      {"module", l.module.empty() ? json(nullptr) : json(l.module)}};
        }
        if (o.stats) {
            const report_stats &s = *o.stats;
            stats = {
                {"raw", stats_json(s.raw)},         {"trimmed", stats_json(s.trimmed)},
                {"elapsed_s", number(s.elapsed_s)}, {"samples", s.samples},
                {"outliers", s.outliers},           {"getnsecs_overhead", s.getnsecs_overhead}};
        }
        if (o.distribution) {
            const report_distribution &d = *o.distribution;
            json buckets = json::array();
            for (const bucket_row &b : d.buckets)
                buckets.push_back(
                    {{"lower", number(b.lower)}, {"count", b.count}, {"mean", number(b.mean)}});
            distribution = {{"buckets", buckets},
                            {"not_finite", maybe(d.not_finite)},
                            {"tail", {{"count", d.tail_count}, {"mean", number(d.tail_mean)}}},
                            {"mean_of_95", number(d.mean_of_95)},
                            {"p95", number(d.p95)},
                            {"data_dropped", maybe(d.data_dropped)}};
        }
        for (const std::string &w : o.warnings) warnings.push_back(w);
    }
    return {{"key", r.key},
            {"repetition", r.repetition},
            {"program", r.program},
            {"module_options", r.module_options},
            {"processes", r.processes},
            {"threads", r.threads},
            {"batch", maybe(r.batch)},
            {"batch_source", r.batch_source},
            {"batch_note", maybe(r.batch_note)},
            {"pilot", pilot},
            {"argv", r.argv},
            {"status", r.status},
            {"message", maybe(r.message)},
            {"exit", {{"code", maybe(r.exit_code)}, {"signal", maybe(r.exit_signal)}}},
            {"wall_s", r.wall_s ? number(std::round(*r.wall_s * 1e6) / 1e6) : json(nullptr)},
            {"result", result},
            {"stats", stats},
            {"distribution", distribution},
            {"warnings", warnings},
            {"stdout", r.out},
            {"stderr", r.err},
            {"stdout_dropped", r.out_dropped},
            {"stderr_dropped", r.err_dropped}};
}

json results_document(const results_header &h, const std::vector<run_record> &runs,
                      bool interrupted) {
    json list = json::array();
    for (const run_record &r : runs) list.push_back(run_to_json(r));
    return {{"schema", "dravik-results"},
            {"schema_version", results_version_written},
            {"dravik_version", DRAVIK_SUITE_VERSION},
            {"programs_version", DRAVIK_PROGRAMS_VERSION},
            {"build", build_json()},
            {"started", rfc3339_utc(h.started)},
            {"ended", rfc3339_utc(h.ended)},
            {"command_line", h.command_line},
            {"options", options_json(h.options)},
            {"context", context_to_json(h.context)},
            {"warnings", h.warnings},
            {"interrupted", interrupted},
            {"runs", list}};
}

std::string results_text(const json &document) {
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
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
