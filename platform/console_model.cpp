/*
 * Interprets the bytes written to the screen and stores the result as cells, row after row.
 * putByte places a glyph at the cursor and leaves moving down to lineFeed, which steps one row or
 * lets scrollUp shift the window. Beside the cells it keeps dirty rows for the redraw, wrap marks
 * that join rows into one line, and a revision count for readers with their own copy. Cursor and
 * window are held as absolute 1-based positions.
 */
#include "platform/console_model.h"

#include <algorithm>

namespace {
constexpr ConsoleCell kBlank = {' ', 0x07};
}

ScreenModel::ScreenModel(int height)
    : height_(std::clamp(height, 1, CONSOLE_MAX_HEIGHT)),
      cells_(static_cast<size_t>(height_) * CONSOLE_WIDTH, kBlank),
      dirty_(static_cast<size_t>(height_), 1),
      wrapped_(static_cast<size_t>(height_), 0),
      win_{1, 1, CONSOLE_WIDTH, height_} {}

// The width is fixed, so resizing cells_ cuts or adds rows at the bottom and the others keep their
// places. With an unchanged height the window stays as it is.
void ScreenModel::resize(int height) {
    height = std::clamp(height, 1, CONSOLE_MAX_HEIGHT);
    if (height == height_) return;
    cells_.resize(static_cast<size_t>(height) * CONSOLE_WIDTH, kBlank);
    height_ = height;
    dirty_.assign(static_cast<size_t>(height_), 1);
    wrapped_.assign(static_cast<size_t>(height_), 0);
    win_ = {1, 1, CONSOLE_WIDTH, height_};
    row_ = std::min(row_, height_);
    ++revision_;
}

void ScreenModel::setWindow(int left, int top, int right, int bottom) {
    if (left < 1 || top < 1 || right > CONSOLE_WIDTH || bottom > height_ || left > right || top > bottom)
        return;
    win_ = {left, top, right, bottom};
    ++revision_;
    col_ = left;
    row_ = top;
}

void ScreenModel::gotoxy(int x, int y) {
    int col = win_.left + x - 1;
    int row = win_.top + y - 1;
    // With a window starting at column 10, x = 5 means column 14. A target outside the window
    // leaves the cursor alone.
    if (x < 1 || y < 1 || col > win_.right || row > win_.bottom) return;
    ++revision_;
    col_ = col;
    row_ = row;
}

void ScreenModel::scrollUp() {
    // Every line a caller sees ends here: one block move when the window spans whole rows, the
    // rows' wrap marks moving with them; in a narrower window a row's line is cut apart.
    const int width = win_.right - win_.left + 1;
    if (width == CONSOLE_WIDTH) {
        ConsoleCell* top = &at(1, win_.top);
        // Source and target overlap; copying forwards is right because the target starts at the
        // lower address.
        std::copy(top + CONSOLE_WIDTH, top + (win_.bottom - win_.top + 1) * CONSOLE_WIDTH, top);
        // wrapped_ counts from 0: for a window of rows 1 to 25, marks 1 to 24 move to 0 to 23.
        std::copy(wrapped_.begin() + win_.top, wrapped_.begin() + win_.bottom,
                  wrapped_.begin() + (win_.top - 1));
    } else {
        for (int r = win_.top; r < win_.bottom; ++r) {
            std::copy_n(&at(win_.left, r + 1), width, &at(win_.left, r));
            clearWrapped(r);
        }
    }
    std::fill_n(&at(win_.left, win_.bottom), width, ConsoleCell{' ', attr_});
    clearWrapped(win_.bottom);
    std::fill(dirty_.begin() + (win_.top - 1), dirty_.begin() + win_.bottom, 1);
    revision_ += static_cast<uint64_t>(win_.bottom - win_.top + 1);
}

void ScreenModel::lineFeed() {
    if (row_ < win_.bottom)
        ++row_;
    else
        scrollUp();
}

void ScreenModel::putByte(uint8_t byte) {
    // A cursor left outside the window by a window change is brought back in first.
    col_ = std::clamp(col_, win_.left, win_.right);
    row_ = std::clamp(row_, win_.top, win_.bottom);
    ++revision_;
    switch (byte) {
    case '\r':
        col_ = win_.left;
        return;
    case '\n':
        // The row's line ends here, whatever it held before.
        clearWrapped(row_);
        lineFeed();
        return;
    case '\b':
        if (col_ > win_.left) --col_;
        return;
    case 0x07:
        return;
    default:
        break;
    }
    at(col_, row_) = {byte, attr_};
    touch(row_);
    if (col_ < win_.right) {
        ++col_;
    } else {
        // The mark must be set before lineFeed, because scrollUp moves it with the row: on row 25
        // of 25 it goes from index 24 to 23. The cursor wraps at once, so 80 characters and then
        // CR LF leave an empty row.
        if (fullWidth()) wrapped_[row_ - 1] = 1;
        col_ = win_.left;
        lineFeed();
    }
}

void ScreenModel::clearWindow() {
    for (int r = win_.top; r <= win_.bottom; ++r) {
        for (int c = win_.left; c <= win_.right; ++c) at(c, r) = {' ', attr_};
        clearWrapped(r);
        touch(r);
    }
    col_ = win_.left;
    row_ = win_.top;
    ++revision_;
}

void ScreenModel::clearEol() {
    if (row_ < win_.top || row_ > win_.bottom) return;
    for (int c = std::max(col_, win_.left); c <= win_.right; ++c) at(c, row_) = {' ', attr_};
    // With its tail erased the row no longer runs on into the next one.
    clearWrapped(row_);
    touch(row_);
}

ConsoleCell ScreenModel::cell(int col, int row) const {
    // Outside the screen the default blank is returned, whatever the current attribute.
    if (col < 1 || col > CONSOLE_WIDTH || row < 1 || row > height_) return kBlank;
    return cells_[(row - 1) * CONSOLE_WIDTH + (col - 1)];
}

bool ScreenModel::rowWrapped(int row) const { return row >= 1 && row <= height_ && wrapped_[row - 1]; }

bool ScreenModel::rowDirty(int row) const { return row >= 1 && row <= height_ && dirty_[row - 1]; }

void ScreenModel::markAllDirty() { std::fill(dirty_.begin(), dirty_.end(), 1); }

void ScreenModel::clearDirty() { std::fill(dirty_.begin(), dirty_.end(), 0); }
