// The link's settings (namespace gblink: "link" is a POSIX function), read from a small text file of "key =
// value" lines.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace gblink {

// Slots a second the link posts into the line ring unless configured: see the README for how it
// was measured.
inline constexpr int DEFAULT_RING_RATE = 20;

// A board room and the IRC channel it meets the same room of other boards in.
struct LinkedRoom {
    std::string room;     // as the door names it, e.g. "PUBLIC"
    std::string channel;  // e.g. "#gabblenet-public"
};

struct Config {
    std::string host = "127.0.0.1";
    int port = 6667;
    bool tls = false;
    // With TLS: a PEM file of the certificates to trust for the server (the network's own
    // authority, or the server's self-signed certificate); empty for the system's authorities.
    std::string tlsTrust;
    std::string password;  // the server password (PASS), empty for none
    // An operator login the network's sysops gave the link, so it may have the server's relaxed
    // flood protection (user mode F) and send a busy room's lines without delay; empty for none.
    std::string operName;
    std::string operPassword;
    std::string board;  // this board's short name, shown as NAME@BOARD elsewhere
    int node = 49;      // the node number the link holds on its board
    // The board's node directory (the doors' node path: the node table, room and line files);
    // ends in "/" once read. Empty: not given, which only a trial without a board (-s) allows.
    std::string directory;
    int interrupt = 0x66;  // nodeweaver's interrupt number, as the doors' I option gives it
    std::vector<LinkedRoom> rooms;
    // The boards this board trusts ("peer = NAME", one line each): only the IRC nick equal to a
    // peer's name speaks for that board. Never this board's own name.
    std::vector<std::string> peers;
    // IRC users in a linked channel are listed by /BOARDS as nick@IRC; with this on their
    // comings and goings are told to the room's callers too ("irc_users = told", default), off
    // ("quiet") they are only listed.
    bool tellIrcUsers = true;
    // Host masks of peers ("peer = NAME nick!user@host", IRC wildcards * and ?), by the peer's
    // name in upper case: that peer speaks only from a prefix the mask matches.
    std::map<std::string, std::string> peerMasks;
    // An IRC user who sends more than floodLines lines in floodSeconds has the rest held, and is
    // told once per burst ("irc_flood = 5 2", default; "irc_flood = off": 0).
    int floodLines = 5;
    int floodSeconds = 2;
    // The pace of the other boards' lines into the line ring, in slots a second ("ring_rate").
    int ringRate = DEFAULT_RING_RATE;
};

struct ConfigResult {
    bool ok = false;
    Config config;
    std::string error;  // what is wrong, with its line number
};

// The settings of the file's text. With no "room" lines, PUBLIC is linked to #gabblenet-public.
// A private room (a name starting with "/") is never accepted.
ConfigResult parseConfig(std::string_view text);

// The default place of the file: $GBNET_LINK_CONFIG, else /etc/gabblenet/link.conf.
std::string defaultConfigPath();

}  // namespace gblink
