// The shared CR-terminated line reader: the first byte is the line limit, the rest the file.
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>

#include "fuzz/support.h"
#include "platform/line_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint16_t max = data[0];
    fuzz::writeInput("LINES.TXT", data + 1, size - 1);
    int fd = open(fuzz::path("LINES.TXT").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) abort();
    char* line = static_cast<char*>(malloc(size_t(max) + 1));  // exactly what the contract asks
    resetLineReader();
    // Every call takes at least one byte or ends the file, so this bound is never reached.
    for (size_t calls = 0; calls <= size + 1; ++calls) {
        int atEnd = readLine(fd, line, max);
        if (strlen(line) > max) abort();
        if (atEnd) break;
    }
    free(line);
    close(fd);
    return 0;
}
