// The Linux implementations behind the platform seams, and the pure pieces
// they are built from (code page 437, key decoding, telnet), declared here so
// that the tests and the demonstration tools can reach them. Only platform/
// code and tests include this header.
#pragma once

#include <termios.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/platform.h"

// ---- Code page 437 ----

// The Unicode character shown for each CP437 byte (0 and 255 show a blank).
extern const char32_t kCp437ToUnicode[256];
// Appends the UTF-8 form of the glyph of CP437 byte `c`.
void AppendCp437AsUtf8(std::string& out, uint8_t c);
// The CP437 byte for a Unicode character; '?' when CP437 has none.
uint8_t UnicodeToCp437(char32_t u);
// Whether a UTF-8 caller gets byte `c` as its glyph: every byte from 80h,
// DEL, and the control bytes that a terminal would not act on (so the
// chooser's triangles 1Eh and 1Fh are drawn, not swallowed).
bool SentAsGlyphInUtf8(uint8_t c);

// ---- Terminal key decoding ----

// Turns the bytes a terminal sends for keys into PC keys: an ordinary key is
// one byte, an extended key is 0 and its scan code. Sequences and UTF-8
// characters may arrive split over several reads.
struct KeyDecoder {
  std::string pending;  // an incomplete escape sequence or UTF-8 character
};
// Decodes `bytes`; complete keys are appended to `out`.
void DecodeKeys(KeyDecoder& d, std::string_view bytes, std::deque<uint8_t>& out);
// No further byte came in time: what is pending is taken as typed (a lone
// ESC is the Esc key).
void DecodeKeyTimeout(KeyDecoder& d, std::deque<uint8_t>& out);
// How long a lone ESC waits for the rest of a sequence.
constexpr int kEscapeWaitMs = 50;

// ---- Terminal rendering ----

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

// ---- Telnet (RFC 854, 855, 857, 858) ----

constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251;
constexpr uint8_t kSb = 250, kSe = 240;
constexpr uint8_t kOptBinary = 0, kOptEcho = 1, kOptSuppressGoAhead = 3;

struct TelnetState {
  enum class Mode { Data, Cr, Iac, Option, Sub, SubIac };
  // An option's state on one side (RFC 1143): off, on, or asked for by us
  // and not yet answered. We only ask for options at the start, and never
  // to switch one off, so the RFC's WANTNO and its queue are not needed.
  enum class Option : uint8_t { No, Yes, WantYes };
  Mode mode = Mode::Data;
  uint8_t command = 0;  // WILL/WONT/DO/DONT awaiting its option
  // Options on our side (we WILL) and on the peer's side (it DOES).
  Option ours[256] = {};
  Option theirs[256] = {};
  // Options we agree to on each side; everything else is refused.
  bool oursAllowed[256] = {};
  bool theirsAllowed[256] = {};
};
// Sets up a connection the door accepted itself (character mode with echo):
// returns the negotiation to send.
std::string TelnetStartOwnConnection(TelnetState& t);
// Sets up an inherited connection: the host already agreed echo, go-ahead
// suppression and binary with the caller, so their acknowledgements are
// taken without an answer.
void TelnetStartInherited(TelnetState& t);
// Takes the telnet commands out of `in`: the data bytes are appended to
// `data`, the answers to negotiations to `reply`.
void TelnetDecode(TelnetState& t, std::string_view in, std::string& data, std::string& reply);
// Appends `byte` as it goes on the wire (0xFF doubled).
void TelnetEncode(uint8_t byte, std::string& out);

// ---- The serial driver ----

