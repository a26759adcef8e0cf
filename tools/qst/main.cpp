// GBNT!QST, the questionnaire compiler: turns the sysop's field list
// GBNT!QST.TXT into the compiled questionnaire GBNT!QST.DAT that the door
// loads. A new questionnaire moves every field in the callers' blocks of
// answers, so it first offers to erase the answers file and the alias file.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

constexpr int EXIT_FILE_ERROR = 2;

struct CompilerPaths {
    std::string answers;  // GBNT!NFO.GBD in the node directory
    std::string aliases;  // GBNT!ALS.GBD in the node directory
    std::string source;   // GBNT!QST.TXT in the program directory
    std::string output;   // GBNT!QST.DAT in the program directory
};

// A directory of the configuration (node_dir, display_dir: G!NODE, G!EXE), ending in "/";
// empty, the current directory, when unset.
std::string configuredDirectory(gbconfig::Key key) {
    std::string dir = configuration().text(key);
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

CompilerPaths buildPaths() {
    // No fallback from display_dir to node_dir here: an unset display_dir is the
    // current directory.
    const std::string nodeDir = configuredDirectory(gbconfig::Key::NodeDir);
    const std::string exeDir = configuredDirectory(gbconfig::Key::DisplayDir);
    return {nodeDir + ANSWERS_FILE, nodeDir + ALIAS_FILE, exeDir + QUESTION_SOURCE_FILE,
            exeDir + QUESTION_TABLE_FILE};
}

// Returns true when the compile may go on: there are no stored answers, or the
// sysop chose to erase them. End of input counts as an abort.
bool eraseCheck(const CompilerPaths& paths) {
    int fd = openRead(paths.answers.c_str());
    if (fd < 0) return true;
    closeHandle(fd);
    std::printf("WARNING!!! For Gabblenet! to access the new questionnaire format, the\n");
    std::printf("the previous user information will be erased.\n");
    std::printf("\nContinue with Compile or Abort (C/A)? ");
    std::fflush(stdout);
    int answer = std::getchar();
    if (answer != 'C' && answer != 'c') return false;
    // A file that cannot be deleted is not worth a message: the door starts
    // afresh with whatever it finds.
    removeFile(paths.answers.c_str());
    removeFile(paths.aliases.c_str());
    return true;
}

// The length number at the start of text: an optional sign and digits,
// anything else 0. Numbers too large for a long read as out of range.
long readLength(const char* text) {
    errno = 0;
    long value = std::strtol(text, nullptr, 10);
    if (errno == ERANGE) return -1;
    return value;
}

bool writeRecord(int fd, const QuestionRecord& record, const std::string& path) {
    unsigned char bytes[QUESTION_RECORD_SIZE];
    encodeQuestionRecord(record, bytes);
    if (writeAll(fd, bytes, sizeof bytes)) return true;
    std::printf("Unable to write %s...\n", path.c_str());
    return false;
}

// Compiles the source; returns 0, or the exit code of a file error.
int compile(const CompilerPaths& paths) {
    int source = openRead(paths.source.c_str());
    if (source < 0) {
        std::printf("Unable to find %s...\n", paths.source.c_str());
        // The spelling below is the program's own, as callers and sysops have always seen it: keep it.
        std::printf("Please create this file according to the Gabblenet! documention.\n");
        return EXIT_FILE_ERROR;
    }
    int output = openTruncate(paths.output.c_str(), 0666);
    if (output < 0) {
        std::printf("Unable to create %s...\n", paths.output.c_str());
        std::printf("Please make sure that the file is not readonly, or un-deletable.\n");
        closeHandle(source);
        return EXIT_FILE_ERROR;
    }

    int status = 0;
    if (!writeRecord(output, makeQuestionRecord(QUESTION_NAME_FIELD, QUESTION_NAME_LENGTH, 0),
                     paths.output) ||
        !writeRecord(output,
                     makeQuestionRecord(QUESTION_SEX_FIELD, QUESTION_SEX_LENGTH, QUESTION_NAME_LENGTH),
                     paths.output)) {
        status = EXIT_FILE_ERROR;
    }

    int offset = QUESTION_FIRST_OFFSET;
    char line[LINE_BLOCK_SIZE + 1];
    resetLineReader();
    int atEnd = status != 0;
    while (!atEnd) {
        // The line that comes with the end of the file is still handled.
        atEnd = readLine(source, line, LINE_BLOCK_SIZE);
        if (line[0] == '\0' || line[0] == ';') continue;
        char* name = nextWord(line);
        if (name[0] == '\0') break;  // a line of blanks ends the definition
        upperCaseText(name);
        char* lengthText = nextWordPosition();
        while (*lengthText == ' ') ++lengthText;
        long maxAnswer = readLength(lengthText);

        if (std::strlen(name) > QUESTION_NAME_MAX) {
            std::printf("\nName of variable '%s' is longer than %zu characters.\n", name, QUESTION_NAME_MAX);
            break;
        }
        if (maxAnswer < 0 || maxAnswer > QUESTION_ANSWER_MAX) {
            std::printf("\nIllegal length '%s' of variable '%s'.\n", lengthText, name);
            break;
        }
        int length = static_cast<int>(maxAnswer) + 1;
        if (offset + length > QUESTION_BLOCK_MAX) {
            std::printf("\nVariable '%s' does not fit, the answers may take at most %d bytes.\n", name,
                        QUESTION_BLOCK_MAX);
            break;
        }
        std::printf("%3d : %s = %d\n", offset, name, length);
        if (!writeRecord(output,
                         makeQuestionRecord(name, static_cast<std::int16_t>(length),
                                            static_cast<std::int16_t>(offset)),
                         paths.output)) {
            status = EXIT_FILE_ERROR;
            break;
        }
        offset += length;
    }

    closeHandle(source);
    if (!closeChecked(output) && status == 0) {
        std::printf("Unable to write %s...\n", paths.output.c_str());
        status = EXIT_FILE_ERROR;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // The directories come from the shared configuration; a bad file ends the compiler before
    // anything is touched. --show-config prints it.
    std::string configError;
    if (!loadConfiguration(configError)) {
        std::fprintf(stderr, "GBNT!QST: %s\n", configError.c_str());
        return EXIT_FILE_ERROR;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--show-config") == 0) {
        std::fputs(describeConfiguration().c_str(), stdout);
        return 0;
    }
    std::printf("%s\n", QST_TITLE);
    std::printf("For Gabblenet! Version %s\n\n", QST_FOR_VERSION);

    const CompilerPaths paths = buildPaths();
    if (eraseCheck(paths)) {
        int status = compile(paths);
        if (status != 0) return status;
    }
    std::printf("\nCompiling Complete.\n");
    return 0;
}
