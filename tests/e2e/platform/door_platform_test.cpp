// The platform layer as the door uses it: what reaches the sysop's keys, and what counts as an
// exchange service.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "platform/exchange_protocol.h"
#include "tests/e2e/harness/harness.h"

namespace {

using gbe2e::Door;
using gbe2e::Terminal;
namespace key = gbe2e::key;

// USERON.BBS with John Smith on node 1 and his alias record, so the chat starts at once.
void knownCaller(Door& door) {
    gbe2e::UseronEntry entry;
    entry.name = "John Smith";
    gbe2e::writeUseron(door.file("USERON.BBS"), {{1, entry}});
    std::string record(76, '\0');
    const std::string name = "JOHN SMITH";
    std::memcpy(&record[2], name.data(), name.size());
    std::memcpy(&record[38], name.data(), name.size());
    record[74] = 'M';
    record[75] = 3;
    gbe2e::appendFile(door.file("GBNT!ALS.GBD"), record);
}

TEST(CallerLine, BytesFromTheCallerAreNeverSysopKeys) {
    Door door;
    knownCaller(door);
    door.config.sysopConsole = true;
    door.startRemote({"N1", "P1"});
    Terminal& caller = door.caller();
    Terminal& sysop = door.sysop();
    ASSERT_TRUE(caller.waitForText("minutes."));

    // Every sysop key as the terminal sends it, typed by the caller, then a word of chat.
    caller.type(key::F1 + key::F2 + key::F3 + key::F4 + key::F10 + key::AltT + key::AltJ + key::AltX +
                "\x1b[[A"
                "\x1b[15~");
    caller.type("hello");
    ASSERT_TRUE(caller.waitForText("hello"));
    ASSERT_TRUE(sysop.waitForScreen("hello"));
    EXPECT_TRUE(door.running()) << "the caller's ALT-X ended the session";
    for (const char* screen : {"--- SysOp Help.", "--- User Information.", "--- System Information.",
                               "--- Nodeweaver! Information.", "--- Debugging", "--- Current User Time Info.",
                               "*** shell disabled"})
        EXPECT_EQ(sysop.printed().find(screen), std::string::npos) << screen;

    // The same key from the sysop's keyboard is acted on.
    sysop.type(key::F1);
    EXPECT_TRUE(sysop.waitForScreen("--- SysOp Help."));
    caller.typeLine("");
    caller.typeLine("/BYE");
    EXPECT_TRUE(caller.waitForText("Thank you for using Gabblenet!"));
    EXPECT_EQ(door.waitForExit(), 15);
}

// A listener in the service's place that greets every connection with a hello of another
// signature and keeps the connection open.
class ImpostorService {
  public:
    explicit ImpostorService(const std::string& dir) {
        mkdir(dir.c_str(), 0700);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s/int-66", dir.c_str());
        ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 8) == 0;
        thread_ = std::thread([this] {
            for (;;) {
                int c = accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                accepted_.push_back(c);
                ExchangeFrame hello;
                hello.type = FRAME_HELLO;
                hello.word1 = 0x1954;  // not the service's signature
                hello.word2 = 7 | 2 << 8;
                hello.word3 = EXCHANGE_WINDOW;
                uint8_t bytes[EXCHANGE_FRAME_SIZE];
                encodeFrame(hello, bytes);
                ++greeted_;  // before the door can have read it
                if (write(c, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) return;
            }
        });
    }
    ~ImpostorService() {
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        for (int c : accepted_) close(c);
        close(fd_);
    }
    bool ok() const { return ok_; }
    int greeted() const { return greeted_; }

  private:
    int fd_ = -1;
    bool ok_ = false;
    std::thread thread_;
    std::vector<int> accepted_;
    std::atomic<int> greeted_{0};
};

TEST(ExchangeService, ABadSignatureIsNoServiceAndNoMessage) {
    Door door;
    knownCaller(door);
    ImpostorService impostor(door.dir().socketDir());
    ASSERT_TRUE(impostor.ok());
    door.config.sysopConsole = true;
    door.startRemote({"N1", "P1"});
    Terminal& caller = door.caller();
    Terminal& sysop = door.sysop();
    ASSERT_TRUE(caller.waitForText("minutes."));
    EXPECT_GE(impostor.greeted(), 1) << "the door never asked the socket";
    sysop.type(key::F4);
    EXPECT_TRUE(sysop.waitForScreen("Nodeweaver not Installed."));
    EXPECT_EQ(sysop.printed().find("Found Nodeweaver"), std::string::npos) << sysop.printed();
    EXPECT_EQ(sysop.printed().find("!!!"), std::string::npos);
    caller.typeLine("/BYE");
    EXPECT_EQ(door.waitForExit(), 15);
}

TEST(ExchangeService, RunningDoorsFindARestartedServiceOnTheirOwn) {
    if (!gbe2e::Nodeweaver::available()) GTEST_SKIP() << "nodeweaver not built";
    gbe2e::TempDir dir;
    gbe2e::Nodeweaver weaver(dir);
    ASSERT_TRUE(weaver.start());
    std::map<int, gbe2e::UseronEntry> useron;
    const char* const names[3] = {nullptr, "ANN LEE", "BOB RAY"};
    std::unique_ptr<Door> doors[3];
    for (int n = 1; n <= 2; ++n) {
        useron[n].name = names[n];
        gbe2e::writeUseron(dir.file("USERON.BBS"), useron);
        std::string record(76, '\0');
        record[0] = static_cast<char>(n - 1);
        std::memcpy(&record[2], names[n], std::strlen(names[n]));
        std::memcpy(&record[38], names[n], std::strlen(names[n]));
        record[74] = 'M';
        record[75] = 3;
        gbe2e::appendFile(dir.file("GBNT!ALS.GBD"), record);
        doors[n] = std::make_unique<Door>(dir);
        doors[n]->startRemote({"N" + std::to_string(n), "P1", "T60", "F0", "U0", "L"});
        ASSERT_TRUE(doors[n]->caller().waitForText("minutes."));
    }
    Terminal& ann = doors[1]->caller();
    Terminal& bob = doors[2]->caller();
    ASSERT_TRUE(ann.waitForText("BOB RAY"));  // Bob's arrival came through the service
    ann.typeLine("before");
    ASSERT_TRUE(bob.waitForText("before"));

    ASSERT_TRUE(weaver.restart());
    // Lines posted while a door has not found the new service yet reach nobody; the doors
    // reconnect and register again by themselves, so one of the next lines gets through.
    bool healed = false;
    for (int attempt = 1; attempt <= 40 && !healed; ++attempt) {
        ann.typeLine("after" + std::to_string(attempt));
        healed = bob.waitForText("after", gbe2e::Millis(500));
    }
    EXPECT_TRUE(healed) << weaver.stderrText();
    // Both ways, and the doors kept serving their callers meanwhile.
    bob.typeLine("back");
    EXPECT_TRUE(ann.waitForText("back"));
    for (int n = 1; n <= 2; ++n) {
        doors[n]->caller().typeLine("/BYE");
        EXPECT_EQ(doors[n]->waitForExit(), 15);
    }
}

}  // namespace
