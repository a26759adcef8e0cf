// The callers a caller ignores, and their file.
#include "door/store/ignore.h"

#include <strings.h>

#include <cstring>

#include "door/store/record_file.h"

namespace door::store {

namespace {

struct IgnoreState {
    std::string owner;  // upper case; empty: no list is kept (the session has no caller yet)
    std::vector<std::string> names;
};
IgnoreState ignores;

std::string field(const std::string& record, size_t at, size_t size) {
    const char* start = record.data() + at;
    return std::string(start, strnlen(start, size));
}

// Only a to z are changed, so bytes outside ASCII stay as they are whatever the locale.
std::string upper(const char* text, size_t limit) {
    std::string out(text, strnlen(text, limit));
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

bool sameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// An exact comparison is enough here, because the owner is put in upper case before it is kept or
// written.
bool ownersRecord(const std::string& record) { return field(record, 0, IGNORE_OWNER_SIZE) == ignores.owner; }

}  // namespace

// The state is replaced before the file is read, so a failed read leaves no names of an earlier
// caller, while the new owner stays set.
bool loadIgnoreList(const char* owner) {
    ignores = IgnoreState{};
    ignores.owner = upper(owner, IGNORE_OWNER_SIZE - 1);
    // With an empty owner, the free records would pass for his.
    if (ignores.owner.empty()) return true;
    std::vector<std::string> records;
    if (!readRecords(IGNORE_FILE, IGNORE_RECORD_SIZE, records)) return false;
    for (const std::string& record : records) {
        if (!ownersRecord(record)) continue;
        const std::string name = field(record, IGNORE_OWNER_SIZE, IGNORE_NAME_SIZE);
        // Names already loaded are skipped, so a name stored twice, even in different case, is
        // listed once.
        if (!name.empty() && !isIgnored(name.c_str())) ignores.names.push_back(name);
    }
    return true;
}

// The list in memory decides the direction: a name found there is removed, another is added. The
// file is changed first and the memory only after that succeeds, so the two stay in step.
IgnoreChange toggleIgnored(const char* typed) {
    const std::string name = upper(typed, IGNORE_NAME_SIZE - 1);
    const bool removing = isIgnored(name.c_str());
    auto match = [&](const std::string& record) {
        return ownersRecord(record) &&
               sameName(field(record, IGNORE_OWNER_SIZE, IGNORE_NAME_SIZE), name.c_str());
    };
    auto isFree = [](const std::string& record) { return record[0] == '\0'; };
    std::string record;
    // The record stays an empty string for a removal. The owner has at most 35 characters and the
    // name at most 63, so each copy leaves a NUL in its field.
    if (!removing) {
        record.assign(IGNORE_RECORD_SIZE, '\0');
        std::memcpy(record.data(), ignores.owner.data(), ignores.owner.size());
        std::memcpy(record.data() + IGNORE_OWNER_SIZE, name.data(), name.size());
    }
    // Without an owner the file is passed over and the change lasts in memory only.
    if (!ignores.owner.empty() && !changeRecord(IGNORE_FILE, IGNORE_RECORD_SIZE, match, isFree, record))
        return IgnoreChange::NotSaved;
    if (removing) {
        std::erase_if(ignores.names, [&](const std::string& n) { return sameName(n, name.c_str()); });
        return IgnoreChange::Removed;
    }
    ignores.names.push_back(name);
    return IgnoreChange::Added;
}

bool isIgnored(const char* name) {
    if (name == nullptr || name[0] == '\0') return false;
    for (const std::string& n : ignores.names)
        if (sameName(n, name)) return true;
    return false;
}

bool isIgnoredRemote(const char* name, const char* board) {
    if (ignores.names.empty()) return false;
    std::string full = std::string(name) + "@" + board;
    return isIgnored(full.c_str());
}

bool isIgnoredActor(const char* sentence, const char* board) {
    const std::string suffix = std::string("@") + board;
    for (const std::string& n : ignores.names) {
        // The length test keeps the subtraction from wrapping below zero and passes over an entry
        // with nothing before the "@".
        if (n.size() <= suffix.size() ||
            strcasecmp(n.c_str() + n.size() - suffix.size(), suffix.c_str()) != 0)
            continue;
        const size_t length = n.size() - suffix.size();
        // The character after the name must end the word: for ZED@BETA the length is 8 - 5 = 3, so
        // "ZED waves." matches but "ZEDDY waves." does not. Equal first characters also prove that
        // the sentence reaches that position.
        if (strncasecmp(sentence, n.c_str(), length) == 0 &&
            (sentence[length] == ' ' || sentence[length] == '\0'))
            return true;
    }
    return false;
}

// This is the live list, not a copy: a toggle or a load changes it under whoever is still walking
// through it.
const std::vector<std::string>& ignoredNames() { return ignores.names; }

void resetIgnoreList() { ignores = IgnoreState{}; }

}  // namespace door::store
