// SPDX-License-Identifier: Apache-2.0
#include "scratch_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "signals.h"

namespace dravik {

namespace {

// Makes a uniquely named folder, writes and reads files in it, and takes it down again. The object
// holds a path and an open descriptor: files are opened relative to the descriptor, while the
// final rmdir goes by path. remove() and keep() both close the descriptor and empty path_, and an
// empty path_ marks an object with no folder left to remove.
std::string with_errno(const std::string &what, int error) {
    return what + ": " + std::strerror(error);
}

}  // namespace

std::string temporary_root() {
    const char *tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

scratch_dir::scratch_dir(const std::string &root, const std::string &prefix,
                         scratch_removal removal)
    : removal_(std::move(removal)) {
    std::string pattern = root + "/" + prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    stop_signals_blocked blocked;
    if (mkdtemp(name.data()) == nullptr) {
        // Saved first, because building the message may change errno.
        int error = errno;
        throw scratch_dir_error(with_errno("cannot make " + pattern, error), error, false);
    }
    path_ = name.data();
    // mkdtemp made it 0700 already; a name in a shared root that is not our
    // folder by the time it is opened is refused.
    fd_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0 || fchmod(fd_, 0700) != 0) {
        int error = errno;
        // The message is built before remove(), which empties path_. The call is needed because a
        // constructor that throws never gets its destructor run.
        std::string why = with_errno("cannot open " + path_, error);
        remove();
        throw scratch_dir_error(why, error, true);
    }
}

void scratch_dir::write(const std::string &name, const std::string &text) const {
    std::string where = path_ + "/" + name;
    // O_EXCL makes an existing name an error, so a file or link already there is not written
    // through.
    int out = openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        int error = errno;
        throw scratch_dir_error(with_errno("cannot write " + where, error), error, true);
    }
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(out, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in for it.
            int error = n < 0 ? errno : EIO;
            close(out);
            throw scratch_dir_error(with_errno("cannot write " + where, error), error, true);
        }
        done += size_t(n);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (close(out) != 0) {
        int error = errno;
        throw scratch_dir_error(with_errno("cannot write " + where, error), error, true);
    }
}

std::optional<std::string> scratch_dir::read(const std::string &name) const {
    int in = openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return std::nullopt;
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A failure midway drops what was read so far: the caller gets the whole file or nothing.
        if (n < 0) {
            close(in);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, size_t(n));
    }
    close(in);
    return text;
}

std::vector<std::string> scratch_dir::remove() {
    // Makes a second call harmless, such as the destructor's after an explicit remove() or keep().
    if (path_.empty()) return {};
    std::vector<std::string> kept = remove_scratch(path_, removal_, fd_);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    path_.clear();
    return kept;
}

std::string scratch_dir::keep() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    // Emptying path_ here is what stops the destructor from deleting the folder.
    return std::exchange(path_, std::string());
}

std::vector<std::string> remove_scratch(const std::string &path, const scratch_removal &removal,
                                        int dir_fd) {
    std::vector<std::string> kept;
    // The listing gets a descriptor of its own: closedir closes it.
    int listing = dir_fd >= 0 ? fcntl(dir_fd, F_DUPFD_CLOEXEC, 0)
                              : open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listing >= 0 ? fdopendir(listing) : nullptr;
    if (dir == nullptr) {
        int error = errno;
        if (listing >= 0) close(listing);
        // A folder that no longer exists counts as removed, so it adds no line.
        if (error != ENOENT)
            kept.push_back(path + ": kept (cannot be read: " + std::strerror(error) + ")");
        return kept;
    }
    // A descriptor duplicated from dir_fd shares its offset: list from the start.
    rewinddir(dir);
    // Names are gathered before anything is unlinked, since deleting entries during readdir can
    // disturb the listing.
    std::vector<std::string> names;
    while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    int at = dirfd(dir);
    for (const std::string &name : names) {
        std::string full = path + "/" + name;
        struct stat st {};
        // A symbolic link is judged by its own mode, not its target's, so an owned() that asks for
        // a regular file refuses it.
        if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            removal.owned(name, st.st_mode)) {
            if (unlinkat(at, name.c_str(), 0) != 0)
                kept.push_back(full + ": kept (cannot be removed: " + std::strerror(errno) + ")");
            continue;
        }
        kept.push_back(full + ": kept (" + removal.not_owned + ")");
    }
    closedir(dir);
    // Anything left inside makes rmdir fail too, so one foreign file gives two lines: its own and
    // the folder's.
    if (rmdir(path.c_str()) != 0 && errno != ENOENT)
        kept.push_back(path + ": kept (" + std::strerror(errno) + ")");
    return kept;
}

}  // namespace dravik
