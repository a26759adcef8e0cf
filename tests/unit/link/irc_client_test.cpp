// The IRC client core fed with recorded server lines: registration, nick collisions, channels and
// their members, what is said, netsplits and the pacing of what it sends.
#include <gtest/gtest.h>

#include "link/irc_client.h"

namespace {

using gblink::IrcClient;
using gblink::IrcEvent;
using Kind = gblink::IrcEvent::Kind;

// Returned by value, so a test can change its own copy before building a client. The retry time,
// the operator login and the rest keep their defaults.
IrcClient::Settings settings() {
    IrcClient::Settings s;
    s.nick = "ALPHA";
    s.password = "linkpw";
    s.channels = {"#gb-public", "#gb-games"};
    return s;
}

// A client registered and in both channels, with its output and events so far taken.
struct Joined : ::testing::Test {
    IrcClient irc{settings()};
    // The client is handed the time by its caller, in milliseconds, so the tests move this number
    // instead of waiting.
    int64_t now = 1000;
    void SetUp() override {
        // Must come before any server line: it starts the session and queues the registration.
        irc.connected();
        // The client counts as in a channel once the server echoes its own JOIN. The 353 list then
        // brings the members, with "@" and "+" as rank marks, and 366 ends it. #gb-games gets no
        // names, so only #gb-public has members.
        irc.receive(
            ":srv.a 001 ALPHA :Welcome\r\n"
            ":ALPHA!gabblenet@127.0.0.1 JOIN :#gb-public\r\n"
            ":srv.a 353 ALPHA = #gb-public :ALPHA @BETA +carol\r\n"
            ":srv.a 366 ALPHA #gb-public :End of NAMES list\r\n"
            ":ALPHA!gabblenet@127.0.0.1 JOIN :#gb-games\r\n"
            ":srv.a 366 ALPHA #gb-games :End of NAMES list\r\n");
        // Empties both queues, so a test sees only what it causes itself. Sending these lines
        // spends part of the pacing budget, which is why the clock moves on afterwards.
        irc.takeOutput(now);
        irc.takeEvents();
        now += 60000;  // the pacing budget is whole again
    }
};

TEST(IrcLine, MessagesAreParsed) {
    // Three things at once: the leading "@time=x" tag is skipped, the command is folded to upper
    // case, and the last parameter, opened by ":", keeps its two blanks.
    auto m = gblink::parseIrcLine("@time=x :nick!u@h privmsg #c :hello  there");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->prefix, "nick!u@h");
    EXPECT_EQ(m->command, "PRIVMSG");
    EXPECT_EQ(m->params, (std::vector<std::string>{"#c", "hello  there"}));
    m = gblink::parseIrcLine("PING :srv.a");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->params, std::vector<std::string>{"srv.a"});
    // Nothing comes back for an empty line, a prefix without a command, or a command holding a
    // control byte.
    EXPECT_FALSE(gblink::parseIrcLine(""));
    EXPECT_FALSE(gblink::parseIrcLine(":only-prefix"));
    EXPECT_FALSE(gblink::parseIrcLine("BAD\x01 x"));
    EXPECT_EQ(gblink::nickOf("nick!u@h"), "nick");
    // A server's prefix has no "!", so the whole of it is returned.
    EXPECT_EQ(gblink::nickOf("srv.a"), "srv.a");
}

// The reason must be exactly two words, each with a dot in it. "a.b c.d e.f" has one word too
// many, and in "gone to.bed" the first word has no dot.
TEST(IrcLine, SplitReasonsAreTwoServerNames) {
    EXPECT_TRUE(gblink::isSplitReason("irc1.example.net irc2.example.net"));
    EXPECT_TRUE(gblink::isSplitReason("*.net *.split"));
    EXPECT_FALSE(gblink::isSplitReason("Quit: bye now"));
    EXPECT_FALSE(gblink::isSplitReason("irc1.example.net"));
    EXPECT_FALSE(gblink::isSplitReason("a.b c.d e.f"));
    EXPECT_FALSE(gblink::isSplitReason("gone to.bed"));
}

