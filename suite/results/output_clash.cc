// SPDX-License-Identifier: Apache-2.0
#include "output_clash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "atomic_write.h"
#include "failure.h"
#include "text_escape.h"

namespace dravik {

namespace {

std::string shown(const named_output &o) {
    return o.option + " " + terminal_safe(o.path);
}

}  // namespace

// An existing file is known by its own device and inode, so links to it compare equal. A file yet
// to be made is known by its folder's device and inode plus its entry name, so "out.csv" and
// "./out.csv" match before either exists. No value means there is nothing to compare.
std::optional<path_identity> path_identity_of(const std::string &path) {
    if (path.empty()) return std::nullopt;
    try {
        // A descriptor name, a device or a FIFO is written in place.
        if (output_target(path).what() != output_target::kind::file) return std::nullopt;
    } catch (const unusable_target &) {
        return std::nullopt;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return std::nullopt;
        // The empty name marks a file that exists; refuse_output_over_input relies on it.
        return path_identity{st.st_dev, st.st_ino, ""};
    }
    // Only a missing entry goes on; after another error, such as a denied folder, nothing is known
    // about the path.
    if (errno != ENOENT) return std::nullopt;
    // Not there yet (or a dangling link, which the write replaces): the
    // entry it would be made as.
    std::string::size_type slash = path.rfind('/');
    // "a/b.csv" gives folder "a" and "b.csv" gives ".". "/b.csv" needs its own case, because the
    // text before its slash is empty.
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A path ending in a slash leaves no name, and an empty one would pass for an existing file.
    if (name.empty() || stat(folder.c_str(), &st) != 0) return std::nullopt;
    return path_identity{st.st_dev, st.st_ino, name};
}

bool is_sqlite_file(const std::string &path) {
    struct stat st {};
    if (path.empty() || path == "-" || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // O_NONBLOCK: should it have become a FIFO since, the open must not wait.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    static const char header[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                    'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    char got[16];
    size_t have = 0;
    // The path may have changed between stat and open, so the descriptor itself is tested before
    // it is read.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // A read may return fewer bytes than asked, so it repeats until all 16 are there. A
        // shorter file ends the loop early and counts as no database.
        while (have < sizeof got) {
            ssize_t n = read(fd, got + have, sizeof got - have);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            have += size_t(n);
        }
    }
    close(fd);
    return have == sizeof got && std::memcmp(got, header, sizeof got) == 0;
}

// Each output is compared with those before it, and the first clash is reported with both options.
// Outputs without an identity are skipped, so two given as "-" do not clash here.
void refuse_outputs_sharing_a_file(const std::vector<named_output> &outputs) {
    std::vector<std::pair<const named_output *, path_identity>> seen;
    for (const named_output &o : outputs) {
        std::optional<path_identity> id = path_identity_of(o.path);
        if (!id) continue;
        for (const auto &[earlier, earlier_id] : seen)
            if (earlier_id == *id)
                fail_usage(shown(*earlier) + " and " + shown(o) + " name one file");
        seen.emplace_back(&o, *id);
    }
}

void refuse_sqlite_target(const named_output &output) {
    if (is_sqlite_file(output.path))
        fail_usage(shown(output) + ": is an SQLite database (a history?); it is not replaced");
}

void refuse_output_over_input(const named_output &output, const std::string &input) {
    std::optional<path_identity> out = path_identity_of(output.path), in = path_identity_of(input);
    // Only an output that exists already can be the input, hence the test for an empty name.
    if (out && in && out->name.empty() && *out == *in)
        fail_usage(shown(output) + ": is the input file " + terminal_safe(input));
}

}  // namespace dravik
