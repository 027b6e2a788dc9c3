#include "atomic_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dravik {

namespace {

[[noreturn]] void fail(const std::string &path, const char *step, int error) {
    throw write_error(path + ": " + step + ": " + std::strerror(error));
}

// A closed descriptor, and the temporary name removed unless it is kept.
struct temporary {
    std::string name;
    int fd = -1;
    bool kept = false;
    ~temporary() {
        if (fd >= 0) close(fd);
        if (!name.empty() && !kept) unlink(name.c_str());
    }
};

}  // namespace

std::string write_temporary_beside(const std::string &path, const std::string &content) {
    std::string::size_type slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) throw write_error(path + ": not a file name");

    temporary tmp;
    // O_EXCL: a name another writer (or an attacker in a shared directory)
    // made first is never opened; the next number is tried instead.
    for (unsigned attempt = 0; tmp.fd < 0; ++attempt) {
        std::string name = dir + "." + base + "." + std::to_string(getpid()) + "." +
                           std::to_string(attempt) + ".tmp";
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            tmp.fd = fd;
            tmp.name = name;
        } else if (errno != EEXIST || attempt == 99) {
            fail(path, "cannot create a temporary file beside it", errno);
        }
    }
    for (size_t done = 0; done < content.size();) {
        ssize_t n = write(tmp.fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(path, "write", errno);
        done += size_t(n);
    }
    if (fsync(tmp.fd) != 0) fail(path, "fsync", errno);
    int fd = tmp.fd;
    tmp.fd = -1;
    if (close(fd) != 0) fail(path, "close", errno);
    tmp.kept = true;
    return tmp.name;
}

void write_file_atomically(const std::string &path, const std::string &content) {
    std::string name = write_temporary_beside(path, content);
    if (rename(name.c_str(), path.c_str()) != 0) {
        int error = errno;
        unlink(name.c_str());
        fail(path, "rename", error);
    }
}

}  // namespace dravik
