/*
 * Makes a unique directory for one test, chooses where its Unix sockets go and deletes both places
 * at the end. The constructor settles the paths once; mkdir and mkSocketDir create directories at
 * or under them on request, and the destructor passes what the constructor made to removeTree.
 * Failures to create a directory are thrown as runtime_error, while removal carries on past
 * errors.
 */
#include "tests/e2e/harness/temp_dir.h"

#include <ftw.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace gbe2e {
namespace {

bool keepRequested() {
    const char* v = std::getenv("GBNET_KEEP_TMP");
    return v && *v && std::strcmp(v, "0") != 0;
}

// A directory made from a mkdtemp template.
std::string madeDirectory(const std::string& templ) {
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable copy that ends
    // in a null byte.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp " + templ + ": " + std::strerror(errno));
    return buf.data();
}

// The longest socket directory the configuration's socket_dir takes: a socket's path then fits the
// 107 bytes of a Unix socket's address.
constexpr size_t SOCKET_DIR_LIMIT = 96;
// sizeof counts the literal's null byte: 96 + 9 = 105, within the 108 bytes Linux gives sun_path.
static_assert(SOCKET_DIR_LIMIT + sizeof "/node-49" <= sizeof(sockaddr_un::sun_path));

std::string currentTestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info) return "(no test)";
    return std::string(info->test_suite_name()) + "." + info->name();
}

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    path_ = madeDirectory(std::string(base && *base ? base : "/tmp") + "/gbnet-XXXXXX");
    socketDir_ = file("nw");
    // "/gbnet-XXXXXX/nw" adds 16 characters to the base, so a TMPDIR of 80 characters just fits
    // and one of 81 moves the sockets under /tmp.
    if (socketDir_.size() > SOCKET_DIR_LIMIT) {
        try {
            socketBase_ = madeDirectory("/tmp/gbnw-XXXXXX");
        } catch (...) {
            // No destructor runs for an object whose constructor throws, so the first directory
            // must be removed here.
            removeTree(path_);
            throw;
        }
        socketDir_ = socketBase_ + "/nw";
    }
}

TempDir::~TempDir() {
    if (keepRequested()) {
        std::fprintf(stderr, "[gbe2e] kept %s for %s\n", path_.c_str(), currentTestName().c_str());
        if (!socketBase_.empty()) std::fprintf(stderr, "[gbe2e] and its sockets' %s\n", socketBase_.c_str());
        return;
    }
    removeTree(path_);
    if (!socketBase_.empty()) removeTree(socketBase_);
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string TempDir::mkdir(std::string_view name, unsigned mode) const {
    std::string full = path_;
    std::string rest(name);
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t next = rest.find('/', pos);
        if (next == std::string::npos) next = rest.size();
        // Empty parts are skipped: "a//b/" creates "a", then "a/b".
        if (next > pos) {
            full += "/" + rest.substr(pos, next - pos);
            // A directory that already exists is accepted. The umask cuts the mode here; the chmod
            // after the loop sets it exactly, but on the last directory only.
            if (::mkdir(full.c_str(), mode) != 0 && errno != EEXIST)
                throw std::runtime_error("mkdir " + full + ": " + std::strerror(errno));
        }
        pos = next + 1;
    }
    ::chmod(full.c_str(), mode);
    return full;
}

const std::string& TempDir::mkSocketDir(unsigned mode) const {
    if (::mkdir(socketDir_.c_str(), mode) != 0 && errno != EEXIST)
        throw std::runtime_error("mkdir " + socketDir_ + ": " + std::strerror(errno));
    ::chmod(socketDir_.c_str(), mode);
    return socketDir_;
}

void removeTree(const std::string& path) {
    // Tests may take permissions away to provoke errors: give directories back to their owner first.
    auto own = [](const char* p, const struct stat* st, int type, struct FTW*) -> int {
        // This walk meets a directory before its contents. Owner rights are added to the existing
        // bits, so 0500 becomes 0700.
        if (type == FTW_D || type == FTW_DNR) ::chmod(p, (st->st_mode & 07777) | S_IRWXU);
        return 0;
    };
    ::nftw(path.c_str(), own, 16, FTW_PHYS);
    // FTW_DEPTH visits contents before their directory, which must be empty to be removed;
    // FTW_PHYS removes a symbolic link itself and leaves its target alone.
    auto rm = [](const char* p, const struct stat*, int, struct FTW*) -> int {
        ::remove(p);
        return 0;
    };
    ::nftw(path.c_str(), rm, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace gbe2e
