// The terminal console: the cell buffer shown in the sysop's terminal, its
// keys read raw.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/terminal_keys.h"

// The SGR sequence that shows PC attribute `attr` (16 colours, blink).
std::string AttributeSgr(uint8_t attr);

// The terminal console: shows the cell buffer in the terminal on `outFd` and
// reads keys from `inFd`. It starts suspended.
class TerminalConsole : public Console {
 public:
  TerminalConsole(int inFd, int outFd);
  ~TerminalConsole() override;

  bool KeyWaiting() override;
  uint8_t ReadKey() override;
  void Refresh() override;
  int InputFd() const override { return inFd_; }
  void Resume() override;
  void Suspend() override;
  void PlainWrite(std::string_view bytes, uint8_t attr) override;
  void Beep() override;

  // Draws what changed now, whatever the rate limit says.
  void Draw();
  bool Resumed() const;

 private:
  void ReadAvailable(int waitMs);
  void WriteAll(const std::string& bytes);

  int inFd_, outFd_;
  Cell shadow_[kScreenRows][kScreenColumns];
  bool shadowValid_ = false;
  uint64_t drawnGeneration_ = ~0ull;
  int drawnCursorX_ = 0, drawnCursorY_ = 0;
  int rows_ = kScreenRows, columns_ = kScreenColumns;
  int64_t lastDrawMs_ = 0;
  bool inputGone_ = false;
  KeyDecoder decoder_;
  int64_t pendingSinceMs_ = 0;
  std::deque<uint8_t> keys_;
};

// Gives the terminal back at once, from a signal handler or at exit:
// async-signal-safe. `fatal` forces it even in the middle of a redraw.
void RestoreTerminalNow(bool fatal);

// Shows the console's last changes before the door waits.
void ShowConsoleBeforeWait();
