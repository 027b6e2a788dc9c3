/*
 * Builds the whole HTML page of a report as one string from parsed results files. report_page
 * groups the runs by variant, file and configuration, registers the plots, has them drawn in one
 * call, and then writes the sections in page order into one stream. The groups hold pointers into
 * the files' JSON documents, so the files must outlive them and stay unchanged. Plot numbers are
 * kept in lists parallel to the groups, with -1 where there is nothing to draw. A missing field
 * turns into a null, an empty optional or "n/a" on its way to the page.
 */
#include "report_html.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "compare_match.h"

namespace dravik {

using json = nlohmann::json;

namespace {

// Appends item to list, with separator after the first.
void append_joined(std::string &list, const char *separator, const std::string &item) {
    // The test is on the text so far, not on a count: while the items have been empty strings no
    // separator is written.
    if (!list.empty()) list += separator;
    list += item;
}

// ---- reading the records ----

enum class shape { single, threads, processes, mixed };

// One key of one file: a configuration and its repetitions.
struct configuration {
    // The key as group_by_key gives it; the page shows it as the caption of the histogram.
    std::string key;
    // participants_of gives at least 1 for both numbers, so n() can be used as a divisor.
    long processes = 1;
    long threads = 1;
    shape kind = shape::single;
    // Borrowed from the results file's document, failed repetitions included. The functions that
    // need a figure filter them through figure_of.
    std::vector<const json *> runs;

