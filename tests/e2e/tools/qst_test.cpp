// The questionnaire compiler run as a process: compiled bytes, listing,
// erase check, failures and the directory variables.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "tests/e2e/tools/tool_runner.h"

namespace fs = std::filesystem;

namespace {

// Runs the questionnaire compiler as a separate process and checks the records it writes, the
// listing it prints and what it does to the callers' files. A source line with a name and a length
// becomes a 25-byte record behind the two built-in ones, and each offset is the sum of the lengths
// before it. When an answers file exists in the node directory, the program asks first, and only
// then erases and compiles. The fixture supplies separate node, exe and work directories; two
// parameterized suites run the field lines and the replies to the question through the same
// checks. A faulty field line still ends with exit code 0, while a missing source or a failing
// output gives 2.
const std::string kBanner =
    "Gabblenet! Questionaire Compiler Version 0.2\n"
    "For Gabblenet! Version 5.03.01\n\n";
// Compared byte for byte, with the repeated "the" included. It ends without a line end, and the
// typed reply is not part of the captured output, so whatever the program prints next follows on
// the same line.
const std::string kQuestion =
    "WARNING!!! For Gabblenet! to access the new questionnaire format, the\n"
    "the previous user information will be erased.\n"
    "\nContinue with Compile or Abort (C/A)? ";
// Also printed after a refused question and after a faulty field line, so its presence does not
// prove that the whole source was compiled.
const std::string kComplete = "\nCompiling Complete.\n";

// One 25-byte record as the door reads it: name[21], length and offset LE16.
std::string record(const std::string& name, int length, int offset) {
    // The zero fill supplies the end of the name, which may therefore have at most 20 bytes.
    std::string r(25, '\0');
    r.replace(0, name.size(), name);
    // The low byte comes first. Offset 32683 is 0x7FAB, for example, and is stored as AB 7F.
    r[21] = static_cast<char>(length & 0xFF);
    r[22] = static_cast<char>((length >> 8) & 0xFF);
    r[23] = static_cast<char>(offset & 0xFF);
    r[24] = static_cast<char>((offset >> 8) & 0xFF);
    return r;
}

// These two open each compiled table. They take 41 + 2 bytes of a caller's answers, which is why
// the first field of a source starts at offset 43.
const std::string kBuiltins = record("NAME", 41, 0) + record("SEX", 2, 41);

// The node directory holds the answers and alias files, the exe directory the source and the
// compiled table. Keeping both apart from the current directory lets a test see which one the
// program turned to.
class QstTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(node());
        fs::create_directory(exe());
        fs::create_directory(work());
    }
    fs::path node() const { return root_ / "node"; }
    fs::path exe() const { return root_ / "exe"; }
    fs::path work() const { return root_ / "work"; }
    fs::path source() const { return exe() / "GBNT!QST.TXT"; }
    fs::path output() const { return exe() / "GBNT!QST.DAT"; }

    EnvVars defaultEnv() const { return {{"G_NODE", node().string()}, {"G_EXE", exe().string()}}; }

    // Without an input the program finds no reply to read, which is enough for tests that leave
    // out the answers file, since no question is asked then.
    RunResult run(const std::optional<std::string>& input = std::nullopt) const {
        return runWith(defaultEnv(), input);
    }
    RunResult runWith(const EnvVars& env, const std::optional<std::string>& input = std::nullopt) const {
        return runTool(programPath("GBNT!QST"), work(), env, input);
    }
    // Plain filler, different for the two files, so that a test can check after the run whether
    // they are gone or unchanged. The answers file is the one that triggers the question.
    void makeAnswerAndAliasFiles() const {
        writeFileBytes(node() / "GBNT!NFO.GBD", std::string(146, 'n'));
        writeFileBytes(node() / "GBNT!ALS.GBD", std::string(76, 'a'));
    }

    TempDir root_;
};

