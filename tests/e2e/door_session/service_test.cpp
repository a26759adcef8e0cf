// What the door says about the exchange service it finds (or not).
#include "session_fixture.h"

namespace sessione2e {
namespace {

// Plays one short remote session per test, with a Nodeweaver of a chosen interrupt and version
// running or with none, and checks what the door's local screen says about it. SetUp() writes the
// caller's files, so that runSession() reaches the chat without the interview. A test starts its
// service before calling runSession(), because the door it launches has to find it. The local
// screen is read after the exit, when the door can add nothing more.
class ServiceTest : public SessionTest {
  protected:
    void SetUp() override {
        bbsCaller(1, "John Smith");
        knownCaller("JOHN SMITH");
    }
    // Starts the door, waits for the chat and returns what its local screen showed.
    std::string runSession() {
        door->startRemote({"N1", "P1"});
        EXPECT_TRUE(door->caller().waitForText("minutes."));
        door->caller().typeLine("/BYE");
        EXPECT_EQ(door->waitForExit(), 15);
        return localScreen();
    }
};

TEST_F(ServiceTest, Found) {
    if (!gbe2e::Nodeweaver::available()) GTEST_SKIP() << "nodeweaver not built";
    gbe2e::Nodeweaver weaver(door->dir());
    ASSERT_TRUE(weaver.start());
    const std::string screen = runSession();
    EXPECT_NE(screen.find("Found Nodeweaver! Version 7.2 Installed.\n"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("!!!"), std::string::npos) << screen;
}

TEST_F(ServiceTest, AbsentIsNoError) {
    const std::string screen = runSession();
    EXPECT_EQ(screen.find("!!!"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Found Nodeweaver"), std::string::npos) << screen;
    // The sysop learns where the door looked, and the caller that nobody sees him.
    EXPECT_NE(
        screen.find("--- Nodeweaver not reached in " + door->dir().socketDir() + ": no socket int-66 there"),
        std::string::npos)
        << screen;
    EXPECT_NE(door->caller().printed().find("*** Link lost: nobody else can see you"), std::string::npos);
}

TEST_F(ServiceTest, VersionBelowSevenIsIgnored) {
    if (!gbe2e::Nodeweaver::available()) GTEST_SKIP() << "nodeweaver not built";
    // The service reports 6.0, below the required 7.0: the door must name the version it found
    // first and then refuse it.
    gbe2e::Nodeweaver weaver(door->dir(), 0x66, {"-V6.0"});
    ASSERT_TRUE(weaver.start());
    const std::string screen = runSession();
    EXPECT_NE(screen.find("Found Nodeweaver! Version 6.0 Installed.\n"
                          "!!! version 7.0 or later required, ignoring installed Nodeweaver!\n"),
              std::string::npos)
        << screen;
}

TEST_F(ServiceTest, OtherInterruptIsAnotherService) {
    if (!gbe2e::Nodeweaver::available()) GTEST_SKIP() << "nodeweaver not built";
    gbe2e::Nodeweaver weaver(door->dir(), 0x67);
    ASSERT_TRUE(weaver.start());
    const std::string screen = runSession();
    EXPECT_EQ(screen.find("Found Nodeweaver"), std::string::npos) << screen;
    EXPECT_NE(screen.find("no socket int-66 there"), std::string::npos) << screen;
}

}  // namespace
}  // namespace sessione2e
