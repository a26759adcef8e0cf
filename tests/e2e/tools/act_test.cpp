// The action table creator run as a process: the 5428-byte table, slot
// limits, long lines and words, failures and the directory variable.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/tools/tool_runner.h"

namespace fs = std::filesystem;

namespace {

// Runs the action table creator as a separate process on small source texts and compares its exit
// code, its standard output and the file it leaves with expected bytes. Each test writes a source
// under the exe directory or the work directory, starts the program, and checks the table against
// an image built by tableImage. The fixture gives each test its own directory tree, so an old
// table, a link or a directory can be put in the way before the run. Exit code 0 goes with a
// finished table, 2 with a missing source or an overlong word, and 1 with an output that cannot be
// created or written.
const std::string kBanner =
    "GBNT!ACT Action Creator Version 0.1\n"
    "For Gabblenet! Version 5.03\n\n";
const std::string kComplete = "Creation Complete.\n";

// One expected slot. A word may have at most 10 bytes and a text at most 80, so that a zero byte
// still ends each of them; tableImage does not check this.
struct Slot {
    std::string word;
    std::string text;
};

// The table image as the door reads it: 59 slots of word[11] and text[81].
std::string tableImage(const std::vector<Slot>& slots) {
    // 59 slots of 92 bytes make 5428. Starting from zeros means the comparison also covers the
    // padding after each string and all unused slots, so stray bytes left in a buffer would fail a
    // test.
    std::string image(5428, '\0');
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // The replaced range is as long as the new string, so the image keeps its size. Slot 1,
        // for example, has its word at 92 and its text at 103.
        image.replace(i * 92, slots[i].word.size(), slots[i].word);
        image.replace(i * 92 + 11, slots[i].text.size(), slots[i].text);
    }
    return image;
}

// Keeps the program directory apart from the current directory, so that a test can tell from the
// place of the table which of the two was used.
class ActTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(exe());
        fs::create_directory(work());
    }
    fs::path exe() const { return root_ / "exe"; }
    fs::path work() const { return root_ / "work"; }
    fs::path source() const { return exe() / "GBNT!ACT.TXT"; }
    fs::path output() const { return exe() / "GBNT!ACT.DAT"; }

    // The usual case names only the exe directory, through the fallback variable; tests about the
    // choice of directory call runWith with their own variables.
    RunResult run() const { return runWith({{"G_EXE", exe().string()}}); }
    RunResult runWith(const EnvVars& env) const { return runTool(programPath("GBNT!ACT"), work(), env); }

    TempDir root_;
};

TEST_F(ActTest, TableOfTwelveActions) {
    // The separators differ on purpose: blanks and tabs before the text are dropped, while the tab
    // inside the BOW text and the blanks at the end of POKE stay. NOD gives a word with an empty
    // text, and the empty line still takes slot 10, which puts AFTER in slot 11 at offset 1012.
    writeFileBytes(source(),
                   "HUG %1 gives %2 a warm hug.\r\n"
                   "wave %1 waves at the whole room.\r\n"
                   "Bow\t\t%1 bows\tto %2.\r\n"
                   "SHRUG   \t %1 shrugs @his@her@ shoulders.\r\n"
                   "  GRIN %1 grins.\r\n"
                   "NOD\r\n"
                   "POKE %1 pokes %2.  Twice!  \r\n"
                   "WINK %1 winks at %2 with a smile %% 100%\r\n"
                   "YAWN %1 covers @his@her@ mouth and yawns.\r\n"
                   "CHEER %1 cheers for %2!\r\n"
                   "\r\n"
                   "AFTER %1 is never reached by the door.\r\n");
    RunResult r = run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + kComplete);
    const std::string dat = readFileBytes(output());
    EXPECT_EQ(dat.size(), 5428u);
    EXPECT_EQ(dat, tableImage({{"HUG", "%1 gives %2 a warm hug."},
                               {"WAVE", "%1 waves at the whole room."},
                               {"BOW", "%1 bows\tto %2."},
                               {"SHRUG", "%1 shrugs @his@her@ shoulders."},
                               {"GRIN", "%1 grins."},
                               {"NOD", ""},
                               {"POKE", "%1 pokes %2.  Twice!  "},
                               {"WINK", "%1 winks at %2 with a smile %% 100%"},
                               {"YAWN", "%1 covers @his@her@ mouth and yawns."},
                               {"CHEER", "%1 cheers for %2!"},
                               {"", ""},
                               {"AFTER", "%1 is never reached by the door."}}));
}

TEST_F(ActTest, EmptySourceGivesATableOfZeros) {
    writeFileBytes(source(), "");
    RunResult r = run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + kComplete);
    // Even without a single action the file has its full size, because the slots are found by
    // position and no count is stored.
    EXPECT_EQ(readFileBytes(output()), std::string(5428, '\0'));
}

