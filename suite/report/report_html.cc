#include "report_html.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "plan.h"
#include "run_facts.h"
#include "summary.h"

namespace dravik {

using json = nlohmann::json;

namespace {

// Appends item to list, with separator after the first.
void append_joined(std::string &list, const char *separator, const std::string &item) {
    if (!list.empty()) list += separator;
    list += item;
}

// ---- reading the records ----

enum class shape { single, threads, processes, mixed };

// One key of one file: a configuration and its repetitions.
struct configuration {
    std::string key;
    long processes = 1;
    long threads = 1;
    shape kind = shape::single;
    std::vector<const json *> runs;

    long n() const { return processes * threads; }
};

struct variant_group {
    std::string name;
    hand_off kind = hand_off::not_a_relay;
    std::vector<std::vector<configuration>> per_file;  // one list per file
};

const std::string *string_at(const json &object, const char *field) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(field);
    if (found == object.end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string &>();
}

const json &object_at(const json &object, const char *field) {
    static const json nothing;
    if (!object.is_object()) return nothing;
    auto found = object.find(field);
    return found == object.end() ? nothing : *found;
}

// -P and -T of a run: the record's fields, else the key's tail.
std::pair<long, long> participants_of(const json &run, const std::string &key) {
    std::optional<double> p = number_at(run, "processes");
    std::optional<double> t = number_at(run, "threads");
    // Checked before the conversion: a hostile file may hold any number.
    auto count = [](const std::optional<double> &v) {
        return v && *v >= 1 && *v <= 1e6 && *v == std::floor(*v);
    };
    if (count(p) && count(t)) return {long(*p), long(*t)};
    long kp = 1, kt = 1;
    std::string::size_type at = key.rfind(" -P ");
    std::string::size_type t_at = key.rfind(" -T ");
    if (at != std::string::npos && t_at != std::string::npos && t_at > at) {
        const char *text = key.c_str();
        auto p_read = std::from_chars(text + at + 4, text + t_at, kp);
        auto t_read = std::from_chars(text + t_at + 4, text + key.size(), kt);
        if (p_read.ec != std::errc() || p_read.ptr != text + t_at || t_read.ec != std::errc() ||
            t_read.ptr != text + key.size() || kp < 1 || kt < 1 || kp > 1000000 || kt > 1000000)
            kp = kt = 1;
    }
    return {kp, kt};
}

bool is_ok(const json &run) {
    const std::string *status = string_at(run, "status");
    return status && *status == "ok";
}

// The run's figure: usecs/call of its result line, when it ran well.
std::optional<double> figure_of(const json &run) {
    if (!is_ok(run)) return std::nullopt;
    std::optional<double> f = number_at(object_at(run, "result"), "usecs_per_call");
    if (f && !std::isfinite(*f)) return std::nullopt;
    return f;
}

// The median over the repetitions that ran well of the figure, as in the
// summary.
std::optional<double> median_figure(const configuration &c) {
    std::vector<double> figures;
    for (const json *run : c.runs)
        if (std::optional<double> f = figure_of(*run)) figures.push_back(*f);
    if (figures.empty()) return std::nullopt;
    std::sort(figures.begin(), figures.end());
    size_t n = figures.size();
    return n % 2 ? figures[n / 2] : (figures[n / 2 - 1] + figures[n / 2]) / 2;
}

// The repetition whose figure is the median, chosen as compare chooses the
// run that stands for a key (of the two middle ones, the earlier in the file),
// among the repetitions that ran well.
const json *median_run(const configuration &c) {
    std::vector<const json *> usable;
    for (const json *run : c.runs)
        if (figure_of(*run)) usable.push_back(run);
    return usable.empty() ? nullptr : single_run_of(usable);
}

shape shape_of(long processes, long threads) {
    if (processes == 1 && threads == 1) return shape::single;
    if (processes == 1) return shape::threads;
    if (threads == 1) return shape::processes;
    return shape::mixed;
}

int shape_rank(shape s) {
    switch (s) {
        case shape::single:
            return 0;
        case shape::threads:
            return 1;
        case shape::processes:
            return 2;
        case shape::mixed:
            return 3;
    }
    return 3;
}

std::vector<variant_group> group_variants(const std::vector<results_file> &files) {
    std::vector<variant_group> groups;
    std::map<std::string, size_t> where;
    for (size_t f = 0; f < files.size(); ++f) {
        for (const key_runs &k : group_by_key(files[f])) {
            std::string variant = variant_of_key(k.key);
            auto [at, added] = where.try_emplace(variant, groups.size());
            if (added) {
                variant_group g;
                g.name = variant;
                if (const variant_spec *known = find_variant(variant)) g.kind = known->kind;
                g.per_file.resize(files.size());
                groups.push_back(std::move(g));
            }
            configuration c;
            c.key = k.key;
            std::tie(c.processes, c.threads) = participants_of(*k.runs.front(), k.key);
            c.kind = shape_of(c.processes, c.threads);
            c.runs = k.runs;
            groups[at->second].per_file[f].push_back(std::move(c));
        }
    }
    // Plan order; variants the suite does not know follow in the order they
    // first appear.
    const std::vector<variant_spec> &plan = suite_variants();
    auto rank = [&](const std::string &variant) {
        for (size_t i = 0; i < plan.size(); ++i)
            if (variant == variant_name(plan[i])) return i;
        return plan.size();
    };
    std::stable_sort(groups.begin(), groups.end(),
                     [&](const auto &a, const auto &b) { return rank(a.name) < rank(b.name); });
    for (variant_group &g : groups)
        for (std::vector<configuration> &list : g.per_file)
            std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) {
                if (shape_rank(a.kind) != shape_rank(b.kind))
                    return shape_rank(a.kind) < shape_rank(b.kind);
                return a.n() != b.n() ? a.n() < b.n() : a.processes < b.processes;
            });
    return groups;
}

