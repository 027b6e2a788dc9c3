// SPDX-License-Identifier: Apache-2.0
#ifndef DRAVIK_TESTS_RESULTS_TEXT_H
#define DRAVIK_TESTS_RESULTS_TEXT_H

#include <nlohmann/json.hpp>
#include <string>

#include "files.h"
#include "results_read.h"

// A results file as the commands read it, and its JSON as written, for the
// tests that check the file itself field by field.
struct results_with_text : dravik::results_file {
    nlohmann::json doc;
};

inline results_with_text read_results_text(const std::string &path) {
    results_with_text r{dravik::read_results(path), {}};
    r.doc = nlohmann::json::parse(read_file(path));
    return r;
}

#endif