TEST(IrcRegistration, PassNickUserThenJoinAfterWelcome) {
    IrcClient irc(settings());
    irc.connected();
    // PASS goes first, as the server must have the password before NICK and USER complete the
    // registration.
    EXPECT_EQ(irc.takeOutput(0), "PASS linkpw\r\nNICK ALPHA\r\nUSER gabblenet 0 * :Gabblenet board link\r\n");
    // The NOTICE ahead of the welcome changes nothing; numeric 001 is what registers the client
    // and releases the JOIN.
    irc.receive(":srv.a NOTICE * :*** Looking up your hostname\r\n:srv.a 001 ALPHA :Welcome\r\n");
    EXPECT_TRUE(irc.registered());
    EXPECT_EQ(irc.takeOutput(0), "JOIN #gb-public,#gb-games\r\n");
    auto events = irc.takeEvents();
    ASSERT_EQ(events.size(), 1u);
    // The fields are kind, channel, nick and text, with the sender's full mask as a fifth where
    // there is one. Registered carries the nick the server gave.
    EXPECT_EQ(events[0], (IrcEvent{Kind::Registered, "", "ALPHA", ""}));
}

// A taken nick: the link registers under a stand-in within the server's length, joins no channel
// (it never speaks as another name), and asks for its own nick again until it has it.
TEST(IrcRegistration, TakenNickIsAskedForAgainAndNoChannelJoinedMeanwhile) {
    auto s = settings();
    s.nick = "LONGBOARDNAME";
    // With an empty password the PASS line is left out altogether.
    s.password.clear();
    s.nickRetryMs = 30000;
    IrcClient irc(s);
    irc.connected();
    // Before the server has named a limit the nick is cut to 9 characters, so the 13 of
    // LONGBOARDNAME become LONGBOARD.
    EXPECT_EQ(irc.takeOutput(0), "NICK LONGBOARD\r\nUSER gabblenet 0 * :Gabblenet board link\r\n");
    irc.receive(":srv.a 433 * LONGBOARD :Nickname already in use\r\n");
    // The suffix replaces the end instead of lengthening the nick: 7 letters and "_1" are again 9
    // characters. Each further refusal raises the number.
    EXPECT_EQ(irc.takeOutput(0), "NICK LONGBOA_1\r\n");
    irc.receive(":srv.a 433 * LONGBOA_1 :Nickname already in use\r\n");
    EXPECT_EQ(irc.takeOutput(0), "NICK LONGBOA_2\r\n");
    // Sets the client's clock, from which the retry is counted: 1000 + 30000 gives the 31000
    // expected below.
    irc.advance(1000);
    irc.receive(":srv.a 001 LONGBOA_2 :Welcome\r\n");
    EXPECT_EQ(irc.currentNick(), "LONGBOA_2");
    EXPECT_FALSE(irc.ownNick());
    EXPECT_EQ(irc.takeOutput(1000), "");  // no JOIN
    EXPECT_EQ(irc.takeEvents(), (std::vector<IrcEvent>{{Kind::Registered, "", "LONGBOA_2", ""},
                                                       {Kind::NickTaken, "", "LONGBOARD", ""}}));
    // Said while in no channel, so it is dropped, not held: neither the output at 31000 nor the
    // one after the JOIN contains it.
    irc.say("#gb-public", "<ANN> never under another name");
    EXPECT_EQ(irc.nickRetryAt(), 31000);
    irc.advance(31000);
    EXPECT_EQ(irc.takeOutput(31000), "NICK LONGBOARD\r\n");
    irc.receive(":srv.a 433 LONGBOA_2 LONGBOARD :Nickname already in use\r\n");
    EXPECT_EQ(irc.nickRetryAt(), 61000);
    irc.advance(61000);
    EXPECT_EQ(irc.takeOutput(61000), "NICK LONGBOARD\r\n");
    // Only the server's NICK line confirms the change. It ends the retries (-1 means none is due),
    // reports NickBack and lets the channels be joined.
    irc.receive(":LONGBOA_2!g@h NICK :LONGBOARD\r\n");
    EXPECT_TRUE(irc.ownNick());
    EXPECT_EQ(irc.nickRetryAt(), -1);
    EXPECT_EQ(irc.takeEvents(), (std::vector<IrcEvent>{{Kind::NickBack, "", "LONGBOARD", ""}}));
    EXPECT_EQ(irc.takeOutput(61000), "JOIN #gb-public,#gb-games\r\n");
    // A reconnection starts from the configured nick again.
    irc.connected();
    EXPECT_EQ(irc.takeOutput(0), "NICK LONGBOARD\r\nUSER gabblenet 0 * :Gabblenet board link\r\n");
}

