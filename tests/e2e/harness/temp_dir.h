// A fresh temporary directory per test, removed with everything in it afterwards.
#pragma once

#include <string>
#include <string_view>

namespace gbe2e {

class TempDir {
  public:
    // Creates ${TMPDIR:-/tmp}/gbnet-XXXXXX; when socket paths in it would not fit a Unix socket's
    // address, also /tmp/gbnw-XXXXXX for socketDir().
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

    // The directory of this test's sockets (NODEWEAVER_DIR, socket_dir): file("nw") when it is
    // short enough for a socket's path (at most 96 characters, as socket_dir), else "nw" in a
    // directory of its own directly under /tmp, removed with this one. Not created here.
    const std::string& socketDir() const { return socketDir_; }
    // socketDir() + "/" + name.
    std::string socket(std::string_view name) const { return socketDir_ + "/" + std::string(name); }
    // Creates socketDir() (when missing) with the mode and returns it.
    const std::string& mkSocketDir(unsigned mode = 0700) const;

  private:
    std::string path_;
    std::string socketBase_;  // the directory under /tmp that holds socketDir(), or ""
    std::string socketDir_;
};

// Removes a directory tree (no error when it does not exist).
void removeTree(const std::string& path);

}  // namespace gbe2e
