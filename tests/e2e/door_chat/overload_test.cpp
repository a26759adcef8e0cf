// A room flooded past what one receiver reads: the receiver whose door was held still shows every
// line it shows once and in order, and tells the lines it missed in one line.
#include <algorithm>
#include <csignal>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/chat_fixture.h"

namespace chat {
namespace {

struct Seen {
    std::vector<int> numbers;  // the flood's lines as shown, in screen order
    std::vector<int> missed;   // every "n lines were missed." told
};

Seen floodSeen(const std::string& printed) {
    static const std::regex flood(R"(ANN> flood (\d+))");
    static const std::regex missed(R"(\*\*\* (\d+) lines were missed\.)");
    Seen seen;
    std::istringstream lines(printed);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, m, flood)) seen.numbers.push_back(std::stoi(m[1]));
        if (std::regex_search(line, m, missed)) seen.missed.push_back(std::stoi(m[1]));
    }
    return seen;
}

TEST_F(ChatTest, AHeldReceiverTellsWhatItMissedAndNoLineTwice) {
    constexpr int LINES = 100;
    startWeaver();
    start(1, "ANN", 3, {"U0", "L"});
    start(2, "BOB", 3, {"U0", "L"});
    start(3, "CAT", 3, {"U0", "L"});
    ASSERT_TRUE(shown(1, "*** CAT has entered the room."));
    ASSERT_TRUE(shown(2, "*** CAT has entered the room."));
    const size_t bobFrom = mark(2), catFrom = mark(3);

    // BOB's door stops reading while the room gets more than the ring holds.
    callers.at(2).door->signal(SIGSTOP);
    std::string script;
    for (int i = 0; i < LINES; ++i) script += "flood " + std::to_string(i) + Enter;
    term(1).type(script);
    ASSERT_TRUE(term(3).waitForText("ANN> flood " + std::to_string(LINES - 1) + "\n"));
    callers.at(2).door->signal(SIGCONT);
    ASSERT_TRUE(term(2).waitForText("ANN> flood " + std::to_string(LINES - 1) + "\n"));
    settle();

    // Every receiver shows each line at most once and in order, and tells every line it did not
    // show. The one that reads along may fall behind too on a busy machine; the held one did.
    auto check = [&](const char* who, const std::string& printed) {
        SCOPED_TRACE(who);
        const Seen seen = floodSeen(printed);
        const std::set<int> unique(seen.numbers.begin(), seen.numbers.end());
        EXPECT_EQ(unique.size(), seen.numbers.size()) << "a line shown twice:\n" << printed;
        EXPECT_TRUE(std::is_sorted(seen.numbers.begin(), seen.numbers.end())) << printed;
        int told = 0;
        for (int n : seen.missed) told += n;
        EXPECT_EQ(told + int(seen.numbers.size()), LINES) << printed;
        return seen;
    };
    check("CAT", since(3, catFrom));
    const Seen bob = check("BOB", since(2, bobFrom));
    // The held one's backlog is one run of misses, told in one line before the lines it shows.
    EXPECT_EQ(bob.missed.size(), 1u) << since(2, bobFrom);
    EXPECT_LT(bob.numbers.size(), size_t(LINES));
}

// A paste of 300 KB in character mode, one receiver's door held meanwhile: the one that reads gets
// it whole, and the paster is told that the rest did not reach the held one.
TEST_F(ChatTest, APasteReachesEveryReceiverWholeOrThePasterIsTold) {
    constexpr int LINES = 4000;
    const std::string filler(64, 'x');
    startWeaver();
    start(1, "ANN", 3, {"U0"});
    start(2, "BOB", 3, {"U0"});
    start(3, "CAT", 3, {"U0"});
    ASSERT_TRUE(shown(1, "*** CAT has entered the room."));
    ASSERT_TRUE(shown(2, "*** CAT has entered the room."));
    const size_t annFrom = mark(1), catFrom = mark(3);

    callers.at(2).door->signal(SIGSTOP);
    std::string paste;
    char number[16];
    for (int i = 0; i < LINES; ++i) {
        std::snprintf(number, sizeof number, "p%04d ", i);
        paste += number + filler + Enter;
    }
    ASSERT_GE(paste.size(), 280000u);
    term(1).type(paste);
    std::snprintf(number, sizeof number, "p%04d ", LINES - 1);
    const std::string last = number + filler;
    ASSERT_TRUE(term(1).waitForText(last, Millis(120000)));  // the paster's own echo
    // The one that reads has it all, or the paster hears that it did not (on a busy machine it
    // may fall behind as far as the held one).
    const std::string toldCat = "*** Node 3 could not keep up";
    const std::string toldNotTaken = "*** The service did not take all you typed";
    auto paster = [&] { return since(1, annFrom); };
    auto catTold = [&] {
        return paster().find(toldCat) != std::string::npos ||
               paster().find(toldNotTaken) != std::string::npos;
    };
    ASSERT_TRUE(gbe2e::waitUntil(
        [&] { return since(3, catFrom).find(last) != std::string::npos || catTold(); }, Millis(120000)))
        << term(3).describe();
    callers.at(2).door->signal(SIGCONT);

    const bool heldTold = gbe2e::waitUntil([&] {
        return paster().find(
                   "*** Node 2 could not keep up: the rest of what you typed was not sent to it.") !=
                   std::string::npos ||
               paster().find(toldNotTaken) != std::string::npos;
    });
    EXPECT_TRUE(heldTold) << "the paster was not told";
    // And the held one hears, once it caught up, that what it got was not all.
    EXPECT_TRUE(term(2).waitForText(" events for this node were lost: the service could not hold them."));
    const std::string cat = since(3, catFrom);
    int whole = 0;
    for (int i = 0; i < LINES; ++i) {
        std::snprintf(number, sizeof number, "p%04d ", i);
        if (cat.find(number + filler + "\n") != std::string::npos) ++whole;
    }
    EXPECT_TRUE(whole == LINES || catTold())
        << whole << " of " << LINES << " lines whole, and the paster not told";
    EXPECT_EQ(cat.find("could not keep up"), std::string::npos);
}

// The same paste while the service itself is held: what the paster's door could not hand to it is
// told to the paster, not lost without a word.
TEST_F(ChatTest, APasteTheServiceDidNotTakeIsToldToThePaster) {
    constexpr int LINES = 4000;
    const std::string filler(64, 'y');
    startWeaver();
    start(1, "ANN", 3, {"U0"});
    start(2, "BOB", 3, {"U0"});
    ASSERT_TRUE(shown(1, "*** BOB has entered the room."));
    weaver->process()->signal(SIGSTOP);
    std::string paste;
    char number[16];
    for (int i = 0; i < LINES; ++i) {
        std::snprintf(number, sizeof number, "s%04d ", i);
        paste += number + filler + Enter;
    }
    term(1).type(paste);
    std::snprintf(number, sizeof number, "s%04d ", LINES - 1);
    ASSERT_TRUE(term(1).waitForText(number + filler, Millis(120000)));
    const bool told = bool(
        term(1).waitForText("*** The service did not take all you typed: the rest was not sent to anyone."));
    weaver->process()->signal(SIGCONT);
    EXPECT_TRUE(told) << "the paster was not told";
}

}  // namespace
}  // namespace chat
