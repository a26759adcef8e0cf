/*
 * Keeps one screen model and passes the console calls on to it. consolePutByte and consoleWrite
 * first change the model and then copy the same bytes to the sinks; cursor moves, colours, windows
 * and clears reach the model alone, so a sink does not see them. Cells are not drawn here:
 * consoleFlush later compares the model with what the terminal shows.
 */
#include "platform/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/console_model.h"
#include "platform/console_term.h"
#include "platform/host.h"

namespace {

ScreenModel model;
int forcedHeight = 0;
ConsoleSink sinkFn = nullptr;
void* sinkContext = nullptr;
int sinkFd = -1;

void toSink(const uint8_t* bytes, size_t count) {
    if (sinkFn != nullptr)
        for (size_t i = 0; i < count; ++i) sinkFn(bytes[i], sinkContext);
    if (sinkFd >= 0) writeAll(sinkFd, bytes, count);
}

}  // namespace

ScreenModel& consoleModel() { return model; }

int consoleWidth() { return CONSOLE_WIDTH; }

int consoleHeight() { return model.height(); }

// A count of 0 or less drops the forced height. Then the attached terminal's rows decide, or the
// default height when consoleTermRows gives 0.
void consoleSetHeight(int rows) {
    forcedHeight = rows > 0 ? rows : 0;
    int want = forcedHeight;
    if (want == 0) want = consoleTermRows() > 0 ? consoleTermRows() : CONSOLE_DEFAULT_HEIGHT;
    model.resize(want);
}

int consoleForcedHeight() { return forcedHeight; }

void window(int left, int top, int right, int bottom) { model.setWindow(left, top, right, bottom); }

void gotoxy(int x, int y) { model.gotoxy(x, y); }

int wherex() { return model.wherex(); }

int wherey() { return model.wherey(); }

void textattr(uint8_t attr) { model.setAttr(attr); }

uint8_t consoleAttr() { return model.attr(); }

void consolePutByte(uint8_t byte) {
    model.putByte(byte);
    toSink(&byte, 1);
}

void consoleWrite(const void* bytes, size_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < count; ++i) model.putByte(p[i]);
    toSink(p, count);
}

void consolePuts(const char* text) {
    if (text != nullptr) consoleWrite(text, std::strlen(text));
}

void consolePrintf(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // n is the length the whole text would have had: for 1500 characters it is 1500 while text
    // holds 1023, so the length to write is taken from text itself.
    if (n < 0) return;
    consoleWrite(text, std::strlen(text));
}

void clrscr() { model.clearWindow(); }

void clreol() { model.clearEol(); }

ConsoleCell consoleCell(int col, int row) { return model.cell(col, row); }

size_t consoleRowText(int row, char* out, size_t outSize) {
    if (out == nullptr || outSize == 0) return 0;
    size_t len = 0;
    size_t last = 0;
    // One byte is kept free for the NUL. last follows the final non-blank, so "AB C" and 76 blanks
    // give 4.
    for (int c = 1; c <= CONSOLE_WIDTH && len + 1 < outSize; ++c) {
        uint8_t ch = model.cell(c, row).ch;
        out[len++] = static_cast<char>(ch);
        if (ch != ' ' && ch != 0) last = len;
    }
    out[last] = '\0';
    return last;
}

bool consoleRowWrapped(int row) { return model.rowWrapped(row); }

int consoleLineText(int row, std::string& out) {
    out.clear();
    int rows = 0;
    // A row that ran on is added with all its 80 columns; blanks go only from the end of the
    // joined line.
    for (int r = row; r <= model.height(); ++r) {
        ++rows;
        for (int c = 1; c <= CONSOLE_WIDTH; ++c) out += static_cast<char>(model.cell(c, r).ch);
        if (!model.rowWrapped(r)) break;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\0')) out.pop_back();
    return rows > 0 ? rows : 1;
}

void consoleCursor(int* col, int* row) {
    if (col != nullptr) *col = model.cursorCol();
    if (row != nullptr) *row = model.cursorRow();
}

ConsoleWindow consoleWindow() { return model.window(); }

void consoleSetSink(ConsoleSink sink, void* context) {
    sinkFn = sink;
    sinkContext = context;
}

void consoleSetSinkFd(int fd) { sinkFd = fd; }

int consoleSnapshot(int fd) {
    char line[CONSOLE_WIDTH + 2];
    for (int r = 1; r <= model.height(); ++r) {
        size_t n = consoleRowText(r, line, sizeof line - 1);
        // The newline overwrites the NUL, so a full row of 80 needs 81 bytes.
        line[n++] = '\n';
        if (!writeAll(fd, line, n)) return -1;
    }
    return 0;
}

void consoleReset() {
    // Detaching comes first, so an attached terminal is given back before the model is replaced.
    consoleDetach();
    forcedHeight = 0;
    model = ScreenModel(CONSOLE_DEFAULT_HEIGHT);
    sinkFn = nullptr;
    sinkContext = nullptr;
    sinkFd = -1;
}
