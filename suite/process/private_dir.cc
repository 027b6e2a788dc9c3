#include "private_dir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "program_facts.h"
#include "signals.h"

namespace dravik {

std::string temporary_root() {
    const char *tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

void make_private_dir(std::string *path) {
    std::string pattern = temporary_root() + "/dravik-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    stop_signals_blocked blocked;
    if (mkdtemp(name.data()) == nullptr)
        throw private_dir_error("cannot make a private directory " + pattern + ": " +
                                std::strerror(errno));
    *path = name.data();
}

bool is_cascade_name(const std::string &name) {
    const std::string prefix = relay_scratch_prefix;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

std::vector<std::string> remove_private_dir(const std::string &path) {
    std::vector<std::string> kept;
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr) {
        if (errno != ENOENT)
            kept.push_back(path + ": kept (cannot be read: " + std::strerror(errno) + ")");
        return kept;
    }
    std::vector<std::string> names;
    while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    for (const std::string &name : names) {
        std::string full = path + "/" + name;
        struct stat st {};
        if (is_cascade_name(name) && lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (unlink(full.c_str()) != 0)
                kept.push_back(full + ": kept (cannot be removed: " + std::strerror(errno) + ")");
            continue;
        }
        kept.push_back(full + ": kept (not made by the runner's programs)");
    }
    if (rmdir(path.c_str()) != 0 && errno != ENOENT)
        kept.push_back(path + ": kept (" + std::strerror(errno) + ")");
    return kept;
}

}  // namespace dravik
