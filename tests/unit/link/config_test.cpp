// The link's configuration file: what it takes, what it refuses and why.
#include <gtest/gtest.h>

#include "link/config.h"

namespace {

using gblink::parseConfig;

TEST(LinkConfig, FullFileIsRead) {
    // The adjacent literals join into one text, a line for each "\n". One room line ends in
    // "\r\n", so the rest of the test also proves that a carriage return never becomes part of a
    // value.
    auto r = parseConfig(
        "# two rooms of board ALPHA\n"
        "server = irc.example.net\n"
        "port = 6697\n"
        "tls = on\n"
        "tls_ca = /etc/gabblenet/irc-ca.pem\n"
        "password = sekrit word\n"
        "board = ALPHA\n"
        "node = 48\n"
        "oper = linkop op-word\n"
        "directory = /srv/bbs/gabblenet\n"
        "interrupt = 0x67\n"
        "room public = #gb-public\r\n"
        "room Games = #gb-games   # the games room\n"
        "peer = BETA\n"
        "peer = gamma-2 # comments may follow any value\n");
    // Stops here on a refusal, showing the parser's reason, since the fields below mean something
    // only after a successful read.
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.config.host, "irc.example.net");
    EXPECT_EQ(r.config.port, 6697);
    EXPECT_TRUE(r.config.tls);
    EXPECT_EQ(r.config.tlsTrust, "/etc/gabblenet/irc-ca.pem");
    // Blanks inside a value are kept, so a password may hold several words; oper below is instead
    // split at its blank into name and password.
    EXPECT_EQ(r.config.password, "sekrit word");
    EXPECT_EQ(r.config.board, "ALPHA");
    EXPECT_EQ(r.config.node, 48);
    EXPECT_EQ(r.config.operName, "linkop");
    EXPECT_EQ(r.config.operPassword, "op-word");
    // The file gives no slash at the end; the parser adds one, so a file name can be appended
    // directly.
    EXPECT_EQ(r.config.directory, "/srv/bbs/gabblenet/");
    EXPECT_EQ(r.config.interrupt, 0x67);
    // The count must hold before rooms[0] and rooms[1] are indexed.
    ASSERT_EQ(r.config.rooms.size(), 2u);
    // Room names are folded to upper case while channels keep their spelling: "public" becomes
    // PUBLIC and "Games" becomes GAMES, in the order of the file.
    EXPECT_EQ(r.config.rooms[0].room, "PUBLIC");
    EXPECT_EQ(r.config.rooms[0].channel, "#gb-public");
    EXPECT_EQ(r.config.rooms[1].room, "GAMES");
    EXPECT_EQ(r.config.rooms[1].channel, "#gb-games");
    // Peers, unlike rooms, keep the spelling of the file, so "gamma-2" stays in lower case.
    EXPECT_EQ(r.config.peers, (std::vector<std::string>{"BETA", "gamma-2"}));
}

