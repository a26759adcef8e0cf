/*
 * Carries event arrivals from forked receiver processes back to the sender through one shared
 * anonymous mapping. The board has to exist before the forks, so that parent and children use the
 * same pages. A receiver turns the bytes it reads into event numbers and calls arrive(), which
 * counts the event, stamps it and then bumps that event's done counter; the sender sleeps on that
 * counter in waitAll() and reads the stamps afterwards. Receivers announce themselves with
 * setReady(), and letters typed as keys count only after arm(), because a key carries no number
 * and is known only by its place in the sequence.
 */
#include "bench/fanout/board.h"

#include <linux/futex.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/exchange.h"
#include "platform/syscalls.h"

namespace fanout {

int64_t nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Board::Header {
    std::atomic<uint32_t> ready{0};
    std::atomic<uint32_t> armed{0};
};

namespace {

// Rounds up to a multiple of 8, so 13 becomes 16 and 16 stays, which keeps the 64-bit counters and
// stamps behind it aligned.
size_t align8(size_t n) { return (n + 7) & ~size_t(7); }

// The operations are passed without FUTEX_PRIVATE_FLAG because waiter and waker are different
// processes that meet on the shared page.
long futex(const std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, reinterpret_cast<const uint32_t*>(word), op, value, timeout, nullptr, 0);
}

}  // namespace

// Layout: header | done counter per timed event | per receiver: counters and bitmap | stamps
// [receiver][timed event].
Board::Board(int receivers, BoardSize size)
    : receivers_(receivers),
      capacity_(size.timed),
      counted_(std::max(size.timed, size.counted)),
      bitmapWords_((size_t(counted_) + 63) / 64) {
    // The terms follow the layout that done(), counter() and stamp() compute, so a change to one
    // must be made in all. With 100 counted events the bitmap takes (100 + 63) / 64 = 2 words, and
    // a receiver's block is Counters + 2 words of 8 bytes.
    size_ = align8(sizeof(Header)) + align8(sizeof(std::atomic<uint32_t>) * capacity_) +
            (sizeof(uint64_t) * (Counters + bitmapWords_)) * size_t(receivers) +
            sizeof(int64_t) * size_t(receivers) * capacity_;
    memory_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory_ == MAP_FAILED) throw std::runtime_error("mmap of the board failed");
    new (header()) Header;  // the mapping starts zeroed: counters 0, stamps 0
}

Board::~Board() { munmap(memory_, size_); }

Board::Header* Board::header() const { return static_cast<Header*>(memory_); }

std::atomic<uint32_t>* Board::done(uint32_t seq) const {
    auto* base =
        reinterpret_cast<std::atomic<uint32_t>*>(static_cast<char*>(memory_) + align8(sizeof(Header)));
    return base + seq;
}

// A receiver's block is its counters followed by its bitmap. Passing r == receivers_ gives the
// address just past the last block, which stamp() uses as the start of its table; that slot is not
// a counter.
std::atomic<uint64_t>* Board::counter(int r, Counter which) const {
    char* base = static_cast<char*>(memory_) + align8(sizeof(Header)) +
                 align8(sizeof(std::atomic<uint32_t>) * capacity_);
    auto* receiver = reinterpret_cast<std::atomic<uint64_t>*>(base) + size_t(r) * (Counters + bitmapWords_);
    return receiver + which;
}

uint64_t* Board::seen(int r) const { return reinterpret_cast<uint64_t*>(counter(r, Counters)); }

int64_t* Board::stamp(int r, uint32_t seq) const {
    auto* base = reinterpret_cast<int64_t*>(counter(receivers_, Received));  // past the last receiver
    return base + size_t(r) * capacity_ + seq;
}