TEST_F(QstTest, AgeAndCityCompileToFourRecords) {
    writeFileBytes(source(), "; what callers tell about themselves\r\nAGE 3\r\ncity 25\r\n");
    RunResult r = run();
    EXPECT_EQ(r.exitCode, 0);
    // A field takes one byte more than its stated length: AGE 3 becomes 4 bytes at 43, so CITY
    // starts at 47 and takes 26.
    EXPECT_EQ(r.out, kBanner + " 43 : AGE = 4\n 47 : CITY = 26\n" + kComplete);
    const std::string dat = readFileBytes(output());
    EXPECT_EQ(dat, kBuiltins + record("AGE", 4, 43) + record("CITY", 26, 47));
    // A caller's block of answers is the sum of all lengths.
    int block = 0;
    // Adds up only the low byte of each length, which is enough because no field is longer than 80
    // bytes. Here 41 + 2 + 4 + 26 gives 73.
    for (std::size_t i = 0; i + 25 <= dat.size(); i += 25) block += static_cast<unsigned char>(dat[i + 21]);
    EXPECT_EQ(block, 73);
}

TEST_F(QstTest, EmptySourceGivesTheTwoBuiltInRecords) {
    writeFileBytes(source(), "");
    RunResult r = run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + kComplete);
    EXPECT_EQ(readFileBytes(output()), kBuiltins);
    EXPECT_EQ(readFileBytes(output()).size(), 50u);
}

TEST_F(QstTest, ExistingOutputIsReplaced) {
    // The old file is longer than the new table of 75 bytes, so a compiler that wrote over it
    // without cutting it would leave a tail of x.
    writeFileBytes(output(), std::string(500, 'x'));
    writeFileBytes(source(), "AGE 3\r\n");
    EXPECT_EQ(run().exitCode, 0);
    EXPECT_EQ(readFileBytes(output()), kBuiltins + record("AGE", 4, 43));
}

// One source text with the listing and the records it must give. The label also becomes part of
// the test name, so it has to be unique and made of letters and digits.
struct FieldCase {
    const char* label;
    std::string source;
    std::string listing;
    std::string records;  // after the built-in ones
};

// GoogleTest finds this by the type of its argument and prints the label, instead of dumping the
// bytes of the struct, when it reports a case.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.label; }

// Adds a parameter to the fixture, so the cases share its directories and its way of starting the
// program.
class QstFieldLines : public QstTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(QstFieldLines, CompileAsExpected) {
    const FieldCase& c = GetParam();
    writeFileBytes(source(), c.source);
    RunResult r = run();
    EXPECT_EQ(r.exitCode, 0);
    // The whole output is compared, so an extra message about a skipped or cut line would fail the
    // case too.
    EXPECT_EQ(r.out, kBanner + c.listing + kComplete);
    EXPECT_EQ(readFileBytes(output()), kBuiltins + c.records);
}

// The semicolon and 79 dashes fill one line up to the cut, so the text appended to it in the table
// below begins a new line.
const std::string kLongComment = ";" + std::string(79, '-');  // exactly 80 characters

