// The door kit's public face: everything a door author calls, in one
// header. It includes nothing of the kit's inner headers, so that a door
// built on the installed kit sees only these declarations.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "zaru/version.h"

class DosFile;

namespace zaru {

// ---- Start and end ----

// Who the door is: its name and version, its log's file name (the log in
// the door's directory where the host keeps no BBS log), the prefix of its
// environment variables (<prefix>_DIR names the directory of the door's
// own files, <prefix>_UTF8 and <prefix>_MONITOR_DIR as the guide says), and
// what other nodes see the caller doing while the door runs.
struct Identity {
  std::string name = "ZARU";
  std::string version = "3.00";
  std::string logName = "ZARU.LOG";
  std::string envPrefix = "ZARU";
  std::string activity = "Using a door created with ZARU v3.00";
};
// Sets the identity; call it before Start.
void SetIdentity(const Identity& identity);
const Identity& DoorIdentity();

// Brings the door up for the caller: the platform, the caller's record
// (the DOOR32.SYS --dropfile names, else node<N>/door32.sys for a node
// argument N, else the RA files, else a DOOR32.SYS here), the link DOORLINK
// names, the local screen. Returns the arguments the kit did not take (all
// but --dropfile and --minutes with their values). A door that cannot
// start ends here (errorlevel 1), with one line on the screen and on
// standard error that says why.
std::vector<std::string> Start(int argc, char** argv);
// Start in two steps, for a door that reads its own files (and may end on
// a fault in them) before the caller's link is opened and anything is
// shown: Begin finds and reads the caller's record (and ends the door with
// one line when a drop file named or found cannot be used); Open brings up
// the link, the local screen and the status line. Begin returns the same
// arguments as Start. CallerFromRaFiles tells which record Begin took: the
// RA files (then Open reads EXITINFO.BBS; also when none was found), or a
// DOOR32.SYS.
std::vector<std::string> Begin(int argc, char** argv);
bool CallerFromRaFiles();
void Open();
// True once Open has made the caller's link the door's output.
bool Opened();
// Begin's own steps, for a door that reads its command line itself (and
// keeps the drop file's arguments in its own options):
// Init installs the platform and the door's exit step;
void Init();
// what a command line says about the drop file, as written there;
struct DropFileRequest {
  bool named = false;         // "--dropfile" was given (its path may be empty)
  std::string path;           // "--dropfile PATH": DOOR32.SYS or its directory
  std::string node;           // the node argument: the first argument that reads as a number
  bool minutesGiven = false;  // "--minutes N" was given
  std::string minutes;        // its N: the caller's minutes, whatever line 9 says
};
// ReadDropArgument takes arguments[i] into `request` when it is
// "--dropfile PATH", "--dropfile=PATH", "--minutes N" or "--minutes=N"
// (true; `i` then stands on its last part); the first argument that reads
// as a number is noted as the node argument and not taken (false);
bool ReadDropArgument(const std::vector<std::string>& arguments, size_t& i,
                      DropFileRequest& request);
// ChooseCaller chooses the caller's record as Begin does (the sysop's
// --dropfile, then the node's own DOOR32.SYS, the RA files, a DOOR32.SYS
// here) and starts the session on a DOOR32.SYS; true for the RA files, and
// when none is there (the door then says so in its own words).
bool ChooseCaller(const DropFileRequest& request);
// OpenRaRecord opens the caller's EXITINFO.BBS for reading and writing, as
// ChooseCaller found it (through RA, else here); the path opened, empty when
// neither opens.
std::string OpenRaRecord(DosFile& file);
// The caller's record in the layout of EXITINFO.BBS (2363 bytes), as read
// or built from DOOR32.SYS.
std::string CallerRecord();

// For a tool that works on a door's files with no caller (a sysop's tool):
// the system's services and the kit's slots, no console and no link.
void InitTool();

// Ends the door: the caller's record is written back, the link released
// without hanging up, and the program ends with `errorlevel`.
[[noreturn]] void End(int errorlevel = 0);
// A last step of the door's own, run once at every end after Open (End, the
// caller hanging up or running out of time, the sysop's keys, a fault),
// first, while the link and the screens are still up: a goodbye, or a
// save. nullptr takes it away.
void OnExit(void (*lastStep)());

// Every module of the kit back at program start, the identity too (tests,
// fuzzers); the fixture DoorTest of zaru/testing.h calls it.
void ResetKitState();

// ---- The caller ----

struct Caller {
  std::string name, handle, city;
  int node = 1;
  int securityLevel = 0;
  int minutesLeft = 0;
  bool local = false;  // the sysop at the console, nobody on a link
  bool ansi = false, avatar = false;
  int screenRows = 24;
};
Caller TheCaller();

// The directory of the door's own files, ending in "/" (or empty): <prefix>_DIR
// when that is set, else the program's directory; and a file's path in it.
std::string DoorDirectory();
std::string DoorFile(std::string_view name);

// Appends one line to the log (the BBS's, or the door's own).
void Log(std::string_view text);
// A fault the door cannot go on after: a run-time fault with its classic
// number (2 file not found, 5 access denied, 100 read, 101 write, 103 file
// not open); the line "Runtime error N: cannot OPERATION PATH: REASON" on
// standard error and in the log, then the end with errorlevel N.
[[noreturn]] void Fault(int number, std::string_view operation, std::string_view path,
                        std::string_view reason);
[[noreturn]] void Fault(int number);
// What other nodes see the caller doing.
void SetActivity(std::string_view text);
// The kit's own English text number n of the RA language texts (what the
// kit shows without a .RAL file); empty when it has none.
std::string BuiltInText(int n);

// ---- Output ----
// Text written by the door itself holds colour codes ("`f14:", see the
// author's guide); text that came from a caller goes through Escape, or in
// as an argument of Print and Format, which escape it.

// Shows text from a caller as text: its backticks and control bytes never act.
std::string Escape(std::string_view callerText);
// An argument of Print and Format that is the door's own text: its colour
// codes act.
struct Codes {
  std::string_view text;
};

// The pieces of one write statement: text with colour codes as it stands,
// a single byte, a number in decimal.
void Put(std::string_view text);
void Put(char c);
template <std::integral T>
requires(!std::same_as<T, char> && !std::same_as<T, unsigned char> &&
         !std::same_as<T, bool>) void Put(T number) {
  Put(std::string_view(std::to_string(number)));
}
// Ends a write statement: what was put goes out as one (centring, and the
// caller's link, see the guide).
void Flush();
// One write statement: its pieces, then Flush.
template <class... T>
void Write(const T&... pieces) {
  (Put(pieces), ...);
  Flush();
}
// The same, ended by a line end (CR LF).
template <class... T>
void WriteLine(const T&... pieces) {
  Write(pieces..., "\r\n");
}
void ClearScreen();
// Column 1..80, row 1..25 (the status line's rows excluded while it shows).
void MoveTo(int column, int row);
// Foreground 0..15, background 0..7.
void SetColour(int foreground, int background = 0);
// Shows a text file (the caller's variant: .ANS, .AVT, .ASC first); returns
// 0 when shown, 1 when there was no file, else the stop key pressed.
int ShowFile(std::string_view name, std::string_view stopKeys = {}, bool paging = true);
// Waits (ms), keeping the watchdogs and the keys going.
void Pause(int ms);
// Waits until everything written has left for the caller (or the carrier
// has gone).
void WaitSent();
// The sysop's status line: page 1..9 on rows 24-25 (the door then has rows
// 1-23), 10 off (all 25 rows the door's).
void StatusLine(int page);

// A format text checked where it is written: every "{}" (or "{:layout}")
// takes one argument, "{{" and "}}" are braces. The layout: an optional
// alignment "<", ">" or "^", an optional 0 (numbers), a width up to 80.
template <class... Args>
struct FormatText {
  std::string_view text;
  template <class S>
  requires std::convertible_to<const S&, std::string_view>
  consteval FormatText(const S& s) : text(s) {
    if (CountPlaceholders(text) != sizeof...(Args)) FormatMismatch();
  }
  // Not constant: reached only when the count is wrong, so that the
  // compiler names the call with the wrong number of arguments.
  static void FormatMismatch() {}
  static constexpr int CountPlaceholders(std::string_view t) {
    int n = 0;
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '{') {
        if (i + 1 < t.size() && t[i + 1] == '{') {
          ++i;
          continue;
        }
        const size_t close = t.find('}', i);
        if (close == std::string_view::npos) return -1;
        ++n;
        i = close;
      } else if (t[i] == '}') {
        if (i + 1 >= t.size() || t[i + 1] != '}') return -1;
        ++i;
      }
    }
    return n;
  }
};

