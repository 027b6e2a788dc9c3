// SPDX-License-Identifier: Apache-2.0
#include "output_parse.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "program_facts.h"

namespace dravik {

namespace {

// Turns the text a benchmark program printed into a program_output, or into the first line that
// does not fit and the reason. parse_output hands the text to a parser, which feeds it line by
// line to the handler of the current section; handlers store values, move to the next section or
// refuse. Once the lines are used up, finish checks that nothing required is absent, and the
// usecs/call figure is judged last. Lines and fields are views into the caller's text, which must
// therefore outlive the parse. The number readers at the end serve the handlers and accept a field
// only as a whole.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    // A final newline adds no empty line, while an empty line in the middle is kept, so indexes
    // match the line numbers of the text: "a\n\nb\n" gives "a", "" and "b".
    while (!text.empty()) {
        size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool blank(char c) {
    return c == ' ' || c == '\t';
}

// Runs of blanks separate fields and never produce an empty one. Each field still points into
// text, which read_result_line relies on to find its place in the line.
std::vector<std::string_view> split_blanks(std::string_view text) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && blank(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !blank(text[i])) ++i;
        if (i > start) fields.push_back(text.substr(start, i - start));
    }
    return fields;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// After "#" and the blanks that follow it; nullopt for a line without '#'.
std::optional<std::string_view> hashed(std::string_view line) {
    if (line.empty() || line[0] != '#') return std::nullopt;
    return trim(line.substr(1));
}

// When content begins with label and a blank, the fields after it.
std::optional<std::vector<std::string_view>> labelled(std::string_view content,
                                                      std::string_view label) {
    // The blank after the label is required, so that "min" does not match a line that begins with
    // "minimum". The size test comes before the index, which would otherwise run past the end when
    // the label is the whole line.
    if (!starts_with(content, label) || content.size() <= label.size() ||
        !blank(content[label.size()]))
        return std::nullopt;
    return split_blanks(content.substr(label.size()));
}

// A number or "-".
bool read_optional(std::string_view text, std::optional<double> &value) {
    // "-" succeeds with an empty value; text that is neither "-" nor a number also leaves the
    // value empty but returns false. Callers must test the return value, not the optional.
    if (text == "-") {
        value.reset();
        return true;
    }
    value = read_double(text);
    return value.has_value();
}

bool is_header(std::string_view line) {
    std::vector<std::string_view> f = split_blanks(line);
    // The first 12 columns must be blank, because the header names nothing above the program's
    // name; a result line has its name there. Fields after the sixth are not looked at.
    return line.size() > 12 && trim(line.substr(0, 12)).empty() && f.size() >= 6 && f[0] == "prc" &&
           f[1] == "thr" && f[2] == "usecs/call" && f[3] == "samples" && f[4] == "errors" &&
           f[5] == "cnt/samp";
}

// Needs seven fields, of which the last six are numbers; whatever follows them is the module text,
// which may hold blanks or be empty. usecs/call may still be "nan" here, as run judges it later.
std::optional<result_line> read_result_line(std::string_view line) {
    std::vector<std::string_view> f = split_blanks(line);
    if (f.size() < 7) return std::nullopt;
    result_line r;
    r.name = std::string(f[0]);
    std::optional<long long> prc = read_integer(f[1]), thr = read_integer(f[2]);
    std::optional<double> usecs = read_double(f[3]);
    std::optional<long long> samples = read_integer(f[4]), errors = read_integer(f[5]),
                             cnt = read_integer(f[6]);
    if (!prc || !thr || !usecs || !samples || !errors || !cnt) return std::nullopt;
    r.prc = int(*prc);
    r.thr = int(*thr);
    r.usecs_per_call = *usecs;
    r.samples = *samples;
    r.errors = *errors;
    r.cnt_per_samp = *cnt;
    // The fields are views into line, so pointer subtraction gives the offset just past the
    // seventh field. Splitting again and joining would lose the module's own spacing.
    size_t module_at = size_t(f[6].data() + f[6].size() - line.data());
    r.module = std::string(trim(line.substr(module_at)));
    return r;
}

// Pairs a printed label with the member it fills. As a pointer to member it works for the raw and
// the trimmed column alike, so one loop in take_stats serves both.
struct stat_row {
    const char *label;
    double stats_column::*field;
};

const stat_row stat_rows[] = {
    {"min", &stats_column::min},
    {"max", &stats_column::max},
    {"mean", &stats_column::mean},
    {"median", &stats_column::median},
    {"stddev", &stats_column::stddev},
    {"standard error", &stats_column::std_error},
    {"99% confidence level", &stats_column::confidence99},
    {"skew", &stats_column::skew},
    {"kurtosis", &stats_column::kurtosis},
    {"time correlation", &stats_column::time_correlation},
};
// Derived from the table, so a row added there also raises stat_line_count, now 10 + 4 = 14, which
// must be reached before the distribution may begin.
constexpr int stat_row_count = int(sizeof stat_rows / sizeof stat_rows[0]);
// elapsed time, samples, outliers, overhead
constexpr int stat_line_count = stat_row_count + 4;

// "#       <count> <label or lower edge> |<bar><mean>"; the bar is blanks and
// stars of any length, and a wide mean may follow it without a blank.
struct row_fields {
    long long count = 0;
    std::string label;
    std::optional<double> mean;
};

// Splits a row at its '|': "# 12 0.10 |*** 0.11" gives count 12, label "0.10" and mean 0.11. A
// mean of "-" leaves the mean empty, but a row with nothing after the bar is refused.
std::optional<row_fields> read_row(std::string_view line) {
    size_t bar = line.find('|');
    if (bar == std::string_view::npos || line.empty() || line[0] != '#') return std::nullopt;
    // The test above made '#' the first character, so bar is at least 1 and bar - 1 cannot wrap
    // around.
    std::vector<std::string_view> left = split_blanks(line.substr(1, bar - 1));
    if (left.size() < 2) return std::nullopt;
    row_fields row;
    std::optional<long long> count = read_integer(left[0]);
    if (!count) return std::nullopt;
    row.count = *count;
    // Joined with single blanks, so a label such as "> 95%" compares equal however widely the
    // program spaced it.
    for (size_t i = 1; i < left.size(); ++i) {
        if (i > 1) row.label += ' ';
        row.label += left[i];
    }
    std::string_view right = line.substr(bar + 1);
    // Skipping stars and blanks together finds the mean even where it touches the bar: "***0.25"
    // gives 0.25.
    size_t mean_at = right.find_first_not_of("* ");
    if (mean_at == std::string_view::npos) return std::nullopt;
    std::string_view mean = trim(right.substr(mean_at));
    if (mean.find(' ') != std::string_view::npos || !read_optional(mean, row.mean))
        return std::nullopt;
    return row;
}

// The parser moves through these in the order listed, and no section is entered twice. ended is
// reached only from stats, on "zero samples", and accepts no further line.
enum class section { result, report, stats, distribution, tail, warnings, ended };

// Good for one text: the section, the counts and the labels seen are not reset, so each parse
// needs a new object.
class parser {
  public:
    explicit parser(bool report_expected) : report_expected_(report_expected) {}

