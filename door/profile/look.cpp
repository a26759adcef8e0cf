// /LOOK: another caller's answers shown through the template GBNT!SHW.TXT.

#include "door/profile/look.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/event.h"
#include "common/file_names.h"
#include "door/base/config.h"
#include "door/base/exits.h"
#include "door/base/toggles.h"
#include "door/commands/parser.h"
#include "door/commands/rooms.h"
#include "door/engine/events.h"
#include "door/profile/alias.h"
#include "door/profile/questionnaire.h"
#include "door/store/store.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "platform/dosfile.h"
#include "platform/host.h"
#include "platform/line_reader.h"

namespace door::profile {

using namespace terminal;
using namespace store;
using namespace engine;
using namespace commands;
namespace {

// Counted in template lines as readLine gives them, not in screen rows: a line that wraps on the
// caller's screen still counts once.
constexpr int TEMPLATE_PAGE_LINES = 20;

// The template and the block being shown, released on every way out (a lost
// carrier at the Continue prompt included).
struct ShowResources {
    uint8_t* block = nullptr;
    // -1 means no file is held; the destructor takes 0 and up as an open handle.
    int answers = -1;
    int templateFile = -1;
    ~ShowResources() {
        if (templateFile >= 0) dosClose(templateFile);
        if (answers >= 0) dosClose(answers);
        std::free(block);
    }
};

// Capped at 0x7FFFFFFF because showAnswers casts the result to int for a %d, where a larger number
// would print as negative.
unsigned long freeMemory() {
    const unsigned long long bytes = freeMemoryBytes();
    return bytes > 0x7FFFFFFFull ? 0x7FFFFFFFul : (unsigned long)bytes;
}

}  // namespace

// Case counts here: showTemplateLine passes names that parseFieldReference has already put in
// upper case. Fields that fail questionUsable are passed over, so the offset and length of the
// index returned lie inside a block of answerRecordSize bytes.
int findAnswerRecord(const char* name) {
    for (int i = 0; i < questionnaire().questionCount; ++i) {
        if (questionUsable(i) && std::strcmp(questionnaire().questionTable[i].name, name) == 0) return i;
    }
    return -1;
}

int findAnswerField(const char* name) {
    int index = findAnswerRecord(name);
    return index < 0 ? -1 : questionnaire().questionTable[index].offset();
}

// Width 0 sends the text as long as it is. Otherwise exactly width characters go out: "BOB" at 5
// is followed by two spaces, "ROBERT" at 4 becomes "ROBE".
void printField(const char* text, uint16_t width) {
    std::size_t length = std::strlen(text);
    std::size_t w = width == 0 ? length : width;
    std::size_t sent = 0;
    for (; sent < w && sent < length; ++sent) showFileByte(uint8_t(text[sent]));
    for (; sent < w; ++sent) showFileByte(' ');
}

// The block must be answerRecordSize bytes, laid out by the loaded question table. For "Town:
// %10CITY%!" the plain characters go out one by one, the CITY answer fills ten columns, and the
// "!" follows.
void showTemplateLine(const char* line, const uint8_t* block) {
    const char* p = line;
    while (*p != '\0') {
        if (*p != '%') {
            showFileByte(uint8_t(*p++));
            continue;
        }
        char name[100];
        uint16_t width = 0;
        p = parseFieldReference(p, name, int(sizeof name), width);
        int index = findAnswerRecord(name);
        if (index < 0) {
            // p already stands behind the reference, so the rest of the line is still shown, with
            // nothing in the field's place.
            printLocal("ERROR: Undefined questionnaire variable '%s'.", name);
            continue;
        }
        const QuestionRecord& field = questionnaire().questionTable[index];
        const char* answer = reinterpret_cast<const char*>(block + field.offset());
        // An answer that fills its field may have no closing zero; the limit keeps the text from
        // running on into the next field.
        std::string text(answer, strnlen(answer, std::size_t(field.length())));
        setColour(0x70);
        printField(text.c_str(), width);
        setColour(9);
    }
    showFileByte('\r');
    showFileByte('\n');
}

void showAnswers(uint16_t recordNumber) {
    ShowResources held;
    std::size_t size = questionnaire().answerRecordSize;
    // Zeroed, so whatever the file does not supply shows as empty answers. An empty record still
    // asks for one byte, since calloc may return null for zero bytes and that would pass for a
    // lack of memory.
    held.block = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
    if (held.block == nullptr) {
        printLocal("Not enough memory for Registry information, disabling registry...");
        printLocal("%d bytes of memory required, %d available.", int(size), int(freeMemory()));
        toggles().setQuestionnaire(false);
        return;
    }

    char path[PATH_FIELD + 16];
    std::snprintf(path, sizeof path, "%s%s", config().nodePath, ANSWERS_FILE);
    held.answers = openOrCreate(path, DOS_READ | DOS_DENY_NONE | DOS_BINARY, reportLocally);
    if (held.answers < 0) {
        printLocal("Unable to read %s...", path);
        return;
    }
    // Record n starts at n times the record size: with 200 bytes each, record 3 starts at 600. If
    // the seek fails, the template is still shown, with blank answers.
    if (dosSeek(held.answers, long(uint32_t(recordNumber) * size), SEEK_SET) >= 0) {
        std::size_t done = 0;
        while (done < size) {
            long got = dosRead(held.answers, held.block + done, size - done);
            // A short read is continued from where it stopped; the end of the file or an error
            // leaves the remaining bytes zero.
            if (got <= 0) break;
            done += std::size_t(got);
        }
    }
    dosClose(held.answers);
    // Forgotten at once, or the destructor would close the same handle a second time.
    held.answers = -1;

    std::snprintf(path, sizeof path, "%s%s", config().exePath, "GBNT!SHW.TXT");
    held.templateFile = dosOpen(path, DOS_READ | DOS_DENY_NONE | DOS_BINARY);
    if (held.templateFile < 0) {
        printLocal("Unable to find %s,...", path);
        return;
    }

    printCoded("~");  // the page starts on a line of its own, not after the command
    resetLineReader();
    setColour(9);
    int count = 0;
    char line[81];
    for (;;) {
        int atEnd = readLine(held.templateFile, line, 80);
        // A last line without a line end arrives with atEnd set and text in it: it is shown first
        // and the check at the bottom of the loop ends the listing.
        if (atEnd && line[0] == '\0') break;
        showTemplateLine(line, held.block);
        if (++count == TEMPLATE_PAGE_LINES) {
            count = 0;
            setColour(0x0A);
            printCoded("--- Continue (Y/n)? ");
            if (askKey("YN") == 'N') break;
            setColour(9);
        }
        if (atEnd) break;
    }
}

void lookCommand() {
    if (!toggles().questionnaire()) {
        printCoded("~@DSorry, the questionnaire has not been enabled.\n");
        return;
    }
    char who[COMMAND_ARGS_SIZE];
    const char* prompt = "~@CLook at whom? @D(? for list) @E: @F";
    getArgument(who, 35, false, prompt);
    // Each "?" lists the users and asks again, so resolveTarget is not given a "?" answer.
    while (who[0] == '?') {
        listRoomUsers();
        getArgument(who, 35, false, prompt);
    }
    int node = resolveTarget(who);
    // The range is checked first because node is then used as an index; an empty name marks a node
    // with nobody to look at.
    if (node < 1 || node > MAX_NODE || store::known().namesByNode[node][0] == '\0') {
        printCoded("~@DThat person is not in Gabblenet!\n");
        return;
    }
    char name[NODE_NAME_SIZE];
    std::snprintf(name, sizeof name, "%s", store::known().namesByNode[node]);
    AliasRecord record{};
    // The chat name leads to the alias record, and its number is also the number of the caller's
    // block in the answers file, as runInterview writes it.
    if (findAliasByName(name, record))
        showAnswers(record.recordNumber);
    else
        printCoded("~@DThat person has not answered the questionaire.\n");
}

}  // namespace door::profile
