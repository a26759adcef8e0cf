#pragma once
// Runs a built tool as a process in a directory of its own, with a chosen
// environment and standard input, and collects its output and exit code.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct RunResult {
    int exitCode = -1;  // -1 when the process did not end normally
    std::string out;    // everything written to standard output
    std::string err;    // everything written to standard error
};

using EnvVars = std::vector<std::pair<std::string, std::string>>;

// A fresh temporary directory, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// The path of a built program in GBNET_BIN_DIR.
std::filesystem::path programPath(const std::string& name);

// Runs program in cwd. The child gets this process's environment without any
// G!NODE, G!EXE, G_NODE or G_EXE, plus vars (names may contain "!").
// stdinData: the bytes of standard input; nullopt gives an empty input.
// fileSizeLimit: when given, no write of the tool reaches past that many bytes into any file
// (RLIMIT_FSIZE, with SIGXFSZ ignored): such a write fails with EFBIG, a disk that is full there.
RunResult runTool(const std::filesystem::path& program, const std::filesystem::path& cwd, const EnvVars& vars,
                  const std::optional<std::string>& stdinData = std::nullopt,
                  std::optional<unsigned long> fileSizeLimit = std::nullopt);

std::string readFileBytes(const std::filesystem::path& path);
void writeFileBytes(const std::filesystem::path& path, const std::string& bytes);
