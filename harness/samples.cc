// SPDX-License-Identifier: Apache-2.0
// DRAVIK_SAMPLES: the ring is copied out before the statistics reorder it,
// the copies the outlier rule removed are marked once it has run, and the
// document is written by hand (the harness links no JSON library), with
// numbers that read back as the very doubles the run recorded.
#include "samples.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "counters.h"
#include "internal.h"

namespace {

std::optional<std::string> samples_path;

struct kept_samples {
    std::vector<double> usecs_per_call;
    std::vector<double> t_us;
    std::vector<bool> outlier;
};
kept_samples kept;
bool kept_all = false;  // false when the copies could not be made

void say(const char *what, int error) {
    std::fprintf(stderr, "%s: DRAVIK_SAMPLES: %s %s: %s\n", dv_procname, what,
                 samples_path->c_str(), std::strerror(error));
}

// The same bits: a sample that is not a number matches its own copy.
bool same_value(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Shortest text that reads back as the same double; null for what JSON has
// no number for.
void append_number(std::string &out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char text[32];
    std::to_chars_result r = std::to_chars(text, text + sizeof text, v);
    out.append(text, r.ptr);
}

void append_integer(std::string &out, int64_t v) {
    char text[24];
    std::to_chars_result r = std::to_chars(text, text + sizeof text, v);
    out.append(text, r.ptr);
}

template <typename Values, typename Append>
void append_array(std::string &out, const char *name, const Values &values, Append append) {
    out += ", \"";
    out += name;
    out += "\": [";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ", ";
        append(out, values[i]);
    }
    out += ']';
}

std::string document(const run_barrier *record) {
    std::string out = "{\"format\": \"dravik-samples\", \"version\": 1, \"batch\": ";
    append_integer(out, dv_optB);
    out += ", \"participants\": ";
    append_integer(out, int64_t(dv_optP) * dv_optT);
    append_array(out, "samples", kept.usecs_per_call, append_number);
    append_array(out, "t_us", kept.t_us, append_number);
    append_array(out, "outlier", kept.outlier,
                 [](std::string &o, bool v) { o += v ? "true" : "false"; });
    append_counters(out, record);
    out += "}\n";
    return out;
}

bool write_all(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

}  // namespace

void read_samples_path() {
    const char *path = std::getenv("DRAVIK_SAMPLES");
    if (path != nullptr) samples_path = path;
}

bool samples_wanted() {
    return samples_path.has_value();
}

void keep_samples(const run_barrier *record) {
    if (!samples_path) return;
    int n = record->nsamples < record->capacity ? record->nsamples : record->capacity;
    if (n < 0) n = 0;
    // Oldest first, as trim_samples turns a wrapped ring.
    uint64_t capacity = uint64_t(record->capacity);
    uint64_t oldest = record->cycles > capacity ? record->cycles % capacity : 0;
    try {
        kept.usecs_per_call.reserve(size_t(n));
        kept.t_us.reserve(size_t(n));
        kept.outlier.assign(size_t(n), false);
        for (int k = 0; k < n; ++k) {
            uint64_t slot = (oldest + uint64_t(k)) % capacity;
            // Divided exactly as trim_samples divides, so that mark_outliers
            // can find the kept values among these bit for bit.
            kept.usecs_per_call.push_back(record->samples[slot] / 1000);
            kept.t_us.push_back(double(record->ends[slot] - record->first_start) / 1000);
        }
        kept_all = true;
    } catch (const std::bad_alloc &) {
        kept = kept_samples{};
    }
}

// trim_samples removes by value alone and keeps the rest in their order, so
// the values it kept are a subsequence of the copies in which equal values
// share one fate: taking each copy that matches the next kept value finds
// exactly the removed ones.
void mark_outliers(const run_barrier *record) {
    if (!kept_all) return;
    int next = 0;
    for (size_t i = 0; i < kept.usecs_per_call.size(); ++i) {
        if (next < record->nsamples && same_value(kept.usecs_per_call[i], record->samples[next]))
            ++next;
        else
            kept.outlier[i] = true;
    }
}

void write_samples(const run_barrier *record) {
    if (!samples_path) return;
    if (!kept_all) {
        say("no memory for the samples of", ENOMEM);
        return;
    }
    std::string text;
    try {
        text = document(record);
    } catch (const std::bad_alloc &) {
        say("no memory for the samples of", ENOMEM);
        return;
    }
    int fd =
        open(samples_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd == -1) {
        say("cannot create", errno);
        return;
    }
    bool written = write_all(fd, text);
    int error = errno;
    if (close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written) return;
    // A cut document would only mislead its reader; the file is ours, made just now.
    unlink(samples_path->c_str());
    say("cannot write", error);
}
