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
    if (x < 1 || y < 1 || col > win_.right || row > win_.bottom) return;
    ++revision_;
    col_ = col;
    row_ = row;
}

void ScreenModel::scrollUp() {
    // Whole rows move with their wrap marks; in a narrower window a row's line is cut apart.
    const bool whole = fullWidth();
    for (int r = win_.top; r < win_.bottom; ++r) {
        for (int c = win_.left; c <= win_.right; ++c) at(c, r) = at(c, r + 1);
        wrapped_[r - 1] = whole ? wrapped_[r] : 0;
        touch(r);
    }
    for (int c = win_.left; c <= win_.right; ++c) at(c, win_.bottom) = {' ', attr_};
    clearWrapped(win_.bottom);
    touch(win_.bottom);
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
    clearWrapped(row_);
    touch(row_);
}

ConsoleCell ScreenModel::cell(int col, int row) const {
    if (col < 1 || col > CONSOLE_WIDTH || row < 1 || row > height_) return kBlank;
    return cells_[(row - 1) * CONSOLE_WIDTH + (col - 1)];
}

bool ScreenModel::rowWrapped(int row) const { return row >= 1 && row <= height_ && wrapped_[row - 1]; }

bool ScreenModel::rowDirty(int row) const { return row >= 1 && row <= height_ && dirty_[row - 1]; }

void ScreenModel::markAllDirty() { std::fill(dirty_.begin(), dirty_.end(), 1); }

void ScreenModel::clearDirty() { std::fill(dirty_.begin(), dirty_.end(), 0); }