    parse_result run(std::string_view text) {
        std::vector<std::string_view> lines = split_lines(text);
        for (size_t i = 0; i < lines.size(); ++i) {
            line_number_ = int(i + 1);
            if (!take(lines[i])) return fault(int(i + 1), lines[i], why_);
        }
        // A fault found here belongs to no single line, hence the number 0 and the empty line.
        if (!finish()) return fault(0, "", why_);
        // Known only at the end: a run that made no call at all prints
        // "-nan" and then "zero samples", which says so itself.
        if (!out_.zero_samples) {
            // Index 3 is in range: finish has refused a text without a result, and
            // read_result_line accepts no line of fewer than seven fields.
            std::string_view figure = split_blanks(result_line_)[3];
            if (!read_figure(figure))
                return fault(result_line_number_, result_line_,
                             "usecs/call '" + std::string(figure) + "' is not a figure");
        }
        parse_result done;
        done.ok = true;
        done.output = std::move(out_);
        return done;
    }

  private:
    parse_result fault(int number, std::string_view line, std::string why) {
        parse_result r;
        r.line_number = number;
        r.line = std::string(line);
        r.why = std::move(why);
        return r;
    }

    // Returns false so that a handler can record its reason and fail in one statement; run then
    // puts why_ into the fault.
    bool refuse(std::string why) {
        why_ = std::move(why);
        return false;
    }