    // The participants N of the tables and plots: 2 processes of 3 threads are N = 6.
    long n() const { return processes * threads; }
};

// One section of the page and one row of the summary. The name is the variant with its options,
// the program is the part that decides whether it is a relay.
struct variant_group {
    std::string name;
    std::string program;
    // Indexed by the file's position in the input. A file without this variant has an empty list
    // here, so indexing by file stays valid for every group.
    std::vector<std::vector<configuration>> per_file;  // one list per file
};

// The order `dravik run` plans its variants in; others follow in the order
// they first appear.
const char *const plan_order[] = {"nbio_toggle",     "relay_tlock",     "relay_wakeup",
                                  "relay_wakeup -o", "relay_rangelock", "relay_seclock",
                                  "relay_wholelock", "conn_teardown"};

// Programs, not variants: "relay_wakeup -o" is looked up by its program, relay_wakeup.
const std::set<std::string> relays = {"relay_tlock", "relay_wakeup", "relay_rangelock",
                                      "relay_seclock", "relay_wholelock"};

// Gives a pointer into the document, or null when the object is not one, the field is missing or
// its value is not a string. Callers test the pointer before they read it.
const std::string *string_at(const json &object, const char *field) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(field);
    if (found == object.end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string &>();
}

// Despite the name the result may be of any JSON type. A missing field gives a reference to one
// shared null, so lookups can be chained: object_at(object_at(run, "stats"), "trimmed") is null
// when either step is missing. The null is static because the callers keep references and
// addresses of what is returned.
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
    // Both fields must be there and at least 1; with one of them missing the key decides both
    // numbers, so a pair is never mixed from the two sources.
    if (p && t && *p >= 1 && *t >= 1) return {long(*p), long(*t)};
    long kp = 1, kt = 1;
    // The last " -P " is taken, as the participants stand at the key's end: "relay_tlock -P 4 -T
    // 1" gives {4, 1}.
    std::string::size_type at = key.rfind(" -P ");
    if (at != std::string::npos) {
        // sscanf may have stored the first number before it failed on the second, so both are set
        // back to 1 rather than keeping half a pair.
        if (std::sscanf(key.c_str() + at, " -P %ld -T %ld", &kp, &kt) != 2 || kp < 1 || kt < 1)
            kp = kt = 1;
    }
    return {kp, kt};
}

// Without a program field, the variant up to its first space: "relay_wakeup -o" gives
// "relay_wakeup". A variant without a space is taken whole, since find then returns npos.
std::string program_of(const json &run, const std::string &variant) {
    if (const std::string *p = string_at(run, "program")) return *p;
    return variant.substr(0, variant.find(' '));
}

// A run without a status, or with one that is not a string, counts as not ok.
bool is_ok(const json &run) {
    const std::string *status = string_at(run, "status");
    return status && *status == "ok";
}

// The run's figure: usecs/call of its result line, when it ran well.
std::optional<double> figure_of(const json &run) {
    // The status goes first: a run that failed contributes no figure even if it has a result line.
    if (!is_ok(run)) return std::nullopt;
    std::optional<double> f = number_at(object_at(run, "result"), "usecs_per_call");
    // A NaN among the figures would break the ordering that the sort in figures_sorted needs, and
    // an infinity would spoil the medians and the spread.
    if (f && !std::isfinite(*f)) return std::nullopt;
    return f;
}

// The usable figures in ascending order, each with its run. median_figure reads the middle of the
// list and write_summary_cell its two ends, so both depend on this order. The list is shorter than
// c.runs when repetitions failed.
std::vector<std::pair<double, const json *>> figures_sorted(const configuration &c) {
    std::vector<std::pair<double, const json *>> figures;
    for (const json *run : c.runs)
        if (std::optional<double> f = figure_of(*run)) figures.push_back({*f, run});
    // Stable, so that repetitions with equal figures keep their order in c.runs.
    std::stable_sort(figures.begin(), figures.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    return figures;
}

// The median over the repetitions of the figure.
std::optional<double> median_figure(const configuration &c) {
    auto figures = figures_sorted(c);
    if (figures.empty()) return std::nullopt;
    size_t n = figures.size();
    // An odd count has a middle figure; an even one takes the mean of the middle two, so 1, 2, 4
    // and 9 give 3. That value need not belong to any repetition, which is why the histograms use
    // median_run instead.
    return n % 2 ? figures[n / 2].first : (figures[n / 2 - 1].first + figures[n / 2].first) / 2;
}

// The repetition whose figure is the median, chosen as compare chooses the
// run that stands for a key (of the two middle ones, the earlier in the file),
// among the repetitions that ran well.
const json *median_run(const configuration &c) {
    // The order of c.runs is kept, since the choice between two middle runs depends on it.
    std::vector<const json *> usable;
    for (const json *run : c.runs)
        if (figure_of(*run)) usable.push_back(run);
    // Null when no repetition has a figure; write_histogram then lists what became of them.
    return usable.empty() ? nullptr : single_run_of(usable);
}

// Whether participants wait for each other in this configuration. Programs that are not relays
// give true as well, so callers test relays first. relay_wholelock gives false for every N, even
// 1; the two record lock relays give false just for several threads in one process, so 2 processes
// of 2 threads still count as handing off.
bool hands_off(const std::string &program, long processes, long threads) {
    if (!relays.count(program)) return true;
    if (program == "relay_wholelock") return false;
    if ((program == "relay_rangelock" || program == "relay_seclock") && processes == 1 &&
        threads > 1)
        return false;
    return true;
}

// The order of the tests matters: 1 and 1 would also pass both of the tests after it.
shape shape_of(long processes, long threads) {
    if (processes == 1 && threads == 1) return shape::single;
    if (processes == 1) return shape::threads;
    if (threads == 1) return shape::processes;
    return shape::mixed;
}

// The order of the shapes within a variant, for the sort in group_variants: N = 1 first, then
// threads, processes and mixed.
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

// Turns the files' runs into the order the page shows. A variant gets one group across all files,
// so its plot and its section can set the files side by side, and within the group each file keeps
// its own list of configurations.
std::vector<variant_group> group_variants(const std::vector<results_file> &files) {
    std::vector<variant_group> groups;
    std::map<std::string, size_t> where;
    for (size_t f = 0; f < files.size(); ++f) {
        for (const key_runs &k : group_by_key(files[f])) {
            std::string variant = variant_of_key(k.key);
            // The map holds an index rather than a pointer, because groups may reallocate as it
            // grows. The size taken here is the index that the push_back below fills.
            auto [at, added] = where.try_emplace(variant, groups.size());
            if (added) {
                variant_group g;
                g.name = variant;
                // The first run that brings a variant in decides its program for all files.
                g.program = program_of(*k.runs.front(), variant);
                // Sized for all files at once, so a variant that first appears in a later file has
                // empty lists for the earlier ones.
                g.per_file.resize(files.size());
                groups.push_back(std::move(g));
            }
            configuration c;
            c.key = k.key;
            // The first repetition speaks for the whole key.
            std::tie(c.processes, c.threads) = participants_of(*k.runs.front(), k.key);
            c.kind = shape_of(c.processes, c.threads);
            c.runs = k.runs;
            groups[at->second].per_file[f].push_back(std::move(c));
        }
    }
    auto rank = [](const std::string &variant) {
        for (size_t i = 0; i < std::size(plan_order); ++i)
            if (variant == plan_order[i]) return i;
        // A variant that is not in the plan ranks behind all that are. Such variants compare
        // equal, and the stable sort leaves them in the order they were found.
        return std::size(plan_order);
    };
    // The indices in where are stale after this sort, so it has to come after the last lookup.
    std::stable_sort(groups.begin(), groups.end(),
                     [&](const auto &a, const auto &b) { return rank(a.name) < rank(b.name); });
    for (variant_group &g : groups)
        for (std::vector<configuration> &list : g.per_file)
            std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) {
                if (shape_rank(a.kind) != shape_rank(b.kind))
                    return shape_rank(a.kind) < shape_rank(b.kind);
                // Ascending N is what the median line of a scaling plot follows. For equal N the
                // smaller number of processes goes first: 2 processes of 4 threads before 4 of 2.
                return a.n() != b.n() ? a.n() < b.n() : a.processes < b.processes;
            });
    return groups;
}

