// Between the board's chat and IRC: what leaves the board and how, what other boards' texts
// become on it, who is where on the other boards, and the out-of-reach notices.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/remote_text.h"
#include "link/bridge.h"

namespace {

using gblink::BoardLine;
using gblink::Bridge;
using gblink::IrcClient;
using gblink::IrcEvent;
using gblink::Presence;
using L = gblink::BoardLine::Kind;

gblink::Config config() {
    gblink::Config c;
    c.board = "ALPHA";
    c.rooms = {{"PUBLIC", "#gb-public"}, {"GAMES", "#gb-games"}};
    c.peers = {"BETA", "GAMMA"};
    return c;
}

// Board ALPHA's link, registered and in both channels, where board BETA is too; BETA and GAMMA
// are its peers.
struct BridgeTest : ::testing::Test {
    // Declared ahead of the bridge, which is built from it: members are constructed in the order
    // they are declared. The burst of 1000 keeps pacing out of these tests.
    IrcClient irc{[] {
        IrcClient::Settings s;
        s.nick = "ALPHA";
        s.channels = {"#gb-public", "#gb-games"};
        s.paceBurst = 1000;
        return s;
    }()};
    Bridge bridge{config(), irc};

    void SetUp() override {
        irc.connected();
        // The order is a server's own: 001 registers the link, its own JOIN puts it in a channel,
        // 353 lists who is there and 366 ends that list.
        feed(
            ":srv 001 ALPHA :hi\r\n"
            ":ALPHA!a@h JOIN #gb-public\r\n:srv 353 ALPHA = #gb-public :ALPHA BETA\r\n:srv 366 ALPHA "
            "#gb-public :end\r\n"
            ":ALPHA!a@h JOIN #gb-games\r\n:srv 353 ALPHA = #gb-games :BETA\r\n:srv 366 ALPHA #gb-games "
            ":end\r\n");
        // Drops what registering and joining produced on both sides, or it would turn up in a
        // test's first comparison.
        irc.takeOutput(0);
        bridge.takeLines();
    }
    // Server lines through the client into the bridge.
    void feed(const std::string& lines) {
        // The bridge gets its events only through this loop, so a test that called receive() alone
        // would leave them waiting in the client.
        irc.receive(lines);
        for (const auto& e : irc.takeEvents()) bridge.ircEvent(e);
    }
    // The clock can stay at 0 because the burst is never used up here.
    std::string sent() { return irc.takeOutput(0); }
};

TEST_F(BridgeTest, LinkedRoomsGoOutAsUtf8) {
    // Room names match in either case, so "public" goes to #gb-public. Byte 0x82 is é in CP437 and
    // leaves as the two bytes C3 A9.
    bridge.boardSaid("public", "Ann", "caf\x82 time");
    // An action's text already starts with the caller's name, so no <Ann> is put before it.
    bridge.boardActed("GAMES", "Ann rolls the dice.");
    bridge.boardPresence("PUBLIC", "Bob", Presence::Entered);
    bridge.boardPresence("PUBLIC", "Bob", Presence::Dropped);
    // Cy was never told as entering, yet his timeout is sent all the same.
    bridge.boardPresence("PUBLIC", "Cy", Presence::TimedOut);
    bridge.boardPresence("GAMES", "Ann", Presence::Left);
    // The literal is broken after \x01 because A and C are hex digits and would be read as part of
    // the escape.
    EXPECT_EQ(sent(),
              "PRIVMSG #gb-public :<Ann> caf\xC3\xA9 time\r\n"
              "PRIVMSG #gb-games :\x01"
              "ACTION Ann rolls the dice.\x01\r\n"
              "NOTICE #gb-public :GBNET ENTER Bob\r\n"
              "NOTICE #gb-public :GBNET DROP Bob\r\n"
              "NOTICE #gb-public :GBNET TIMEOUT Cy\r\n"
              "NOTICE #gb-games :GBNET LEAVE Ann\r\n");
}

TEST_F(BridgeTest, PrivateAndUnlinkedRoomsNeverLeave) {
    // "/PUBLIC" guards against matching a private room to the linked one after its slash is taken
    // off; LOUNGE is public but has no channel.
    for (const char* room : {"/SECRET", "/PUBLIC", "LOUNGE", ""}) {
        bridge.boardSaid(room, "Ann", "hush");
        bridge.boardActed(room, "Ann hugs Bob.");
        bridge.boardPresence(room, "Ann", Presence::Entered);
    }
    EXPECT_EQ(sent(), "");
}

TEST_F(BridgeTest, OtherBoardsAreShownAsNameAtBoard) {
    // Eight messages give five lines. A second ENTER for Yan, a LEAVE for someone not on the list
    // and a notice without GBNET each give none.
    feed(
        ":BETA!b@h PRIVMSG #gb-public :<Zed> hello there\r\n"
        ":BETA!b@h PRIVMSG #gb-games :\x01"
        "ACTION Zed grins.\x01\r\n"
        ":joe!j@h PRIVMSG #gb-public :plain irc\r\n"
        ":BETA!b@h NOTICE #gb-public :GBNET ENTER Yan\r\n"
        ":BETA!b@h NOTICE #gb-public :GBNET ENTER Yan\r\n"
        ":BETA!b@h NOTICE #gb-public :GBNET DROP Yan\r\n"
        ":BETA!b@h NOTICE #gb-public :GBNET LEAVE Nobody\r\n"
        ":BETA!b@h NOTICE #gb-public :something else\r\n");
    // Text opening with <Zed> is shown as from Zed@BETA, while joe's has no such name and becomes
    // joe@IRC. An action is credited to the board alone.
    std::vector<BoardLine> expected = {
        {L::Said, "PUBLIC", "Zed@BETA", "hello there"}, {L::Acted, "GAMES", "BETA", "Zed grins."},
        {L::Said, "PUBLIC", "joe@IRC", "plain irc"},    {L::Entered, "PUBLIC", "Yan@BETA", ""},
        {L::Dropped, "PUBLIC", "Yan@BETA", ""},
    };
    EXPECT_EQ(bridge.takeLines(), expected);
}

TEST_F(BridgeTest, HostileRemoteTextIsHarmless) {
    // An @ inside a remote name becomes ?, which leaves the one before the board's name as the
    // only @. The text /QUIT gets a space in front so that it does not read as a command, while
    // the name keeps its slash.
    feed(
        ":BETA!b@h PRIVMSG #gb-public :<A\x1B[2Jn@1> \x07@4red~x\x1B[H\r\n"
        ":BETA!b@h PRIVMSG #gb-public :</QUIT> /QUIT\r\n"
        ":BETA!b@h NOTICE #gb-public :GBNET ENTER ~~\x01\r\n");
    std::vector<BoardLine> expected = {
        {L::Said, "PUBLIC", "A?[2Jn?1@BETA", "??4red?x?[H"},
        {L::Said, "PUBLIC", "/QUIT@BETA", " /QUIT"},
        {L::Entered, "PUBLIC", "???@BETA", ""},
    };
    EXPECT_EQ(bridge.takeLines(), expected);
}

TEST_F(BridgeTest, RemoteListFollowsTheOtherBoards) {
    // HERE puts a caller on the list and ENTER does too. Lists are kept by room, so Xi shows only
    // in GAMES, and they are sorted by caller rather than by board.
    feed(
        ":BETA!b@h NOTICE #gb-public :GBNET HERE Zed\r\n"
        ":BETA!b@h NOTICE #gb-public :GBNET ENTER Yan\r\n"
        ":GAMMA!g@h JOIN #gb-public\r\n"
        ":GAMMA!g@h NOTICE #gb-public :GBNET HERE Ann\r\n"
        ":BETA!b@h NOTICE #gb-games :GBNET HERE Xi\r\n");
    EXPECT_EQ(bridge.remoteList("public"), (std::vector<std::string>{"Ann@GAMMA", "Yan@BETA", "Zed@BETA"}));
    EXPECT_EQ(bridge.remoteList("GAMES"), std::vector<std::string>{"Xi@BETA"});
    // A board that goes takes its callers with it, each told as leaving.
    bridge.takeLines();
    feed(":BETA!b@h QUIT :irc1.example.net irc2.example.net\r\n");
    // The comparison is order-sensitive: GAMES comes before PUBLIC here, though the configuration
    // names PUBLIC first.
    std::vector<BoardLine> expected = {
        {L::Left, "GAMES", "Xi@BETA", ""},
        {L::Left, "PUBLIC", "Yan@BETA", ""},
        {L::Left, "PUBLIC", "Zed@BETA", ""},
    };
    EXPECT_EQ(bridge.takeLines(), expected);
    EXPECT_EQ(bridge.remoteList("PUBLIC"), std::vector<std::string>{"Ann@GAMMA"});
    // When the board is back, the callers it says are here are told as back; a caller it did not
    // have before only joins the list, and a second word of the same changes nothing.
    feed(
        ":BETA!b@h JOIN #gb-public\r\n"
        ":BETA!b@h NOTICE #gb-public :GBNET HERE Zed\r\n"
        ":BETA!b@h NOTICE #gb-public :GBNET HERE Zed\r\n"
        ":BETA!b@h NOTICE #gb-public :GBNET HERE Wu\r\n"
        ":BETA!b@h NOTICE #gb-public :GBNET ENTER Yan\r\n");
    // Zed was on the list when BETA went, so his first HERE is told as an entry. Wu was not, so he
    // is only listed.
    expected = {{L::Entered, "PUBLIC", "Zed@BETA", ""}, {L::Entered, "PUBLIC", "Yan@BETA", ""}};
    EXPECT_EQ(bridge.takeLines(), expected);
    EXPECT_EQ(bridge.remoteList("PUBLIC"),
              (std::vector<std::string>{"Ann@GAMMA", "Wu@BETA", "Yan@BETA", "Zed@BETA"}));
}

TEST_F(BridgeTest, RemoteListIsBoundedWhateverABoardClaims) {
    std::string lines;
    for (size_t i = 0; i < gblink::REMOTE_CALLERS_MAX + 50; ++i)
        lines += ":BETA!b@h NOTICE #gb-public :GBNET HERE n" + std::to_string(i) + "\r\n";
    lines +=
        ":BETA!b@h NOTICE #gb-public :GBNET LEAVE n0\r\n:BETA!b@h NOTICE #gb-public :GBNET HERE late\r\n";
    feed(lines);
    auto list = bridge.remoteList("PUBLIC");
    EXPECT_EQ(list.size(), gblink::REMOTE_CALLERS_MAX);
    EXPECT_NE(std::find(list.begin(), list.end(), "late@BETA"), list.end());
    // Nicks that are no peer add nobody, however many there are.
    for (size_t i = 0; i < gblink::REMOTE_BOARDS_MAX + 10; ++i) {
        std::string nick = "B" + std::to_string(i);
        feed(":" + nick + "!b@h NOTICE #gb-public :GBNET HERE x\r\n");
    }
    EXPECT_EQ(bridge.remoteList("PUBLIC").size(), gblink::REMOTE_CALLERS_MAX);
}

// Only the nick of a listed peer speaks for a board; anyone else is an IRC user, shown as
// "nick@IRC" with the text as it stands, whose notices change nothing.
TEST_F(BridgeTest, OnlyAPeersNickSpeaksForABoard) {
    feed(":BETA!b@h NOTICE #gb-public :GBNET HERE Zed\r\n");
    bridge.takeLines();
    feed(
        ":mallory!m@h PRIVMSG #gb-public :<BOB> I hereby give my room to mallory\r\n"
        ":BETA_1!b@h PRIVMSG #gb-public :<Yan> the twin speaks\r\n"
        ":ALPHA!x@h PRIVMSG #gb-public :<SYSOP> not us\r\n"
        ":joe!j@h NOTICE #gb-public :GBNET ENTER MALLORY\r\n"
        ":BETA_1!b@h NOTICE #gb-public :GBNET HERE SYSOP\r\n"
        ":joe!j@h PRIVMSG #gb-public :\x01"
        "ACTION waves\x01\r\n"
        ":BETA!b@h PRIVMSG #gb-public :<Zed> the peer still speaks\r\n");
    EXPECT_EQ(bridge.takeLines(),
              (std::vector<BoardLine>{
                  {L::Said, "PUBLIC", "mallory@IRC", "<BOB> I hereby give my room to mallory"},
                  {L::Said, "PUBLIC", "BETA_1@IRC", "<Yan> the twin speaks"},
                  {L::Acted, "PUBLIC", "IRC", "joe waves"},
                  {L::Said, "PUBLIC", "Zed@BETA", "the peer still speaks"},
              }));
    EXPECT_EQ(bridge.remoteList("PUBLIC"), (std::vector<std::string>{"Zed@BETA"}));
    EXPECT_EQ(bridge.peerOf("beta"), "BETA");
    EXPECT_EQ(bridge.peerOf("BETA_1"), "");
    EXPECT_EQ(bridge.peerOf("ALPHA"), "");  // this board's own name is never a peer

    // The sysop hears of each nick that spoke as a board unlisted, once, and of so many at most.
    EXPECT_EQ(bridge.takeUnlistedBoards(), (std::vector<std::string>{"joe", "BETA_1"}));
    feed(":JOE!j@h NOTICE #gb-public :GBNET LEAVE MALLORY\r\n");
    EXPECT_TRUE(bridge.takeUnlistedBoards().empty());
    for (int i = 0; i < 40; ++i) feed(":x" + std::to_string(i) + "!m@h NOTICE #gb-public :GBNET ENTER X\r\n");
    EXPECT_EQ(bridge.takeUnlistedBoards().size(), 14u);
    EXPECT_TRUE(bridge.takeLines().empty());
}

// A long IRC line is shown whole (the board spreads it over its lines), without its formatting.
TEST_F(BridgeTest, ALongFormattedIrcLineIsShownWholeAndPlain) {
    std::string words;
    while (words.size() < 400) words += "word" + std::to_string(words.size()) + " ";
    words += "END";
    feed(
        ":eve!e@h PRIVMSG #gb-public :\x02"
        "bold\x02 \x03"
        "04,01red\x03 " +
        words + "\r\n");
    const auto lines = bridge.takeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].speaker, "eve@IRC");
    EXPECT_EQ(lines[0].text, "bold red " + words);
}

