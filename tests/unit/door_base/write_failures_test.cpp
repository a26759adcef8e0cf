// A file that cannot be written (a full disk, an I/O error) on every write path of the door: the
// sysop hears of it on the local screen and in the activity log, the caller hears when an own
// action did not happen, and nothing lost is reported as done.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "common/table_records.h"
#include "door/base/config.h"
#include "door/base/toggles.h"
#include "door/bbs/paging.h"
#include "door/commands/parser.h"
#include "door/commands/rooms.h"
#include "door/console/logs.h"
#include "door/engine/events.h"
#include "door/profile/alias.h"
#include "door/profile/editor.h"
#include "door/profile/questionnaire.h"
#include "door/session/session.h"
#include "door/store/line_ring.h"
#include "door/store/store.h"
#include "door/store/store_internal.h"
#include "platform/syscalls.h"
#include "tests/support/profile_fixture.h"

#include "door/table/commands.h"
#include "tests/support/door_namespaces.h"
#include "tests/support/test_names.h"

namespace {

// Writes to descriptors open on a file whose name ends in `failingName` fail with `failingErrno`.
std::string failingName;
int failingErrno = 0;

bool isFailing(int fd) {
    if (failingName.empty()) return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    const std::string name(target, size_t(n));
    return name.size() >= failingName.size() &&
           name.compare(name.size() - failingName.size(), failingName.size(), failingName) == 0;
}

ssize_t faultyWrite(int fd, const void* data, size_t count) {
    if (isFailing(fd)) {
        errno = failingErrno;
        return -1;
    }
    return realSysCalls().write(fd, data, count);
}

ssize_t faultyPwrite(int fd, const void* data, size_t count, off_t offset) {
    if (isFailing(fd)) {
        errno = failingErrno;
        return -1;
    }
    return realSysCalls().pwrite(fd, data, count, offset);
}

// Types a line as this node's caller and presses Enter (line mode posts it).
void typeAndEnter(const std::string& text) {
    const uint8_t node = uint8_t(config().node);
    for (char c : text) table::handleEvent(ChatEvent{uint8_t(c), node, 1, ORIGIN_LOCAL});
    table::handleEvent(ChatEvent{KEY_ENTER, node, 1, ORIGIN_LOCAL});
}

struct WriteCase {
    const char* label;
    const char* file;                   // the file whose writes fail
    std::function<void()> action;       // what the caller or the door does
    const char* callerLine;             // what the caller is told, or nullptr
    const char* doneText;               // what must not be shown, or nullptr
    std::function<bool()> nothingDone;  // the failed write left no trace of success
};

class WriteFailures : public ProfileTest, public ::testing::WithParamInterface<std::tuple<int, int>> {
  protected:
    void SetUp() override {
        ProfileTest::SetUp();
        SysCalls calls = realSysCalls();
        calls.write = faultyWrite;
        calls.pwrite = faultyPwrite;
        setSysCalls(calls);
    }
    void TearDown() override {
        failingName.clear();
        resetSysCalls();
        ProfileTest::TearDown();
    }
    void failWritesOf(const char* name, int error) {
        failingName = name;
        failingErrno = error;
    }
    void writesWorkAgain() { failingName.clear(); }

    std::string log() { return readFile(path("GBNT!LOG.GBD")); }
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    // A returning caller JOHNNY (alias record 0) in room PUBLIC, known to the node table.
    void enterRoom() {
        AliasRecord r{};
        std::snprintf(r.realName, sizeof r.realName, "JOHN");
        std::snprintf(r.alias, sizeof r.alias, "JOHNNY");
        r.sex = 'M';
        writeFile(path("GBNT!ALS.GBD"), std::string(reinterpret_cast<const char*>(&r), sizeof r));
        identifyCaller();
        std::snprintf(knownNodes().namesByNode[3], NODE_NAME_SIZE, "MARY");
        knownNodes().initialsByNode[3] = uint16_t('M' << 8 | ' ');
        ASSERT_TRUE(joinRoomIfFree("PUBLIC"));
        ASSERT_EQ(writeNodeRecord(), int(sizeof(NodeRecord)));
        shown();
    }

