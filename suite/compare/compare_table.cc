// SPDX-License-Identifier: Apache-2.0
// The default format of `dravik compare`: for a terminal, every column aligned.
#include <algorithm>
#include <string>
#include <vector>

#include "compare_format.h"
#include "text_escape.h"

namespace dravik {

namespace {

enum class align { left, right };

// Prints rows with each column padded to its widest cell; the last column
// is not padded, so that lines carry no trailing blanks.
void print_aligned(std::ostream &out, const std::vector<std::vector<std::string>> &rows,
                   const std::vector<align> &aligns, const std::string &indent) {
    // There is one width per entry of aligns, which must cover each non-empty cell: the printing
    // loop below indexes widths and aligns without a bound of its own.
    std::vector<size_t> widths(aligns.size(), 0);
    for (const auto &row : rows)
        for (size_t i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    for (const auto &row : rows) {
        // Empty cells at the end of a row are dropped together with their separators, so last
        // belongs to this row, not to the table. Empty cells before it are still padded to keep
        // the columns in line.
        size_t last = row.size();
        while (last > 0 && row[last - 1].empty()) --last;
        std::string line = indent;
        for (size_t i = 0; i < last; ++i) {
            if (i > 0) line += "  ";
            std::string pad(widths[i] - row[i].size(), ' ');
            // A left-aligned last cell needs no padding, but a right-aligned one still does, since
            // its padding comes in front: in a column 6 wide, "1.25" becomes two blanks and then
            // the text.
            if (i + 1 == last && aligns[i] == align::left)
                line += row[i];
            else
                line += aligns[i] == align::right ? pad + row[i] : row[i] + pad;
        }
        out << line << '\n';
    }
}

std::string identity_text(const file_identity &id) {
    std::string text = terminal_safe(id.path) + "  (started " +
                       terminal_safe(context_value_text(id.started)) + ", schema version " +
                       std::to_string(id.schema_version) + ")";
    if (id.interrupted) text += "  interrupted: keys may be missing";
    return text;
}

void print_header(const comparison &c, const compare_section &s, std::ostream &out) {
    out << "base: " << identity_text(c.base) << '\n';
    out << "new:  " << identity_text(s.next) << '\n';
    out << '\n';
    // The fourth column holds the notes and has no heading; with its empty cell dropped, the
    // heading line ends after "new".
    std::vector<std::vector<std::string>> rows{{"context", "base", "new", ""}};
    std::vector<std::string> doubts, compared;
    for (const context_field &f : s.context) {
        std::string note = difference_note(f);
        // A field without a note gets an empty last cell rather than a lone "* ", so print_aligned
        // can drop the cell.
        rows.push_back({f.name, terminal_safe(field_side_text(f, true)),
                        terminal_safe(field_side_text(f, false)),
                        note.empty() ? note : "* " + note});
        if (f.makes_doubtful()) doubts.push_back(f.name);
        if (f.differs && f.kind == field_kind::compared) compared.push_back(f.name);
    }
    print_aligned(out, rows, {align::left, align::left, align::left, align::left}, "  ");
    out << '\n';
    if (!doubts.empty())
        out << "The comparison is doubtful: " << joined(doubts, ", ") << " differ.\n";
    else
        out << "Not doubtful: no recorded difference in build, CPU, clock, hypervisor, governor, "
               "SMT or pinning.\n";
    if (!compared.empty()) out << "Being compared: " << joined(compared, ", ") << ".\n";
    // print_rows takes its confidence level from the same judged_options(), so this line and the
    // CI heading describe the same settings.
    out << threshold_text(c.judged_options(), s.paired, c.looks) << '\n';
    out << '\n';
}

void print_rows(const comparison &c, const compare_section &s, std::ostream &out) {
    const bool verbose = c.options.verbose;
    std::vector<std::string> heading{"key",
                                     "runs",
                                     "base usecs/call",
                                     "new usecs/call",
                                     "ratio",
                                     confidence_label(c.judged_options().alpha) + " CI of ratio",
                                     "verdict",
                                     "tags"};
    std::vector<align> aligns{align::left,  align::right, align::right, align::right,
                              align::right, align::left,  align::left,  align::left};
    if (verbose) {
        // Index 6 falls between the interval and the verdict. The heading, aligns, each key's row
        // and the geometric row all insert there, so changing the column order means changing all
        // four together.
        heading.insert(heading.begin() + 6, "p");
        aligns.insert(aligns.begin() + 6, align::right);
    }
    std::vector<std::vector<std::string>> rows{heading};
    for (const compare_row &r : s.rows) {
        rows.push_back(
            {terminal_safe(r.key),
             std::to_string(r.base.repetitions) + "/" + std::to_string(r.next.repetitions),
             fixed_text(r.base.median, 5, "-"), fixed_text(r.next.median, 5, "-"),
             fixed_text(r.ratio, 4, "-"), interval_text(r, "-"), verdict_name(r.outcome),
             terminal_safe(joined_tags(r.tags))});
        if (verbose) rows.back().insert(rows.back().begin() + 6, p_value_text(r.interval, "-"));
    }
    const geometric_row &g = s.geometric;
    // This row goes through the same print_aligned call as the keys, so it shares their column
    // widths. Runs and medians stay blank because the row stands for many keys; an absent ratio
    // shows "-", and the verdict is blank unless there is an interval or a ratio.
    rows.push_back({"geometric mean", "", "", "", fixed_text(g.ratio, 4, "-"), interval_text(g, ""),
                    g.interval || g.ratio ? verdict_name(g.outcome) : "",
                    joined_tags(geometric_tags(g))});
    if (verbose) rows.back().insert(rows.back().begin() + 6, p_value_text(g.interval, ""));
    print_aligned(out, rows, aligns, "");
    if (std::string few = too_few_text(s); !few.empty()) out << '\n' << few << '\n';
    if (!s.pin_one_hint.empty()) out << '\n' << terminal_safe(s.pin_one_hint) << '\n';
    if (!s.only_base.empty()) {
        out << "\nOnly in base (missing from new):\n";
        for (const std::string &k : s.only_base) out << "  " << terminal_safe(k) << '\n';
    }
    if (!s.only_new.empty()) {
        out << "\nOnly in new:\n";
        for (const std::string &k : s.only_new) out << "  " << terminal_safe(k) << '\n';
    }
}

}  // namespace

void render_table(const comparison &c, std::ostream &out) {
    // Each section sets one new file against the shared c.base, whose identity is repeated in each
    // header so that a section can be read alone. A blank line separates sections, with none
    // before the first.
    for (size_t i = 0; i < c.sections.size(); ++i) {
        const compare_section &s = c.sections[i];
        if (i > 0) out << '\n';
        out << "== " << terminal_safe(s.next.path) << " compared with "
            << terminal_safe(c.base.path) << " ==\n";
        print_header(c, s, out);
        print_rows(c, s, out);
    }
}

}  // namespace dravik