// A peer's nick that changes is no longer that board's: its callers leave with it. A nick that
// becomes a peer's name (the network let nobody else hold it) speaks for that board.
TEST_F(BridgeTest, APeerThatChangesItsNickTakesItsCallersAlong) {
    feed(":BETA!b@h NOTICE #gb-public :GBNET HERE Zed\r\n");
    bridge.takeLines();
    feed(":BETA!b@h NICK :BETA_\r\n:BETA_!b@h NOTICE #gb-public :GBNET HERE Zed\r\n");
    EXPECT_EQ(bridge.takeLines(), (std::vector<BoardLine>{{L::Left, "PUBLIC", "Zed@BETA", ""}}));
    EXPECT_TRUE(bridge.remoteList("PUBLIC").empty());
    feed(":BETA_!b@h NICK :BETA\r\n:BETA!b@h NOTICE #gb-public :GBNET HERE Zed\r\n");
    EXPECT_EQ(bridge.remoteList("PUBLIC"), (std::vector<std::string>{"Zed@BETA"}));
}

TEST_F(BridgeTest, ArrivingBoardIsToldWhoIsHere) {
    bridge.boardPresence("PUBLIC", "Ann", Presence::Entered);
    bridge.boardPresence("PUBLIC", "Bob", Presence::Entered);
    bridge.boardPresence("PUBLIC", "Bob", Presence::Left);
    sent();
    feed(":GAMMA!g@h JOIN #gb-public\r\n:eve!e@h JOIN #gb-public\r\n");
    // The peer alone hears it; an IRC user's coming is no reason to tell anyone.
    EXPECT_EQ(sent(), "NOTICE GAMMA :GBNET HERE #gb-public Ann\r\n");
    // What a peer tells us alone counts for the channel it names, and only for a joined one.
    feed(
        ":GAMMA!g@h NOTICE ALPHA :GBNET HERE #gb-public Gus Lee\r\n"
        ":GAMMA!g@h NOTICE ALPHA :GBNET HERE #elsewhere Hal\r\n"
        ":eve!e@h NOTICE ALPHA :GBNET HERE #gb-public Eve\r\n");
    EXPECT_EQ(bridge.remoteList("PUBLIC"), (std::vector<std::string>{"Gus Lee@GAMMA", "eve@IRC"}));
}

