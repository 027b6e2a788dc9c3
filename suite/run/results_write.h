// SPDX-License-Identifier: Apache-2.0
// Writing the results file of `dravik run`: the document (schema
// "dravik-results", version 4: version 1, a `repetition` in every run from
// version 2, from version 3 what each pilot step saw and each run's
// samples, percentiles and drift, and from version 4 --pin-one's CPU)
// and its atomic publication, so that no reader
// ever sees half a file, with results/latest.json pointing at the newest one.
#ifndef DRAVIK_SUITE_RESULTS_WRITE_H
#define DRAVIK_SUITE_RESULTS_WRITE_H

#include <sys/types.h>

#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "batch.h"
#include "context.h"
#include "output_parse.h"
#include "results_json.h"
#include "results_model.h"
#include "utc_time.h"  // rfc3339_utc and file_stamp, which the records use

namespace dravik {

constexpr int results_version_written = 5;

// The model of the file: header gives the started and ended times, the
// command line, options, context and warnings (an empty options or context
// when it has none); the schema and versions are this build's, and the
// runs are the records as the runner filled them.
results_model results_model_of(results_model header, const std::vector<run_entry> &runs,
                               bool interrupted);

// The document of the model (document_json) and its parts.
results_json results_document(results_model header, const std::vector<run_entry> &runs,
                              bool interrupted);

class results_write_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The results file is in place, but latest.json could not be pointed at
// it: the file is not lost, only the link is stale.
class latest_link_error : public results_write_error {
  public:
    latest_link_error(const std::string &what, std::string published_path)
        : results_write_error(what), published(std::move(published_path)) {}
    std::string published;
};

// The default results folder, made when missing (and kept).
constexpr const char *default_results_dir = "results";
void make_results_dir(const std::string &dir);

// "dravik-<host>-<stamp>.json", the host made safe for a file name.
std::string default_results_name(const std::string &host, std::time_t started);

// Publishes text in dir under name, or under name with "-<pid>" before
// ".json" when name is taken, without ever replacing another run's file;
// then points dir/latest.json at it (a relative symbolic link, replaced
// atomically).  Returns the path written; throws results_write_error, or
// latest_link_error once the file is published.
std::string publish_default(const std::string &dir, const std::string &name, pid_t pid,
                            const std::string &text);

}  // namespace dravik

#endif
