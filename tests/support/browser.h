// SPDX-License-Identifier: Apache-2.0
// Pages in a real browser: Chromium's headless screenshot of a page, and the
// messages of the page's console in what it wrote.
#ifndef DRAVIK_TESTS_SUPPORT_BROWSER_H
#define DRAVIK_TESTS_SUPPORT_BROWSER_H

#include <string>
#include <vector>

#include "run.h"

// The screenshot of page (a path) into png by the Chromium at browser, with
// the profile folder profile (made by the caller, one per run); 60 s at most.
program_output screenshot(const std::string &browser, const std::string &page,
                          const std::string &png, const std::string &profile);

// The lines of a page's console in Chromium's standard error; its own ERROR
// lines (D-Bus, GPU) come on every run and are not among them.
std::vector<std::string> console_lines(const std::string &err);

#endif