// In each case the stored length is the number plus one, from FLAG 0 with 1 byte up to BIO 79 with
// 80. A line of blanks ends the definition, while a completely empty one is skipped, and a
// semicolon starts a comment only in the first column. In the last case the blank after \x82 is
// needed in the C++ strings too, because a hex escape runs on as long as hex digits follow.
INSTANTIATE_TEST_SUITE_P(
    Cases, QstFieldLines,
    ::testing::Values(
        FieldCase{"ZeroLengthTakesOneByte", "FLAG 0\r\nNEXT 1\r\n", " 43 : FLAG = 1\n 44 : NEXT = 2\n",
                  record("FLAG", 1, 43) + record("NEXT", 2, 44)},
        FieldCase{"NameWithoutNumberIsLengthZero", "ALONE\r\n", " 43 : ALONE = 1\n", record("ALONE", 1, 43)},
        FieldCase{"LongestAnswerSeventyNine", "BIO 79\r\n", " 43 : BIO = 80\n", record("BIO", 80, 43)},
        FieldCase{"LeadingBlanksAndTextAfterTheNumber", "   town    12 characters at most\r\n",
                  " 43 : TOWN = 13\n", record("TOWN", 13, 43)},
        FieldCase{"SignedNumber", "PLUS +5\r\n", " 43 : PLUS = 6\n", record("PLUS", 6, 43)},
        FieldCase{"LastLineWithoutLineEnd", "AGE 3\r\nZIP 9", " 43 : AGE = 4\n 47 : ZIP = 10\n",
                  record("AGE", 4, 43) + record("ZIP", 10, 47)},
        FieldCase{"BlankLineEndsTheDefinition", "AGE 3\r\n   \r\nCITY 25\r\n", " 43 : AGE = 4\n",
                  record("AGE", 4, 43)},
        FieldCase{"EmptyLinesAndCommentsAreSkipped", "\r\n;AGE 3\r\n\r\nCITY 2\r\n", " 43 : CITY = 3\n",
                  record("CITY", 3, 43)},
        FieldCase{"SemicolonAfterBlanksIsAField", " ;X 2\r\n", " 43 : ;X = 3\n", record(";X", 3, 43)},
        // LF alone ends no line: the second line becomes text after the number.
        FieldCase{"LfOnlyLineEndsRunTogether", "AGE 3\nCITY 4\n", " 43 : AGE = 4\n", record("AGE", 4, 43)},
        // A 100-character comment reads as 80 characters of comment and a
        // 20-character line of its own, which defines a field.
        FieldCase{"HundredCharacterCommentIsTwoLines", kLongComment + "TAIL 7 rest of it..\r\n",
                  " 43 : TAIL = 8\n", record("TAIL", 8, 43)},
        FieldCase{"NameOfTwentyCharactersFits", "ABCDEFGHIJKLMNOPQRST 1\r\n",
                  " 43 : ABCDEFGHIJKLMNOPQRST = 2\n", record("ABCDEFGHIJKLMNOPQRST", 2, 43)},
        FieldCase{"Cp437NameBytesKept", "CAF\x82 2\r\n", " 43 : CAF\x82 = 3\n", record("CAF\x82", 3, 43)}),
    [](const ::testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.label); });

TEST_F(QstTest, IllegalLengthStopsTheCompileAndKeepsWhatWasWritten) {
    // 80 is the first length that is refused, one above the longest allowed answer. The valid CITY
    // line after it shows that the compile stops there instead of skipping the bad line.
    writeFileBytes(source(), "AGE 3\r\nshoe 80 european sizes\r\nCITY 25\r\n");
    RunResult r = run();
    EXPECT_EQ(r.exitCode, 0);
    // The message repeats everything after the name, not just the number, and has the name in
    // upper case.
    EXPECT_EQ(r.out, kBanner + " 43 : AGE = 4\n" +
                         "\nIllegal length '80 european sizes' of variable 'SHOE'.\n" + kComplete);
    // The fields before the bad line stay in the new table; a previous table is not brought back.
    EXPECT_EQ(readFileBytes(output()), kBuiltins + record("AGE", 4, 43));
}

TEST_F(QstTest, NegativeAndHugeLengthsAreIllegal) {
    // With one byte added, -1 would become a field of length 0, so the sign has to be checked
    // before the addition.
    writeFileBytes(source(), "MINUS -1\r\n");
    EXPECT_EQ(run().out, kBanner + "\nIllegal length '-1' of variable 'MINUS'.\n" + kComplete);
    EXPECT_EQ(readFileBytes(output()), kBuiltins);

    // The number is too large for a 64-bit integer. It must be reported as illegal and not wrap
    // round or be cut to a length that looks valid.
    writeFileBytes(source(), "BIG 99999999999999999999999\r\n");
    EXPECT_EQ(run().out,
              kBanner + "\nIllegal length '99999999999999999999999' of variable 'BIG'.\n" + kComplete);
    EXPECT_EQ(readFileBytes(output()), kBuiltins);
}

