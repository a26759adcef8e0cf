#include "platform/dosfile.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/syscalls.h"

namespace {

int lastError = 0;

// A region lock this handle holds.
struct Region {
    long long start = 0;
    long long length = 0;
    short type = F_WRLCK;
};

// What the door asked for on each handle. The descriptor itself is opened read-write whenever the
// file permits, so that it can hold both kinds of lock; the asked-for access is enforced here.
// The DOS position is kept here and records move with pread/pwrite at it, so a seek costs no
// system call; while posKnown is false (after an append) the descriptor's own offset is the
// position. The region locks the handle holds are kept too: a transfer inside them needs no test
// against other opens (nobody else can hold a conflicting lock there).
struct HandleInfo {
    bool known = false;
    int access = DOS_READWRITE;
    bool append = false;
    bool noLockTest = false;
    bool posKnown = true;
    long long pos = 0;
    std::vector<Region> locks;
};
// Indexed by descriptor number. remember() can reallocate it, so a pointer from infoOf() must not
// be kept across an open.
std::vector<HandleInfo> handles;

// Gives nullptr for a descriptor that was not opened here; dosRead() and dosWrite() then leave the
// access check to the kernel.
HandleInfo* infoOf(int fd) {
    if (fd < 0 || static_cast<size_t>(fd) >= handles.size() || !handles[fd].known) return nullptr;
    return &handles[fd];
}

void remember(int fd, int access, bool append, bool noLockTest) {
    if (fd < 0) return;
    if (static_cast<size_t>(fd) >= handles.size()) handles.resize(static_cast<size_t>(fd) + 16);
    handles[fd] = HandleInfo{};
    handles[fd].known = true;
    handles[fd].access = access;
    handles[fd].append = append;
    handles[fd].noLockTest = noLockTest;
}

// Takes [start, start + length) out of the handle's regions, as an unlock does in the kernel.
void dropRegion(HandleInfo& info, long long start, long long length) {
    const long long end = start + length;
    std::vector<Region> kept;
    for (const Region& r : info.locks) {
        const long long rEnd = r.start + r.length;
        if (rEnd <= start || r.start >= end) {
            kept.push_back(r);
            continue;
        }
        if (r.start < start) kept.push_back(Region{r.start, start - r.start, r.type});
        if (rEnd > end) kept.push_back(Region{end, rEnd - end, r.type});
    }
    info.locks = std::move(kept);
}

// True when a transfer of [start, start + count) needs no test against other opens' locks: the
// handle was opened not to test, or its own locks cover the range (for a read any lock of its own
// keeps others' write locks out; for a write only its write locks keep every other lock out).
bool noTestNeeded(const HandleInfo& info, long long start, size_t count, bool forWrite) {
    if (info.noLockTest) return true;
    long long at = start;
    const long long end = start + static_cast<long long>(count);
    for (bool advanced = true; at < end && advanced;) {
        advanced = false;
        for (const Region& r : info.locks) {
            if (forWrite && r.type != F_WRLCK) continue;
            if (r.start <= at && r.start + r.length > at) {
                at = r.start + r.length;
                advanced = true;
            }
        }
    }
    return at >= end;
}

void forget(int fd) {
    if (fd >= 0 && static_cast<size_t>(fd) < handles.size()) handles[fd] = HandleInfo{};
}

// Records the code and returns -1, so a caller can fail in one statement; the value serves both
// int and long results.
int fail(int dosError) {
    lastError = dosError;
    return -1;
}

// "a.dat" gives ".", "/a.dat" gives "/" and "data/a.dat" gives "data".
std::string parentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool directoryExists(const std::string& dir) {
    struct stat st;
    return sysCalls().stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int mapErrno(int e, const char* path) {
    switch (e) {
    case ENOENT:
        if (path != nullptr && !directoryExists(parentOf(path))) return DOS_ERR_PATH_NOT_FOUND;
        return DOS_ERR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
        return DOS_ERR_PATH_NOT_FOUND;
    case ELOOP:  // a symbolic link where a file was asked for: never followed
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
        return DOS_ERR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
        return DOS_ERR_TOO_MANY_FILES;
    case EBADF:
        return DOS_ERR_INVALID_HANDLE;
    case EAGAIN:
        return DOS_ERR_LOCK;
    case ENOSPC:
    case EDQUOT:
        return DOS_ERR_DISK_FULL;
    case EEXIST:
        return DOS_ERR_FILE_EXISTS;
    default:
        return DOS_ERR_GENERAL;
    }
}

// The name to use for an existing file: the exact one, else a case-insensitive match in its
// directory. Returns false (error set) when neither exists.
bool resolveExisting(const char* path, std::string& out) {
    struct stat st;
    // The exact spelling wins when several names differ just in case; otherwise the first match in
    // directory order is taken.
    if (sysCalls().stat(path, &st) == 0) {
        out = path;
        return true;
    }
    int e = errno;
    if (e != ENOENT) {
        lastError = mapErrno(e, path);
        return false;
    }
    std::string full = path;
    size_t slash = full.find_last_of('/');
    // Case is ignored in the last component alone. If the directory is called "data", then
    // "DATA/a.dat" ends in DOS_ERR_PATH_NOT_FOUND, because opendir() gets the directory part as it
    // was written.
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : full.substr(0, slash));
    std::string base = slash == std::string::npos ? full : full.substr(slash + 1);
    if (base.empty()) {
        lastError = DOS_ERR_PATH_NOT_FOUND;
        return false;
    }
    DIR* d = sysCalls().opendir(dir.c_str());
    if (d == nullptr) {
        lastError = DOS_ERR_PATH_NOT_FOUND;
        return false;
    }
    bool found = false;
    while (struct dirent* entry = sysCalls().readdir(d)) {
        if (strcasecmp(entry->d_name, base.c_str()) == 0) {
            out = slash == std::string::npos ? std::string(entry->d_name)
                                             : full.substr(0, slash + 1) + entry->d_name;
            found = true;
            break;
        }
    }
    sysCalls().closedir(d);
    if (!found) lastError = DOS_ERR_FILE_NOT_FOUND;
    return found;
}

int accessFlags(int access) {
    switch (access) {
    case DOS_WRITE:
        return O_WRONLY;
    case DOS_READWRITE:
        return O_RDWR;
    default:
        return O_RDONLY;
    }
}

// Fills the flock for the F_OFD commands, which demand l_pid = 0. Such locks belong to the open,
// not to the process: two opens of one file conflict even within this process, and closing one
// leaves the other's locks in place. A length of 0 would reach from the offset to the end of the
// file, however far it grows.
bool lockRange(int fd, short type, long long offset, long long length, int cmd) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    fl.l_pid = 0;
    return sysCalls().fcntlLock(fd, cmd, &fl) == 0;
}