// One argument made text: `raw` for the door's own codes, else escaped.
struct FormatPiece {
  std::string text;
  bool raw = false;
  bool number = false;
};
inline FormatPiece PieceOf(std::string_view s) { return {std::string(s)}; }
inline FormatPiece PieceOf(const char* s) { return {std::string(s)}; }
inline FormatPiece PieceOf(const std::string& s) { return {s}; }
inline FormatPiece PieceOf(char c) { return {std::string(1, c)}; }
inline FormatPiece PieceOf(Codes c) { return {std::string(c.text), true}; }
template <std::integral T>
requires(!std::same_as<T, char> && !std::same_as<T, bool>) FormatPiece PieceOf(T n) {
  return {std::to_string(n), false, true};
}
// A yes/no shown as a word would be a guess at the door's language.
FormatPiece PieceOf(bool) = delete;

// The format text with its placeholders filled.
std::string FormatPieces(std::string_view format, const FormatPiece* pieces, size_t count);

template <class... Args>
std::string Format(FormatText<std::type_identity_t<Args>...> format, const Args&... args) {
  const FormatPiece pieces[sizeof...(Args) + 1] = {PieceOf(args)..., {}};
  return FormatPieces(format.text, pieces, sizeof...(Args));
}
template <class... Args>
void Print(FormatText<std::type_identity_t<Args>...> format, const Args&... args) {
  const FormatPiece pieces[sizeof...(Args) + 1] = {PieceOf(args)..., {}};
  Write(FormatPieces(format.text, pieces, sizeof...(Args)));
}
template <class... Args>
void PrintLine(FormatText<std::type_identity_t<Args>...> format, const Args&... args) {
  const FormatPiece pieces[sizeof...(Args) + 1] = {PieceOf(args)..., {}};
  Write(FormatPieces(format.text, pieces, sizeof...(Args)) + "\r\n");
}

