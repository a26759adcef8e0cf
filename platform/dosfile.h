// DOS-style files over POSIX descriptors, with the sharing and region-locking rules of DOS SHARE.
//
// Handles are plain file descriptors; -1 means failure and dosLastError() tells why, as a DOS error
// number: 2 file not found, 3 path not found, 4 too many open files, 5 access denied, 6 invalid
// handle, 32 sharing violation, 33 lock violation, 39 disk full, 80 file exists, 31 anything else.
//
// Sharing modes, emulated with open-file-description (OFD) locks, so they hold between processes
// and between two opens in one process, and die with the holder:
//   - every open holds, while it stays open, a lock on a sentinel byte far beyond any data
//     (DOS_SENTINEL_OFFSET): a deny-none open holds a read lock on it, an exclusive open a write
//     lock. So an exclusive open fails (32) while anyone has the file open, and any open fails (32)
//     while someone holds it exclusively. Region locks never reach the sentinel (DOS offsets are
//     32-bit).
//   - dosLock() takes an OFD write lock on the region, granted or refused at once (never waits);
//     refusal returns 5. A granted region is binding on other opens: dosRead()/dosWrite() of a range
//     overlapping a region locked through ANOTHER open fail with 5 (access denied), checked with
//     F_OFD_GETLK just before the transfer; the lock holder itself reads and writes freely, and a
//     transfer that lies inside the handle's own locks is not tested (nobody else can hold a
//     conflicting lock there). A handle opened with DOS_NO_LOCK_TEST is never tested: for files
//     whose records are guarded by a lock elsewhere and on which nobody locks a region.
//
// Each handle's position is kept by this layer: a seek from the start or from the position makes
// no system call, and a read or write is one pread or pwrite at the position. Appends go through
// the descriptor's own offset (O_APPEND), which the kernel sets to the end.
//
// No open follows a symbolic link in the last part of the name: such a name is refused (5).
//
// Opening an existing file takes the exact name if it exists, else the entry of its directory whose
// name matches case-insensitively (files brought over from DOS come in any case). dosExists,
// dosDelete and the source of dosRename find files the same way. Creation uses the exact name.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int {
    // access (low two bits)
    DOS_READ = 0x0000,
    DOS_WRITE = 0x0001,
    DOS_READWRITE = 0x0002,
    DOS_ACCESS_MASK = 0x0003,
    // writes go to the end of the file
    DOS_APPEND = 0x0008,
    // sharing; 0 (compatibility) counts as deny-none
    DOS_EXCLUSIVE = 0x0010,  // deny all: no other opener while open
    DOS_DENY_NONE = 0x0040,
    DOS_SHARE_MASK = 0x0070,
    // transfers are not tested against other opens' region locks (see above)
    DOS_NO_LOCK_TEST = 0x0100,
    // accepted and ignored: every file is binary
    DOS_BINARY = 0x8000,
};

enum : int {
    DOS_ERR_NONE = 0,
    DOS_ERR_FILE_NOT_FOUND = 2,
    DOS_ERR_PATH_NOT_FOUND = 3,
    DOS_ERR_TOO_MANY_FILES = 4,
    DOS_ERR_ACCESS_DENIED = 5,
    DOS_ERR_INVALID_HANDLE = 6,
    DOS_ERR_GENERAL = 31,
    DOS_ERR_SHARING = 32,
    DOS_ERR_LOCK = 33,
    DOS_ERR_DISK_FULL = 39,
    DOS_ERR_FILE_EXISTS = 80,
};

// Byte offset of the sentinel that carries the sharing mode of every open.
constexpr long long DOS_SENTINEL_OFFSET = 0x4000000000000000LL;

// Opens an existing file with access, append and sharing flags. Handle or -1.
int dosOpen(const char* path, int mode);

// Creates the file under the exact name given (truncating an existing one) and opens it with the
// mode's access and sharing; a read-only request still creates read-write. Handle or -1.
int dosCreate(const char* path, int mode);

// Creates the file under the exact name given only when no file of that name exists (exact or in
// another case), as O_CREAT | O_EXCL does, and opens it with the mode's access and sharing (a
// read-only request still creates read-write). Handle, or -1 with error 80 when it exists.
int dosCreateNew(const char* path, int mode);

// Bytes transferred (fewer at end of file), or -1. A range locked through another open gives -1
// with error 5.
long dosRead(int handle, void* buffer, size_t count);
long dosWrite(int handle, const void* buffer, size_t count);
// dosWrite of the whole buffer: true when every byte was written. A short write (the disk filled
// up part way) fails with error 39, as a full disk does.
bool dosWriteAll(int handle, const void* buffer, size_t count);

// whence is SEEK_SET, SEEK_CUR or SEEK_END. New position or -1.
long dosSeek(int handle, long offset, int whence);

// File length in bytes, or -1. The position is not moved.
long dosLength(int handle);

// 0 or -1. Releases the handle's region locks and its sharing mode.
int dosClose(int handle);

// 0 or -1.
int dosDelete(const char* path);
bool dosExists(const char* path);
int dosRename(const char* from, const char* to);

// Flushes the handle to disk (fsync). 0 or -1.
int dosCommit(int handle);

// Region lock of length bytes from offset: 0 when granted, else the DOS error number (5 when
// another open holds an overlapping region; never waits). A length of 0 is granted and locks
// nothing. dosUnlock releases the region: 0, else an error number.
int dosLock(int handle, uint32_t offset, uint32_t length);
int dosUnlock(int handle, uint32_t offset, uint32_t length);

// Marks: a one-byte OFD write lock at a 64-bit offset, for proofs that a process is alive. Every
// DOS region lies below 2^32 and the sentinel sits at 2^62, so a mark between them never meets a
// region lock or a sharing mode. A mark lasts while its open stays open and dies with the process.
// dosHoldMark: 0 when held, else the DOS error number (5 when another open holds it; never waits).
int dosHoldMark(int handle, long long offset);
int dosReleaseMark(int handle, long long offset);
// 1 when another open holds the mark, 0 when nobody else does, -1 when it cannot be told.
int dosMarkHeld(int handle, long long offset);

// DOS error number of the last failed call of this file.
int dosLastError();

// True when region locking works here (probed once on a temporary file with F_OFD_GETLK and
// F_OFD_SETLK). Tests make it false with the noshare preload library (tests/support/noshare),
// which makes every F_OFD_* fcntl fail with EINVAL.
bool shareLoaded();

// The shared store's helpers.
// Opens path with mode; when that fails tells report "Creating %s...", creates the file empty,
// closes it and opens it again with mode. On failure tells report "Unable to create %s (%d)..."
// or "Unable to open %s (%d)..." (DOS error number) and returns -1. The caller decides where the
// lines go (report may be null: nothing is said).
using OpenReport = void (*)(const char* line);
int openOrCreate(const char* path, int mode, OpenReport report);

// dosRead that tries again while the read is refused with an access-denied class error (5, 32,
// 33), 21 attempts in all, sleeping a couple of milliseconds between them; returns the result of
// the last attempt. Any other failure returns -1 at once.
int readWithRetry(int handle, void* buffer, size_t count);

// dosCommit with the result ignored.
void commitFile(int handle);

// Owns a DOS handle and closes it when it goes out of scope.
class DosHandle {
  public:
    explicit DosHandle(int handle = -1) : handle_(handle) {}
    ~DosHandle() {
        if (handle_ >= 0) dosClose(handle_);
    }
    DosHandle(const DosHandle&) = delete;
    DosHandle& operator=(const DosHandle&) = delete;
    int get() const { return handle_; }
    bool open() const { return handle_ >= 0; }

  private:
    int handle_;
};
