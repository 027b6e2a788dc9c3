// SPDX-License-Identifier: Apache-2.0
// The checks that keep a command's outputs from destroying data: two outputs
// of one command naming one file (the second would replace the first, or
// the results would replace the history they were to be added to), an
// output naming one of the command's inputs, and an output naming an SQLite
// database (a history, or another application's), which a results file or a
// page would replace whole.  Made before anything runs or is written.
#ifndef DRAVIK_SUITE_OUTPUT_CLASH_H
#define DRAVIK_SUITE_OUTPUT_CLASH_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dravik {

// What a path names for these checks: the (device, inode) of the regular
// file there, or, where nothing is there yet, of its folder with the name
// it would be made under.  nullopt for a device, a FIFO or a descriptor
// name ("-", /dev/fd/N), which are written in place and replace nothing,
// and for a path whose folder cannot be looked at (its own check says so).
struct path_identity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;  // "" for an existing file
    bool operator==(const path_identity &) const = default;
};
std::optional<path_identity> path_identity_of(const std::string &path);

// Whether path is a regular file whose first 16 bytes are SQLite's header
// ("SQLite format 3" and a NUL).  Only a regular file is opened: a FIFO
// would block, a device would be read.
bool is_sqlite_file(const std::string &path);

// One output of a command: its option as the user gave it ("--out", "-o")
// and its path.  An empty path is no output.
struct named_output {
    std::string option;
    std::string path;
};

// Throws failure(usage) when two of the outputs name one file ("--out x.json
// and --csv ./x.json name one file"): the later write would replace the
// earlier.
void refuse_outputs_sharing_a_file(const std::vector<named_output> &outputs);

// Throws failure(usage) when the output names an SQLite database ("--csv
// h.db: is an SQLite database (a history?); it is not replaced").
void refuse_sqlite_target(const named_output &output);

// Throws failure(usage) when the output names the input file ("-o in.json:
// is the input file ./in.json").
void refuse_output_over_input(const named_output &output, const std::string &input);

}  // namespace dravik

#endif