// ---- Input ----

// Keys as ReadKey gives them: a character 1..255, or an extended key as
// 256 + its PC scan code.
namespace Key {
constexpr int Backspace = 8, Tab = 9, Enter = 13, Esc = 27, Del127 = 127;
constexpr int Extended = 256;
constexpr int F1 = Extended + 59, F10 = Extended + 68, Home = Extended + 71, Up = Extended + 72,
              PgUp = Extended + 73, Left = Extended + 75, Right = Extended + 77,
              End = Extended + 79, Down = Extended + 80, PgDn = Extended + 81, Ins = Extended + 82,
              Del = Extended + 83;
}  // namespace Key

// The next key of the caller or the sysop, waiting for one.
int ReadKey();
// True when a key waits.
bool KeyWaiting();
// Drops the keys typed ahead.
void FlushKeys();
// A key of the sysop's keyboard (an extended key, Key::Extended + scan
// code) that runs `action` at once, from inside whatever key read waits,
// and is not read as a key; nullptr gives the key back. The kit's own
// sysop keys (F1-F10, Alt keys) are taken first at door start.
void OnSysopKey(int key, void (*action)());

// A line input field: where it is, how long, its colours, which characters
// it takes. Column and row 0 mean where the cursor is.
struct Field {
  int column = 0, row = 0;
  size_t length = 40;
  int foreground = 15, background = 1;
  // The characters it takes; empty takes every printable one.
  std::string_view accept;
  bool upperCase = false;
  char fill = ' ';
};
// Lets the caller type into `field`, starting with `text` (to edit it):
// Left, Right, Home, End, Backspace and Del edit; Enter takes the text
// (true); ESC leaves it as it was (false).
bool InputLine(const Field& field, std::string& text);

// Asks `prompt` and waits for Y, N, or Enter (the default). The prompt is
// the door's own text, colour codes allowed.
bool AskYesNo(std::string_view prompt, bool yesByDefault = true);
// Asks `prompt` and waits for one key of `keys` (letters taken either
// case); returns it as it stands in `keys`. With `keys` empty, any key
// ("Press any key"): the character, or 0 for an extended key.
char AskKey(std::string_view prompt, std::string_view keys);

