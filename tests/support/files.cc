// SPDX-License-Identifier: Apache-2.0
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "test_dir.h"

// Reads files and makes temporary ones for tests. Reading treats a failure as the end of the data,
// while the functions that create something abort. runnable_by_anyone keeps its copies in one
// static folder and map without a lock, so it is for one thread at a time.
std::string read_file(const std::string &path) {
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) return text;
    // Read in pieces up to the end, as /proc files report a size of 0.
    char buf[4096];
    for (;;) {
        ssize_t got = read(fd, buf, sizeof buf);
        if (got > 0) {
            text.append(buf, size_t(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    close(fd);
    return text;
}

std::string temporary_file(const std::string &text) {
    // An array, since mkstemp writes the final name over the X's. Nothing here deletes the file.
    char path[] = "/tmp/dravik-test.XXXXXX";
    int fd = mkstemp(path);
    if (fd == -1 || write(fd, text.data(), text.size()) != ssize_t(text.size())) std::abort();
    close(fd);
    return path;
}

namespace {

struct anyone_folder {
    test_dir dir{"anyone", "/tmp"};
    std::map<std::string, std::string> copies;
    anyone_folder() {
        if (chmod(dir.path().c_str(), 0755) != 0) std::abort();
    }
};

}  // namespace

std::string runnable_by_anyone(const std::string &path) {
    static anyone_folder folder;
    auto found = folder.copies.find(path);
    if (found != folder.copies.end()) return found->second;
    // A folder per copy keeps the program's own name, which it prints.
    std::string dir = folder.dir / std::to_string(folder.copies.size());
    // The map only grows, so its size names a new folder each time: 0, then 1.
    std::string copy = dir + "/" + std::filesystem::path(path).filename().string();
    std::error_code ec;
    std::filesystem::create_directory(dir, ec);
    // The umask may have cut the mode at creation, so it is set explicitly.
    if (ec || chmod(dir.c_str(), 0755) != 0) std::abort();
    std::filesystem::copy_file(path, copy, ec);
    if (ec || chmod(copy.c_str(), 0755) != 0) std::abort();
    return folder.copies[path] = copy;
}

bool is_open(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}
