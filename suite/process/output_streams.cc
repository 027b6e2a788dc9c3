// SPDX-License-Identifier: Apache-2.0
#include "output_streams.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <vector>

namespace dravik {

namespace {

// Sends whole messages to descriptor 2 and remembers a loss. print_to_stderr formats its text and
// passes it to write_to_stderr, which sets one flag at the first failed write. Nothing clears that
// flag, so later calls return at once and output_failed() still sees the loss at the end.
bool stderr_write_failed = false;

bool stderr_failed() {
    return stderr_write_failed || std::ferror(stderr) != 0 || std::cerr.fail();
}

}  // namespace

void write_to_stderr(const std::string &text) {
    // Lines already lost are not worth more failing writes, and a part
    // written after a failure would be a torn line.
    if (stderr_failed()) return;
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(2, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            stderr_write_failed = true;
            return;
        }
        done += size_t(n);
    }
}

void print_to_stderr(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args, so the copy must be taken before it.
    va_copy(again, args);
    int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (size > 0) {
        // The measured size leaves out the closing null: "abc" gives 3, needs 4 bytes here, and 3
        // are written.
        std::vector<char> text(size_t(size) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        write_to_stderr(std::string(text.data(), size_t(size)));
    }
    va_end(again);
}

bool output_failed() {
    std::cout.flush();
    std::fflush(stdout);
    std::cerr.flush();
    return stderr_failed() || std::ferror(stdout) != 0 || std::cout.fail();
}

}  // namespace dravik
