/*
 * Runs readLine over temporary files and compares the text and result of successive calls with a
 * table of expected lines. A table case goes through readAll, which resets the reader, calls
 * readLine until it returns 1 and keeps that last text too. The reader holds unread bytes between
 * calls without tying them to a descriptor, so resetLineReader has to come before the first read
 * of another file. Separate tests cover that reset, a descriptor that cannot be read and the
 * bounds of the caller's buffer.
 */
#include "platform/line_reader.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// An anonymous temporary file holding the given bytes, positioned at its start.
class TempFile {
  public:
    explicit TempFile(const std::string& bytes) : file_(std::tmpfile()) {
        EXPECT_NE(file_, nullptr);
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file_), bytes.size());
        // The bytes were written through stdio but are read through the raw descriptor. Without
        // the flush they could still sit in the stdio buffer, and without the rewind after it
        // reading would start at the end.
        std::fflush(file_);
        ::lseek(fd(), 0, SEEK_SET);
    }
    // tmpfile() files vanish when closed, so fd() must not be used after this object is gone.
    ~TempFile() { std::fclose(file_); }
    // A copy would close the same FILE twice.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    int fd() const { return fileno(file_); }

  private:
    std::FILE* file_;
};

using Line = std::pair<std::string, int>;  // text and result of readLine

// Reads the whole file line by line until readLine reports the end.
std::vector<Line> readAll(const std::string& bytes, std::uint16_t max) {
    TempFile file(bytes);
    resetLineReader();
    std::vector<Line> lines;
    // Room for max characters and the terminator. The 'x' filling keeps a missing terminator from
    // being hidden by a zero that was there already.
    std::vector<char> buffer(max + 1u, 'x');
    // A reader that did not report the end would give 1000 entries and a failed comparison instead
    // of a hang.
    for (int guard = 0; guard < 1000; ++guard) {
        int result = readLine(file.fd(), buffer.data(), max);
        // Stored before the result is looked at, because the last call can carry text: "ABCDE"
        // with max 2 ends with "E" and result 1.
        lines.emplace_back(buffer.data(), result);
        if (result == 1) break;
    }
    return lines;
}

struct ReaderCase {
    const char* label;
    std::string bytes;
    std::uint16_t max;
    std::vector<Line> expected;
};

// GoogleTest finds this by argument lookup and prints the label instead of the raw bytes of the
// case.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.label; }

class LineReaderCases : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(LineReaderCases, ReadsTheExpectedLines) {
    const ReaderCase& c = GetParam();
    EXPECT_EQ(readAll(c.bytes, c.max), c.expected);
}

const std::string kEighty(80, 'a');

// Text that fills max or ends in a CR comes back with 0, and the end then follows as an empty line
// with 1. Text cut short by the end of the file comes back together with the 1.
INSTANTIATE_TEST_SUITE_P(
    Blocks, LineReaderCases,
    ::testing::Values(
        ReaderCase{"CutAtMaxTwo", "ABCDE", 2, {{"AB", 0}, {"CD", 0}, {"E", 1}}},
        ReaderCase{"CutAtMaxTwoWithCr", "ABCDE\r", 2, {{"AB", 0}, {"CD", 0}, {"E", 0}, {"", 1}}},
        ReaderCase{"LastLineWithoutCr", "ONE\r\nTWO", 80, {{"ONE", 0}, {"TWO", 1}}},
        ReaderCase{"CrLfLines", "ONE\r\nTWO\r\n", 80, {{"ONE", 0}, {"TWO", 0}, {"", 1}}},
        ReaderCase{"EmptyLineBetweenCrLfLines", "A\r\n\r\nB\r\n", 80, {{"A", 0}, {"", 0}, {"B", 0}, {"", 1}}},
        ReaderCase{"TwoCrsAreOneLineEnd", "A\r\rB\r", 80, {{"A", 0}, {"B", 0}, {"", 1}}},
        ReaderCase{"LfAloneIsDropped", "A\nB\nC\r", 80, {{"ABC", 0}, {"", 1}}},
        ReaderCase{"EmptyFile", "", 80, {{"", 1}}},
        ReaderCase{"LineOfMaxThenCrLf", "ABCD\r\nEF\r\n", 4, {{"ABCD", 0}, {"EF", 0}, {"", 1}}},
        // The line end of an 80-character line lies in the next block.
        ReaderCase{
            "LineOfEightyThenCrLf", kEighty + "\r\nNEXT\r\n", 80, {{kEighty, 0}, {"NEXT", 0}, {"", 1}}},
        // A second CR that starts the next block still belongs to the line end.
        ReaderCase{"TwoCrsAcrossBlocks",
                   std::string(79, 'b') + "\r\rNEXT",
                   80,
                   {{std::string(79, 'b'), 0}, {"NEXT", 1}}},
        ReaderCase{"HundredCharactersAreTwoLines",
                   std::string(80, 'c') + std::string(20, 'd') + "\r\n",
                   80,
                   {{std::string(80, 'c'), 0}, {std::string(20, 'd'), 0}, {"", 1}}},
        ReaderCase{"SizeMultipleOfEighty",
                   std::string(78, 'e') + "\r\n" + std::string(78, 'f') + "\r\n",
                   80,
                   {{std::string(78, 'e'), 0}, {std::string(78, 'f'), 0}, {"", 1}}},
        ReaderCase{"SizeMultipleOfEightyNoCr", kEighty, 80, {{kEighty, 0}, {"", 1}}},
        ReaderCase{"Cp437BytesKept", "\xC4\xB3\x80\xFF\r", 80, {{"\xC4\xB3\x80\xFF", 0}, {"", 1}}}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.label); });

TEST(LineReader, ResetStartsTheNextFileAfresh) {
    TempFile first("FIRST LINE\rREST OF FIRST\r");
    TempFile second("SECOND\r");
    char buffer[81];
    resetLineReader();
    ASSERT_EQ(readLine(first.fd(), buffer, 80), 0);
    EXPECT_STREQ(buffer, "FIRST LINE");
    // Without the reset the rest of the first file's block would come back.
    resetLineReader();
    ASSERT_EQ(readLine(second.fd(), buffer, 80), 0);
    EXPECT_STREQ(buffer, "SECOND");
}

TEST(LineReader, FailedReadIsTheEndOfTheFile) {
    char buffer[81] = "old";
    resetLineReader();
    // Descriptor -1 makes read() fail. The old text must be replaced by an empty string, and
    // asking again must give the end again.
    EXPECT_EQ(readLine(-1, buffer, 80), 1);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(readLine(-1, buffer, 80), 1);
}

TEST(LineReader, NeverWritesBeyondMaxPlusOne) {
    TempFile file(std::string(200, 'z') + "\r");
    char buffer[12];
    // With max 10 the text takes places 0 to 9 and the terminator place 10, so the mark in place
    // 11 must survive.
    std::memset(buffer, '#', sizeof buffer);
    resetLineReader();
    ASSERT_EQ(readLine(file.fd(), buffer, 10), 0);
    EXPECT_STREQ(buffer, "zzzzzzzzzz");
    EXPECT_EQ(buffer[11], '#');
}

}  // namespace