    // Returns whether the line fits the current section, and may move at_ on. The result section
    // comes first because nothing of the report, not even a bare "#", may precede the result line.
    bool take(std::string_view line) {
        if (at_ == section::result) return take_result(line);
        // A bare "#" is a spacer and is skipped in every section of the report, but after "zero
        // samples" it is refused like any other line.
        if (line == "#" && at_ != section::ended) return true;
        if (starts_with(line, "# STATISTICS")) {
            if (at_ != section::report) return refuse("a second statistics block");
            out_.report = true;
            at_ = section::stats;
            return true;
        }
        switch (at_) {
            case section::stats:
                return take_stats(line);
            case section::distribution:
            case section::tail:
                return take_distribution(line);
            case section::warnings:
                return take_warning(line);
            // Reached in the report section, where only the statistics heading may follow, and in
            // ended, where nothing may.
            default:
                return refuse(out_.zero_samples ? "a line after \"zero samples\""
                                                : "not a line of the detailed report");
        }
    }

    bool take_result(std::string_view line) {
        if (starts_with(line, "usage:"))
            return refuse("the program printed its usage text: it rejected an option");
        // The header is optional and accepted once; a second one falls through and fails as a
        // result line, since "prc" is not a number.
        if (!header_seen_ && is_header(line)) {
            header_seen_ = true;
            return true;
        }
        std::optional<result_line> result = read_result_line(line);
        if (!result)
            return refuse(
                "not a result line (name, prc, thr, usecs/call, samples, "
                "errors, cnt/samp)");
        out_.result = std::move(result);
        // Kept for run, which can judge usecs/call only once it knows whether the report ended in
        // "zero samples".
        result_line_number_ = line_number_;
        result_line_ = line;
        at_ = section::report;
        return true;
    }

    bool take_stats(std::string_view line) {
        // Accepted only before the first statistics line: after one has been counted, the same
        // words are refused as a stray line.
        if (line == "zero samples" && stat_lines_ == 0) {
            out_.zero_samples = true;
            at_ = section::ended;
            return true;
        }
        if (line == "# DISTRIBUTION") {
            // Comparing a count is enough to prove the block whole, because seen refuses repeated
            // labels: 14 counted lines are 14 different ones, in whatever order they came.
            if (stat_lines_ != stat_line_count)
                return refuse("the distribution begins before the statistics block is whole");
            at_ = section::distribution;
            // Created before the section's first line arrives, since take_distribution
            // dereferences it without a test.
            out_.distribution.emplace();
            return true;
        }
        std::optional<std::string_view> content = hashed(line);
        if (!content) return refuse("not a line of the statistics block");
        report_stats &s = stats();
        for (int k = 0; k < stat_row_count; ++k) {
            std::optional<std::vector<std::string_view>> f = labelled(*content, stat_rows[k].label);
            if (!f) continue;
            std::optional<double> raw, trimmed;
            // The first number is the raw column, the second the trimmed one. read_double is used
            // rather than read_figure because values such as skew can be negative.
            if (f->size() != 2 || !(raw = read_double((*f)[0])) ||
                !(trimmed = read_double((*f)[1])))
                return refuse(std::string("the row \"") + stat_rows[k].label +
                              "\" does not hold two numbers");
            s.raw.*stat_rows[k].field = *raw;
            s.trimmed.*stat_rows[k].field = *trimmed;
            return seen(stat_rows[k].label);
        }
        if (auto f = labelled(*content, elapsed_time_label)) {
            std::optional<double> v = f->size() == 1 ? read_double((*f)[0]) : std::nullopt;
            if (!v) return refuse(std::string("\"") + elapsed_time_label + "\" without a number");
            s.elapsed_s = *v;
            return seen(elapsed_time_label);
        }
        struct count_line {
            const char *label;
            long long report_stats::*field;
        };
        // Apart from the rows above because each of these holds one whole number instead of two
        // figures.
        static const count_line counts[] = {
            {"number of samples", &report_stats::samples},
            {"number of outliers", &report_stats::outliers},
            {"getnsecs overhead", &report_stats::getnsecs_overhead},
        };
        for (const count_line &c : counts) {
            std::optional<std::vector<std::string_view>> f = labelled(*content, c.label);
            if (!f) continue;
            std::optional<long long> v = f->size() == 1 ? read_integer((*f)[0]) : std::nullopt;
            if (!v) return refuse(std::string("\"") + c.label + "\" without a whole number");
            s.*c.field = *v;
            return seen(c.label);
        }
        return refuse("not a line of the statistics block");
    }

