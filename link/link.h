// One board's link: the connection to the IRC server, kept up with back-off and watched for a
// silent path, the bridge, and the board's side through nodeweaver and the node directory's
// files. In the trial mode board texts come from a descriptor instead (standard input for -s) and
// what the board is to show is written out, one line each: "<kind> <room> <speaker> <text>".
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include "link/board.h"
#include "link/bridge.h"
#include "link/config.h"
#include "link/irc_client.h"
#include "link/tls.h"
#include "platform/exchange.h"

namespace gblink {

class Link {
  public:
    struct Options {
        // The trial mode: board texts from `input`, what the board is to show to `output`.
        bool trial = false;
        int input = 0;
        FILE* output = stdout;
        // The log: what a sysop reads of the link (standard error, which the service manager keeps).
        FILE* log = stderr;
        // A server quiet this long is asked for a PONG; one that then stays quiet for
        // `answerWaitMs` more is given up as a lost path (a silent partition: no close, no packet).
        int64_t quietPingMs = 30000;
        int64_t answerWaitMs = 30000;
        // Lines sent are confirmed by the answer to a PING at most this long after them: until
        // then they are held, to go again late should the connection turn out lost.
        int64_t confirmAfterMs = 5000;
        // How long a held line may still go late (IrcClient::Settings::heldMaxMs).
        int64_t heldMaxMs = 120000;
    };

    Link(const Config& config, Options options);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // The board's side: nodeweaver takes the link as its node, the node directory's files are
    // open and who is where is known. False (told in the log) when it cannot be.
    bool joinBoard();
    void leaveBoard();

    // Runs until stop(), the end of the trial input, or a terminating signal; the exit status.
    int run();
    // One turn of the loop, waiting at most maxWaitMs for something to do; false once stopped.
    bool runOnce(int maxWaitMs);
    void stop() { stop_ = true; }

    // In the channels: the other boards can be reached.
    bool serverUp() const { return serverUp_; }
    // Connections given up so far (closed, failed or gone silent).
    int losses() const { return losses_; }

  private:
    void startConnection(int64_t now);
    void lost(int64_t now, const char* why);
    void serverReady(short revents);
    void received(std::string_view bytes);
    // The IRC client's events to the bridge; false when one ended the connection.
    bool takeIrcEvents(int64_t now);
    void checkLiveness(int64_t now);
    int64_t pingDueAt() const;
    void flush(int64_t now);
    void inputReady();
    void boardText(const std::string& line);
    void showLines();
    void deliverWhispers();
    // Posts a line for one caller's node alone and announces it to that node; false when nothing
    // could be posted.
    bool postToNode(const BoardLine& line);
    void tellRooms(const std::string& text);
    // Posts the other boards' queued lines into the line ring at the pace it holds.
    void postIngest(int64_t now);
    double slotsPerMs() const;
    double ringBurst() const;
    void writeList();
    void takeBoardEvents();
    // nodeweaver said node's connection closed without a leave.
    void nodeGone(int node, int64_t now);
    int waitMs(int64_t now, int maxWaitMs);

    Config config_;
    Options options_;
    IrcClient irc_;
    Bridge bridge_;
    BoardState board_;
    BoardFiles files_;
    bool onBoard_ = false;
    bool serverUp_ = false;
    int exchangeWatch_ = -1;
    int serverWatch_ = -1;
    int inputWatch_ = -1;
    ExchangeLink lastExchange_ = ExchangeLink::None;
    std::string listWritten_;
    Backoff backoff_;
    bool stop_ = false;
    int status_ = 0;
    int fd_ = -1;
    bool connecting_ = false;
    bool registeredHere_ = false;  // the server took us on the current connection
    bool toldRelaxed_ = false;
    int64_t retryAt_ = 0;
    int64_t heardAt_ = 0;    // when the server last sent anything
    int64_t pingedAt_ = -1;  // when the link asked it for a sign of life, -1: not asked
    int losses_ = 0;
    std::string outbox_;
    // The other boards' lines waiting for the ring, the slots that may be posted now (refilled
    // with time), and how many were skipped since the last word of it.
    std::deque<BoardLine> ingest_;
    double slotCredit_ = 0;
    int64_t creditAt_ = -1;
    uint64_t skipped_ = 0;
    // Nodes said to be gone while a door still held them: a killed process lets go of its files
    // one by one, after its connection, so they are looked at again a few times.
    static constexpr int GONE_LOOKS = 5;
    static constexpr int64_t GONE_LOOK_MS = 200;
    struct GoneLook {
        int64_t at = -1;  // -1: none
        int looksLeft = 0;
    };
    std::array<GoneLook, BOARD_NODES + 1> goneLooks_{};
    std::unique_ptr<TlsSession> tls_;  // with tls = on, once connected
    std::string input_;
};

}  // namespace gblink