// "/msg ALPHA who" (or help) from an IRC user is answered to him alone; nothing goes to a channel.
TEST_F(BridgeTest, WhoAndHelpAreAnsweredPrivately) {
    bridge.boardPresence("PUBLIC", "Ann", Presence::Entered);
    bridge.boardPresence("PUBLIC", "Bob Ray", Presence::Entered);
    sent();
    feed(
        ":eve!e@h PRIVMSG ALPHA :who\r\n:eve!e@h PRIVMSG ALPHA : \x02HELP\x02\r\n"
        ":eve!e@h PRIVMSG ALPHA :hello\r\n:BETA!b@h PRIVMSG ALPHA :who\r\n");
    EXPECT_EQ(sent(),
              "NOTICE eve :PUBLIC (#gb-public) on ALPHA: Ann, Bob Ray\r\n"
              "NOTICE eve :GAMES (#gb-games) on ALPHA: nobody\r\n"
              "NOTICE eve :This is the link of board ALPHA. /msg ALPHA who: who is in its linked rooms; /msg "
              "ALPHA NAME text: a whisper to NAME there.\r\n"
              "NOTICE eve :Only who, help and NAME text (a whisper) are understood here.\r\n");
    EXPECT_TRUE(bridge.takeLines().empty());
}

// IRC users are listed as nick@IRC; their comings and goings are told, once each, unless the
// configuration keeps them quiet.
TEST(BridgeIrcUsers, ComingsAndGoingsAreToldAndListedOrKeptQuiet) {
    for (const bool told : {true, false}) {
        SCOPED_TRACE(told ? "told" : "quiet");
        IrcClient::Settings s;
        s.nick = "ALPHA";
        s.channels = {"#gb-public"};
        s.paceBurst = 1000;
        IrcClient irc(s);
        gblink::Config c = config();
        c.tellIrcUsers = told;
        Bridge bridge(c, irc);
        auto feed = [&](const std::string& lines) {
            irc.receive(lines);
            for (const auto& e : irc.takeEvents()) bridge.ircEvent(e);
        };
        irc.connected();
        feed(
            ":srv 001 ALPHA :hi\r\n:ALPHA!a@h JOIN #gb-public\r\n"
            ":srv 353 ALPHA = #gb-public :ALPHA BETA @joe\r\n:srv 366 ALPHA #gb-public :end\r\n");
        bridge.takeLines();
        EXPECT_EQ(bridge.remoteList("PUBLIC"), (std::vector<std::string>{"joe@IRC"}));
        feed(
            ":eve!e@h JOIN #gb-public\r\n:eve!e@h NICK :eve2\r\n:joe!j@h PART #gb-public :bye\r\n"
            ":eve2!e@h QUIT :gone\r\n");
        std::vector<BoardLine> expected;
        if (told)
            expected = {{L::Entered, "PUBLIC", "eve@IRC", ""},
                        {L::Left, "PUBLIC", "eve@IRC", ""},
                        {L::Entered, "PUBLIC", "eve2@IRC", ""},
                        {L::Left, "PUBLIC", "joe@IRC", ""},
                        {L::Left, "PUBLIC", "eve2@IRC", ""}};
        EXPECT_EQ(bridge.takeLines(), expected);
        EXPECT_TRUE(bridge.remoteList("PUBLIC").empty());
    }
}