// The limit the server states in its 005 line outlives the connection: the first registration used
// the cut nick, the next one sends all 13 characters, as NICKLEN is 30.
TEST(IrcRegistration, ServersNickLengthIsUsed) {
    auto s = settings();
    s.nick = "LONGBOARDNAME";
    IrcClient irc(s);
    irc.connected();
    irc.takeOutput(0);
    irc.receive(
        ":srv.a 001 LONGBOARD :Welcome\r\n:srv.a 005 LONGBOARD NICKLEN=30 CHANTYPES=# :are supported\r\n");
    irc.connected();
    // Searched for, not compared whole, because these settings have a password and PASS comes
    // first.
    EXPECT_NE(irc.takeOutput(100000).find("NICK LONGBOARDNAME\r\n"), std::string::npos);
}

TEST(IrcRegistration, OperatorLoginAsksForRelaxedPacing) {
    auto s = settings();
    s.operName = "link";
    s.operPassword = "pw";
    IrcClient irc(s);
    irc.connected();
    irc.takeOutput(0);
    irc.receive(":srv.a 001 ALPHA :Welcome\r\n");
    // The login is sent after the welcome, behind the JOIN.
    EXPECT_EQ(irc.takeOutput(0), "JOIN #gb-public,#gb-games\r\nOPER link pw\r\n");
    irc.receive(":srv.a 381 ALPHA :You are now an IRC Operator\r\n");
    // Numeric 381 only makes the client ask for the mode; pacing stays normal until the server
    // confirms it.
    EXPECT_EQ(irc.takeOutput(10000), "MODE ALPHA +F\r\n");
    // The sign counts, not just the letter: "-F" leaves the client paced. The JOIN is needed for
    // the say() calls below, which would otherwise be dropped.
    irc.receive(":ALPHA!g@h JOIN #gb-public\r\n:srv.a MODE ALPHA :-F\r\n");
    EXPECT_FALSE(irc.relaxed());
    // F is found among several letters set by one "+".
    irc.receive(":srv.a MODE ALPHA :+oF\r\n");
    EXPECT_TRUE(irc.relaxed());
    // Relaxed pacing lets 20 of these 25 lines out at once and the next 20 ms later, at 10021.
    // Normal pacing allows 5 and then 300 ms.
    for (int i = 0; i < 25; ++i) irc.say("#gb-public", "x");
    std::string out = irc.takeOutput(10001);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 20);
    EXPECT_EQ(irc.nextOutputAt(10001), 10021);
    // A new connection starts paced again.
    irc.connected();
    EXPECT_FALSE(irc.relaxed());
}

TEST_F(Joined, PingIsAnsweredAheadOfQueuedLines) {
    for (int i = 0; i < 3; ++i) irc.say("#gb-public", "line " + std::to_string(i));
    irc.receive("PING :srv.a\r\n");
    // 13 is the length of "PONG :srv.a\r\n", so only the first line sent is compared; the three
    // queued ones come behind it.
    EXPECT_EQ(irc.takeOutput(now).substr(0, 13), "PONG :srv.a\r\n");
}

