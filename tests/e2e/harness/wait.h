// Waiting in end-to-end tests: one poll() loop that keeps every open terminal read while a test
// waits for anything (text, a process exit, a file), so no program under test blocks on a full
// pseudo-terminal while the test looks elsewhere.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>

namespace gbe2e {

using Millis = std::chrono::milliseconds;

// The generous time-out of every wait: 30 s, or GBNET_E2E_WAIT_MS when set (slow machines,
// valgrind). It only keeps a broken test from hanging; it never measures speed.
Millis defaultWait();

// Something whose descriptor must be read while a test waits (a terminal's master side).
class Source {
  public:
    virtual ~Source() = default;
    virtual int pollFd() const = 0;  // -1: nothing to poll at the moment
    virtual void readable() = 0;     // called when pollFd() is readable or hung up
};

// Registration is done by Source owners (Terminal) in their constructor and destructor.
void addSource(Source* source);
void removeSource(Source* source);

// Reads every registered source until done() holds or the time-out passes; false on time-out.
// done() is checked first, then after every batch of input, and at least every 25 ms (for
// conditions no descriptor signals, such as a file appearing). wakeFds are extra descriptors
// whose readability ends a poll early (a pidfd of a process that may exit).
bool waitUntil(const std::function<bool()>& done, Millis timeout = defaultWait(),
               std::initializer_list<int> wakeFds = {});

// One poll pass of at most `timeout` over the sources; reads what arrives.
void pumpSources(Millis timeout = Millis{0});

}  // namespace gbe2e