TEST_F(QstTest, NameLongerThanTwentyCharactersIsRefused) {
    // The name has 21 characters and would fill the name field of the record without room for the
    // closing zero. It is refused, not shortened, and the CITY line after it is not compiled.
    writeFileBytes(source(), "AGE 3\r\nfavouritecomputergame 30\r\nCITY 25\r\n");
    RunResult r = run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + " 43 : AGE = 4\n" +
                         "\nName of variable 'FAVOURITECOMPUTERGAME' is longer than 20 characters.\n" +
                         kComplete);
    EXPECT_EQ(readFileBytes(output()), kBuiltins + record("AGE", 4, 43));
}

TEST_F(QstTest, FieldsStopWhereOffsetsWouldLeaveSixteenBits) {
    // 409 fields of 80 bytes end at 43 + 409 * 80 = 32763; one more does not
    // fit. The last one that fits, F408, starts at 43 + 408 * 80.
    std::string text;
    // The loop writes F0 to F409, one field more than fits. After F408 the end is at 32763, and
    // another 80 bytes would bring it to 32843, above the limit of 32767.
    for (int i = 0; i < 410; ++i) text += "F" + std::to_string(i) + " 79\r\n";
    writeFileBytes(source(), text);
    RunResult r = run();
    EXPECT_EQ(r.exitCode, 0);
    const std::string tail =
        "32683 : F408 = 80\n"
        "\nVariable 'F409' does not fit, the answers may take at most 32767 bytes.\n" +
        kComplete;
    // Without this check a short output would make the unsigned subtraction in the next line wrap,
    // and substr would throw instead of giving a readable failure.
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    const std::string dat = readFileBytes(output());
    // The two built-in records and 409 fields; F409 must not leave even a part of a record.
    ASSERT_EQ(dat.size(), 25u * (2 + 409));
    EXPECT_EQ(dat.substr(dat.size() - 25), record("F408", 80, 32683));
}

// ---- Erase check -----------------------------------------------------------

struct EraseCase {
    // The reply typed at the question, or no input at all, and whether the compile goes ahead. The
    // label is again used as the test name.
    const char* label;
    std::optional<std::string> input;
    bool compiles;
};

void PrintTo(const EraseCase& c, std::ostream* os) { *os << c.label; }

class QstEraseCheck : public QstTest, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(QstEraseCheck, AnswerDecides) {
    const EraseCase& c = GetParam();
    makeAnswerAndAliasFiles();
    writeFileBytes(source(), "AGE 3\r\n");
    // Not a valid table on purpose: if it is still there after a refusal, the output was not even
    // opened for writing.
    writeFileBytes(output(), "old table");
    RunResult r = run(c.input);
    EXPECT_EQ(r.exitCode, 0);
    if (c.compiles) {
        EXPECT_EQ(r.out, kBanner + kQuestion + " 43 : AGE = 4\n" + kComplete);
        // Agreeing removes both files, the aliases as well as the answers, although the question
        // speaks only of user information.
        EXPECT_FALSE(fs::exists(node() / "GBNT!NFO.GBD"));
        EXPECT_FALSE(fs::exists(node() / "GBNT!ALS.GBD"));
        EXPECT_EQ(readFileBytes(output()), kBuiltins + record("AGE", 4, 43));
    } else {
        // A refusal is not an error: the completion line and exit code 0 are the same as after a
        // compile, and only the missing listing and the unchanged files tell them apart.
        EXPECT_EQ(r.out, kBanner + kQuestion + kComplete);
        EXPECT_EQ(readFileBytes(node() / "GBNT!NFO.GBD"), std::string(146, 'n'));
        EXPECT_EQ(readFileBytes(node() / "GBNT!ALS.GBD"), std::string(76, 'a'));
        EXPECT_EQ(readFileBytes(output()), "old table");
    }
}