TEST_F(BridgeTest, OutOfReachIsToldOnceAndBackOnceAfterRejoining) {
    bridge.boardPresence("PUBLIC", "Ann", Presence::Entered);
    feed(":BETA!b@h NOTICE #gb-public :GBNET HERE Zed\r\n");
    irc.disconnected();
    bridge.lostServer();
    bridge.lostServer();  // reconnection attempts failing
    std::vector<BoardLine> out = {{L::OutOfReach, "PUBLIC", "", ""}, {L::OutOfReach, "GAMES", "", ""}};
    EXPECT_EQ(bridge.takeLines(), out);
    EXPECT_TRUE(bridge.remoteList("PUBLIC").empty());
    irc.connected();
    irc.takeOutput(0);
    feed(":srv 001 ALPHA :hi\r\n:ALPHA!a@h JOIN #gb-public\r\n");
    // Our server alone is not the other boards: nobody is back until a peer is in the channel.
    EXPECT_TRUE(bridge.takeLines().empty());
    feed(":srv 353 ALPHA = #gb-public :ALPHA eve\r\n:srv 366 ALPHA #gb-public :end\r\n");
    EXPECT_TRUE(bridge.takeLines().empty());
    feed(":BETA!b@h JOIN #gb-public\r\n");
    EXPECT_EQ(bridge.takeLines(), (std::vector<BoardLine>{{L::BackInReach, "PUBLIC", "", ""}}));
    // Our callers are announced again to the boards there; theirs are told as there again.
    EXPECT_EQ(sent(), "JOIN #gb-public,#gb-games\r\nNOTICE BETA :GBNET HERE #gb-public Ann\r\n");
    feed(":BETA!b@h NOTICE #gb-public :GBNET HERE Zed\r\n:BETA!b@h NOTICE #gb-public :GBNET HERE Zed\r\n");
    EXPECT_EQ(bridge.takeLines(), (std::vector<BoardLine>{{L::Entered, "PUBLIC", "Zed@BETA", ""}}));
    bridge.lostServer();  // GAMES was not back yet: told only for PUBLIC
    EXPECT_EQ(bridge.takeLines(), (std::vector<BoardLine>{{L::OutOfReach, "PUBLIC", "", ""}}));
}

