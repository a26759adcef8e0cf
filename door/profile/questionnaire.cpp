// The questionnaire at run time: GBNT!QST.DAT, the caller's block of answers
// in GBNT!NFO.GBD and the interview driven by GBNT!ASK.TXT.

#include "door/profile/questionnaire.h"

#include <strings.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/file_names.h"
#include "common/words.h"
#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/base/toggles.h"
#include "door/base/write_failures.h"
#include "door/console/logs.h"
#include "door/profile/alias.h"
#include "door/terminal/codec.h"
#include "door/terminal/failures.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "platform/dosfile.h"
#include "platform/host.h"
#include "platform/line_reader.h"

namespace door::profile {

using namespace terminal;
namespace {
// The one copy, reached through questionnaire(). loadQuestionnaire sets the table, its count and
// the record size together; allocateAnswers replaces the block of answers. The table comes from
// new[] and the block from calloc, so each has its own way of being freed.
QuestionnaireState state;
}  // namespace

QuestionnaireState& questionnaire() { return state; }

namespace {

// Closes a DOS handle on every way out, also when a lost carrier ends the
// session in the middle of a prompt.
struct HandleGuard {
    int fd;
    explicit HandleGuard(int handle) : fd(handle) {}
    ~HandleGuard() {
        if (fd >= 0) dosClose(fd);
    }
    // A copy would close the same handle twice.
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;
};

// An input bar wider than a screen line only scrolls the caller's screen.
constexpr uint16_t INPUT_BAR_MAX = 79;

// Turns off the toggle alone: a table or block already loaded stays in memory until
// freeQuestionnaire.
void disable() { toggles().setQuestionnaire(false); }

unsigned long freeMemory() {
    const unsigned long long bytes = freeMemoryBytes();
    return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFul : (unsigned long)bytes;
}

// The two parts are joined as they are, so the directory must bring its own closing separator.
void buildPath(char* path, std::size_t size, const char* directory, const char* name) {
    std::snprintf(path, size, "%s%s", directory, name);
}

// Reads up to count bytes at offset; what lies beyond the end of the file
// stays as the buffer held it.
void readBlockAt(int file, uint32_t offset, uint8_t* block, std::size_t count) {
    // After a failed seek the file position is not the one wanted, so nothing is read and the
    // buffer stays as it was.
    if (dosSeek(file, long(offset), SEEK_SET) < 0) return;
    std::size_t done = 0;
    while (done < count) {
        long got = dosRead(file, block + done, count - done);
        if (got <= 0) break;
        done += std::size_t(got);
    }
}

// parseFieldReference puts the names from GBNT!ASK.TXT in upper case, so ignoring case lets a
// table name in mixed case match too. Of several usable fields with one name the first wins.
int findQuestionIgnoringCase(const char* name) {
    for (int i = 0; i < questionnaire().questionCount; ++i) {
        if (questionUsable(i) && strcasecmp(questionnaire().questionTable[i].name, name) == 0) return i;
    }
    return -1;
}

// The first two table entries are taken as the real name and the sex by position, whatever they
// are called. Needs a loaded table and a block from allocateAnswers.
void fillBuiltInFields() {
    const QuestionRecord& nameField = questionnaire().questionTable[0];
    if (questionUsable(0)) {
        // Cut to fit with its closing zero: a field of length 10 keeps nine characters.
        std::snprintf(reinterpret_cast<char*>(questionnaire().currentAnswers + nameField.offset()),
                      std::size_t(nameField.length()), "%s", currentAlias().realName);
    }
    const QuestionRecord& sexField = questionnaire().questionTable[1];
    // Two bytes are the least for the letter and its closing zero; that zero is already there from
    // the cleared block.
    if (questionUsable(1) && sexField.length() >= 2)
        questionnaire().currentAnswers[sexField.offset()] = uint8_t(currentAlias().sex);
}

// Takes the one reference at the start of the line and ignores what follows it. "%20CITY%" draws a
// bar of 20 and stores the reply in CITY.
void askField(const char* line) {
    char name[QUESTION_NAME_SIZE + 60];
    uint16_t width = 0;
    parseFieldReference(line, name, int(sizeof name), width);
    if (toggles().debug()) {
        if (name[0] != '\0')
            printLocal("Found var -%s-", name);
        else
            printLocal("bad var.");
    }
    int index = findQuestionIgnoringCase(name);
    if (index < 0) {
        printLocal("ERROR: Undefined variable '%s' in questionaire.", name);
        return;
    }
    const QuestionRecord& field = questionnaire().questionTable[index];
    if (toggles().debug()) printLocal("* var match : %s = %s", name, field.name);

    const bool graphics = callerCodec().colours;
    if (graphics) {
        // The width sets only the length of the bar; how much can be typed depends on the field's
        // length. The backspaces bring the cursor back to the start of the bar, and without a
        // width no bar is drawn.
        uint16_t bar = width < INPUT_BAR_MAX ? width : INPUT_BAR_MAX;
        setColour(0x70);
        for (uint16_t i = 0; i < bar; ++i) putChar(' ');
        for (uint16_t i = 0; i < bar; ++i) putChar('\b');
    }
    if (toggles().debug()) printLocal("* reading @ offset %u", unsigned(field.offset()));
    printCoded("@B-> @F");

    char* answer = reinterpret_cast<char*>(questionnaire().currentAnswers + field.offset());
    // Clears what the field held, such as the real name from fillBuiltInFields, so that no tail of
    // it remains behind a shorter reply.
    std::memset(answer, 0, std::size_t(field.length()));
    // One byte is kept for the closing zero: a field of length 21 takes 20 characters.
    // questionUsable has made sure the length is at least 1, so this does not go below zero.
    editLine(answer, uint16_t(field.length() - 1), false);
    answer[field.length() - 1] = '\0';
    upperCaseText(answer);
    if (graphics) setColour(0x0F);
}

}  // namespace

// Offsets and lengths come from a file, so code that reaches into a block asks here first. In a
// block of 100 bytes, offset 90 with length 10 passes and length 11 does not. Without a table the
// count is 0, so the null pointer is not touched.
bool questionUsable(int index) {
    if (index < 0 || index >= questionnaire().questionCount) return false;
    const QuestionRecord& record = questionnaire().questionTable[index];
    return record.length() >= 1 && record.offset() >= 0 &&
           long(record.offset()) + long(record.length()) <= long(questionnaire().answerRecordSize);
}

void loadQuestionnaire() {
    char path[PATH_FIELD + 16];
    buildPath(path, sizeof path, config().exePath, QUESTION_TABLE_FILE);
    // Done before the file is opened, so a load that fails leaves no table of an earlier one
    // behind.
    freeQuestionnaire();

    int file = dosOpen(path, DOS_READ | DOS_DENY_NONE | DOS_BINARY);
    if (file < 0) {
        // The spelling below is the program's own, as callers and sysops have always seen it: keep it.
        printLocal("Unable to open %s, disabling Questionaire...", path);
        disable();
        return;
    }
    HandleGuard guard(file);
    long length = dosLength(file);
    if (length < 0) length = 0;

    std::size_t size = std::size_t(length);
    unsigned char* raw = static_cast<unsigned char*>(std::calloc(size ? size : 1, 1));
    std::size_t count = size / QUESTION_RECORD_SIZE;
    if (count > 0xFFFF) count = 0xFFFF;
    // nothrow makes a failed allocation give null, as calloc does, so the one check below covers
    // both buffers.
    QuestionRecord* table = raw ? new (std::nothrow) QuestionRecord[count ? count : 1] : nullptr;
    if (table == nullptr) {
        std::free(raw);
        printLocal("Not enough memory for Registry definition, disabling registry...");
        printLocal("%u bytes of memory required, %u available.", unsigned(length), unsigned(freeMemory()));
        disable();
        return;
    }
    std::size_t done = 0;
    while (done < size) {
        long got = dosRead(file, raw + done, size - done);
        if (got <= 0) break;
        done += std::size_t(got);
    }
    // Counted again from the bytes that really arrived: a short read or a part record at the end
    // adds no field.
    count = done / QUESTION_RECORD_SIZE;
    if (count > 0xFFFF) count = 0xFFFF;
    for (std::size_t i = 0; i < count; ++i) table[i] = decodeQuestionRecord(raw + i * QUESTION_RECORD_SIZE);
    std::free(raw);

    if (toggles().debug()) printLocal("Loaded %lu bytes into questionaire...", (unsigned long)length);

    // fillBuiltInFields reads entries 0 and 1 without asking for the count, so a shorter table
    // must not be kept.
    if (count < std::size_t(QUESTION_BUILTIN_COUNT)) {
        delete[] table;
        printLocal("%s holds no NAME and SEX fields, disabling Questionaire...", QUESTION_TABLE_FILE);
        disable();
        return;
    }

    // The block holds every field: the sum of the lengths, or the end of the
    // field that reaches furthest when the fields overlap or leave gaps.
    long sum = 0;
    long furthest = 0;
    for (std::size_t i = 0; i < count; ++i) {
        long len = table[i].length();
        long off = table[i].offset();
        if (len > 0) sum += len;
        if (len > 0 && off >= 0 && off + len > furthest) furthest = off + len;
    }
    // Lengths 10 and 20 at offsets 0 and 30 add up to 30 but reach 50, so the block is 50. Two
    // fields of 10 both at offset 0 reach only 10, and the sum makes it 20.
    long blockSize = sum > furthest ? sum : furthest;
    // The size is kept in 16 bits and is also the distance between callers' records, so a cut-off
    // value would put every record after the first in the wrong place.
    if (blockSize > 0xFFFF) {
        delete[] table;
        printLocal("%s needs %ld bytes a caller, disabling Questionaire...", QUESTION_TABLE_FILE, blockSize);
        disable();
        return;
    }
    // Handed over only after all checks have passed; from here freeQuestionnaire owns the release.
    questionnaire().questionTable = table;
    questionnaire().questionCount = uint16_t(count);
    questionnaire().answerRecordSize = uint16_t(blockSize);

    if (toggles().debug()) {
        printLocal(" \xC0\xC4 %u bytes of user data...", unsigned(questionnaire().answerRecordSize));
        for (std::size_t i = 0; i < count; ++i)
            printLocal(" \xC0\xC4 %2u %20.20s %u", unsigned(i), table[i].name,
                       unsigned(table[i].length() - 1));
    }
}

bool allocateAnswers() {
    std::free(questionnaire().currentAnswers);
    // Cleared before the new allocation, so that a failure leaves null and not a pointer to freed
    // memory.
    questionnaire().currentAnswers = nullptr;
    std::size_t size = questionnaire().answerRecordSize;
    uint8_t* block = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
    if (block == nullptr) {
        printLocal("Not enough memory for Registry information, disabling registry...");
        printLocal("%d bytes of memory required, %d available.", int(size), int(freeMemory() & 0x7FFFFFFF));
        disable();
        return false;
    }
    questionnaire().currentAnswers = block;
    return true;
}

// Fills currentAnswers from the caller's record. Where the file is shorter than that record the
// block keeps its zeros, which read as empty answers.
void loadAnswers(uint16_t recordNumber) {
    if (questionnaire().questionTable == nullptr) {
        disable();
        return;
    }
    if (!allocateAnswers()) return;
    char path[PATH_FIELD + 16];
    buildPath(path, sizeof path, config().nodePath, ANSWERS_FILE);
    int file = openOrCreate(path, DOS_READ | DOS_DENY_NONE | DOS_BINARY, reportLocally);
    if (file < 0) {
        printLocal("Unable to open registry data file %s, error %d!", path, dosLastError());
        disable();
        return;
    }
    // Multiplied in 32 bits: even record 65535 at 65535 bytes each gives 4294836225, which still
    // fits.
    readBlockAt(file, uint32_t(recordNumber) * questionnaire().answerRecordSize,
                questionnaire().currentAnswers, questionnaire().answerRecordSize);
    dosClose(file);
    if (toggles().debug())
        printLocal("Loaded %d bytes of registry user data...", int(questionnaire().answerRecordSize));
}

// Starts from an empty block, not from the caller's earlier answers, and writes it whole at the
// end: a field that the script does not ask for is stored empty, apart from the built-in ones. A
// session that ends during a question leaves the record in the file as it was.
void runInterview(uint16_t recordNumber) {
    char path[PATH_FIELD + 16];
    buildPath(path, sizeof path, config().exePath, "GBNT!ASK.TXT");
    setColour(0x0F);
    if (questionnaire().questionTable == nullptr) {
        disable();
        return;
    }
    if (!allocateAnswers()) return;

    int ask = dosOpen(path, DOS_READ | DOS_DENY_NONE | DOS_BINARY);
    if (ask < 0) {
        printLocal("Unable to find %s, disabling registry...", path);
        disable();
        return;
    }
    {
        HandleGuard guard(ask);
        // Before the script runs, so a question about one of these fields can still replace its
        // value.
        fillBuiltInFields();
        resetLineReader();
        char line[81];
        for (;;) {
            int atEnd = readLine(ask, line, 80);
            if (atEnd && line[0] == '\0') break;
            if (line[0] == '%')
                askField(line);
            else
                printCoded("@C%s\n", line);
            if (atEnd) break;
        }
        printCoded("@EThank You...\n");
    }

    buildPath(path, sizeof path, config().nodePath, ANSWERS_FILE);
    int file = openOrCreate(path, DOS_WRITE | DOS_DENY_NONE | DOS_BINARY, reportLocally);
    if (file < 0) {
        printLocal("Unable to update %s, disabling registry...", path);
        disable();
        tellUndone(Undone::Answers);
        return;
    }
    if (toggles().debug()) printLocal("Updating %s..", path);
    // The write depends on the seek: at a wrong position it would overwrite another caller's
    // answers.
    const bool written =
        dosSeek(file, long(uint32_t(recordNumber) * questionnaire().answerRecordSize), SEEK_SET) >= 0 &&
        dosWriteAll(file, questionnaire().currentAnswers, questionnaire().answerRecordSize);
    // Taken before dosClose, which may set an error of its own.
    const int error = dosLastError();
    dosClose(file);
    if (written) {
        failureToReport(WritePath::AnswerFile, true);
        return;
    }
    // Whether the failure gets a line in the report is failureToReport's decision; the caller is
    // told below either way.
    if (failureToReport(WritePath::AnswerFile, false)) {
        char text[PATH_FIELD + 48];
        std::snprintf(text, sizeof text, "Unable to write %s (%d)...", path, error);
        console::reportWriteFailure(text);
    }
    tellUndone(Undone::Answers);
}

// "%20CITY%" gives width 20 and name CITY and returns the place after the closing "%". Without
// that sign the name runs to the end of the text. Leading digits count as width, so "%2ND%" is
// width 2, name ND.
const char* parseFieldReference(const char* text, char* name, int nameSize, uint16_t& width) {
    const char* p = text;
    if (*p == '%') ++p;
    uint32_t value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + uint32_t(*p - '0');
        // Capped at each digit, so a long row of digits cannot overflow: 70000 becomes 65535.
        if (value > 0xFFFF) value = 0xFFFF;
        ++p;
    }
    width = uint16_t(value);
    int n = 0;
    while (*p != '\0' && *p != '%') {
        // Letters that do not fit are dropped but still stepped over, so the returned pointer lies
        // behind the whole reference.
        if (n < nameSize - 1) name[n++] = *p;
        ++p;
    }
    if (nameSize > 0) name[n] = '\0';
    if (nameSize > 0) upperCaseText(name);
    if (*p == '%') ++p;
    return p;
}

// Can be called again or before any load, since freeing null does nothing. With the count at 0,
// questionUsable refuses every index.
void freeQuestionnaire() {
    delete[] questionnaire().questionTable;
    questionnaire().questionTable = nullptr;
    questionnaire().questionCount = 0;
    questionnaire().answerRecordSize = 0;
    std::free(questionnaire().currentAnswers);
    questionnaire().currentAnswers = nullptr;
}

}  // namespace door::profile
