// The serial driver over what the caller is connected through: a serial
// device, an inherited socket (raw or telnet), standard input and output, or
// a telnet connection accepted here. Sends collect in a send buffer that
// Flush pushes out; received bytes wait in a small buffer, the rest stays in
// the kernel. The door never changes the line speed, the character format
// or flow control of a serial device: only raw mode, so that bytes arrive
// as sent.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"
#include "platform/environment.h"
#include "platform/linux.h"
#include "platform/serial_linux.h"

namespace {

constexpr size_t kReceiveBuffer = 512;  // bytes taken from the kernel ahead
constexpr size_t kSendChunk = 32768;    // a send buffer this full is pushed out
constexpr size_t kSendLimit = LinuxSerialDriver::kSendHoldLimit;
constexpr int kFlushWaitMs = 20;      // the longest a Flush waits for room
constexpr int64_t kQueueEveryMs = 4;  // the system's send queue is read again this often

// Status bits of function 03h besides those the door tests.
constexpr uint16_t kStatusAlwaysSet = 0x0008;

bool IsSocket(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool IsOpenFd(int fd) { return fcntl(fd, F_GETFD) >= 0; }

// Raw input on a terminal: no line editing, echo, signals or CR/NL
// translation; the speed, character size, parity and flow control stay.
termios RawLine(termios t) {
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
  t.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR | ICRNL | ISTRIP | BRKINT);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

// Standard input on a terminal is the host's pseudo-terminal, usually left
// in line mode with Ctrl-S/Ctrl-Q flow control: fully raw, so that every
// key the caller types reaches the door and nothing stops the output.
termios RawStdio(termios t) {
  t = RawLine(t);
  t.c_iflag &=
      ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | PARMRK | INPCK | IGNBRK | IUCLC | IMAXBEL);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  return t;
}

// A descriptor number as written in DOORLINK; -1 when it is none.
int ParseFd(const std::string& s) {
  if (s.empty() || s.size() > 9) return -1;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Callers on UTF-8 terminals (<prefix>_UTF8=1, or =auto and the terminal
// answered as one; never guessed from the locale): bytes 80h-FFh
// and the control bytes no terminal acts on go out as the UTF-8 form of
// their CP437 glyph, and UTF-8 comes back as CP437. The rest of the ASCII
// half passes unchanged, so terminal sequences and control keys are
// untouched. One driver per process, so one translation state.
struct Utf8Translation {
  bool on = false;
  std::string pending;  // the start of a UTF-8 character split over reads
};
Utf8Translation g_utf8;

enum class Utf8Setting { Off, On, Auto };

Utf8Setting Utf8Wanted() {
  const char* v = KitVariable("UTF8");
  if (v != nullptr && std::strcmp(v, "1") == 0) return Utf8Setting::On;
  if (v != nullptr && std::strcmp(v, "auto") == 0) return Utf8Setting::Auto;
  return Utf8Setting::Off;
}

// The charset question: from the start of the line, one character that is
// two bytes in UTF-8 (e acute) and so one column on a UTF-8 terminal and
// two on a CP437 one, then the cursor position report (DSR 6). Afterwards
// the line is cleared again.
constexpr std::string_view kCharsetQuestion = "\r\xC3\xA9\x1b[6n";
constexpr std::string_view kCharsetQuestionErased = "\r\x1b[K";
constexpr int kUtf8AnswerColumn = 2;
// ESC [ and the parameters of a report: "999;999" is 7; a longer run is no
// report, and is dropped without being held.
constexpr size_t kMostReportParameters = 11;

// Takes a cursor position report (ESC [ row ; column R) out of what the
// caller sends while the door waits for it, one byte at a time, so that an
// answer split over reads is still one answer. Everything else the caller
// typed meanwhile, keys and their sequences too, is kept in order.
struct CursorReportScan {
  enum class State { Text, Esc, Parameters, Overlong };
  State state = State::Text;
  std::string held;  // a report's start: ESC, ESC [ and its parameters
  std::string kept;  // the caller's other bytes
  int column = 0;    // the report's column once one came
};

// The column of "row;column"; 0 when the parameters are not two numbers
// of a screen's size.
int ReportColumn(std::string_view parameters) {
  constexpr size_t kMostDigits = 3;  // a screen of up to 999 by 999
  const size_t semicolon = parameters.find(';');
  if (semicolon == std::string_view::npos || semicolon == 0 || semicolon > kMostDigits ||
      semicolon + 1 == parameters.size() || parameters.size() - semicolon - 1 > kMostDigits ||
      parameters.find(';', semicolon + 1) != std::string_view::npos)
    return 0;
  int column = 0;
  for (char c : parameters.substr(semicolon + 1)) column = column * 10 + (c - '0');
  return column;
}

bool IsReportParameter(char c) { return (c >= '0' && c <= '9') || c == ';'; }

void ScanByte(CursorReportScan& s, char c) {
  using State = CursorReportScan::State;
  if (s.column > 0) {  // answered: the rest is the caller's
    s.kept += c;
    return;
  }
  switch (s.state) {
    case State::Text:
      if (c == '\x1b') {
        s.held.assign(1, c);
        s.state = State::Esc;
      } else {
        s.kept += c;
      }
      return;
    case State::Esc:
      if (c == '[') {
        s.held += c;
        s.state = State::Parameters;
        return;
      }
      break;
    case State::Parameters:
      if (IsReportParameter(c)) {
        if (s.held.size() - 2 < kMostReportParameters) {
          s.held += c;
        } else {
          s.held.clear();
          s.state = State::Overlong;
        }
        return;
      }
      if (c == 'R') {  // a report; a garbled one is dropped as well
        s.column = ReportColumn(std::string_view(s.held).substr(2));
        s.held.clear();
        s.state = State::Text;
        return;
      }
      break;
    case State::Overlong:
      if (IsReportParameter(c)) return;
      s.state = State::Text;
      if (c == 'R') return;
      ScanByte(s, c);
      return;
  }
  // Not a report after all (another key's sequence): the caller's bytes.
  s.kept += s.held;
  s.held.clear();
  s.state = State::Text;
  ScanByte(s, c);
}

// Turns received UTF-8 into CP437; a character split over reads waits in
// `pending` for its rest.
std::string Utf8InputToCp437(Utf8Translation& t, std::string_view in) {
  t.pending.append(in);
  std::string out;
  size_t pos = 0;
  while (pos < t.pending.size()) {
    uint8_t c = 0;
    const size_t taken = DecodeUtf8(std::string_view(t.pending).substr(pos), c);
    if (taken == 0) break;
    out += static_cast<char>(c);
    pos += taken;
  }
  t.pending.erase(0, pos);
  return out;
}

}  // namespace

LinuxSerialDriver::~LinuxSerialDriver() {
  Deinit();
  Forget();
}

// The question goes out; then the caller's bytes are read for the answer
// until it comes, the wait is over, the caller has sent a receive buffer's
// worth without answering, hangs up, or an outside signal comes. They pass
// the telnet decoding as any input does; what is not the answer becomes
// input as usual, in the charset the answer chose.
void LinuxSerialDriver::AskCharset(int waitMs) {
  if (!open_ || gone_ || charsetAsked_ || Utf8Wanted() != Utf8Setting::Auto) return;
  charsetAsked_ = true;
  SendBytes(reinterpret_cast<const uint8_t*>(kCharsetQuestion.data()), kCharsetQuestion.size());
  WriteSome(kFlushWaitMs);
  CursorReportScan scan;
  const int64_t deadline = MonotonicMs() + waitMs;
  while (scan.column == 0 && !gone_ && scan.kept.size() < kReceiveBuffer) {
    const int64_t left = deadline - MonotonicMs();
    if (left <= 0 || SignalPending()) break;
    pollfd fds[2] = {{inFd_, POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}};
    if (poll(fds, SignalWakeFd() >= 0 ? 2 : 1, static_cast<int>(left)) <= 0) continue;
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char buf[256];
    const ssize_t n =
        inSocket_ ? recv(inFd_, buf, sizeof buf, MSG_DONTWAIT) : read(inFd_, buf, sizeof buf);
    if (n > 0) {
      for (char c : Decode(std::string_view(buf, static_cast<size_t>(n)))) ScanByte(scan, c);
      if (!send_.empty()) WriteSome(0);  // answers to negotiations
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    LoseCarrier();
  }
  scan.kept += scan.held;  // a report's start cut off by the wait: keys after all
  g_utf8.on = scan.column == kUtf8AnswerColumn;
  SendBytes(reinterpret_cast<const uint8_t*>(kCharsetQuestionErased.data()),
            kCharsetQuestionErased.size());
  Deliver(scan.kept);
  ReadinessForget();  // the descriptor was read behind the last look's back
}

void LinuxSerialDriver::Forget() {
  if (kind_ == Kind::Listen && inFd_ >= 0) ::close(inFd_);
  kind_ = Kind::None;
  link_.clear();
  inFd_ = outFd_ = -1;
  inSocket_ = outSocket_ = telnet_ = gone_ = hasModemLines_ = termiosSaved_ = false;
  telnetState_ = TelnetState{};
  g_utf8 = Utf8Translation{};
  charsetAsked_ = false;
  recv_.clear();
  recvPos_ = 0;
  send_.clear();
  kernelQueueCache_ = 0;
  queueStale_ = true;
  ReadinessForget();
}

bool LinuxSerialDriver::Refuse(const std::string& why) {
  error_ = why;
  return false;
}

uint16_t LinuxSerialDriver::Init(int port) {
  if (open_) return kFossilSignature;
  error_.clear();
  if (!Open(std::getenv("DOORLINK"), port)) return 0;
  open_ = true;
  // With auto, the terminal's answer holds until the link is another.
  if (const Utf8Setting setting = Utf8Wanted(); setting != Utf8Setting::Auto)
    g_utf8.on = setting == Utf8Setting::On;
  queueStale_ = true;
  linesMs_ = INT64_MIN;
  ReadinessForget();
  return kFossilSignature;
}

bool LinuxSerialDriver::Open(const char* doorlink, int port) {
  if (!doorlink && port < 0)
    return Refuse("no serial port for port number " + std::to_string(port));
  // Without DOORLINK, port 0 is COM1: /dev/ttyS0.
  const std::string value = doorlink ? doorlink : "/dev/ttyS" + std::to_string(port);
  // A link kept over a Deinit (the sysop's shell, an external command) is
  // taken up again as it was: a connection accepted here cannot be waited
  // for twice, and the telnet state carries on.
  if (kind_ != Kind::None && kind_ != Kind::Tty && value == link_) return true;
  // A device is opened again each time; its caller's charset stays.
  const bool sameDevice = kind_ == Kind::None && value == link_;
  const bool utf8 = g_utf8.on, asked = charsetAsked_;
  Forget();  // a different link starts from nothing
  if (sameDevice) {
    g_utf8.on = utf8;
    charsetAsked_ = asked;
  }
  link_ = value;
  if (value == "stdio") return OpenStdio();
  if (value == "socket:door32" || value == "telnet:door32") {
    if (door32Handle_ < 0)
      return Refuse("DOORLINK=" + value + ": DOOR32.SYS names no descriptor on its line 2");
    const bool telnet = value[0] == 't';
    if (!OpenDescriptor((telnet ? "telnet:" : "socket:") + std::to_string(door32Handle_), telnet))
      return Refuse(error_ + " (from DOOR32.SYS line 2, DOORLINK=" + value + ")");
    return true;
  }
  if (value.rfind("socket:", 0) == 0) return OpenDescriptor(value, false);
  if (value.rfind("telnet:", 0) == 0) return OpenDescriptor(value, true);
  if (value.rfind("listen:", 0) == 0) return OpenListen(value);
  if (!value.empty() && value[0] == '/') return OpenDevice(value);
  return Refuse(
      "DOORLINK=\"" + value +
      "\" is not a link: use stdio, socket:N, telnet:N, listen:ADDR:PORT or a device path");
}

// Each kind of link opened by a function of its own (noinline): a start runs
// the one it needs, not all of them inside Open.
[[gnu::noinline]] bool LinuxSerialDriver::OpenDevice(const std::string& path) {
  // Non-blocking, so that the open does not wait for carrier.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Refuse(path + ": cannot open: " + std::strerror(errno));
  termios t;
  if (tcgetattr(fd, &t) != 0) {
    ::close(fd);
    return Refuse(path + ": not a serial device");
  }
  savedTermios_ = t;
  termiosSaved_ = true;
  termios raw = RawLine(t);
  raw.c_cflag |= CREAD;
  // Closing the port must not drop DTR: the BBS hangs up, not the door.
  raw.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  savedTermios_.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  tcsetattr(fd, TCSANOW, &raw);
  int bits = 0;
  hasModemLines_ = ioctl(fd, TIOCMGET, &bits) == 0;
  kind_ = Kind::Tty;
  link_ = path;
  inFd_ = outFd_ = fd;
  return true;
}

bool LinuxSerialDriver::OpenDescriptor(const std::string& value, bool telnet) {
  const std::string number = value.substr(value.find(':') + 1);
  const int fd = ParseFd(number);
  const std::string what = "DOORLINK=" + value + ": ";
  if (fd < 0) return Refuse(what + "\"" + number + "\" is not a descriptor number");
  if (!IsOpenFd(fd)) return Refuse(what + "descriptor " + number + " is not open");
  if (!IsSocket(fd)) return Refuse(what + "descriptor " + number + " is not a socket");
  int type = 0;
  socklen_t len = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
    return Refuse(what + "descriptor " + number + " is not a stream socket");
  kind_ = Kind::Stream;
  inFd_ = outFd_ = fd;
  inSocket_ = outSocket_ = true;
  telnet_ = telnet;
  if (telnet) TelnetStartInherited(telnetState_);
  return true;
}

[[gnu::noinline]] bool LinuxSerialDriver::OpenStdio() {
  if (!IsOpenFd(0) || !IsOpenFd(1))
    return Refuse("DOORLINK=stdio: standard input or output is not open");
  kind_ = Kind::Stream;
  inFd_ = 0;
  outFd_ = 1;
  inSocket_ = IsSocket(0);
  outSocket_ = IsSocket(1);
  termios t;
  if (isatty(0) && tcgetattr(0, &t) == 0) {
    savedTermios_ = t;
    termiosSaved_ = true;
    termios raw = RawStdio(t);
    tcsetattr(0, TCSANOW, &raw);
  }
  return true;
}

int LinuxSerialDriver::TerminalRows() const {
  winsize ws{};
  if (!open_ || !isatty(inFd_) || ioctl(inFd_, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_row;
}

[[gnu::noinline]] bool LinuxSerialDriver::OpenListen(const std::string& value) {
  // 1. ADDR:PORT, the address possibly in brackets (IPv6).
  const std::string where = value.substr(7);
  const size_t colon = where.rfind(':');
  const std::string what = "DOORLINK=" + value + ": ";
  if (colon == std::string::npos || colon == 0 || colon + 1 == where.size())
    return Refuse(what + "expected listen:ADDR:PORT");
  std::string addr = where.substr(0, colon);
  const std::string service = where.substr(colon + 1);
  if (addr.size() > 2 && addr.front() == '[' && addr.back() == ']')
    addr = addr.substr(1, addr.size() - 2);
  // The resolver takes a number past 65535 modulo 65536, and 0 as any port.
  if (service.size() > 5 || service.find_first_not_of("0123456789") != std::string::npos ||
      std::stol(service) < 1 || std::stol(service) > 65535)
    return Refuse(what + "the port must be a number from 1 to 65535");
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int rc = getaddrinfo(addr.c_str(), service.c_str(), &hints, &found); rc != 0)
    return Refuse(what + gai_strerror(rc));
  // 2. Listen there.
  const int ls = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  const int one = 1;
  if (ls >= 0) setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (ls < 0 || bind(ls, found->ai_addr, found->ai_addrlen) != 0 || listen(ls, 1) != 0) {
    const std::string reason = std::strerror(errno);
    freeaddrinfo(found);
    if (ls >= 0) ::close(ls);
    return Refuse(what + "cannot listen: " + reason);
  }
  freeaddrinfo(found);
  sockaddr_storage bound{};
  socklen_t blen = sizeof bound;
  int port = 0;
  if (getsockname(ls, reinterpret_cast<sockaddr*>(&bound), &blen) == 0)
    port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  // 3. Wait for the first caller; an outside signal ends the wait.
  std::fprintf(stderr, "Waiting for a caller on %s:%d\n", where.substr(0, colon).c_str(), port);
  std::fflush(stderr);
  int fd = -1;
  std::string failed;
  while (fd < 0 && failed.empty()) {
    pollfd fds[2] = {{ls, POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}};
    if (SignalPending()) break;
    if (poll(fds, SignalWakeFd() >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
    if (!(fds[0].revents & POLLIN)) continue;
    fd = accept(ls, nullptr, nullptr);
    // Short of descriptors or memory the caller stays queued and the
    // socket readable: waiting on would spin, so the caller is refused.
    if (fd < 0 && AcceptWouldSpin(errno)) failed = std::string("accept: ") + std::strerror(errno);
  }
  ::close(ls);  // one caller only
  if (!failed.empty()) return Refuse(what + failed);
  if (fd < 0) return Refuse(what + "no caller came");
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  kind_ = Kind::Listen;
  inFd_ = outFd_ = fd;
  inSocket_ = outSocket_ = true;
  telnet_ = true;
  send_ = TelnetStartOwnConnection(telnetState_);
  WriteSome(kFlushWaitMs);
  return true;
}

void LinuxSerialDriver::Deinit() {
  if (!open_) return;
  WriteSome(0);
  open_ = false;
  // At once: waiting for the output to drain could hang on flow control.
  if (termiosSaved_) tcsetattr(inFd_, TCSANOW, &savedTermios_);
  termiosSaved_ = false;
  if (kind_ == Kind::Tty) {
    // HUPCL is off: closing does not hang up.
    ::close(inFd_);
    inFd_ = outFd_ = -1;
    kind_ = Kind::None;
  }
  // Sockets and standard input and output stay open: they are the BBS's,
  // or (a caller accepted here) still needed after a sysop's shell.
}

void LinuxSerialDriver::LoseCarrier() {
  gone_ = true;
  send_.clear();
}

// DCD on a device with modem lines (read at most once a millisecond), else
// the peer still there; a hang-up shows in the descriptor's readiness even
// while input is not read (a full receive or send buffer).
bool LinuxSerialDriver::Connected() {
  if (!open_ || gone_) return false;
  if (kind_ == Kind::Tty && hasModemLines_) {
    const int64_t now = MonotonicMs();
    if (now != linesMs_) {
      linesMs_ = now;
      int bits = 0;
      if (ioctl(inFd_, TIOCMGET, &bits) == 0) dcd_ = (bits & TIOCM_CAR) != 0;
    }
    return dcd_;
  }
  const bool notReading = recv_.size() - recvPos_ >= kReceiveBuffer || send_.size() >= kSendLimit;
  if (kind_ != Kind::Tty && notReading && (Readiness(inFd_) & (POLLHUP | POLLERR | POLLNVAL)))
    LoseCarrier();
  return !gone_;
}

// Answers to negotiations go straight into the send buffer, and the data
// through one buffer kept for the purpose: a stream of commands costs no
// allocation per read.
void LinuxSerialDriver::TakeIn(const char* bytes, size_t n) {
  const std::string_view in(bytes, n);
  if (!telnet_ && !g_utf8.on) {
    recv_.append(in);
    return;
  }
  Deliver(Decode(in));
}

std::string_view LinuxSerialDriver::Decode(std::string_view in) {
  decoded_.clear();
  if (telnet_)
    TelnetDecode(telnetState_, in, decoded_, send_);
  else
    decoded_.assign(in);
  return decoded_;
}

void LinuxSerialDriver::Deliver(std::string_view data) {
  if (g_utf8.on)
    recv_ += Utf8InputToCp437(g_utf8, data);
  else
    recv_ += data;
}

void LinuxSerialDriver::PumpInput(int64_t coarseNowMs) {
  if (!open_ || gone_) return;
  if (recvPos_ > 0 && recvPos_ == recv_.size()) {
    recv_.clear();
    recvPos_ = 0;
  }
  // Input that answers itself (telnet negotiations) is not read while the
  // answers cannot leave: a peer that floods us without reading is held up
  // by its own connection instead of growing our send buffer.
  // Read only what poll() said is there, so that a poll round with no
  // input makes no read; a short read leaves nothing behind.
  const size_t queuedBefore = send_.size();
  while (recv_.size() - recvPos_ < kReceiveBuffer && send_.size() < kSendLimit &&
         (Readiness(inFd_, coarseNowMs) & (POLLIN | POLLHUP | POLLERR))) {
    char buf[256];
    ssize_t n;
    if (inSocket_) {
      n = recv(inFd_, buf, sizeof buf, MSG_DONTWAIT);
    } else {
      // An inherited descriptor is not switched to non-blocking (that would
      // change it for the BBS too): one read per look at it, of what is there.
      n = read(inFd_, buf, sizeof buf);
      ReadinessTaken(inFd_);
    }
    if (n > 0) {
      TakeIn(buf, static_cast<size_t>(n));
      if (static_cast<size_t>(n) < sizeof buf) ReadinessTaken(inFd_);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      ReadinessTaken(inFd_);
      break;
    }
    LoseCarrier();  // end of input, EIO, ECONNRESET: the caller is gone
    break;
  }
  if (send_.size() != queuedBefore) WriteSome(0);  // answers to negotiations
}

size_t LinuxSerialDriver::KernelQueued() const {
  int queued = 0;
  if (outSocket_) {
    if (ioctl(outFd_, SIOCOUTQ, &queued) != 0) queued = 0;
  } else if (isatty(outFd_)) {
    if (ioctl(outFd_, TIOCOUTQ, &queued) != 0) queued = 0;
  } else if (ioctl(outFd_, FIONREAD, &queued) != 0) {  // a pipe: bytes not yet read
    queued = 0;
  }
  return queued > 0 ? static_cast<size_t>(queued) : 0;
}

// The key poll asks after every chunk of output and in every wait, so the
// status is made of what is already known: input and hang-ups from the
// latest look at the descriptors (Readiness), and the system's send queue,
// read again only while bytes may still be in it, every few ms or when a
// wait is about to begin (Flush).
uint16_t LinuxSerialDriver::Status() {
  if (!open_) return 0;
  // One clock reading for the look and the queue (asked after every chunk).
  const int64_t now = MonotonicCoarseMs();
  PumpInput(now);
  const bool carrier = Connected();
  if (!carrier) {
    kernelQueueCache_ = 0;
  } else if (kernelQueueCache_ > 0) {
    if (queueStale_ || now - queueMs_ >= kQueueEveryMs) {
      queueMs_ = now;
      queueStale_ = false;
      kernelQueueCache_ = KernelQueued();
    }
  }
  uint16_t status = kStatusAlwaysSet;
  if (carrier) status |= kStatusCarrier;
  if (recvPos_ < recv_.size()) status |= kStatusDataReady;
  if (send_.empty() && kernelQueueCache_ == 0) status |= kStatusOutputEmpty;
  if (send_.size() < kSendLimit) status |= kStatusRoomToSend;
  return status;
}

// A device's modem lines are read by Status itself, so it is never quiet;
// for any other link the latest look at the descriptors answers.
bool LinuxSerialDriver::Quiet() {
  return open_ && !gone_ && kind_ != Kind::Tty && recvPos_ >= recv_.size() &&
         send_.size() < kSendLimit && ReadinessQuiet(inFd_);
}

// Until the buffer reaches kSendChunk nothing is pushed. A byte may grow on
// the way: to three bytes of UTF-8, or to an IAC doubled.
size_t LinuxSerialDriver::QuietFor() {
  if (send_.size() >= kSendChunk - 1 || !Quiet()) return 0;
  const size_t room = kSendChunk - 1 - send_.size();
  return g_utf8.on ? room / 3 : telnet_ ? room / 2 : room;
}

void LinuxSerialDriver::Send(uint8_t byte) {
  if (!open_ || gone_) return;
  if (g_utf8.on && SentAsGlyphInUtf8(byte))
    AppendCp437AsUtf8(send_, byte);  // UTF-8 never holds FFh: nothing to double for telnet
  else if (telnet_)
    TelnetEncode(byte, send_);
  else
    send_ += static_cast<char>(byte);
  // A full buffer is pushed, never waited for here: the link waits for room
  // (the status's room bit) within its bound.
  if (send_.size() >= kSendChunk) WriteSome(0);
}

// Raw bytes are appended in pieces that end where Send would push (the
// buffer reaching kSendChunk), so the pushes fall on the same bytes; translated or telnet-encoded
// bytes take Send one by one, without the virtual call.
void LinuxSerialDriver::SendBytes(const uint8_t* p, size_t n) {
  while (n > 0) {
    if (!open_ || gone_) return;
    if (g_utf8.on || telnet_) {
      LinuxSerialDriver::Send(*p++);
      --n;
      continue;
    }
    const size_t room = send_.size() < kSendChunk ? kSendChunk - send_.size() : 1;
    const size_t k = std::min(n, room);
    send_.append(reinterpret_cast<const char*>(p), k);
    p += k;
    n -= k;
    if (send_.size() >= kSendChunk) WriteSome(0);
  }
}

size_t LinuxSerialDriver::OutputQueued() const {
  return open_ ? send_.size() + kernelQueueCache_ : 0;
}

uint8_t LinuxSerialDriver::Receive() {
  if (!open_) return 0;
  if (recvPos_ >= recv_.size()) PumpInput(MonotonicCoarseMs());
  if (recvPos_ >= recv_.size()) return 0;
  return static_cast<uint8_t>(recv_[recvPos_++]);
}

void LinuxSerialDriver::WriteSome(int waitMs) {
  const int64_t until = MonotonicMs() + waitMs;
  while (!send_.empty() && !gone_) {
    ssize_t n = -1;
    if (outSocket_) {
      n = send(outFd_, send_.data(), send_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } else {
      // As with reading: ask for room, then write no more than a pipe takes
      // at once without blocking.
      pollfd pfd{outFd_, POLLOUT, 0};
      errno = EAGAIN;
      if (poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLOUT))
        n = write(outFd_, send_.data(), std::min<size_t>(send_.size(), 4096));
      else if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))
        errno = EPIPE;
    }
    if (n > 0) {
      send_.erase(0, static_cast<size_t>(n));
      kernelQueueCache_ += static_cast<size_t>(n);  // until the status looks again
      ReadinessOutputPushed();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The kernel's buffer is full: wait for room, the carrier's loss or
      // an outside signal, within the time given.
      const int64_t left = until - MonotonicMs();
      if (left <= 0 || SignalPending()) return;
      pollfd fds[2] = {{outFd_, POLLOUT, 0}, {SignalWakeFd(), POLLIN, 0}};
      poll(fds, SignalWakeFd() >= 0 ? 2 : 1, static_cast<int>(std::min<int64_t>(left, 50)));
      ForgetCoarseReading();
      if ((fds[0].revents & (POLLERR | POLLHUP)) || !Connected()) LoseCarrier();
      continue;
    }
    LoseCarrier();  // EPIPE, ECONNRESET, EIO
  }
}

// A flush comes before every wait of the door: what the status says next
// is read from the kernel.
void LinuxSerialDriver::Flush() {
  if (!open_) return;
  WriteSome(kFlushWaitMs);
  queueStale_ = true;
}

void LinuxSerialDriver::SetDtr(bool raise) {
  if (!open_) return;
  int dtr = TIOCM_DTR;
  if (kind_ == Kind::Tty) {
    // Function 06h: DTR low makes the modem hang up.
    const bool done = ioctl(inFd_, raise ? TIOCMBIS : TIOCMBIC, &dtr) == 0;
    if (!raise && !done) LoseCarrier();  // no modem lines: nothing else hangs up
    return;
  }
  if (raise) return;  // a closed connection cannot be raised again
  WriteSome(0);
  // The peer sees the hang-up as the end of the connection.
  if (inSocket_) shutdown(inFd_, SHUT_RDWR);
  if (outSocket_ && outFd_ != inFd_) shutdown(outFd_, SHUT_RDWR);
  LoseCarrier();
}

void LinuxSerialDriver::PurgeOutput() {
  if (!open_) return;
  send_.clear();
  if (kind_ == Kind::Tty) tcflush(outFd_, TCOFLUSH);
  queueStale_ = true;  // the system's queue may be gone too
}

void LinuxSerialDriver::Break(bool on) {
  if (!open_ || kind_ != Kind::Tty) return;
  ioctl(outFd_, on ? TIOCSBRK : TIOCCBRK, 0);
}