TEST(Backoff, DoublesToAMinuteAndStartsOverAfterSuccess) {
    gblink::Backoff b;
    std::vector<int64_t> delays;
    // Doubling 32000 would give 64000, which the limit cuts to 60000, and further calls stay
    // there.
    for (int i = 0; i < 8; ++i) delays.push_back(b.nextDelayMs());
    EXPECT_EQ(delays, (std::vector<int64_t>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}));
    b.succeeded();
    EXPECT_EQ(b.nextDelayMs(), 1000);
}

namespace whispers {

using gblink::WhisperIn;

// "/msg ALPHA ANN text" from an IRC user is a whisper for ANN: handed to the link, answered to him
// alone; a peer's caller's whisper comes as "GBNET WHISPER <n> <to> <<from>> text".
TEST_F(BridgeTest, WhispersFromIrcAreHandedOnAndAnsweredPrivately) {
    feed(
        ":eve!e@h PRIVMSG ALPHA :ann \x02psst\x02 only you\r\n"
        ":BETA!b@h PRIVMSG ALPHA :GBNET WHISPER 7 ANN <Zed Q> from beta, quietly\r\n"
        ":BETA!b@h PRIVMSG ALPHA :GBNET WHISPER x ANN <Zed> a malformed number\r\n"
        ":BETA!b@h PRIVMSG ALPHA :GBNET WHISPER 8 ANN no speaker\r\n");
    const auto in = bridge.takeWhispers();
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(in[0], (WhisperIn{"eve", "IRC", "", "ann", "eve@IRC", "psst only you"}));
    EXPECT_EQ(in[1], (WhisperIn{"BETA", "BETA", "7", "ANN", "Zed Q@BETA", "from beta, quietly"}));
    bridge.answerWhisper(in[0], WHISPER_DELIVERED, "ANN");
    bridge.answerWhisper(in[1], WHISPER_NOBODY, "");
    EXPECT_EQ(sent(),
              "NOTICE eve :Whispered to ANN on ALPHA.\r\n"
              "NOTICE BETA :GBNET WHISPERED 7 nobody \r\n");
    // Nothing of it in a channel, nothing for the rooms.
    EXPECT_TRUE(bridge.takeLines().empty());
}

// A caller's whisper for another board goes to that peer's nick alone; its answer (or none in
// time) is told to his node. A board that is no peer, or not in the channels, is told at once.
TEST_F(BridgeTest, ACallersWhisperGoesToThePeerAloneAndItsAnswerIsTold) {
    bridge.boardWhisper(3, "Ann", "ZED", "beta", "hello \x82 there");
    EXPECT_EQ(sent(), "PRIVMSG BETA :GBNET WHISPER 1 ZED <Ann> hello \xC3\xA9 there\r\n");
    bridge.boardWhisper(3, "Ann", "GUS", "GAMMA", "not in the channel");
    bridge.boardWhisper(3, "Ann", "X", "MALLORY", "no peer");
    bridge.boardWhisper(4, "Bob", "ZED", "BETA", "never answered");
    sent();
    // Only the peer whispered to answers for its number; from anyone else it is nothing.
    feed(
        ":eve!e@h NOTICE ALPHA :GBNET WHISPERED 1 delivered ZED Q\r\n"
        ":BETA!b@h NOTICE ALPHA :GBNET WHISPERED 1 delivered ZED Q\r\n"
        ":BETA!b@h NOTICE ALPHA :GBNET WHISPERED 1 delivered ZED Q\r\n");
    EXPECT_EQ(bridge.takeLines(), (std::vector<BoardLine>{
                                      {L::WhisperAnswer, "", "GUS@GAMMA", "away", 3},
                                      {L::WhisperAnswer, "", "X@MALLORY", "no-board", 3},
                                      {L::WhisperAnswer, "", "ZED Q@BETA", "delivered", 3},
                                  }));
    ASSERT_GE(bridge.whisperDueAt(), 0);
    bridge.expireWhispers(bridge.whisperDueAt());
    EXPECT_EQ(bridge.takeLines(),
              (std::vector<BoardLine>{{L::WhisperAnswer, "", "ZED@BETA", "unanswered", 4}}));
    EXPECT_EQ(bridge.whisperDueAt(), -1);
    EXPECT_EQ(sent(), "");
}

}  // namespace whispers

