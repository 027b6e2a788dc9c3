// SPDX-License-Identifier: Apache-2.0
#include "history_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "csv_export.h"
#include "text_escape.h"

namespace dravik {

namespace {

std::string cell_text(const nlohmann::json &v) {
    if (v.is_null()) return "";
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
    if (v.is_number_integer()) return v.dump();
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (!std::isfinite(d)) return "";
        char text[64];
        std::snprintf(text, sizeof text, "%.6g", d);
        return text;
    }
    return v.dump();
}

// Display width: UTF-8 continuation bytes take no column.
std::size_t width_of(const std::string &text) {
    return std::size_t(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// A label of more columns than this is cut on the terminal (CSV and JSON
// keep it whole).
constexpr std::size_t widest_label = 256;

// A cell as the table shows it: control characters escaped, a newline and
// a tab too (either would break the row), a long label cut with an
// ellipsis at a character boundary.
std::string table_cell(const std::string &text, const std::string &column) {
    std::string shown;
    for (char c : terminal_safe(text)) {
        if (c == '\n')
            shown += "\\x0a";
        else if (c == '\t')
            shown += "\\x09";
        else
            shown += c;
    }
    if (column != "label" || width_of(shown) <= widest_label) return shown;
    std::size_t columns = 0, at = 0;
    for (; at < shown.size(); ++at)
        if ((static_cast<unsigned char>(shown[at]) & 0xC0) != 0x80 && ++columns == widest_label)
            break;
    return shown.substr(0, at) + "\u2026";
}

}  // namespace

const std::vector<std::string> history_formats = {"table", "csv", "json"};

std::string figure_text(double usecs) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4g", usecs);
    return text;
}

std::string render_table(const history_table &t, const std::string &format) {
    if (format == "json") {
        nlohmann::json rows = nlohmann::json::array();
        for (const auto &row : t.rows) {
            nlohmann::json o = nlohmann::json::object();
            for (std::size_t c = 0; c < t.columns.size() && c < row.size(); ++c)
                o[t.columns[c]] = row[c];
            rows.push_back(std::move(o));
        }
        return rows.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    }
    // CSV keeps the text as it is, as JSON does; only the table is made
    // safe for a terminal.
    std::vector<std::vector<std::string>> cells;
    cells.push_back(t.columns);
    for (const auto &row : t.rows) {
        std::vector<std::string> line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            std::string text = cell_text(row[c]);
            line.push_back(
                format == "csv"
                    ? text
                    : table_cell(text, c < t.columns.size() ? t.columns[c] : std::string()));
        }
        cells.push_back(std::move(line));
    }
    std::string out;
    if (format == "csv") {
        for (const auto &line : cells) {
            for (std::size_t c = 0; c < line.size(); ++c) {
                if (c > 0) out += ',';
                out += csv_field(line[c]);
            }
            out += "\r\n";
        }
        return out;
    }
    std::vector<std::size_t> widths(t.columns.size(), 0);
    for (const auto &line : cells)
        for (std::size_t c = 0; c < line.size() && c < widths.size(); ++c)
            widths[c] = std::max(widths[c], width_of(line[c]));
    for (const auto &line : cells) {
        std::string text;
        for (std::size_t c = 0; c < line.size(); ++c) {
            text += line[c];
            if (c + 1 < line.size()) text += std::string(widths[c] - width_of(line[c]) + 2, ' ');
        }
        out += text + "\n";
    }
    return out;
}

}  // namespace dravik