// Takes the sharing mode's lock on the sentinel byte. The lock type the descriptor can hold is
// bounded by how it was opened (a descriptor opened read-only can only hold read locks).
bool takeSharingLock(int fd, int mode, int openFlags) {
    bool exclusive = (mode & DOS_SHARE_MASK) == DOS_EXCLUSIVE;
    int acc = openFlags & O_ACCMODE;
    // Exclusive mode asks for a write lock and the other modes for a read lock on the same byte,
    // so shared opens coexist while a write lock conflicts with both kinds.
    short type = exclusive ? F_WRLCK : F_RDLCK;
    // The kernel answers EBADF to a write lock on a read-only descriptor and to a read lock on a
    // write-only one, so the type follows the descriptor.
    if (type == F_WRLCK && acc == O_RDONLY) type = F_RDLCK;
    if (type == F_RDLCK && acc == O_WRONLY) type = F_WRLCK;
    if (lockRange(fd, type, DOS_SENTINEL_OFFSET, 1, F_OFD_SETLK)) return true;
    int e = errno;
    // A conflicting lock may be reported as EAGAIN or EACCES; both mean that another open holds
    // the byte.
    lastError = (e == EAGAIN || e == EACCES) ? DOS_ERR_SHARING : mapErrno(e, nullptr);
    return false;
}

