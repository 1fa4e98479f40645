// belvano-sysop: dispatches to its subcommands.
#include "tools/sysop.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "board/options.h"
#include "door/hooks.h"
#include "platform/platform.h"

namespace {

constexpr const char* kUsage =
    "usage: belvano-sysop COMMAND [ARGS]\n"
    "  make-bbs DIR [--name NAME] [--handle HANDLE] [--ansi|--avatar|--plain|--rip]\n"
    "           [--minutes N] [--node N] [--multi-node] [--remote BAUD] [--com N]\n"
    "           [--security N] [--screen-length N] [--force]\n"
    "      makes a test BBS in DIR with a caller on the node (local unless --remote);\n"
    "      files already there are replaced only with --force\n"
    "  list [--json] [FILE]      lists BELVANO.DAT (default: beside the program)\n"
    "  remove ROW [REPLY] [FILE] takes request ROW, or its reply REPLY, off the board\n"
    "  clear [FILE]              empties the board\n"
    "  check [FILE]              reports damage in BELVANO.DAT (exit status 2 when damaged)\n"
    "  repair [FILE]             mends it, keeping every good record (old file: BELVANO.BAK)\n"
    "  monitor [NODE]            watches and works the local screen of a door without a\n"
    "                            terminal (Ctrl-] detaches, the call goes on)\n"
    "FILE is BELVANO.DAT or its directory; without it, $BELVANO_DIR or the tool's directory.\n";

// The board's save lock waits through the clock seam; the tool needs no
// more of the platform than plain sleeping.
class ToolClock : public Clock {
 public:
  uint32_t Ticks() override {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() / 55);
  }
  DateTime Now() override { return DateTime{}; }
  void SleepMs(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  void IdleWait(int maxMs, int, int) override { SleepMs(maxMs); }
};

}  // namespace

int Fail(const std::string& message) {
  std::cerr << "belvano-sysop: " << message << "\n";
  return 1;
}

std::string ToolDirectory() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return self.parent_path().string() + "/";
}

std::string BoardFilePath(const std::string& given) {
  if (given.empty()) {
    // The door's own rule: BELVANO_DIR, else the program's directory.
    const char* chosen = std::getenv("BELVANO_DIR");
    if (chosen && *chosen) return (std::filesystem::path(chosen) / "BELVANO.DAT").string();
    return ToolDirectory() + "BELVANO.DAT";
  }
  std::error_code ec;
  if (std::filesystem::is_directory(given, ec))
    return (std::filesystem::path(given) / "BELVANO.DAT").string();
  return given;
}

std::string Cp437ToUtf8(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    const char32_t u = kCp437ToUnicode[c];
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

int main(int argc, char** argv) {
  // Before anything is opened: a board file must never become standard output.
  OpenStandardDescriptors();
  // The board's names: BELVANO_DIR, BELVANO_MONITOR_DIR.
  zaru::SetIdentity(BoardIdentity());
  ToolClock clock;
  Sys().clock = &clock;
  InstallLinuxOs();
  InstallDoorHooks();
  const Arguments all(argv + 1, argv + argc);
  if (all.empty() || all[0] == "--help" || all[0] == "-h") {
    std::cout << kUsage;
    return all.empty() ? 1 : 0;
  }
  const Arguments rest(all.begin() + 1, all.end());
  if (all[0] == "make-bbs") return MakeBbsCommand(rest);
  if (all[0] == "list") return ListCommand(rest);
  if (all[0] == "remove") return RemoveCommand(rest);
  if (all[0] == "clear") return ClearCommand(rest);
  if (all[0] == "check") return CheckCommand(rest);
  if (all[0] == "repair") return RepairCommand(rest);
  if (all[0] == "monitor") return MonitorCommand(rest);
  std::cerr << kUsage;
  return Fail("unknown command: " + all[0]);
}
