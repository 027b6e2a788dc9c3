// SPDX-License-Identifier: Apache-2.0
#include "browser.h"

#include <unistd.h>

// Runs a headless browser on a local page and picks the page's console messages out of what the
// browser logged. The --enable-logging=stderr switch is what sends those messages to standard
// error, the text console_lines expects; without it there would be nothing to find.
program_output screenshot(const std::string &browser, const std::string &page,
                          const std::string &png, const std::string &profile) {
    std::vector<std::string> args = {"--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile,
                                     "--enable-logging=stderr",
                                     "--v=0",
                                     "--screenshot=" + png,
                                     "--window-size=1280,1600",
                                     "file://" + page};
    // Chromium's sandbox cannot start as root.
    if (geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
    return run(browser, args, 60);
}

std::vector<std::string> console_lines(const std::string &err) {
    std::vector<std::string> lines;
    // Only a line with the tag is kept, so a message that spans lines keeps just its first.
    for (const std::string &line : split_lines(err))
        if (line.find(":CONSOLE") != std::string::npos) lines.push_back(line);
    return lines;
}
