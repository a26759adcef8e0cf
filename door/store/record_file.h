// A small file of fixed records in the node directory (the ignore lists, the bans): read whole,
// changed one record at a time under a lock of the file, opened only through the DOS layer, which
// never follows a symbolic link.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace door::store {

// Every whole record of the file; a missing file has none. False when the file exists but cannot
// be opened or read.
bool readRecords(const char* fileName, size_t recordSize, std::vector<std::string>& records);

// Under the file's lock, re-reads it and writes `record` (recordSize bytes) over the first record
// `match` takes, else over the first free one (`isFree`), else at the end. An empty `record`
// frees the matched record (all zeros) and writes nothing when none matches. False when the file
// could not be opened, locked or written.
bool changeRecord(const char* fileName, size_t recordSize,
                  const std::function<bool(const std::string&)>& match,
                  const std::function<bool(const std::string&)>& isFree, const std::string& record);

}  // namespace door::store
