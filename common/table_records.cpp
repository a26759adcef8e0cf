/*
 * Converts questionnaire records and the action table between memory and their file bytes. Text
 * enters through one bounded, zero-filling copy, and numbers go through the little-endian helpers.
 * Encoding and decoding are plain block copies, after which decoding puts a NUL at the end of each
 * text field.
 */
#include "common/table_records.h"

#include <cstring>

#include "common/little_endian.h"

namespace {

// Copies at most max characters of src into a field of max + 1 bytes and
// zero-fills the rest of it.
void copyField(char* field, std::size_t max, const char* src) {
    // src is read for at most max bytes, and the cleared extra byte ends the field even when all
    // max are used.
    std::size_t length = strnlen(src, max);
    std::memset(field, 0, max + 1);
    std::memcpy(field, src, length);
}

}  // namespace

std::int16_t QuestionRecord::length() const { return static_cast<std::int16_t>(getLE16(lengthBytes)); }
std::int16_t QuestionRecord::offset() const { return static_cast<std::int16_t>(getLE16(offsetBytes)); }
// The cast keeps the bit pattern, so a negative value survives the round trip: -1 is stored as FF
// FF and read back as -1.
void QuestionRecord::setLength(std::int16_t value) {
    putLE16(lengthBytes, static_cast<std::uint16_t>(value));
}
void QuestionRecord::setOffset(std::int16_t value) {
    putLE16(offsetBytes, static_cast<std::uint16_t>(value));
}

QuestionRecord makeQuestionRecord(const char* name, std::int16_t length, std::int16_t offset) {
    QuestionRecord record{};
    copyField(record.name, QUESTION_NAME_MAX, name);
    record.setLength(length);
    record.setOffset(offset);
    return record;
}

void encodeQuestionRecord(const QuestionRecord& record, unsigned char* out) {
    std::memcpy(out, &record, QUESTION_RECORD_SIZE);
}

QuestionRecord decodeQuestionRecord(const unsigned char* in) {
    QuestionRecord record;
    // All 25 bytes are read whatever they hold, so the caller must have a full record at in.
    std::memcpy(&record, in, QUESTION_RECORD_SIZE);
    record.name[QUESTION_NAME_MAX] = '\0';
    return record;
}

// Both fields are rewritten to their last byte, so nothing of a longer earlier word or sentence
// reaches the file.
void setActionRecord(ActionRecord& record, const char* word, const char* text) {
    copyField(record.word, ACTION_WORD_MAX, word);
    copyField(record.text, ACTION_TEXT_MAX, text);
}

void encodeActionTable(const ActionTable& table, unsigned char* out) {
    std::memcpy(out, &table, ACTION_TABLE_SIZE);
}

void decodeActionTable(const unsigned char* in, std::size_t size, ActionTable& table) {
    std::memset(&table, 0, sizeof table);
    // A size of 100 fills slot 0 (92 bytes) and 8 bytes of the word in slot 1; the rest stays
    // zero. With size 0, in is not touched.
    if (size > 0) std::memcpy(&table, in, size < ACTION_TABLE_SIZE ? size : ACTION_TABLE_SIZE);
    for (ActionRecord& slot : table.slots) {
        slot.word[ACTION_WORD_MAX] = '\0';
        slot.text[ACTION_TEXT_MAX] = '\0';
    }
}
