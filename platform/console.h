// The node's local screen: a model of a PC text screen (80 columns of CP437 byte + attribute cells),
// with conio-style windows, cursor and text attribute. The model is all the door writes to; it can
// be shown on a real terminal (consoleAttach) or kept headless. Coordinates are 1-based.
//
// Output rules of consolePutByte: CR to column 1 of the window, LF one line down without returning,
// BS one column left (not past column 1), BEL ignored; every other byte, control bytes included, is
// drawn as its CP437 glyph. Writing past the window's right edge continues on the next line; moving
// below the window's bottom scrolls the window's contents up one line (new line in the current
// attribute).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int CONSOLE_WIDTH = 80;
constexpr int CONSOLE_DEFAULT_HEIGHT = 25;
constexpr int CONSOLE_MAX_HEIGHT = 200;

struct ConsoleCell {
    uint8_t ch;
    uint8_t attr;
};

struct ConsoleWindow {
    int left, top, right, bottom;  // absolute, inclusive
};

// Screen size. The height is the attached terminal's, else 25, unless forced.
int consoleWidth();
int consoleHeight();
// Forces the height (option Z); 0 lets it follow the terminal again. The window is reset to the
// whole screen when the size changes.
void consoleSetHeight(int rows);

// conio-style window, cursor and attribute. Window positions outside the screen or inverted are
// ignored. gotoxy() is relative to the window and ignored outside it; wherex/wherey are relative.
void window(int left, int top, int right, int bottom);
void gotoxy(int x, int y);
int wherex();
int wherey();
void textattr(uint8_t attr);
uint8_t consoleAttr();

// Output.
void consolePutByte(uint8_t byte);
void consoleWrite(const void* bytes, size_t count);
void consolePuts(const char* text);
// printf-style, formatted into a 1024-byte text (longer results are cut).
void consolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void clrscr();  // clears the window with the current attribute, cursor home
void clreol();  // clears from the cursor to the end of the window line

// Reading back (absolute coordinates).
ConsoleCell consoleCell(int col, int row);
// Copies the characters of a row (trailing blanks removed) as a NUL-terminated text into out;
// returns its length. out needs room for CONSOLE_WIDTH + 1 bytes; smaller buffers are filled as far
// as they go.
size_t consoleRowText(int row, char* out, size_t outSize);
// Whether the row's text runs on into the next row: written past the right edge of a window as
// wide as the screen.
bool consoleRowWrapped(int row);
// The line written from row on, whole: the row joined with the rows its text ran on into, trailing
// blanks removed. Returns how many rows it covers (at least 1).
int consoleLineText(int row, std::string& out);
void consoleCursor(int* col, int* row);
ConsoleWindow consoleWindow();

// Every byte given to consolePutByte/consoleWrite also goes to the sink (callback, or a descriptor
// when fd >= 0). Pass nullptr / -1 to remove it.
using ConsoleSink = void (*)(uint8_t byte, void* context);
void consoleSetSink(ConsoleSink sink, void* context);
void consoleSetSinkFd(int fd);

// Writes the screen as plain text, one line per row (trailing blanks removed, "\n" line ends, CP437
// bytes as they are). 0 or -1.
int consoleSnapshot(int fd);

// Shows the model on a terminal: alternate screen, ANSI colours for the 16 PC colours, CP437 as
// UTF-8 when the locale is UTF-8 (LC_ALL, LC_CTYPE, LANG), raw bytes otherwise. Redraws are
// incremental: consoleFlush() sends the cells changed since the last flush (the idle wait calls it
// before it sleeps). The terminal is restored at exit and on fatal signals. False when outFd is not
// usable. consoleDetach() restores the terminal and goes headless.
bool consoleAttach(int outFd);
void consoleDetach();
bool consoleAttached();
int consoleFd();
void consoleFlush();
// Suspends drawing and gives the terminal back in its normal state (for a shell); resume redraws.
void consoleSuspend();
void consoleResume();

// Back to a blank 80x25 headless screen, attribute 0x07, no sink (tests).
void consoleReset();