int openResolved(const std::string& name, int mode, int extraFlags) {
    int access = mode & DOS_ACCESS_MASK;
    if (access == 3) access = DOS_READWRITE;
    // Files here lie in directories other users may share: a link planted in place of one is
    // refused, never followed.
    int base = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | extraFlags;
    if (mode & DOS_APPEND) base |= O_APPEND;
    int flags = base | O_RDWR;
    int fd = sysCalls().open(name.c_str(), flags, 0666);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM) && access != DOS_READWRITE) {
        flags = base | accessFlags(access);
        fd = sysCalls().open(name.c_str(), flags, 0666);
    }
    if (fd < 0) return fail(mapErrno(errno, name.c_str()));
    struct stat st;
    if (sysCalls().fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        sysCalls().close(fd);
        return fail(DOS_ERR_ACCESS_DENIED);
    }
    if (!takeSharingLock(fd, mode, flags)) {
        int e = lastError;
        sysCalls().close(fd);
        return fail(e);
    }
    remember(fd, access, (mode & DOS_APPEND) != 0, (mode & DOS_NO_LOCK_TEST) != 0);
    return fd;
}

// True when [offset, offset + count) overlaps a region locked through another open.
bool lockedByOther(int fd, long long offset, size_t count, short type) {
    if (count == 0) return false;
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(count);
    if (sysCalls().fcntlLock(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

}  // namespace

int dosOpen(const char* path, int mode) {
    if (path == nullptr || *path == '\0') return fail(DOS_ERR_FILE_NOT_FOUND);
    std::string name;
    if (!resolveExisting(path, name)) return -1;
    return openResolved(name, mode, 0);
}

int dosCreate(const char* path, int mode) {
    if (path == nullptr || *path == '\0') return fail(DOS_ERR_PATH_NOT_FOUND);
    int m = mode;
    // Truncating needs a writable descriptor, and a newly created file is there to be filled, so a
    // read-only request is raised to read-write.
    if ((m & DOS_ACCESS_MASK) == DOS_READ) m = (m & ~DOS_ACCESS_MASK) | DOS_READWRITE;
    // Take the sharing lock before truncating, so a file someone holds exclusively is left alone.
    int fd = openResolved(path, m, O_CREAT);
    if (fd < 0) return -1;
    if (sysCalls().ftruncate(fd, 0) != 0) {
        // Saved first, since dosClose() can change both errno and lastError.
        int e = errno;
        dosClose(fd);
        return fail(mapErrno(e, path));
    }
    return fd;
}

int dosCreateNew(const char* path, int mode) {
    if (path == nullptr || *path == '\0') return fail(DOS_ERR_PATH_NOT_FOUND);
    std::string existing;
    // O_EXCL compares exact names; this lookup also refuses "A.DAT" when "a.dat" exists. A failed
    // lookup leaves a code in lastError even if the create then succeeds, so lastError has a
    // meaning just after a failure.
    if (resolveExisting(path, existing)) return fail(DOS_ERR_FILE_EXISTS);
    int m = mode;
    if ((m & DOS_ACCESS_MASK) == DOS_READ) m = (m & ~DOS_ACCESS_MASK) | DOS_READWRITE;
    // O_EXCL settles a race with another creator: only one of them gets the file.
    return openResolved(path, m, O_CREAT | O_EXCL);
}

namespace {

// The handle's DOS position; -1 (error set) when it cannot be told.
long long positionOf(int handle, HandleInfo* info) {
    if (info != nullptr && info->posKnown) return info->pos;
    const off_t pos = sysCalls().lseek(handle, 0, SEEK_CUR);
    if (pos < 0) return fail(mapErrno(errno, nullptr));
    if (info != nullptr) {
        info->pos = pos;
        info->posKnown = true;
    }
    return pos;
}

// A write through the descriptor's own offset: an append (the kernel puts it at the end), or a
// handle this layer did not open.
long writeAtOffset(int handle, const void* buffer, size_t count) {
    const char* p = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = sysCalls().write(handle, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done > 0) break;
            return fail(mapErrno(errno, nullptr));
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

}  // namespace

long dosRead(int handle, void* buffer, size_t count) {
    HandleInfo* info = infoOf(handle);
    if (info != nullptr && info->access == DOS_WRITE) return fail(DOS_ERR_ACCESS_DENIED);
    const long long pos = positionOf(handle, info);
    if (pos < 0) return -1;
    const bool skip = info != nullptr && noTestNeeded(*info, pos, count, false);
    if (!skip && lockedByOther(handle, pos, count, F_RDLCK)) return fail(DOS_ERR_ACCESS_DENIED);
    for (;;) {
        ssize_t n = info != nullptr ? sysCalls().pread(handle, buffer, count, static_cast<off_t>(pos))
                                    : sysCalls().read(handle, buffer, count);
        if (n >= 0) {
            if (info != nullptr) info->pos = pos + n;
            return static_cast<long>(n);
        }
        if (errno != EINTR) return fail(mapErrno(errno, nullptr));
    }
}

long dosWrite(int handle, const void* buffer, size_t count) {
    HandleInfo* info = infoOf(handle);
    if (info != nullptr && info->access == DOS_READ) return fail(DOS_ERR_ACCESS_DENIED);
    if (info == nullptr || info->append) {
        // An append lands at the end, wherever that is when the kernel writes it.
        long long pos;
        struct stat st;
        if (info != nullptr) {
            pos = sysCalls().fstat(handle, &st) == 0 ? st.st_size : 0;
        } else {
            const int fl = sysCalls().fcntlInt(handle, F_GETFL, 0);
            pos = fl >= 0 && (fl & O_APPEND) ? (sysCalls().fstat(handle, &st) == 0 ? st.st_size : 0)
                                             : sysCalls().lseek(handle, 0, SEEK_CUR);
        }
        if (pos < 0) return fail(mapErrno(errno, nullptr));
        const bool skip = info != nullptr && noTestNeeded(*info, pos, count, true);
        if (!skip && lockedByOther(handle, pos, count, F_WRLCK)) return fail(DOS_ERR_ACCESS_DENIED);
        if (info != nullptr) info->posKnown = false;
        return writeAtOffset(handle, buffer, count);
    }
    const long long pos = positionOf(handle, info);
    if (pos < 0) return -1;
    if (!noTestNeeded(*info, pos, count, true) && lockedByOther(handle, pos, count, F_WRLCK))
        return fail(DOS_ERR_ACCESS_DENIED);
    const char* p = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = sysCalls().pwrite(handle, p + done, count - done,
                                      static_cast<off_t>(pos + static_cast<long long>(done)));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done > 0) break;
            return fail(mapErrno(errno, nullptr));
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    info->pos = pos + static_cast<long long>(done);
    return static_cast<long>(done);
}

bool dosWriteAll(int handle, const void* buffer, size_t count) {
    const long written = dosWrite(handle, buffer, count);
    if (written < 0) return false;
    if (static_cast<size_t>(written) != count) {
        fail(DOS_ERR_DISK_FULL);
        return false;
    }
    return true;
}

long dosSeek(int handle, long offset, int whence) {
    HandleInfo* info = infoOf(handle);
    if (info != nullptr && (whence == SEEK_SET || (whence == SEEK_CUR && info->posKnown))) {
        const long long to = whence == SEEK_SET ? offset : info->pos + offset;
        if (to < 0) return fail(mapErrno(EINVAL, nullptr));
        info->pos = to;
        return static_cast<long>(to);
    }
    off_t r = sysCalls().lseek(handle, static_cast<off_t>(offset), whence);
    if (r < 0) return fail(mapErrno(errno, nullptr));
    if (info != nullptr) {
        info->pos = r;
        info->posKnown = true;
    }
    return static_cast<long>(r);
}

long dosLength(int handle) {
    struct stat st;
    if (sysCalls().fstat(handle, &st) != 0) return fail(mapErrno(errno, nullptr));
    return static_cast<long>(st.st_size);
}

int dosClose(int handle) {
    if (handle < 0) return fail(DOS_ERR_INVALID_HANDLE);
    // Cleared before the close, because the kernel may give the same number to the next open.
    forget(handle);
    // On Linux the descriptor is gone even when close() reports EINTR, so that counts as success
    // and is not repeated.
    if (sysCalls().close(handle) != 0 && errno != EINTR) return fail(mapErrno(errno, nullptr));
    return 0;
}

int dosDelete(const char* path) {
    if (path == nullptr) return fail(DOS_ERR_FILE_NOT_FOUND);
    std::string name;
    if (!resolveExisting(path, name)) return -1;
    if (sysCalls().unlink(name.c_str()) != 0) return fail(mapErrno(errno, name.c_str()));
    return 0;
}

bool dosExists(const char* path) {
    if (path == nullptr || *path == '\0') return false;
    std::string name;
    int saved = lastError;
    bool found = resolveExisting(path, name);
    // A mere question must not replace the code of an earlier failure. Directories count as
    // existing too.
    lastError = saved;
    return found;
}

int dosRename(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) return fail(DOS_ERR_FILE_NOT_FOUND);
    std::string name;
    if (!resolveExisting(from, name)) return -1;
    // DOS never replaces an existing file by a rename.
    std::string target;
    int saved = lastError;
    // When both names lead to the same entry the rename may go on, which allows a change of case:
    // from "a.dat" to "A.DAT" the lookup finds "a.dat" again.
    if (resolveExisting(to, target) && target != name) return fail(DOS_ERR_ACCESS_DENIED);
    // The lookup of a free target name has just set lastError, although that is the wanted
    // outcome.
    lastError = saved;
    if (sysCalls().rename(name.c_str(), to) != 0) return fail(mapErrno(errno, to));
    return 0;
}

int dosCommit(int handle) {
    if (sysCalls().fsync(handle) != 0) return fail(mapErrno(errno, nullptr));
    return 0;
}

int dosLock(int handle, uint32_t offset, uint32_t length) {
    if (length == 0) return 0;
    HandleInfo* info = infoOf(handle);
    if (lockRange(handle, F_WRLCK, offset, length, F_OFD_SETLK)) {
        if (info != nullptr) info->locks.push_back(Region{offset, length, F_WRLCK});
        return 0;
    }
    int e = errno;
    // A descriptor opened read-only by permission can only hold a read lock; that still excludes
    // every other lock on the range.
    if (e == EBADF && lockRange(handle, F_RDLCK, offset, length, F_OFD_SETLK)) {
        if (info != nullptr) info->locks.push_back(Region{offset, length, F_RDLCK});
        return 0;
    }
    lastError = (e == EAGAIN || e == EACCES) ? DOS_ERR_ACCESS_DENIED : mapErrno(e, nullptr);
    return lastError;
}

int dosUnlock(int handle, uint32_t offset, uint32_t length) {
    if (length == 0) return 0;
    // Forgotten first: a region this layer is unsure of is tested again.
    if (HandleInfo* info = infoOf(handle)) dropRegion(*info, offset, length);
    if (lockRange(handle, F_UNLCK, offset, length, F_OFD_SETLK)) return 0;
    lastError = mapErrno(errno, nullptr);
    return lastError;
}

// A mark is a write lock on one byte. The 64-bit offset can lie beyond the 32-bit range of
// dosLock(), and the byte need not exist in the file. Unlike dosLock() there is no fallback to a
// read lock, so a read-only descriptor gets DOS_ERR_INVALID_HANDLE.
int dosHoldMark(int handle, long long offset) {
    if (lockRange(handle, F_WRLCK, offset, 1, F_OFD_SETLK)) return 0;
    const int e = errno;
    lastError = (e == EAGAIN || e == EACCES) ? DOS_ERR_ACCESS_DENIED : mapErrno(e, nullptr);
    return lastError;
}

int dosReleaseMark(int handle, long long offset) {
    if (lockRange(handle, F_UNLCK, offset, 1, F_OFD_SETLK)) return 0;
    lastError = mapErrno(errno, nullptr);
    return lastError;
}

// Asks about a write lock, so a read or write lock of another open gives 1. A mark held through
// this same handle gives 0, and -1 means the query itself failed.
int dosMarkHeld(int handle, long long offset) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = 1;
    if (sysCalls().fcntlLock(handle, F_OFD_GETLK, &fl) != 0) {
        lastError = mapErrno(errno, nullptr);
        return -1;
    }
    return fl.l_type != F_UNLCK ? 1 : 0;
}

