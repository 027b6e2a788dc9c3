// SPDX-License-Identifier: Apache-2.0
// Linked with -Wl,--wrap=open_perf_event into a benchmark program, so that a
// test can make the harness's perf_event_open fail as a kernel or a policy
// would.  DRAVIK_TEST_PERF=<errno name> fails every event with that error;
// DRAVIK_TEST_PERF=<errno name>:hardware fails only the hardware events and
// opens the others for real.  Unset, every call is the real one.
#include <linux/perf_event.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" int __real_open_perf_event(perf_event_attr *, pid_t, int, int, unsigned long);

namespace {

struct named_error {
    const char *name;
    int error;
};

constexpr named_error errors[] = {
    {"EACCES", EACCES},         {"EPERM", EPERM},   {"ENOENT", ENOENT},
    {"EOPNOTSUPP", EOPNOTSUPP}, {"EMFILE", EMFILE}, {"EINVAL", EINVAL},
};

}  // namespace

extern "C" int __wrap_open_perf_event(perf_event_attr *attr, pid_t pid, int cpu, int group_fd,
                                      unsigned long flags) {
    const char *setting = std::getenv("DRAVIK_TEST_PERF");
    if (setting != nullptr) {
        const char *colon = std::strchr(setting, ':');
        size_t length = colon ? size_t(colon - setting) : std::strlen(setting);
        bool only_hardware = colon != nullptr && std::strcmp(colon + 1, "hardware") == 0;
        for (const named_error &e : errors) {
            if (std::strlen(e.name) != length || std::strncmp(e.name, setting, length) != 0)
                continue;
            if (only_hardware && attr->type != PERF_TYPE_HARDWARE) break;
            errno = e.error;
            return -1;
        }
    }
    return __real_open_perf_event(attr, pid, cpu, group_fd, flags);
}
