// The alias file: finding a caller, the first-time interview and the append
// that two nodes may do at the same moment.

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <cstring>
#include <string>
#include <vector>

#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/base/toggles.h"
#include "door/profile/alias.h"
#include "door/session/session.h"
#include "door/store/store.h"
#include "door/store/store_internal.h"
#include "platform/dosfile.h"
#include "platform/wait.h"
#include "tests/support/profile_fixture.h"

#include "tests/support/door_namespaces.h"

namespace {

// The tests write raw alias records to the alias file, queue the keys a caller would type, run the
// code under test and compare the file, record by record, with what should be there. Keys have to
// be queued before identifyCaller, because that one call runs the lookup and, for a caller who is
// not found, the whole interview. The caller's real name is JOHN unless a test replaces
// ownRecord().name. A record's number is its position in the file counted from 0, which the
// append, save and concurrency tests all rely on. The last test leaves the single process and lets
// forked children compete through the file itself.
AliasRecord makeAlias(uint16_t number, const char* realName, const char* alias, char sex, uint8_t prompt) {
    AliasRecord r{};
    r.recordNumber = number;
    std::snprintf(r.realName, sizeof r.realName, "%s", realName);
    std::snprintf(r.alias, sizeof r.alias, "%s", alias);
    r.sex = sex;
    r.promptMode = prompt;
    return r;
}

class AliasTest : public ProfileTest {
  protected:
    // Replaces the whole file. The position in the list becomes the record's slot, so the
    // recordNumber given to makeAlias has to match it by hand.
    void writeAliases(const std::vector<AliasRecord>& list) {
        std::string bytes;
        for (const AliasRecord& r : list) bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
        writeFile(path("GBNT!ALS.GBD"), bytes);
    }
    // The division drops a partial record at the end, so a torn tail does not show up here; a test
    // that cares about one must check the file size as well.
    std::vector<AliasRecord> aliases() {
        std::string bytes = readFile(path("GBNT!ALS.GBD"));
        std::vector<AliasRecord> list(bytes.size() / sizeof(AliasRecord));
        std::memcpy(list.data(), bytes.data(), list.size() * sizeof(AliasRecord));
        return list;
    }
};

TEST_F(AliasTest, ReturningCallerFoundAsLastRecordWithStoredPromptMode) {
    // The caller stands last, so the search has to go past MARY JONES and reach the final record.
    writeAliases({makeAlias(0, "MARY JONES", "MJ", 'F', 1), makeAlias(1, "JOHN", "JOHNNY", 'M', 0)});
    // Mode 3 differs from the stored 0, so reading 0 afterwards proves that it came from the
    // record.
    toggles().setPromptMode(3);
    identifyCaller();
    EXPECT_STREQ(currentAlias().alias, "JOHNNY");
    EXPECT_EQ(currentAlias().recordNumber, 1);
    EXPECT_EQ(toggles().promptMode(), 0);
    EXPECT_STREQ(ownNode().name, "JOHNNY");
    // The high byte is the first letter and the low byte stays a space for a one-word name: JOHNNY
    // gives 'J' and ' '.
    EXPECT_EQ(ownNode().initials, uint16_t('J' << 8 | ' '));
    EXPECT_NE(shown().find("Welcome back JOHNNY..."), std::string::npos);
}

TEST_F(AliasTest, LongBbsNameMatchesOnItsFirst35Characters) {
    const std::string longName = "BARTHOLOMEW MONTGOMERY-FITZWILLIAMS THE THIRD";  // 45 characters
    // The first 35 characters end just after FITZWILLIAMS, so the stored name lacks " THE THIRD"
    // and a comparison of whole names would miss it.
    writeAliases({makeAlias(0, longName.substr(0, 35).c_str(), "BART", 'M', 2)});
    std::snprintf(ownRecord().name, sizeof ownRecord().name, "%s", longName.c_str());
    identifyCaller();
    EXPECT_STREQ(currentAlias().alias, "BART");
    // Still one record: the caller was matched, not interviewed and appended a second time.
    EXPECT_EQ(aliases().size(), 1u);
}

TEST_F(AliasTest, NewCallerWithAnAliasAndEnterDefaults) {
    toggles().setPromptMode(2);
    // Enter = alias; an empty name is asked again; "n" rejects; Enter confirms; Enter = male.
    types("\r\rbob\rnrobert\r\r\r");
    identifyCaller();
    std::vector<AliasRecord> list = aliases();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].recordNumber, 0);
    EXPECT_STREQ(list[0].realName, "JOHN");
    EXPECT_STREQ(list[0].alias, "ROBERT");
    EXPECT_EQ(list[0].sex, 'M');
    EXPECT_EQ(list[0].promptMode, 2);
    EXPECT_STREQ(ownNode().name, "ROBERT");
    std::string screen = shown();
    EXPECT_NE(screen.find("Hello, this is your first time to use Gabblenet!."), std::string::npos);
    EXPECT_NE(screen.find("Is BOB correct (Y/n)? N"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Is ROBERT correct (Y/n)? Y"), std::string::npos) << screen;
    // Two spaces would mean that the empty name had reached the confirmation question.
    EXPECT_EQ(screen.find("Is  correct"), std::string::npos) << screen;
    EXPECT_NE(screen.find("You can change your answers later by using the /EDIT command."),
              std::string::npos);
}

TEST_F(AliasTest, NewCallerWithRealNameAppendsAfterExistingRecords) {
    writeAliases({makeAlias(0, "MARY", "MJ", 'F', 1)});
    // "r" takes the real name as alias and "f" answers the sex question. Neither needs Enter, and
    // no name or confirmation is asked for.
    types("rf");
    identifyCaller();
    std::vector<AliasRecord> list = aliases();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].recordNumber, 1);
    EXPECT_STREQ(list[1].alias, "JOHN");
    EXPECT_EQ(list[1].sex, 'F');
    // saveAlias writes the record back at its own number with the mode in force.
    toggles().setPromptMode(1);
    saveAlias();
    list = aliases();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].promptMode, 1);
    EXPECT_STREQ(list[0].alias, "MJ");
}

