// The serial driver on Linux: a serial device, an inherited socket (raw or
// telnet), standard input and output, or a telnet listener.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/serial.h"
#include "platform/telnet.h"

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
  bool Quiet() override;
  size_t QuietFor() override;
  // Not on a device: its carrier is a modem line that poll() may not show.
  bool HangUpWakesWait() const override { return kind_ != Kind::Tty && InputFd() >= 0; }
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
  void AskCharset(int waitMs) override;

 private:
  bool Refuse(const std::string& why);
  bool Open(const char* doorlink, int port);
  bool OpenDevice(const std::string& path);
  bool OpenDescriptor(const std::string& value, bool telnet);
  bool OpenStdio();
  bool OpenListen(const std::string& value);
  void PumpInput(int64_t coarseNowMs);
  void TakeIn(const char* bytes, size_t n);
  // The data of received bytes (telnet commands taken out, their answers
  // queued), in decoded_.
  std::string_view Decode(std::string_view in);
  // Received data as input, from UTF-8 where the caller speaks it.
  void Deliver(std::string_view data);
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
  bool charsetAsked_ = false;  // the terminal was asked for its charset on this link
  std::string recv_;           // received data bytes not yet taken
  std::string decoded_;        // the data of the last read, telnet commands taken out
  size_t recvPos_ = 0;
  std::string send_;             // bytes queued for the wire
  size_t kernelQueueCache_ = 0;  // the system's send queue as last read, plus what went since
  bool queueStale_ = true;       // read the system's queue at the next status
  int64_t queueMs_ = 0;          // when it was read
  bool dcd_ = false;             // the modem's carrier as last read
  int64_t linesMs_ = 0;          // when it was read
  std::string error_;
  int door32Handle_ = -1;  // DOOR32.SYS line 2; kept over Forget
};