    // A questionnaire that asks the age, and the caller's answer typed ahead.
    void answerAge() {
        unsigned char raw[QUESTION_RECORD_SIZE];
        std::string table;
        for (const auto& f : {makeQuestionRecord("NAME", 41, 0), makeQuestionRecord("SEX", 2, 41),
                              makeQuestionRecord("AGE", 4, 43)}) {
            encodeQuestionRecord(f, raw);
            table.append(reinterpret_cast<char*>(raw), sizeof raw);
        }
        writeFile(path("GBNT!QST.DAT"), table);
        writeFile(path("GBNT!ASK.TXT"), "%3age% how old\r\n");
        toggles().setQuestionnaire(1);
        loadQuestionnaire();
        types("42\r");
    }

    std::vector<WriteCase> cases() {
        return {
            {"posted line", "GBNT!LIN.GBD",
             [] {
                 toggles().setLineMode(true);
                 typeAndEnter("hello there");
             },
             "*** Line not sent: write error.", nullptr,
             [this] { return readFile(path("GBNT!LIN.GBD")).find("hello there") == std::string::npos; }},
            {"whisper", "GBNT!LIN.GBD", [] { table::runCommandLine("/WHISPER 3 psst"); },
             "*** Line not sent: write error.", "Whispered to node", [] { return true; }},
            {"room joined", "GBNT!CNF.GBD",
             [] {
                 char room[] = "NEWROOM";
                 commands::changeRoom(room);
             },
             "*** Room not joined: write error.", "Entering",
             [this] { return readFile(path("GBNT!CNF.GBD")).find("NEWROOM") == std::string::npos; }},
            {"node record", "GBNT!USR.GBD", [] { EXPECT_EQ(writeNodeRecord(), -1); }, nullptr, nullptr,
             [] { return true; }},
            {"page", "NODE3.RA", [] { sendPage(3, "are you there"); }, "*** Page not sent: write error.",
             "Sent.",
             [this] { return readFile(path("NODE3.RA")).find("are you there") == std::string::npos; }},
            {"alias saved by /EDIT", "GBNT!ALS.GBD",
             [this] {
                 types("NBOBBY\rQ");
                 editCommand();
             },
             "*** Name not saved: write error.", nullptr,
             [this] { return readFile(path("GBNT!ALS.GBD")).find("BOBBY") == std::string::npos; }},
            {"answers", "GBNT!NFO.GBD",
             [this] {
                 answerAge();
                 runInterview(0);
             },
             "*** Answers not saved: write error.", nullptr,
             [this] { return readFile(path("GBNT!NFO.GBD")).find("42") == std::string::npos; }},
            {"transcript", "GBNT!CAP.1",
             [] {
                 toggles().setTranscript(true);
                 openTranscript();
                 writeTranscript("JOHNNY> a line");
             },
             nullptr, nullptr, [] { return true; }},
            {"activity log", "GBNT!LOG.GBD", [] { logActivity("-- leaving"); }, nullptr, nullptr,
             [this] { return readFile(path("GBNT!LOG.GBD")).find("-- leaving") == std::string::npos; }},
            {"capture", "GBNT!CAP.2",
             [] {
                 openCapture();
                 for (int i = 0; i < 2 * CAPTURE_BUFFER_SIZE; ++i) captureChar('x');
                 closeCapture();
             },
             nullptr, nullptr, [] { return true; }},
        };
    }
};

// errno, and the DOS error number the sysop is shown for it.
const std::pair<int, int> ERRORS[] = {{ENOSPC, 39}, {EIO, 31}};
constexpr int CASES = 10;
// The cases' labels in the order of cases(), for the tests' names (checked against the labels).
const char* const CASE_LABELS[CASES] = {
    "posted line",          "whisper", "room joined", "node record",  "page",
    "alias saved by /EDIT", "answers", "transcript",  "activity log", "capture"};
const char* const ERROR_NAMES[] = {"ENOSPC", "EIO"};

TEST_P(WriteFailures, IsToldToTheSysopAndTheCallerAndNeverReportedAsDone) {
    const auto [caseIndex, errorIndex] = GetParam();
    const auto [error, dosError] = ERRORS[errorIndex];
    enterRoom();
    const std::vector<WriteCase> all = cases();
    ASSERT_EQ(int(all.size()), CASES);
    const WriteCase& c = all[size_t(caseIndex)];
    SCOPED_TRACE(c.label);
    ASSERT_STREQ(c.label, CASE_LABELS[caseIndex]);

    failWritesOf(c.file, error);
    c.action();
    writesWorkAgain();
    const std::string screen = shown();
    const std::string report = std::string(c.file) + " (" + std::to_string(dosError) + ")...";
    EXPECT_EQ(count(screen, "*** Unable to write "), 1) << screen;
    EXPECT_EQ(count(screen, report), 1) << screen;
    if (std::strcmp(c.file, "GBNT!LOG.GBD") != 0) {
        EXPECT_EQ(count(log(), report), 1) << log();
    }
    if (c.callerLine) {
        EXPECT_EQ(count(screen, c.callerLine), 1) << screen;
    }
    if (c.doneText) {
        EXPECT_EQ(count(screen, c.doneText), 0) << screen;
    }
    EXPECT_TRUE(c.nothingDone());
}

INSTANTIATE_TEST_SUITE_P(EachPathAndError, WriteFailures,
                         ::testing::Combine(::testing::Range(0, CASES), ::testing::Values(0, 1)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return gbtest::testName(CASE_LABELS[std::get<0>(info.param)]) + "_" +
                                    ERROR_NAMES[std::get<1>(info.param)];
                         });

class WriteFailureRuns : public WriteFailures {};

// A path that fails on every line is reported once until it works again; the caller still hears
// of every line that went nowhere.
TEST_F(WriteFailureRuns, AreReportedOnceUntilAWriteWorks) {
    enterRoom();
    toggles().setLineMode(true);
    const std::string report = "Unable to write GBNT!LIN.GBD (39)...";
    failWritesOf("GBNT!LIN.GBD", ENOSPC);
    for (int i = 0; i < 3; ++i) typeAndEnter("lost");
    std::string screen = shown();
    EXPECT_EQ(count(screen, report), 1) << screen;
    EXPECT_EQ(count(screen, "*** Line not sent: write error."), 3) << screen;

    writesWorkAgain();
    typeAndEnter("arrives");
    EXPECT_EQ(lastPosted(), "arrives");
    failWritesOf("GBNT!LIN.GBD", ENOSPC);
    typeAndEnter("lost again");
    screen = shown();
    EXPECT_EQ(count(screen, report), 1) << screen;
    EXPECT_EQ(count(screen, "*** Line not sent: write error."), 1) << screen;
    EXPECT_EQ(count(log(), report), 2);
}

// With the whole node directory unwritable the log cannot hear of it either: the screen does.
TEST_F(WriteFailureRuns, AnUnwritableLogLeavesTheScreen) {
    enterRoom();
    toggles().setLineMode(true);
    failWritesOf("GBNT!LIN.GBD", ENOSPC);
    typeAndEnter("lost");
    failWritesOf("GBNT!LOG.GBD", ENOSPC);
    logActivity("more");
    const std::string screen = shown();
    EXPECT_EQ(count(screen, "*** Unable to write GBNT!LIN.GBD (39)..."), 1) << screen;
    EXPECT_EQ(count(screen, "*** Unable to write GBNT!LOG.GBD (39)..."), 1) << screen;
}

// Answers that cannot even be opened for writing are no more saved than unwritten ones.
TEST_F(WriteFailureRuns, AnswersFileThatCannotBeOpenedIsToldToTheCaller) {
    enterRoom();
    ASSERT_EQ(::mkdir(path("GBNT!NFO.GBD").c_str(), 0755), 0);
    answerAge();
    runInterview(0);
    const std::string screen = shown();
    EXPECT_NE(screen.find("disabling registry..."), std::string::npos) << screen;
    EXPECT_EQ(count(screen, "*** Answers not saved: write error."), 1) << screen;
}

}  // namespace