// ---- writing ----

// A figure with four significant digits and never an exponent.
std::string figure_text(double value) {
    if (!std::isfinite(value)) return "n/a";
    double magnitude = std::fabs(value);
    // The decimals follow from the power of ten: 12.3456 has floor(log10) = 1, so 2 decimals and
    // "12.35"; 0.01234567 has -2, so 5 decimals and "0.01235". Zero is taken apart, as its
    // logarithm is not finite.
    int decimals = magnitude > 0 ? 3 - int(std::floor(std::log10(magnitude))) : 3;
    // From 10000 up the count would be negative, and it is held at 0: 123456 keeps all six digits.
    // Below 0.001 it is held at 6, so 0.00001234 shows as "0.000012", with fewer than four
    // significant digits.
    decimals = std::clamp(decimals, 0, 6);
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Used for counts that were read as doubles: 250.0 is written as "250", without decimals.
std::string plain_number(double value) {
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
    // Before is_number, which is true for integers too; dump writes every digit, while the ten of
    // plain_number could round a large one.
    if (value.is_number_integer()) return value.dump();
    if (value.is_number()) return plain_number(value.get<double>());
    if (value.is_array()) {
        std::string out;
        for (const json &item : value) append_joined(out, ", ", value_text(item));
        return out;
    }
    // What is left is an object, written as compact JSON.
    return value.dump();
}

std::string file_label(size_t f) {
    return "file " + std::to_string(f + 1);
}

// Put into the page's head by report_page, so the page needs no second file. The class names are
// those the writers below emit; a rename has to be made in both. The marks "failed" and "errors"
// have no rule of their own and take the red of span.mark, which the quantized and no hand-off
// marks override.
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
span.mark.nohandoff { background: #5f6b7a; }
span.handoff, span.spread { display: block; font-size: 0.8em; color: #555555; }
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
    // The heading speaks for the first file, so files must not be empty.
    const json &first = files.front().doc;
    std::string host = value_text(object_at(object_at(first, "context"), "host"));
    std::string date = value_text(object_at(first, "started"));
    // Two files give " and 1 more file", three give " and 2 more files".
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
            // An empty text is passed over like a missing field, so that no stray ", " appears in
            // the cell.
            if (v.is_null() || (v.is_string() && v.get_ref<const std::string &>().empty()))
                continue;
            append_joined(build_text, ", ", value_text(v));
        }
        std::string command;
        const json &cl = object_at(doc, "command_line");
        // The words are joined with spaces for reading and are not quoted, so a word that itself
        // has a space cannot be told from two. Anything but a list leaves the cell empty.
        if (cl.is_array())
            for (const json &word : cl) append_joined(command, " ", value_text(word));
        // The paths and the values read from the document go through e(). The number of runs is
        // the size of the JSON list, which is 0 for the null of a missing one.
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
    // The rows start with these fields in this order. Fields a file has beyond them are appended
    // once each, as the files are gone through, and seen keeps the duplicates out.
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
            // The address stays valid after the loop: it points into the file's document or at the
            // static null of object_at.
            values.push_back(&v);
        }
        // Fields of the list above are shown even when unreadable (n/a).
        if (!present && !std::count(std::begin(known), std::end(known), field)) continue;
        // Each file is compared with the first, which is enough to find any difference. A field
        // that one file lacks is null there and so differs from a value in another; with a single
        // file nothing differs.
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
        // The type is checked before get, so a field that is missing or not a boolean counts as
        // not interrupted.
        bool stopped = interrupted.is_boolean() && interrupted.get<bool>();
        if (files.size() > 1) page << "<h3>" << file_label(f) << "</h3>\n";
        // An interrupted run without warnings must not read "None.", so both are tested.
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

struct cell_marks {
    std::set<std::string> words;
};

// What the repetitions of a configuration warn of.
std::vector<std::pair<std::string, std::string>> marks_of(const configuration &c) {
    std::set<std::string> statuses;
    bool errors = false, quantized = false;
    for (const json *run : c.runs) {
        const std::string *status = string_at(*run, "status");
        if (!status || *status != "ok") statuses.insert(status ? *status : "unknown");
        std::optional<double> counted = number_at(object_at(*run, "result"), "errors");
        if (counted && *counted > 0) errors = true;
        const json &warnings = object_at(*run, "warnings");
        // rfind with position 0 can match at the start alone, so this tests for a prefix and the
        // rest of the warning's text may vary.
        if (warnings.is_array())
            for (const json &w : warnings)
                if (w.is_string() &&
                    w.get_ref<const std::string &>().rfind("Quantization error likely", 0) == 0)
                    quantized = true;
    }
    std::vector<std::pair<std::string, std::string>> marks;
    for (const std::string &s : statuses) marks.push_back({s, "failed"});
    if (errors) marks.push_back({"errors", "errors"});
    if (quantized) marks.push_back({"quantized", "quantized"});
    return marks;
}

// A null configuration is one this file has no runs for, shown as a dash. One whose repetitions
// all failed is not null: it shows "n/a" with the marks that say why.
void write_summary_cell(std::ostringstream &page, const variant_group &g, const configuration *c) {
    if (!c) {
        page << "<td class=\"none\">&#8211;</td>";
        return;
    }
    page << "<td class=\"figure\">";
    std::optional<double> median = median_figure(*c);
    page << (median ? figure_text(*median) : std::string("n/a"));
    for (const auto &[word, kind] : marks_of(*c))
        page << " <span class=\"mark " << kind << "\">" << e(word) << "</span>";
    bool relay = relays.count(g.program) > 0;
    // relay is tested first, as hands_off is also true for programs that are no relays. Where the
    // relay does hand off, the median is divided by N: 12 usecs/call with N = 4 is 3.000 per
    // hand-off.
    if (relay && !hands_off(g.program, c->processes, c->threads))
        page << " <span class=\"mark nohandoff\">no hand-off</span>";
    else if (relay && median)
        page << " <span class=\"handoff\">" << figure_text(*median / double(c->n()))
             << " per hand-off</span>";
    auto figures = figures_sorted(*c);
    // The spread is the range over the median, given from three usable figures on. Figures of 1.0,
    // 1.1 and 1.3 give 0.3 / 1.1, shown as 27.3 %. A median of 0 is left out because it is the
    // divisor.
    if (figures.size() >= 3 && median && *median != 0) {
        double spread = (figures.back().first - figures.front().first) / *median * 100;
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", spread);
        page << " <span class=\"spread\">spread " << text << " %</span>";
    }
    page << "</td>";
}

void write_summary(std::ostringstream &page, const std::vector<results_file> &files,
                   const std::vector<variant_group> &groups) {
    page << "<section id=\"summary\">\n<h2>Summary</h2>\n";
    page << "<p>usecs/call, the median over the repetitions; for the relays also the cost of "
            "one hand-off (usecs/call &#247; N). N = 1 is one run, at the head of both threads "
            "and processes.</p>\n";
    // Gathered over all files, because the legend is written once below the last table.
    bool any_no_hand_off = false;
    for (size_t f = 0; f < files.size(); ++f) {
        if (files.size() > 1) page << "<h3>" << file_label(f) << "</h3>\n";
        // The columns of this file's table: the distinct N, ascending, seen with threads and with
        // processes. They are built anew for each file, so two tables may have different columns.
        // A mixed configuration has no column; it is shown in its variant's own section.
        std::set<long> thread_n, process_n;
        bool any = false;
        for (const variant_group &g : groups)
            for (const configuration &c : g.per_file[f]) {
                any = true;
                if (c.kind == shape::threads) thread_n.insert(c.n());
                if (c.kind == shape::processes) process_n.insert(c.n());
            }
        if (!any) {
            page << "<p class=\"empty\">This results file holds no runs.</p>\n";
            continue;
        }
        page << "<table class=\"summary\" id=\"summary-" << f + 1 << "\">\n";
        page << "<tr><th rowspan=\"2\">program and variant</th><th>N = 1</th>";
        // The first header row spans as many columns as the second one lists below it. An empty
        // set must be skipped here, as it has no column to span.
        if (!thread_n.empty()) page << "<th colspan=\"" << thread_n.size() << "\">threads</th>";
        if (!process_n.empty()) page << "<th colspan=\"" << process_n.size() << "\">processes</th>";
        page << "</tr>\n<tr><th>1</th>";
        for (long n : thread_n) page << "<th>" << n << "</th>";
        for (long n : process_n) page << "<th>" << n << "</th>";
        page << "</tr>\n";
        for (const variant_group &g : groups) {
            const std::vector<configuration> &list = g.per_file[f];
            // A variant that only other files hold gets no row in this table.
            if (list.empty()) continue;
            // Looks a cell up by shape and N, null when the variant has no such configuration. The
            // N of a single one is known to be 1 and is not compared.
            auto find = [&](shape kind, long n) -> const configuration * {
                for (const configuration &c : list)
                    if (c.kind == kind && (kind == shape::single || c.n() == n)) return &c;
                return nullptr;
            };
            for (const configuration &c : list)
                if (relays.count(g.program) && !hands_off(g.program, c.processes, c.threads))
                    any_no_hand_off = true;
            page << "<tr><th>" << e(g.name) << "</th>";
            // The cells have to follow the order of the header: N = 1, the threads, then the
            // processes.
            write_summary_cell(page, g, find(shape::single, 1));
            for (long n : thread_n) write_summary_cell(page, g, find(shape::threads, n));
            for (long n : process_n) write_summary_cell(page, g, find(shape::processes, n));
            page << "</tr>\n";
        }
        page << "</table>\n";
    }
    page << "<p>Marks: <span class=\"mark failed\">timeout</span>, "
            "<span class=\"mark failed\">error</span>, "
            "<span class=\"mark failed\">parse_error</span> or "
            "<span class=\"mark failed\">missing</span> when a repetition did not run well; "
            "<span class=\"mark errors\">errors</span> when a program counted errors; "
            "<span class=\"mark quantized\">quantized</span> when it warned of quantization.";
    // The explanation appears only when a table above has such a configuration.
    if (any_no_hand_off)
        page << " <span class=\"mark nohandoff\">no hand-off</span>: nothing hands off there "
                "(record locks belong to the process, so threads of one process never wait for "
                "each other; flock locks belong to the shared open file description).";
    page << "</p>\n</section>\n";
}

// ---- one section per program and variant ----

std::string no_hand_off_note(const std::string &program) {
    if (program == "relay_wholelock")
        return "Nothing hands off here, with threads or processes: flock locks belong to the "
               "open file description, which every participant shares, so no participant ever "
               "waits for another. The figures are the cost of the calls alone.";
    return "With threads (one process, -T N) nothing hands off: record locks belong to the "
           "process, so threads of one process never wait for each other. Only the processes "
           "line measures hand-offs.";
}

scaling_plot scaling_of(const variant_group &g, size_t files) {
    scaling_plot plot;
    plot.name_files = files > 1;
    // Up to two series per file, one for threads and one for processes, with every usable
    // repetition as a point and one median per configuration.
    for (size_t f = 0; f < files; ++f) {
        for (series_mode mode : {series_mode::threads, series_mode::processes}) {
            scaling_series s;
            s.file = int(f);
            s.mode = mode;
            shape wanted = mode == series_mode::threads ? shape::threads : shape::processes;
            for (const configuration &c : g.per_file[f]) {
                // The configuration with N = 1 goes into both series, so that both lines start
                // from the same point. Mixed ones fit neither and are left out.
                if (c.kind != shape::single && c.kind != wanted) continue;
                for (const json *run : c.runs) {
                    std::optional<double> figure = figure_of(*run);
                    if (!figure) continue;
                    // A repetition without a finite standard error is still plotted, with an error
                    // of 0.
                    std::optional<double> se =
                        number_at(object_at(object_at(*run, "stats"), "trimmed"), "std_error");
                    s.repetitions.push_back(
                        {double(c.n()), *figure, se && std::isfinite(*se) ? *se : 0.0});
                }
                // The medians come in the order of per_file, which group_variants sorted by
                // ascending N, so the line that joins them runs from left to right.
                if (std::optional<double> m = median_figure(c))
                    s.medians.push_back({double(c.n()), *m, 0});
            }
            // A series without a single figure is dropped, so a plot may end up with none at all.
            if (!s.repetitions.empty()) plot.series.push_back(std::move(s));
        }
    }
    return plot;
}

// Reads the histogram the program itself put in its result. There is none when the bucket list is
// missing or empty, or when one bucket lacks its lower edge; a bucket without a count is kept as
// 0, so the spacing of the others holds.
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
    // The width is not read from the file. Two buckets or more give it by their first two lower
    // edges, so even spacing is assumed: 10 and 12 make it 2. A lone bucket reaches up to p95:
    // from 5 to 5.8 is a width of 0.8. Without a usable p95 it is 1.
    if (h.buckets.size() >= 2) {
        h.width = h.buckets[1].lower - h.buckets[0].lower;
    } else if (h.p95 && *h.p95 > h.buckets[0].lower) {
        h.width = *h.p95 - h.buckets[0].lower;
    } else {
        h.width = 1;
    }
    h.tail_count = number_at(object_at(dist, "tail"), "count");
    h.median = number_at(object_at(object_at(run, "stats"), "trimmed"), "median");
    // The run's figure stands in when the statistics have no median.
    if (!h.median) h.median = number_at(object_at(run, "result"), "usecs_per_call");
    return h;
}

