// Showing another caller's answers through the template GBNT!SHW.TXT.
#pragma once

#include <cstdint>

namespace door::profile {

void lookCommand();
void showAnswers(uint16_t recordNumber);
void showTemplateLine(const char* line, const uint8_t* block);
// Offset of the field in a block of answers, or -1.
int findAnswerField(const char* name);
// Index in questionTable of the first usable field of exactly that name, or -1.
int findAnswerRecord(const char* name);
void printField(const char* text, uint16_t width);

}  // namespace door::profile
