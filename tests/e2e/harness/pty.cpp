/*
 * Opens a pseudo-terminal pair and moves bytes through its master side. The constructor leaves
 * both descriptors open; a program gets the slave, while write() sends it input and read() or
 * drain() collect its output. A descriptor of -1 means closed, and the code checks for it before
 * use, so the two sides can be closed in either order.
 */
#include "tests/e2e/harness/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace gbe2e {

// The master is non-blocking so that drain() can read until EAGAIN and write() can notice a full
// input queue. Close-on-exec keeps both descriptors out of programs that are not handed them on
// purpose.
Pty::Pty(int rows, int cols, bool raw) {
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, &ws) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    slavePath_ = name;
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    setRaw(raw);
}

Pty::~Pty() {
    closeMaster();
    closeSlave();
}

void Pty::setRaw(bool raw) {
    if (slave_ < 0) return;
    struct termios t {};
    if (::tcgetattr(slave_, &t) != 0) return;
    if (raw) {
        ::cfmakeraw(&t);
    } else {
        t.c_iflag |= ICRNL | IXON | BRKINT;
        t.c_oflag |= OPOST | ONLCR;
        t.c_lflag |= ECHO | ECHOE | ECHOK | ICANON | ISIG | IEXTEN;
        // CSIZE is a mask of several bits, so it is cleared before CS8 is set.
        t.c_cflag = (t.c_cflag & ~CSIZE) | CS8;
    }
    ::tcsetattr(slave_, TCSANOW, &t);
}

void Pty::write(std::string_view bytes) {
    using Clock = std::chrono::steady_clock;
    if (master_ < 0) throw std::runtime_error("write to a hung-up terminal");
    // One deadline for the whole call, checked only after an attempt that wrote nothing.
    const auto end = Clock::now() + defaultWait();
    while (!bytes.empty()) {
        ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN)
            throw std::runtime_error(std::string("write to pty: ") + std::strerror(errno));
        if (Clock::now() > end) throw std::runtime_error("pty input stays full: nobody reads it");
        // The slave's input is full: keep the terminals read while the program catches up.
        pollfd p{master_, POLLOUT, 0};
        // A program blocked on its own unread output would never get to its input, so a full queue
        // is met by reading for a while.
        if (::poll(&p, 1, 0) <= 0) pumpSources(Millis{10});
    }
}

std::string Pty::drain() {
    std::string out;
    if (master_ < 0) return out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // EAGAIN: nothing more now; EIO/0: no slave open
    }
    return out;
}

std::string Pty::read(Millis timeout) {
    if (master_ < 0) return {};
    pollfd p{master_, POLLIN, 0};
    // Waits for the first bytes only; a poll error gives an empty string like a time-out.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return {};
    return drain();
}

void Pty::closeMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

// While this copy is open, the master sees no hang-up when the program exits.
void Pty::closeSlave() {
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
}

}  // namespace gbe2e
