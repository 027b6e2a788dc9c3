// SPDX-License-Identifier: Apache-2.0
// The runner's CPU lists (--pin, and the DRAVIK_CPUS it hands on): the table
// of the syntax shared with the harness's parser, the round trip through
// format_cpu_list, and the mask a child applies before its exec.
#include "cpu_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cpu_list_cases.h"

namespace {

class CpuList : public ::testing::TestWithParam<cpu_list_case> {};

TEST_P(CpuList, ReadsAndChecks) {
    const cpu_list_case &c = GetParam();
    if (c.error == nullptr) {
        std::vector<int> cpus;
        ASSERT_NO_THROW(cpus = dravik::read_cpu_list(c.text, cpu_list_allowed));
        EXPECT_EQ(cpus, c.cpus);
        EXPECT_EQ(dravik::parse_cpu_list(dravik::format_cpu_list(cpus)), cpus)
            << dravik::format_cpu_list(cpus);
    } else {
        try {
            dravik::read_cpu_list(c.text, cpu_list_allowed);
            FAIL() << "accepted";
        } catch (const dravik::cpu_list_error &e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

std::string name_of(const ::testing::TestParamInfo<cpu_list_case> &row) {
    return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(Table, CpuList, ::testing::ValuesIn(cpu_list_cases), name_of);

TEST(CpuList, FormatsAsTasksetPrints) {
    for (const cpu_format_case &c : cpu_format_cases)
        EXPECT_EQ(dravik::format_cpu_list(c.cpus), c.text);
}

std::string message_of(const std::function<void()> &call) {
    try {
        call();
    } catch (const dravik::cpu_list_error &e) {
        return e.what();
    }
    return "(no error)";
}

// Without the allowed set the list is only read; a list of two billion CPUs
// is still refused rather than expanded.
TEST(CpuList, ParseAloneChecksNothingButTheSize) {
    EXPECT_EQ(dravik::parse_cpu_list("9,4000"), (std::vector<int>{9, 4000}));
    EXPECT_EQ(message_of([] { dravik::parse_cpu_list("0-2000000000"); }),
              "\"0-2000000000\" names more than 1048576 CPUs");
    EXPECT_EQ(message_of([] {
                  dravik::check_cpus_allowed({0, 7, 9, 12}, cpu_list_allowed);
              }),
              "CPU 9 is not one this process may use (allowed: 0-7)");
    EXPECT_NO_THROW(dravik::check_cpus_allowed({}, cpu_list_allowed));
}

// A thread narrowed by the mask sees exactly that CPU as allowed.
TEST(CpuList, MaskNarrowsTheCallingThread) {
    std::vector<int> allowed = dravik::allowed_cpus();
    ASSERT_FALSE(allowed.empty());
    dravik::cpu_mask both({allowed.back(), allowed.front(), allowed.back()});
    EXPECT_EQ(both.count(), allowed.size() > 1 ? 2 : 1);

    dravik::cpu_mask last({allowed.back()});
    int applied = -1;
    std::vector<int> seen;
    std::thread narrowed([&] {
        applied = last.apply(0);
        seen = dravik::allowed_cpus();
    });
    narrowed.join();
    EXPECT_EQ(applied, 0);
    EXPECT_EQ(seen, std::vector<int>{allowed.back()});
    EXPECT_EQ(dravik::allowed_cpus(), allowed) << "the test's own thread is untouched";
}

}  // namespace
