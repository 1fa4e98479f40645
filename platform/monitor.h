// The node monitor: a door without a terminal of its own (a caller on a
// socket or on stdio, started by a BBS with no console) offers its local
// screen and keyboard on a UNIX socket that only its user can reach, and the
// sysop tool attaches to it from any terminal.
//
// On the socket (SOCK_SEQPACKET, one message each):
//   door to tool: 'H' and the door's system (its directory, as
//                 MonitorSystemName gives it), first of all on attach;
//                 'F', cursor column, cursor row, then the 80 x 25 cells
//                 row by row as (character, attribute) pairs; 'B' a beep;
//                 'U' another tool is attached already (then the door closes).
//                 'S' the sysop pressed Alt-J: run the sysop's own shell in
//                 the tool's terminal.
//   tool to door: the sysop's keys as PC keys (a character, or 0 and the
//                 scan code), taken by the door as local keys; the pairs
//                 0 FEh (the shell has started) and 0 FFh (it has ended),
//                 which no key sends.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/console.h"

constexpr char kMonitorHello = 'H';
constexpr char kMonitorFrame = 'F';
constexpr char kMonitorBeep = 'B';
constexpr char kMonitorBusy = 'U';
constexpr char kMonitorShell = 'S';
constexpr uint8_t kMonitorShellStarted = 0xFE, kMonitorShellEnded = 0xFF;
// How long the door waits for the tool to start the shell.
constexpr int kMonitorShellStartMs = 2000;
constexpr size_t kMonitorFrameSize = 3 + 2 * kScreenColumns * kScreenRows;
// The key that detaches the tool: Ctrl-] (GS), as telnet clients use it.
constexpr uint8_t kMonitorDetachKey = 0x1D;
// The tool's keys the door keeps at most: as the link's input, the socket is
// read only while fewer wait, so a tool that floods is held up, not stored.
constexpr size_t kMonitorKeyLimit = 250;
// A door that found its node's socket held tries again this often (at its
// next key poll after that, so an idle door wakes no more than it does).
constexpr int64_t kMonitorOfferRetryMs = 60000;

// Where the sockets live: $<prefix>_MONITOR_DIR, else /tmp/<prefix>-<uid>
// (the door's prefix in lower case: BELVANO_MONITOR_DIR, /tmp/belvano-<uid>). It
// must be a directory of this user that nobody else can enter.
std::string MonitorDirectory();
// A system's name as door and tool both give it: the real path of its
// directory (the door's directory, where its own files are), no trailing
// separator; the path as given when it cannot be resolved.
std::string MonitorSystemName(const std::string& directory);
// The socket of node `node` of `system` in that directory: the node and a
// hash of the system's name, so that two systems of one user never meet and
// the name stays short (a socket's path has room for 107 bytes).
std::string MonitorSocketPath(int node, const std::string& system);
// The part of a socket's file name that says its system.
std::string MonitorSystemTag(const std::string& system);
// Makes the directory when it is missing; false, with `why`, when it is not
// private to this user.
bool PrepareMonitorDirectory(std::string& why);
// Where the tool looks for doors: $<prefix>_MONITOR_DIR, else this user's
// directory; root, who may watch any user's doors, looks in every user's
// /tmp/<prefix>-<uid> as well.
std::vector<std::string> MonitorDirectories();
// A directory the tool may attach in: a directory (not a link) closed to
// everybody but its owner, who is this user, or any user when run as root.
bool MonitorDirectoryTrusted(const std::string& dir, std::string& why);

// The headless console with a monitor: cells are kept, and while a tool is
// attached they are sent to it and its keys arrive as the local keyboard's.
// One tool at a time: a second is turned away while the first stays.
class MonitorConsole : public HeadlessConsole {
 public:
  ~MonitorConsole() override;
  bool KeyWaiting() override;
  uint8_t ReadKey() override;
  void Refresh() override;
  // With no tool attached and no offer to try again nothing is sent, and
  // the socket answers from the latest look, taken together with the
  // link's (the link's Quiet asks it).
  bool Quiet() override;
  // One descriptor for the idle wait that wakes for a tool that connects
  // and for the keys of the tool attached.
  int InputFd() const override { return epollFd_; }
  void Beep() override;
  // The sysop's shell runs in the attached tool's terminal; the door waits
  // for it as for a shell of its own.
  bool CanRunShellElsewhere() const override { return Attached(); }
  bool RunShellElsewhere() override;

  // Offers the screen on the socket of node `node` of `system`; false, with
  // `why`, when it cannot (another live door holds it, or the directory is
  // not private). A socket held by another door is asked for again every
  // kMonitorOfferRetryMs.
  bool Offer(int node, const std::string& system, std::string& why);
  bool Attached() const { return clientFd_ >= 0; }
  // The cells are seen while a tool is attached.
  bool Watched() const override { return Attached(); }

 private:
  void Service(int waitMs);
  void Accept();
  // Closes the listening socket and removes its name; an attached tool stays.
  void StopOffering();
  void Detach();
  void SendFrame(bool now);
  void SendHello();
  // Reads the tool's keys while fewer than kMonitorKeyLimit wait; at the
  // limit the socket is left unread (and out of the idle wait) until the
  // door has taken some.
  void TakeToolKeys();
  void WatchTool(bool keys);
  void RetryOffer();
  // Waits (up to `ms`, or for ever when -1) for the tool's pair 0 `code`;
  // keys that come first are kept. False on time-out or when it went away.
  bool AwaitToolPair(uint8_t code, int ms);

  int epollFd_ = -1, listenFd_ = -1, clientFd_ = -1;
  bool toolWatched_ = false;
  std::string path_, system_;
  int retryNode_ = 0;
  int64_t retryAtMs_ = 0;
  std::deque<uint8_t> keys_;
  uint64_t sentGeneration_ = ~0ull;
  int sentX_ = 0, sentY_ = 0;
  int64_t lastSendMs_ = 0;
};

// The door's directory, once it is known: the system whose node the door
// offers. Without it the program's own directory is taken.
void MonitorSystemKnown(const std::string& directory);
// Tells the installed console the door's node once it is known: a monitor
// console then offers itself on that node's socket. Other consoles ignore it.
void MonitorNodeKnown(int node);

// The tool's side: attaches this terminal to the door on `socketPath`, node
// `node` of `system` (a door whose hello names another system is left at
// once), until the sysop detaches or the call ends. Returns the exit status;
// `message` is what to tell the sysop afterwards.
int AttachMonitor(const std::string& socketPath, int node, const std::string& system,
                  std::string& message);