TEST_F(Joined, MembersAndTheirComingsAndGoings) {
    // The channel is found whatever its case, and nicks are returned in lower case, without "@" or
    // "+" and without the link's own ALPHA.
    EXPECT_EQ(irc.members("#GB-PUBLIC"), (std::vector<std::string>{"beta", "carol"}));
    // A QUIT or NICK names no channel, so the client has to use its own member lists to tell where
    // dave and BETA were.
    irc.receive(
        ":dave!d@h JOIN #gb-public\r\n"
        ":carol!c@h PART #gb-public :later\r\n"
        ":BETA!b@h NICK :BETA_1\r\n"
        ":dave!d@h QUIT :Quit: bye\r\n"
        ":BETA_1!b@h QUIT :irc1.example.net irc2.example.net\r\n"
        ":ALPHA!gabblenet@h PART #gb-games\r\n");
    auto events = irc.takeEvents();
    // In the order received. A rename is told once, without a channel; a quit is told with the
    // channel its nick was in, and becomes Split when its reason is two server names. The link's
    // own PART yields no event.
    std::vector<IrcEvent> expected = {
        {Kind::Arrived, "#gb-public", "dave", "", "dave!d@h"},
        {Kind::Left, "#gb-public", "carol", "later"},
        {Kind::Renamed, "", "BETA", "BETA_1"},
        {Kind::Quit, "#gb-public", "dave", "Quit: bye"},
        {Kind::Split, "#gb-public", "BETA_1", "irc1.example.net irc2.example.net"},
    };
    EXPECT_EQ(events, expected);
    // The rename moved the membership to BETA_1, so its quit removes it; a stale "beta" would
    // remain here otherwise.
    EXPECT_TRUE(irc.members("#gb-public").empty());
    EXPECT_FALSE(irc.inChannel("#gb-games"));
}

TEST_F(Joined, KickedLinkJoinsAgain) {
    irc.receive(":op!o@h KICK #gb-games ALPHA :out\r\n");
    EXPECT_FALSE(irc.inChannel("#gb-games"));
    // The client queues the JOIN itself, for the one channel it was put out of.
    EXPECT_EQ(irc.takeOutput(now), "JOIN #gb-games\r\n");
}

// What is said in a joined channel, and a PRIVMSG to us alone (as Private); nothing else.
TEST_F(Joined, WhatIsSaidInJoinedChannelsOnly) {
    // The literals are broken after "\x01" before ACTION because a hex escape takes every hex
    // digit that follows, and A is one. VERSION needs no break, as V is none.
    irc.receive(
        ":BETA!b@h PRIVMSG #gb-public :<Ann> hello\r\n"
        ":BETA!b@h PRIVMSG #gb-public :\x01"
        "ACTION waves\x01\r\n"
        ":BETA!b@h NOTICE #gb-public :Ann has entered\r\n"
        ":BETA!b@h PRIVMSG #gb-public :\x01VERSION\x01\r\n"
        ":BETA!b@h NOTICE #gb-public :\x01"
        "ACTION no\x01\r\n"
        ":BETA!b@h PRIVMSG ALPHA :private words\r\n"
        ":BETA!b@h PRIVMSG #elsewhere :not ours\r\n"
        ":srv.a NOTICE ALPHA :server says\r\n"
        ":ALPHA!g@h PRIVMSG #gb-public :our own echo\r\n");
    // Four of the ten lines count. Left out are the VERSION request, the ACTION sent as a NOTICE,
    // the unjoined channel, the server's own notice and the echo of the link's nick. Private has
    // an empty channel.
    std::vector<IrcEvent> expected = {
        {Kind::Said, "#gb-public", "BETA", "<Ann> hello", "BETA!b@h"},
        {Kind::Acted, "#gb-public", "BETA", "waves", "BETA!b@h"},
        {Kind::Noticed, "#gb-public", "BETA", "Ann has entered", "BETA!b@h"},
        {Kind::Private, "", "BETA", "private words", "BETA!b@h"},
    };
    EXPECT_EQ(irc.takeEvents(), expected);
    EXPECT_EQ(irc.takeOutput(now), "");  // no request is answered
}

