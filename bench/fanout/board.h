// What the benchmark's processes share: one board per system under test, in memory mapped shared
// before the receivers are forked. The sender notes when it sent event `seq`; each receiver, a
// process of its own, notes when the event reached its line (CLOCK_MONOTONIC, one clock for all).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace fanout {

int64_t nowNs();

// Events 0 .. timed-1 have their times noted; events 0 .. counted-1 are counted once each.
struct BoardSize {
    uint32_t timed = 0;
    uint32_t counted = 0;
};

class Board {
  public:
    Board(int receivers, BoardSize size);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    int receivers() const { return receivers_; }
    uint32_t capacity() const { return capacity_; }

    // Receiver side. arrive() notes event seq at time t for receiver r (the first time only).
    void arrive(int r, uint32_t seq, int64_t t);
    void setReady();
    bool armed() const;

    // Sender side.
    void arm();
    uint32_t ready() const;
    // Waits until every receiver has event seq or the deadline passes; true when all have it.
    bool waitAll(uint32_t seq, int64_t deadlineNs) const;
    bool complete(uint32_t seq) const;
    int64_t arrival(int r, uint32_t seq) const;
    // Events receiver r has seen, each counted once; repeats of one already seen, and events
    // that came after a later one, are counted apart.
    uint64_t received(int r) const;
    uint64_t repeats(int r) const;
    uint64_t reordered(int r) const;
    // Marks that were not the event expected (a key other than the next one's, or one of a
    // later key: the keys between were lost).
    uint64_t wrong(int r) const;
    // Lines receiver r was told it missed ("*** n lines were missed.").
    uint64_t toldMissed(int r) const;
    void noteToldMissed(int r, uint32_t lines);
    // When receiver r last noted an event (0: never).
    int64_t lastArrival(int r) const;
    // Receiver side: a mark that was not the event expected.
    void wrongMark(int r);

  private:
    struct Header;
    Header* header() const;
    std::atomic<uint32_t>* done(uint32_t seq) const;
    int64_t* stamp(int r, uint32_t seq) const;
    // Per receiver: counts (see Counter) and a bit per counted event.
    enum Counter { Received, Highest, Repeats, Reordered, Wrong, LastAt, ToldMissed, Counters };
    std::atomic<uint64_t>* counter(int r, Counter which) const;
    uint64_t* seen(int r) const;

    int receivers_;
    uint32_t capacity_;
    uint32_t counted_;
    size_t bitmapWords_;
    size_t size_;
    void* memory_;
};

// Text without its ANSI sequences (ESC [ ... final byte), kept across reads.
class PlainText {
  public:
    void append(std::string& out, const char* data, size_t n);

  private:
    int escape_ = 0;
};

// How a receiver recognises events in the bytes on its line.
enum class Marks {
    Tokens,  // "q<seq>." anywhere in the text (ANSI sequences skipped)
    Keys,    // once armed, the k-th key is keyFor(k), in lines that open with "<name>> " (ANSI
             // sequences and the lines' leads skipped)
};

// The key the sender types as event seq: a letter drawn from seq, so that a receiver can tell a
// lost key (the next one shown is not the one expected) and find its place again.
char keyFor(uint32_t seq);

// A receiver that holds a line (socket or pseudo-terminal master).
struct LineReceiver {
    int fd = -1;
    std::string hello;      // written first (an IRC client's registration)
    std::string readyText;  // the receiver is ready once this has come
    Marks marks = Marks::Tokens;
};

// Forks a receiver process; it runs until it is killed or its line ends. -1 when fork fails.
pid_t forkLineReceiver(Board& board, int index, const LineReceiver& line);
// Forks a receiver that registers as `node` with the exchange service (NODEWEAVER_DIR set) and
// takes events through the client library: event seq = code + 256 * target. Like the line
// receivers it stamps right after the system call that brought the bytes (its recv).
pid_t forkExchangeReceiver(Board& board, int index, uint8_t node);

}  // namespace fanout
