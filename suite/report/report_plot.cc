#include "report_plot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "gnuplot_run.h"
#include "report_text.h"
#include "signals.h"

namespace dravik {

namespace {

std::string number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// A point the plot can show: on its log axes a value at or below zero has
// no place, and a plot of nothing else makes gnuplot fail.
bool finite_point(const scaling_series::point &p) {
    return std::isfinite(p.n) && p.n > 0 && std::isfinite(p.usecs) && p.usecs > 0 &&
           std::isfinite(p.std_error);
}

// Colours of files 1, 2, ...; threads and processes of one file share a
// colour and differ in line and point.
const char *const file_colours[] = {"#1f5fa8", "#c4421a", "#2a8a3e", "#7b3fa0",
                                    "#a07d12", "#148a8a", "#a8326b", "#555555"};

std::string colour_of(int file) {
    return file_colours[size_t(file) % (sizeof file_colours / sizeof file_colours[0])];
}

const std::string terminal_options = " noenhanced background \"#ffffff\"";

}  // namespace

std::optional<std::string> find_in_path(const std::string &name, const char *path_list) {
    if (!path_list || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    std::string list = path_list;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir[0] != '/') continue;
        std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

std::string locate_gnuplot() {
    std::optional<std::string> found = find_in_path("gnuplot", std::getenv("PATH"));
    if (!found)
        throw gnuplot_missing(std::string("gnuplot is not installed (no gnuplot in PATH); it draws "
                                          "the plots of the report. Install it with: ") +
                              gnuplot_install_command);
    return *found;
}

plotter::plotter(std::string gnuplot, double timeout_s, size_t max_plots)
    : gnuplot_(std::move(gnuplot)), timeout_s_(timeout_s), max_plots_(max_plots) {}

bool plotter::leave_out() {
    if (scripts_.size() < max_plots_) return false;
    ++left_out_count_;
    return true;
}

int plotter::add(const scaling_plot &plot) {
    // A page of many plots takes a while: a stop signal ends it here.
    throw_if_stopped();
    size_t data_before = data_.size();
    int id = int(scripts_.size());
    std::string prefix = "p";
    prefix += std::to_string(id);  // not "p" + ...: g++ 12's false -Wrestrict
    std::string commands;
    double largest_n = 1;
    double lowest = 0, highest = 0;  // of the positive figures
    int data_number = 0;
    auto data_name = [&] { return prefix + "_" + std::to_string(data_number++) + ".dat"; };
    for (const scaling_series &s : plot.series) {
        bool threads = s.mode == series_mode::threads;
        // One file: a colour per mode; several: a colour per file, and the
        // modes differ in dash and point only.
        std::string colour = plot.name_files ? colour_of(s.file) : colour_of(threads ? 0 : 1);
        std::string title = threads ? "threads" : "processes";
        if (plot.name_files) title = "file " + std::to_string(s.file + 1) + " " + title;
        std::string reps, medians;
        for (const scaling_series::point &p : s.repetitions)
            if (finite_point(p)) {
                reps += number(p.n) + " " + number(p.usecs) + " " + number(p.std_error) + "\n";
                largest_n = std::max(largest_n, p.n);
                if (p.usecs > 0) {
                    lowest = lowest > 0 ? std::min(lowest, p.usecs) : p.usecs;
                    highest = std::max(highest, p.usecs);
                }
            }
        for (const scaling_series::point &p : s.medians)
            if (finite_point(p)) medians += number(p.n) + " " + number(p.usecs) + "\n";
        if (reps.empty()) continue;
        std::string style = " lc rgb \"" + colour + "\"";
        std::string rep_file = data_name();
        data_.push_back({rep_file, reps});
        if (!commands.empty()) commands += ", ";
        commands += "'" + rep_file + "' using 1:2:3 with yerrorbars" + style +
                    (threads ? " pt 7 ps 0.7" : " pt 9 ps 0.8") + " notitle";
        if (!medians.empty()) {
            std::string median_file = data_name();
            data_.push_back({median_file, medians});
            commands += ", '" + median_file + "' using 1:2 with lines" + style + " lw 2" +
                        (threads ? " dt 1" : " dt 2") + " title \"" + title + "\"";
        }
    }
    if (commands.empty()) return -1;
    if (leave_out()) {
        data_.resize(data_before);
        return left_out;
    }

    // Ticks at the powers of two up to the largest N.
    std::string ticks;
    double top = 1;
    for (;; top *= 2) {
        append_joined(ticks, ", ", number(top));
        if (top >= largest_n) break;
    }
    std::string script;
    script += "reset\n";
    script += "set terminal svg size 800,400 font \"sans,12\"" + terminal_options + "\n";
    script += "set output '" + prefix + ".svg'\n";
    script += "set logscale x 2\n";
    script += "set xrange [0.8:" + number(top * 1.25) + "]\n";
    script += "set xtics (" + ticks + ")\n";
    script += "set xlabel \"participants N\"\n";
    // A relay's ring of one costs a thousandth of a ring of two that hands
    // off: over such a range a linear axis shows the small figures as 0.
    std::string unit = plot.per_hand_off ? "usecs per hand-off (usecs/call / N)" : "usecs/call";
    if (lowest > 0 && highest / lowest > 100) {
        script += "set logscale y 10\n";
        script += "set ylabel \"" + unit + " (log scale)\"\n";
    } else {
        script += "set yrange [0:*]\n";
        script += "set ylabel \"" + unit + "\"\n";
    }
    script += "set grid ytics lc rgb \"#dddddd\"\n";
    script += "set key outside right top vertical Left reverse\n";
    script += "plot " + commands + "\n";
    script += "unset output\n";
    scripts_.push_back(script);
    return id;
}

int plotter::add(const histogram_plot &plot) {
    throw_if_stopped();
    double width = plot.width;
    if (plot.buckets.empty() || !std::isfinite(width) || width <= 0) return -1;
    for (const histogram_plot::bucket &b : plot.buckets)
        if (!std::isfinite(b.lower) || !std::isfinite(b.count)) return -1;
    if (leave_out()) return left_out;
    int id = int(scripts_.size());
    std::string prefix = "p";
    prefix += std::to_string(id);  // not "p" + ...: g++ 12's false -Wrestrict

    std::string boxes;
    for (const histogram_plot::bucket &b : plot.buckets)
        boxes += number(b.lower + width / 2) + " " + number(b.count) + " " + number(width) + "\n";
    double left = plot.buckets.front().lower;
    double right = plot.buckets.back().lower + width;
    std::string bucket_file = prefix + "_0.dat";
    data_.push_back({bucket_file, boxes});
    std::string commands =
        "'" + bucket_file + "' using 1:2:3 with boxes lc rgb \"#4a7ab5\" notitle";

    std::string marks;
    double shown_right = right;
    bool tail = plot.tail_count && std::isfinite(*plot.tail_count);
    if (tail) {
        // The tail is no bucket of the axis: it stands apart, after a gap,
        // wide enough for its label however narrow the buckets are.
        double tail_width = std::max(width, (right - left) / 10);
        double centre = right + width / 2 + tail_width;
        std::string tail_file = prefix + "_1.dat";
        data_.push_back({tail_file, number(centre) + " " + number(*plot.tail_count) + " " +
                                        number(tail_width) + "\n"});
        commands += ", '" + tail_file + "' using 1:2:3 with boxes lc rgb \"#b0b0b0\" notitle";
        marks += "set label 1 \"tail\" at " + number(centre) + ", " + number(*plot.tail_count) +
                 " center offset 0,0.8\n";
        shown_right = centre + tail_width;
    }
    auto mark = [&](const std::optional<double> &at, int number_of, const char *colour,
                    const char *dash, const char *title) {
        if (!at || !std::isfinite(*at)) return;
        // A mark outside the buckets (it should not be) still shows.
        if (*at < left) left = *at - width / 4;
        if (*at > shown_right) shown_right = *at + width / 4;
        marks += "set arrow " + std::to_string(number_of) + " from " + number(*at) +
                 ", graph 0 to " + number(*at) + ", graph 1 nohead front lw 2 lc rgb \"" + colour +
                 "\" dt " + dash + "\n";
        commands += std::string(", keyentry with lines lw 2 lc rgb \"") + colour + "\" dt " + dash +
                    " title \"" + title + "\"";
    };
    mark(plot.median, 2, "#d62728", "1", "median");
    mark(plot.p95, 3, "#e08a00", "2", "p95");

    std::string script;
    script += "reset\n";
    script += "set terminal svg size 380,230 font \"sans,10\"" + terminal_options + "\n";
    script += "set output '" + prefix + ".svg'\n";
    script += "set style fill solid 0.75 border lc rgb \"#2f4f7a\"\n";
    script += "set xrange [" + number(left - width / 4) + ":" + number(shown_right) + "]\n";
    script += "set yrange [0:*]\n";
    script += "set offsets 0, 0, graph 0.12, 0\n";
    script += "set xlabel \"usecs/call\"\n";
    script += "set ylabel \"samples\"\n";
    script += "set key outside top center horizontal samplen 2\n";
    script += marks;
    script += "plot " + commands + "\n";
    script += "unset output\n";
    scripts_.push_back(script);
    return id;
}

namespace {

// The lowest and highest of every repetition's finite samples; nullopt
// when there is none.
std::optional<std::pair<double, double>> range_of(const samples_plot &plot) {
    std::optional<std::pair<double, double>> r;
    for (const samples_plot::repetition &rep : plot.repetitions)
        for (double v : rep.usecs) {
            if (!std::isfinite(v)) continue;
            if (!r) r = {v, v};
            r->first = std::min(r->first, v);
            r->second = std::max(r->second, v);
        }
    return r;
}

// A log axis when the samples span more than a factor 10 and all are above
// zero: the figures under a microsecond and a slow spell of a hundred show
// on one plot.
bool log_axis(const std::pair<double, double> &range) {
    return range.first > 0 && range.second / range.first > 10;
}

std::string small_plot_head(const std::string &prefix) {
    return "reset\nset terminal svg size 380,230 font \"sans,10\"" + terminal_options +
           "\nset output '" + prefix + ".svg'\nset grid lc rgb \"#dddddd\"\n";
}

}  // namespace

int plotter::add_cdf(const samples_plot &plot) {
    throw_if_stopped();
    std::optional<std::pair<double, double>> range = range_of(plot);
    if (!range) return -1;
    if (leave_out()) return left_out;
    int id = int(scripts_.size());
    std::string prefix = "p";
    prefix += std::to_string(id);  // not "p" + ...: g++ 12's false -Wrestrict
    std::string commands;
    for (size_t r = 0; r < plot.repetitions.size(); ++r) {
        const samples_plot::repetition &rep = plot.repetitions[r];
        std::vector<double> sorted;
        for (double v : rep.usecs)
            if (std::isfinite(v)) sorted.push_back(v);
        if (sorted.empty()) continue;
        std::sort(sorted.begin(), sorted.end());
        // Steps from 0 at the lowest sample: the share of samples at or
        // below x, every sample its own step.
        std::string text = number(sorted.front()) + " 0\n";
        for (size_t i = 0; i < sorted.size(); ++i)
            text += number(sorted[i]) + " " + number(double(i + 1) / double(sorted.size())) + "\n";
        std::string file = prefix + "_" + std::to_string(r) + ".dat";
        data_.push_back({file, text});
        if (!commands.empty()) commands += ", ";
        commands += "'" + file + "' using 1:2 with steps lw 1.5 lc rgb \"" + colour_of(int(r)) +
                    "\" title \"rep " + std::to_string(rep.number) + "\"";
    }
    std::string script = small_plot_head(prefix);
    if (log_axis(*range)) {
        script += "set logscale x 10\nset xlabel \"usecs/call (log scale)\"\n";
    } else {
        script += "set xlabel \"usecs/call\"\n";
    }
    // One value alone would give gnuplot an empty x range.
    if (range->first == range->second) {
        double pad = range->first != 0 ? std::fabs(range->first) / 10 : 1;
        if (log_axis(*range) || range->first > 0) pad = std::min(pad, range->first / 2);
        script +=
            "set xrange [" + number(range->first - pad) + ":" + number(range->first + pad) + "]\n";
    }
    script += "set yrange [0:1.02]\n";
    script += "set ylabel \"share of samples\"\n";
    script += "set key bottom right samplen 2\n";
    script += "plot " + commands + "\nunset output\n";
    scripts_.push_back(script);
    return id;
}

int plotter::add_time(const samples_plot &plot) {
    throw_if_stopped();
    std::optional<std::pair<double, double>> range = range_of(plot);
    if (!range) return -1;
    if (leave_out()) return left_out;
    int id = int(scripts_.size());
    std::string prefix = "p";
    prefix += std::to_string(id);  // not "p" + ...: g++ 12's false -Wrestrict
    // The repetitions one after another, each from its own start, a gap of
    // a twentieth of the longest between them.
    double longest = 0;
    for (const samples_plot::repetition &rep : plot.repetitions)
        for (double t : rep.t_s)
            if (std::isfinite(t)) longest = std::max(longest, t);
    double gap = longest > 0 ? longest / 20 : 1;
    double offset = 0;
    std::string commands, marks, outliers;
    for (size_t r = 0; r < plot.repetitions.size(); ++r) {
        const samples_plot::repetition &rep = plot.repetitions[r];
        std::string text;
        double end = 0;
        for (size_t i = 0; i < rep.usecs.size() && i < rep.t_s.size(); ++i) {
            double v = rep.usecs[i], t = rep.t_s[i];
            if (!std::isfinite(v) || !std::isfinite(t)) continue;
            text += number(offset + t) + " " + number(v) + "\n";
            if (i < rep.outlier.size() && rep.outlier[i])
                outliers += number(offset + t) + " " + number(v) + "\n";
            end = std::max(end, t);
        }
        if (text.empty()) continue;
        std::string file = prefix + "_" + std::to_string(r) + ".dat";
        data_.push_back({file, text});
        if (!commands.empty()) commands += ", ";
        commands += "'" + file + "' using 1:2 with lines lw 1 lc rgb \"" + colour_of(int(r)) +
                    "\" title \"rep " + std::to_string(rep.number) + "\"";
        if (offset > 0)
            marks += "set arrow from " + number(offset - gap / 2) + ", graph 0 to " +
                     number(offset - gap / 2) + ", graph 1 nohead lc rgb \"#999999\" dt 3\n";
        offset += end + gap;
    }
    if (!outliers.empty()) {
        std::string file = prefix + "_outliers.dat";
        data_.push_back({file, outliers});
        commands += ", '" + file +
                    "' using 1:2 with points pt 6 ps 0.6 lc rgb \"#333333\" title \"outlier\"";
    }
    std::string script = small_plot_head(prefix);
    script += "set xlabel \"seconds, the repetitions one after another\"\n";
    script += "set xrange [0:" + number(std::max(offset - gap, gap)) + "]\n";
    if (log_axis(*range)) {
        script += "set logscale y 10\nset ylabel \"usecs/call (log scale)\"\n";
    } else {
        script += "set yrange [0:*]\nset ylabel \"usecs/call\"\n";
    }
    script += "set key outside top center horizontal samplen 2\n";
    script += marks;
    script += "plot " + commands + "\nunset output\n";
    scripts_.push_back(script);
    return id;
}

void plotter::draw() {
    svgs_.assign(scripts_.size(), std::string());
    if (scripts_.empty()) return;
    throw_if_stopped();
    // Left by unwinding, the scratch directory is removed with its files.
    scratch_dir dir = make_plot_dir();
    const std::string script_name = "report.gp";
    std::string script;
    try {
        for (const data_file &d : data_) {
            throw_if_stopped();
            dir.write(d.name, d.text);
        }
        for (const std::string &s : scripts_) script += s;
        dir.write(script_name, script);
    } catch (const scratch_dir_error &e) {
        throw plot_error(e.what());
    }
    child_outcome r = run_gnuplot(gnuplot_, dir, script_name, timeout_s_);
    using ending = child_outcome::ending;
    if (r.how == ending::interrupted) throw stopped_by_signal(r.stop_signal);
    // No child ran: its pipes or the fork failed.
    if (r.how == ending::not_started && r.start_errno == 0) throw plot_error(r.error);
    std::string err = r.err;
    while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
    std::string said = err.empty() ? "" : ":\n" + err;
    if (r.how == ending::timed_out)
        throw plot_error(gnuplot_ + " did not finish within " + number(timeout_s_) +
                         " s and was killed" + said);
    if (r.how == ending::killed)
        throw plot_error(gnuplot_ + " was ended by signal " + std::to_string(r.signal) + said);
    // A child that could not exec has exit status 127, as a shell reports it.
    int code = r.how == ending::not_started ? 127 : r.exit_code;
    if (code != 0)
        throw plot_error(gnuplot_ + " failed (exit status " + std::to_string(code) + ")" + said);
    for (size_t i = 0; i < scripts_.size(); ++i) {
        // Appended rather than added: g++ 12 sees a false overlap (-Wrestrict)
        // in "p" + ... + ".svg" once the scan of svg_for_html is inlined here.
        std::string prefix = "p";
        prefix += std::to_string(i);
        std::string name = prefix;
        name += ".svg";
        prefix += '-';
        std::optional<std::string> svg = dir.read(name);
        if (!svg || svg->empty()) throw plot_error(gnuplot_ + " left no picture " + name + said);
        svgs_[i] = svg_for_html(*svg, prefix);
    }
}

namespace {

// What \s of ECMAScript is in the C locale.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool starts_name(char c) {
    return is_letter(c) || c == '_';
}

bool in_name(char c) {
    return starts_name(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

// Whether body has a script, a foreign object or an event handler
// attribute (whitespace, "on", letters, "="), in any case.  Scanned by
// hand: std::regex with icase takes seconds over the megabytes of SVG of a
// large report.
bool has_active_content(const std::string &body) {
    std::string lower = body;
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (lower.find("<script") != std::string::npos ||
        lower.find("<foreignobject") != std::string::npos)
        return true;
    for (size_t at = lower.find("on"); at != std::string::npos; at = lower.find("on", at + 1)) {
        if (at == 0 || !is_space(lower[at - 1])) continue;
        size_t i = at + 2;
        while (i < lower.size() && is_letter(lower[i])) ++i;
        if (i == at + 2) continue;
        while (i < lower.size() && is_space(lower[i])) ++i;
        if (i < lower.size() && lower[i] == '=') return true;
    }
    return false;
}

// The end of the name that starts at from in text, or from when none does.
size_t name_end(const std::string &text, size_t from) {
    if (from >= text.size() || !starts_name(text[from])) return from;
    size_t i = from + 1;
    while (i < text.size() && in_name(text[i])) ++i;
    return i;
}

}  // namespace

std::string svg_for_html(const std::string &svg, const std::string &id_prefix) {
    size_t start = svg.find("<svg");
    size_t end = svg.rfind("</svg>");
    if (start == std::string::npos || end == std::string::npos || end < start)
        throw plot_error("gnuplot wrote no SVG picture");
    std::string body = svg.substr(start, end + 6 - start);
    // The pictures go into the page as they are: nothing in them may run.
    if (has_active_content(body)) throw plot_error("gnuplot wrote an SVG with scripts");
    // Every id='NAME' and href='#NAME' after whitespace, and every
    // url(#NAME), gets the prefix; the quotes must match.
    std::string out;
    out.reserve(body.size() + body.size() / 8);
    size_t copied = 0;
    auto starts_with = [&](size_t at, std::string_view word) {
        return body.compare(at, word.size(), word) == 0;
    };
    size_t i = 0;
    while (i < body.size()) {
        size_t name_at = std::string::npos;  // where a name to prefix would start
        char close = 0;                      // what must follow the name
        if (is_space(body[i])) {
            size_t value = 0;
            bool reference = false;
            if (starts_with(i + 1, "href=")) {
                value = i + 6;
                reference = true;
            } else if (starts_with(i + 1, "xlink:href=")) {
                value = i + 12;
                reference = true;
            } else if (starts_with(i + 1, "id=")) {
                value = i + 4;
            }
            if (value != 0 && value < body.size() && (body[value] == '\'' || body[value] == '"')) {
                close = body[value];
                name_at = value + 1;
                if (reference)
                    name_at = starts_with(name_at, "#") ? name_at + 1 : std::string::npos;
            }
        } else if (starts_with(i, "url(#")) {
            name_at = i + 5;
            close = ')';
        }
        if (name_at != std::string::npos) {
            size_t past = name_end(body, name_at);
            if (past > name_at && past < body.size() && body[past] == close) {
                out.append(body, copied, name_at - copied);
                out += id_prefix;
                copied = name_at;
                i = past + 1;
                continue;
            }
        }
        ++i;
    }
    out.append(body, copied, std::string::npos);
    return out;
}

}  // namespace dravik