// The numbers plots.add gave out, kept until the plots are drawn and write_variant can ask for
// their SVG. The histograms have the same two indices as per_file, so both must be walked in the
// same order.
struct section_plots {
    int scaling = -1;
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
    // Every shape returns above; this gives the function a result for a value outside the enum.
    return "";
}

void write_histogram(std::ostringstream &page, const configuration &c, size_t f, bool several,
                     int plot, const plotter &plots) {
    // Chosen again here rather than passed in. It is the same repetition report_page took the
    // histogram from, as both call median_run on the same configuration.
    const json *run = median_run(c);
    page << "<figure class=\"histogram\">\n";
    if (plot >= 0) page << plots.svg(plot) << "\n";
    page << "<figcaption><code>" << e(c.key) << "</code>";
    if (several) page << " (" << file_label(f) << ")";
    page << "<br>" << shape_words(c);
    // No repetition has a figure, so there is nothing to describe and each one is listed with its
    // status and message. A status of "ok" can appear here, when the run has no finite figure.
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
    // "the median" is said only when there were several repetitions to choose from. The total
    // counts the failed ones too.
    page << "; repetition " << repetition_of(*run) << " of " << c.runs.size()
         << (c.runs.size() > 1 ? ", the median" : "");
    if (const std::string *name = string_at(result, "name"))
        page << "; test name <code>" << e(*name) << "</code>";
    if (std::optional<double> b = number_at(*run, "batch")) page << "; batch " << plain_number(*b);
    if (std::optional<double> s = number_at(result, "samples"))
        page << "; " << plain_number(*s) << " samples";
    page << "<br>";
    // This median is taken over the samples within one run, unlike the summary's, which is taken
    // over the repetitions.
    std::optional<double> median =
        number_at(object_at(object_at(*run, "stats"), "trimmed"), "median");
    page << "median " << (median ? figure_text(*median) : "n/a");
    std::optional<double> p95 = number_at(dist, "p95");
    page << ", 95th percentile " << (p95 ? figure_text(*p95) : "n/a");
    const json &tail = object_at(dist, "tail");
    // The tail is left out when it has no count; a count without a mean still shows, with "n/a"
    // for the mean.
    if (std::optional<double> count = number_at(tail, "count")) {
        std::optional<double> mean = number_at(tail, "mean");
        page << "; tail beyond it: " << plain_number(*count) << " samples, mean "
             << (mean ? figure_text(*mean) : "n/a");
    }
    if (std::optional<double> nf = number_at(dist, "not_finite"))
        page << "; " << plain_number(*nf) << " samples not finite";
    if (std::optional<double> dropped = number_at(dist, "data_dropped"))
        page << "; " << plain_number(*dropped) << " samples dropped";
    // A run can have a figure and no buckets: it then keeps its caption and numbers, without a
    // picture.
    if (plot < 0) page << ". No distribution to draw";
    const json &warnings = object_at(*run, "warnings");
    if (warnings.is_array() && !warnings.empty()) {
        page << "<br>warnings:";
        for (const json &w : warnings) page << " " << e(value_text(w));
    }
    page << "</figcaption>\n</figure>\n";
}

