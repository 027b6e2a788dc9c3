// SPDX-License-Identifier: Apache-2.0
// `dravik compare --format markdown`: for a pull request or an issue, the
// header as a list and the rows as a table.  Text from the results files
// goes into code spans, so that no character of it is read as markup, and
// its control characters are shown as escapes.
#include <algorithm>
#include <string>

#include "compare_format.h"
#include "text_escape.h"

namespace dravik {

namespace {

// A code span that holds text whatever it contains: the fence is longer
// than any run of backquotes inside, and a pipe cannot end a table cell.
std::string code_span(const std::string &text) {
    size_t longest = 0, run = 0;
    std::string body;
    for (char ch : text) {
        run = ch == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
        if (ch == '|')
            body += "\\|";
        else if (ch == '\n' || ch == '\r')
            body += ' ';
        else
            body += ch;
    }
    body = terminal_safe(body);
    std::string fence(longest + 1, '`');
    bool pad = !body.empty() && (body.front() == '`' || body.back() == '`');
    return fence + (pad ? " " : "") + body + (pad ? " " : "") + fence;
}

// Plain text with every character that markdown could take as markup escaped.
std::string plain(const std::string &text) {
    std::string out;
    for (char ch : text) {
        if (std::string("\\`*_[]<>|#!~").find(ch) != std::string::npos) out += '\\';
        out += (ch == '\n' || ch == '\r') ? ' ' : ch;
    }
    return terminal_safe(out);
}

std::string identity_text(const file_identity &id) {
    std::string text = code_span(id.path) + ", started " + plain(context_value_text(id.started)) +
                       ", schema version " + std::to_string(id.schema_version);
    if (id.interrupted) text += ", **interrupted**: keys may be missing";
    return text;
}

void print_header(const comparison &c, const compare_section &s, std::ostream &out) {
    out << "- base: " << identity_text(c.base) << '\n';
    out << "- new: " << identity_text(s.next) << '\n';
    for (const context_field &f : s.context) {
        out << "- " << f.name << ": " << code_span(field_side_text(f, true));
        if (!f.differs)
            out << " on both\n";
        else
            out << " / " << code_span(field_side_text(f, false)) << " **" << difference_note(f)
                << "**\n";
    }
    if (s.doubtful()) out << "\n**The comparison is doubtful** (see the fields marked above).\n";
    out << '\n' << threshold_text(c.judged_options(), s.paired, c.looks) << '\n';
}

void print_rows(const comparison &c, const compare_section &s, std::ostream &out) {
    const bool verbose = c.options.verbose;
    out << "\n| key | runs | base usecs/call | new usecs/call | ratio | "
        << confidence_label(c.judged_options().alpha) << " CI of ratio | "
        << (verbose ? "p | " : "") << "verdict | tags |\n";
    out << "|:---|---:|---:|---:|---:|:---|" << (verbose ? "---:|" : "") << ":---|:---|\n";
    for (const compare_row &r : s.rows) {
        out << "| " << code_span(r.key) << " | " << r.base.repetitions << '/' << r.next.repetitions
            << " | " << fixed_text(r.base.median, 5, "-") << " | "
            << fixed_text(r.next.median, 5, "-") << " | " << fixed_text(r.ratio, 4, "-") << " | "
            << interval_text(r, "-") << " | ";
        if (verbose) out << p_value_text(r.interval, "-") << " | ";
        out << verdict_name(r.outcome) << " | " << plain(joined_tags(r.tags)) << " |\n";
    }
    const geometric_row &g = s.geometric;
    out << "| geometric mean | | | | " << fixed_text(g.ratio, 4, "-") << " | "
        << interval_text(g, "") << " | ";
    if (verbose) out << p_value_text(g.interval, "") << " | ";
    out << (g.interval || g.ratio ? verdict_name(g.outcome) : "") << " | "
        << plain(joined_tags(geometric_tags(g))) << " |\n";
    if (std::string few = too_few_text(s); !few.empty()) out << '\n' << plain(few) << '\n';
    if (!s.pin_one_hint.empty()) out << '\n' << plain(s.pin_one_hint) << '\n';
    if (!s.only_base.empty()) {
        out << "\nOnly in base (missing from new):\n\n";
        for (const std::string &k : s.only_base) out << "- " << code_span(k) << '\n';
    }
    if (!s.only_new.empty()) {
        out << "\nOnly in new:\n\n";
        for (const std::string &k : s.only_new) out << "- " << code_span(k) << '\n';
    }
}

}  // namespace

void render_markdown(const comparison &c, std::ostream &out) {
    for (size_t i = 0; i < c.sections.size(); ++i) {
        const compare_section &s = c.sections[i];
        if (i > 0) out << '\n';
        out << "## " << code_span(s.next.path) << " compared with " << code_span(c.base.path)
            << "\n\n";
        print_header(c, s, out);
        print_rows(c, s, out);
    }
}

}  // namespace dravik
