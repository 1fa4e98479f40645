#include "platform/console.h"

#include <algorithm>
#include <cstring>

CellScreen::CellScreen() = default;

void CellScreen::SettleOwed() const {
  owed_ = false;
  settle_();
}

void CellScreen::SetWindow(int left, int top, int right, int bottom) {
  Settle();
  if (left < 1 || top < 1 || right > kScreenColumns || bottom > kScreenRows || left > right ||
      top > bottom)
    return;
  winLeft_ = left;
  winTop_ = top;
  winRight_ = right;
  winBottom_ = bottom;
  curX_ = winLeft_;
  curY_ = winTop_;
}

void CellScreen::GotoXY(int x, int y) {
  Settle();
  const int ax = winLeft_ + x - 1, ay = winTop_ + y - 1;
  if (x < 1 || y < 1 || ax > winRight_ || ay > winBottom_) return;
  curX_ = ax;
  curY_ = ay;
}

void CellScreen::ScrollUp(uint8_t attr) {
  Settle();
  if (winTop_ == winBottom_) {
    // One row: nothing moves, the row is blanked below.
  } else if (winLeft_ == 1 && winRight_ == kScreenColumns) {
    // Full-width rows lie back to back: one move for the whole window.
    std::memmove(&cells_[winTop_ - 1][0], &cells_[winTop_][0],
                 sizeof(cells_[0]) * static_cast<size_t>(winBottom_ - winTop_));
  } else {
    for (int y = winTop_; y < winBottom_; ++y)
      std::copy(&cells_[y][winLeft_ - 1], &cells_[y][winRight_], &cells_[y - 1][winLeft_ - 1]);
  }
  std::fill(&cells_[winBottom_ - 1][winLeft_ - 1], &cells_[winBottom_ - 1][winRight_],
            Cell{' ', attr});
  Touch();
}

void CellScreen::WriteChar(uint8_t c, uint8_t attr) {
  Settle();
  switch (c) {
    case 7:
      Beep();
      return;
    case 8:
      if (curX_ > winLeft_) --curX_;
      return;
    case 10:
      if (curY_ < winBottom_)
        ++curY_;
      else
        ScrollUp(attr);
      return;
    case 13:
      curX_ = winLeft_;
      return;
    default:
      break;
  }
  cells_[curY_ - 1][curX_ - 1] = Cell{c, attr};
  Touch();
  if (++curX_ > winRight_) {
    curX_ = winLeft_;
    if (curY_ < winBottom_)
      ++curY_;
    else
      ScrollUp(attr);
  }
}

void CellScreen::WriteRunWrapping(const uint8_t* p, size_t n, uint8_t attr) {
  while (n > 0) {
    const size_t k = std::min(n, static_cast<size_t>(winRight_ - curX_ + 1));
    Cell* row = &cells_[curY_ - 1][curX_ - 1];
    for (size_t i = 0; i < k; ++i) row[i] = Cell{p[i], attr};
    p += k;
    n -= k;
    curX_ += static_cast<int>(k);
    if (curX_ > winRight_) {
      curX_ = winLeft_;
      if (curY_ < winBottom_)
        ++curY_;
      else
        ScrollUp(attr);
    }
  }
  Touch();
}

void CellScreen::ClearWindow(uint8_t attr) {
  Settle();
  for (int y = winTop_; y <= winBottom_; ++y)
    std::fill(&cells_[y - 1][winLeft_ - 1], &cells_[y - 1][winRight_], Cell{' ', attr});
  curX_ = winLeft_;
  curY_ = winTop_;
  Touch();
}

void CellScreen::ClearToEndOfLine(uint8_t attr) {
  Settle();
  std::fill(&cells_[curY_ - 1][curX_ - 1], &cells_[curY_ - 1][winRight_], Cell{' ', attr});
  Touch();
}

void CellScreen::InsertLine(uint8_t attr) {
  Settle();
  for (int y = winBottom_; y > curY_; --y)
    std::copy(&cells_[y - 2][winLeft_ - 1], &cells_[y - 2][winRight_],
              &cells_[y - 1][winLeft_ - 1]);
  std::fill(&cells_[curY_ - 1][winLeft_ - 1], &cells_[curY_ - 1][winRight_], Cell{' ', attr});
  Touch();
}

void CellScreen::DeleteLine(uint8_t attr) {
  Settle();
  for (int y = curY_; y < winBottom_; ++y)
    std::copy(&cells_[y][winLeft_ - 1], &cells_[y][winRight_], &cells_[y - 1][winLeft_ - 1]);
  std::fill(&cells_[winBottom_ - 1][winLeft_ - 1], &cells_[winBottom_ - 1][winRight_],
            Cell{' ', attr});
  Touch();
}
