// SPDX-License-Identifier: Apache-2.0
#include "results_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "atomic_write.h"
#include "build_info.h"
#include "dravik_commit.h"
#include "dravik_version.h"
#include "record.h"

namespace dravik {

namespace {

// Builds the document of a run's results and puts it on disk. results_model_of stamps the caller's
// header with this build's versions and adds the runs, and results_document turns that model into
// JSON. publish_default writes the text to a temporary file, gives it its final name, and only
// then moves latest.json, so a failure in that last step leaves the results published.
build_record this_build_record() {
    const build_info &b = this_build();
    return {unless_empty(b.type), unless_empty(b.compiler), unless_empty(DRAVIK_COMMIT),
            b.sanitize};
}

// Reads errno, so a caller that cleans up first must save and restore it, as publish_default does
// around unlink.
[[noreturn]] void fail(const std::string &what, const std::string &path) {
    throw results_write_error(what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

results_model results_model_of(results_model header, const std::vector<run_entry> &runs,
                               bool interrupted) {
    results_model m = std::move(header);
    m.schema_version = results_version_written;
    m.dravik_version = DRAVIK_SUITE_VERSION;
    m.programs_version = DRAVIK_PROGRAMS_VERSION;
    m.build = this_build_record();
    if (!m.options) m.options.emplace();
    // JSON has no infinity or NaN, so such a time-out is left out; the line before ensures there
    // are options to look at.
    if (m.options->timeout_s && !std::isfinite(*m.options->timeout_s)) m.options->timeout_s.reset();
    if (!m.context) m.context.emplace();
    m.interrupted = interrupted;
    m.runs = runs;
    return m;
}

results_json results_document(results_model header, const std::vector<run_entry> &runs,
                              bool interrupted) {
    return document_json(results_model_of(std::move(header), runs, interrupted));
}

void make_results_dir(const std::string &dir) {
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) fail("cannot make", dir);
    struct stat st {};
    // EEXIST also comes when a plain file has that name, so the path is looked at; a link to a
    // folder passes, since stat follows it.
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        fail("cannot use", dir);
    }
}

std::string default_results_name(const std::string &host, std::time_t started) {
    std::string safe;
    for (char c : host) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '_' || c == '.';
        safe += plain ? c : '_';
    }
    if (safe.empty() || safe[0] == '.') safe = "host" + safe;
    return "dravik-" + safe + "-" + file_stamp(started) + ".json";
}

std::string publish_default(const std::string &dir, const std::string &name, pid_t pid,
                            const std::string &text) {
    std::string path = dir + "/" + name;
    std::string temp = write_temporary_beside(path, text);
    // link() never replaces: a file of the same name from another run stays.
    if (link(temp.c_str(), path.c_str()) != 0) {
        if (errno != EEXIST) {
            int e = errno;
            unlink(temp.c_str());
            errno = e;
            fail("cannot publish", path);
        }
        // Cuts the last five characters unread, so name must end in .json: a-b.json with pid 42
        // becomes a-b-42.json.
        std::string stem = name.substr(0, name.size() - std::string(".json").size());
        path = dir + "/" + stem + "-" + std::to_string(pid) + ".json";
        if (rename(temp.c_str(), path.c_str()) != 0) {
            int e = errno;
            unlink(temp.c_str());
            errno = e;
            fail("cannot rename into", path);
        }
    } else {
        unlink(temp.c_str());
    }
    std::string target = path.substr(path.rfind('/') + 1);
    std::string latest = dir + "/latest.json";
    std::string link_temp = dir + "/.latest.json." + std::to_string(pid) + ".tmp";
    // A link left by an earlier process with the same pid would make symlink fail with EEXIST.
    unlink(link_temp.c_str());
    if (symlink(target.c_str(), link_temp.c_str()) != 0)
        throw latest_link_error("cannot make " + link_temp + ": " + std::strerror(errno), path);
    // rename replaces the old link itself, not the file it points at, so readers find either the
    // old target or the new.
    if (rename(link_temp.c_str(), latest.c_str()) != 0) {
        int e = errno;
        unlink(link_temp.c_str());
        throw latest_link_error("cannot rename into " + latest + ": " + std::strerror(e), path);
    }
    return path;
}

}  // namespace dravik
