// SPDX-License-Identifier: Apache-2.0
#include "atomic_write.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "signals.h"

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

// Writes all of content to fd.  A descriptor may be non-blocking (a device
// is opened so, an inherited one may be): then poll waits until it takes
// more.  A stop signal ends a wait, so that a stalled reader cannot hold the
// runner after ^C.
void write_all(int fd, const std::string &path, const std::string &content) {
    for (size_t done = 0; done < content.size();) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n >= 0) {
            done += size_t(n);
            continue;
        }
        int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            struct pollfd p {};
            p.fd = fd;
            p.events = POLLOUT;
            if (poll(&p, 1, -1) >= 0) continue;
            error = errno;
        }
        if (error != EINTR) fail(path, "write", error);
        if (stop_signal() != 0) fail(path, "write", EINTR);
    }
}

// "N" of /dev/fd/N: decimal digits only, within int.
int descriptor_number(const std::string &digits) {
    if (digits.empty() || digits.size() > 9) return -1;
    for (char c : digits)
        if (c < '0' || c > '9') return -1;
    return std::atoi(digits.c_str());
}

int named_descriptor(const std::string &path) {
    if (path == "-" || path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    for (const char *prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        std::string p = prefix;
        if (path.compare(0, p.size(), p) == 0) return descriptor_number(path.substr(p.size()));
    }
    return -1;
}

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
        ssize_t n = ::write(tmp.fd, content.data() + done, content.size() - done);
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

bool harmless_character_device(dev_t number) {
    const unsigned int m = major(number), n = minor(number);
    switch (m) {
        case 1:  // null, zero, full, random, urandom, kmsg; not mem, kmem, port
            return n == 3 || n == 5 || n == 7 || n == 8 || n == 9 || n == 11;
        case 5:  // tty, console; not ptmx, whose new master nobody reads
            return n <= 1;
        case 3:    // BSD pty slaves
        case 4:    // virtual consoles and serial lines
        case 166:  // USB modems
        case 188:  // USB serial adapters
        case 204:  // other serial lines
        case 229:  // hypervisor consoles
            return true;
        default:  // Unix 98 pty slaves
            return m >= 136 && m <= 143;
    }
}

output_target::output_target(std::string path) : path_(std::move(path)) {
    descriptor_ = named_descriptor(path_);
    if (descriptor_ >= 0) {
        kind_ = kind::descriptor;
        return;
    }
    // Through links: a link to a device is the device.  What cannot be
    // looked at (nothing there yet, a folder that is missing) is a file,
    // which the check then tries.
    struct stat st {};
    if (stat(path_.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) throw unusable_target(path_ + ": is a directory");
    // Results written over a disk as root would destroy it.
    if (S_ISBLK(st.st_mode)) throw unusable_target(path_ + ": is a block device");
    if (S_ISSOCK(st.st_mode))
        throw unusable_target(path_ + ": is a socket (give its descriptor, /dev/fd/N, instead)");
    if (S_ISCHR(st.st_mode)) {
        if (!harmless_character_device(st.st_rdev))
            throw unusable_target(path_ +
                                  ": is a character device other than a terminal, /dev/null or "
                                  "/dev/full; writing it could destroy what it holds");
        kind_ = kind::character_device;
    }
    if (S_ISFIFO(st.st_mode)) kind_ = kind::fifo;
}

output_target::~output_target() {
    if (device_fd_ >= 0) close(device_fd_);
}

void output_target::check() {
    switch (kind_) {
        case kind::descriptor: {
            int flags = fcntl(descriptor_, F_GETFL);
            if (flags == -1)
                fail(path_, ("descriptor " + std::to_string(descriptor_)).c_str(), errno);
            if ((flags & O_ACCMODE) == O_RDONLY)
                throw write_error(path_ + ": descriptor " + std::to_string(descriptor_) +
                                  " is not open for writing");
            return;
        }
        case kind::character_device: {
            if (device_fd_ >= 0) return;
            // No O_CREAT, no O_TRUNC: a device is written in place.
            // O_NONBLOCK: opening a terminal line must not wait for a carrier.
            int fd = open(path_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) fail(path_, "cannot open", errno);
            struct stat st {};
            if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
                close(fd);
                throw write_error(path_ + ": is no longer a character device");
            }
            device_fd_ = fd;
            return;
        }
        case kind::fifo:
            // Opening it now would wait for a reader; writable is enough.
            if (access(path_.c_str(), W_OK) != 0) fail(path_, "cannot write", errno);
            return;
        case kind::file:
            if (unlink(write_temporary_beside(path_, "").c_str()) != 0)
                fail(path_, "cannot remove the temporary file beside it", errno);
            return;
    }
}

void output_target::write(const std::string &content) {
    switch (kind_) {
        case kind::descriptor:
            write_all(descriptor_, path_, content);
            return;
        case kind::character_device: {
            check();
            write_all(device_fd_, path_, content);
            int fd = device_fd_;
            device_fd_ = -1;
            if (close(fd) != 0) fail(path_, "close", errno);
            return;
        }
        case kind::fifo: {
            // Waits for a reader, as tee does; a stop signal ends the wait.
            int fd;
            while ((fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC)) < 0) {
                if (errno != EINTR) fail(path_, "cannot open", errno);
                if (stop_signal() != 0) fail(path_, "waiting for a reader", EINTR);
            }
            struct stat st {};
            if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
                // Replaced since the check: never written over in place.
                close(fd);
                throw write_error(path_ + ": is no longer a FIFO");
            }
            try {
                write_all(fd, path_, content);
            } catch (...) {
                close(fd);
                throw;
            }
            if (close(fd) != 0) fail(path_, "close", errno);
            return;
        }
        case kind::file:
            write_file_atomically(path_, content);
            return;
    }
}