// ---- writing ----

std::string plain_number(double value) {
    if (!std::isfinite(value)) return "n/a";
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

std::string e(std::string_view text) {
    return html_escape(text);
}

// A value of a results file as text: null is "n/a", lists are joined.
std::string value_text(const json &value) {
    if (value.is_null()) return "n/a";
    if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return value.dump();
    if (value.is_number()) return plain_number(value.get<double>());
    if (value.is_array()) {
        std::string out;
        for (const json &item : value) append_joined(out, ", ", value_text(item));
        return out;
    }
    return value.dump();
}

std::string file_label(size_t f) {
    return "file " + std::to_string(f + 1);
}

const char *const style = R"(
body { font-family: sans-serif; margin: 1.5em 2em; color: #1d1d1d; background: #ffffff;
       max-width: 80em; }
h1 { font-size: 1.6em; margin-bottom: 0.2em; }
h2 { font-size: 1.3em; margin-top: 1.6em; border-bottom: 1px solid #cccccc; }
h3 { font-size: 1.05em; }
p.subtitle { margin-top: 0; color: #555555; }
table { border-collapse: collapse; margin: 0.5em 0; }
th, td { border: 1px solid #cccccc; padding: 0.2em 0.5em; text-align: left;
         vertical-align: top; }
th { background: #f2f2f2; }
td.figure { text-align: right; white-space: nowrap; }
td.date { white-space: nowrap; }
td.none { color: #999999; text-align: center; }
tr.differs td, tr.differs th { background: #fff1c4; }
span.differs { font-weight: bold; color: #9a5b00; }
span.mark { font-size: 0.8em; color: #ffffff; background: #b3261e; border-radius: 0.3em;
            padding: 0 0.3em; margin-left: 0.3em; }
span.mark.quantized { background: #8a6d00; }
span.mark.nohandoff, span.mark.plain { background: #5f6b7a; }
tr.handoff th, tr.handoff td { font-size: 0.85em; color: #444444; background: #fafafa; }
tr.handoff th { font-weight: normal; padding-left: 1.5em; }
ul.legend { list-style: none; padding-left: 0; font-size: 0.9em; }
ul.warnings li { margin: 0.2em 0; }
p.note { background: #eef2f7; border-left: 4px solid #5f6b7a; padding: 0.4em 0.8em; }
p.empty { font-style: italic; }
figure { margin: 0.5em 0; }
figure.scaling svg { max-width: 100%; height: auto; }
div.histograms { display: flex; flex-wrap: wrap; gap: 0.8em; }
figure.histogram { width: 380px; margin: 0; }
figure.histogram svg { width: 380px; height: auto; }
figcaption { font-size: 0.85em; color: #333333; }
code { font-size: 0.95em; }
)";

// ---- the title and the files ----

void write_title(std::ostringstream &page, const std::vector<results_file> &files) {
    const json &first = files.front().doc;
    std::string host = value_text(object_at(object_at(first, "context"), "host"));
    std::string date = value_text(object_at(first, "started"));
    std::string more = files.size() > 1 ? " and " + std::to_string(files.size() - 1) +
                                              " more file" + (files.size() > 2 ? "s" : "")
                                        : "";
    page << "<header>\n<h1>Dravik report: " << e(host) << ", " << e(date) << e(more) << "</h1>\n";
    page << "<p class=\"subtitle\">usecs/call of every benchmark configuration, how it scales "
            "with the participants N, and the distribution of each run.</p>\n";
    page << "<table class=\"files\" id=\"files\">\n<tr><th>file</th><th>path</th><th>host</th>"
            "<th>started</th><th>ended</th><th>command line</th><th>dravik</th><th>build</th>"
            "<th>runs</th></tr>\n";
    for (size_t f = 0; f < files.size(); ++f) {
        const json &doc = files[f].doc;
        const json &build = object_at(doc, "build");
        std::string build_text;
        for (const char *field : {"type", "compiler", "commit", "sanitize"}) {
            const json &v = object_at(build, field);
            if (v.is_null() || (v.is_string() && v.get_ref<const std::string &>().empty()))
                continue;
            append_joined(build_text, ", ", value_text(v));
        }
        std::string command;
        const json &cl = object_at(doc, "command_line");
        if (cl.is_array())
            for (const json &word : cl) append_joined(command, " ", value_text(word));
        page << "<tr><th>" << file_label(f) << "</th><td><code>" << e(files[f].path)
             << "</code></td><td>" << e(value_text(object_at(object_at(doc, "context"), "host")))
             << "</td><td class=\"date\">" << e(value_text(object_at(doc, "started")))
             << "</td><td class=\"date\">" << e(value_text(object_at(doc, "ended")))
             << "</td><td><code>" << e(command) << "</code></td><td>"
             << e(value_text(object_at(doc, "dravik_version"))) << " (results version "
             << files[f].schema_version << ")</td><td>"
             << e(build_text.empty() ? "n/a" : build_text) << "</td><td>"
             << object_at(doc, "runs").size() << "</td></tr>\n";
    }
    page << "</table>\n</header>\n";
}

// ---- the machine context ----

void write_context(std::ostringstream &page, const std::vector<results_file> &files) {
    static const char *const known[] = {
        "host",      "sysname",     "release",      "version",       "machine",     "libc",
        "cpu_model", "cpus_online", "cpus_allowed", "mem_total_kib", "clocksource", "hypervisor",
        "governor",  "smt",         "loadavg",      "tmpdir_fstype", "pin",         "pin_each"};
    std::vector<std::string> fields(std::begin(known), std::end(known));
    std::set<std::string> seen(fields.begin(), fields.end());
    for (const results_file &file : files) {
        const json &context = object_at(file.doc, "context");
        if (!context.is_object()) continue;
        for (auto it = context.begin(); it != context.end(); ++it)
            if (seen.insert(it.key()).second) fields.push_back(it.key());
    }
    bool several = files.size() > 1;
    page << "<section id=\"context\">\n<h2>Machine</h2>\n";
    if (several)
        page << "<p>Fields that differ between the files are marked "
                "<span class=\"differs\">differs</span>.</p>\n";
    page << "<table class=\"context\">\n<tr><th>field</th>";
    for (size_t f = 0; f < files.size(); ++f) page << "<th>" << file_label(f) << "</th>";
    if (several) page << "<th></th>";
    page << "</tr>\n";
    for (const std::string &field : fields) {
        bool present = false;
        std::vector<const json *> values;
        for (const results_file &file : files) {
            const json &v = object_at(object_at(file.doc, "context"), field.c_str());
            present = present || !v.is_null();
            values.push_back(&v);
        }
        // Fields of the list above are shown even when unreadable (n/a).
        if (!present && !std::count(std::begin(known), std::end(known), field)) continue;
        bool differs = false;
        for (const json *v : values) differs = differs || *v != *values.front();
        page << "<tr" << (differs ? " class=\"differs\"" : "") << "><th>" << e(field) << "</th>";
        for (const json *v : values) page << "<td>" << e(value_text(*v)) << "</td>";
        if (several)
            page << "<td>" << (differs ? "<span class=\"differs\">differs</span>" : "") << "</td>";
        page << "</tr>\n";
    }
    page << "</table>\n</section>\n";
}

// ---- the environment warnings ----

void write_warnings(std::ostringstream &page, const std::vector<results_file> &files) {
    page << "<section id=\"warnings\">\n<h2>Environment warnings</h2>\n";
    for (size_t f = 0; f < files.size(); ++f) {
        const json &doc = files[f].doc;
        std::vector<std::string> lines;
        const json &warnings = object_at(doc, "warnings");
        if (warnings.is_array())
            for (const json &w : warnings) lines.push_back(value_text(w));
        const json &interrupted = object_at(doc, "interrupted");
        bool stopped = interrupted.is_boolean() && interrupted.get<bool>();
        if (files.size() > 1) page << "<h3>" << file_label(f) << "</h3>\n";
        if (lines.empty() && !stopped) {
            page << "<p>None.</p>\n";
            continue;
        }
        page << "<ul class=\"warnings\">\n";
        if (stopped)
            page << "<li>The run was interrupted: only the runs that finished are in this "
                    "file.</li>\n";
        for (const std::string &line : lines) page << "<li>" << e(line) << "</li>\n";
        page << "</ul>\n";
    }
    page << "</section>\n";
}

// ---- the summary table ----

// The marks of a cell, as the text summary of `dravik run` has them.
const char *mark_class(summary_mark mark) {
    switch (mark) {
        case summary_mark::no_hand_off:
            return "nohandoff";
        case summary_mark::quantization:
            return "quantized";
        case summary_mark::errors:
            return "errors";
        case summary_mark::failed_runs:
            return "failed";
        default:
            return "plain";
    }
}

std::string mark_html(summary_mark mark, bool with_title) {
    std::string out = std::string("<span class=\"mark ") + mark_class(mark) + "\"";
    if (with_title) out += " title=\"" + html_escape(mark_title(mark)) + "\"";
    return out + ">" + mark_symbol(mark) + "</span>";
}

std::string marks_html(const summary_cell &c, summary_marks_used &used) {
    std::string out;
    for (summary_mark mark : figure_marks(c)) {
        out += ' ';
        out += mark_html(mark, true);
        used.note(mark);
    }
    return out;
}

void write_figure_cell(std::ostringstream &page, const summary_cell &c, bool hand_off_row,
                       summary_marks_used &used) {
    if (!c.present) {
        page << "<td class=\"none\"></td>";
        return;
    }
    if (c.ok_runs == 0) {
        page << "<td class=\"figure\"><span class=\"mark failed\">"
             << e(c.status == "parse_error" ? "unparsed"
                  : c.status.empty()        ? "?"
                                            : c.status)
             << "</span></td>";
        return;
    }
    std::optional<double> value = hand_off_row ? c.per_hand_off : c.usecs;
    if (!value) {
        page << "<td class=\"none\">&#8211;</td>";
        return;
    }
    page << "<td class=\"figure\">" << short_figure(*value) << marks_html(c, used) << "</td>";
}

void write_batch_cell(std::ostringstream &page, const summary_cell &c, summary_marks_used &used) {
    if (!c.present) {
        page << "<td class=\"none\"></td>";
        return;
    }
    page << "<td class=\"figure\">" << (c.batch ? std::to_string(*c.batch) : "&#8211;");
    if (std::optional<summary_mark> mark = batch_mark(c)) {
        page << " " << mark_html(*mark, true);
        used.note(*mark);
    }
    page << "</td>";
}

template <typename Cell>
void write_summary_table(std::ostringstream &page, const summary_model &m, const std::string &id,
                         bool hand_off_rows, Cell cell) {
    page << "<table class=\"summary\" id=\"" << id << "\">\n";
    page << "<tr><th rowspan=\"2\">program and variant</th><th>N = 1</th>";
    if (!m.counts.empty())
        page << "<th colspan=\"" << m.counts.size() << "\">threads: -P 1 -T N</th><th colspan=\""
             << m.counts.size() << "\">processes: -P N -T 1</th>";
    page << "</tr>\n<tr><th>1</th>";
    for (int round = 0; round < 2; ++round)
        for (int n : m.counts) page << "<th>" << n << "</th>";
    page << "</tr>\n";
    auto line = [&](const summary_row &r, bool per_hand_off) {
        page << (per_hand_off ? "<tr class=\"handoff\"><th>per hand-off</th>"
                              : "<tr><th>" + e(r.variant) + "</th>");
        cell(r.single, per_hand_off);
        for (const summary_cell &c : r.threads) cell(c, per_hand_off);
        for (const summary_cell &c : r.processes) cell(c, per_hand_off);
        page << "</tr>\n";
    };
    for (const summary_row &r : m.rows) {
        line(r, false);
        if (hand_off_rows && r.relay) line(r, true);
    }
    page << "</table>\n";
}

void write_summary(std::ostringstream &page, const std::vector<results_file> &files) {
    page << "<section id=\"summary\">\n<h2>Summary</h2>\n";
    page << "<p>usecs/call, the result line&#39;s figure: the median over the repetitions that ran "
            "well. For a relay it is one trip of the wake-up around the ring of N; its "
            "&#8220;per hand-off&#8221; row is usecs/call &#247; N. N = 1 is one run, at the "
            "head of both threads and processes.</p>\n";
    summary_marks_used used;
    bool interrupted = false;
    for (size_t f = 0; f < files.size(); ++f) {
        if (files.size() > 1) page << "<h3>" << file_label(f) << "</h3>\n";
        summary_model m = build_summary(files[f].doc);
        interrupted = interrupted || m.interrupted;
        if (m.rows.empty()) {
            page << "<p class=\"empty\">This results file holds no runs.</p>\n";
            continue;
        }
        write_summary_table(page, m, "summary-" + std::to_string(f + 1), true,
                            [&](const summary_cell &c, bool per_hand_off) {
                                write_figure_cell(page, c, per_hand_off, used);
                            });
        page << "<p>Batch: iterations per timed call, from the pilot unless marked.</p>\n";
        write_summary_table(page, m, "batch-" + std::to_string(f + 1), false,
                            [&](const summary_cell &c, bool) { write_batch_cell(page, c, used); });
    }
    std::vector<std::string> legend;
    for (summary_mark mark : all_marks)
        if (used.has(mark))
            legend.push_back(mark_html(mark, false) + " " + html_escape(mark_meaning(mark)));
    if (interrupted) legend.push_back("interrupted: only the runs that finished are shown");
    if (!legend.empty()) {
        page << "<ul class=\"legend\">\n";
        for (const std::string &l : legend) page << "<li>" << l << "</li>\n";
        page << "</ul>\n";
    }
    page << "</section>\n";
}

// ---- one section per program and variant ----

std::string no_hand_off_note(hand_off kind) {
    if (kind == hand_off::never)
        return "Nothing hands off here, with threads or processes: flock locks belong to the "
               "open file description, which every participant shares, so no participant ever "
               "waits for another. The figures are the cost of the calls alone.";
    return "With threads (one process, -T N) nothing hands off: record locks belong to the "
           "process, so threads of one process never wait for each other. Only the processes "
           "line measures hand-offs.";
}

// A figure at or below zero (a hostile or broken file) has no place on the
// plot's log axis; such points are left out and counted in left_out.
scaling_plot scaling_of(const variant_group &g, size_t files, size_t &left_out) {
    scaling_plot plot;
    plot.name_files = files > 1;
    for (size_t f = 0; f < files; ++f) {
        for (series_mode mode : {series_mode::threads, series_mode::processes}) {
            scaling_series s;
            s.file = int(f);
            s.mode = mode;
            shape wanted = mode == series_mode::threads ? shape::threads : shape::processes;
            for (const configuration &c : g.per_file[f]) {
                if (c.kind != shape::single && c.kind != wanted) continue;
                for (const json *run : c.runs) {
                    std::optional<double> figure = figure_of(*run);
                    if (!figure) continue;
                    if (!(*figure > 0)) {
                        ++left_out;
                        continue;
                    }
                    std::optional<double> se =
                        number_at(object_at(object_at(*run, "stats"), "trimmed"), "std_error");
                    s.repetitions.push_back(
                        {double(c.n()), *figure, se && std::isfinite(*se) ? *se : 0.0});
                }
                if (std::optional<double> m = median_figure(c); m && *m > 0)
                    s.medians.push_back({double(c.n()), *m, 0});
            }
            if (!s.repetitions.empty()) plot.series.push_back(std::move(s));
        }
    }
    return plot;
}

std::optional<histogram_plot> histogram_of(const json &run) {
    const json &dist = object_at(run, "distribution");
    const json &buckets = object_at(dist, "buckets");
    if (!buckets.is_array() || buckets.empty()) return std::nullopt;
    histogram_plot h;
    for (const json &b : buckets) {
        std::optional<double> lower = number_at(b, "lower");
        std::optional<double> count = number_at(b, "count");
        if (!lower) return std::nullopt;
        h.buckets.push_back({*lower, count ? *count : 0});
    }
    h.p95 = number_at(dist, "p95");
    if (h.buckets.size() >= 2) {
        h.width = h.buckets[1].lower - h.buckets[0].lower;
    } else {
        // One bucket does not show its width. The programs' widths are
        // whole numbers of at least 1, about a 31st of the span up to the
        // 95th percentile: nearly always 1 when a single bucket holds it all.
        double span = h.p95 ? *h.p95 - h.buckets[0].lower + 1 : 1;
        h.width = std::max(1.0, std::ceil(span / 31));
    }
    h.tail_count = number_at(object_at(dist, "tail"), "count");
    h.median = number_at(object_at(object_at(run, "stats"), "trimmed"), "median");
    if (!h.median) h.median = number_at(object_at(run, "result"), "usecs_per_call");
    return h;
}

struct section_plots {
    int scaling = -1;
    size_t scaling_left_out = 0;  // points at or below zero
    // Per file, per configuration: the histogram's plot, -1 for none.
    std::vector<std::vector<int>> histograms;
};

std::string shape_words(const configuration &c) {
    switch (c.kind) {
        case shape::single:
            return "N = 1";
        case shape::threads:
            return "N = " + std::to_string(c.n()) + ", threads";
        case shape::processes:
            return "N = " + std::to_string(c.n()) + ", processes";
        case shape::mixed:
            return "N = " + std::to_string(c.n()) + ", " + std::to_string(c.processes) +
                   " processes of " + std::to_string(c.threads) + " threads";
    }
    return "";
}

void write_histogram(std::ostringstream &page, const configuration &c, size_t f, bool several,
                     int plot, const plotter &plots) {
    const json *run = median_run(c);
    page << "<figure class=\"histogram\">\n";
    if (plot >= 0) page << plots.svg(plot) << "\n";
    page << "<figcaption><code>" << e(c.key) << "</code>";
    if (several) page << " (" << file_label(f) << ")";
    page << "<br>" << shape_words(c);
    if (!run) {
        page << ". No repetition ran well:";
        for (const json *r : c.runs) {
            const std::string *status = string_at(*r, "status");
            const std::string *message = string_at(*r, "message");
            page << " repetition " << repetition_of(*r) << " " << e(status ? *status : "unknown");
            if (message) page << " (" << e(*message) << ")";
            page << ";";
        }
        page << "</figcaption>\n</figure>\n";
        return;
    }
    const json &result = object_at(*run, "result");
    const json &dist = object_at(*run, "distribution");
    page << "; repetition " << repetition_of(*run) << " of " << c.runs.size()
         << (c.runs.size() > 1 ? ", the median" : "");
    if (const std::string *name = string_at(result, "name"))
        page << "; test name <code>" << e(*name) << "</code>";
    if (std::optional<double> b = number_at(*run, "batch")) page << "; batch " << plain_number(*b);
    if (std::optional<double> s = number_at(result, "samples"))
        page << "; " << plain_number(*s) << " samples";
    page << "<br>";
    std::optional<double> median =
        number_at(object_at(object_at(*run, "stats"), "trimmed"), "median");
    page << "median " << (median ? short_figure(*median) : "n/a");
    std::optional<double> p95 = number_at(dist, "p95");
    page << ", 95th percentile " << (p95 ? short_figure(*p95) : "n/a");
    const json &tail = object_at(dist, "tail");
    if (std::optional<double> count = number_at(tail, "count")) {
        std::optional<double> mean = number_at(tail, "mean");
        page << "; tail beyond it: " << plain_number(*count) << " samples, mean "
             << (mean ? short_figure(*mean) : "n/a");
    }
    if (std::optional<double> nf = number_at(dist, "not_finite"))
        page << "; " << plain_number(*nf) << " samples not finite";
    if (std::optional<double> dropped = number_at(dist, "data_dropped"))
        page << "; " << plain_number(*dropped) << " samples dropped";
    if (plot < 0) page << ". No distribution to draw";
    const json &warnings = object_at(*run, "warnings");
    if (warnings.is_array() && !warnings.empty()) {
        page << "<br>warnings:";
        for (const json &w : warnings) page << " " << e(value_text(w));
    }
    page << "</figcaption>\n</figure>\n";
}

// ---- the choice of plots: --only and --max-plots ----

// Why a plot is missing, and the two options that bring it back.
std::string left_out_words(const report_choice &choice) {
    return "this page draws at most " + std::to_string(choice.max_plots) +
           " plots; choose them with <code>--only REGEX</code> or draw more with "
           "<code>--max-plots N</code>.";
}

// The groups with only the configurations choice selects, and only the
// groups left with any.
std::vector<variant_group> chosen_groups(std::vector<variant_group> groups,
                                         const report_choice &choice) {
    if (!choice.only) return groups;
    std::vector<variant_group> kept;
    for (variant_group &g : groups) {
        bool any = false;
        for (std::vector<configuration> &list : g.per_file) {
            list.erase(
                std::remove_if(list.begin(), list.end(),
                               [&](const configuration &c) { return !choice.selects(c.key); }),
                list.end());
            any = any || !list.empty();
        }
        if (any) kept.push_back(std::move(g));
    }
    return kept;
}

// Under the title: what --only kept, and how many plots --max-plots left
// out, so that a reader knows the page is not all there is.
void write_choice(std::ostringstream &page, const report_choice &choice, const plotter &plots) {
    if (choice.only)
        page << "<p class=\"note\" id=\"only\">Sections and plots only of the keys <code>--only "
             << e(choice.only_text)
             << "</code> finds a match in; the tables hold every key of the files.</p>\n";
    size_t left = plots.left_out_count();
    if (left == 0) return;
    size_t drawn = plots.size();
    page << "<p class=\"note\" id=\"plots-left-out\">This page draws " << drawn << " of its "
         << drawn + left << " plots: " << left << " left out, as at most --max-plots "
         << choice.max_plots
         << " are drawn (every variant&#39;s scaling plot first, then the histograms in the order "
            "of the page). Choose the plots with <code>--only REGEX</code>, which keeps only the "
            "keys it finds a match in, or draw more with <code>--max-plots N</code>. Every table "
            "is complete.</p>\n";
}

void write_variant(std::ostringstream &page, const variant_group &g, size_t index,
                   const std::vector<results_file> &files, const section_plots &plotted,
                   const plotter &plots, const report_choice &choice) {
    page << "<section class=\"variant\" id=\"variant-" << index + 1 << "\">\n<h2>" << e(g.name)
         << "</h2>\n";
    if (g.kind == hand_off::never || g.kind == hand_off::across_processes)
        page << "<p class=\"note\">" << e(no_hand_off_note(g.kind)) << "</p>\n";
    if (plotted.scaling >= 0) {
        page << "<figure class=\"scaling\">\n" << plots.svg(plotted.scaling) << "\n";
        page << "<figcaption>usecs/call against the participants N (log scale): a point per "
                "repetition with &#177; its trimmed standard error, the line joins the medians; "
                "solid for threads, dashed for processes.";
        if (files.size() > 1)
            for (size_t f = 0; f < files.size(); ++f)
                page << " " << file_label(f) << ": <code>" << e(files[f].path) << "</code>"
                     << (f + 1 < files.size() ? ";" : ".");
        page << "</figcaption>\n</figure>\n";
    } else if (plotted.scaling == plotter::left_out) {
        page << "<p class=\"empty\">The scaling plot was left out: " << left_out_words(choice)
             << "</p>\n";
    } else if (plotted.scaling_left_out > 0) {
        page << "<p class=\"empty\">No figure of this variant can be plotted.</p>\n";
    } else {
        page << "<p class=\"empty\">No run of this variant ran well: nothing to plot.</p>\n";
    }
    if (size_t n = plotted.scaling_left_out; n > 0)
        page << "<p class=\"note\">" << n << (n == 1 ? " figure is" : " figures are")
             << " left out of the plot: usecs/call at or below zero is no time a call can take, "
                "and a log axis cannot show it.</p>\n";
    page << "<h3>Distributions</h3>\n<p>One histogram per configuration, from the buckets of "
            "its median repetition (the lowest 95 % of the samples) and, apart, the tail beyond "
            "the 95th percentile.</p>\n<div class=\"histograms\">\n";
    std::string left_out;
    for (size_t f = 0; f < files.size(); ++f)
        for (size_t i = 0; i < g.per_file[f].size(); ++i) {
            const configuration &c = g.per_file[f][i];
            if (plotted.histograms[f][i] != plotter::left_out) {
                write_histogram(page, c, f, files.size() > 1, plotted.histograms[f][i], plots);
                continue;
            }
            std::string item = "<code>" + e(c.key) + "</code>";
            if (files.size() > 1) item += " (" + file_label(f) + ")";
            append_joined(left_out, ", ", item);
        }
    page << "</div>\n";
    if (!left_out.empty())
        page << "<p class=\"left-out\">Histograms left out: " << left_out << ". "
             << left_out_words(choice) << "</p>\n";
    page << "</section>\n";
}

}  // namespace

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                // Control characters have no place in a page: shown as U+FFFD.
                if ((unsigned char)ch < 0x20 && ch != '\t' && ch != '\n')
                    out += "&#65533;";
                else if ((unsigned char)ch == 0x7f)
                    out += "&#65533;";
                else
                    out += ch;
        }
    }
    return out;
}

bool report_has_plots(const std::vector<results_file> &files, const report_choice &choice) {
    if (choice.max_plots == 0) return false;
    for (const results_file &file : files)
        for (const json &run : file.doc["runs"])
            if (figure_of(run) && choice.selects(run["key"].get_ref<const std::string &>()))
                return true;
    return false;
}

bool report_selects_any(const std::vector<results_file> &files, const report_choice &choice) {
    for (const results_file &file : files)
        for (const json &run : file.doc["runs"])
            if (choice.selects(run["key"].get_ref<const std::string &>())) return true;
    return false;
}

std::string report_page(const std::vector<results_file> &files, plotter &plots,
                        const report_choice &choice) {
    std::vector<variant_group> groups = chosen_groups(group_variants(files), choice);

    // Every variant's scaling plot comes before any histogram: when
    // --max-plots leaves plots out, each variant keeps the one that sums it
    // up.
    std::vector<section_plots> plotted(groups.size());
    for (size_t v = 0; v < groups.size(); ++v)
        plotted[v].scaling =
            plots.add(scaling_of(groups[v], files.size(), plotted[v].scaling_left_out));
    for (size_t v = 0; v < groups.size(); ++v) {
        const variant_group &g = groups[v];
        plotted[v].histograms.resize(files.size());
        for (size_t f = 0; f < files.size(); ++f)
            for (const configuration &c : g.per_file[f]) {
                const json *run = median_run(c);
                std::optional<histogram_plot> h = run ? histogram_of(*run) : std::nullopt;
                plotted[v].histograms[f].push_back(h ? plots.add(*h) : -1);
            }
    }
    plots.draw();

    const json &first = files.front().doc;
    std::ostringstream page;
    page << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page << "<title>Dravik report: "
         << e(value_text(object_at(object_at(first, "context"), "host"))) << ", "
         << e(value_text(object_at(first, "started"))) << "</title>\n";
    page << "<style>" << style << "</style>\n</head>\n<body>\n";
    write_title(page, files);
    write_choice(page, choice, plots);
    write_context(page, files);
    write_warnings(page, files);
    write_summary(page, files);
    for (size_t v = 0; v < groups.size(); ++v)
        write_variant(page, groups[v], v, files, plotted[v], plots, choice);
    page << "</body>\n</html>\n";
    return page.str();
}

}  // namespace dravik
