// A fresh temporary directory per test, removed with everything in it afterwards.
#pragma once

#include <string>
#include <string_view>

namespace gbe2e {

class TempDir {
  public:
    // Creates ${TMPDIR:-/tmp}/gbnet-XXXXXX (short on purpose: the door's path fields are short).
    TempDir();
    // Removes the directory tree, unless GBNET_KEEP_TMP is set to anything but "" or "0": then it
    // stays and its path is printed on stderr with the name of the running test.
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The path with a trailing "/", as the door's directory variables want it.
    std::string slash() const { return path_ + "/"; }
    // path() + "/" + name.
    std::string file(std::string_view name) const;
    // Creates a subdirectory (and its parents) with the mode and returns its path.
    std::string mkdir(std::string_view name, unsigned mode = 0755) const;

  private:
    std::string path_;
};

// Removes a directory tree (no error when it does not exist).
void removeTree(const std::string& path);

}  // namespace gbe2e
