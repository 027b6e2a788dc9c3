// SPDX-License-Identifier: Apache-2.0
#include "test_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Aborts instead of throwing, so callers need not handle a half-made folder.
[[noreturn]] void fail(const std::string &what, const std::string &path) {
    std::fprintf(stderr, "test_dir: cannot %s %s\n", what.c_str(), path.c_str());
    std::abort();
}

}  // namespace

test_dir::test_dir(const std::string &tag, const char *base) {
    // An explicit base wins over TMPDIR; an unset or empty choice falls back to /tmp.
    const char *tmp = base ? base : std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/dravik-" + tag + ".XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer ending in a null
    // byte.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        fail(std::string("make (") + std::strerror(errno) + ")", pattern);
    path_ = name.data();
}

test_dir::~test_dir() {
    remove_tree(path_);
}

std::string test_dir::sub(const std::string &name) const {
    std::string dir = *this / name;
    std::error_code ec;
    // A folder that already exists is no error here, so sub can be called again for the same name.
    fs::create_directories(dir, ec);
    if (ec) fail("make folder", dir);
    return dir;
}

std::string test_dir::put(const std::string &relative, const std::string &text) const {
    std::string file = *this / relative;
    std::error_code ec;
    fs::create_directories(fs::path(file).parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the check, because buffered text may fail to reach the disk only when it is
    // flushed.
    out.close();
    if (ec || !out) fail("write", file);
    return file;
}

std::vector<std::string> test_dir::entries() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void remove_tree(const std::string &path) {
    std::error_code ec;
    // Looks at the link itself, so a link to a folder is not taken for a folder: it skips the
    // descent and is unlinked below.
    fs::file_status st = fs::symlink_status(path, ec);
    if (ec) return;
    if (st.type() == fs::file_type::directory) {
        // A folder without write and search permission keeps its entries
        // from unlink, even when the files themselves are read-only or not.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        // The names are gathered first, so the folder is not changed while it is being listed.
        std::vector<std::string> inside;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            inside.push_back(it->path().string());
        // Contents go before their folder, since fs::remove takes a folder only when it is empty.
        for (const std::string &p : inside) remove_tree(p);
    }
    fs::remove(path, ec);
}
