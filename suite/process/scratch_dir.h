// SPDX-License-Identifier: Apache-2.0
// A folder of dravik's own for files its children write: made with mkdtemp
// under a root (mode 0700, so that nobody else can enter it), held open by
// descriptor, and removed by one remover that unlinks only what it is told
// is ours and reports the rest.  `dravik run` gives its file relays one
// (-d), `dravik report` gives gnuplot one for its data and pictures.
#ifndef DRAVIK_SUITE_SCRATCH_DIR_H
#define DRAVIK_SUITE_SCRATCH_DIR_H

#include <sys/types.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dravik {

// Making, writing or reading the folder failed; what() says which file and
// why.  made tells whether the folder existed (and was removed again).
class scratch_dir_error : public std::runtime_error {
  public:
    scratch_dir_error(const std::string &what, int error, bool made)
        : std::runtime_error(what), error_(error), made_(made) {}
    int error() const { return error_; }
    bool made() const { return made_; }

  private:
    int error_;
    bool made_;
};

// The directory $TMPDIR names, else /tmp.
std::string temporary_root();

// Whether an entry of the folder (its name, its lstat mode) was made by us
// and may be removed.
using scratch_owned = std::function<bool(const std::string &name, mode_t mode)>;

// What the remover says of one thing it left: "<path>: kept (<why>)".
struct scratch_removal {
    scratch_owned owned;
    std::string not_owned;  // the why of an entry that is not ours
};

class scratch_dir {
  public:
    // Makes <root>/<prefix>XXXXXX with the stop signals blocked, so that the
    // folder exists only once this object does.  Throws scratch_dir_error.
    scratch_dir(const std::string &root, const std::string &prefix, scratch_removal removal);
    ~scratch_dir() { remove(); }
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;

    const std::string &path() const { return path_; }
    int fd() const { return fd_; }

    // A new file name in the folder with text in it; throws scratch_dir_error.
    void write(const std::string &name, const std::string &text) const;
    // The file name of the folder, or nothing when it cannot be read.
    std::optional<std::string> read(const std::string &name) const;

    // Removes what is ours, then the folder; one line for each thing kept.
    // Once removed (or kept), the object holds no folder.
    std::vector<std::string> remove();
    // Leaves the folder in place for a later remove_scratch; returns its path.
    std::string keep();

  private:
    std::string path_;
    int fd_ = -1;
    scratch_removal removal_;
};

// The one remover: the entries of the folder at path that removal owns,
// then the folder itself.  Returns one line for each thing kept, empty when
// the folder is gone (or was never there).  dir_fd, when not -1, is the
// folder already open; it is not closed.
std::vector<std::string> remove_scratch(const std::string &path, const scratch_removal &removal,
                                        int dir_fd = -1);

}  // namespace dravik

#endif