// A lightbar menu: items drawn from (column, row), one under another (or
// side by side), the bar moved with the arrows, Home and End, chosen by
// Enter or by an item's hot key (either case).
struct Lightbar {
  int column = 1, row = 1;
  std::vector<std::string> items;  // plain texts: the bar gives their colours
  bool sideBySide = false;
  int gap = 2;  // columns between items side by side
  int foreground = 7, background = 0;
  int barForeground = 15, barBackground = 1;
  int start = 0;  // the item under the bar at first
  // Each item's hot key, by place (a blank: none); empty: each item's
  // first character.
  std::string hotKeys;
};
// The index of the item chosen; -1 when ESC leaves the menu.
int LightbarMenu(const Lightbar& menu);
// Shows a menu screen (a text file, by its name) that a key of `keys` may
// interrupt, then waits for one of them; returns it as it stands in `keys`.
// Without the file, `prompt` is written instead.
char HotkeyMenu(std::string_view screenFile, std::string_view prompt, std::string_view keys);

// ---- Shared files ----
// A file every node reads and writes (a one-liner wall, a poll's votes):
// a save takes the nodes' lock, reads the file as it is now, lets the door
// merge its change into it, and replaces the file at once (a new file
// flushed to disk, renamed over the old), so that two nodes saving at once
// both keep their changes and a crash leaves the old file or the new one.
struct SharedFile {
  std::string directory;  // empty or ending in "/"
  std::string name;       // e.g. "WALL.DAT"
  // The lock's and the new file's names: by default the name's stem with
  // ".LCK" and ".NEW".
  std::string lockName, newName;
  // Where the file as it was is kept when a change asks (SharedWrite's
  // keepOld; every change, with keepEveryOld).
  std::string backupName;
  bool keepEveryOld = false;
  // Refuse (rather than go on) when a file made cannot get the owner of
  // the one it replaces: for a tool run by another user than the doors.
  bool strictOwner = false;
};
// Why a read or a save failed: the step, a classic fault number (as the
// door's run-time faults have them), and the one line for the sysop.
enum class SharedStep { Lock, Read, Backup, Write };
struct SharedTrouble {
  SharedStep step = SharedStep::Lock;
  int fault = 0;
  std::string operation, path, reason;
  // "cannot OPERATION PATH: REASON"
  std::string Text() const;
};
// The lock's and the new file's names as a save uses them.
std::string LockName(const SharedFile& file);
std::string NewName(const SharedFile& file);
// What a save needs that no wait can mend - the lock, and room for the new
// file beside the shared one - tried under the lock: at start, so that a
// door that could keep nothing says so before the caller types anything.
// `room`, when given, may get the file the check made without a name, a
// descriptor for the door to hold until its first save needs one.
bool CheckShared(const SharedFile& file, SharedTrouble& trouble, DosFile* room = nullptr);
// The whole file (empty when there is none); false when it is there but
// cannot be read, or is no plain file.
bool ReadShared(const SharedFile& file, std::string& bytes, SharedTrouble& trouble);
// What a change makes of the file: the bytes to store (a change returns
// them as a string), or nothing to write at all; and whether the file as
// it was is kept under SharedFile::backupName first.
struct SharedWrite {
  // A change returns its bytes as they are.
  SharedWrite(std::string newBytes) : bytes(std::move(newBytes)) {}  // NOLINT
  SharedWrite(const char* newBytes) : bytes(newBytes) {}             // NOLINT
  static SharedWrite Nothing() {
    SharedWrite w{std::string()};
    w.write = false;
    return w;
  }
  std::string bytes;
  bool write = true;
  bool keepOld = false;
};
// `change` gets the bytes stored now (`existed` false when there is no
// file) and says what to store; `done`, when given, runs once the new file
// is in place, before the directory's flush, the lock still held (a
// history line of what was saved).
// False, the file left as it was, when the save cannot be made.
using SharedChange = std::function<SharedWrite(const std::string& stored, bool existed)>;
bool SaveShared(const SharedFile& file, const SharedChange& change, SharedTrouble& trouble,
                const std::function<void()>& done = {});

// The lines of a text file's bytes, each without its line end (LF or
// CR LF); a last line without one counts too.
std::vector<std::string> Lines(std::string_view bytes);

}  // namespace zaru
