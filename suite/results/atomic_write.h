// Writing a file so that no reader ever sees half of it: the results file,
// its CSV and the links beside them are read by scripts and later commands,
// possibly while a run is writing the next one.
#ifndef DRAVIK_SUITE_ATOMIC_WRITE_H
#define DRAVIK_SUITE_ATOMIC_WRITE_H

#include <stdexcept>
#include <string>

namespace dravik {

// A file that could not be written; the message names it and the cause.
class write_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Writes content to a new temporary file in path's directory (so that the
// rename stays within one filesystem), flushes it to the disk and renames it
// over path.  The file's mode is 0666 less the umask, as for any new file.
// On failure the temporary file is removed, path is left as it was, and
// write_error is thrown.
void write_file_atomically(const std::string &path, const std::string &content);

// The first half of that: content in a new temporary file beside path,
// flushed to the disk; returns its name, which the caller renames or links
// into place and then removes.  Throws write_error.
std::string write_temporary_beside(const std::string &path, const std::string &content);

}  // namespace dravik

#endif