std::optional<std::pair<dev_t, ino_t>> output_target::identity() const {
    struct stat st {};
    int fd = kind_ == kind::descriptor ? descriptor_ : device_fd_;
    int got = fd >= 0 ? fstat(fd, &st) : stat(path_.c_str(), &st);
    if (got != 0) return std::nullopt;
    return std::make_pair(st.st_dev, st.st_ino);
}

std::string write_rescue_file(const std::string &dir, const std::string &content) {
    std::string pattern = dir + "/dravik-rescue-XXXXXX.json";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    temporary file;
    file.fd = mkostemps(name.data(), int(std::strlen(".json")), O_CLOEXEC);
    if (file.fd < 0) fail(pattern, "cannot create", errno);
    file.name = name.data();
    write_all(file.fd, file.name, content);
    if (fsync(file.fd) != 0) fail(file.name, "fsync", errno);
    int fd = file.fd;
    file.fd = -1;
    if (close(fd) != 0) fail(file.name, "close", errno);
    file.kept = true;
    return file.name;
}

namespace {

int standard_output_errno = 0;  // the first failure to write standard output

}  // namespace

void print_to_standard_output(const std::string &text) {
    errno = 0;
    bool failed =
        std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0;
    if (failed && standard_output_errno == 0) standard_output_errno = errno != 0 ? errno : EIO;
}

int standard_output_error() {
    errno = 0;
    if (std::fflush(stdout) != 0 && standard_output_errno == 0)
        standard_output_errno = errno != 0 ? errno : EIO;
    // The error flag without a failure of ours: a write elsewhere failed
    // and its error number is gone.
    if (standard_output_errno == 0 && std::ferror(stdout)) standard_output_errno = EIO;
    return standard_output_errno;
}

int standard_output_status() {
    if (standard_output_error() == 0) return 0;
    static bool reported = false;
    if (!reported) {
        reported = true;
        std::fprintf(stderr, "dravik: write error on standard output: %s\n",
                     std::strerror(standard_output_errno));
        std::fflush(stderr);
    }
    return 1;
}

void open_standard_descriptors() {
    // In order, so that each open takes the lowest free descriptor: this one.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == 1) standard_output_errno = EBADF;
        int opened = open("/dev/null", O_RDWR);
        if (opened != -1 && opened != fd) close(opened);
    }
}

}  // namespace dravik
