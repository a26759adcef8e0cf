// Pages between nodes: the bytes of a page, showing and removing this node's
// file, and pages that arrive while it is shown.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/words.h"
#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/base/toggles.h"
#include "door/bbs/nodeinfo.h"
#include "door/bbs/paging.h"
#include "door/session/session.h"
#include "door/store/store.h"
#include "door/store/store_internal.h"
#include "platform/dosfile.h"
#include "tests/support/profile_fixture.h"

#include "tests/support/door_namespaces.h"

namespace {

class PagingTest : public ProfileTest {
  protected:
    void SetUp() override {
        ProfileTest::SetUp();
        std::snprintf(nodeInfo().pageFilePath, sizeof nodeInfo().pageFilePath, "%sNODE2.RA",
                      startupConfig().semaphorePath);
        nodeInfo().highestListedNode = 5;
    }
    std::string ownFile() { return path("NODE2.RA"); }
    std::string claimed() { return path("GBNT!PAG.2"); }
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    // Runs /PAGE with the rest of the command line.
    void page(const char* rest) {
        static char line[100];
        std::snprintf(line, sizeof line, "%s", rest);
        setNextWordPosition(line);
        pageCommand();
    }
};

TEST_F(PagingTest, PageBytesAreExactlyRemoteAccessFormat) {
    char out[200];
    formatPage(out, sizeof out, "JOHN", 3, "hello");
    EXPECT_EQ(std::string(out),
              "\x0B]497 JOHN \x0B]496 3\r\n*** is paging you from Gabblenet!\r\n: hello\n\r\x01");
}

TEST_F(PagingTest, SendAppendsToWhatTheFileHolds) {
    ownRecord().node = 2;
    writeFile(path("NODE4.RA"), "earlier\r");
    sendPage(4, "hi there");
    sendPage(4, "again");
    EXPECT_EQ(readFile(path("NODE4.RA")),
              "earlier\r"
              "\x0B]497 JOHN \x0B]496 2\r\n*** is paging you from Gabblenet!\r\n: hi there\n\r\x01"
              "\x0B]497 JOHN \x0B]496 2\r\n*** is paging you from Gabblenet!\r\n: again\n\r\x01");
    EXPECT_NE(shown().find("Sent."), std::string::npos);
}

TEST_F(PagingTest, FilesThatCannotBeWrittenAreReportedAtOnce) {
    // A directory of that name is never freed by waiting: reported, not retried.
    ASSERT_EQ(mkdir(path("NODE3.RA").c_str(), 0755), 0);
    shown();
    sendPage(3, "hello");
    std::string screen = shown();
    EXPECT_NE(screen.find("*** Unable to open " + path("NODE3.RA") + "..."), std::string::npos) << screen;
    EXPECT_NE(screen.find("*** Paging Error, Aborting..."), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Sent."), std::string::npos);

    // No semaphore directory: the file cannot be created.
    std::snprintf(startupConfig().semaphorePath, sizeof startupConfig().semaphorePath, "%s/missing/",
                  dir_.c_str());
    sendPage(4, "hello");
    screen = shown();
    EXPECT_NE(screen.find("*** Unable to create " + dir_ + "/missing/NODE4.RA..."), std::string::npos)
        << screen;
    EXPECT_NE(screen.find("*** Paging Error, aborting..."), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Sent."), std::string::npos);
}

// Several senders page this node while it checks: each time the node takes
// its file away they race to create a new one. Every page is shown once.
TEST_F(PagingTest, SendersRacingToCreateTheFileLoseNoPage) {
    constexpr int SENDERS = 4;
    constexpr int PAGES = 60;
    std::vector<pid_t> children;
    for (int p = 0; p < SENDERS; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ownRecord().node = uint8_t(10 + p);
            for (int i = 0; i < PAGES; ++i) {
                char message[20];
                std::snprintf(message, sizeof message, "s%d-%d", p, i);
                sendPage(2, message);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    std::string screen;
    std::size_t running = children.size();
    while (running > 0) {
        for (pid_t& pid : children) {
            int status = 0;
            if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                pid = 0;
                --running;
            }
        }
        checkPages();
        screen += shown();
    }
    checkPages();
    checkPages();
    screen += shown();
    EXPECT_EQ(count(screen, "*** is paging you from Gabblenet!"), SENDERS * PAGES);
    for (int p = 0; p < SENDERS; ++p)
        for (int i = 0; i < PAGES; ++i)
            EXPECT_EQ(count(screen, ": s" + std::to_string(p) + "-" + std::to_string(i) + "\r"), 1)
                << p << "/" << i;
    EXPECT_FALSE(exists(ownFile()));
}

TEST_F(PagingTest, TwoPagesAreShownAtOneCheckAndTheFileIsRemoved) {
    char one[200], two[200];
    formatPage(one, sizeof one, "JOHN", 3, "hello @4you");
    formatPage(two, sizeof two, "MARY", 4, "second");
    writeFile(ownFile(), std::string(one) + two);
    shown();
    checkPages();
    std::string screen = shown();
    EXPECT_NE(screen.find(
                  "*** Message from JOHN on node 3\r\n*** is paging you from Gabblenet!\r\n: hello 4you\r\n"
                  "*** Message from MARY on node 4\r\n*** is paging you from Gabblenet!\r\n: second\r\n\r\n"),
              std::string::npos)
        << screen;
    EXPECT_FALSE(exists(ownFile()));
    EXPECT_FALSE(exists(claimed()));
}

TEST_F(PagingTest, FileWrittenByTheBbsIsShownInAnyCase) {
    writeFile(path("node2.ra"), "\x0B]123 Sysop says: system going down\r\n\x01");
    shown();
    checkPages();
    EXPECT_NE(shown().find(" Sysop says: system going down\r\n"), std::string::npos);
    EXPECT_FALSE(exists(path("node2.ra")));
}

TEST_F(PagingTest, HeldFileWaitsAndALaterPageStartsANewFile) {
    char one[200], two[200];
    formatPage(one, sizeof one, "JOHN", 3, "first");
    formatPage(two, sizeof two, "MARY", 4, "second");
    writeFile(ownFile(), "");
    // A sender holds the file for itself while the check runs.
    int sender = dosOpen(ownFile().c_str(), DOS_READWRITE | DOS_EXCLUSIVE);
    ASSERT_GE(sender, 0);
    shown();
    checkPages();
    EXPECT_EQ(shown().find("Message from"), std::string::npos);
    // The sender finishes its page into the file it opened.
    ASSERT_EQ(dosWrite(sender, one, std::strlen(one)), long(std::strlen(one)));
    dosClose(sender);
    // A page sent now may not join the file being shown: it starts a new one.
    ownRecord().node = 4;
    std::snprintf(ownRecord().name, sizeof ownRecord().name, "MARY");
    sendPage(2, "second");
    EXPECT_TRUE(exists(ownFile()));

    shown();
    checkPages();
    std::string screen = shown();
    EXPECT_NE(screen.find(": first"), std::string::npos) << screen;
    EXPECT_EQ(screen.find(": second"), std::string::npos);
    checkPages();
    screen = shown();
    EXPECT_NE(screen.find(": second"), std::string::npos) << screen;
    EXPECT_FALSE(exists(ownFile()));
    EXPECT_FALSE(exists(claimed()));
}

// A sender process pages this node again and again while this node checks:
// every page must be shown exactly once.
TEST_F(PagingTest, NoPageIsLostWhileTheFileIsShown) {
    constexpr int PAGES = 200;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ownRecord().node = 4;
        for (int i = 0; i < PAGES; ++i) {
            char message[20];
            std::snprintf(message, sizeof message, "page%d", i);
            sendPage(2, message);
        }
        _exit(0);
    }
    std::string screen;
    int status = 0;
    bool done = false;
    while (!done) {
        done = waitpid(pid, &status, WNOHANG) == pid;
        checkPages();
        screen += shown();
    }
    // Whatever was left after the sender finished.
    checkPages();
    checkPages();
    screen += shown();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(count(screen, "*** is paging you from Gabblenet!"), PAGES);
    for (int i = 0; i < PAGES; ++i) EXPECT_EQ(count(screen, ": page" + std::to_string(i) + "\r"), 1) << i;
    EXPECT_FALSE(exists(ownFile()));
}

TEST_F(PagingTest, PageCommandChecksTheNodeAndTheMessage) {
    struct {
        const char* rest;
        const char* keys;
        const char* expected;
    } cases[] = {
        {"0", "", "Aborted..."},
        {"x", "", "Aborted..."},
        {"6 hi", "", "Only nodes 1 to 5 can be paged, aborted..."},
        {"-1 hi", "", "Only nodes 1 to 5 can be paged, aborted..."},
        {"3", "\r", "Please enter the message you wish to send or press ENTER to abort."},
    };
    for (auto& c : cases) {
        types(c.keys);
        shown();
        page(c.rest);
        EXPECT_NE(shown().find(c.expected), std::string::npos) << c.rest;
        EXPECT_FALSE(exists(path("NODE3.RA"))) << c.rest;
    }
    page("3 see you at eight");
    EXPECT_NE(readFile(path("NODE3.RA")).find(": see you at eight\n\r"), std::string::npos);
    types("hi\r");
    page("5");
    EXPECT_NE(readFile(path("NODE5.RA")).find(": hi\n\r"), std::string::npos);
}

}  // namespace
