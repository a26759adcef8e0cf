// The alias file and the first-time interview.
#pragma once

#include <cstdint>

namespace door::profile {

#pragma pack(push, 1)
// GBNT!ALS.GBD: record n at byte n * 76.
struct AliasRecord {
    uint16_t recordNumber;
    char realName[36];
    char alias[36];
    char sex;  // 'M' or 'F'
    uint8_t promptMode;
};
#pragma pack(pop)
static_assert(sizeof(AliasRecord) == 76);

// The caller's own record, the layer's one copy; resetProfile() forgets it.
AliasRecord& currentAlias();

void identifyCaller();
// Writes the caller's record back; false when it could not be written.
bool saveAlias();
// The caller forgotten and the questionnaire freed (tests).
void resetProfile();

// Region of the alias file locked around "take the length, write the new
// record", so that two nodes adding a caller at once never share a number.
// It lies far beyond any record: readers and writers of records never meet it.
inline constexpr uint32_t ALIAS_APPEND_LOCK_OFFSET = 0x7FFFFFF0u;

// Appends the record to the alias file under that lock; its recordNumber is
// the file length / 76 taken while the lock is held. Returns the number;
// written tells whether the record reached the file.
uint16_t appendAliasRecord(AliasRecord& record, bool* written = nullptr);

// Searches the alias file from its start: the first record whose realName is
// the name (cut to 35 characters), or whose alias is the text exactly.
bool findAliasByRealName(const char* name, AliasRecord& record);
bool findAliasByName(const char* alias, AliasRecord& record);

}  // namespace door::profile
