// belvano-sysop: dispatches to its subcommands.
#include "tools/sysop.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "board/options.h"
#include "platform/cp437.h"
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
    "  repair [FILE]             mends it, keeping every good record\n"
    "  history [--json] [DIR]    what was added, replied, removed, cleared and repaired,\n"
    "                            when, where and by whom (BELVANO.HIS), newest last\n"
    "  monitor [NODE] [DIR]      watches and works the local screen of a door of the system\n"
    "                            in DIR without a terminal (Ctrl-] detaches, the call goes on)\n"
    "FILE is BELVANO.DAT or its directory; without it, $BELVANO_DIR or the tool's directory.\n"
    "remove, clear and repair keep the board as it was in BELVANO.BAK.\n"
    "  --help                    shows this text\n"
    "  --version                 shows the version\n"
    "Environment:\n"
    "  BELVANO_DIR               the door's directory (BELVANO.DAT, BELVANO.HIS)\n"
    "  BELVANO_MONITOR_DIR       where doors offer their screens (monitor)\n";

// The board's save lock waits through the clock seam; the tool needs no
// more of the platform than plain sleeping.
class ToolClock : public Clock {
 public:
  uint32_t Ticks() override {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() / 55);
  }
  // The history's times are the wall clock's.
  DateTime Now() override { return WallClockNow(); }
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
  for (unsigned char c : bytes) AppendCp437AsUtf8(out, c);
  return out;
}

std::string JsonString(const std::string& cp437) {
  std::string out = "\"";
  for (char c : Cp437ToUtf8(cp437)) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (static_cast<unsigned char>(c) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned char>(c));
      out += esc;
      continue;
    }
    out.push_back(c);
  }
  return out + "\"";
}

std::string CountOf(size_t n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string ToolWho() {
  const passwd* user = getpwuid(getuid());
  std::string who =
      "belvano-sysop " + (user ? std::string(user->pw_name) : "uid " + std::to_string(getuid()));
  // Run through sudo: the sysop behind root is the one to know.
  const char* sudoUser = std::getenv("SUDO_USER");
  if (getuid() == 0 && sudoUser && *sudoUser) who += " (sudo by " + std::string(sudoUser) + ")";
  return who;
}

int main(int argc, char** argv) {
  // Before anything is opened: a board file must never become standard output.
  OpenStandardDescriptors();
  // The board's names: BELVANO_DIR, BELVANO_MONITOR_DIR.
  zaru::SetIdentity(BoardIdentity());
  ToolClock clock;
  Sys().clock = &clock;
  zaru::InitTool();
  const Arguments all(argv + 1, argv + argc);
  if (all.empty() || all[0] == "--help" || all[0] == "-h") {
    std::cout << kUsage;
    return all.empty() ? 1 : 0;
  }
  if (all[0] == "--version") {
    std::cout << "belvano-sysop " << BELVANO_VERSION << "\n";
    return 0;
  }
  if (all[0].rfind("--", 0) == 0)
    return Fail("unknown option " + all[0] + " (belvano-sysop --help lists them)");
  const Arguments rest(all.begin() + 1, all.end());
  if (all[0] == "make-bbs") return MakeBbsCommand(rest);
  if (all[0] == "list") return ListCommand(rest);
  if (all[0] == "remove") return RemoveCommand(rest);
  if (all[0] == "clear") return ClearCommand(rest);
  if (all[0] == "check") return CheckCommand(rest);
  if (all[0] == "repair") return RepairCommand(rest);
  if (all[0] == "monitor") return MonitorCommand(rest);
  if (all[0] == "history") return HistoryCommand(rest);
  std::cerr << kUsage;
  return Fail("unknown command: " + all[0]);
}