    // Enforces the order column header, bucket rows, at most one "not finite" row, the "> 95%"
    // row, and then the closing lines. The tail section marks that the "> 95%" row has passed.
    bool take_distribution(std::string_view line) {
        report_distribution &d = *out_.distribution;
        if (starts_with(line, "#\t")) {
            std::vector<std::string_view> f = split_blanks(line.substr(2));
            if (column_header_ || f.size() != 3 || f[0] != "counts" || f[1] != "usecs/call" ||
                f[2] != "means")
                return refuse("not the distribution's column header");
            column_header_ = true;
            return true;
        }
        if (!column_header_) return refuse("the distribution has no column header");
        // Printed without a '#', so it has to be caught before the tests for rows and hashed
        // lines. It does not stop the parse but is kept among the warnings.
        if (line == "panic!") {
            out_.warnings.emplace_back("panic!");
            return true;
        }
        if (line.find('|') != std::string_view::npos) {
            std::optional<row_fields> row = read_row(line);
            if (!row) return refuse("not a distribution row (count, edge, bar, mean)");
            if (at_ == section::tail) return refuse("a distribution row after the \"> 95%\" row");
            if (row->label == "> 95%") {
                d.tail_count = row->count;
                d.tail_mean = row->mean;
                at_ = section::tail;
                return true;
            }
            if (row->label == "not finite") {
                if (d.not_finite) return refuse("a second \"not finite\" row");
                d.not_finite = row->count;
                return true;
            }
            std::optional<double> lower = read_double(row->label);
            // Buckets come before the "not finite" row, so once that row is stored another bucket
            // is refused even if its edge is a number.
            if (!lower || d.not_finite) return refuse("not a bucket row");
            d.buckets.push_back({*lower, row->count, row->mean});
            return true;
        }
        std::optional<std::string_view> content = hashed(line);
        // The closing lines count only after the "> 95%" row; before it they fall through to the
        // refusal below.
        if (content && at_ == section::tail) {
            if (auto f = labelled(*content, "mean of 95%")) {
                if (f->size() != 1 || !read_optional((*f)[0], d.mean_of_95))
                    return refuse("\"mean of 95%\" without a number");
                return seen("mean of 95%");
            }
            if (auto f = labelled(*content, "95th %ile")) {
                if (f->size() != 1 || !read_optional((*f)[0], d.p95))
                    return refuse("\"95th %ile\" without a number");
                return seen("95th %ile");
            }
            if (auto f = labelled(*content, "data dropped")) {
                std::optional<long long> v = f->size() == 1 ? read_integer((*f)[0]) : std::nullopt;
                if (!v) return refuse("\"data dropped\" without a whole number");
                d.data_dropped = *v;
                return seen("data dropped");
            }
            if (line == "# WARNINGS") {
                at_ = section::warnings;
                return true;
            }
        }
        return refuse("not a line of the distribution");
    }

    // Stores the text after the lead as it stands, further indentation included. A line with
    // nothing but blanks after the lead is refused.
    bool take_warning(std::string_view line) {
        constexpr std::string_view lead = "#     ";
        if (!starts_with(line, lead) || trim(line.substr(lead.size())).empty())
            return refuse("not a warning line");
        out_.warnings.emplace_back(line.substr(lead.size()));
        return true;
    }

    // Creates the block on first use, so a run with zero samples leaves out_.stats empty, which
    // every_call_failed takes as nothing to judge.
    report_stats &stats() {
        if (!out_.stats) out_.stats.emplace();
        return *out_.stats;
    }

    // Records a label and refuses its second appearance. The list covers the statistics and the
    // closing lines of the distribution, but only the former raise stat_lines_.
    bool seen(const std::string &label) {
        for (const std::string &s : seen_)
            if (s == label) return refuse("\"" + label + "\" is printed twice");
        seen_.push_back(label);
        if (at_ == section::stats) ++stat_lines_;
        return true;
    }

    // Asks whether the line was printed, which the stored value cannot tell: a printed "-" leaves
    // it just as empty as an absent line.
    bool was_seen(const std::string &label) const {
        for (const std::string &s : seen_)
            if (s == label) return true;
        return false;
    }

