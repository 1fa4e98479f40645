// A small RA system in the test's temporary directory, built from the few
// fields the door start reads, and a fixture that starts the door on it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "door/exit.h"
#include "door/session.h"
#include "platform/bytes.h"
#include "session/exitinfo.h"
#include "tests/support/fakes.h"
#include "tests/support/foreign_lock.h"

namespace bbs {

inline std::string Blank(size_t n) { return std::string(n, '\0'); }

inline void PutString(std::string& file, size_t off, size_t capacity, std::string_view text) {
  SetShortString(reinterpret_cast<uint8_t*>(file.data()), off, capacity, text);
}
inline void PutWord(std::string& file, size_t off, uint16_t v) {
  SetWord(reinterpret_cast<uint8_t*>(file.data()), off, v);
}

// CONFIG.RA with its version word, system directory, log file and layout.
inline std::string Config(uint16_t version, std::string_view sysPath, std::string_view logPath,
                          bool multiNode = false) {
  std::string f = Blank(kConfigImageSize);
  PutWord(f, ConfigRa::kVersion, version);
  PutString(f, ConfigRa::kSysPath, 60, sysPath);
  PutString(f, ConfigRa::kLogFileName, 60, logPath);
  f[ConfigRa::kMultiLine] = multiNode ? 1 : 0;
  return f;
}

// EXITINFO.BBS for a caller: speed (0 = local), name, minutes left.
inline std::string ExitInfo(uint16_t baud, std::string_view name, uint16_t timeLeft) {
  std::string f = Blank(ExitInfoRecord::kSize);
  PutWord(f, ExitInfoRecord::kBaudRate, baud);
  PutString(f, ExitInfoRecord::kUserName, 35, name);
  PutWord(f, ExitInfoRecord::kTimeLeft, timeLeft);
  return f;
}

// One UserOn.BBS record: the caller on a line.
inline std::string UserOn(std::string_view name, uint8_t line) {
  std::string r = Blank(UserOnBbs::kRecordSize);
  PutString(r, UserOnBbs::kName, 35, name);
  r[UserOnBbs::kLine] = static_cast<char>(line);
  return r;
}

// DORINFO1.DEF with the given fourth line.
inline std::string DorInfo(std::string_view portLine, std::string_view eol = "\r\n") {
  std::string f;
  for (std::string_view line : {"TEST BBS", "SYS", "OP"}) f += std::string(line) + std::string(eol);
  f += std::string(portLine) + std::string(eol);
  f += "2400 BAUD,N,8,1" + std::string(eol) + "0" + std::string(eol);
  return f;
}

// The byte pattern that fills a record whose every byte must come back.
inline std::string Pattern(size_t n) {
  std::string f(n, '\0');
  for (size_t i = 0; i < n; ++i) f[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return f;
}

using ::ForeignLock;

// Keeps everything written to the plain console, which the start clears
// from the cells once it takes the screen.
class RecordingConsole : public FakeConsole {
 public:
  void PlainWrite(std::string_view bytes, uint8_t attr) override {
    plain.append(bytes);
    FakeConsole::PlainWrite(bytes, attr);
  }
  std::string plain;
};

}  // namespace bbs

// The door started from a node directory, with the system in sys/ and RA
// pointing there; the working directory is put back after each test.
class BbsTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    Sys().console = &screen;
    savedCwd_ = std::filesystem::current_path();
    sys = dir + "sys/";
    node = dir + "node/";
    std::filesystem::create_directories(sys);
    std::filesystem::create_directories(node);
    os.Setenv("RA", sys);
  }
  void TearDown() override {
    std::filesystem::current_path(savedCwd_);
    DoorTest::TearDown();
  }

  // A complete single-node system with a caller on it.
  void MakeSystem(uint16_t baud = 0, std::string_view name = "Jane Doe", uint16_t timeLeft = 30) {
    WriteFile("sys/CONFIG.RA", bbs::Config(0x0200, sys, sys + "RA.LOG"));
    WriteFile("sys/MODEM.RA", bbs::Blank(kModemImageSize));
    WriteFile("sys/EXITINFO.BBS", bbs::ExitInfo(baud, name, timeLeft));
    WriteFile("sys/DORINFO1.DEF", bbs::DorInfo("COM1"));
  }

  // DoorInit and DoorStart as main runs them, from the node directory;
  // returns the errorlevel when the start ended the door, else -1.
  int Start() {
    std::filesystem::current_path(node);
    DoorInit();
    return EndsWith([] { DoorStart(); });
  }

  // Everything on the local screen, one line per row.
  std::string Screen() const {
    std::string s;
    for (int y = 1; y <= kScreenRows; ++y) s += screen.Row(y) + "\n";
    return s;
  }
  bool Shows(std::string_view text) const { return Screen().find(text) != std::string::npos; }
  // Whether `text` went to the plain console (the start's messages).
  bool Printed(std::string_view text) const { return screen.plain.find(text) != std::string::npos; }

  bbs::RecordingConsole screen;  // the installed console
  std::string sys, node;

 private:
  std::filesystem::path savedCwd_;
};