int dosLastError() { return lastError; }

bool shareLoaded() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/gbshareXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int a = sysCalls().mkostemp(name.data(), O_CLOEXEC);
    if (a < 0) return false;
    int b = sysCalls().open(name.data(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    sysCalls().unlink(name.data());
    bool ok = false;
    if (b >= 0 && lockRange(a, F_WRLCK, 0, 1, F_OFD_SETLK)) {
        struct flock fl;
        std::memset(&fl, 0, sizeof fl);
        fl.l_type = F_RDLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0;
        fl.l_len = 1;
        // The second open must see the first one's lock, and must be refused it.
        ok = sysCalls().fcntlLock(b, F_OFD_GETLK, &fl) == 0 && fl.l_type == F_WRLCK &&
             !lockRange(b, F_RDLCK, 0, 1, F_OFD_SETLK);
    }
    if (b >= 0) sysCalls().close(b);
    sysCalls().close(a);
    return ok;
}

namespace {

// The error number is passed along with every format; printf-style functions ignore surplus
// arguments, so a text with just %s works too.
void tell(OpenReport report, const char* format, const char* path, int error = 0) {
    if (report == nullptr) return;
    char line[4096 + 64];
    snprintf(line, sizeof line, format, path, error);
    report(line);
}

}  // namespace

int openOrCreate(const char* path, int mode, OpenReport report) {
    int fd = dosOpen(path, mode);
    if (fd >= 0) return fd;
    tell(report, "Creating %s...", path);
    // Create only what is missing: a file that exists but would not open (held exclusively, no
    // permission) must not be truncated.
    int made = sysCalls().open(path, O_CREAT | O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
    if (made < 0) {
        int e = mapErrno(errno, path);
        lastError = e;
        tell(report, "Unable to create %s (%d)...", path, e);
        return -1;
    }
    sysCalls().close(made);
    fd = dosOpen(path, mode);
    if (fd < 0) tell(report, "Unable to open %s (%d)...", path, dosLastError());
    return fd;
}

// Makes up to 21 attempts with 20 pauses between them while the failure looks like a lock held by
// someone else; other errors end it at once. A refused read does not move the file position, so a
// later attempt reads the same bytes.
int readWithRetry(int handle, void* buffer, size_t count) {
    long n = -1;
    for (int attempt = 0; attempt < 21; ++attempt) {
        if (attempt > 0) platformRetryPause(2);
        n = dosRead(handle, buffer, count);
        if (n >= 0) return static_cast<int>(n);
        int e = dosLastError();
        // DOS_ERR_ACCESS_DENIED belongs here because dosRead() reports a locked region with it.
        if (e != DOS_ERR_ACCESS_DENIED && e != DOS_ERR_SHARING && e != DOS_ERR_LOCK) return -1;
    }
    return static_cast<int>(n);
}

// For callers that go on whether or not the flush worked; a failure can still be seen in
// dosLastError().
void commitFile(int handle) { (void)dosCommit(handle); }
