// SPDX-License-Identifier: Apache-2.0
// Text from a results file as the terminal formats print it.
#include <gtest/gtest.h>

#include <string>

#include "text_escape.h"

using namespace dravik;

namespace {

TEST(TerminalSafe, ControlsAndInvalidBytesBecomeEscapes) {
    using namespace std::string_literals;
    // The split literals stop a hex escape from swallowing the digits after it, and the s suffix
    // keeps the text after the NUL.
    const struct {
        const char *name;
        std::string in;
        std::string out;
    } cases[] = {
        {"title sequence", "\x1b]0;TITLE\x07", "\\x1b]0;TITLE\\x07"},
        {"colour", "a\x1b[31mb", "a\\x1b[31mb"},
        {"NUL and CR", "a\0b\r"s, "a\\x00b\\x0d"},
        {"DEL", "x\x7f", "x\\x7f"},
        {"C1 CSI",
         "\xc2\x9b"
         "2J",
         "\\u009b2J"},
        {"first and last C1", "\xc2\x80\xc2\x9f", "\\u0080\\u009f"},
        {"first after C1 kept", "\xc2\xa0", "\xc2\xa0"},
        {"lone lead byte at the end", "ab\xc2", "ab\\xc2"},
        {"lead byte before ASCII",
         "\xc2"
         "A",
         "\\xc2A"},
        {"bytes never in UTF-8", "\xff\xfe", "\\xff\\xfe"},
        {"stray continuation", "\x80", "\\x80"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"euro sign cut short", "\xe2\x82", "\\xe2\\x82"},
        {"euro sign", "5 \xe2\x82\xac", "5 \xe2\x82\xac"},
        {"four-byte character", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"tab and newline kept", "a\tb\nc", "a\tb\nc"},
        {"plain text, backslash too", "bench-1 \\x1b", "bench-1 \\x1b"},
        {"empty", "", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(terminal_safe(c.in), c.out) << c.name;
}

}  // namespace