// Asks the plotter for finished SVG, so plots.draw must have run. The index is the group's place
// on the page and makes the section's id, counted from 1.
void write_variant(std::ostringstream &page, const variant_group &g, size_t index,
                   const std::vector<results_file> &files, const section_plots &plotted,
                   const plotter &plots) {
    page << "<section class=\"variant\" id=\"variant-" << index + 1 << "\">\n<h2>" << e(g.name)
         << "</h2>\n";
    // The note depends on the program alone, so it appears even when the files hold no run with
    // threads.
    bool threads_only_note = g.program == "relay_rangelock" || g.program == "relay_seclock";
    if (g.program == "relay_wholelock" || threads_only_note)
        page << "<p class=\"note\">" << e(no_hand_off_note(g.program)) << "</p>\n";
    if (plotted.scaling >= 0) {
        page << "<figure class=\"scaling\">\n" << plots.svg(plotted.scaling) << "\n";
        page << "<figcaption>usecs/call against the participants N (log scale): a point per "
                "repetition with &#177; its trimmed standard error, the line joins the medians; "
                "solid for threads, dashed for processes.";
        // The paths are listed only for several files, separated by semicolons with a full stop
        // after the last.
        if (files.size() > 1)
            for (size_t f = 0; f < files.size(); ++f)
                page << " " << file_label(f) << ": <code>" << e(files[f].path) << "</code>"
                     << (f + 1 < files.size() ? ";" : ".");
        page << "</figcaption>\n</figure>\n";
    } else {
        page << "<p class=\"empty\">No run of this variant ran well: nothing to plot.</p>\n";
    }
    page << "<h3>Distributions</h3>\n<p>One histogram per configuration, from the buckets of "
            "its median repetition (the lowest 95 % of the samples) and, apart, the tail beyond "
            "the 95th percentile.</p>\n<div class=\"histograms\">\n";
    // The captions name the file only when there are several. histograms[f][i] belongs to
    // per_file[f][i]; report_page stored an entry for every configuration, -1 included, so the
    // index is in range.
    for (size_t f = 0; f < files.size(); ++f)
        for (size_t i = 0; i < g.per_file[f].size(); ++i)
            write_histogram(page, g.per_file[f][i], f, files.size() > 1, plotted.histograms[f][i],
                            plots);
    page << "</div>\n</section>\n";
}

}  // namespace

