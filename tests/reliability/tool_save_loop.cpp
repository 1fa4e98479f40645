// Saves the board over and over, as callers ending one after another would:
// each round loads BELVANO.DAT from DIR, adds one request or reply (the
// round's number decides which) and saves. Before each round it prints the
// round's number, so that a test that kills it knows which save was under
// way.
//
//   tool_save_loop DIR FIRST COUNT
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "board/store.h"
#include "door/hooks.h"
#include "platform/linux.h"
#include "platform/platform.h"

namespace {

class PlainClock : public Clock {
 public:
  uint32_t Ticks() override { return 0; }
  DateTime Now() override { return {}; }
  void SleepMs(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  void IdleWait(int maxMs, int, int) override { SleepMs(maxMs); }
};

// The real lock wait: this tool saves beside real doors.
class ExitOs : public LinuxOs {
 public:
  std::string ProgramPath() override { return {}; }
  std::string Getenv(const std::string&, bool* found) override {
    if (found) *found = false;
    return {};
  }
  int RunCommand(const std::string&) override { return 0; }
  [[noreturn]] void Exit(int errorlevel) override { std::_Exit(errorlevel); }
};

// Round g: every third round a request, otherwise a reply to the newest
// request; lengths vary so that records differ in more than one byte.
void AddRound(long g) {
  const std::string tail(static_cast<size_t>(g % 20), '.');
  if (g % 3 == 0 || RequestTable.Count == 0) {
    if (RequestTable.Count == kBoardRows) DropOldestRequest();
    AppendRequest("Caller " + std::to_string(g % 5), "request " + std::to_string(g) + tail);
    return;
  }
  const int k = RequestTable.Count;
  if (RequestTable.ReplyCount[k] == kRepliesPerRow) DropOldestReply(k);
  AppendReply(k, "reply " + std::to_string(g) + tail);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tool_save_loop DIR FIRST COUNT\n");
    return 2;
  }
  PlainClock clock;
  ExitOs os;
  HeadlessConsole console;
  Sys().clock = &clock;
  Sys().os = &os;
  Sys().console = &console;
  InstallDoorHooks();
  std::string dir = argv[1];
  if (dir.back() != '/') dir += '/';
  const long first = std::atol(argv[2]), count = std::atol(argv[3]);
  for (long g = first; g < first + count; ++g) {
    std::printf("%ld\n", g);
    std::fflush(stdout);
    LoadBoard(dir);
    AddRound(g);
    SaveBoard();
  }
  return 0;
}
