// SPDX-License-Identifier: Apache-2.0
#include "text_escape.h"

namespace dravik {

namespace {

bool continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Length of the valid UTF-8 sequence at text[at] (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF); 0 when it is not one.
size_t sequence_length(std::string_view text, size_t at) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    size_t left = text.size() - at;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && continuation(byte(at + 1)) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3 || !continuation(byte(at + 1)) || !continuation(byte(at + 2))) return 0;
        unsigned char second = byte(at + 1);
        if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
        if (lead == 0xED && second > 0x9F) return 0;  // surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || !continuation(byte(at + 1)) || !continuation(byte(at + 2)) ||
            !continuation(byte(at + 3)))
            return 0;
        unsigned char second = byte(at + 1);
        if (lead == 0xF0 && second < 0x90) return 0;  // overlong
        if (lead == 0xF4 && second > 0x8F) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

// "\\x1b" for a byte, "\\u009b" for a code point: a prefix, then hex digits.
void append_escape(std::string &out, const char *prefix, unsigned value, int digits) {
    static const char hex[] = "0123456789abcdef";
    out += prefix;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
}

}  // namespace

std::string terminal_safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[at]);
        size_t length = sequence_length(text, at);
        if (length == 0) {
            append_escape(out, "\\x", b, 2);
            ++at;
        } else if (length == 1 && ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F)) {
            append_escape(out, "\\x", b, 2);
            ++at;
        } else if (length == 2 && b == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
            append_escape(out, "\\u", static_cast<unsigned char>(text[at + 1]), 4);
            at += 2;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

}  // namespace dravik
