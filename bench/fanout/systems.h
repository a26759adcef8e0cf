// The systems the benchmark runs side by side. Each one, once started, has one sender (this
// process) and `receivers` receivers, each a process of its own holding its line.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/fanout/board.h"

namespace fanout {

struct Programs {
    std::string door;        // GBNET!
    std::string nodeweaver;  // nodeweaver
    std::string relay;       // fanout_relay
    std::string ngircd;      // empty when not installed
};

class System {
  public:
    explicit System(std::string label) : label_(std::move(label)) {}
    virtual ~System();
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    const std::string& label() const { return label_; }
    // Starts the system for `receivers` receivers and a board of that size.
    // False with a message in `error` when it cannot be started.
    virtual bool start(int receivers, BoardSize capacity, std::string& error) = 0;

    // One event: the prefix may go out early, the key is the stamped write. A filler (a line's
    // end between keystrokes) takes a slot of its own before some events.
    virtual void sendPrefix(uint32_t) {}
    virtual void sendKey(uint32_t seq) = 0;
    virtual bool fillerBefore(uint32_t) const { return false; }
    virtual void sendFiller() {}

    // The sender's own line, read and discarded while sending (-1: nothing comes back).
    int senderFd() const { return senderFd_; }
    void drain();

    Board& board() { return *board_; }
    // The system's own processes (servers, doors) for CPU and memory figures.
    const std::vector<pid_t>& servers() const { return servers_; }
    const std::vector<pid_t>& doors() const { return doors_; }
    // The receivers' processes, the probes that stand for the callers.
    const std::vector<pid_t>& receiverProcesses() const { return receivers_; }

    // Next event number; events are numbered across the system's whole life.
    uint32_t nextSeq = 0;
    std::vector<int64_t> sentAt;  // by seq, for the timed events

  protected:
    // Writes everything to the sender's line, reading what comes back while the line is full.
    bool sendBytes(const std::string& bytes);
    bool makeDir(std::string& error);
    // Waits until `count` receivers are ready, reading the sender's line meanwhile.
    bool waitReady(uint32_t count, int64_t deadline);
    // Reads the sender's line until `text` has come.
    bool waitSenderText(const std::string& text, int64_t deadline);

    std::string label_;
    std::unique_ptr<Board> board_;
    std::vector<pid_t> receivers_;
    std::vector<pid_t> servers_;  // every process the system started, doors included
    std::vector<pid_t> doors_;
    int senderFd_ = -1;
    std::string dir_;
    std::string senderSeen_;  // the tail of the sender's line, as plain text
    PlainText senderPlain_;
};

// The bare relay alone, with a forwarder process on each receiver's line (the shape of doors
// speaking directly), or on every line (the shape of doors speaking through nodeweaver), the
// callers' ends of those lines on sockets or on pseudo-terminals (as the doors' pty rows have them).
enum class RelayShape { Alone, ReceiversForwarded, DoorsShape, DoorsShapePty };
std::unique_ptr<System> makeRelay(const Programs& programs, RelayShape shape);
std::unique_ptr<System> makeIrc(const Programs& programs);
std::unique_ptr<System> makeExchange(const Programs& programs);
// Doors end to end: lines on sockets or on pseudo-terminals; keystrokes in character mode or
// posted lines in line mode.
std::unique_ptr<System> makeDoors(const Programs& programs, bool pty, bool lineMode);

// CPU time a process has run, in nanoseconds (/proc/<pid>/schedstat); -1 when unreadable.
int64_t cpuNs(pid_t pid);
// Anonymous resident memory (RssAnon in /proc/<pid>/status) in kB; -1 when unreadable.
long rssAnonKb(pid_t pid);
// CPU time of each of the kernel's worker threads (kworker/*) now, in nanoseconds by thread id.
// A pseudo-terminal hands what is written to it on to its other end in such a worker, outside
// every process of the system, so their time is read beside the systems' own.
using WorkerTimes = std::map<pid_t, int64_t>;
WorkerTimes kernelWorkerTimes();
// Their CPU time from `before` to `after`: a worker started in between counts whole, one that
// ended in between is missed (so this is the least they ran).
int64_t kernelWorkersCpuNs(const WorkerTimes& before, const WorkerTimes& after);

}  // namespace fanout
