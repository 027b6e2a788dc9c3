#include "files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

std::string read_file(const std::string &path) {
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) return text;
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
    char path[] = "/tmp/dravik-test.XXXXXX";
    int fd = mkstemp(path);
    if (fd == -1 || write(fd, text.data(), text.size()) != ssize_t(text.size())) std::abort();
    close(fd);
    return path;
}

bool is_open(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}
