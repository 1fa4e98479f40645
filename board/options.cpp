// The board's start-up: command line, caller's name, door directory.
#include "board/options.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

#include "platform/bytes.h"
#include "platform/os.h"
#include "platform/platform.h"

BoardOptionsRecord BoardOptions;
std::string BoardName;
std::string DoorDirectory;

namespace {

constexpr std::array<std::string_view, 5> kNoExitInfoLines = {
    " ",
    "Error! Can not find: EXITINFO.BBS",
    " ",
    "Singe node system: Check the SET RA=C:\\RA Variable",
    "Multi node system: Start RA from Node<x> path.",
};
constexpr int kNoExitInfoErrorlevel = 1;
constexpr std::string_view kDropFileOption = "--dropfile";
constexpr std::string_view kMinutesOption = "--minutes";

// The door's own "--" options, the one list a new one is added to: any
// other argument starting with "--" is refused, so a mistyped one is said.
struct LongOption {
  std::string_view name;
  std::string_view value;  // "--name VALUE" or "--name=VALUE"; empty: none
  std::string_view help;
};
constexpr LongOption kLongOptions[] = {
    {kDropFileOption, "PATH", "the call's DOOR32.SYS, or its directory"},
    {kMinutesOption, "N", "the caller's minutes left, instead of DOOR32.SYS line 9"},
    {"--help", "", "shows this text"},
    {"--version", "", "shows the version"},
};
constexpr size_t kUsageColumn = 17;

constexpr std::string_view kUsageTail =
    "  -D               the menu captions stand still\n"
    "  -H               the caller is shown under the handle\n"
    "  B<digit>         background of the selected caption (0-7, default 1)\n"
    "  F<n>             foreground of the captions (0-15, default 7)\n"
    "  Y<n>             row of the menu line (default 22)\n"
    "  S<n>             pause of an animation step in ms (100-200, default 130)\n"
    "  <n>              a plain number: the node, as hosts append it\n"
    "Any other argument a host appends is ignored.\n"
    "Environment:\n"
    "  RA                   the RA system directory (EXITINFO.BBS, CONFIG.RA)\n"
    "  BELVANO_DIR          the door's directory: BELVANO.DAT, BELVANO.BAK, BELVANO.HIS,\n"
    "                       belvano.ans (default: the program's directory)\n"
    "  DOORLINK             the caller's link: a device path, socket:N, telnet:N (N a\n"
    "                       descriptor or door32), stdio, listen:ADDR:PORT\n"
    "                       (unset: /dev/ttyS<port>)\n"
    "  BELVANO_UTF8         1: the caller's terminal speaks UTF-8; auto: the door asks it\n"
    "  BELVANO_MONITOR_DIR  where the door offers its screen to belvano-sysop monitor\n"
    "  COMSPEC, SHELL       the sysop's shell (Alt-J)\n";

const LongOption* FindLongOption(std::string_view argument) {
  for (const LongOption& o : kLongOptions) {
    if (argument == o.name) return &o;
    if (!o.value.empty() && argument.size() > o.name.size() &&
        argument.substr(0, o.name.size()) == o.name && argument[o.name.size()] == '=')
      return &o;
  }
  return nullptr;
}

void PrintUsage() {
  std::string text = "usage: belvano [OPTIONS]  (started by the BBS for one caller)\n";
  for (const LongOption& o : kLongOptions) {
    std::string form = std::string(o.name) + (o.value.empty() ? "" : " " + std::string(o.value));
    form.resize(std::max(form.size() + 1, kUsageColumn), ' ');
    text += "  " + form + std::string(o.help) + "\n";
  }
  text += kUsageTail;
  std::fputs(text.c_str(), stdout);
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The option letter of an argument that begins with one, else 0.
char OptionLetter(std::string_view argument) {
  if (argument.empty()) return 0;
  const char c = Lower(argument[0]);
  return (c == 'b' || c == 'f' || c == 'y' || c == 's') ? c : 0;
}

// A value above `highest` becomes `fallback`.
int16_t CapAbove(int16_t value, int16_t highest, int16_t fallback) {
  return value > highest ? fallback : value;
}

}  // namespace

int16_t ReadSignedNumber(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  if (i == text.size()) return 0;
  int32_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (hex ? !IsHexDigit(c) : !(c >= '0' && c <= '9')) return 0;
    value = value * (hex ? 16 : 10) + (hex ? HexValue(c) : c - '0');
    if (value > 0xFFFF) return 0;
  }
  // Hexadecimal is a 16-bit pattern ($FFFF is -1); decimal must fit as it is.
  if (hex) {
    value = static_cast<int16_t>(static_cast<uint16_t>(value));
  } else if (value > INT16_MAX + (negative ? 1 : 0)) {
    return 0;
  }
  return static_cast<int16_t>(negative ? -value : value);
}

