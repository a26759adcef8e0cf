// Boards linked over IRC for the link's end-to-end tests and its benchmark: two ngircd servers
// linked into one network on free loopback ports, and boards, each a node directory with its own
// nodeweaver, its gbnet-link and doors with callers on pseudo-terminals.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/harness/door.h"
#include "tests/e2e/harness/fixtures.h"
#include "tests/e2e/harness/nodeweaver.h"
#include "tests/e2e/harness/process.h"
#include "tests/e2e/harness/temp_dir.h"

namespace linke2e {

inline constexpr char NGIRCD[] = "/usr/sbin/ngircd";

// A loopback port nobody listens on now.
int freePort();

// One ngircd of the network, linked to its peer (the one that connects does so every few
// seconds until it is in). Both take the operator login "link" / "link-pw".
struct IrcServer {
    std::string dir, name, peer;
    int port = 0, peerPort = 0;
    bool connectsToPeer = false;
    std::unique_ptr<gbe2e::Process> process;
    // A TLS port beside the plain one, with this certificate and key (PEM), when tlsPort is set.
    int tlsPort = 0;
    std::string certificate = {}, key = {};
    // False: no flood penalty for any client (MaxPenaltyTime = 0), so a flood reaches the links.
    bool floodPenalty = true;

    void start();
    // Waits until the server accepts connections on its port; false when it ended instead.
    bool listening();
    void stop();
};

// A plain IRC client on a server's port, for texts no board would send.
struct RawIrcClient {
    int fd = -1;
    explicit RawIrcClient(int port);
    ~RawIrcClient();
    RawIrcClient(const RawIrcClient&) = delete;
    RawIrcClient& operator=(const RawIrcClient&) = delete;
    void send(const std::string& bytes);
    // Reads what the server sends (answering its PINGs) until text is among it; false after timeout.
    bool waitFor(const std::string& text, gbe2e::Millis timeout);
    std::string heard;
};

// Two servers, a connecting to b, in the directory (which ngircd, run as root, reads as another
// user: it is made readable to all).
struct IrcNetwork {
    IrcServer a, b;
    explicit IrcNetwork(const std::string& dir);
    void start();
};

// A caller of a board: his door and his terminal.
struct BoardCaller {
    int node = 0;
    std::string name;
    std::unique_ptr<gbe2e::Door> door;
    gbe2e::Terminal& term() { return door->caller(); }
};

// A board: a node directory, nodeweaver, the link on node 49 and the callers' doors.
class Board {
  public:
    explicit Board(std::string name) : name_(std::move(name)) {}
    ~Board();

    const std::string& name() const { return name_; }
    const gbe2e::TempDir& dir() const { return dir_; }

    // nodeweaver, then the link to the IRC server on the port (PUBLIC linked); waits until the
    // link holds its node (its remote list file exists).
    ::testing::AssertionResult start(int ircPort);
    // The link alone ends (SIGTERM, or the signal given; its exit status) and starts again.
    int stopLink(int signal = SIGTERM);
    ::testing::AssertionResult startLink();

    // A caller on node n (name in upper case), prompt mode 3, the chat running; extra door options
    // (such as "L" for line mode) after the standard ones.
    BoardCaller& caller(int n, const std::string& name, const std::vector<std::string>& extra = {});
    gbe2e::Terminal& term(int n) { return callers_.at(n).term(); }
    BoardCaller& callerAt(int n) { return callers_.at(n); }

    // More lines for the link's configuration (before start).
    void setLinkConfig(std::string lines) { linkConfig_ = std::move(lines); }
    // The host mask a peer is listed with (before start).
    void setPeerMask(const std::string& peer, std::string mask) { peerMasks_[peer] = std::move(mask); }

    // The remote list file lists "NAME@BOARD" in the room (waited for), or says the other
    // boards are out of reach.
    ::testing::AssertionResult listsRemote(const std::string& room, const std::string& nameAtBoard);
    std::string linkStderr() const;
    gbe2e::Nodeweaver& weaver() { return *weaver_; }

  private:
    std::string peerLines() const;
    std::string name_;
    gbe2e::TempDir dir_;
    std::unique_ptr<gbe2e::Nodeweaver> weaver_;
    std::unique_ptr<gbe2e::Process> link_;
    std::map<int, BoardCaller> callers_;
    int ircPort_ = 0;
    int aliases_ = 0;
    std::string linkConfig_;
    std::map<std::string, std::string> peerMasks_;
    std::map<int, gbe2e::UseronEntry> useron_;
};

}  // namespace linke2e
