// SPDX-License-Identifier: Apache-2.0
// Text from a results file, made safe to print on a terminal.  A host name
// or a status holding ESC sequences would otherwise set the terminal's title
// or colours; invalid UTF-8 would show as whatever the terminal makes of it.
#ifndef DRAVIK_SUITE_TEXT_ESCAPE_H
#define DRAVIK_SUITE_TEXT_ESCAPE_H

#include <string>
#include <string_view>

namespace dravik {

// The text with every control character shown as a visible escape: C0
// controls other than tab and newline and DEL as \xHH, the C1 code points
// U+0080..U+009F as \u00HH, and every byte that is not part of valid UTF-8
// as \xHH.  Every other character, multi-byte ones included, is kept.
std::string terminal_safe(std::string_view text);

}  // namespace dravik

#endif