// A peer may be bound to the host mask its link shows; IRC users' flood limit, on by default.
TEST(LinkConfig, PeerMasksAndTheFloodLimit) {
    // A peer line is a name, then optionally a mask after a blank. BETA shows the bare form, delta
    // the one with a mask and a comment behind it.
    auto r = parseConfig(
        "board = ALPHA\n"
        "peer = BETA\n"
        "peer = delta DELTA!gabblenet@*.delta.example # its link's host\n"
        "irc_flood = 10 3\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.config.peers, (std::vector<std::string>{"BETA", "delta"}));
    // The map's key is the peer's name in upper case, though the list above keeps "delta" as
    // written; a lookup has to fold the name first. A peer without a mask, here BETA, gets no
    // entry at all.
    EXPECT_EQ(r.config.peerMasks,
              (std::map<std::string, std::string>{{"DELTA", "DELTA!gabblenet@*.delta.example"}}));
    // The first number is lines and the second seconds: "10 3" allows 10 lines in 3 seconds.
    EXPECT_EQ(r.config.floodLines, 10);
    EXPECT_EQ(r.config.floodSeconds, 3);
    // Without the key the limit is 5 lines in 2 seconds, not unlimited.
    auto plain = parseConfig("board = ALPHA\n");
    EXPECT_EQ(plain.config.floodLines, 5);
    EXPECT_EQ(plain.config.floodSeconds, 2);
    auto off = parseConfig("board = ALPHA\nirc_flood = off\n");
    ASSERT_TRUE(off.ok) << off.error;
    // Off is stored as 0 lines. The file cannot write that 0 itself: "irc_flood = 0 2" is among
    // the refused cases below.
    EXPECT_EQ(off.config.floodLines, 0);
}

// A comment after a value is no part of it; a value's own first "#" is a channel's.
TEST(LinkConfig, CommentsAfterValuesAreDropped) {
    // The comments here follow a blank or, on the room line, a tab. That line has two "#": the one
    // opening the value stays as the channel's first character, the later one starts the comment.
    auto r = parseConfig(
        "board = ALPHA # this board\n"
        "server = 127.0.0.1 # the network's server here\n"
        "port = 6667 # default 6667\n"
        "room PUBLIC = #gabblenet-public\t# linked\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.config.board, "ALPHA");
    EXPECT_EQ(r.config.host, "127.0.0.1");
    EXPECT_EQ(r.config.port, 6667);
    EXPECT_EQ(r.config.rooms[0].channel, "#gabblenet-public");
}

// The board's name alone makes a valid file. The values expected here are what a sysop gets for
// each key left out, so changing a default changes existing setups.
TEST(LinkConfig, DefaultsLinkPublicOnly) {
    auto r = parseConfig("board = B1\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.config.host, "127.0.0.1");
    EXPECT_EQ(r.config.port, 6667);
    EXPECT_FALSE(r.config.tls);
    EXPECT_EQ(r.config.tlsTrust, "");
    // The default node is also the highest one allowed: 50 is refused below.
    EXPECT_EQ(r.config.node, 49);
    EXPECT_EQ(r.config.directory, "");
    // 0x66 is 102, the lowest interrupt the parser takes; 101 is refused below.
    EXPECT_EQ(r.config.interrupt, 0x66);
    // Without the 0x prefix the number is read as decimal, so both notations work.
    EXPECT_EQ(parseConfig("board = B1\ninterrupt = 200\n").config.interrupt, 200);
    // With no room line the parser supplies one link itself; the list is not left empty.
    ASSERT_EQ(r.config.rooms.size(), 1u);
    EXPECT_EQ(r.config.rooms[0].room, "PUBLIC");
    EXPECT_EQ(r.config.rooms[0].channel, "#gabblenet-public");
}

TEST(LinkConfig, RefusedFilesSayWhyAndWhere) {
    // One refused file and the exact message it must give.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"port = 6667\n", "line 0: board is missing"},
        {"board = A\nroom /secret = #s\n", "line 2: private rooms are never linked"},
        {"board = A\nroom PUB@1LIC = #s\n", "line 2: room needs a public room name of up to 39 characters"},
        {"board = A\nroom PUBLIC = #a,#b\n", "line 2: not a channel name: #a,#b"},
        {"board = A\nroom PUBLIC = nochan\n", "line 2: not a channel name: nochan"},
        {"board = A\nroom PUBLIC = #a\nroom public = #b\n", "line 3: room PUBLIC is linked twice"},
        {"board = 1ABC\n", "line 1: board must be 1 to 12 letters, digits, - or _, starting with a letter"},
        {"board = A B\n", "line 1: board must be 1 to 12 letters, digits, - or _, starting with a letter"},
        {"board = A\nport = 70000\n", "line 2: port must be 1 to 65535"},
        {"board = A\nnode = 50\n", "line 2: node must be 1 to 49"},
        {"board = A\ntls = yes\n", "line 2: tls must be on or off"},
        {"board = A\ntls_ca =\n", "line 2: tls_ca needs a file"},
        {"board = A\npassword = a\x01b\n", "line 2: password holds a control byte"},
        {"board = A\nnickname = x\n", "line 2: unknown key nickname"},
        {"board = A\noper = lonely\n", "line 2: oper needs a name and a password, without control bytes"},
        {"board = A\noper = a b c\n", "line 2: oper needs a name and a password, without control bytes"},
        {"board = A\njust words\n", "line 2: expected key = value"},
        {"board = A\ndirectory =\n", "line 2: directory needs a path of up to 200 characters"},
        {"board = A\ndirectory = /a\x1b/b\n", "line 2: directory holds a control byte"},
        {"board = A\ninterrupt = 0x100\n", "line 2: interrupt must be 102 to 255 (0x66 to 0xFF)"},
        {"board = A\ninterrupt = 101\n", "line 2: interrupt must be 102 to 255 (0x66 to 0xFF)"},
        {"board = A\ninterrupt = 0x6g\n", "line 2: interrupt must be 102 to 255 (0x66 to 0xFF)"},
        {"board = A\nroom PUBLIC = #a\nroom GAMES = #A\n",
         "line 3: channel #A is linked to room PUBLIC already"},
        {"board = A\npeer = a\n", "line 0: peer a is this board's own name"},
        {"board = A\npeer = B\npeer = b\n", "line 3: peer b is listed twice"},
        {"board = irc\n", "line 0: board IRC names the IRC users: choose another name"},
        {"board = A\npeer = Irc\n", "line 0: peer IRC names the IRC users: no board is called so"},
        {"board = A\nirc_users = loud\n", "line 2: irc_users must be told or quiet"},
        {"board = A\npeer = B C\n", "line 2: peer B: the mask must read nick!user@host"},
        {"board = A\npeer = B b!x@\x01h\n", "line 2: peer B: the mask must read nick!user@host"},
        {"board = A\npeer = B-C! b!*@*\n",
         "line 2: peer must be a board name: 1 to 12 letters, digits, - or _, starting with a letter"},
        {"board = A\nirc_flood = 5\n", "line 2: irc_flood must be LINES SECONDS (such as 5 2) or off"},
        {"board = A\nirc_flood = 0 2\n", "line 2: irc_flood must be LINES SECONDS (such as 5 2) or off"},
    };
    // The checks do not stop the loop, and each prints its text, so one run shows every row that
    // fails.
    for (const auto& c : cases) {
        auto r = parseConfig(c.text);
        EXPECT_FALSE(r.ok) << c.text;
        // The whole message is compared, line number and wording, so rewording an error in the
        // parser needs the same change in its row.
        EXPECT_EQ(r.error, c.error) << c.text;
    }
}

}  // namespace
