#include "results_read.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_map>

namespace dravik {

namespace {

[[noreturn]] void refuse(const std::string &path, const std::string &why) {
    throw results_error(path + ": " + why);
}

}  // namespace

results_file read_results(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) refuse(path, std::string("cannot read: ") + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) refuse(path, std::string("cannot read: ") + std::strerror(errno));

    results_file file;
    file.path = path;
    try {
        file.doc = nlohmann::json::parse(text.str());
    } catch (const nlohmann::json::parse_error &e) {
        refuse(path, std::string("not JSON: ") + e.what());
    }
    const nlohmann::json &doc = file.doc;
    if (!doc.is_object() || !doc.contains("schema") || doc["schema"] != "dravik-results")
        refuse(path, "not a dravik results file (no \"schema\": \"dravik-results\")");
    if (!doc.contains("schema_version") || !doc["schema_version"].is_number_integer())
        refuse(path, "not a dravik results file (no schema_version)");
    // Read wide, so that a version beyond int is not wrapped into a known one.
    const nlohmann::json &version = doc["schema_version"];
    long long wide = version.is_number_unsigned() && version.get<unsigned long long>() > INT_MAX
                         ? INT_MAX
                         : version.get<long long>();
    if (wide < results_oldest_version || wide > results_newest_version)
        refuse(path, "schema version " + version.dump() + " is not one this dravik reads (" +
                         std::to_string(results_oldest_version) + " to " +
                         std::to_string(results_newest_version) + ")");
    file.schema_version = int(wide);
    if (!doc.contains("runs") || !doc["runs"].is_array())
        refuse(path, "not a dravik results file (no list of runs)");
    size_t i = 0;
    for (const nlohmann::json &run : doc["runs"]) {
        if (!run.is_object() || !run.contains("key") || !run["key"].is_string())
            refuse(path, "run " + std::to_string(i) + " has no key");
        ++i;
    }
    return file;
}

std::vector<key_runs> group_by_key(const results_file &file) {
    std::vector<key_runs> groups;
    std::unordered_map<std::string, size_t> where;
    for (const nlohmann::json &run : file.doc["runs"]) {
        const std::string &key = run["key"].get_ref<const std::string &>();
        auto [at, added] = where.try_emplace(key, groups.size());
        if (added) groups.push_back({key, {}});
        groups[at->second].runs.push_back(&run);
    }
    return groups;
}

std::string variant_of_key(const std::string &key) {
    std::string::size_type at = key.rfind(" -P ");
    return at == std::string::npos ? key : key.substr(0, at);
}

std::optional<double> number_at(const nlohmann::json &object, const char *field) {
    if (!object.is_object()) return std::nullopt;
    auto found = object.find(field);
    if (found == object.end() || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

int repetition_of(const nlohmann::json &run) {
    auto found = run.find("repetition");
    if (found == run.end() || !found->is_number_integer()) return 1;
    if (found->is_number_unsigned())
        return int(std::min(found->get<unsigned long long>(), (unsigned long long)INT_MAX));
    return int(std::clamp(found->get<long long>(), (long long)INT_MIN, (long long)INT_MAX));
}

}  // namespace dravik