// The serial driver on Linux. Init chooses the link by DOORLINK: unset, the
// serial device /dev/ttyS<port>; "stdio"; "socket:N" (raw bytes); "telnet:N";
// "socket:door32" and "telnet:door32" (N from DOOR32.SYS line 2); a device
// path; "listen:ADDR:PORT" (the first telnet caller there).
class LinuxSerialDriver : public SerialDriver {
 public:
  enum class Kind { None, Tty, Stream, Listen };
  // A send buffer this full has no room, and input is not read meanwhile.
  static constexpr size_t kSendHoldLimit = 65536;
  ~LinuxSerialDriver() override;
  uint16_t Init(int port) override;
  void Deinit() override;
  uint16_t Status() override;
  void Send(uint8_t byte) override;
  void SendBytes(const uint8_t* p, size_t n) override;
  uint8_t Receive() override;
  void SetDtr(bool raise) override;
  void PurgeOutput() override;
  void Break(bool on) override;
  void Flush() override;
  size_t OutputQueued() const override;
  // None while input is held back for a full send buffer: a wait on it
  // would wake at once for input that is not taken.
  int InputFd() const override { return open_ && send_.size() < kSendHoldLimit ? inFd_ : -1; }
  std::string Error() const override { return error_; }
  void SetDoor32Handle(int fd) override { door32Handle_ = fd; }
  int TerminalRows() const override;
  Kind LinkKind() const { return kind_; }

 private:
  bool Refuse(const std::string& why);
  bool Open(const char* doorlink, int port);
  bool OpenDevice(const std::string& path);
  bool OpenDescriptor(const std::string& value, bool telnet);
  bool OpenStdio();
  bool OpenListen(const std::string& value);
  void PumpInput();
  void TakeIn(const char* bytes, size_t n);
  bool Connected();
  size_t KernelQueued() const;
  void WriteSome(int waitMs);
  void LoseCarrier();
  void Forget();

  Kind kind_ = Kind::None;
  std::string link_;  // the DOORLINK value in use
  bool open_ = false;
  int inFd_ = -1, outFd_ = -1;
  bool inSocket_ = false, outSocket_ = false;
  bool telnet_ = false;
  bool gone_ = false;  // the peer hung up, or we did
  bool hasModemLines_ = false;
  bool termiosSaved_ = false;
  termios savedTermios_{};
  TelnetState telnetState_;
  std::string recv_;  // received data bytes not yet taken
  std::string decoded_;  // the data of the last read, telnet commands taken out
  size_t recvPos_ = 0;
  std::string send_;  // bytes queued for the wire
  size_t kernelQueueCache_ = 0;  // the system's send queue as last read, plus what went since
  bool queueStale_ = true;       // read the system's queue at the next status
  int64_t queueMs_ = 0;          // when it was read
  bool dcd_ = false;             // the modem's carrier as last read
  int64_t linesMs_ = 0;          // when it was read
  std::string error_;
  int door32Handle_ = -1;  // DOOR32.SYS line 2; kept over Forget
};

// Shows the console's last changes before the door waits.
void ShowConsoleBeforeWait();

// ---- Clock and operating system ----

class WallClock : public Clock {
 public:
  uint32_t Ticks() override;
  uint32_t CoarseTicks() override;
  DateTime Now() override;
  void SleepMs(int ms) override;
  void IdleWait(int maxMs, int fd1, int fd2) override;
};

class LinuxOs : public Os {
 public:
  std::string ProgramPath() override;
  std::string Getenv(const std::string& name, bool* found = nullptr) override;
  int RunCommand(const std::string& commandLine) override;
  [[noreturn]] void Exit(int errorlevel) override;
  int WaitForUnlock(const std::string& hostPath, int ms) override;
};

// Timer ticks for a local time of day in seconds since midnight.
uint32_t TicksForSecondsOfDay(double seconds);
// Milliseconds on a monotonic clock.
int64_t MonotonicMs();
// The same on the coarse clock (a few ms of granularity, a fraction of the
// cost): for the throttles asked after every chunk of output.
int64_t MonotonicCoarseMs();

// ---- Readiness ----

struct pollfd;
// The events poll() found for `fd` at the latest look; a new look (of `fd`,
// the link's and the console's input) when the last is from an earlier
// millisecond or did not cover `fd`.
short Readiness(int fd);
// Records what one poll() found (the idle wait's) as the latest look.
void ReadinessSeen(const pollfd* fds, size_t n);
// `fd` was read empty: until the next look it is not ready.
void ReadinessTaken(int fd);
// The next question makes a new look (a descriptor opened or closed).
void ReadinessForget();

// ---- Signals ----

// Readable while an outside signal is pending (the self-pipe); -1 before
// InstallSignalHandlers.
int SignalWakeFd();
// True while an outside signal is recorded and not yet taken.
bool SignalPending();
// Set by SIGWINCH, cleared by the console when it has looked.
bool TakeWindowResized();
