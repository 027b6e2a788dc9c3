// SPDX-License-Identifier: Apache-2.0
// Writing the files of dravik: the results file, its CSV and the report.
// A path given for one of them may name a regular file (written so that no
// reader ever sees half of it: scripts and later commands read these files,
// possibly while a run is writing the next one), a descriptor, a device or a
// FIFO; output_target tells them apart and writes each the way it needs.
#ifndef DRAVIK_SUITE_ATOMIC_WRITE_H
#define DRAVIK_SUITE_ATOMIC_WRITE_H

#include <sys/types.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace dravik {

// A file that could not be written; the message names it and the cause.
class write_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A path that no output may be written to at all (a directory, a block
// device, a socket, a device such as /dev/mem): a usage error.  The message
// names the path.
class unusable_target : public std::runtime_error {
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

// Whether a character device of this number is one an output may be
// written to in place: a terminal (virtual console, serial line, pty,
// /dev/tty, /dev/console, hypervisor console) or /dev/null, /dev/zero,
// /dev/full, /dev/random, /dev/urandom, /dev/kmsg, where writing is all a
// write does.  Not memory, I/O ports, a watchdog (opening it arms it), a
// tape, raw flash or a SCSI device: a mistyped path, as root or as a user
// in the device's group, would destroy what is there.
bool harmless_character_device(dev_t number);

// The place an output goes to, told by its path as `sort -o` and `tee` tell
// it:
// - descriptor: "-" (standard output), /dev/stdout, /dev/stderr, /dev/fd/N
//   and /proc/self/fd/N name a descriptor of this process, written itself
//   (those names cannot even be opened when it is a socket);
// - character device (or a link to one) that harmless_character_device
//   allows: opened once by check(), without creating or truncating, and
//   written in place, never replaced;
// - FIFO: opened when written, which waits for a reader;
// - file: a regular file, a link to one, or nothing yet: the atomic replace
//   of write_file_atomically.
// Directories, block devices, sockets and other character devices are
// refused when classified, before anything opens them.
class output_target {
  public:
    enum class kind { descriptor, character_device, fifo, file };

    // Classifies path; throws unusable_target.
    explicit output_target(std::string path);
    ~output_target();
    output_target(const output_target &) = delete;
    output_target &operator=(const output_target &) = delete;

    kind what() const { return kind_; }
    const std::string &path() const { return path_; }
    // The descriptor a descriptor name names; -1 for the other kinds.
    int descriptor() const { return descriptor_; }
    bool on_standard_output() const { return descriptor_ == 1; }

    // The check before anything runs, which creates nothing beside a device
    // or a FIFO: a descriptor must be open for writing, a device is opened
    // (and stays open for write), a FIFO must be writable (access), and for
    // a file a temporary file is made beside it and removed.  Throws
    // write_error.
    void check();

    // Writes content (after check(), which a device needs for its
    // descriptor); throws write_error.  A stop signal received while a FIFO
    // waits for its reader, or while a write waits, ends the wait with
    // write_error.
    void write(const std::string &content);

    // The device and inode the target names now, when it names anything:
    // an output must never be one of a command's inputs.
    std::optional<std::pair<dev_t, ino_t>> identity() const;

  private:
    std::string path_;
    kind kind_ = kind::file;
    int descriptor_ = -1;  // the named descriptor, for kind::descriptor
    int device_fd_ = -1;   // the device opened by check()
};

// Writes content to a new file dravik-rescue-XXXXXX.json in folder dir,
// made as mkstemps makes it (O_EXCL, mode 0600), flushed to the disk, when
// the results cannot be written where they were to go; returns its path.
// Throws write_error.
std::string write_rescue_file(const std::string &dir, const std::string &content);

// Standard output checked as the benchmark programs check theirs: text
// written through stdio, the first failure kept.
void print_to_standard_output(const std::string &text);

// 0, or 1 after "dravik: write error on standard output: <reason>" on
// standard error when any write to standard output failed (flushing it
// first).  Call at the very end; the message is printed once.
int standard_output_status();

// The error number of the first failed write to standard output (flushing
// it first; EIO when stdio kept only its error flag), or 0: what a command
// names when its output was lost.  Prints nothing.
int standard_output_error();

// At start, before anything is opened: descriptors 0, 1 and 2 that are
// closed are opened on /dev/null, so that no output or child pipe takes
// their numbers; a closed standard output counts as a failed write
// (EBADF), as the benchmark programs count it.
void open_standard_descriptors();

}  // namespace dravik

#endif