TEST_F(ActTest, OnlyTheFirstFiftyNineLinesAreKept) {
    std::string text;
    std::vector<Slot> expected;
    for (int i = 1; i <= 70; ++i) {
        text += "ACT" + std::to_string(i) + " %1 does number " + std::to_string(i) + ".\r\n";
        // ACT60 to ACT70 are left out of the expected table. The surplus is dropped without a
        // message, and the run still counts as a success.
        if (i <= 59)
            expected.push_back({"ACT" + std::to_string(i), "%1 does number " + std::to_string(i) + "."});
    }
    writeFileBytes(source(), text);
    RunResult r = run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + kComplete);
    EXPECT_EQ(readFileBytes(output()), tableImage(expected));
}

TEST_F(ActTest, HundredCharacterLineFillsTwoSlots) {
    // "LONG " and "%1 " take 8 characters and the run of x the other 72. A line is cut at 80
    // characters, so the rest is parsed as a line of its own, with REST as its word.
    const std::string first = "LONG %1 " + std::string(72, 'x');  // 80 characters
    const std::string second = "REST %1 and %2 too..";            // 20 characters
    writeFileBytes(source(), first + second + "\r\nLAST %1.\r\n");
    RunResult r = run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(
        readFileBytes(output()),
        tableImage({{"LONG", "%1 " + std::string(72, 'x')}, {"REST", "%1 and %2 too.."}, {"LAST", "%1."}}));
}

TEST_F(ActTest, EightyCharacterLineIsNotFollowedByAnEmptySlot) {
    // The line is already complete at 80 characters. Its CR LF must be taken as the end of that
    // line and not as an empty one, or NEXT would land in slot 2 behind a slot of zeros.
    const std::string line = "FULL %1 " + std::string(72, 'y');  // 80 characters, CR LF in the next block
    writeFileBytes(source(), line + "\r\nNEXT %1.\r\n");
    EXPECT_EQ(run().exitCode, 0);
    EXPECT_EQ(readFileBytes(output()), tableImage({{"FULL", "%1 " + std::string(72, 'y')}, {"NEXT", "%1."}}));
}

TEST_F(ActTest, SourceOfExactlyTwoBlocksIsReadToItsEnd) {
    // Both lines together make 160 bytes, so the file ends exactly on a block boundary and no
    // partly filled block marks the end. The second line must still be stored.
    const std::string a = "ONE %1 " + std::string(71, 'a');  // 78 characters + CR LF = 80 bytes
    const std::string b = "TWO %1 " + std::string(71, 'b');
    writeFileBytes(source(), a + "\r\n" + b + "\r\n");
    EXPECT_EQ(run().exitCode, 0);
    EXPECT_EQ(readFileBytes(output()),
              tableImage({{"ONE", "%1 " + std::string(71, 'a')}, {"TWO", "%1 " + std::string(71, 'b')}}));
}

TEST_F(ActTest, TenCharacterWordIsAccepted) {
    // Ten characters fill bytes 0 to 9 of the word field and leave byte 10 for the closing zero,
    // which makes this the longest word that fits.
    writeFileBytes(source(), "abcdefghij %1 acts.\r\n");
    RunResult r = run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + kComplete);
    EXPECT_EQ(readFileBytes(output()), tableImage({{"ABCDEFGHIJ", "%1 acts."}}));
}

TEST_F(ActTest, ElevenCharacterWordAbortsAndLeavesTheOldTable) {
    // An older table is put in place first, to show that a refused source does not cost the user
    // the working one.
    const std::string oldTable = tableImage({{"OLD", "%1 is still here."}});
    writeFileBytes(output(), oldTable);
    writeFileBytes(source(), "HUG %1 hugs %2.\r\nabcdefghijk %1 acts.\r\nWAVE %1 waves.\r\n");
    RunResult r = run();
    EXPECT_EQ(r.exitCode, 2);
    // The message shows the word after the change to upper case, not as it was typed.
    EXPECT_EQ(r.out, kBanner + "command ABCDEFGHIJK is more than 10 characters long, please choose a\n" +
                         "shorter word for that command, aborting...\n");
    // HUG came before the bad word and was valid, yet it is not in the file: one bad line rejects
    // the whole source.
    EXPECT_EQ(readFileBytes(output()), oldTable);
}

TEST_F(ActTest, MissingSource) {
    RunResult r = run();
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, kBanner + "Unable to find " + source().string() +
                         ", please create this file according to the\n" + "Gabblenet! documention.");
    // The missing source is noticed before an output is left behind, so no table of zeros appears.
    EXPECT_FALSE(fs::exists(output()));
}

