// A small file of fixed records in the node directory.
#include "door/store/record_file.h"

#include <cstdio>

#include "door/base/config.h"
#include "platform/dosfile.h"
#include "platform/host.h"

namespace door::store {

namespace {

// The file's lock: one byte far beyond any record, so readers are never held by it.
constexpr uint32_t CHANGE_LOCK_OFFSET = 0x7FFFFFF0u;
constexpr int LOCK_ATTEMPTS = 200;
constexpr int MODE = DOS_READWRITE | DOS_BINARY | DOS_DENY_NONE;

// The node path and the name are joined with nothing between them, so the path must already end in
// its separator.
void pathOf(const char* fileName, char (&path)[PATH_FIELD + 16]) {
    std::snprintf(path, sizeof path, "%s%s", config().nodePath, fileName);
}

// Starts from the beginning whatever the handle's position, so that records[i] is the record at
// byte i * recordSize, which changeRecord relies on. recordSize must not be 0: a read of 0 bytes
// would then never count as short and the loop would not end.
bool readOpen(int handle, size_t recordSize, std::vector<std::string>& records) {
    records.clear();
    if (dosSeek(handle, 0, SEEK_SET) < 0) return false;
    std::string record(recordSize, '\0');
    for (;;) {
        const int got = readWithRetry(handle, record.data(), recordSize);
        if (got < 0) return false;
        // With 32-byte records, a file of 70 bytes gives two; the next append goes to byte 64,
        // over the 6 torn bytes.
        if (size_t(got) < recordSize) return true;  // the end (a torn last record is not one)
        records.push_back(record);
    }
}

}  // namespace

bool readRecords(const char* fileName, size_t recordSize, std::vector<std::string>& records) {
    records.clear();
    char path[PATH_FIELD + 16];
    pathOf(fileName, path);
    if (!dosExists(path)) return true;
    DosHandle file(dosOpen(path, DOS_READ | DOS_BINARY | DOS_DENY_NONE));
    if (!file.open()) return false;
    return readOpen(file.get(), recordSize, records);
}

bool changeRecord(const char* fileName, size_t recordSize,
                  const std::function<bool(const std::string&)>& match,
                  const std::function<bool(const std::string&)>& isFree, const std::string& record) {
    char path[PATH_FIELD + 16];
    pathOf(fileName, path);
    DosHandle file(openOrCreate(path, MODE, nullptr));
    if (!file.open()) return false;
    bool locked = false;
    for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
        const int refused = dosLock(file.get(), CHANGE_LOCK_OFFSET, 1);
        if (refused == 0) {
            locked = true;
            break;
        }
        if (refused != DOS_ERR_ACCESS_DENIED && refused != DOS_ERR_SHARING && refused != DOS_ERR_LOCK)
            break;  // no region locks here: change it as best we can
        platformRetryPause(5);
    }
    if (!locked && shareLoaded()) return false;  // another node holds it for longer than a change takes
    std::vector<std::string> records;
    // Read only after the wait for the lock, so that the index chosen below fits the file as the
    // last change left it.
    bool done = readOpen(file.get(), recordSize, records);
    if (done) {
        // Stays one past the last record, an append, unless a match or a free record is found.
        size_t at = records.size();
        bool matched = false;
        for (size_t i = 0; i < records.size(); ++i) {
            if (match(records[i])) {
                at = i;
                matched = true;
                break;
            }
        }
        if (!matched && record.empty()) {
            done = true;
        } else {
            // Free records are looked for only once the whole file has shown no match; otherwise a
            // match behind a free slot would be left as a duplicate.
            if (!matched) {
                for (size_t i = 0; i < records.size(); ++i) {
                    if (isFree(records[i])) {
                        at = i;
                        break;
                    }
                }
            }
            const std::string written = record.empty() ? std::string(recordSize, '\0') : record;
            // The size is tested before anything is written, since a longer record would run into
            // its neighbour.
            done = written.size() == recordSize &&
                   dosSeek(file.get(), long(at * recordSize), SEEK_SET) >= 0 &&
                   dosWriteAll(file.get(), written.data(), recordSize);
            if (done) commitFile(file.get());
        }
    }
    // Reached on failure too: once the lock is held, no return comes before this.
    if (locked) dosUnlock(file.get(), CHANGE_LOCK_OFFSET, 1);
    return done;
}

}  // namespace door::store