// Only C in either case goes ahead. A, another letter, Enter alone and the end of the input all
// keep the files, so a run without anybody at the keyboard erases nothing.
INSTANTIATE_TEST_SUITE_P(
    Answers, QstEraseCheck,
    ::testing::Values(EraseCase{"UpperC", "C\n", true}, EraseCase{"LowerC", "c\n", true},
                      EraseCase{"A", "A\n", false}, EraseCase{"OtherLetter", "y\n", false},
                      EraseCase{"EnterAlone", "\n", false}, EraseCase{"EndOfInput", std::nullopt, false}),
    [](const ::testing::TestParamInfo<EraseCase>& info) { return std::string(info.param.label); });

TEST_F(QstTest, WithoutAnswersFileThereIsNoQuestionAndTheAliasFileStays) {
    writeFileBytes(node() / "GBNT!ALS.GBD", std::string(76, 'a'));
    writeFileBytes(source(), "AGE 3\r\n");
    // The reply would abort the compile if it were asked for. The finished table therefore shows
    // that an alias file alone does not bring up the question.
    RunResult r = run("A\n");
    EXPECT_EQ(r.out, kBanner + " 43 : AGE = 4\n" + kComplete);
    EXPECT_EQ(readFileBytes(node() / "GBNT!ALS.GBD"), std::string(76, 'a'));
}

TEST_F(QstTest, EraseHappensEvenWhenTheSourceIsMissing) {
    makeAnswerAndAliasFiles();
    // The program asks, erases and only then looks for its source. A missing source is therefore
    // reported when the callers' files are already gone.
    RunResult r = run("C\n");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, kBanner + kQuestion + "Unable to find " + source().string() + "...\n" +
                         "Please create this file according to the Gabblenet! documention.\n");
    EXPECT_FALSE(fs::exists(node() / "GBNT!NFO.GBD"));
    EXPECT_FALSE(fs::exists(node() / "GBNT!ALS.GBD"));
    EXPECT_FALSE(fs::exists(output()));
}

// ---- Failures --------------------------------------------------------------

TEST_F(QstTest, MissingSource) {
    RunResult r = run();
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, kBanner + "Unable to find " + source().string() + "...\n" +
                         "Please create this file according to the Gabblenet! documention.\n");
    // The source is opened before the output is created, so a failed run does not leave a table
    // with just the built-in records.
    EXPECT_FALSE(fs::exists(output()));
}

TEST_F(QstTest, OutputThatCannotBeCreated) {
    writeFileBytes(source(), "AGE 3\r\n");
    fs::create_directory(output());  // a directory in the way cannot be replaced
    RunResult r = run();
    // The same code as for a missing source, so only the message tells the two failures apart.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, kBanner + "Unable to create " + output().string() + "...\n" +
                         "Please make sure that the file is not readonly, or un-deletable.\n");
}

TEST_F(QstTest, WriteFailureIsReported) {
    // 200 fields of 25 bytes each where 4096 bytes fit; their lines on standard output fit too.
    std::string text;
    // A length of 0 takes one byte of the answers, which keeps the offsets far below their limit.
    // The two built-in records and 200 fields need 5050 bytes, so only the file size can stop this
    // run.
    for (int i = 0; i < 200; ++i) text += "F" + std::to_string(i) + " 0\r\n";
    writeFileBytes(source(), text);
    RunResult r = runTool(programPath("GBNT!QST"), work(), defaultEnv(), std::nullopt, 4096);
    EXPECT_EQ(r.exitCode, 2);
    const std::string failed = "Unable to write " + output().string() + "...\n";
    ASSERT_GE(r.out.size(), failed.size());
    EXPECT_EQ(r.out.substr(r.out.size() - failed.size()), failed);
    // find gives the first place where the message occurs. If that is also the end of the output,
    // the message was printed once and nothing followed it.
    EXPECT_EQ(r.out.find(failed), r.out.size() - failed.size()) << "told once";
}

// The directory is one other users may write to: a link planted where the questionnaire goes is
// not followed, and what it points to stays as it was.
TEST_F(QstTest, ALinkInPlaceOfTheQuestionnaireIsNotFollowed) {
    writeFileBytes(source(), "AGE 3\r\n");
    const fs::path target = root_.path() / "elsewhere";
    writeFileBytes(target, "keep");
    fs::create_symlink(target, output());
    RunResult r = run();
    // The link is refused as an output that cannot be created; it is neither followed nor replaced
    // by a new table.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, kBanner + "Unable to create " + output().string() + "...\n" +
                         "Please make sure that the file is not readonly, or un-deletable.\n");
    EXPECT_EQ(readFileBytes(target), "keep");
}

