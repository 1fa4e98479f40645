// The local console: the PC's 80 x 25 colour text screen in code page 437
// and its keyboard. The screen logic (window, cursor, scrolling, teletype
// writes) is plain code shared by every console; a console kind adds how the
// cells are shown and where the keys come from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

// One screen cell: a CP437 character and a PC text attribute.
struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 7;
  bool operator==(const Cell&) const = default;
};

// The cell buffer with a text window and a cursor, following the PC BIOS
// teletype rules. Coordinates count from 1. Cursor positions are relative to
// the window's top-left corner; direct cell access is absolute.
class CellScreen {
 public:
  CellScreen();

  // Direct cell access, absolute screen coordinates (x 1..80, y 1..25).
  // Writable access counts as a change, so that a renderer that skips
  // unchanged frames still shows cells written directly.
  Cell& At(int x, int y) {
    Settle();
    Touch();
    return cells_[y - 1][x - 1];
  }
  const Cell& At(int x, int y) const {
    Settle();
    return cells_[y - 1][x - 1];
  }

  // The window, absolute and inclusive. An invalid rectangle is ignored.
  void SetWindow(int left, int top, int right, int bottom);
  int WindowLeft() const {
    Settle();
    return winLeft_;
  }
  int WindowTop() const {
    Settle();
    return winTop_;
  }
  int WindowRight() const {
    Settle();
    return winRight_;
  }
  int WindowBottom() const {
    Settle();
    return winBottom_;
  }

  // Cursor relative to the window; a position outside the window is ignored.
  void GotoXY(int x, int y);
  int WhereX() const {
    Settle();
    return curX_ - winLeft_ + 1;
  }
  int WhereY() const {
    Settle();
    return curY_ - winTop_ + 1;
  }

  // Teletype write: 7 beeps, 8 moves left unless at the window's left edge,
  // 10 moves down (scrolling the window at its bottom), 13 goes to the left
  // edge, every other byte is shown as its glyph and advances the cursor,
  // wrapping after the window's right edge.
  void WriteChar(uint8_t c, uint8_t attr);
  // WriteChar of each of n bytes that are all shown as glyphs (none is 7,
  // 8, 10 or 13), a row piece at a time. Inline for the common case of a
  // piece that ends inside the row: the local emulation writes a drawing's
  // glyphs a few at a time.
  void WriteRun(const uint8_t* p, size_t n, uint8_t attr) {
    Settle();
    if (curX_ + static_cast<int>(n) > winRight_ || n > static_cast<size_t>(kScreenColumns)) {
      WriteRunWrapping(p, n, attr);
      return;
    }
    Cell* row = &cells_[curY_ - 1][curX_ - 1];
    for (size_t i = 0; i < n; ++i) row[i] = Cell{p[i], attr};
    curX_ += static_cast<int>(n);
    Touch();
  }
  // Clears the window with `attr`; the cursor goes to its top left.
  void ClearWindow(uint8_t attr);
  // Clears from the cursor to the window's right edge; the cursor stays.
  void ClearToEndOfLine(uint8_t attr);
  // Inserts a blank row at the cursor row (rows below move down) / deletes
  // the cursor row (rows below move up), inside the window.
  void InsertLine(uint8_t attr);
  void DeleteLine(uint8_t attr);
  // Scrolls the window up by one row, the new bottom row blank in `attr`.
  void ScrollUp(uint8_t attr);

  virtual void Beep() {}

  // Counts cell changes so that a renderer can skip unchanged frames.
  uint64_t Generation() const {
    Settle();
    return generation_;
  }
  void Touch() { ++generation_; }

  // Writes owed to the cells: the local emulation of a screen that nobody
  // watches may be held back, and `settle` then does it. Every access to
  // the screen (reading or writing cells, cursor or window) first settles
  // what is owed, so that whoever looks finds the cells exact; `settle`
  // itself finds nothing owed any more.
  void OweWrites(void (*settle)()) {
    settle_ = settle;
    owed_ = true;
  }
  void Settle() const {
    if (owed_) [[unlikely]]
      SettleOwed();
  }
  // Whether anybody can see these cells now (the sysop's terminal, a tool
  // attached); a screen nobody sees may be owed its writes.
  virtual bool Watched() const { return true; }

 protected:
  virtual ~CellScreen() = default;

 private:
  void WriteRunWrapping(const uint8_t* p, size_t n, uint8_t attr);
  void SettleOwed() const;

  Cell cells_[kScreenRows][kScreenColumns];
  int winLeft_ = 1, winTop_ = 1, winRight_ = kScreenColumns, winBottom_ = kScreenRows;
  int curX_ = 1, curY_ = 1;  // absolute
  uint64_t generation_ = 0;
  mutable bool owed_ = false;
  void (*settle_)() = nullptr;
};

// A console kind: the cell buffer plus its keyboard and its display.
class Console : public CellScreen {
 public:
  ~Console() override = default;
  // True when a key waits.
  virtual bool KeyWaiting() = 0;
  // Reads one key, waiting for it: a character, or 0 and then (on the next
  // call) the PC scan code of an extended key.
  virtual uint8_t ReadKey() = 0;
  // Shows what changed on the sysop's screen (a terminal console redraws the
  // changed cells; may rate-limit itself).
  virtual void Refresh() {}
  // Descriptor that becomes readable when a key arrives; -1 when none.
  virtual int InputFd() const { return -1; }
  // True when KeyWaiting now is known to answer no and to do nothing else;
  // false whenever that is not known.
  virtual bool Quiet() { return false; }
  // Takes the sysop's terminal (raw keys, its own screen showing the cells:
  // door start) and gives it back (before a shell, at door exit). A console
  // starts suspended.
  virtual void Resume() {}
  virtual void Suspend() {}
  // Whether the sysop sits at a terminal of this console that a shell can
  // be given (a console without one, the node monitor's, cannot).
  virtual bool HasTerminal() const { return true; }
  // Without one: whether a tool attached to the console (the monitor) can
  // run the sysop's own shell in its terminal, and running it there until
  // it ends; false when the tool does not take it.
  virtual bool CanRunShellElsewhere() const { return false; }
  virtual bool RunShellElsewhere() { return false; }
  // The plain console output (before the door device is installed and after
  // it is restored): teletype writes into the cells; while suspended a
  // terminal console also prints the text on the terminal, and a headless
  // console copies it to standard error, so that start-up messages are seen.
  virtual void PlainWrite(std::string_view bytes, uint8_t attr) {
    for (char c : bytes) WriteChar(static_cast<uint8_t>(c), attr);
  }
};

// A console with no terminal: cells are kept, no key ever arrives.
class HeadlessConsole : public Console {
 public:
  bool KeyWaiting() override { return false; }
  uint8_t ReadKey() override { return 0; }
  bool Quiet() override { return true; }
  bool HasTerminal() const override { return false; }
  bool Watched() const override { return false; }
  void PlainWrite(std::string_view bytes, uint8_t attr) override;
};