// Runs in receiver r's process. Numbers outside the counted range are dropped, since they would
// index past the bitmap. LastAt moves even for a repeat, while the stamp and the done counter
// change only the first time an event is seen.
void Board::arrive(int r, uint32_t seq, int64_t t) {
    if (r < 0 || r >= receivers_ || seq >= counted_) return;
    // Only receiver r writes its own counters; the sender reads them.
    counter(r, LastAt)->store(uint64_t(t), std::memory_order_relaxed);
    // The bitmap word is plain memory, which works because just the one receiver reads and writes
    // it. Event 70 is bit 6 of word 1.
    uint64_t& word = seen(r)[seq / 64];
    const uint64_t bit = uint64_t(1) << (seq % 64);
    if (word & bit) {
        counter(r, Repeats)->fetch_add(1, std::memory_order_relaxed);
        return;
    }
    word |= bit;
    counter(r, Received)->fetch_add(1, std::memory_order_relaxed);
    // Highest holds the largest number seen plus one, so 0 means nothing yet. After event 5 it is
    // 6; event 3 then gives 4 < 6 and counts as reordered, leaving Highest alone.
    if (uint64_t(seq) + 1 < counter(r, Highest)->load(std::memory_order_relaxed)) {
        counter(r, Reordered)->fetch_add(1, std::memory_order_relaxed);
    } else {
        counter(r, Highest)->store(uint64_t(seq) + 1, std::memory_order_relaxed);
    }
    // Events from capacity_ up are counted only; they have neither a stamp nor a done counter.
    if (seq >= capacity_) return;
    *stamp(r, seq) = t;
    // The stamp is written before this release increment, so a sender that reads the full count
    // with acquire also sees every receiver's stamp. Only the receiver that completes the count
    // makes the wake call, which spares the others a system call.
    if (done(seq)->fetch_add(1, std::memory_order_acq_rel) + 1 == uint32_t(receivers_))
        futex(done(seq), FUTEX_WAKE, INT32_MAX, nullptr);
}

void Board::setReady() {
    header()->ready.fetch_add(1);
    futex(&header()->ready, FUTEX_WAKE, INT32_MAX, nullptr);
}

bool Board::armed() const { return header()->armed.load(std::memory_order_acquire) != 0; }
void Board::arm() { header()->armed.store(1, std::memory_order_release); }
uint32_t Board::ready() const { return header()->ready.load(); }

// Returns false at once for an untimed event. The kernel sleeps only if the counter still equals
// the value just read, so an arrival between the load and the call is not missed. Wakes, signals
// and timeouts all lead back to the loop, which recomputes the time left because FUTEX_WAIT takes
// a relative timeout.
bool Board::waitAll(uint32_t seq, int64_t deadlineNs) const {
    if (seq >= capacity_) return false;
    for (;;) {
        const uint32_t seen = done(seq)->load(std::memory_order_acquire);
        if (seen >= uint32_t(receivers_)) return true;
        const int64_t left = deadlineNs - nowNs();
        if (left <= 0) return false;
        const timespec timeout = {time_t(left / 1000000000), long(left % 1000000000)};
        futex(done(seq), FUTEX_WAIT, seen, &timeout);
    }
}

bool Board::complete(uint32_t seq) const {
    return seq < capacity_ && done(seq)->load(std::memory_order_acquire) >= uint32_t(receivers_);
}

// Gives 0 for an untimed event and for one that receiver r has not seen; r itself is not checked.
int64_t Board::arrival(int r, uint32_t seq) const { return seq < capacity_ ? *stamp(r, seq) : 0; }

uint64_t Board::received(int r) const { return counter(r, Received)->load(std::memory_order_relaxed); }
uint64_t Board::repeats(int r) const { return counter(r, Repeats)->load(std::memory_order_relaxed); }
uint64_t Board::reordered(int r) const { return counter(r, Reordered)->load(std::memory_order_relaxed); }
uint64_t Board::wrong(int r) const { return counter(r, Wrong)->load(std::memory_order_relaxed); }
int64_t Board::lastArrival(int r) const {
    return int64_t(counter(r, LastAt)->load(std::memory_order_relaxed));
}
uint64_t Board::toldMissed(int r) const { return counter(r, ToldMissed)->load(std::memory_order_relaxed); }
void Board::noteToldMissed(int r, uint32_t lines) {
    if (r >= 0 && r < receivers_) counter(r, ToldMissed)->fetch_add(lines, std::memory_order_relaxed);
}
void Board::wrongMark(int r) {
    if (r >= 0 && r < receivers_) counter(r, Wrong)->fetch_add(1, std::memory_order_relaxed);
}

