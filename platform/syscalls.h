// The system calls the platform layer makes, gathered in one replaceable table so tests can inject
// faults (a read of the caller's line failing with EIO, a lock request refused, the exchange socket
// reset, ...) without touching the real files, terminals or sockets.
//
// Every system call of platform/ goes through sysCalls(): files and locks, poll (the event loop's
// only way to sleep), reads and writes of the line, keyboard, console and exchange socket, socket
// set-up, terminal modes and modem lines, the signal self-pipe and handlers, the clock, and the
// process calls of the local shell. Library calls that make no system call (getenv, snprintf,
// localtime_r) stay direct, and so does the getuid() of exchange_protocol.h, a header the service
// shares, which names the socket directory. The fatal-signal path also goes through the table; a fault
// injector must therefore stay async-signal-safe for write and tcsetattr.
#pragma once

#include <dirent.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>

struct flock;
struct group;

struct SysCalls {
    // Files and locks.
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buf, size_t n);
    ssize_t (*write)(int fd, const void* buf, size_t n);
    // The DOS file layer reads and writes records at a position it keeps itself.
    ssize_t (*pread)(int fd, void* buf, size_t n, off_t offset);
    ssize_t (*pwrite)(int fd, const void* buf, size_t n, off_t offset);
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*fcntlLock)(int fd, int cmd, struct flock* lock);  // F_OFD_SETLK, F_OFD_GETLK, ...
    int (*fcntlInt)(int fd, int cmd, int arg);              // F_GETFL, F_SETFL, F_GETFD, ...
    int (*fsync)(int fd);
    int (*ftruncate)(int fd, off_t length);
    int (*fstat)(int fd, struct stat* st);
    int (*stat)(const char* path, struct stat* st);
    int (*unlink)(const char* path);
    int (*rename)(const char* from, const char* to);
    int (*mkostemp)(char* pattern, int flags);
    DIR* (*opendir)(const char* path);
    struct dirent* (*readdir)(DIR* dir);
    int (*closedir)(DIR* dir);

    // Waiting.
    int (*poll)(struct pollfd* fds, nfds_t count, int timeoutMs);
    int (*pipe2)(int fds[2], int flags);

    // Terminals and serial lines.
    int (*isatty)(int fd);
    int (*tcgetattr)(int fd, struct termios* t);
    int (*tcsetattr)(int fd, int when, const struct termios* t);
    int (*ioctl)(int fd, unsigned long request, void* arg);  // TIOCMGET, TIOCGWINSZ

    // The exchange socket.
    int (*socket)(int domain, int type, int protocol);
    int (*connect)(int fd, const struct sockaddr* address, socklen_t length);
    ssize_t (*recv)(int fd, void* buf, size_t n, int flags);
    ssize_t (*send)(int fd, const void* buf, size_t n, int flags);
    int (*getsockopt)(int fd, int level, int name, void* value, socklen_t* length);  // SO_PEERCRED
    uid_t (*getuid)();
    // The monitor socket: a listener in the exchange service's private directory.
    int (*bind)(int fd, const struct sockaddr* address, socklen_t length);
    int (*listen)(int fd, int backlog);
    int (*accept4)(int fd, struct sockaddr* address, socklen_t* length, int flags);
    int (*setsockopt)(int fd, int level, int name, const void* value, socklen_t length);  // SO_SNDBUF
    int (*mkdir)(const char* path, mode_t mode);
    int (*lstat)(const char* path, struct stat* st);
    int (*chmod)(const char* path, mode_t mode);
    int (*chown)(const char* path, uid_t owner, gid_t group);
    mode_t (*umask)(mode_t mask);
    // The group a shared socket directory is given (a lookup in the group database).
    int (*getgrnamR)(const char* name, struct group* entry, char* buffer, size_t size, struct group** result);

    // Signals, clock, processes.
    int (*sigaction)(int sig, const struct sigaction* action, struct sigaction* old);
    int (*raise)(int sig);
    int (*sigprocmask)(int how, const sigset_t* set, sigset_t* old);
    int (*signalfd)(int fd, const sigset_t* mask, int flags);
    int (*clockGettime)(clockid_t clock, struct timespec* ts);
    long (*sysconf)(int name);  // _SC_AVPHYS_PAGES reads the kernel's memory figures
    pid_t (*fork)();
    int (*dup2)(int from, int to);
    int (*execv)(const char* path, char* const argv[]);
    pid_t (*waitpid)(pid_t pid, int* status, int options);
    void (*exitNow)(int status);  // _exit, in a child that could not run its program

    // Name lookup of the IRC link's server (it may ask the resolver over the network).
    int (*getaddrinfo)(const char* host, const char* service, const struct addrinfo* hints,
                       struct addrinfo** result);
    void (*freeaddrinfo)(struct addrinfo* result);
};

// The table in use. Starts as the real calls.
const SysCalls& sysCalls();

// The real calls, e.g. to wrap one of them in a fault injector.
const SysCalls& realSysCalls();

// Replaces the table (tests only); returns the previous one.
SysCalls setSysCalls(const SysCalls& calls);

// Puts the real calls back.
void resetSysCalls();