// Both kinds of quotes are replaced, so the result fits an attribute value as well as text. It
// must be applied once: "&lt;" escaped again becomes "&amp;lt;" and would show as typed.
std::string html_escape(std::string_view text) {
    std::string out;
    // The least that is needed; the string grows when characters are replaced.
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
            // The casts matter where char is signed: the bytes of a UTF-8 character beyond ASCII
            // would be negative, pass as below 0x20 and be replaced. As unsigned they are copied
            // unchanged. Tab and newline are kept, a carriage return is not.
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

// Tells the caller whether gnuplot is needed at all. One figure is the right test: a point of the
// scaling plot needs one, and a histogram comes from median_run, which needs one too. The document
// must have "runs", as the const operator[] cannot add a missing key.
bool report_has_plots(const std::vector<results_file> &files) {
    for (const results_file &file : files)
        for (const json &run : file.doc["runs"])
            if (figure_of(run)) return true;
    return false;
}

// Works in two passes, since the SVG can be asked for only after all plots are registered and
// drawn. files must hold at least one file, because the title is taken from the first.
std::string report_page(const std::vector<results_file> &files, plotter &plots) {
    std::vector<variant_group> groups = group_variants(files);

    // Parallel to groups, so the groups must keep their order from here on.
    std::vector<section_plots> plotted(groups.size());
    for (size_t v = 0; v < groups.size(); ++v) {
        const variant_group &g = groups[v];
        plotted[v].scaling = plots.add(scaling_of(g, files.size()));
        plotted[v].histograms.resize(files.size());
        for (size_t f = 0; f < files.size(); ++f)
            for (const configuration &c : g.per_file[f]) {
                const json *run = median_run(c);
                std::optional<histogram_plot> h = run ? histogram_of(*run) : std::nullopt;
                // An entry is stored even without a histogram. Skipping it would shift the later
                // ones and put pictures under the wrong captions.
                plotted[v].histograms[f].push_back(h ? plots.add(*h) : -1);
            }
    }
    // After the last add and before the first svg, which write_variant calls.
    plots.draw();

    const json &first = files.front().doc;
    std::ostringstream page;
    page << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    // The title lies outside the sections and needs its own escaping of the host and the start
    // time.
    page << "<title>Dravik report: "
         << e(value_text(object_at(object_at(first, "context"), "host"))) << ", "
         << e(value_text(object_at(first, "started"))) << "</title>\n";
    page << "<style>" << style << "</style>\n</head>\n<body>\n";
    write_title(page, files);
    write_context(page, files);
    write_warnings(page, files);
    write_summary(page, files, groups);
    for (size_t v = 0; v < groups.size(); ++v)
        write_variant(page, groups[v], v, files, plotted[v], plots);
    page << "</body>\n</html>\n";
    return page.str();
}

}  // namespace dravik