// Sender and receivers compute this independently, so it must depend on seq alone. Event 0 gives
// 'a' and event 1 gives 'h'. Letters recur, so a letter identifies an event only near the expected
// place.
char keyFor(uint32_t seq) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    uint32_t h = seq * 2654435761u;  // Knuth's multiplicative hash: neighbours differ
    h ^= h >> 15;
    return kLetters[h % 52];
}

// escape_ is 0 in plain text, 1 after ESC and 2 inside ESC [. It outlives the call, so a sequence
// split between two reads is still removed. In "ESC [ 2 J" the J, within 0x40 to 0x7E, ends it;
// after ESC, a byte other than '[' is dropped and ends it too.
void PlainText::append(std::string& out, const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (escape_ == 1) {
            escape_ = c == '[' ? 2 : 0;
        } else if (escape_ == 2) {
            if (c >= 0x40 && c <= 0x7E) escape_ = 0;
        } else if (c == 0x1B) {
            escape_ = 1;
        } else {
            out.push_back(char(c));
        }
    }
}

namespace {

// Finds event marks in a byte stream; ANSI sequences (ESC [ ... final byte) are skipped.
class Scanner {
  public:
    explicit Scanner(Marks marks) : marks_(marks) {}

    // emit(seq) for each event found; wrong() for a mark that was not the one expected; told(n) for
    // a line telling n lines missed.
    template <typename Emit, typename Wrong, typename Told>
    void feed(const char* data, size_t n, bool counting, Emit emit, Wrong wrong, Told told) {
        // All state lives in members, so marks may be split anywhere between reads. The counting
        // flag gates keys and missed-line notices, but not tokens, which carry their own number.
        // Lead and line tracking go on while it is off, so the scanner knows its place when
        // counting starts.
        for (size_t i = 0; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(data[i]);
            if (escape_ == 1) {
                escape_ = c == '[' ? 2 : 0;
                continue;
            }
            if (escape_ == 2) {
                if (c >= 0x40 && c <= 0x7E) escape_ = 0;
                continue;
            }
            if (c == 0x1B) {
                escape_ = 1;
                continue;
            }
            if (marks_ == Marks::Keys) {
                // A line of keys opens with the sender's name and "> "; notices have no keys.
                if (c == '\r' || c == '\n') {
                    inLead_ = true;
                } else if (inLead_) {
                    // In "BOB> hi" the letters of BOB are passed over, the space after '>' ends
                    // the lead, and h and i are taken as keys.
                    if (c == ' ' && last_ == '>') inLead_ = false;
                } else if (counting && std::isalpha(c)) {
                    key(char(c), emit, wrong);
                }
                last_ = c;
                continue;
            }
            // A receiver's word on the lines it missed, counted apart from the lines themselves.
            if (c == '\r' || c == '\n') {
                unsigned missed = 0;
                const size_t at = line_.find("*** ");
                if (counting && at != std::string::npos &&
                    std::sscanf(line_.c_str() + at, "*** %u lines were missed.", &missed) == 1)
                    told(missed);
                line_.clear();
            } else if (line_.size() < 80) {
                line_.push_back(char(c));
            }
            // A 'q' always starts afresh, so "qq7." yields 7. "q12." builds 1, then 12, and emits
            // at the dot. At most nine digits are taken, which keeps the value within 32 bits; a
            // tenth abandons the token.
            if (c == 'q') {
                inToken_ = true;
                digits_ = 0;
                value_ = 0;
            } else if (inToken_ && c >= '0' && c <= '9' && digits_ < 9) {
                value_ = value_ * 10 + uint32_t(c - '0');
                ++digits_;
            } else {
                if (inToken_ && c == '.' && digits_ > 0) emit(value_);
                inToken_ = false;
            }
        }
    }

  private:
    // A letter is the key expected next, or one a few keys later (those between were lost, and
    // the letter counts as wrong once); anything else is wrong and leaves the place as it was.
    template <typename Emit, typename Wrong>
    void key(char c, Emit emit, Wrong wrong) {
        constexpr uint32_t kLookAhead = 8;
        // Tries the nearest place first. If key 5 is expected and the letter matches only key 7,
        // ahead is 2: one wrong mark, event 7 emitted, key 8 expected next.
        for (uint32_t ahead = 0; ahead <= kLookAhead; ++ahead) {
            if (keyFor(key_ + ahead) != c) continue;
            if (ahead > 0) wrong();
            key_ += ahead;
            emit(key_++);
            return;
        }
        wrong();
    }

