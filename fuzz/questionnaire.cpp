// The interview text GBNT!ASK.TXT and the /LOOK template GBNT!SHW.TXT with their field
// references, over a small compiled questionnaire. The input up to its first NUL byte is
// the interview, the rest the template; every line also goes through the field parser.
#include <cstring>
#include <string>

#include "common/table_records.h"
#include "door/profile/look.h"
#include "door/profile/questionnaire.h"
#include "fuzz/support.h"


namespace {

// Packs the four records back to back with no header, rewriting the table on every run.
void writeQuestionnaire() {
    struct Field {
        const char* name;
        int16_t length, offset;
    };
    // Each offset starts past the field before it: AGE takes 4 bytes, so CITY begins 4 further on.
    const Field fields[] = {{QUESTION_NAME_FIELD, QUESTION_NAME_LENGTH, 0},
                            {QUESTION_SEX_FIELD, QUESTION_SEX_LENGTH, QUESTION_NAME_LENGTH},
                            {"AGE", 4, QUESTION_FIRST_OFFSET},
                            {"CITY", 26, QUESTION_FIRST_OFFSET + 4}};
    std::string bytes;
    for (const Field& f : fields) {
        unsigned char record[QUESTION_RECORD_SIZE];
        encodeQuestionRecord(makeQuestionRecord(f.name, f.length, f.offset), record);
        // The explicit size keeps NUL bytes inside a record from ending the append early.
        bytes.append(reinterpret_cast<const char*>(record), sizeof record);
    }
    fuzz::writeInput("GBNT!QST.DAT", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* nul = static_cast<const uint8_t*>(memchr(data, 0, size));
    const size_t askSize = nul ? size_t(nul - data) : size;
    // With a NUL at index 3 of 10 bytes, the interview gets 3 bytes and the template the 6 from
    // index 4; without one the template is empty.
    const size_t showAt = nul ? askSize + 1 : size;
    fuzz::resetDoor();
    writeQuestionnaire();
    fuzz::writeInput("GBNT!ASK.TXT", data, askSize);
    fuzz::writeInput("GBNT!SHW.TXT", data + showAt, size - showAt);
    // The directory outlives a run, so answers stored by the previous input would otherwise carry
    // over.
    fuzz::removeFile("GBNT!NFO.GBD");
    if (!fuzz::openShared()) return 0;
    // A door or session exit skips the remaining calls here, but the parser loop below still runs.
    fuzz::guarded([] {
        loadQuestionnaire();
        runInterview(0);
        runInterview(1);
        showAnswers(1);
    });

    std::string text(reinterpret_cast<const char*>(data), size);
    // The <= lets empty input, or the end after a final separator, still give one empty line.
    for (size_t at = 0; at <= text.size();) {
        // The length 3 makes the NUL a separator too.
        size_t end = text.find_first_of(std::string("\r\n\0", 3), at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        for (int nameSize : {1, 8, int(QUESTION_NAME_SIZE) + 60}) {
            char name[QUESTION_NAME_SIZE + 60];
            uint16_t width = 0;
            parseFieldReference(line.c_str(), name, nameSize, width);
        }
        at = end + 1;
    }
    fuzz::closeDoor();
    return 0;
}