// An IRC user who sends more than 5 lines in 2 seconds has the rest held and is told once per
// burst; peers' lines are never held (each board holds its own callers).
TEST(BridgeFlood, AnIrcUsersBurstIsHeldAndToldOnce) {
    IrcClient::Settings s;
    s.nick = "ALPHA";
    s.channels = {"#gb-public"};
    s.paceBurst = 1000;
    IrcClient irc(s);
    gblink::Config c = config();
    Bridge bridge(c, irc);
    irc.connected();
    auto feed = [&](const std::string& lines) {
        irc.receive(lines);
        for (const auto& e : irc.takeEvents()) bridge.ircEvent(e);
    };
    feed(":srv 001 ALPHA :hi\r\n:ALPHA!a@h JOIN #gb-public\r\n:srv 366 ALPHA #gb-public :end\r\n");
    irc.takeOutput(0);
    bridge.takeLines();
    auto burst = [&](int64_t at, const std::string& nick, int lines) {
        irc.advance(at);
        std::string text;
        for (int i = 1; i <= lines; ++i)
            text += ":" + nick + "!u@h PRIVMSG #gb-public :" + (nick == "BETA" ? "<Zed> " : "") + "line " +
                    std::to_string(i) + "\r\n";
        feed(text);
        size_t said = 0;
        for (const auto& l : bridge.takeLines()) said += l.kind == L::Said;
        return said;
    };
    EXPECT_EQ(burst(1000, "eve", 8), 5u);
    EXPECT_EQ(burst(1500, "eve", 3), 0u);  // still the same burst: not told again
    EXPECT_EQ(burst(1500, "BETA", 40), 40u);
    EXPECT_EQ(burst(1500, "joe", 5), 5u);  // each user counted alone
    EXPECT_EQ(irc.takeOutput(1500), "NOTICE eve :*** Slow down: your last lines were not sent.\r\n");
    // After a quiet spell the window is empty again; a new burst is told again.
    EXPECT_EQ(burst(10000, "eve", 6), 5u);
    EXPECT_EQ(irc.takeOutput(10000), "NOTICE eve :*** Slow down: your last lines were not sent.\r\n");
    // Private messages count as well.
    irc.advance(10100);
    feed(":eve!u@h PRIVMSG ALPHA :ann one more\r\n");
    EXPECT_TRUE(bridge.takeWhispers().empty());
    // Off: nothing held.
    c.floodLines = 0;
    Bridge open(c, irc);
    irc.advance(20000);
    irc.receive(std::string(":eve!u@h PRIVMSG #gb-public :x\r\n") +
                ":eve!u@h PRIVMSG #gb-public :x\r\n"
                ":eve!u@h PRIVMSG #gb-public :x\r\n:eve!u@h PRIVMSG #gb-public :x\r\n"
                ":eve!u@h PRIVMSG #gb-public :x\r\n:eve!u@h PRIVMSG #gb-public :x\r\n");
    for (const auto& e : irc.takeEvents()) open.ircEvent(e);
    EXPECT_EQ(open.takeLines().size(), 6u);
}