TEST_F(AliasTest, TornRecordAtTheEndIsOverwrittenNotFollowed) {
    writeAliases({makeAlias(0, "MARY", "MJ", 'F', 1)});
    // The file now holds one whole record and 30 stray bytes, so the next free number is 1, not 2.
    writeFile(path("GBNT!ALS.GBD"), readFile(path("GBNT!ALS.GBD")) + std::string(30, 'x'));
    AliasRecord r = makeAlias(0, "NEW", "NEW", 'M', 3);
    EXPECT_EQ(appendAliasRecord(r), 1);
    // Exactly two records long: the new one began at the torn bytes and covered them.
    EXPECT_EQ(readFile(path("GBNT!ALS.GBD")).size(), 2 * sizeof(AliasRecord));
    EXPECT_STREQ(aliases()[1].alias, "NEW");
}

TEST_F(AliasTest, InterviewCutShortLeavesEveryRecordAlone) {
    writeAliases({makeAlias(0, "MARY", "MJ", 'F', 1)});
    // The system ends the door at the first question of the interview.
    signalsInstall();
    // The handler must already be installed, or the default action of SIGTERM would end the test
    // program itself.
    raise(SIGTERM);
    EXPECT_THROW(identifyCaller(), SessionExit);
    signalsClear();
    // The shutdown still saves the alias: nothing may land on record 0.
    saveAlias();
    std::vector<AliasRecord> list = aliases();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].alias, "MJ");
    EXPECT_STREQ(list[0].realName, "MARY");
}

// Door processes each add many callers at the same moment: every record
// must keep its own number, none may be written over.
TEST_F(AliasTest, ProcessesAppendingAtOnceNeverShareARecordNumber) {
    constexpr int PROCESSES = 4;
    constexpr int PER_PROCESS = 1000;
    std::string file = path("GBNT!ALS.GBD");
    std::vector<pid_t> children;
    for (int p = 0; p < PROCESSES; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Opened after the fork on purpose: a descriptor inherited from the parent would share
            // one file position among the children.
            int fd = dosOpen(file.c_str(), DOS_READWRITE | DOS_DENY_NONE);
            if (fd < 0) _exit(2);
            sharedFiles().aliasFile = fd;
            for (int i = 0; i < PER_PROCESS; ++i) {
                char name[36];
                std::snprintf(name, sizeof name, "P%d-%d", p, i);
                // The number 0 is a placeholder; appendAliasRecord gives the record its real
                // number.
                AliasRecord r = makeAlias(0, name, name, 'M', 3);
                appendAliasRecord(r);
            }
            // _exit leaves without running the rest of the test or the fixture's clean-up in the
            // child, which would disturb the parent's files.
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<AliasRecord> list = aliases();
    // 4 processes with 1000 records make 4000. Two appends landing on one slot would leave the
    // file short, and a wrong number would fail the loop below.
    ASSERT_EQ(list.size(), std::size_t(PROCESSES * PER_PROCESS));
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].recordNumber, i);
}

}  // namespace
