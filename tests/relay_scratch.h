// Scratch directories for the file-lock relay tests: made fresh for each
// case, listed to prove the programs leave nothing behind, removed after.
#ifndef DRAVIK_TESTS_RELAY_SCRATCH_H
#define DRAVIK_TESTS_RELAY_SCRATCH_H

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

struct scratch_dir {
    std::string path;

    scratch_dir() {
        char name[] = "/tmp/dravik-relay.XXXXXX";
        if (mkdtemp(name) != nullptr) path = name;
    }
    ~scratch_dir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;

    // The names in the directory, sorted; symbolic links are not followed.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(path, ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The -d argument naming `dir` that makes "<arg>/cascade.<pid>" exactly
// `length` characters long, padded with slashes, which name the same
// directory.
inline std::string dir_for_path_length(const std::string &dir, long pid, size_t length) {
    size_t fixed = dir.size() + std::string("/cascade.").size() + std::to_string(pid).size();
    return length > fixed ? dir + std::string(length - fixed, '/') : dir;
}

#endif
