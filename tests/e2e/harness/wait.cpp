/*
 * Runs the poll loop behind each wait in the tests. waitUntil() alternates between its condition
 * and pumpWith(), which polls the registered sources and lets those with events read their input.
 * Sources share one process-wide list without a lock, so registration and waiting belong on one
 * thread.
 */
#include "tests/e2e/harness/wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace gbe2e {
namespace {

// Sources of this test process; only this file touches it.
std::vector<Source*>& sources() {
    static std::vector<Source*> list;
    return list;
}

constexpr Millis kSlice{25};

}  // namespace

Millis defaultWait() {
    if (const char* v = std::getenv("GBNET_E2E_WAIT_MS")) {
        // Text that is no number gives 0 and, like a negative value, falls through to the default.
        long ms = std::strtol(v, nullptr, 10);
        if (ms > 0) return Millis{ms};
    }
    return Millis{30000};
}

void addSource(Source* source) { sources().push_back(source); }

void removeSource(Source* source) {
    auto& list = sources();
    list.erase(std::remove(list.begin(), list.end(), source), list.end());
}

static void pumpWith(Millis timeout, std::initializer_list<int> wakeFds) {
    // Sources fill the front of fds in step with owners, so index i means the same source in both;
    // wake descriptors follow and are never read here.
    std::vector<pollfd> fds;
    std::vector<Source*> owners;
    for (Source* s : sources()) {
        int fd = s->pollFd();
        if (fd < 0) continue;
        fds.push_back({fd, POLLIN, 0});
        owners.push_back(s);
    }
    for (int fd : wakeFds)
        if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    int rc = ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
    // A time-out or an interrupted poll just returns; waitUntil() checks its condition and polls
    // again.
    if (rc <= 0) return;
    // A source may unregister others while being read; take the list as it stood.
    for (size_t i = 0; i < owners.size(); ++i) {
        if (fds[i].revents == 0) continue;
        auto& list = sources();
        if (std::find(list.begin(), list.end(), owners[i]) != list.end()) owners[i]->readable();
    }
}

void pumpSources(Millis timeout) { pumpWith(timeout, {}); }

bool waitUntil(const std::function<bool()>& done, Millis timeout, std::initializer_list<int> wakeFds) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        auto left = std::chrono::duration_cast<Millis>(end - Clock::now());
        // One last check, as the condition may have come true since the one above.
        if (left <= Millis{0}) return done();
        pumpWith(std::min(left, kSlice), wakeFds);
    }
}

}  // namespace gbe2e
