// The alias file and the first-time interview.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
// GBNT!ALS.GBD: record n at byte n * 76.
struct AliasRecord {
    uint16_t recordNumber;
    char realName[36];
    char alias[36];
    char sex;            // 'M' or 'F'
    uint8_t promptMode;
};
#pragma pack(pop)
static_assert(sizeof(AliasRecord) == 76);

extern AliasRecord currentAlias;

void identifyCaller();
void saveAlias();