TEST_F(Joined, LinesArriveInAnySplitAndOverlongOnesAreDropped) {
    // The 5000-character line must vanish whole, without a cut remainder, and must not take its
    // neighbour along. The last line ends in a bare "\n", which is accepted too.
    std::string stream =
        ":BETA!b@h PRIVMSG #gb-public :one\r\n:BETA!b@h PRIVMSG #gb-public :" + std::string(5000, 'x') +
        "\r\n:BETA!b@h PRIVMSG #gb-public :two\n";
    // One byte a call is the worst split a socket can give; even "\r" and "\n" arrive apart.
    for (char c : stream) irc.receive(std::string_view(&c, 1));
    std::vector<IrcEvent> expected = {
        {Kind::Said, "#gb-public", "BETA", "one", "BETA!b@h"},
        {Kind::Said, "#gb-public", "BETA", "two", "BETA!b@h"},
    };
    EXPECT_EQ(irc.takeEvents(), expected);
}

TEST_F(Joined, SentTextCannotBreakTheLine) {
    // The CR and LF are removed, so "QUIT" stays inside the message and does not become a command
    // of its own.
    irc.say("#gb-public", "a\r\nQUIT :x\0y");
    // The action's own closing \x01 must be the only one after the text, so one inside it is
    // removed.
    irc.action("#gb-public", "grins\x01 PRIVMSG");
    // A leading \x01 would turn plain speech into a client request; it is replaced by a blank.
    irc.say("#gb-public", "\x01VERSION\x01");
    irc.notice("#gb-public", "Ann has left");
    irc.say("#not-joined", "lost");
    EXPECT_EQ(irc.takeOutput(now),
              "PRIVMSG #gb-public :aQUIT :x\r\n"
              "PRIVMSG #gb-public :\x01"
              "ACTION grins PRIVMSG\x01\r\n"
              "PRIVMSG #gb-public : VERSION\x01\r\n"
              "NOTICE #gb-public :Ann has left\r\n");
}