    Marks marks_;
    int escape_ = 0;
    uint32_t key_ = 0;
    bool inLead_ = true;  // before the "> " that ends a line's lead
    unsigned char last_ = 0;
    bool inToken_ = false;
    int digits_ = 0;
    uint32_t value_ = 0;
    std::string line_;  // the plain text of the screen line so far (its first 80 characters)
};

void becomeReceiver() {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the benchmark
    // With SIGPIPE ignored, writing to a closed line returns an error that writeAll() reports
    // instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
}

bool writeAll(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Runs in the forked child and leaves only through _exit, so the parent's exit handlers and copied
// stdio buffers are not run or flushed a second time.
[[noreturn]] void lineReceiver(Board& board, int index, const LineReceiver& line) {
    becomeReceiver();
    if (!line.hello.empty() && !writeAll(line.fd, line.hello)) _exit(1);
    Scanner scanner(line.marks);
    bool ready = line.readyText.empty();
    if (ready) board.setReady();
    std::string recent;  // the tail of the text until the ready text has come
    PlainText plain;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(line.fd, buffer, sizeof buffer);
        const int64_t t = nowNs();  // stamped before anything else is done with the bytes
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) _exit(0);
        if (!ready) {
            plain.append(recent, buffer, size_t(n));
            if (recent.find(line.readyText) != std::string::npos) {
                ready = true;
                board.setReady();
            } else if (recent.size() > 4096) {
                // Keeps a tail as long as the ready text, so one split across two reads is still
                // found while the buffer stays bounded.
                recent.erase(0, recent.size() - line.readyText.size());
            }
            continue;  // nothing before readiness is an event
        }
        // All events found in one read share its time t, and the armed flag is sampled once for
        // the whole buffer.
        scanner.feed(
            buffer, size_t(n), board.armed(), [&](uint32_t seq) { board.arrive(index, seq, t); },
            [&] { board.wrongMark(index); }, [&](uint32_t lines) { board.noteToldMissed(index, lines); });
    }
}

// When the client library's last recv returned bytes: the exchange receiver's stamp.
int64_t lastRecvNs = 0;

ssize_t stampedRecv(int fd, void* buf, size_t n, int flags) {
    const ssize_t got = realSysCalls().recv(fd, buf, n, flags);
    if (got > 0) lastRecvNs = nowNs();
    return got;
}

[[noreturn]] void exchangeReceiver(Board& board, int index, uint8_t node) {
    becomeReceiver();
    SysCalls calls = realSysCalls();
    calls.recv = stampedRecv;
    // Installed before connecting, so that the client library's receives go through stampedRecv()
    // and lastRecvNs is set by the time events are polled.
    setSysCalls(calls);
    ExchangeHello hello;
    if (!exchangeConnect(0x66, hello) || hello.signature != EXCHANGE_SIGNATURE) _exit(1);
    exchangeRegister(node);
    if (!exchangeInfo(node).answered()) _exit(1);  // answers once registered
    board.setReady();
    for (;;) {
        if (!exchangePending()) {
            pollfd p = {exchangeFd(), POLLIN, 0};
            if (p.fd < 0) _exit(0);
            poll(&p, 1, -1);
            if (p.revents & (POLLHUP | POLLERR)) _exit(0);
        }
        // Takes out every event at hand before waiting again. The number is rebuilt from two
        // fields: code 0x34 with target 0x12 is event 0x1234, or 4660.
        for (ExchangeEvent e; exchangePoll(e);)
            board.arrive(index, uint32_t(e.code) | uint32_t(e.target) << 8, lastRecvNs);
    }
}

}  // namespace

// The child never returns from lineReceiver(), so only the parent reaches the return, with the
// child's pid or -1.
pid_t forkLineReceiver(Board& board, int index, const LineReceiver& line) {
    const pid_t pid = fork();
    if (pid == 0) lineReceiver(board, index, line);
    return pid;
}

pid_t forkExchangeReceiver(Board& board, int index, uint8_t node) {
    const pid_t pid = fork();
    if (pid == 0) exchangeReceiver(board, index, node);
    return pid;
}

}  // namespace fanout
