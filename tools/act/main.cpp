// GBNT!ACT, the action table creator: turns the sysop's list of action words
// and their sentences, GBNT!ACT.TXT, into the fixed-size table GBNT!ACT.DAT
// that the door loads. The table is only written once the whole source has
// been read and accepted, so a bad source never destroys an existing table.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/config.h"
#include "common/file_names.h"
#include "common/table_records.h"
#include "common/version.h"
#include "common/words.h"
#include "platform/config_file.h"
#include "platform/host.h"
#include "platform/line_reader.h"

namespace {

constexpr int EXIT_SOURCE_ERROR = 2;
constexpr int EXIT_OUTPUT_ERROR = 1;

// A word may also be ended by a tab ("HUG<tab>sentence"): that tab becomes
// the blank at which nextWord splits; tabs inside the sentence stay.
void separateWordAtTab(char* line) {
    char* p = line;
    while (*p == ' ') ++p;
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
    if (*p == '\t') *p = ' ';
}

// Reads the source into table; returns 0, or the exit code of a failure.
int readSource(const std::string& path, ActionTable& table) {
    int source = openRead(path.c_str());
    if (source < 0) {
        std::printf("Unable to find %s, please create this file according to the\n", path.c_str());
        // The spelling below is the program's own, as callers and sysops have always seen it: keep it.
        std::printf("Gabblenet! documention.");
        return EXIT_SOURCE_ERROR;
    }
    char line[LINE_BLOCK_SIZE + 1];
    resetLineReader();
    int atEnd = 0;
    for (int slot = 0; slot < ACTION_SLOTS && !atEnd; ++slot) {
        // The line that comes with the end of the file is still used.
        atEnd = readLine(source, line, LINE_BLOCK_SIZE);
        separateWordAtTab(line);
        char* word = nextWord(line);
        upperCaseText(word);
        if (std::strlen(word) > ACTION_WORD_MAX) {
            std::printf("command %s is more than %zu characters long, please choose a\n", word,
                        ACTION_WORD_MAX);
            std::printf("shorter word for that command, aborting...\n");
            closeHandle(source);
            return EXIT_SOURCE_ERROR;
        }
        char* text = nextWordPosition();
        while (*text == ' ' || *text == '\t') ++text;
        setActionRecord(table.slots[slot], word, text);
    }
    closeHandle(source);
    return 0;
}

int writeTable(const std::string& path, const ActionTable& table) {
    int output = openTruncate(path.c_str(), 0666);
    if (output < 0) {
        std::printf("Unable to create %s, DOS error #%u!!", path.c_str(), static_cast<unsigned>(errno));
        return EXIT_OUTPUT_ERROR;
    }
    unsigned char bytes[ACTION_TABLE_SIZE];
    encodeActionTable(table, bytes);
    bool written = writeAll(output, bytes, sizeof bytes);
    int error = errno;
    if (!closeChecked(output) && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        std::printf("Unable to write %s, DOS error #%u!!", path.c_str(), static_cast<unsigned>(error));
        return EXIT_OUTPUT_ERROR;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The directory comes from the shared configuration; a bad file ends the creator before
    // anything is touched. --show-config prints it.
    std::string configError;
    if (!loadConfiguration(configError)) {
        std::fprintf(stderr, "GBNT!ACT: %s\n", configError.c_str());
        return EXIT_SOURCE_ERROR;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--show-config") == 0) {
        std::fputs(describeConfiguration().c_str(), stdout);
        return 0;
    }
    std::printf("%s\n", ACT_TITLE);
    std::printf("For Gabblenet! Version %s\n\n", ACT_FOR_VERSION);

    // Both files lie in the program directory (display_dir, G!EXE); an unset one is the
    // current directory (no fallback to node_dir here).
    std::string dir = configuration().text(gbconfig::Key::DisplayDir);
    if (!dir.empty() && dir.back() != '/') dir += '/';
    const std::string sourcePath = dir + ACTION_SOURCE_FILE;
    const std::string tablePath = dir + ACTION_TABLE_FILE;

    static ActionTable table{};
    int status = readSource(sourcePath, table);
    if (status == 0) status = writeTable(tablePath, table);
    if (status != 0) return status;
    std::printf("Creation Complete.\n");
    return 0;
}