// A text too long for one message goes in several, each under IRC's 512 bytes: cut at blanks
// (the blank dropped) where there are any, else at a character's start; a caller's "<NAME> "
// heads every part. Put together again, the parts are the text.
TEST_F(Joined, LongTextGoesInSeveralMessagesCutAtBlanks) {
    // 300 times the two bytes of "é" is 600 bytes with no blank, so the cut has to fall between
    // characters.
    std::string accents;
    for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";
    std::string words;
    // word0 to word119 with their blanks make 849 bytes, again more than one message holds.
    for (int i = 0; i < 120; ++i) words += (i ? " " : "") + std::string("word") + std::to_string(i);
    struct Case {
        const char* what;
        std::string text;
        std::string speaker;  // heading each part
        std::string rest;     // what the parts carry after it, joined by blanks at the cuts
        bool blanks;
    } cases[] = {
        {"no blank", accents, "", accents, false},
        {"a caller's words", "<ANN> " + words, "<ANN> ", words, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        irc.say("#gb-public", c.text);
        std::string out;
        // The clock steps by the pacing interval until the text's last 8 bytes have been sent; the
        // 60000 ms bound ends the loop if they never are.
        for (int64_t t = now;
             out.find(c.rest.substr(c.rest.size() - 8)) == std::string::npos && t < now + 60000; t += 300)
            out += irc.takeOutput(t);
        std::string joined;
        size_t parts = 0;
        for (size_t at = 0, end; (end = out.find("\r\n", at)) != std::string::npos; at = end + 2) {
            const std::string line = out.substr(at, end - at);
            // The 2 is the "\r\n" cut off above, which IRC counts within the 512.
            EXPECT_LE(line.size() + 2, 512u);
            // rfind at position 0 tests the beginning only. A failure stops the test, as the cut
            // below relies on this heading.
            ASSERT_EQ(line.rfind("PRIVMSG #gb-public :" + c.speaker, 0), 0u) << line;
            // 20 is the length of "PRIVMSG #gb-public :".
            const std::string body = line.substr(20 + c.speaker.size());
            if (!c.blanks) {
                // An odd number of bytes would mean that an "é" was cut in half.
                EXPECT_EQ(body.size() % 2, 0u);
            }
            // Puts back the blank dropped at each cut, before every part but the first; parts is
            // counted here as well.
            joined += (parts++ && c.blanks ? " " : "") + body;
        }
        EXPECT_GE(parts, 2u);
        EXPECT_EQ(joined, c.rest);
    }
}

TEST_F(Joined, PacingSendsABurstThenOneAnInterval) {
    // Texts 0 to 4 go at once. One more is allowed every 300 ms: 5 at now + 300, then 6 and 7, due
    // at 600 and 900, together at now + 1000.
    for (int i = 0; i < 8; ++i) irc.say("#gb-public", std::to_string(i));
    auto count = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
    EXPECT_EQ(count(irc.takeOutput(now)), 5);
    EXPECT_EQ(irc.nextOutputAt(now), now + 300);
    EXPECT_EQ(irc.takeOutput(now + 299), "");
    EXPECT_EQ(irc.takeOutput(now + 300), "PRIVMSG #gb-public :5\r\n");
    EXPECT_EQ(irc.takeOutput(now + 1000), "PRIVMSG #gb-public :6\r\nPRIVMSG #gb-public :7\r\n");
    // With nothing queued there is no next time, told as -1.
    EXPECT_EQ(irc.nextOutputAt(now + 1000), -1);
}

TEST_F(Joined, WaitingLinesAreBoundedOldestFirst) {
    // The queue holds 2000 lines, so 2100 push out the 100 oldest, 0 to 99, and the first line
    // sent is "100". Dropped lines are counted.
    for (int i = 0; i < 2100; ++i) irc.say("#gb-public", std::to_string(i));
    EXPECT_EQ(irc.queuedLines(), 2000u);
    EXPECT_EQ(irc.droppedLines(), 100u);
    EXPECT_EQ(irc.takeOutput(now).substr(0, 25), "PRIVMSG #gb-public :100\r\n");
}

TEST_F(Joined, NamesOfChannelsNotJoinedAreNotKept) {
    // Without an own JOIN for #other its name list is ignored, and the 366 that ends it does not
    // make it a joined channel.
    irc.receive(":srv.a 353 ALPHA = #other :x y z\r\n:srv.a 366 ALPHA #other :end\r\n");
    EXPECT_TRUE(irc.takeEvents().empty());
    EXPECT_FALSE(irc.inChannel("#other"));
}

TEST_F(Joined, DisconnectForgetsChannelsAndQueue) {
    irc.say("#gb-public", "x");
    // This leaves a Closed event waiting, and disconnected() discards it with the rest. A caller
    // who wants the reason must take the events first.
    irc.receive("ERROR :Server going down\r\n");
    irc.disconnected();
    EXPECT_TRUE(irc.takeEvents().empty());
    EXPECT_EQ(irc.queuedLines(), 0u);
    EXPECT_FALSE(irc.registered());
    EXPECT_FALSE(irc.inChannel("#gb-public"));
    // There is no channel to speak in, so the text is dropped and not kept for the next
    // connection.
    irc.say("#gb-public", "not sent while away");
    EXPECT_EQ(irc.queuedLines(), 0u);
}

TEST_F(Joined, ServerErrorClosesTheSession) {
    irc.receive("ERROR :Closing Link: 127.0.0.1 (Server going down)\r\n");
    auto events = irc.takeEvents();
    ASSERT_EQ(events.size(), 1u);
    // The client reports the end with the server's reason, without the leading ":".
    EXPECT_EQ(events[0].kind, Kind::Closed);
    EXPECT_EQ(events[0].text, "Closing Link: 127.0.0.1 (Server going down)");
}

}  // namespace
