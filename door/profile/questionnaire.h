// The questionnaire at run time: the compiled table, a caller's answers and
// the interview.
#pragma once

#include <cstdint>
#include <string>

#include "common/table_records.h"

namespace door::profile {

struct QuestionnaireState {
    QuestionRecord* questionTable = nullptr;  // whole GBNT!QST.DAT
    uint16_t questionCount = 0;
    uint16_t answerRecordSize = 0;
    uint8_t* currentAnswers = nullptr;
};
// The layer's one copy; resetProfile() frees it and puts it back to its first values.
QuestionnaireState& questionnaire();

void loadQuestionnaire();
bool allocateAnswers();
void loadAnswers(uint16_t recordNumber);
void runInterview(uint16_t recordNumber);
// At text[0] == '%': the upper-cased name and width; returns the position
// just after the reference.
const char* parseFieldReference(const char* text, char* name, int nameSize, uint16_t& width);
void freeQuestionnaire();

// True when record index of questionTable is a field that lies wholly inside
// a block of answers (length at least 1, offset not negative). Damaged
// records are never read or written.
bool questionUsable(int index);

}  // namespace door::profile
