// The screen model behind console.h: cells, window, cursor, attribute and the rows changed since
// the last redraw. Knows nothing about terminals.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/console.h"

class ScreenModel {
  public:
    explicit ScreenModel(int height = CONSOLE_DEFAULT_HEIGHT);

    int height() const { return height_; }
    // New height (clamped to 1..CONSOLE_MAX_HEIGHT); keeps what fits, window = whole screen.
    void resize(int height);

    void setWindow(int left, int top, int right, int bottom);
    ConsoleWindow window() const { return win_; }
    void gotoxy(int x, int y);
    int wherex() const { return col_ - win_.left + 1; }
    int wherey() const { return row_ - win_.top + 1; }
    int cursorCol() const { return col_; }
    int cursorRow() const { return row_; }
    void setAttr(uint8_t attr) { attr_ = attr; }
    uint8_t attr() const { return attr_; }

    void putByte(uint8_t byte);
    void clearWindow();
    void clearEol();

    ConsoleCell cell(int col, int row) const;
    // Whether the row's text ran on into the next row: written past the right edge of a window
    // as wide as the screen. Such rows are one line of what was written.
    bool rowWrapped(int row) const;

    // Counts every change of cells or cursor: a reader keeping its own copy (a monitor) knows
    // from it whether anything changed since it looked.
    uint64_t revision() const { return revision_; }

    bool rowDirty(int row) const;
    void markAllDirty();
    void clearDirty();

  private:
    ConsoleCell& at(int col, int row) { return cells_[(row - 1) * CONSOLE_WIDTH + (col - 1)]; }
    void lineFeed();
    void scrollUp();
    bool fullWidth() const { return win_.left == 1 && win_.right == CONSOLE_WIDTH; }
    void clearWrapped(int row) { wrapped_[row - 1] = 0; }
    void touch(int row) {
        dirty_[row - 1] = 1;
        ++revision_;
    }

    int height_;
    std::vector<ConsoleCell> cells_;
    std::vector<uint8_t> dirty_;
    std::vector<uint8_t> wrapped_;  // per row: rowWrapped()
    ConsoleWindow win_;
    int col_ = 1, row_ = 1;  // absolute
    uint8_t attr_ = 0x07;
    uint64_t revision_ = 0;
};

// The node's one screen.
ScreenModel& consoleModel();