// ---- Directories -------------------------------------------------------------

TEST_F(QstTest, BangNamesAreReadAndWinOverTheFallback) {
    const fs::path otherNode = root_.path() / "other-node";
    const fs::path otherExe = root_.path() / "other-exe";
    fs::create_directory(otherNode);
    fs::create_directory(otherExe);
    makeAnswerAndAliasFiles();
    writeFileBytes(source(), "AGE 3\r\n");
    // The answers files are only in node() and the source only in exe(). The question therefore
    // proves that G!NODE was used, and the listing that G!EXE was. The slash at the end of the
    // node path must do no harm.
    RunResult r = runWith({{"G!NODE", node().string() + "/"},
                           {"G!EXE", exe().string()},
                           {"G_NODE", otherNode.string()},
                           {"G_EXE", otherExe.string()}},
                          "C\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + kQuestion + " 43 : AGE = 4\n" + kComplete);
    EXPECT_FALSE(fs::exists(node() / "GBNT!NFO.GBD"));
    EXPECT_EQ(readFileBytes(output()), kBuiltins + record("AGE", 4, 43));
    EXPECT_FALSE(fs::exists(otherExe / "GBNT!QST.DAT"));
}

TEST_F(QstTest, UnsetProgramDirectoryIsTheCurrentOneNotTheNodeDirectory) {
    writeFileBytes(node() / "GBNT!QST.TXT", "NODE 1\r\n");
    writeFileBytes(work() / "GBNT!QST.TXT", "HERE 2\r\n");
    // G_EXE is left out, and both possible directories hold a source with a different name in it.
    // The listing of HERE tells that the current directory was chosen.
    RunResult r = runWith({{"G_NODE", node().string()}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + " 43 : HERE = 3\n" + kComplete);
    EXPECT_EQ(readFileBytes(work() / "GBNT!QST.DAT"), kBuiltins + record("HERE", 3, 43));
    EXPECT_FALSE(fs::exists(node() / "GBNT!QST.DAT"));

    // An empty value stands for the current directory too.
    fs::remove(work() / "GBNT!QST.TXT");
    r = runWith({{"G!EXE", ""}, {"G_EXE", exe().string()}});
    EXPECT_EQ(r.exitCode, 2);
    // The exe directory has no source either, so exit code 2 alone would not show which place was
    // searched. The file name without a directory in front does.
    EXPECT_EQ(r.out, kBanner + "Unable to find GBNT!QST.TXT...\n" +
                         "Please create this file according to the Gabblenet! documention.\n");
}

TEST_F(QstTest, SampleCompilesUnderTheAlias) {
    fs::copy_file(fs::path(GBNET_SOURCE_DIR) / "samples" / "GBNT!QST.TXT", source());
    RunResult r = runTool(programPath("gbnt-qst"), work(), defaultEnv());
    EXPECT_EQ(r.exitCode, 0);
    // The alias must print the same banner as the program under its main name.
    EXPECT_EQ(r.out.substr(0, kBanner.size()), kBanner);
    EXPECT_EQ(r.out.substr(r.out.size() - kComplete.size()), kComplete);
    // An illegal length still gives exit code 0 and the completion line, so a faulty sample can be
    // noticed only by the text of the message.
    EXPECT_EQ(r.out.find("Illegal"), std::string::npos);
    const std::string dat = readFileBytes(output());
    EXPECT_EQ(dat.substr(0, 50), kBuiltins);
    // More than the built-in records, so the sample defines at least one field; the next check
    // makes sure that no record is cut short.
    EXPECT_GT(dat.size(), 50u);
    EXPECT_EQ(dat.size() % 25, 0u);
}

}  // namespace