    // Catches output that stops too early, which no single line can show. A result line alone is
    // enough unless a report was expected, and "zero samples" completes a report by itself.
    bool finish() {
        if (!out_.result) return refuse("no result line");
        if (!out_.report) {
            if (report_expected_) return refuse("no detailed report after the result line");
            return true;
        }
        if (out_.zero_samples) return true;
        if (!out_.distribution) return refuse("the report has no distribution");
        // Still being in this section means the "> 95%" row never moved at_ on to tail.
        if (at_ == section::distribution) return refuse("the distribution has no \"> 95%\" row");
        // "data dropped" is not demanded here: its absence leaves data_dropped empty, which
        // every_call_failed counts as 0.
        for (const char *label : {"mean of 95%", "95th %ile"})
            if (!was_seen(label))
                return refuse(std::string("the distribution has no \"") + label + "\" line");
        return true;
    }

    bool report_expected_;
    program_output out_;
    int line_number_ = 0;
    int result_line_number_ = 0;
    // A view into the text given to run, valid only as long as that text is.
    std::string_view result_line_;
    section at_ = section::result;
    bool header_seen_ = false;
    bool column_header_ = false;
    int stat_lines_ = 0;
    std::vector<std::string> seen_;
    std::string why_;
};

}  // namespace

// Takes what strtod takes, "nan" and "inf" included, but only if it uses up the whole text: "1.5x"
// is refused. The copy provides the terminating zero that strtod needs and a view lacks.
std::optional<double> read_double(std::string_view text) {
    if (text.empty() || text.size() > 64) return std::nullopt;
    std::string copy(text);
    char *end = nullptr;
    // Cleared so that an ERANGE found afterwards comes from this conversion. It is not tested
    // here, so "1e999" returns infinity; read_figure does test it.
    errno = 0;
    double value = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

// Rebuilds the number of calls from the samples, including outliers and dropped ones. With 190
// samples, 10 outliers, cnt/samp 100, prc 2 and thr 1 that is 200 x 100 x 2 = 40000 calls, so
// 40000 errors answer true and 39999 false.
bool every_call_failed(const program_output &o) {
    if (!o.result || !o.stats || o.result->errors <= 0) return false;
    const result_line &r = *o.result;
    long double samples =
        (long double)o.stats->samples + (long double)o.stats->outliers +
        (long double)(o.distribution ? o.distribution->data_dropped.value_or(0) : 0);
    // Multiplied as long double, since the product of these counts could overflow a long long. A
    // prc or thr below 1 counts as 1 and so cannot bring the product to 0.
    long double calls = samples * (long double)r.cnt_per_samp * (long double)std::max(r.prc, 1) *
                        (long double)std::max(r.thr, 1);
    return calls > 0 && (long double)r.errors >= calls;
}

std::optional<double> read_figure(std::string_view text) {
    // Decimal only: strtod alone would also take "0x10", "nan" and "inf".
    if (text.find_first_not_of("0123456789.eE+-") != std::string_view::npos ||
        text.find_first_of("0123456789") == std::string_view::npos)
        return std::nullopt;
    // Leaves errno as strtod set it for the ERANGE test below, so no call that may change errno
    // belongs in between.
    std::optional<double> value = read_double(text);
    // ERANGE: beyond double's range, or below its normal numbers (1e-400).
    if (!value || errno == ERANGE || !std::isfinite(*value) || *value < 0) return std::nullopt;
    // Turns negative zero into plain 0: "-0.0" passes the test for values below 0, because -0.0 <
    // 0 is false.
    return *value == 0 ? 0.0 : *value;
}

// Base 10 throughout, so "010" is 10 and "0x10" is refused at the x. Unlike read_double, it
// refuses a value out of range instead of returning the clamped one.
std::optional<long long> read_integer(std::string_view text) {
    if (text.empty() || text.size() > 32) return std::nullopt;
    std::string copy(text);
    char *end = nullptr;
    errno = 0;
    long long value = std::strtoll(copy.c_str(), &end, 10);
    if (end != copy.c_str() + copy.size() || errno == ERANGE) return std::nullopt;
    return value;
}

parse_result parse_output(std::string_view text, bool report_expected) {
    return parser(report_expected).run(text);
}

}  // namespace dravik