std::string OptionNumberText(std::string_view argument) {
  const size_t n = argument.size();
  // The working copy, padded so that a short argument's missing places
  // read as nothing rather than past its end.
  std::string w(argument);
  w.resize(n + 4, '\0');
  std::string text;
  switch (OptionLetter(argument)) {
    case 'b':
      // One digit only; "B" alone has no character after the letter, so its
      // text is empty and it reads as 0.
      if (n >= 2) text = w.substr(1, 1);
      break;
    case 'f':
    case 'y':
      w[0] = w[1];
      if (n == 3) w[1] = w[2];
      text = w.substr(0, n - 1);
      break;
    case 's':
      w[0] = w[1];
      w[1] = w[2];
      w[2] = w[3];
      text = w.substr(0, n - 1);
      break;
    default:
      break;
  }
  return text;
}

void ReadCommandLine(const std::vector<std::string>& arguments) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    // The drop file's arguments are no options, whatever letter they start
    // with; the node argument is one of the board's arguments too.
    if (zaru::ReadDropArgument(arguments, i, BoardOptions.Drop)) continue;
    const std::string& a = arguments[i];
    if (a == "-D" || a == "-d") BoardOptions.NoAnimation = true;
    if (a == "-H" || a == "-h") BoardOptions.UseHandle = true;
    const char letter = OptionLetter(a);
    if (letter == 0) continue;
    const int16_t number = ReadSignedNumber(OptionNumberText(a));
    switch (letter) {
      case 'b':
        BoardOptions.HighlightBackground =
            CapAbove(number, kHighestBackground, kBackgroundFallback);
        break;
      case 'f':
        BoardOptions.CaptionForeground = CapAbove(number, kHighestForeground, kForegroundFallback);
        break;
      case 'y':
        BoardOptions.MenuRow = CapAbove(number, kHighestMenuRow, kMenuRowFallback);
        break;
      case 's':
        BoardOptions.TickMs =
            (number > kHighestTickMs || number < kLowestTickMs) ? kTickMsFallback : number;
        break;
      default:
        break;
    }
  }
}

int AnswerProgramOptions(const std::vector<std::string>& arguments) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a.rfind("--", 0) != 0) continue;
    const LongOption* option = FindLongOption(a);
    if (option == nullptr) {
      std::fprintf(stderr, "belvano: unknown option %s (belvano --help lists them)\n", a.c_str());
      return kUnknownOptionStatus;
    }
    if (option->name == "--help") {
      PrintUsage();
      return 0;
    }
    if (option->name == "--version") {
      std::printf("belvano %s\n", BELVANO_VERSION);
      return 0;
    }
    // Its value may itself start with "--".
    if (!option->value.empty() && a == option->name) ++i;
  }
  return -1;
}

std::string ReadCallerRecord() {
  if (zaru::ChooseCaller(BoardOptions.Drop)) return ReadBoardExitInfo();
  return zaru::CallerRecord();
}

std::string ReadBoardExitInfo() {
  // 1, 2. The separator is always added; with RA unset the path names the root.
  DosFile file;
  const std::string path = zaru::OpenRaRecord(file);
  if (path.empty()) {
    // 3. The door device is not up yet: these go to the plain console.
    for (std::string_view line : kNoExitInfoLines) zaru::WriteLine(line);
    zaru::End(kNoExitInfoErrorlevel);
  }
  // 4. A short or unreadable record is a run-time fault.
  std::string record(kExitInfoSize, '\0');
  const long got = file.Read(record.data(), static_cast<long>(kExitInfoSize));
  // Some hosts write an older, shorter record: the line says so, with the
  // whole path, instead of ending with a bare read error.
  const auto shown = [&path] {
    std::string host = HostPath(path);
    return host.empty() || host[0] != '/' ? CurrentDirectory() + "/" + host : host;
  };
  if (got < 0)
    zaru::Fault(file.Error() != 0 ? file.Error() : kErrDiskRead, "read", shown(), file.Reason());
  if (got != static_cast<long>(kExitInfoSize))
    zaru::Fault(kErrDiskRead, "read", shown(),
                "the record is cut short (" + std::to_string(got) + " of " +
                    std::to_string(kExitInfoSize) +
                    " bytes); for a host that writes DOOR32.SYS, name it with --dropfile");
  file.Close();
  return record;
}

void ChooseBoardName(const std::string& exitInfo) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(exitInfo.data());
  const size_t field = BoardOptions.UseHandle ? kExitInfoUserHandle : kExitInfoUserName;
  BoardName = GetShortString(bytes, field, kBoardNameCapacity);
  if (BoardName.size() > kBoardNameShown) BoardName.resize(kBoardNameShown);
}

void FindDoorDirectory() {
  // BELVANO_DIR, else the program's directory. The DOS rule cut the 11
  // characters of "BELVANO.EXE" off the program's path; here the program
  // file is "belvano", so cutting a fixed count would eat into the
  // directory: the kit keeps the program file's own directory.
  DoorDirectory = CutTo(zaru::DoorDirectory(), kDoorDirectoryCapacity);
}