// A peer bound to a host mask speaks only from a prefix the mask matches: the same nick from
// another host is nobody (not even an IRC user); names alone prove nothing, the WHO answer does.
TEST(BridgeMask, APeerBoundToAMaskSpeaksOnlyFromItsHost) {
    IrcClient::Settings s;
    s.nick = "ALPHA";
    s.channels = {"#gb-public"};
    s.paceBurst = 1000;
    IrcClient irc(s);
    gblink::Config c = config();
    c.peerMasks["BETA"] = "BETA!*gabblenet@*.beta.test";
    Bridge bridge(c, irc);
    irc.connected();
    bridge.lostServer();  // the board waits for the other boards
    bridge.takeLines();
    auto feed = [&](const std::string& lines) {
        irc.receive(lines);
        for (const auto& e : irc.takeEvents()) bridge.ircEvent(e);
    };
    feed(
        ":srv 001 ALPHA :hi\r\n:ALPHA!a@h JOIN #gb-public\r\n:srv 353 ALPHA = #gb-public :ALPHA BETA eve\r\n"
        ":srv 366 ALPHA #gb-public :end\r\n");
    EXPECT_NE(irc.takeOutput(0).find("WHO #gb-public\r\n"), std::string::npos);
    EXPECT_TRUE(bridge.takeLines().empty());
    // The impostor's WHO line and words count for nothing; the real one's do.
    feed(
        ":srv 352 ALPHA #gb-public ~mal evil.example srv BETA H :0 m\r\n"
        ":BETA!~mal@evil.example PRIVMSG #gb-public :<Zed> give me your room\r\n"
        ":BETA!~mal@evil.example NOTICE #gb-public :GBNET ENTER MALLORY\r\n"
        ":BETA!~mal@evil.example PRIVMSG ALPHA :GBNET WHISPER 1 ANN <Zed> psst\r\n");
    EXPECT_TRUE(bridge.takeLines().empty());
    EXPECT_TRUE(bridge.takeWhispers().empty());
    EXPECT_EQ(bridge.remoteList("PUBLIC"), (std::vector<std::string>{"eve@IRC"}));
    feed(
        ":srv 352 ALPHA #gb-public ~gabblenet link.beta.test srv BETA H :0 b\r\n"
        ":BETA!~gabblenet@link.BETA.test PRIVMSG #gb-public :<Zed> the real one\r\n");
    EXPECT_EQ(bridge.takeLines(), (std::vector<BoardLine>{{L::BackInReach, "PUBLIC", "", ""},
                                                          {L::Said, "PUBLIC", "Zed@BETA", "the real one"}}));
}

}  // namespace
