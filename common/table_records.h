#pragma once
// Records of the compiled questionnaire (GBNT!QST.DAT) and of the action table
// (GBNT!ACT.DAT). Both are made of byte arrays only, so their size and layout
// are the file's on every host: a file image can be copied into an array of
// them and back. Numbers are kept little-endian and read through accessors.

#include <cstddef>
#include <cstdint>
#include <type_traits>

// ---- Compiled questionnaire ------------------------------------------------

inline constexpr std::size_t QUESTION_RECORD_SIZE = 25;
inline constexpr std::size_t QUESTION_NAME_SIZE = 21;  // with the NUL
inline constexpr std::size_t QUESTION_NAME_MAX = 20;   // characters
inline constexpr int QUESTION_ANSWER_MAX = 79;         // longest answer
inline constexpr int QUESTION_BLOCK_MAX = 32767;       // offsets are 16-bit signed

// The two built-in fields that lead every compiled questionnaire.
inline constexpr int QUESTION_BUILTIN_COUNT = 2;
inline constexpr char QUESTION_NAME_FIELD[] = "NAME";
inline constexpr std::int16_t QUESTION_NAME_LENGTH = 41;
inline constexpr char QUESTION_SEX_FIELD[] = "SEX";
inline constexpr std::int16_t QUESTION_SEX_LENGTH = 2;
inline constexpr std::int16_t QUESTION_FIRST_OFFSET = QUESTION_NAME_LENGTH + QUESTION_SEX_LENGTH;

struct QuestionRecord {
    char name[QUESTION_NAME_SIZE];  // upper case, NUL-terminated, NUL-padded
    unsigned char lengthBytes[2];   // bytes the field takes: answer max + 1
    unsigned char offsetBytes[2];   // where the field lies in a block of answers

    std::int16_t length() const;
    std::int16_t offset() const;
    void setLength(std::int16_t value);
    void setOffset(std::int16_t value);
};

static_assert(sizeof(QuestionRecord) == QUESTION_RECORD_SIZE);
static_assert(alignof(QuestionRecord) == 1);
static_assert(std::is_trivially_copyable_v<QuestionRecord>);

// A record with the name (at most QUESTION_NAME_MAX characters are taken; the
// rest of the field is NUL), the length and the offset.
QuestionRecord makeQuestionRecord(const char* name, std::int16_t length, std::int16_t offset);

// The 25 bytes of a record as stored in the file, and back. Decoding always
// gives a NUL-terminated name, whatever the bytes hold.
void encodeQuestionRecord(const QuestionRecord& record, unsigned char* out);
QuestionRecord decodeQuestionRecord(const unsigned char* in);

// ---- Action table ------------------------------------------------------------

inline constexpr int ACTION_SLOTS = 59;
inline constexpr std::size_t ACTION_RECORD_SIZE = 92;
inline constexpr std::size_t ACTION_WORD_SIZE = 11;  // with the NUL
inline constexpr std::size_t ACTION_WORD_MAX = 10;   // characters
inline constexpr std::size_t ACTION_TEXT_SIZE = 81;  // with the NUL
inline constexpr std::size_t ACTION_TEXT_MAX = 80;   // characters
inline constexpr std::size_t ACTION_TABLE_SIZE = ACTION_SLOTS * ACTION_RECORD_SIZE;

struct ActionRecord {
    char word[ACTION_WORD_SIZE];  // upper case, zero-padded; empty for an empty slot
    char text[ACTION_TEXT_SIZE];  // the sentence, zero-padded
};

struct ActionTable {
    ActionRecord slots[ACTION_SLOTS];
};

static_assert(sizeof(ActionRecord) == ACTION_RECORD_SIZE);
static_assert(sizeof(ActionTable) == ACTION_TABLE_SIZE);
static_assert(ACTION_TABLE_SIZE == 5428);
static_assert(alignof(ActionTable) == 1);
static_assert(std::is_trivially_copyable_v<ActionTable>);

// Fills a slot: at most ACTION_WORD_MAX characters of word and ACTION_TEXT_MAX
// of text are taken, the rest of both fields is zero.
void setActionRecord(ActionRecord& record, const char* word, const char* text);

// The table as its file holds it (ACTION_TABLE_SIZE bytes), and back. Decoding
// takes at most ACTION_TABLE_SIZE bytes from size, leaves missing slots zero and
// always gives NUL-terminated words and texts.
void encodeActionTable(const ActionTable& table, unsigned char* out);
void decodeActionTable(const unsigned char* in, std::size_t size, ActionTable& table);
