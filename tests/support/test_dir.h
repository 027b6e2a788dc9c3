// SPDX-License-Identifier: Apache-2.0
// A folder of the test's own under $TMPDIR (or /tmp), removed with all it
// holds when the test is done, whatever the test or the programs it ran left
// there: read-only or unreadable folders, read-only files, symbolic links
// (removed, never followed).
#ifndef DRAVIK_TESTS_SUPPORT_TEST_DIR_H
#define DRAVIK_TESTS_SUPPORT_TEST_DIR_H

#include <string>
#include <vector>

class test_dir {
  public:
    // The folder is named dravik-<tag>.XXXXXX, so a leftover names its test,
    // and made in base, $TMPDIR (or /tmp) when null.  A test that drops to an
    // unprivileged user passes "/tmp", which anyone may enter: $TMPDIR may
    // be a folder of its owner's alone.  Aborts when it cannot be made: no
    // test can run without it.
    explicit test_dir(const std::string &tag = "test", const char *base = nullptr);
    ~test_dir();
    test_dir(const test_dir &) = delete;
    test_dir &operator=(const test_dir &) = delete;

    const std::string &path() const { return path_; }

    // The path of name inside the folder; nothing is made.
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

    // The folder name inside this one, made with its parents; its path.
    std::string sub(const std::string &name) const;

    // Writes text, byte for byte, to the file relative (its folders made);
    // its path.  Aborts when it cannot be written.
    std::string put(const std::string &relative, const std::string &text) const;

    // The names directly in the folder, sorted.
    std::vector<std::string> entries() const;

  private:
    std::string path_;
};

// Removes path and everything below it without following symbolic links,
// making folders writable as it goes; what cannot be removed stays.
void remove_tree(const std::string &path);

#endif
