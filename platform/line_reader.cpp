#include "platform/line_reader.h"

#include <cerrno>

#include "platform/syscalls.h"

namespace {

struct LineReaderState {
    unsigned char block[LINE_BLOCK_SIZE] = {};
    std::uint16_t length = LINE_BLOCK_SIZE;    // bytes the last read returned
    std::uint16_t position = LINE_BLOCK_SIZE;  // next byte to look at
};

LineReaderState reader;

// Reads the next block. A short block marks the end of the file; an error
// leaves an empty block, which reads as the end of the file from then on.
void fillBlock(int fd) {
    ssize_t got;
    do {
        got = sysCalls().read(fd, reader.block, LINE_BLOCK_SIZE);
    } while (got < 0 && errno == EINTR);
    reader.length = got > 0 ? static_cast<std::uint16_t>(got) : 0;
    reader.position = 0;
}

bool atEndOfBlock() { return reader.position == reader.length; }

// Only a full block may be followed by more bytes of the file.
bool moreBlocksMayFollow() { return reader.length == LINE_BLOCK_SIZE; }

}  // namespace

void resetLineReader() {
    reader.length = LINE_BLOCK_SIZE;
    reader.position = LINE_BLOCK_SIZE;
}

int readLine(int fd, char* buffer, std::uint16_t max) {
    std::uint16_t count = 0;
    int result = 0;
    for (;;) {
        if (count == max) break;
        if (atEndOfBlock()) {
            if (!moreBlocksMayFollow()) {
                result = 1;
                break;
            }
            fillBlock(fd);
            if (reader.length == 0) {
                result = 1;
                break;
            }
        }
        unsigned char byte = reader.block[reader.position++];
        if (byte == '\r') break;
        if (byte == '\n') continue;
        buffer[count++] = static_cast<char>(byte);
    }
    if (result == 0) {
        // A CR right after the line's end belongs to that line end, also when
        // it is the first byte of the next block: a line of exactly max
        // characters followed by CR LF must not give an extra empty line.
        if (atEndOfBlock() && moreBlocksMayFollow()) fillBlock(fd);
        if (!atEndOfBlock() && reader.block[reader.position] == '\r') ++reader.position;
    }
    buffer[count] = '\0';
    return result;
}
