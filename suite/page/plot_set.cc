// SPDX-License-Identifier: Apache-2.0
#include "plot_set.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <utility>

#include "gnuplot_run.h"
#include "signals.h"

namespace dravik {

std::string plot_y_axis(bool log_scale, const std::string &unit) {
    if (log_scale) return "set logscale y 10\nset ylabel \"" + unit + " (log scale)\"\n";
    return "set yrange [0:*]\nset ylabel \"" + unit + "\"\n";
}

bool on_log_axis(double value) {
    return std::isfinite(value) && value >= log_axis_lowest && value <= log_axis_highest;
}

axis_range fitted_axis(double lowest, double highest) {
    double span = highest - lowest;
    double margin = span > 0 ? span / 10 : std::fabs(lowest) / 10;
    // Values of 0, or so near it that a tenth of their span is none.
    if (!(margin >= std::numeric_limits<double>::min())) margin = std::max(std::fabs(lowest), 1.0);
    axis_range r;
    r.from_zero = lowest >= 0 && (lowest <= span || lowest <= margin);
    r.low = r.from_zero ? 0 : lowest - margin;
    r.high = highest + margin;
    // Near the largest double the margin overflows; gnuplot needs numbers.
    if (!std::isfinite(r.low)) r.low = lowest;
    if (!std::isfinite(r.high)) r.high = highest;
    return r;
}

std::string plot_fitted_y_axis(const axis_range &range, const std::string &unit) {
    // More digits than the data's: a margin of a narrow range must not be
    // rounded away.
    char text[80];
    std::snprintf(text, sizeof text, "set yrange [%.15g:%.15g]\n", range.low, range.high);
    return text + ("set ylabel \"" + unit + (range.from_zero ? "" : " (axis not from 0)") + "\"\n");
}

std::string plot_set::data(const std::string &name) const {
    for (const data_file &d : data_)
        if (d.name == name) return d.text;
    return "";
}

std::string plot_number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

namespace {

// Colours of series 1, 2, ...
const char *const colours[] = {"#1f5fa8", "#c4421a", "#2a8a3e", "#7b3fa0",
                               "#a07d12", "#148a8a", "#a8326b", "#555555"};

}  // namespace

std::optional<size_t> plot_limit(const std::string &text) {
    size_t n = 0;
    const char *end = text.data() + text.size();
    auto [at, ec] = std::from_chars(text.data(), end, n, 10);
    if (text.empty() || ec != std::errc() || at != end || n > most_plots) return std::nullopt;
    return n;
}

std::string plot_colour(int n) {
    return colours[size_t(n) % (sizeof colours / sizeof colours[0])];
}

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
        throw gnuplot_missing(
            std::string("gnuplot is not installed (no gnuplot in PATH); it draws "
                        "the plots of dravik report and dravik history report. Install it with: ") +
            gnuplot_install_command);
    return *found;
}

plot_set::plot_set(std::string gnuplot, double timeout_s, size_t max_plots)
    : gnuplot_(std::move(gnuplot)), timeout_s_(timeout_s), max_plots_(max_plots) {}

bool plot_set::leave_out() {
    if (scripts_.size() < max_plots_) return false;
    ++left_out_count_;
    return true;
}

std::string plot_set::next_prefix() const {
    std::string prefix = "p";
    prefix += std::to_string(scripts_.size());  // not "p" + ...: g++ 12's false -Wrestrict
    return prefix;
}

void plot_set::draw() {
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
        throw plot_error(gnuplot_ + " did not finish within " + plot_number(timeout_s_) +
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
