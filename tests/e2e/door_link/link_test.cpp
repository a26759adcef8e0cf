// The doors' link to nodeweaver: a crashed service is reported to every caller and sysop
// once, and once more when it is back; a node that another connection holds is refused
// and the sysop is told.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <csignal>
#include <string>

#include "platform/exchange_protocol.h"
#include "tests/e2e/harness/harness.h"
#include "tests/support/chat_fixture.h"

namespace {

const std::string LOST = "nobody else can see you until the link is back.";
const std::string BACK = "the others can see you again.";
const std::string REFUSED = "!!! Nodeweaver refused node 2: another connection holds it";

size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

void withSysop(gbe2e::Door& door) { door.config.sysopConsole = true; }

class LinkTest : public chat::ChatTest {};

TEST_F(LinkTest, ACrashedServiceIsReportedOnceAndItsReturnOnce) {
    startWeaver();
    start(1, "ANN LEE", 3, {}, true, withSysop);
    start(2, "BOB RAY", 3, {}, true, withSysop);
    ASSERT_TRUE(sync(1, 2));

    weaver->process()->signal(SIGKILL);
    weaver->process()->waitForExit();
    for (int n : {1, 2}) {
        EXPECT_TRUE(term(n).waitForText(LOST)) << n;
        EXPECT_TRUE(callers.at(n).door->sysop().waitForScreen(LOST)) << n;
    }
    // A line typed meanwhile reaches nobody, and the caller was told so before.
    term(1).typeLine("lost in the dark");
    ASSERT_TRUE(term(1).waitForText("lost in the dark"));

    ASSERT_TRUE(weaver->restart());
    for (int n : {1, 2}) {
        EXPECT_TRUE(term(n).waitForText(BACK)) << n;
        EXPECT_TRUE(callers.at(n).door->sysop().waitForScreen(BACK)) << n;
    }
    ASSERT_TRUE(sync(1, 2));
    ASSERT_TRUE(sync(2, 1));
    term(1).typeLine("hello again");
    EXPECT_TRUE(term(2).waitForText("hello again"));
    for (int n : {1, 2}) {
        EXPECT_EQ(count(term(n).printed(), LOST), 1u) << n;
        EXPECT_EQ(count(term(n).printed(), BACK), 1u) << n;
    }
    EXPECT_EQ(term(2).printed().find("lost in the dark"), std::string::npos);
}

// Another connection of the same user holds node 2 when its door starts: the door is refused,
// the sysop is told (the caller is not), and the door registers once the node is free.
TEST_F(LinkTest, ANodeHeldElsewhereIsRefusedAndTheSysopIsTold) {
    weaver = std::make_unique<gbe2e::Nodeweaver>(dir, 0x66, std::vector<std::string>{"-G1"});
    ASSERT_TRUE(weaver->start());
    int holder = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", weaver->socketPath().c_str());
    ASSERT_EQ(connect(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    uint8_t frame[EXCHANGE_FRAME_SIZE * 2] = {};
    ExchangeFrame reg;
    reg.type = FRAME_REGISTER;
    reg.word1 = 2;
    encodeFrame(reg, frame);
    ASSERT_EQ(write(holder, frame, EXCHANGE_FRAME_SIZE), ssize_t(EXCHANGE_FRAME_SIZE));
    // The hello, then the answer: node 2 is ours.
    size_t have = 0;
    while (have < sizeof frame) {
        pollfd pfd = {holder, POLLIN, 0};
        ASSERT_GT(poll(&pfd, 1, 10000), 0);
        ssize_t n = read(holder, frame + have, sizeof frame - have);
        ASSERT_GT(n, 0);
        have += size_t(n);
    }
    ExchangeFrame reply = decodeFrame(frame + EXCHANGE_FRAME_SIZE);
    ASSERT_EQ(reply.type, FRAME_REGISTER_REPLY);
    ASSERT_EQ(reply.byte, REGISTER_ACCEPTED);

    start(2, "BOB RAY", 3, {}, true, withSysop);
    gbe2e::Terminal& sysop = callers.at(2).door->sysop();
    EXPECT_TRUE(sysop.waitForScreen(REFUSED));
    start(1, "ANN LEE");
    term(1).typeLine("unseen");
    ASSERT_TRUE(term(1).waitForText("unseen"));

    close(holder);
    EXPECT_TRUE(sysop.waitForScreen("Nodeweaver accepted node 2."));
    ASSERT_TRUE(sync(1, 2));
    // The caller heard that nobody could see him, once, and that the link is back.
    EXPECT_EQ(term(2).printed().find("Nodeweaver"), std::string::npos);
    EXPECT_NE(term(2).printed().find(LOST), std::string::npos);
    EXPECT_EQ(term(2).printed().find(LOST), term(2).printed().rfind(LOST));
    EXPECT_TRUE(term(2).waitForText("*** Link back: the others can see you again."));
    EXPECT_EQ(term(2).printed().find("unseen"), std::string::npos);
}

}  // namespace
