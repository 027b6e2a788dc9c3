#include "csv_export.h"

#include <string_view>

#include "atomic_write.h"
#include "results_read.h"

namespace dravik {

const std::array<const char *, 18> csv_columns = {
    "key",     "repetition", "program",      "module_options", "processes",
    "threads", "batch",      "batch_source", "status",         "usecs_per_call",
    "samples", "errors",     "trimmed_mean", "trimmed_stddev", "outliers",
    "p95",     "wall_s",     "warnings",
};

namespace {

// Where each column's value lies in a run record, in column order; the
// repetition is read apart (a version 1 run has none).
constexpr std::array<std::array<const char *, 3>, 18> paths = {{
    {"key"},
    {},
    {"program"},
    {"module_options"},
    {"processes"},
    {"threads"},
    {"batch"},
    {"batch_source"},
    {"status"},
    {"result", "usecs_per_call"},
    {"result", "samples"},
    {"result", "errors"},
    {"stats", "trimmed", "mean"},
    {"stats", "trimmed", "stddev"},
    {"stats", "outliers"},
    {"distribution", "p95"},
    {"wall_s"},
    {"warnings"},
}};

// The value at a path of object fields; nullptr where any step is missing
// or not an object (a failed run's result is null).
const nlohmann::json *value_at(const nlohmann::json &run, const std::array<const char *, 3> &path) {
    const nlohmann::json *at = &run;
    for (const char *name : path) {
        if (name == nullptr) break;
        if (!at->is_object()) return nullptr;
        auto found = at->find(name);
        if (found == at->end()) return nullptr;
        at = &*found;
    }
    return at;
}

std::string scalar_text(const nlohmann::json &value) {
    if (value.is_null()) return "";
    if (value.is_string()) return value.get<std::string>();
    // Numbers as JSON writes them: integers exact, doubles in the shortest
    // form that reads back to the same value.
    return value.dump();
}

std::string cell_text(const nlohmann::json *value) {
    if (value == nullptr) return "";
    if (!value->is_array()) return scalar_text(*value);
    std::string joined;
    for (size_t i = 0; i < value->size(); ++i) {
        if (i > 0) joined += "; ";
        joined += scalar_text((*value)[i]);
    }
    return joined;
}

void append_field(std::string &out, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

std::string results_csv(const nlohmann::json &results) {
    std::string out;
    for (size_t i = 0; i < csv_columns.size(); ++i) {
        if (i > 0) out += ',';
        append_field(out, csv_columns[i]);
    }
    out += "\r\n";
    if (!results.is_object()) return out;
    auto runs = results.find("runs");
    if (runs == results.end() || !runs->is_array()) return out;
    for (const nlohmann::json &run : *runs) {
        for (size_t i = 0; i < paths.size(); ++i) {
            if (i > 0) out += ',';
            if (csv_columns[i] == std::string_view("repetition"))
                out += std::to_string(repetition_of(run));
            else
                append_field(out, cell_text(value_at(run, paths[i])));
        }
        out += "\r\n";
    }
    return out;
}

void write_results_csv(const std::string &path, const nlohmann::json &results) {
    write_file_atomically(path, results_csv(results));
}

void write_results_csv(output_target &target, const nlohmann::json &results) {
    target.write(results_csv(results));
}

}  // namespace dravik