TEST_F(ActTest, OutputThatCannotBeCreated) {
    writeFileBytes(source(), "HUG %1 hugs %2.\r\n");
    // A directory under the output name makes the creation fail whatever the user's rights are, so
    // the test also works for root.
    fs::create_directory(output());
    RunResult r = run();
    EXPECT_EQ(r.exitCode, 1);
    // The number after "DOS error #" is the errno value of the host, here the one for opening a
    // directory for writing.
    EXPECT_EQ(r.out, kBanner + "Unable to create " + output().string() + ", DOS error #" +
                         std::to_string(EISDIR) + "!!");
}

TEST_F(ActTest, WriteFailureIsReported) {
    writeFileBytes(source(), "HUG %1 hugs %2.\r\n");
    // Room for a part of the table only, and for the whole of standard output.
    RunResult r = runTool(programPath("GBNT!ACT"), work(), {{"G_EXE", exe().string()}}, std::nullopt, 4096);
    // The table needs 5428 bytes and the limit is 4096, so the failure comes after the file was
    // created. Comparing the whole output also shows that the completion line is not printed.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, kBanner + "Unable to write " + output().string() + ", DOS error #" +
                         std::to_string(EFBIG) + "!!");
}

// The directory is one other users may write to: a link planted where the table goes is not
// followed, and what it points to stays as it was.
TEST_F(ActTest, ALinkInPlaceOfTheTableIsNotFollowed) {
    writeFileBytes(source(), "HUG %1 hugs %2.\r\n");
    const fs::path target = root_.path() / "elsewhere";
    writeFileBytes(target, "keep");
    fs::create_symlink(target, output());
    RunResult r = run();
    EXPECT_EQ(r.exitCode, 1);
    // ELOOP is what open reports for a symbolic link when told not to follow it. The creator gives
    // up instead of replacing the link with a table.
    EXPECT_EQ(r.out, kBanner + "Unable to create " + output().string() + ", DOS error #" +
                         std::to_string(ELOOP) + "!!");
    EXPECT_EQ(readFileBytes(target), "keep");
}

TEST_F(ActTest, BangNameWinsOverTheFallback) {
    const fs::path other = root_.path() / "other";
    fs::create_directory(other);
    writeFileBytes(source(), "HUG %1 hugs %2.\r\n");
    // The source exists only in the directory named by G!EXE, so reading G_EXE first would end
    // with exit code 2. The slash at the end of the value must be accepted as well.
    RunResult r = runWith({{"G!EXE", exe().string() + "/"}, {"G_EXE", other.string()}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(readFileBytes(output()), tableImage({{"HUG", "%1 hugs %2."}}));
    EXPECT_FALSE(fs::exists(other / "GBNT!ACT.DAT"));
}

TEST_F(ActTest, NodeDirectoryIsNotUsed) {
    writeFileBytes(source(), "HUG %1 hugs %2.\r\n");
    writeFileBytes(work() / "GBNT!ACT.TXT", "HERE %1 is here.\r\n");
    // Both node variables point to a directory with a usable source, and no exe variable is given.
    // The HERE line in the table proves that the creator fell back to the current directory.
    RunResult r = runWith({{"G!NODE", exe().string()}, {"G_NODE", exe().string()}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(readFileBytes(work() / "GBNT!ACT.DAT"), tableImage({{"HERE", "%1 is here."}}));
    EXPECT_FALSE(fs::exists(output()));
}

TEST_F(ActTest, SampleCompilesUnderTheAlias) {
    fs::copy_file(fs::path(GBNET_SOURCE_DIR) / "samples" / "GBNT!ACT.TXT", source());
    RunResult r = runTool(programPath("gbnt-act"), work(), {{"G_EXE", exe().string()}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + kComplete);
    const std::string dat = readFileBytes(output());
    // An assertion that stops the test, because the loops below index and cut the data by slot and
    // rely on its full length.
    ASSERT_EQ(dat.size(), 5428u);
    // A dozen or more actions, each with a word and a sentence, and no empty
    // slot among them.
    int filled = 0;
    // The first slot with an empty word ends the count; the bound of 59 keeps the index inside the
    // table when all slots are used.
    while (filled < 59 && dat[filled * 92] != '\0') {
        EXPECT_NE(dat[filled * 92 + 11], '\0') << "slot " << filled;
        ++filled;
    }
    EXPECT_GE(filled, 12);
    // The slots after the last counted one must be all zeros, so an empty line between two actions
    // of the sample would show up here.
    for (int i = filled; i < 59; ++i)
        EXPECT_EQ(dat.substr(i * 92, 92), std::string(92, '\0')) << "slot " << i;
    EXPECT_NE(dat.find("%2"), std::string::npos);
    EXPECT_NE(dat.find("@his@her@"), std::string::npos);
}

}  // namespace
